// The board server on a database server of its own that the test stops, starts and whose
// sessions it kills: pages keep their streams and, once the database is back, get every call
// made meanwhile, once.
#include "BoardTesting.h"
#include "FaultServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::uint64_t LogCall(FaultServer& server, const QString& point) {
    server.Exec(TBoardSetup::InsertStatement(point, QStringLiteral("name"),
                                             QStringLiteral("690000000001"),
                                             QStringLiteral("000000001"), QString()));
    return server.Scalar(QStringLiteral("select max(id) from varnel_call")).toULongLong();
}

std::size_t Count(const TEventStream& stream, const std::string& event) {
    return stream.Events(event).size();
}

} // namespace

TEST(BoardDatabaseFaults, PagesKeepTheirStreamsAndCatchUpAfterTheDatabaseReturns) {
    FaultServer server;
    server.Exec(QStringLiteral("insert into patient (hn, fname, lname) values ('000000001', "
                               "'สมชาย', 'ใจดี')"));
    server.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, oqueue) values "
                               "('690000000001', '000000001', curdate(), 4)"));
    QTemporaryDir folder;
    const QString settings =
        server.WriteSettings(folder.path(), 0,
                             {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0"),
                              QStringLiteral("poll_ms=20")});
    TBoardServer board(ReadBoardSettings(settings));
    const int port = board.Start();
    auto health = [port] {
        httplib::Client client("127.0.0.1", port);
        auto result = client.Get("/health");
        return result ? nlohmann::json::parse(result->body) : nlohmann::json();
    };

    TEventStream page(port, "/events");
    ASSERT_TRUE(page.WaitFor("ready", 1));
    const std::uint64_t first = LogCall(server, QStringLiteral("ห้องตรวจ 1"));
    ASSERT_TRUE(page.WaitFor("call", 1));

    // Stopped: the stream stays, its pings go on, and /health says so.
    server.Stop();
    ASSERT_TRUE(Eventually([&] { return health()["database"] == false; }, 15s));
    const std::size_t pings = Count(page, "ping");
    EXPECT_TRUE(page.WaitFor("ping", pings + 2, 5s));
    EXPECT_FALSE(page.Ended());
    EXPECT_EQ(health()["last_id"], first);

    // Back: calls made from then on reach the page in order, and a page that reconnects with
    // the last id it holds gets them once.
    server.Start();
    const std::uint64_t second = LogCall(server, QStringLiteral("ห้องตรวจ 1"));
    const std::uint64_t third = LogCall(server, QStringLiteral("ห้องตรวจ 2"));
    ASSERT_TRUE(page.WaitFor("call", 3, 20s));
    EXPECT_TRUE(Eventually([&] { return health()["database"] == true; }, 10s));
    TEventStream reconnected(port, "/events", {{"Last-Event-ID", std::to_string(first)}});
    ASSERT_TRUE(reconnected.WaitFor("ready", 1));
    EXPECT_EQ(reconnected.CallIds(), (std::vector<std::uint64_t>{second, third}));

    // The board's own session killed: it connects again and reads on.
    const QString board_session = server.Scalar(QStringLiteral(
        "select id from information_schema.processlist where db = database() and id <> "
        "connection_id() and user <> 'root' order by id desc limit 1"));
    ASSERT_FALSE(board_session.isEmpty());
    server.KillConnection(board_session.toULongLong());
    const std::uint64_t fourth = LogCall(server, QStringLiteral("ห้องตรวจ 1"));
    ASSERT_TRUE(page.WaitFor("call", 4, 20s));
    ASSERT_TRUE(reconnected.WaitFor("call", 3, 5s));
    EXPECT_EQ(page.CallIds(), (std::vector<std::uint64_t>{first, second, third, fourth}));
    EXPECT_EQ(reconnected.CallIds(), (std::vector<std::uint64_t>{second, third, fourth}));
}

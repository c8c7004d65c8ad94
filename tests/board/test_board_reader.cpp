// The board's reading of the call log against the real MariaDB: each call's sound made before it
// goes out, a start-up load that fails part way, the watch for late commits, and midnight on
// a database server whose clock is set just before it.
#include "BoardTesting.h"
#include "FaultServer.h"
#include "StatementHook.h"

#include "board/CallDescription.h"
#include "board/CallFeed.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace std::chrono_literals;

namespace {

const QString kRoom1 = QStringLiteral("ห้องตรวจ 1");

QString NumberCall(const QString& number) {
    return TBoardSetup::InsertStatement(kRoom1, QStringLiteral("number"),
                                        QStringLiteral("690000000001"), QStringLiteral("000000001"),
                                        number);
}

// The same with one more column and its value (an expression).
QString With(const QString& insert, const QString& column, const QString& value) {
    return QString(insert)
        .replace(QStringLiteral("(desk,"), QStringLiteral("(%1, desk,").arg(column))
        .replace(QStringLiteral("values ("), QStringLiteral("values (%1, ").arg(value));
}

// A number call logged with the id given.
void CallWithId(TBoardSetup& board, int id) {
    board.Db().Exec(
        With(NumberCall(QString::number(id)), QStringLiteral("id"), QString::number(id)));
}

// Every id once, in any order.
::testing::AssertionResult EachOnce(const std::vector<std::uint64_t>& got,
                                    const std::set<std::uint64_t>& wanted) {
    std::set<std::uint64_t> seen;
    for (std::uint64_t id : got) {
        if (!seen.insert(id).second) {
            return ::testing::AssertionFailure() << "id " << id << " twice";
        }
    }
    if (seen != wanted) {
        std::string text;
        for (std::uint64_t id : wanted) {
            if (seen.count(id) == 0) {
                text += " " + std::to_string(id);
            }
        }
        return ::testing::AssertionFailure()
               << got.size() << " calls, " << wanted.size() << " wanted; missing:" << text;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(BoardCallDescription, SaysNoMoreOfTheNameThanTheScreenShows) {
    struct Case {
        const char* said;
        TNameMode names;
        TCallPatient patient;
        QString number, name; // as shown; null: none
        bool spokenByName;
        QString spoken; // the name or number said; empty: nothing said
    };
    const TCallPatient somchai{QStringLiteral(" สมชาย "), QStringLiteral("ใจดี"),
                               QStringLiteral("คุณ")};
    const Case cases[] = {
        {"number", TNameMode::Full, somchai, QStringLiteral("A012"), QString(), false,
         QStringLiteral("A012")},
        {"name", TNameMode::Masked, somchai, QStringLiteral("13"), QStringLiteral("สมชาย จ."), true,
         QStringLiteral("สมชาย")},
        {"name", TNameMode::Full, somchai, QStringLiteral("13"), QStringLiteral("สมชาย ใจดี"), true,
         QStringLiteral("สมชาย  ใจดี")},
        {"name", TNameMode::None, somchai, QStringLiteral("13"), QString(), false,
         QStringLiteral("13")},
        // No patient row: nothing to show or say of a name.
        {"name", TNameMode::Masked, {}, QStringLiteral("13"), QString(), true, QString()},
    };
    for (const Case& c : cases) {
        TCallRow row;
        row.id = 7;
        row.calledAt = QStringLiteral("2026-12-13 09:15:02.123");
        row.point = kRoom1;
        row.said = QString::fromLatin1(c.said);
        row.queueNumber = QStringLiteral(" A012 ");
        const TBoardCall call = DescribeCall(row, c.patient, QStringLiteral("13"), c.names);
        SCOPED_TRACE(std::string(c.said) + " " + NameModeText(c.names).toStdString());
        EXPECT_EQ(call.at, QStringLiteral("2026-12-13 09:15:02"));
        EXPECT_EQ(call.time, QStringLiteral("09:15:02"));
        EXPECT_EQ(call.number, c.number);
        EXPECT_EQ(call.name, c.name);
        EXPECT_EQ(call.name.isNull(), c.name.isNull());
        EXPECT_EQ(call.spoken.byName, c.spokenByName);
        EXPECT_EQ(c.spokenByName ? call.spoken.name : call.spoken.number, c.spoken);
        EXPECT_EQ(call.spoken.Empty(), c.spoken.isEmpty());
        EXPECT_EQ(call.spoken.title, c.spokenByName ? c.patient.title : QString());
    }
}

TEST(BoardFeedDay, TheCutDropsCallsWhereverTheyStandAndStreamsKeepTheirPlace) {
    TCallFeed feed({});
    auto call = [](std::uint64_t id, const char* at) {
        TBoardCall c;
        c.id = id;
        c.at = QString::fromLatin1(at);
        c.point = kRoom1;
        return c;
    };
    auto ids = [](const std::vector<TCallFeed::TEntryPtr>& entries) {
        std::vector<std::uint64_t> out;
        for (const auto& entry : entries) {
            out.push_back(entry->call.id);
        }
        return out;
    };
    const auto soon = [] { return std::chrono::steady_clock::now() + 100ms; };
    feed.SetDay({QStringLiteral("2026-12-13"), QStringLiteral("2026-12-13 00:00:00")});
    feed.Publish(call(1, "2026-12-13 23:40:00"));
    feed.Publish(call(2, "2026-12-13 23:55:00"));
    feed.Publish(call(4, "2026-12-13 23:59:59"));
    feed.Publish(call(3, "2026-12-13 23:45:00")); // committed late, behind 4
    feed.MarkLoaded();
    TCallFeed::TReader open(feed, {}, std::nullopt);
    ASSERT_TRUE(open.WaitStart(soon()));
    EXPECT_EQ(ids(open.Next(soon())), (std::vector<std::uint64_t>{1, 2, 4, 3}));
    TCallFeed::TReader behind(feed, {}, std::uint64_t{0});
    ASSERT_TRUE(behind.WaitStart(soon()));

    // Midnight: yesterday's last ten minutes stay, the calls before go, in front or between.
    feed.SetDay({QStringLiteral("2026-12-14"), QStringLiteral("2026-12-13 23:50:05")});
    feed.Publish(call(5, "2026-12-14 00:00:04"));
    EXPECT_EQ(ids(open.Next(soon())), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(ids(behind.Next(soon())), (std::vector<std::uint64_t>{2, 4, 5}));
    TCallFeed::TReader fresh(feed, {}, std::nullopt);
    ASSERT_TRUE(fresh.WaitStart(soon()));
    EXPECT_EQ(ids(fresh.Next(soon())), (std::vector<std::uint64_t>{2, 4, 5}));
    TCallFeed::TReader back(feed, {}, std::uint64_t{2});
    ASSERT_TRUE(back.WaitStart(soon()));
    EXPECT_EQ(ids(back.Next(soon())), (std::vector<std::uint64_t>{4, 5}));
    EXPECT_FALSE(feed.Find(3));

    // Ten minutes on, the cut passes yesterday's last calls.
    feed.SetDay({QStringLiteral("2026-12-14"), QStringLiteral("2026-12-14 00:00:00")});
    feed.Publish(call(6, "2026-12-14 00:10:01"));
    EXPECT_EQ(ids(open.Next(soon())), (std::vector<std::uint64_t>{6}));
    TCallFeed::TReader later(feed, {}, std::uint64_t{3});
    ASSERT_TRUE(later.WaitStart(soon()));
    EXPECT_EQ(ids(later.Next(soon())), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_FALSE(feed.Find(4));
}

TEST(BoardReaderSpeech, AFreshCallGoesOutWithItsWavAnOldOneWithout) {
    TBoardSetup board({QStringLiteral("speak=1")});
    board.Db().Exec(With(NumberCall(QStringLiteral("A012")), QStringLiteral("called_at"),
                         QStringLiteral("now(3) - interval 5 minute")));
    const std::uint64_t old =
        board.Db().Scalar(QStringLiteral("select max(id) from varnel_call")).toULongLong();
    const std::uint64_t fresh =
        board.Call(kRoom1, QStringLiteral("number"), QStringLiteral("690000000001"),
                   QStringLiteral("000000001"), QStringLiteral("A013"));
    TCallFeed& feed = board.Server().Feed();
    ASSERT_TRUE(Eventually([&] { return feed.Find(fresh).has_value(); }));
    const std::optional<TBoardCall> freshCall = feed.Find(fresh);
    ASSERT_TRUE(freshCall->wav);
    EXPECT_TRUE(freshCall->wav->startsWith("RIFF"))
        << freshCall->wav->left(16).toHex().toStdString();
    const std::optional<TBoardCall> oldCall = feed.Find(old);
    ASSERT_TRUE(oldCall);
    EXPECT_FALSE(oldCall->wav);
}

TEST(BoardReaderWatch, OneStatementWatchesEveryMissingIdAndFindsTheLateOnes) {
    TBoardSetup board({QStringLiteral("poll_ms=1000")});
    // Ids 2 to 149 missing: the board gives them up after its grace and watches them.
    CallWithId(board, 1);
    CallWithId(board, 150);
    TEventStream page(board.Port(), "/events", {{"Last-Event-ID", "0"}});
    ASSERT_TRUE(page.WaitFor("call", 2));
    std::atomic<int> statements{0};
    {
        StatementHook hook([&](const QString&) { ++statements; });
        QThread::msleep(3000);
    }
    // A statement a second for the log, one for the watch, and the day now and then: not one
    // for each id watched.
    EXPECT_LT(statements.load(), 20);

    // Rows that commit late, at either end of the gap and inside it, still go out, once.
    for (const int id : {2, 75, 149}) {
        CallWithId(board, id);
    }
    ASSERT_TRUE(page.WaitFor("call", 5, 10s));
    QThread::msleep(1500);
    EXPECT_TRUE(EachOnce(page.CallIds(), {1, 2, 75, 149, 150}));
}

// More gaps than the watch holds: it watches the first, and says once that the rest are not.
TEST(BoardReaderWatch, AFullWatchIsLoggedOnceAndKeepsWhatItHolds) {
    TBoardLog boardLog;
    TBoardSetup board;
    // Ids 1, 3, 5 ... 1005: 502 gaps of one id each.
    for (int id = 1; id <= 1005; id += 2) {
        CallWithId(board, id);
    }
    TEventStream page(board.Port(), "/events", {{"Last-Event-ID", "0"}});
    ASSERT_TRUE(page.WaitFor("call", 503, 20s)) << page.CallIds().size() << " calls";
    // The first gap is watched: its row, committed late, still goes out.
    CallWithId(board, 2);
    ASSERT_TRUE(page.WaitFor("call", 504, 10s));
    const QString log = boardLog.Read();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("INFO board.watch_full gaps=500 ")), 1) << log.toStdString();
}

TEST(BoardReaderLoad, ALoadCutShortGoesOnWhereItStopped) {
    FaultServer server;
    server.Exec(QStringLiteral(
        "insert into varnel_call (desk, service_point, said, queue_number, vn, hn) select "
        "'desk-1', 'ห้องตรวจ 1', 'number', seq, '690000000001', '000000001' from seq_1_to_1200"));
    const std::uint64_t first =
        server.Scalar(QStringLiteral("select min(id) from varnel_call")).toULongLong();
    std::set<std::uint64_t> all;
    for (std::uint64_t id = first; id < first + 1200; ++id) {
        all.insert(id);
    }

    // The database stops as the load asks for its second lot of calls.
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    bool stopped = false;
    StatementHook hook([&](const QString& statement) {
        if (!statement.contains(QLatin1String("from varnel_call where id >"))) {
            return;
        }
        std::unique_lock lock(mutex);
        if (++reads == 2) {
            changed.notify_all();
            changed.wait(lock, [&] { return stopped; });
        }
    });
    QTemporaryDir folder;
    const QString settings =
        server.WriteSettings(folder.path(), 0,
                             {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0"),
                              QStringLiteral("poll_ms=20")});
    TBoardServer board(ReadBoardSettings(settings));
    const int port = board.Start();
    bool held = false;
    {
        std::unique_lock lock(mutex);
        held = changed.wait_for(lock, 20s, [&] { return reads >= 2; });
    }
    server.Stop();
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_all();
    ASSERT_TRUE(held);
    // The statement held goes to a server that is down, and the load fails.
    QThread::msleep(500);
    EXPECT_FALSE(board.Feed().Loaded());
    server.Start();

    // A page that holds nothing yet gets every call of the day, each once.
    TEventStream page(port, "/events", {{"Last-Event-ID", "0"}});
    ASSERT_TRUE(page.WaitFor("ready", 1, 30s));
    EXPECT_TRUE(EachOnce(page.CallIds(), all));
}

TEST(BoardReaderClock, NoCallIsHiddenOrSentTwiceAcrossMidnight) {
    FaultServer server(QStringLiteral("@2026-12-13 23:59:45"));
    auto databaseNow = [&] { return server.Scalar(QStringLiteral("select now()")); };
    ASSERT_LT(databaseNow(), QStringLiteral("2026-12-13 23:59:57"))
        << "the server was slow to start";
    QTemporaryDir folder;
    const QString settings =
        server.WriteSettings(folder.path(), 0,
                             {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0"),
                              QStringLiteral("poll_ms=20")});
    TBoardServer board(ReadBoardSettings(settings));
    const int port = board.Start();
    TEventStream page(port, "/events");
    ASSERT_TRUE(page.WaitFor("ready", 1));

    std::set<std::uint64_t> all;
    auto call = [&](int n) {
        server.Exec(NumberCall(QString::number(n)));
        all.insert(server.Scalar(QStringLiteral("select max(id) from varnel_call")).toULongLong());
    };
    // A desk whose insert before midnight commits after it, behind later calls.
    std::unique_ptr<RootSession> desk = server.OpenRootSession();
    int n = 0;
    call(++n);
    ASSERT_TRUE(page.WaitFor("call", 1));
    const std::string beforeMidnight = page.Events("call").back().id;
    call(++n);
    desk->Exec(QStringLiteral("begin"));
    desk->Exec(NumberCall(QStringLiteral("late")));
    all.insert(desk->Scalar(QStringLiteral("select last_insert_id()")).toULongLong());
    bool committed = false;
    // A call about every half second until the board has seen the new day for a while.
    while (databaseNow() < QStringLiteral("2026-12-14 00:00:09")) {
        call(++n);
        if (!committed && databaseNow() >= QStringLiteral("2026-12-14 00:00:01")) {
            desk->Exec(QStringLiteral("commit"));
            committed = true;
        }
        QThread::msleep(500);
    }
    ASSERT_TRUE(committed);

    // Every call reaches the open page and a page that reconnects with the id it held before
    // midnight; none twice.
    Eventually([&] { return page.CallIds().size() >= all.size(); }, 10s);
    EXPECT_TRUE(EachOnce(page.CallIds(), all));
    TEventStream reconnected(port, "/events", {{"Last-Event-ID", beforeMidnight}});
    ASSERT_TRUE(reconnected.WaitFor("ready", 1));
    std::set<std::uint64_t> after = all;
    after.erase(after.begin());
    EXPECT_TRUE(EachOnce(reconnected.CallIds(), after));

    // The pings carry the server's new day, and keep what was called in its last ten minutes.
    ASSERT_TRUE(reconnected.WaitFor("ping", 1, 3s));
    const nlohmann::json ping = reconnected.Events("ping").back().Json();
    EXPECT_EQ(ping["day"], "2026-12-14");
    EXPECT_GE(ping["keep_since"].get<std::string>(), "2026-12-13 23:50:00");
    EXPECT_LT(ping["keep_since"].get<std::string>(), "2026-12-13 23:51:00");
    bool sawDayBefore = false;
    for (const TSseEvent& event : page.Events("ping")) {
        sawDayBefore = sawDayBefore || event.Json()["day"] == "2026-12-13";
    }
    EXPECT_TRUE(sawDayBefore);
}

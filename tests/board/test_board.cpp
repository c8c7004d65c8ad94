// The board server against the real MariaDB: calls from the log to the pages' event streams,
// names as the board shows them, catch-up, out-of-order commits, headers, bad input, speech.
#include "BoardTesting.h"

#include "board/NameMask.h"
#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono_literals;

namespace {

// The test logs calls under this QString while its pages ask for the percent-encoded form below,
// so the two constants and their query strings have to change together or the point filters stop
// matching.
const QString kRoom1 = QStringLiteral("ห้องตรวจ 1");
const QString kRoom2 = QStringLiteral("ห้องตรวจ 2");
// "ห้องตรวจ 1" and "ห้องตรวจ 2" as a page's address carries them.
const std::string kRoom1Query =
    "%E0%B8%AB%E0%B9%89%E0%B8%AD%E0%B8%87%E0%B8%95%E0%B8%A3%E0%B8%A7%E0%B8%88%201";
const std::string kRoom2Query =
    "%E0%B8%AB%E0%B9%89%E0%B8%AD%E0%B8%87%E0%B8%95%E0%B8%A3%E0%B8%A7%E0%B8%88%202";

// Both ends are included: Range(5, 7) gives {5, 6, 7}, and a from above to gives an empty list.
std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = from; id <= to; ++id) {
        ids.push_back(id);
    }
    return ids;
}

// Reads the process's thread count from the Linux status file; substr(8) drops the 8-character
// "Threads:" label and stoi skips the whitespace after it, so "Threads:\t12" gives 12. Returns -1
// when no such line is found.
int ThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

// A connection that sends what it is given (maybe nothing) and is closed at once.
void ConnectAndDrop(int port, const std::string& sent) {
    // The socket is closed whatever happens: nothing is sent when the connect fails or when sent
    // is empty, and that empty case is a connection opened and dropped without a byte.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE and killing the test
    // process, and the send's result is discarded because a short or failed send is one of the
    // outcomes being tested.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        !sent.empty()) {
        (void)!::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

} // namespace

// Checks the masked, full and none modes against names with leading vowels, surrounding spaces,
// lower-case Latin letters and a missing first or last name.
TEST(BoardName, ShowsAsMuchAsTheSettingSays) {
    struct Case {
        QString first, last;
        TNameMode mode;
        QString shown; // null: nothing
    };
    // Masked keeps the first name and adds the last name's first consonant with a dot. " John "
    // with " smith" becomes "John S.", so both parts are trimmed and the initial is upper-cased. A
    // missing last name leaves only the first name, and a missing first name gives null even in
    // full mode.
    const Case cases[] = {
        {QStringLiteral("สมชาย"), QStringLiteral("ใจดี"), TNameMode::Masked,
         QStringLiteral("สมชาย จ.")},
        // A leading vowel is not the initial: the consonant after it is.
        {QStringLiteral("สมหญิง"), QStringLiteral("เศรษฐี"), TNameMode::Masked,
         QStringLiteral("สมหญิง ศ.")},
        {QStringLiteral("มานี"), QStringLiteral("ไชยา"), TNameMode::Masked,
         QStringLiteral("มานี ช.")},
        {QStringLiteral(" John "), QStringLiteral(" smith"), TNameMode::Masked,
         QStringLiteral("John S.")},
        {QStringLiteral("สมชาย"), QString(), TNameMode::Masked, QStringLiteral("สมชาย")},
        {QStringLiteral("สมชาย"), QStringLiteral("ใจดี"), TNameMode::Full,
         QStringLiteral("สมชาย ใจดี")},
        {QStringLiteral("สมชาย"), QStringLiteral("ใจดี"), TNameMode::None, QString()},
        {QString(), QStringLiteral("ใจดี"), TNameMode::Full, QString()},
    };
    // Qt treats a null and an empty QString as equal, so EXPECT_EQ alone would pass an empty
    // string where null is expected. The isNull check tells the two apart.
    for (const Case& c : cases) {
        const QString shown = BoardName(c.first, c.last, c.mode);
        EXPECT_EQ(shown, c.shown) << c.first.toStdString() << " " << c.last.toStdString();
        EXPECT_EQ(shown.isNull(), c.shown.isNull()) << c.first.toStdString();
    }
}

// Starts from an empty section for the defaults, then a full valid set, then values that must each
// be refused with their key in the message.
TEST(BoardSettings, RefusesValuesItCannotUse) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("board.ini"));
    // Truncate means each write replaces the whole file, so every case sees only its own lines
    // under the [BOARD] header.
    auto write = [&](const QString& lines) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write((QStringLiteral("[BOARD]\n") + lines).toUtf8());
    };
    write(QString());
    const TBoardSettings defaults = ReadBoardSettings(file);
    EXPECT_EQ(defaults.listenHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(defaults.pollMs, 100);
    EXPECT_EQ(defaults.names, TNameMode::Masked);
    EXPECT_FALSE(defaults.speak);
    EXPECT_EQ(defaults.repeat, 1);

    write(QStringLiteral("listen=0.0.0.0:9000\nnames=full\nspeak=1\nrepeat=3\nmax_pages=20\n"));
    const TBoardSettings set = ReadBoardSettings(file);
    EXPECT_EQ(set.listenHost, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(set.listenPort, 9000);
    EXPECT_EQ(set.names, TNameMode::Full);
    EXPECT_TRUE(set.speak);
    EXPECT_EQ(set.repeat, 3);
    EXPECT_EQ(set.maxPages, 20);

    // Each refused with a message naming its key; max_pages no higher than the unit's threads
    // and files hold.
    for (const char* bad :
         {"names=initials", "listen=host:port", "listen=:80", "poll_ms=0", "repeat=50", "speak=yes",
          "max_pages=-1", "max_pages=2001", "max_pages=5000"}) {
        write(QString::fromLatin1(bad));
        const std::string key = std::string(bad).substr(0, std::string(bad).find('='));
        try {
            ReadBoardSettings(file);
            ADD_FAILURE() << bad << " taken";
        } catch (const EVarnelError& e) {
            EXPECT_NE(ErrorText(e).toStdString().find("[BOARD] " + key + "="), std::string::npos)
                << ErrorText(e).toStdString();
        }
    }
    // With 2001 refused above, this puts the upper bound for max_pages at exactly 2000.
    write(QStringLiteral("max_pages=2000"));
    EXPECT_EQ(ReadBoardSettings(file).maxPages, 2000);
}

// Each test gets its own board setup with two patients: the first is called by number and the
// second by name.
class BoardServerTest : public ::testing::Test {
protected:
    // BoardLines is virtual, so the subclasses below can add settings such as a page cap or speech
    // before the server starts.
    void SetUp() override {
        board_ = std::make_unique<TBoardSetup>(BoardLines());
        board_->AddPatient(QStringLiteral("000000001"), QStringLiteral("สมชาย"),
                           QStringLiteral("เศรษฐี"), QStringLiteral("690000000001"), 12);
        board_->AddPatient(QStringLiteral("000000002"), QStringLiteral("มานี"),
                           QStringLiteral("ใจดี"), QStringLiteral("690000000002"), 13);
    }
    virtual QStringList BoardLines() const { return {}; }
    // The number argument is what the call log records for a call by number; the test at 206 shows
    // the page getting it back as "number".
    std::uint64_t CallByNumber(const QString& point, const QString& number = QStringLiteral("12")) {
        return board_->Call(point, QStringLiteral("number"), QStringLiteral("690000000001"),
                            QStringLiteral("000000001"), number);
    }
    // No number is passed here, and the page still gets "13", the queue number given to this
    // patient's visit in SetUp.
    std::uint64_t CallByName(const QString& point) {
        return board_->Call(point, QStringLiteral("name"), QStringLiteral("690000000002"),
                            QStringLiteral("000000002"));
    }
    std::unique_ptr<TBoardSetup> board_;
};

// Opens four pages: one for each room, one naming both rooms in reverse order, and one naming no
// points, with parameters that must not filter anything.
TEST_F(BoardServerTest, EachPageGetsItsPointsCallsInOrder) {
    TEventStream room1(board_->Port(), "/events?points=" + kRoom1Query);
    TEventStream room2(board_->Port(), "/events?points=" + kRoom2Query);
    // Listing room 2 before room 1 does not reorder the stream: the expectation at 189 is plain id
    // order.
    TEventStream both(board_->Port(), "/events?points=" + kRoom2Query + "," + kRoom1Query);
    // An unknown parameter and a layout do not narrow the stream, so this page has to match the
    // two-room page call for call.
    TEventStream all(board_->Port(), "/events?layout=list&unknown=1");
    for (TEventStream* stream : {&room1, &room2, &both, &all}) {
        ASSERT_TRUE(stream->WaitFor("ready", 1));
        EXPECT_EQ(stream->Status(), 200);
        EXPECT_EQ(stream->Retry(), "1000");
        EXPECT_EQ(stream->Events().front().event, "ready"); // an empty log: nothing before it
    }
    std::vector<std::uint64_t> ids1, ids2;
    // The calls alternate room 1, room 2, so the six ids interleave as n, n+1 through n+5. That is
    // why Range(ids1.front(), ids2.back()) is the full expected list, and why nothing else may
    // insert calls meanwhile.
    for (int i = 0; i < 3; ++i) {
        ids1.push_back(CallByNumber(kRoom1, QString::number(20 + i)));
        ids2.push_back(CallByName(kRoom2));
    }
    ASSERT_TRUE(all.WaitFor("call", 6));
    ASSERT_TRUE(room1.WaitFor("call", 3));
    ASSERT_TRUE(room2.WaitFor("call", 3));
    ASSERT_TRUE(both.WaitFor("call", 6));
    // The waits above return once the expected count is reached, so this pause gives any extra or
    // repeated call time to arrive before the exact comparisons.
    QThread::msleep(200); // nothing more may come
    EXPECT_EQ(room1.CallIds(), ids1);
    EXPECT_EQ(room2.CallIds(), ids2);
    EXPECT_EQ(both.CallIds(), Range(ids1.front(), ids2.back()));
    EXPECT_EQ(all.CallIds(), both.CallIds());

    // The call as the page reads it, members in their order.
    const TSseEvent byNumber = room1.Events("call").front();
    EXPECT_EQ(byNumber.id, std::to_string(ids1.front()));
    // ordered_json keeps the members in the order they arrived, which the member list below
    // checks.
    const nlohmann::ordered_json number = nlohmann::ordered_json::parse(byNumber.data);
    std::vector<std::string> members;
    for (const auto& item : number.items()) {
        members.push_back(item.key());
    }
    EXPECT_EQ(members, (std::vector<std::string>{"id", "at", "time", "point", "number", "name",
                                                 "said", "speak", "audio"}));
    // The date and time on the database's clock: the page orders and clears calls by it.
    EXPECT_EQ(number["at"].get<std::string>().size(), 19u);
    EXPECT_EQ(number["at"].get<std::string>().substr(11), number["time"].get<std::string>());
    EXPECT_EQ(number["point"], kRoom1.toStdString());
    EXPECT_EQ(number["number"], "20");
    EXPECT_TRUE(number["name"].is_null()); // called by number: no name on the screen
    EXPECT_EQ(number["said"], "number");
    EXPECT_EQ(number["speak"], false);
    EXPECT_TRUE(number["audio"].is_null());
    EXPECT_EQ(number["time"].get<std::string>().size(), 8u);
    const nlohmann::json byName = room2.Events("call").front().Json();
    EXPECT_EQ(byName["name"], "มานี จ.");
    EXPECT_EQ(byName["number"], "13"); // the visit's queue number
    EXPECT_EQ(byName["said"], "name");

    const nlohmann::ordered_json ready =
        nlohmann::ordered_json::parse(all.Events("ready").front().data);
    // The server's day and the earliest call the screens keep, from the database's clock.
    const std::string today = board_->Db().Scalar("select curdate()").toStdString();
    // keep_since is the earlier of today's midnight and ten minutes ago. At 14:00 that is
    // midnight, and at 00:05 it is 23:55 the day before. It is computed on the same database clock
    // the server uses.
    const std::string keepSince =
        board_->Db()
            .Scalar("select date_format(least(cast(curdate() as datetime), now() - interval 10 "
                    "minute), '%Y-%m-%d %H:%i:%s')")
            .toStdString();
    // last_id is 0 because every page connected before the first call was logged.
    EXPECT_EQ(ready.dump(), R"({"speak":false,"repeat":1,"names":"masked","last_id":0,"day":")" +
                                today + R"(","keep_since":")" + keepSince + R"("})");
    EXPECT_TRUE(all.WaitFor("ping", 1, 3s));
    const nlohmann::json ping = all.Events("ping").front().Json();
    EXPECT_EQ(ping["day"], today);
    EXPECT_EQ(ping["keep_since"], keepSince);
    const nlohmann::json health = board_->Health();
    // Both sides go through plain nlohmann::json, which orders keys itself, so this comparison
    // does not depend on the order in which the server writes the members. pages is 4 for the four
    // streams still open.
    EXPECT_EQ(health.dump(), nlohmann::json::parse(R"({"database":true,"last_id":)" +
                                                   std::to_string(ids2.back()) + R"(,"pages":4})")
                                 .dump());
}

// Ten calls are logged before any page opens, so everything a page receives here comes from
// catch-up rather than live delivery.
TEST_F(BoardServerTest, CatchUpFromTheLastIdOrTheLastEight) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 10; ++i) {
        // i % 3 == 2 sends calls 2, 5 and 8 to room 2, so room 1 gets 7 of the 10.
        ids.push_back(CallByNumber(i % 3 == 2 ? kRoom2 : kRoom1, QString::number(i)));
    }
    // Waiting for the server to see the last id makes each catch-up below read a complete log.
    ASSERT_TRUE(Eventually([&] { return board_->Health()["last_id"] == ids.back(); }));
    // Each stream is destroyed when the lambda returns, so every catch-up is a fresh connection.
    // The event before ready is checked to be the last one, and ready carries the newest id.
    auto catchUp = [&](const std::string& path, const httplib::Headers& headers = {}) {
        TEventStream stream(board_->Port(), path, headers);
        EXPECT_TRUE(stream.WaitFor("ready", 1));
        const std::vector<TSseEvent> events = stream.Events();
        EXPECT_EQ(events.back().event, "ready") << path; // every call before ready
        EXPECT_EQ(events.back().Json()["last_id"], ids.back());
        return stream.CallIds();
    };
    // A fresh screen: the last 8 calls of its points.
    std::vector<std::uint64_t> room1;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % 3 != 2) {
            room1.push_back(ids[i]);
        }
    }
    ASSERT_EQ(room1.size(), 7u);
    // Room 1 has only 7 calls, fewer than the 8 kept, so it gets all of them.
    EXPECT_EQ(catchUp("/events?points=" + kRoom1Query), room1);
    // With no points, the last 8 of the 10 calls: ids[2] through ids[9].
    EXPECT_EQ(catchUp("/events"), std::vector<std::uint64_t>(ids.end() - 8, ids.end()));
    // With a last id: every later call, from the header or else from last=.
    const std::vector<std::uint64_t> after3(ids.begin() + 3, ids.end());
    // A last id of ids[2] gives ids[3] through ids[9], seven calls, even though that is fewer than
    // 8.
    EXPECT_EQ(catchUp("/events", {{"Last-Event-ID", std::to_string(ids[2])}}), after3);
    EXPECT_EQ(catchUp("/events?last=" + std::to_string(ids[2])), after3);
    // When both are given, the header's ids[2] wins over last=ids[0].
    EXPECT_EQ(catchUp("/events?last=" + std::to_string(ids[0]),
                      {{"Last-Event-ID", std::to_string(ids[2])}}),
              after3);
    // The newest id as last id leaves nothing to catch up, so ready comes alone.
    EXPECT_TRUE(catchUp("/events", {{"Last-Event-ID", std::to_string(ids.back())}}).empty());
    // Ids that cannot be one count as none.
    for (const std::string& bad :
         std::vector<std::string>{"abc", "-1", "12abc", "1e3", " ", "99999999999999999999999",
                                  std::string(5000, '9'), std::to_string(ids.back() + 1000)}) {
        // Text, a sign, trailing letters, exponent form, a blank, values past 64 bits and an id
        // above the newest all fall back to the fresh-screen case of the last 8.
        EXPECT_EQ(catchUp("/events", {{"Last-Event-ID", bad}}),
                  std::vector<std::uint64_t>(ids.end() - 8, ids.end()))
            << bad.substr(0, 30);
    }
}

TEST_F(BoardServerTest, CallsCommittedOutOfOrderAreNeitherLostNorRepeated) {
    // Captures the board's diagnostics log, which is read back at 324.
    TBoardLog boardLog;
    TEventStream page(board_->Port(), "/events");
    ASSERT_TRUE(page.WaitFor("ready", 1));
    const QString insert = TBoardSetup::InsertStatement(
        kRoom1, QStringLiteral("number"), QStringLiteral("690000000001"),
        QStringLiteral("000000001"), QStringLiteral("7"));
    // Two separate database sessions, so one can hold an uncommitted insert while the other's
    // insert is visible.
    auto first = board_->OpenDesk();
    auto second = board_->OpenDesk();
    auto lastId = [](RootSession& desk) {
        return desk.Scalar(QStringLiteral("select last_insert_id()")).toULongLong();
    };

    // The later id commits first: held back until the earlier one is there.
    first->Exec(QStringLiteral("begin"));
    first->Exec(insert);
    second->Exec(insert);
    const std::uint64_t a = lastId(*first), b = lastId(*second);
    // The ids must be adjacent, so that the uncommitted a is the only gap in front of the visible
    // b.
    ASSERT_EQ(b, a + 1);
    // b is already visible here; the page staying empty for 300 ms shows it was held behind a.
    QThread::msleep(300);
    EXPECT_TRUE(page.CallIds().empty());
    first->Exec(QStringLiteral("commit"));
    // After the commit both arrive, a first and then b, as 321 expects.
    ASSERT_TRUE(page.WaitFor("call", 2));

    // An insert rolled back leaves a gap for good: the call after it comes after the grace.
    first->Exec(QStringLiteral("begin"));
    first->Exec(insert);
    second->Exec(insert);
    const std::uint64_t c = lastId(*first), d = lastId(*second);
    first->Exec(QStringLiteral("rollback"));
    ASSERT_TRUE(page.WaitFor("call", 3, 5s));

    // A row that commits long after a later one is still sent, late.
    first->Exec(QStringLiteral("begin"));
    first->Exec(insert);
    second->Exec(insert);
    const std::uint64_t e = lastId(*first), f = lastId(*second);
    ASSERT_TRUE(page.WaitFor("call", 4, 5s));
    first->Exec(QStringLiteral("commit"));
    ASSERT_TRUE(page.WaitFor("call", 5, 5s));
    QThread::msleep(300);
    // c is missing for good, and e comes last even though its id is below f's.
    EXPECT_EQ(page.CallIds(), (std::vector<std::uint64_t>{a, b, d, f, e}));

    // The diagnostics log: each hold with how it ended, and the late call.
    const QString log = boardLog.Read();
    ASSERT_FALSE(log.isEmpty());
    // The arguments fill the id and the rest of the line into the pattern, so rest can itself
    // contain regex parts such as \d+.
    const auto held = [&](std::uint64_t from, const QString& rest) {
        return log.contains(QRegularExpression(
            QStringLiteral("INFO board\\.calls_held from_id=%1 %2").arg(from).arg(rest)));
    };
    // The first hold ended when a committed, and its line carries no to_id.
    EXPECT_TRUE(held(a, QStringLiteral("calls=1 held_ms=\\d+ released=committed")))
        << log.toStdString();
    EXPECT_TRUE(held(c, QStringLiteral("to_id=%1 calls=1 held_ms=\\d+ released=grace").arg(c)))
        << log.toStdString();
    EXPECT_TRUE(held(e, QStringLiteral("to_id=%1 calls=1 held_ms=\\d+ released=grace").arg(e)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("INFO board.call_late id=%1\n").arg(e)))
        << log.toStdString();
    // Its SSE id stays the watermark, so a page that reconnects is not sent f again.
    const std::vector<TSseEvent> calls = page.Events("call");
    EXPECT_EQ(calls.back().id, std::to_string(f));

    // A page that reconnects from any point gets each call after it once.
    TEventStream fromB(board_->Port(), "/events", {{"Last-Event-ID", std::to_string(b)}});
    ASSERT_TRUE(fromB.WaitFor("ready", 1));
    EXPECT_EQ(fromB.CallIds(), (std::vector<std::uint64_t>{d, f, e}));
    // The health id stays at f, the highest id sent, not at e, the call that went out last.
    EXPECT_EQ(board_->Health()["last_id"], f);
}

// A page's last id has to carry it across a stop of the server, through calls logged while it was
// down.
TEST_F(BoardServerTest, CatchesUpAfterTheBoardServerRestarts) {
    const std::uint64_t first = CallByNumber(kRoom1);
    std::uint64_t last = 0;
    {
        TEventStream page(board_->Port(), "/events");
        ASSERT_TRUE(page.WaitFor("call", 1));
        // The SSE id of the last call received, just as a browser would keep it for Last-Event-ID.
        last = std::stoull(page.Events("call").back().id);
        EXPECT_EQ(last, first);
        board_->Stop();
        // Stop has to end the open stream, not leave it hanging; the block then closes the stream
        // before the server starts again.
        EXPECT_TRUE(Eventually([&] { return page.Ended(); }, 5s));
    }
    // Both calls are logged while no server is reading, so only catch-up can deliver them.
    const std::uint64_t second = CallByNumber(kRoom1);
    const std::uint64_t third = CallByName(kRoom2);
    board_->Start();
    // second and third come from catch-up, and fourth, logged after ready, comes live.
    TEventStream page(board_->Port(), "/events", {{"Last-Event-ID", std::to_string(last)}});
    ASSERT_TRUE(page.WaitFor("ready", 1));
    const std::uint64_t fourth = CallByNumber(kRoom2);
    ASSERT_TRUE(page.WaitFor("call", 3));
    QThread::msleep(200);
    EXPECT_EQ(page.CallIds(), (std::vector<std::uint64_t>{second, third, fourth}));
}

TEST_F(BoardServerTest, HeadersPathsAndParameters) {
    struct Page {
        std::string path, type;
    };
    // The last entry adds parameters to the index address; they must not change its type or
    // headers.
    for (const Page& page : {Page{"/", "text/html"}, Page{"/board.css", "text/css"},
                             Page{"/board.js", "text/javascript"},
                             Page{"/?points=" + kRoom1Query + "&layout=list&x=1", "text/html"}}) {
        auto result = board_->Get(page.path);
        ASSERT_TRUE(result) << page.path;
        EXPECT_EQ(result->status, 200) << page.path;
        EXPECT_EQ(result->get_header_value("Content-Type"), page.type + "; charset=utf-8");
        EXPECT_EQ(result->get_header_value("Content-Security-Policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
                  "img-src 'self'; media-src 'self'; connect-src 'self'; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'none'");
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
        EXPECT_FALSE(result->body.empty());
    }
    // The chime, unlike the text files, carries no charset; its first bytes must be the RIFF tag
    // of a WAV file.
    auto chime = board_->Get("/chime.wav");
    ASSERT_TRUE(chime);
    EXPECT_EQ(chime->status, 200);
    EXPECT_EQ(chime->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(chime->body.substr(0, 4), "RIFF");
    for (const char* font : {"/font/board.ttf", "/font/board-bold.ttf"}) {
        auto result = board_->Get(font);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << font;
        EXPECT_EQ(result->get_header_value("Content-Type"), "font/ttf");
        EXPECT_GT(result->body.size(), 10000u);
    }
    auto health = board_->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

    // Nothing outside the page's files, and nothing but GET.
    for (const char* path :
         {"/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/%2E%2E%2Fetc%2Fpasswd",
          "/font/../../../../etc/passwd", "/font/..%2f..%2fetc%2fpasswd", "/board.js/..",
          "/index.html", "/audio/1.wav", "/page/board.js"}) {
        auto result = board_->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        // "root:" would appear if the system password file leaked into any body, even one sent
        // with a 404.
        EXPECT_EQ(result->body.find("root:"), std::string::npos) << path;
    }
    httplib::Client client("127.0.0.1", board_->Port());
    auto post = client.Post("/health", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    auto removal = client.Delete("/");
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->status, 405);

    // A value too long is refused, on the page and on its stream.
    const std::string longPoints = "/?points=" + std::string(3000, 'a');
    for (const std::string& path :
         {longPoints, "/events?points=" + std::string(3000, 'a'),
          "/events?last=" + std::string(3000, '1'), "/?layout=" + std::string(2500, 'x')}) {
        auto result = board_->Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << path.substr(0, 20);
    }
    // None of the refused requests may be counted as an open page.
    EXPECT_EQ(board_->Health()["pages"], 0);
}

TEST_F(BoardServerTest, HundredsOfDroppedConnectionsLeaveNothingBehind) {
    // Taken before any stream opens, so the bound at 475 covers only threads started by this test.
    const int threadsBefore = ThreadCount();
    {
        // Streams that got going before their page left.
        std::vector<std::unique_ptr<TEventStream>> streams;
        for (int i = 0; i < 50; ++i) {
            streams.push_back(std::make_unique<TEventStream>(board_->Port(), "/events"));
        }
        for (auto& stream : streams) {
            EXPECT_TRUE(stream->WaitFor("ready", 1));
        }
        EXPECT_EQ(board_->Health()["pages"], 50);
    }
    // Connections dropped at once, after a whole request, and in the middle of one.
    std::vector<std::thread> droppers;
    // Four threads making 75 connections each, 300 in all. (i + t) % 3 rotates through the three
    // kinds, 100 of each.
    for (int t = 0; t < 4; ++t) {
        droppers.emplace_back([this, t] {
            for (int i = 0; i < 75; ++i) {
                switch ((i + t) % 3) {
                case 0:
                    ConnectAndDrop(board_->Port(), "");
                    break;
                case 1:
                    ConnectAndDrop(board_->Port(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
                    break;
                default:
                    // The request stops partway through a header name, so the server is left
                    // waiting on a line that never ends.
                    ConnectAndDrop(board_->Port(), "GET /events?last=1 HTTP/1.1\r\nHo");
                    break;
                }
            }
        });
    }
    for (std::thread& t : droppers) {
        t.join();
    }
    // 15 s is allowed for the server to notice every dropped stream.
    EXPECT_TRUE(Eventually([&] { return board_->Health()["pages"] == 0; }, 15s))
        << board_->Health().dump();
    // The threads that served them stay for the next ones, no more than the pool holds (and
    // its gate).
    EXPECT_LE(ThreadCount(), threadsBefore + 300 + TBoardServer::kShortThreads + 1);

    // Afterwards the server must still open a stream, deliver a live call, serve the index, and
    // count exactly this one page.
    TEventStream page(board_->Port(), "/events");
    ASSERT_TRUE(page.WaitFor("ready", 1));
    const std::uint64_t id = CallByNumber(kRoom1);
    ASSERT_TRUE(page.WaitFor("call", 1));
    EXPECT_EQ(page.CallIds(), std::vector<std::uint64_t>{id});
    auto index = board_->Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(board_->Health()["pages"], 1);
}

class BoardCapTest : public BoardServerTest {
    // A cap of two pages, so a third stream is over it.
    QStringList BoardLines() const override { return {QStringLiteral("max_pages=2")}; }
};

TEST_F(BoardCapTest, APageBeyondTheCapIsToldSoAtOnce) {
    // first is held by a pointer so that it can be closed partway through the test.
    auto first = std::make_unique<TEventStream>(board_->Port(), "/events");
    TEventStream second(board_->Port(), "/events");
    ASSERT_TRUE(first->WaitFor("ready", 1));
    ASSERT_TRUE(second.WaitFor("ready", 1));
    {
        TEventStream third(board_->Port(), "/events");
        // The third stream has to end with 503 without being kept open.
        ASSERT_TRUE(Eventually([&] { return third.Ended(); }, 3s));
        EXPECT_EQ(third.Status(), 503);
    }
    // Closing first brings the count back to 1, leaving room for one more stream, which must then
    // get its ready.
    first.reset();
    ASSERT_TRUE(Eventually([&] { return board_->Health()["pages"] == 1; }, 5s));
    TEventStream again(board_->Port(), "/events");
    EXPECT_TRUE(again.WaitFor("ready", 1));
}

// Each parameter is a names mode and the name the page should get, or nullptr when none should be
// sent.
class BoardNamesTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BoardNamesTest, NamesGoOutAsPlainText) {
    const auto [mode, shown] = GetParam();
    TBoardSetup board({QStringLiteral("names=") + QString::fromLatin1(mode)});
    // The name holds quotes, an apostrophe, angle brackets and an ampersand, and each must reach
    // the page as plain characters.
    board.AddPatient(QStringLiteral("000000009"), QStringLiteral("<script>\"ก'"),
                     QStringLiteral("</script>&"), QStringLiteral("690000000009"), 5);
    TEventStream page(board.Port(), "/events");
    ASSERT_TRUE(page.WaitFor("ready", 1));
    EXPECT_EQ(page.Events("ready").front().Json()["names"], mode);
    board.Call(kRoom1, QStringLiteral("name"), QStringLiteral("690000000009"),
               QStringLiteral("000000009"));
    ASSERT_TRUE(page.WaitFor("call", 1));
    const TSseEvent call = page.Events("call").front();
    const nlohmann::json json = call.Json();
    if (shown) {
        EXPECT_EQ(json["name"], shown);
    } else {
        EXPECT_TRUE(json["name"].is_null());
    }
    EXPECT_EQ(json["number"], "5");
    // A newline in data would split the event into several data lines, so the JSON has to stay on
    // one line.
    EXPECT_EQ(call.data.find('\n'), std::string::npos);
}

// Masked skips the "</" in front of the last name's first letter and upper-cases it to "S.", while
// full passes both parts through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Modes, BoardNamesTest,
    ::testing::Values(std::pair<const char*, const char*>{"none", nullptr},
                      std::pair<const char*, const char*>{"masked", "<script>\"ก' S."},
                      std::pair<const char*, const char*>{"full", "<script>\"ก' </script>&"}));

class BoardSpeechTest : public BoardServerTest {
    // Speech on and two repeats, which the ready event must report.
    QStringList BoardLines() const override {
        return {QStringLiteral("speak=1"), QStringLiteral("repeat=2")};
    }
};

TEST_F(BoardSpeechTest, FreshCallsComeWithTheirSentence) {
    TEventStream page(board_->Port(), "/events");
    ASSERT_TRUE(page.WaitFor("ready", 1));
    EXPECT_EQ(page.Events("ready").front().Json()["speak"], true);
    EXPECT_EQ(page.Events("ready").front().Json()["repeat"], 2);
    const std::uint64_t byName = CallByName(kRoom1);
    const std::uint64_t byNumber = CallByNumber(kRoom2);
    ASSERT_TRUE(page.WaitFor("call", 2));
    std::size_t wavSize = 0;
    for (const TSseEvent& event : page.Events("call")) {
        const nlohmann::json call = event.Json();
        EXPECT_EQ(call["speak"], true);
        // Each call's audio path is built from its SSE id, so the server must serve the WAV under
        // that id.
        const std::string audio = "/audio/" + event.id + ".wav";
        EXPECT_EQ(call["audio"], audio);
        auto wav = board_->Get(audio);
        ASSERT_TRUE(wav);
        ASSERT_EQ(wav->status, 200) << audio;
        EXPECT_EQ(wav->get_header_value("Content-Type"), "audio/wav");
        EXPECT_EQ(wav->body.substr(0, 4), "RIFF");
        EXPECT_EQ(wav->body.substr(8, 4), "WAVE");
        // A sentence of a second or more at espeak-ng's 22050 Hz, 16-bit.
        EXPECT_GT(wav->body.size(), 44100u) << audio;
        wavSize = wav->body.size();
    }
    EXPECT_GT(wavSize, 0u);
    // A valid-looking id with no call, and a name that is not a number, both give 404.
    for (const std::string& path :
         {std::string("/audio/") + std::to_string(byNumber + 100) + ".wav",
          std::string("/audio/x.wav")}) {
        auto missing = board_->Get(path);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 404) << path;
    }
    (void)byName;
    // A call older than a minute at catch-up is shown, not spoken.
    board_->Db().Exec(
        QStringLiteral("update varnel_call set called_at = now(3) - interval 2 minute"));
    board_->Stop();
    board_->Start();
    TEventStream later(board_->Port(), "/events");
    ASSERT_TRUE(later.WaitFor("call", 2));
    for (const TSseEvent& event : later.Events("call")) {
        EXPECT_EQ(event.Json()["speak"], false);
    }
}

// With speech off, a call has no audio member, and its audio address answers 404.
TEST_F(BoardServerTest, WithoutSpeechThereIsNoAudio) {
    const std::uint64_t id = CallByName(kRoom1);
    TEventStream page(board_->Port(), "/events");
    ASSERT_TRUE(page.WaitFor("call", 1));
    EXPECT_TRUE(page.Events("call").front().Json()["audio"].is_null());
    auto audio = board_->Get("/audio/" + std::to_string(id) + ".wav");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 404);
}

// The account the README gives the board: SELECT on the log, patient and ovst, nothing more.
TEST(BoardAccount, SelectOnlyIsEnough) {
    // The fixture's own server is stopped, so only the select-only server below reads the log.
    TBoardSetup board;
    board.Stop();
    // The process id makes the user name unique to this run.
    const QString user = QStringLiteral("vt_board_%1").arg(QCoreApplication::applicationPid());
    const QString password = QStringLiteral("board-only");
    TestDatabase& db = board.Db();
    db.Exec(QStringLiteral("create user '%1'@'%' identified by '%2'").arg(user, password));
    // The destructor drops the user even when an ASSERT leaves the test early.
    struct TDropUser {
        TestDatabase& db;
        QString user;
        ~TDropUser() { db.Exec(QStringLiteral("drop user if exists '%1'@'%'").arg(user)); }
    } dropUser{db, user};
    // Select on exactly these three tables is all that is granted.
    for (const char* table : {"varnel_call", "patient", "ovst"}) {
        db.Exec(QStringLiteral("grant select on %1.%2 to '%3'@'%'")
                    .arg(db.Name(), QString::fromLatin1(table), user));
    }
    board.AddPatient(QStringLiteral("000000003"), QStringLiteral("ปิติ"), QStringLiteral("ชูใจ"),
                     QStringLiteral("690000000003"), 21);
    const std::uint64_t id =
        board.Call(kRoom1, QStringLiteral("name"), QStringLiteral("690000000003"),
                   QStringLiteral("000000003"));

    QTemporaryDir folder;
    const TestServer& server = TestServer::Get();
    const QString settings =
        WriteSettingsFile(folder.path(), server.host, server.port, db.Name(), user, password,
                          {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0"),
                           QStringLiteral("speak=1")});
    // Port 0 in the settings lets Start bind a free port and return it.
    TBoardServer selectOnly(ReadBoardSettings(settings));
    const int port = selectOnly.Start();
    TEventStream page(port, "/events");
    ASSERT_TRUE(page.WaitFor("call", 1));
    const nlohmann::json call = page.Events("call").front().Json();
    // The masked name and the queue number show that the account read patient and ovst, as well as
    // the log.
    EXPECT_EQ(call["id"], id);
    EXPECT_EQ(call["name"], "ปิติ ช.");
    EXPECT_EQ(call["number"], "21");
}

// The program itself: started with its settings file, answers, and ends cleanly on SIGTERM.
TEST(BoardProgram, StartsServesAndStops) {
    TestDatabase db;
    QTemporaryDir folder;
    const QString settings = db.WriteSettings(
        folder.path(), {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0")});
    QProcess program;
    // The returned port is the one the program reports after starting; 0 or less means it failed
    // to start.
    const int port = StartBoardProgram(program, settings);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // The health answer can take a while to show a database connection, so it is polled until
    // database is true.
    ASSERT_TRUE(Eventually([&] {
        auto health = client.Get("/health");
        return health && nlohmann::json::parse(health->body)["database"] == true;
    }));
    // terminate sends SIGTERM; the program must then exit normally with code 0 within 10 s.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // A settings path that does not exist must end the program with exit code 1 and say so on
    // standard error.
    QProcess noSettings;
    noSettings.start(QStringLiteral(VARNEL_BOARD_PROGRAM),
                     {QStringLiteral("--settings"), folder.filePath(QStringLiteral("none.ini"))});
    ASSERT_TRUE(noSettings.waitForFinished(10000));
    EXPECT_EQ(noSettings.exitCode(), 1);
    EXPECT_TRUE(noSettings.readAllStandardError().contains("no settings file"));
}

// The data module on a bad day, against a real server that the tests stop, restart and cut
// off: a fault is reported within the connect or read time-out in the operator's words, a
// lost session comes back by itself, a read is sent again on the fresh session but a write
// never is, a table lock is never silently continued without its lock, and a burst of
// statements against a dead server fails fast.
//
// Figures (time from fault to message, time to come back) go to the test output.
#include "FaultChecks.h"
#include "FaultServer.h"
#include "RootSession.h"
#include "TcpRelay.h"

#include "data/DSDMu.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/Report.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

std::string S(const QString& text) {
    return text.toStdString();
}

// How a call that was expected to fail ended.
struct Outcome {
    bool threw = false;
    QString message;
    qint64 ms = 0;
};

template <typename Call> Outcome Failing(Call call) {
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        call();
    } catch (const EDatabaseError& e) {
        outcome.threw = true;
        outcome.message = e.Message();
    }
    outcome.ms = timer.elapsed();
    return outcome;
}

// The operator's words for a lost server, followed by the client library's own text.
::testing::AssertionResult ReportsLostServer(const Outcome& outcome) {
    if (!outcome.threw) {
        return ::testing::AssertionFailure() << "no database error";
    }
    return SaysServerLost(outcome.message);
}

// A call that must work: on an error, its code and text.
::testing::AssertionResult Works(const std::function<void()>& call) {
    try {
        call();
        return ::testing::AssertionSuccess();
    } catch (const EDatabaseError& e) {
        return ::testing::AssertionFailure()
               << "database error " << e.Code() << ": " << S(e.Message());
    }
}

qulonglong SessionId(TDbSession& session) {
    TDataPacket packet;
    session.Execute(QStringLiteral("select connection_id()"), {}, &packet);
    return packet.Value(0, 0).toULongLong();
}

int ReadSerial(TDbSession& session, const QString& name) {
    TDataPacket packet;
    session.Execute(QStringLiteral("select serial_no from serial where name=?"), {name}, &packet);
    return packet.RowCount() == 1 ? packet.Value(0, 0).toInt() : -1;
}

// The session running a statement that begins with head, once the server shows it; 0 when
// none shows within the time given.
qulonglong WaitForStatement(FaultServer& server, const QString& head, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    do {
        const QString id = server.Scalar(
            QStringLiteral("select id from information_schema.processlist where info like '%1%' "
                           "and id <> connection_id()")
                .arg(head));
        if (!id.isEmpty()) {
            return id.toULongLong();
        }
        QThread::msleep(20);
    } while (timer.elapsed() < timeoutMs);
    return 0;
}

bool WaitUntilGone(FaultServer& server, const QString& head, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!server
                .Scalar(QStringLiteral("select id from information_schema.processlist where "
                                       "info like '%1%' and id <> connection_id()")
                            .arg(head))
                .isEmpty()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// Calls read every 200 ms until it returns without an error; the time taken, or -1 when it
// kept failing for timeoutMs.
qint64 MsUntilItWorks(const std::function<void()>& read, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        try {
            read();
            return timer.elapsed();
        } catch (const EDatabaseError&) {
        }
        if (timer.elapsed() > timeoutMs) {
            return -1;
        }
        QThread::msleep(200);
    }
}

// A data module on a fresh database of the fault server, directly or through the relay.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        previousHandler = SetMessageHandler([this](const QString& text) { messages << text; });
    }
    void TearDown() override { SetMessageHandler(previousHandler); }

    // Reads a settings file for port (the server's own when 0) and opens the sessions.
    void Connect(int port = 0) {
        dm.brenk_ini_file = server.WriteSettings(folder.path(), port);
        dm.CheckConnection_brenk();
        dm.CheckConnection();
        ASSERT_TRUE(messages.isEmpty()) << S(messages.join(QLatin1Char('\n')));
        ASSERT_EQ(dm.QueryMainValue(QStringLiteral("select 1")).toInt(), 1);
    }

    FaultServer server;
    TcpRelay relay{"127.0.0.1", server.Port()};
    QTemporaryDir folder;
    TDSDM dm;
    QStringList messages;
    MessageHandler previousHandler;
};

TEST_F(Faults, AStoppedServerIsReportedWithinTheConnectTimeOutAndReadsWorkOnceItIsBack) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    QElapsedTimer stopping;
    stopping.start();
    server.Stop();
    Figure("clean stop of the server", stopping.elapsed());

    const Outcome stopped =
        Failing([this] { dm.QueryMainValue(QStringLiteral("select hn from ovst")); });
    Figure("server stopped: fault to message", stopped.ms);
    EXPECT_TRUE(ReportsLostServer(stopped));
    EXPECT_LE(stopped.ms, 5000); // the connect time-out

    server.Start();
    QVariant value;
    EXPECT_TRUE(Works([&] { value = dm.QueryMainValue(QStringLiteral("select 3")); }));
    EXPECT_EQ(value.toInt(), 3);
}

// The diagnostics log tells a stopped server's loss, the statement it failed, and its return with
// how long the session was without it.
TEST_F(Faults, AStopAndTheReturnAreLoggedWithHowLongTheDatabaseWasAway) {
    const QString path = folder.filePath(QString::fromLatin1(Diagnostics::kFileName));
    Diagnostics::StartFile(path, {});
    ASSERT_NO_FATAL_FAILURE(Connect());
    server.Stop();
    QElapsedTimer away;
    EXPECT_TRUE(
        Failing([this] { dm.QueryMainValue(QStringLiteral("select hn from ovst")); }).threw);
    away.start();
    QThread::msleep(1500);
    server.Start();
    EXPECT_TRUE(Works([&] { dm.QueryMainValue(QStringLiteral("select 3")); }));
    const qint64 awayAtLeast = away.elapsed();
    Diagnostics::Stop();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    static const QRegularExpression lost(
        QStringLiteral(R"(INFO db\.lost session=(\S+) server=127\.0\.0\.1:\d+ when=\w+ code=\d+)"));
    const QRegularExpressionMatch lostLine = lost.match(log);
    ASSERT_TRUE(lostLine.hasMatch()) << S(log);
    const QString session = lostLine.captured(1);
    EXPECT_TRUE(log.contains(QStringLiteral("db.statement_failed session=") + session +
                             QStringLiteral(" statement=\"SELECT ovst\" code=")))
        << S(log);
    const QRegularExpression restored(QStringLiteral("INFO db\\.restored session=") +
                                      QRegularExpression::escape(session) +
                                      QStringLiteral(" down_ms=(\\d+)"));
    const QRegularExpressionMatch back = restored.match(log, lostLine.capturedEnd());
    ASSERT_TRUE(back.hasMatch()) << S(log);
    EXPECT_GE(back.captured(1).toLongLong(), awayAtLeast);
    EXPECT_LT(back.captured(1).toLongLong(), awayAtLeast + 10000);
}

// Every session (main, search, counter) comes back for its next read with no error and no
// other action, on a session of its own.
TEST_F(Faults, EverySessionReadsAgainByItselfAfterAKillOrARestart) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    TDbSession& search = dm.brenk_Connection();
    TDbSession& counter = dm.UniConnection_brenk();
    const struct {
        const char* fault;
        std::function<void(const QList<qulonglong>& ids)> apply;
        bool idsGrow; // a restarted server counts its connections from 1 again
    } cases[] = {
        {"each session killed",
         [this](const QList<qulonglong>& ids) {
             for (qulonglong id : ids) {
                 server.KillConnection(id);
             }
         },
         true},
        {"server restarted", [this](const QList<qulonglong>&) { server.Restart(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const QList<qulonglong> before{SessionId(dm.DSDBConnection()), SessionId(search),
                                       SessionId(counter)};
        QElapsedTimer timer;
        timer.start();
        c.apply(before);
        Figure(c.fault, timer.elapsed());

        timer.restart();
        QVariant value;
        EXPECT_TRUE(Works([&] { value = dm.QueryMainValue(QStringLiteral("select 2")); }));
        EXPECT_EQ(value.toInt(), 2);
        Figure(std::string(c.fault) + ": next read on the main session", timer.elapsed());
        TDataPacket packet;
        EXPECT_TRUE(Works([&] { search.Execute(QStringLiteral("select 3"), {}, &packet); }));
        EXPECT_TRUE(Works([&] { ReadSerial(counter, QStringLiteral("vn")); }));
        // The counter's fresh connection speaks TIS-620 again, as "set names" left it.
        EXPECT_EQ(S(counter.CharacterSetName()), "tis620");

        if (c.idsGrow) {
            const QList<qulonglong> after{SessionId(dm.DSDBConnection()), SessionId(search),
                                          SessionId(counter)};
            for (qsizetype i = 0; i < before.size(); ++i) {
                EXPECT_GT(after[i], before[i]) << "session " << i << " was not replaced";
            }
        }
    }
}

// The counter's statements run under a table lock: across a lost session a number comes out
// right, or the call fails in clear words, but no number is ever given twice or skipped.
TEST_F(Faults, TheCounterNeverRepeatsOrSkipsANumberAcrossALostSession) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const QString name = QStringLiteral("vn");
    QList<int> given{dm.NextSerialNumber(name)};
    const struct {
        const char* fault;
        std::function<void()> apply;
    } cases[] = {
        {"counter session killed",
         [this] { server.KillConnection(SessionId(dm.UniConnection_brenk())); }},
        {"server restarted", [this] { server.Restart(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        c.apply();
        int number = 0;
        const Outcome lost = Failing([&] { number = dm.NextSerialNumber(name); });
        if (lost.threw) {
            EXPECT_TRUE(ReportsLostServer(lost));
        } else {
            given << number;
        }
        EXPECT_TRUE(Works([&] { given << dm.NextSerialNumber(name); }))
            << "the call after the fault";
    }
    QStringList numbers;
    for (int number : given) {
        numbers << QString::number(number);
    }
    for (qsizetype i = 0; i < given.size(); ++i) {
        EXPECT_EQ(given[i], i + 1) << "numbers given: " << S(numbers.join(QLatin1Char(' ')));
    }
    EXPECT_EQ(S(server.Scalar(QStringLiteral("select serial_no from serial where name='vn'"))),
              std::to_string(given.size()));
}

// A session that held a table lock and lost its connection must not go on without the lock:
// a new session would read and write as if it were held.
TEST_F(Faults, ALostTableLockIsNeverContinuedOnAFreshSession) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    TDbSession& counter = dm.UniConnection_brenk();
    const qulonglong id = SessionId(counter);
    counter.Execute(QStringLiteral("LOCK TABLES serial WRITE"));
    server.KillConnection(id);

    TDataPacket packet;
    EXPECT_THROW(counter.Execute(QStringLiteral("select serial_no from serial"), {}, &packet),
                 EDatabaseError);
    EXPECT_TRUE(Works([&] { counter.Execute(QStringLiteral("UNLOCK TABLES")); }));
    EXPECT_TRUE(Works(
        [&] { counter.Execute(QStringLiteral("select serial_no from serial"), {}, &packet); }));
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("vn")), 1);
}

// A LOCK TABLES that fails (here: another desk holds the table and the wait is ended) leaves
// the counter session as it was: a later lost session still comes back by itself.
TEST_F(Faults, AFailedTableLockLeavesTheCounterSessionRecoveringByItself) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const QString name = QStringLiteral("vn");
    ASSERT_EQ(dm.NextSerialNumber(name), 1);

    // A read lock lets the counter's first reads through and holds its LOCK TABLES ... WRITE.
    const std::unique_ptr<RootSession> otherDesk = server.OpenRootSession();
    otherDesk->Exec(QStringLiteral("LOCK TABLES serial READ"));
    std::atomic<qulonglong> waiting{0};
    std::thread ender([&] {
        waiting = WaitForStatement(server, QStringLiteral("LOCK TABLES serial WRITE"));
        if (waiting != 0) {
            server.KillQuery(waiting);
        }
    });
    const Outcome locked = Failing([&] { dm.NextSerialNumber(name); });
    ender.join();
    otherDesk->Exec(QStringLiteral("UNLOCK TABLES"));
    ASSERT_NE(waiting.load(), 0u) << "the counter never waited for its table lock";
    EXPECT_TRUE(locked.threw);
    EXPECT_EQ(S(server.Scalar(QStringLiteral("select serial_no from serial where name='vn'"))),
              "1");

    TDbSession& counter = dm.UniConnection_brenk();
    server.KillConnection(SessionId(counter));
    int serial = 0;
    EXPECT_TRUE(Works([&] { serial = ReadSerial(counter, name); }));
    EXPECT_EQ(serial, 1);
    EXPECT_EQ(dm.NextSerialNumber(name), 2);
}

// The connection is cut while the server runs an insert: the server finishes it, the call
// reports the lost session, and the insert is not sent a second time.
TEST_F(Faults, AWriteCutOffMidwayIsNeverSentAgain) {
    server.Exec(QStringLiteral("create table fault_write (id int auto_increment primary key, "
                               "note varchar(20) not null, slept int)"));
    ASSERT_NO_FATAL_FAILURE(Connect(relay.Port()));
    const QString insert = QStringLiteral("insert into fault_write");
    std::atomic<bool> cut{false};
    std::thread cutter([&] {
        if (WaitForStatement(server, insert) != 0) {
            relay.DropAll();
            cut = true;
        }
    });
    TDataPacket packet;
    const Outcome written = Failing([&] {
        dm.QueryMainData(
            QStringLiteral("insert into fault_write (note, slept) values (?, sleep(2))"), packet,
            {QStringLiteral("once")});
    });
    cutter.join();
    ASSERT_TRUE(cut) << "the insert never reached the server";
    Figure("connection cut during a write: fault to message", written.ms);
    EXPECT_TRUE(ReportsLostServer(written));

    ASSERT_TRUE(WaitUntilGone(server, insert));
    EXPECT_EQ(S(server.Scalar(QStringLiteral("select count(*) from fault_write"))), "1");
    EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select count(*) from fault_write")).toInt(), 1);
}

// The server stops answering mid-session: the read waits out the read time-out once, the
// statements right after fail at once, and reads work again soon after the server answers.
TEST_F(Faults, AServerThatStopsAnsweringIsReportedAfterTheReadTimeOutThenFailsFast) {
    ASSERT_NO_FATAL_FAILURE(Connect(relay.Port()));
    relay.Pause();
    const Outcome stalled =
        Failing([this] { dm.QueryMainValue(QStringLiteral("select hn from ovst")); });
    Figure("server stops answering: fault to message", stalled.ms);
    EXPECT_TRUE(ReportsLostServer(stalled));
    EXPECT_GE(stalled.ms, 25000);
    EXPECT_LE(stalled.ms, 33000);

    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 5; ++i) {
        const Outcome next = Failing([this] { dm.QueryMainValue(QStringLiteral("select 3")); });
        EXPECT_TRUE(ReportsLostServer(next)) << "statement " << i;
    }
    Figure("five statements after it", burst.elapsed());
    EXPECT_LE(burst.elapsed(), 1000);

    relay.Resume();
    const qint64 back = MsUntilItWorks([this] {
        if (dm.QueryMainValue(QStringLiteral("select 4")).toInt() != 4) {
            throw EDatabaseError(QStringLiteral("wrong answer"));
        }
    });
    Figure("answering again: time to the first read that works", back);
    EXPECT_GE(back, 0);
    EXPECT_LE(back, 10000);
}

// Connecting to a server that accepts and never answers costs one connect time-out (checked
// where the sessions are tested); the statements after it fail at once, and reads work again
// soon after the server answers.
TEST_F(Faults, AServerThatNeverAnswersTheHandshakeCostsOneTimeOutNotOneEach) {
    relay.Pause();
    dm.brenk_ini_file = server.WriteSettings(folder.path(), relay.Port());
    QElapsedTimer timer;
    timer.start();
    dm.CheckConnection_brenk();
    Figure("opening the sessions against a silent server", timer.elapsed());

    timer.restart();
    for (int i = 0; i < 5; ++i) {
        const Outcome next = Failing([this] { dm.QueryMainValue(QStringLiteral("select 3")); });
        EXPECT_TRUE(ReportsLostServer(next)) << "statement " << i;
    }
    Figure("five statements after it", timer.elapsed());
    EXPECT_LE(timer.elapsed(), 1000);

    relay.Resume();
    const qint64 back = MsUntilItWorks([this] { dm.QueryMainValue(QStringLiteral("select 4")); });
    Figure("answering again: time to the first read that works", back);
    EXPECT_GE(back, 0);
    EXPECT_LE(back, 10000);
}

} // namespace

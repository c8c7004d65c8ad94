// The desk's call log stopped the hard way: a process of its own (call_log_desk) killed with
// SIGKILL, or closed, at the points that matter, then started again in the same folder, on the
// project's MariaDB. Each call must reach varnel_call exactly once, in the order made.
#include "RootSession.h"
#include "TestDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kDesk = QStringLiteral("โต๊ะ 1");
// Longer than the log session's lock wait (5 s), so a write the server still held when its desk
// stopped has ended before it is looked for; short enough for a test.
const QString kSettleMs = QStringLiteral("6000");

std::string S(const QString& text) {
    return text.toStdString();
}

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

// One run of call_log_desk, fed calls on its input; its output lines collected.
class DeskProcess {
public:
    DeskProcess(const QString& settings, const QString& folder, const QStringList& options = {}) {
        process_.setProgram(QStringLiteral(CALL_LOG_DESK));
        process_.setArguments(
            QStringList{settings, folder, QStringLiteral("--settle-ms"), kSettleMs} + options);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        ready = WaitFor(QStringLiteral("ready"));
    }
    ~DeskProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    void Send(const QString& line) {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten();
    }
    // An output line that starts with start, after the one the last wait found.
    bool WaitFor(const QString& start, int ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (process_.canReadLine()) {
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
            }
            for (; next_ < lines_.size(); ++next_) {
                if (lines_.at(next_).startsWith(start)) {
                    ++next_;
                    return true;
                }
            }
            if (clock.elapsed() > ms || process_.state() == QProcess::NotRunning) {
                return false;
            }
            process_.waitForReadyRead(100);
        }
    }
    const QStringList& Lines() const { return lines_; }
    // SIGKILL.
    void Kill() {
        process_.kill();
        process_.waitForFinished();
    }
    // Ended by a kill of its own.
    bool Killed() {
        return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::CrashExit;
    }
    bool Quit() {
        Send(QStringLiteral("quit"));
        return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

    bool ready = false;

private:
    QProcess process_;
    QStringList lines_;
    qsizetype next_ = 0;
};

} // namespace

class CallLogKills : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        settings = db.WriteSettings(folder.path(),
                                    {QStringLiteral("[BOARD]"), QStringLiteral("log_calls=1"),
                                     QStringLiteral("desk=") + kDesk});
    }

    std::unique_ptr<DeskProcess> Start(const QStringList& options = {}) {
        auto desk = std::make_unique<DeskProcess>(settings, folder.path(), options);
        EXPECT_TRUE(desk->ready);
        return desk;
    }

    // Queue numbers in varnel_call, in id order.
    std::string Written() {
        return S(db.Rows("select queue_number from varnel_call order by id").join(','));
    }

    std::unique_ptr<RootSession> Root() {
        const TestServer& server = TestServer::Get();
        return std::make_unique<RootSession>(server.host, server.port, server.rootPassword,
                                             db.Name());
    }

    // A statement of another session that starts with start waits on the server.
    bool Waiting(RootSession& root, const QString& start) {
        return root.Scalar("select count(*) from information_schema.processlist where id <> "
                           "connection_id() and info like " +
                           TestDatabase::Quote(start + '%')) != QLatin1String("0");
    }

    bool WaitingFileThere() {
        return !QDir(folder.path())
                    .entryList({QStringLiteral("call-log-waiting*.json")}, QDir::Files)
                    .isEmpty();
    }

    TestDatabase db;
    QTemporaryDir folder;
    QString settings;
};

// Rows waited while the table was away; once it was back, the desk was killed with the first
// two written: as the third row's insert was about to go, or just after the second's was
// committed. The next start writes the rest only.
TEST_F(CallLogKills, KilledAfterAPartlyWrittenBatchTheNextStartWritesOnlyTheRest) {
    for (const char* killAt : {"--kill-on", "--kill-after"}) {
        SCOPED_TRACE(killAt);
        db.Exec("delete from varnel_call");
        db.Exec("rename table varnel_call to varnel_call_away");
        const QString kill = QString::fromLatin1(killAt);
        auto desk = Start({kill, kill == "--kill-on" ? QStringLiteral("691212000012")
                                                     : QStringLiteral("691212000011")});
        for (const char* call : {"call 10", "call 11", "call 12"}) {
            desk->Send(QString::fromLatin1(call));
        }
        ASSERT_TRUE(desk->WaitFor(QStringLiteral("waiting 3")));
        ASSERT_TRUE(WaitUntil([&] { return WaitingFileThere(); }));
        QThread::msleep(500);
        db.Exec("rename table varnel_call_away to varnel_call");
        ASSERT_TRUE(desk->Killed()) << S(desk->Lines().join('\n'));
        ASSERT_EQ(Written(), "10,11");

        auto next = Start();
        ASSERT_TRUE(next->WaitFor(QStringLiteral("waiting 0"))) << S(next->Lines().join('\n'));
        EXPECT_EQ(Written(), "10,11,12");
        EXPECT_TRUE(next->Quit());
        EXPECT_FALSE(WaitingFileThere());
    }
}

// Two calls made while another session held the table's write lock, the desk killed two
// seconds later with the first of them still waiting on the server, the lock then let go: the
// next start has both, and writes each once.
TEST_F(CallLogKills, CallsHeldBehindATableLockSurviveAKill) {
    auto desk = Start();
    desk->Send(QStringLiteral("call 10"));
    ASSERT_TRUE(desk->WaitFor(QStringLiteral("waiting 0")));
    ASSERT_TRUE(WaitUntil([&] { return Written() == "10"; }));

    auto locker = Root();
    locker->Exec("lock tables varnel_call write");
    desk->Send(QStringLiteral("call 11"));
    desk->Send(QStringLiteral("call 12"));
    ASSERT_TRUE(desk->WaitFor(QStringLiteral("waiting 2")));
    ASSERT_TRUE(WaitUntil([&] { return Waiting(*locker, "select coalesce(max(id)"); }));
    QThread::msleep(2000);
    desk->Kill();
    locker->Exec("unlock tables");

    auto next = Start();
    ASSERT_TRUE(next->WaitFor(QStringLiteral("waiting 0"))) << S(next->Lines().join('\n'));
    EXPECT_EQ(Written(), "10,11,12");
    EXPECT_TRUE(next->Quit());
}

// The same patient called again at the same point while that insert waits behind a lock; the
// desk killed, or closed, and the lock held until the insert has given up on the server. The
// next start must not take the earlier call for this one.
TEST_F(CallLogKills, ARecallStoppedInFlightIsWrittenByTheNextStart) {
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "closed");
        db.Exec("delete from varnel_call");
        auto desk = Start();
        desk->Send(QStringLiteral("call 12"));
        ASSERT_TRUE(desk->WaitFor(QStringLiteral("waiting 0")));
        ASSERT_TRUE(WaitUntil([&] { return Written() == "12"; }));

        // A read lock: the highest id is read, the insert waits.
        auto locker = Root();
        locker->Exec("lock tables varnel_call read");
        desk->Send(QStringLiteral("call 12"));
        ASSERT_TRUE(WaitUntil([&] { return Waiting(*locker, "insert into varnel_call"); }));
        if (kill) {
            desk->Kill();
        } else {
            ASSERT_TRUE(desk->Quit());
        }
        ASSERT_TRUE(WaitUntil([&] { return !Waiting(*locker, "insert into varnel_call"); }));
        locker->Exec("unlock tables");
        ASSERT_EQ(Written(), "12");

        auto next = Start();
        ASSERT_TRUE(next->WaitFor(QStringLiteral("waiting 0"))) << S(next->Lines().join('\n'));
        EXPECT_EQ(Written(), "12,12");
        EXPECT_TRUE(next->Quit());
    }
}

// Two desks, named apart, run from one folder while the table is away and are killed; each
// next start writes its own rows, once. A third process with a name already running keeps its
// rows in memory, says so, and still writes them.
TEST_F(CallLogKills, TwoDesksInOneFolderKeepTheirOwnRows) {
    const QString other = QStringLiteral("โต๊ะ 2");
    db.Exec("rename table varnel_call to varnel_call_away");
    auto first = Start({QStringLiteral("--desk"), kDesk});
    auto second = Start({QStringLiteral("--desk"), other});
    first->Send(QStringLiteral("call 10"));
    second->Send(QStringLiteral("call 20"));
    first->Send(QStringLiteral("call 11"));
    ASSERT_TRUE(first->WaitFor(QStringLiteral("waiting 2")));
    ASSERT_TRUE(second->WaitFor(QStringLiteral("waiting 1")));
    ASSERT_TRUE(WaitUntil([&] { return WaitingFileThere(); }));
    QThread::msleep(500);
    first->Kill();
    second->Kill();
    db.Exec("rename table varnel_call_away to varnel_call");

    first = Start({QStringLiteral("--desk"), kDesk});
    second = Start({QStringLiteral("--desk"), other});
    ASSERT_TRUE(first->WaitFor(QStringLiteral("waiting 0"))) << S(first->Lines().join('\n'));
    ASSERT_TRUE(second->WaitFor(QStringLiteral("waiting 0"))) << S(second->Lines().join('\n'));
    EXPECT_EQ(S(db.Rows("select desk, queue_number from varnel_call order by desk, id").join(',')),
              S(kDesk + "|10," + kDesk + "|11," + other + "|20"));

    auto same = Start({QStringLiteral("--desk"), kDesk});
    EXPECT_EQ(same->Lines().filter(QStringLiteral("notice")).size(), 1)
        << S(same->Lines().join('\n'));
    EXPECT_TRUE(same->Lines().join('\n').contains(kDesk));
    same->Send(QStringLiteral("call 13"));
    EXPECT_TRUE(same->WaitFor(QStringLiteral("waiting 1")));
    EXPECT_TRUE(same->WaitFor(QStringLiteral("waiting 0")));
    EXPECT_TRUE(same->Quit());
    EXPECT_TRUE(first->Quit());
    EXPECT_TRUE(second->Quit());
    EXPECT_EQ(S(db.Scalar("select count(*) from varnel_call")), "4");
    EXPECT_FALSE(WaitingFileThere());
}

// The sessions of the data module: settings file, defaults, the counter's character set,
// failures reported in their fixed words, and never hanging on a dead server.
#include "DsdmFixture.h"
#include "SilentServer.h"

#include "data/StoredPassword.h"
#include "platform/Errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using Sessions = DsdmTest;

// Replaces every occurrence of from with to in a UTF-8 file. A failed ASSERT returns only from
// this helper, so if a file cannot be opened the rewrite stops there while the test goes on.
void Rewrite(const QString& path, const QString& from, const QString& to) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.replace(from, to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// One settings file configures the main session and the two others with the same server, database,
// user, password and port, and all three connect. hn_length reads as the text "7" and the number
// 7, and url_api is empty. The counter session speaks tis620 while the main one speaks utf8mb4.
TEST_F(Sessions, SettingsConfigureAllThreeSessionsAndMissingKeysTakeDefaults) {
    const TDbSession& main = dm.DSDBConnection();
    EXPECT_EQ(main.ProviderName(), QStringLiteral("MySQL"));
    EXPECT_EQ(main.Database(), db.Name());
    for (TDbSession* session : {&dm.brenk_Connection(), &dm.UniConnection_brenk()}) {
        EXPECT_EQ(session->Server(), main.Server());
        EXPECT_EQ(session->Database(), main.Database());
        EXPECT_EQ(session->Username(), main.Username());
        EXPECT_EQ(session->Password(), main.Password());
        EXPECT_EQ(session->Port(), main.Port());
        EXPECT_TRUE(session->Connected()) << S(session->Name());
    }
    EXPECT_TRUE(main.Connected());
    EXPECT_EQ(S(dm.hn_length), "7");
    EXPECT_EQ(dm.HnLength, 7);
    EXPECT_EQ(dm.url_api, QString());
    EXPECT_EQ(S(dm.UniConnection_brenk().CharacterSetName()), "tis620");
    EXPECT_EQ(S(main.CharacterSetName()), "utf8mb4");
}

TEST_F(Sessions, NoSettingsFileMeansTheDefaultsOfEveryKey) {
    TDSDM fresh;
    fresh.brenk_ini_file = folder.path() + QStringLiteral("/absent.ini");
    fresh.CheckConnection_brenk();
    const TDbSession& main = fresh.DSDBConnection();
    EXPECT_EQ(S(main.Server()), "127.0.0.1");
    EXPECT_EQ(S(main.Database()), "hos");
    EXPECT_EQ(S(main.Username()), "sa");
    EXPECT_EQ(main.Password(), QString());
    EXPECT_EQ(main.Port(), 3306);
    EXPECT_EQ(fresh.HnLength, 7);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(
        QStringLiteral("Connect BRENKDB Error CheckConnection_brenk :hos !!!\r")))
        << S(messages[0]);
    // The message is longer than the fixed words, so more text follows the carriage return.
    EXPECT_GT(messages[0].size(),
              QStringLiteral("Connect BRENKDB Error CheckConnection_brenk :hos !!!\r").size());
}

// url_api keeps its backslashes and its comma, so the value is not split at the comma.
TEST_F(Sessions, HnLengthPortAndUrlApiFromTheFile) {
    const QString path =
        db.WriteSettings(folder.path(), {QStringLiteral("hn_length=9"),
                                         QStringLiteral("url_api=C:\\Felthorn\\a,b\\")});
    dm.CheckConnection_brenk();
    EXPECT_EQ(dm.HnLength, 9);
    EXPECT_EQ(S(dm.url_api), "C:\\Felthorn\\a,b\\");

    // A port that is not a number is the default port.
    db.WriteSettings(folder.path(), {QStringLiteral("hn_length=9")});
    // The port line is swapped for "abc", and the main session falls back to 3306.
    Rewrite(path, QStringLiteral("port_tavix=%1").arg(TestServer::Get().port),
            QStringLiteral("port_tavix=abc"));
    dm.CheckConnection_brenk();
    EXPECT_EQ(dm.DSDBConnection().Port(), 3306);
}

// A hn_length that is not a number throws EConvertError with a fixed text. After that, none of the
// three sessions is connected, so the check comes before any connect.
TEST_F(Sessions, AnHnLengthThatIsNotANumberStopsBeforeAnySessionOpens) {
    TDSDM fresh;
    fresh.brenk_ini_file = db.WriteSettings(folder.path(), {QStringLiteral("hn_length=abc")});
    try {
        fresh.CheckConnection_brenk();
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(S(e.Message()), "'abc' is not a valid integer value");
    }
    EXPECT_FALSE(fresh.DSDBConnection().Connected());
    EXPECT_FALSE(fresh.brenk_Connection().Connected());
    EXPECT_FALSE(fresh.UniConnection_brenk().Connected());
}

TEST_F(Sessions, AnEmptyStoredPasswordConnectsWithAnEmptyPassword) {
    // The user name carries the process id, so separate test processes do not share the user.
    const QString user = QStringLiteral("vt_nopw_%1").arg(QCoreApplication::applicationPid());
    db.Exec(QStringLiteral("create or replace user '%1'@'127.0.0.1'").arg(user));
    db.Exec(QStringLiteral("grant select on %1.* to '%2'@'127.0.0.1'").arg(db.Name(), user));
    const QString path = db.WriteSettings(folder.path());
    Rewrite(path, QStringLiteral("user_tavix=") + TestServer::Get().user,
            QStringLiteral("user_tavix=") + user);
    // The file stores the password in its EncryptPassword form, so the line is matched in that
    // form.
    Rewrite(path, QStringLiteral("password_tavix=") + EncryptPassword(TestServer::Get().password),
            QStringLiteral("password_tavix="));
    TDSDM fresh;
    fresh.brenk_ini_file = path;
    fresh.CheckConnection_brenk();
    // The user is dropped only after connecting, and the session that is already open is kept.
    db.Exec(QStringLiteral("drop user '%1'@'127.0.0.1'").arg(user));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
    EXPECT_TRUE(fresh.DSDBConnection().Connected());
    EXPECT_EQ(fresh.DSDBConnection().Password(), QString());
}

// After the settings point at a second database, the main and counter sessions move to it. The
// query reads a row that only the second database holds, so the old connection was not reused.
TEST_F(Sessions, NewSettingsReconnectEverySession) {
    TestDatabase second;
    second.Exec("insert into opdconfig (hospitalcode) values ('12345')");
    dm.brenk_ini_file = second.WriteSettings(folder.path());
    dm.CheckConnection_brenk();
    EXPECT_EQ(dm.DSDBConnection().Database(), second.Name());
    EXPECT_EQ(dm.UniConnection_brenk().Database(), second.Name());
    EXPECT_EQ(S(dm.QueryMainValue(QStringLiteral("select hospitalcode from opdconfig limit 1"))
                    .toString()),
              "12345");
}

// CheckConnection_brenk and CheckConnection each report one message with their own fixed words and
// the database name. Then comes a carriage return, then the server's "Access denied" text. The
// counter session stays unconnected.
TEST_F(Sessions, WrongPasswordIsReportedInTheFixedWordsWithTheServersText) {
    TDSDM fresh;
    fresh.brenk_ini_file = db.WriteSettings(folder.path());
    Rewrite(fresh.brenk_ini_file,
            QStringLiteral("password_tavix=") + EncryptPassword(TestServer::Get().password),
            QStringLiteral("password_tavix=wrong"));
    fresh.CheckConnection_brenk();
    fresh.CheckConnection();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(
        messages[0].startsWith(QStringLiteral("Connect BRENKDB Error CheckConnection_brenk :") +
                               db.Name() + QStringLiteral(" !!!\r")));
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Connect Error CheckConnection : ") +
                                       db.Name() + QStringLiteral(" !!!\r")));
    for (const QString& message : messages) {
        EXPECT_TRUE(message.contains(QStringLiteral("Access denied"))) << S(message);
    }
    EXPECT_FALSE(fresh.UniConnection_brenk().Connected());
}

TEST_F(Sessions, ASilentServerFailsWithinTheConnectTimeOut) {
    SilentServer silent;
    TDSDM fresh;
    fresh.brenk_ini_file = db.WriteSettings(folder.path());
    Rewrite(fresh.brenk_ini_file, QStringLiteral("port_tavix=%1").arg(TestServer::Get().port),
            QStringLiteral("port_tavix=%1").arg(silent.Port()));
    // A 100 ms ticker counts how often timers fire while the connect waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(100);
    QElapsedTimer timer;
    timer.start();
    fresh.CheckConnection_brenk(); // three sessions, one time-out
    const qint64 elapsed = timer.elapsed();
    ticker.stop();
    // 20 ticks at 100 ms means timers ran for at least two seconds of the wait. The bounds of 4 to
    // 9 seconds allow one time-out for the three sessions, not three.
    EXPECT_GE(ticks, 20); // timers (and painting) went on while it waited
    EXPECT_LT(elapsed, 9000);
    EXPECT_GE(elapsed, 4000);
    ASSERT_EQ(messages.size(), 1);
    // The client library's own words, after the fixed ones.
    EXPECT_TRUE(messages[0].contains(QStringLiteral("handshake"))) << S(messages[0]);

    // A query on the failed session also throws within the same bound instead of waiting again.
    timer.restart();
    EXPECT_THROW(fresh.QueryMainValue(QStringLiteral("select 1")), EDatabaseError);
    EXPECT_LT(timer.elapsed(), 9000);
}

// With wait_timeout set to 1, the server drops the idle session. After 2.5 seconds of sleep the
// next query still returns 5, so the session reconnects by itself.
TEST_F(Sessions, ASessionDroppedByTheServerWhileIdleReconnects) {
    dm.QueryMainValue(QStringLiteral("set session wait_timeout=1"));
    QThread::msleep(2500);
    EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select 5")).toInt(), 5);
}

// Every connection bounds the server's lock waits; a session may bound them tighter, and its
// statements handed over without waiting run in order and report their end.
TEST_F(Sessions, LockWaitsAreBoundedOnEveryConnectionAndWorkHandedOverRunsInOrder) {
    // Reads a session's two lock-wait variables as "server/innodb", both in seconds.
    const auto waits = [](TDbSession& session) {
        TDataPacket packet;
        session.Execute(
            QStringLiteral(
                "select @@session.lock_wait_timeout, @@session.innodb_lock_wait_timeout"),
            {}, &packet);
        return packet.Value(0, 0).toString() + u'/' + packet.Value(0, 1).toString();
    };
    EXPECT_EQ(S(waits(dm.DSDBConnection())), "20/20");

    // A session copied from the main one can lower the bound to 3. After Disconnect, the next
    // Execute reconnects and applies 3 again.
    TDbSession own(QStringLiteral("own"));
    own.CopySettingsFrom(dm.DSDBConnection());
    own.SetLockWaitSeconds(3);
    EXPECT_EQ(S(waits(own)), "3/3");
    own.Disconnect(); // a fresh connection keeps it
    EXPECT_EQ(S(waits(own)), "3/3");

    // Three batches are handed over without waiting. Each callback appends "done" or "failed" to
    // the shared list. The shared_ptr keeps the list alive for callbacks that run after this loop.
    std::promise<QStringList> ended;
    auto seen = std::make_shared<QStringList>();
    for (int i = 1; i <= 3; ++i) {
        own.Submit(
            [seen, i](TDbSession::TBatch& batch) {
                TDataPacket packet;
                batch.Execute(QStringLiteral("select ?"), {i}, &packet);
                *seen << packet.Value(0, 0).toString();
                // The third batch's second statement fails, so only its callback receives an
                // error.
                if (i == 3) {
                    batch.Execute(QStringLiteral("select * from no_such_table"));
                }
            },
            [seen, i, &ended](std::exception_ptr error) {
                *seen << (error ? QStringLiteral("failed") : QStringLiteral("done"));
                if (i == 3) {
                    ended.set_value(*seen);
                }
            });
    }
    auto result = ended.get_future();
    // The 10-second bound turns a stall into a failure instead of a hang. "1 done 2 done 3 failed"
    // shows that each batch ran, and its callback ran, before the next batch began.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(S(result.get().join(u' ')), "1 done 2 done 3 failed");
}

// The statement observer runs on each session's own worker thread. One that takes its time
// (a test holding a statement to make a lookup slow) holds back its own session only.
class StatementObserver : public DsdmTest {
protected:
    // kStall bounds every wait, so a stall fails in seconds instead of hanging the run.
    static constexpr auto kStall = std::chrono::seconds(10); // only to catch a stall

    // Release comes before the observer is cleared. Clearing waits for a running call of the
    // observer, so clearing first would sit out the held statement's wait.
    void TearDown() override {
        Release();
        TDbSession::SetStatementObserver({});
        DsdmTest::TearDown();
    }
    // A promise may be given a value only once. The flag lets both the test and TearDown call this
    // without a second set_value, which would throw.
    void Release() {
        if (!released) {
            released = true;
            release.set_value();
        }
    }
    // An observer that holds a statement of the session (of any, when empty) until Release, and
    // tells that it holds one.
    TDbSession::StatementObserver Holding(const QString& session) {
        // The observer holds its own copy of the shared release signal and waits on it up to three
        // times kStall. observerReturned shows that its call has ended.
        return [this, session, go = releaseSignal](const QString& name, const QByteArray&) {
            if (session.isEmpty() || name == session) {
                holding.set_value();
                go.wait_for(3 * kStall);
                observerReturned = true;
            }
        };
    }
    // A promise hands out its future only once, so each test calls this at most once.
    bool HoldingAStatement() {
        return holding.get_future().wait_for(kStall) == std::future_status::ready;
    }
    // Runs one statement of a session on a thread of its own.
    static std::future<QVariant> Select(TDbSession& session, int value) {
        // launch::async runs the statement on a thread of its own. The test thread stays free
        // while the observer holds that statement.
        return std::async(std::launch::async, [&session, value] {
            TDataPacket packet;
            session.Execute(QStringLiteral("select ?"), {value}, &packet);
            return packet.Value(0, 0);
        });
    }

    std::promise<void> holding;
    std::atomic<bool> observerReturned{false};
    std::promise<void> release;
    std::shared_future<void> releaseSignal = release.get_future().share();
    bool released = false;
};

// The main session's statement is held inside the observer. Meanwhile a statement on
// brenk_Connection must finish within kStall. After Release both return their values.
TEST_F(StatementObserver, AnObserverHoldingOneSessionLeavesTheOthersRunning) {
    TDbSession& held = dm.DSDBConnection();
    TDbSession::SetStatementObserver(Holding(held.Name()));
    std::future<QVariant> first = Select(held, 1);
    ASSERT_TRUE(HoldingAStatement());
    std::future<QVariant> second = Select(dm.brenk_Connection(), 2);
    EXPECT_EQ(second.wait_for(kStall), std::future_status::ready)
        << "a statement of another session waited for the observer";
    Release();
    EXPECT_EQ(first.get().toInt(), 1);
    EXPECT_EQ(second.get().toInt(), 2);
}

// The old observer is held in the middle of a call, and the setter, called from another thread,
// must not return within 200 ms. Once Release lets the call end, the setter returns.
// observerReturned is already true by then, which shows the setter waited for the call.
TEST_F(StatementObserver, ReplacingTheObserverWaitsForACallOfItStillRunning) {
    TDbSession::SetStatementObserver(Holding({}));
    std::future<QVariant> statement = Select(dm.DSDBConnection(), 3);
    ASSERT_TRUE(HoldingAStatement());
    // Once the setter has returned, what the old observer refers to may go away.
    std::future<bool> replaced = std::async(std::launch::async, [this] {
        TDbSession::SetStatementObserver({});
        return observerReturned.load();
    });
    EXPECT_NE(replaced.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
    Release();
    EXPECT_TRUE(replaced.get());
    EXPECT_EQ(statement.get().toInt(), 3);
}

} // namespace

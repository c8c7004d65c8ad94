// The calling desk on a bad day: the real main window on the fault server's database, speaking
// with real espeak-ng into a folder. A server stopped, restarted between two calls, the desk's
// session killed, a server that stops answering: what the operator reads and how soon, the
// window painting and taking keys while it waits, and the next call once the server is back.
//
// Figures (time from fault to message or to the visit found) go to the test output.
#include "CallingFixture.h"
#include "FaultChecks.h"
#include "FaultServer.h"
#include "RootSession.h"
#include "StatementHook.h"
#include "TcpRelay.h"

#include "calling/CallLog.h"

#include <QElapsedTimer>
#include <QLabel>

#include <functional>

namespace {

const QString kCalled7 = QStringLiteral("ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ");
const QString kCalled3 = QStringLiteral("ขอเชิญหมายเลข 3  ที่ จุดซักประวัติ ค่ะ");
const QString kCalled4 = QStringLiteral("ขอเชิญหมายเลข 4  ที่ จุดซักประวัติ ค่ะ");

// Notes when a widget is painted, on a clock of the test's.
class PaintLog : public QObject {
public:
    PaintLog(QWidget* widget, const QElapsedTimer& clock) : clock_(clock) {
        widget->installEventFilter(this);
    }
    // A paint later than fromMs and earlier than toMs.
    bool PaintedBetween(qint64 fromMs, qint64 toMs) const {
        for (qint64 at : times_) {
            if (at > fromMs && at < toMs) {
                return true;
            }
        }
        return false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && clock_.isValid()) {
            times_ << clock_.elapsed();
        }
        return false;
    }

private:
    const QElapsedTimer& clock_;
    QList<qint64> times_;
};

// The desk, its files and speech output in a folder of its own, on a fresh database of the
// fault server filled as the calling tests fill theirs; the messages it would show collected,
// the first one after a fault timed.
class DeskFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        SetFilesFolder(folder.path());
        previousHandler = SetMessageHandler([this](const QString& text) {
            if (messages.isEmpty() && sinceFault.isValid()) {
                messageMs = sinceFault.elapsed();
            }
            messages << text;
        });
        const auto exec = [this](const QString& sql) { server.Exec(sql); };
        FillHospitalConfiguration(exec);
        FillTodaysVisits(exec);
        spoken = folder.filePath(QStringLiteral("spoken"));
    }
    void TearDown() override {
        relay.Resume(); // a test that stopped half-way leaves no session waiting on the relay
        window.reset();
        SetSpeechVoiceFactory({});
        SetMessageHandler(previousHandler);
        SetFilesFolder(QString());
    }

    // The desk shown and ready, connecting to port: the server's own when 0, or the relay's.
    Tstart_f& Desk(int port = 0) {
        server.WriteSettings(folder.path(), port,
                             {QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken});
        SetSpeechVoiceFactory({}); // the real espeak-ng voices
        window = std::make_unique<Tstart_f>();
        window->show();
        EXPECT_TRUE(WaitUntil([this] { return window->IsReady(); })) << S(Messages());
        EXPECT_TRUE(messages.isEmpty()) << S(Messages());
        return *window;
    }

    // The fault has happened: the next message is timed from now.
    void StartFaultClock() {
        messages.clear();
        messageMs = -1;
        sinceFault.start();
    }

    QString Messages() const { return messages.join(QLatin1Char('\n')); }

    QString Where(int port) const {
        return server.Host() + QLatin1Char(':') + QString::number(port);
    }

    // A call as the operator makes it: the queue number, Enter, the call button; it works when
    // the visit is found and the sentence is the next one in the output folder. *enterMs gets
    // the time Enter took to find the visit.
    ::testing::AssertionResult Calls(Tstart_f& desk, const QString& queue, const QString& sentence,
                                     qint64* enterMs = nullptr) {
        const qsizetype before = SpokenIn(spoken).size();
        QElapsedTimer enter;
        enter.start();
        EnterQueue(desk, queue);
        if (enterMs) {
            *enterMs = enter.elapsed();
        }
        if (desk.panel->VNEdit->text().isEmpty()) {
            return ::testing::AssertionFailure()
                   << "queue " << S(queue) << " found no visit; messages: " << S(Messages());
        }
        desk.panel->cxButton_call->click();
        if (!WaitUntil([&] { return SpokenIn(spoken).size() > before; })) {
            return ::testing::AssertionFailure()
                   << "nothing spoken for queue " << S(queue) << "; messages: " << S(Messages());
        }
        const QStringList said = SpokenIn(spoken);
        if (said.size() != before + 1 || said.last() != sentence) {
            return ::testing::AssertionFailure() << "spoken for queue " << S(queue) << ":\n"
                                                 << S(said.mid(before).join(QLatin1Char('\n')));
        }
        if (!WaitUntil([] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !AnnouncementsPending();
            })) {
            return ::testing::AssertionFailure() << "the announcement never closed";
        }
        return ::testing::AssertionSuccess();
    }

    FaultServer server;
    TcpRelay relay{"127.0.0.1", server.Port()};
    QTemporaryDir folder;
    QString spoken;
    QStringList messages;
    QElapsedTimer sinceFault;
    qint64 messageMs = -1;
    MessageHandler previousHandler;
    std::unique_ptr<Tstart_f> window;
};

TEST_F(DeskFaults, AStoppedServerIsReportedAtEnterWithinTheConnectTimeOutAndCallsOnceItIsBack) {
    Tstart_f& desk = Desk();
    server.Stop();
    StartFaultClock();
    EnterQueue(desk, QStringLiteral("12"));
    Figure("server stopped: Enter to message", messageMs);
    ASSERT_EQ(messages.size(), 1) << S(Messages());
    EXPECT_TRUE(SaysServerLost(messages[0], Where(server.Port())));
    EXPECT_LE(messageMs, 5000); // the connect time-out
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "");
    EXPECT_FALSE(desk.waitingText->isVisible());

    server.Start();
    messages.clear();
    EXPECT_TRUE(Calls(desk, QStringLiteral("12"), kCalled7));
    EXPECT_TRUE(messages.isEmpty()) << S(Messages());
}

// The desk finds its way back by itself: the operator reads nothing and the call is made.
TEST_F(DeskFaults, AfterARestartOrAKilledSessionTheNextCallWorksWithoutAMessage) {
    Tstart_f& desk = Desk();
    const auto mainSessionId = [&desk] {
        return desk.DSDM().QueryMainValue(QStringLiteral("select connection_id()")).toULongLong();
    };
    ASSERT_TRUE(Calls(desk, QStringLiteral("12"), kCalled7));
    qulonglong killed = 0;
    const struct {
        const char* fault;
        std::function<void()> apply;
        const char* queue;
        const QString& sentence;
    } cases[] = {
        {"server restarted between two calls", [this] { server.Restart(); }, "10", kCalled3},
        {"the desk's main session killed",
         [&] {
             killed = mainSessionId();
             server.KillConnection(killed);
         },
         "11", kCalled4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        c.apply();
        StartFaultClock();
        qint64 enterMs = -1;
        EXPECT_TRUE(Calls(desk, QString::fromUtf8(c.queue), c.sentence, &enterMs));
        Figure(std::string(c.fault) + ": Enter to the visit found", enterMs);
        EXPECT_TRUE(messages.isEmpty()) << S(Messages());
    }
    ASSERT_NE(killed, 0u);
    EXPECT_NE(mainSessionId(), killed) << "the killed session was not replaced";
    EXPECT_EQ(SpokenIn(spoken), (QStringList{kCalled7, kCalled3, kCalled4}));
}

// Enter waits out the read time-out once. Meanwhile timers run, the status bar says the desk is
// waiting, and a digit typed ten seconds in shows in the queue field at once. Once the server
// answers again, a call works within seconds.
TEST_F(DeskFaults, AServerThatStopsAnsweringIsReportedAfterTheReadTimeOutWhileTheDeskWorksOn) {
    Tstart_f& desk = Desk(relay.Port());
    QLineEdit* queue = desk.panel->QEdit;

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    qint64 waitingShownMs = -1;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (waitingShownMs < 0 && desk.waitingText->isVisible()) {
            waitingShownMs = sinceFault.elapsed();
        }
    });
    qint64 typedMs = -1;
    QString typedMeanwhile;
    bool messageBeforeTyping = true;
    QTimer typist;
    typist.setSingleShot(true);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        typedMs = sinceFault.elapsed();
        messageBeforeTyping = !messages.isEmpty();
        QTest::keyClick(queue, Qt::Key_5);
        typedMeanwhile = queue->text();
    });
    const PaintLog paints(queue, sinceFault);

    relay.Pause();
    StartFaultClock();
    ticker.start(100);
    probe.start(50);
    typist.start(10000);
    EnterQueue(desk, QStringLiteral("12"));
    ticker.stop();
    probe.stop();
    Figure("server stops answering: Enter to message", messageMs);
    Figure("server stops answering: Enter to the waiting sign", waitingShownMs);

    ASSERT_EQ(messages.size(), 1) << S(Messages());
    EXPECT_TRUE(SaysServerLost(messages[0], Where(relay.Port())));
    EXPECT_GE(messageMs, 25000); // the read time-out
    EXPECT_LE(messageMs, 33000);
    EXPECT_GE(ticks, 200);
    EXPECT_GE(waitingShownMs, 900);
    EXPECT_LE(waitingShownMs, 3000);
    EXPECT_FALSE(desk.waitingText->isVisible());
    ASSERT_GE(typedMs, 0) << "the digit was never typed";
    EXPECT_FALSE(messageBeforeTyping);
    EXPECT_EQ(S(typedMeanwhile), "125");
    EXPECT_TRUE(paints.PaintedBetween(typedMs, messageMs)) << "the typed digit was never painted";
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "");

    // The desk is not left frozen: once the server answers, Enter soon finds the visit.
    relay.Resume();
    QElapsedTimer back;
    back.start();
    for (;;) {
        messages.clear(); // the session is marked down until it has connected again
        EnterQueue(desk, QStringLiteral("10"));
        if (!desk.panel->VNEdit->text().isEmpty() || back.elapsed() > 10000) {
            break;
        }
        WaitUntil([] { return false; }, 250);
    }
    Figure("answering again: time to Enter finding the visit", back.elapsed());
    EXPECT_LE(back.elapsed(), 10000);
    EXPECT_TRUE(Calls(desk, QStringLiteral("10"), kCalled3));
    EXPECT_TRUE(messages.isEmpty()) << S(Messages());
}

// The call log when its write's answer is lost: the log's session killed while its insert
// waits behind a read lock (the server rolls the insert back), and the network cut at the same
// point (the server goes on and commits it). Either way the row is in the log once, and the
// calls after it follow in order; rows that wait across a server restart are written after it.
TEST_F(DeskFaults, ACallLogWriteWhoseAnswerWasLostIsInTheLogOnce) {
    const auto settle = TCallLog::SetSettleTime(std::chrono::milliseconds(1500));
    server.WriteSettings(folder.path(), relay.Port(),
                         {QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken,
                          QStringLiteral("[BOARD]"), QStringLiteral("log_calls=1"),
                          QStringLiteral("desk=desk-faults")});
    SetSpeechVoiceFactory({});
    window = std::make_unique<Tstart_f>();
    window->show();
    ASSERT_TRUE(WaitUntil([this] { return window->IsReady(); })) << S(Messages());
    Tstart_f& desk = *window;
    std::atomic<int> inserts{0};
    StatementHook hook([&inserts](const QString& statement) {
        if (statement.startsWith(QStringLiteral("insert into varnel_call"))) {
            ++inserts;
        }
    });
    const auto logged = [this] {
        return server.Scalar("select group_concat(concat(vn, ':', said, ':', queue_number) "
                             "order by id separator ' ') from varnel_call");
    };
    ASSERT_TRUE(Calls(desk, QStringLiteral("12"), kCalled7));
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0; }));

    const struct {
        const char* fault;
        std::function<void(qulonglong insertSession)> apply;
        const char* queue;
        const QString& sentence;
        int sent; // inserts of the row that reached the server
    } cases[] = {
        {"the log's session killed during its insert",
         [this](qulonglong id) { server.KillConnection(id); }, "10", kCalled3, 2},
        {"the network cut during its insert, which the server then commits",
         [this](qulonglong) { relay.DropAll(); }, "11", kCalled4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::unique_ptr<RootSession> locker = server.OpenRootSession();
        locker->Exec("lock tables varnel_call read");
        inserts = 0;
        ASSERT_TRUE(Calls(desk, QString::fromUtf8(c.queue), c.sentence));
        QString waiting;
        ASSERT_TRUE(WaitUntil([&] {
            waiting = server.Scalar("select id from information_schema.processlist "
                                    "where info like 'insert into varnel_call%'");
            return !waiting.isEmpty();
        }));
        c.apply(waiting.toULongLong());
        locker->Exec("unlock tables");
        ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0; }));
        EXPECT_EQ(inserts.load(), c.sent);
        EXPECT_TRUE(messages.isEmpty()) << S(Messages());
    }
    EXPECT_EQ(S(logged()), "691212000012:number:7 691212000010:number:3 691212000011:number:4");

    // Rows waiting (the table away) across a restart are written once it is back.
    server.Exec("rename table varnel_call to varnel_call_away");
    ASSERT_TRUE(Calls(desk, QStringLiteral("12"), kCalled7));
    ASSERT_TRUE(Calls(desk, QStringLiteral("10"), kCalled3));
    server.Restart();
    EXPECT_EQ(desk.CallLog().Waiting(), 2);
    EXPECT_TRUE(desk.callLogText->isVisible());
    server.Exec("rename table varnel_call_away to varnel_call");
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0; }, 30000));
    EXPECT_FALSE(desk.callLogText->isVisible());
    EXPECT_EQ(S(logged()), "691212000012:number:7 691212000010:number:3 691212000011:number:4 "
                           "691212000012:number:7 691212000010:number:3");
    EXPECT_TRUE(messages.isEmpty()) << S(Messages());
    TCallLog::SetSettleTime(settle);
}

} // namespace

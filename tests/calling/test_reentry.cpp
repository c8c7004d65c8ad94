// What the operator does while the desk waits: typing, Enter and the call button in the middle
// of a lookup, announcement windows shown late or closed from outside. Statements are made slow
// by holding them on the session's worker thread, against the real server.
#include "CallingFixture.h"
#include "StatementHook.h"

#include "data/DbSession.h"
#include "platform/UiLoop.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>

namespace {

// Runs on the user-interface thread as soon as it lets events run.
void OnUi(std::function<void()> action) {
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

int AnnouncementWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += dynamic_cast<Topen_call_voice_f*>(widget) != nullptr ? 1 : 0;
    }
    return count;
}

void Key(QWidget* to, QEvent::Type type, int key, bool autoRepeat) {
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : "",
                    autoRepeat);
    QCoreApplication::sendEvent(to, &event);
}

// Counts the queue-number lookups sent while it lives (on the session's worker thread).
class QueueLookups {
public:
    int Count() const { return count_; }

private:
    std::atomic<int> count_{0};
    StatementHook hook_{[this](const QString& statement) {
        if (statement.contains(QStringLiteral("oqueue="))) {
            ++count_;
        }
    }};
};

class Reentry : public Calling {
protected:
    // The text file of an announcement is made first and filled; its sound file appears whole
    // after it, so counting sound files never reads a text half written.
    bool WaitSpoken(int count) {
        return WaitUntil([&] {
            return QDir(spoken).entryList({QStringLiteral("*.wav")}, QDir::Files).size() >= count;
        });
    }
    static void CloseAnnouncements() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* announcement = dynamic_cast<Topen_call_voice_f*>(widget)) {
                announcement->close();
            }
        }
    }
};

TEST_F(Reentry, AnAnnouncementWindowMadeButNeverShownHoldsUpNoCall) {
    Tstart_f& desk = Desk();
    auto unshown = std::make_unique<Topen_call_voice_f>(desk.Announcer(), QStringLiteral("x"));
    desk.panel->call_api->setChecked(true);
    EnterQueue(desk, QStringLiteral("12"));
    desk.panel->cxButton_call->click();
    EnterQueue(desk, QStringLiteral("10"));
    desk.panel->cxButton_call->click();
    ASSERT_TRUE(WaitSpoken(2)) << S(Spoken().join('\n'));
    EXPECT_EQ(Spoken(), (QStringList{"ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ",
                                     "ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ"}));
    unshown.reset();
    EXPECT_TRUE(WaitUntil([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !AnnouncementsPending();
    }));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(Reentry, ClosingAnAnnouncementFromOutsideNeverPullsItAwayNorLosesTheCall) {
    Tstart_f& desk = Desk();
    SetSpeechVoiceFactory([](const TSpeechOptions&) { return std::make_unique<SlowVoice>(); });
    SlowVoice::said.clear();
    desk.panel->call_api->setChecked(true);
    EnterQueue(desk, QStringLiteral("12"));
    {
        // Closed while its own lookups run (the title statement is held a moment, so the
        // close is handled in the middle of them).
        StatementHook hook([](const QString& statement) {
            if (statement.contains(QStringLiteral("pname_new"))) {
                OnUi(CloseAnnouncements);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        desk.panel->cxButton_call->click();
        ASSERT_TRUE(WaitUntil([] { return SlowVoice::speaking.load(); }));
    }
    // And a second call closed while it is being spoken.
    EnterQueue(desk, QStringLiteral("10"));
    desk.panel->cxButton_call->click();
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard lock(SlowVoice::mutex);
        return SlowVoice::said.size() == 1;
    }));
    ASSERT_TRUE(WaitUntil([] { return SlowVoice::speaking.load(); }));
    CloseAnnouncements();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !AnnouncementsPending() && desk.Announcer().Pending() == 0;
    }));
    std::lock_guard lock(SlowVoice::mutex);
    ASSERT_EQ(SlowVoice::said.size(), 2);
    EXPECT_EQ(S(SlowVoice::said[0].text), "ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(S(SlowVoice::said[1].text), "ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(Reentry, ACallMadeDuringALookupCarriesThatLookupsPatientWhole) {
    Tstart_f& desk = Desk();
    desk.panel->call_api->setChecked(true);
    EnterQueue(desk, QStringLiteral("12"));
    // Queue 10 (มาลี, a girl): the call button is pressed just as her name is being read, after
    // her HN is already in the field.
    bool clicked = false;
    StatementHook hook([&desk, &clicked](const QString& statement) {
        if (!clicked && statement.contains(QStringLiteral("concat(fname")) &&
            statement.contains(QStringLiteral("650000010"))) {
            clicked = true;
            OnUi([&desk] { desk.panel->cxButton_call->click(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    EnterQueue(desk, QStringLiteral("10"));
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(WaitSpoken(1));
    EXPECT_EQ(Spoken(), QStringList{"ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ"});
}

TEST_F(Reentry, TypingDuringASlowLookupShowsAtOnceAndOvertakesIt) {
    Tstart_f& desk = Desk();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    std::atomic<bool> held{false};
    QString typedMeanwhile;
    bool waitingShown = false;
    StatementHook hook([&](const QString& statement) {
        if (statement.contains(QStringLiteral("oqueue=12")) && !held.exchange(true)) {
            // The operator types a digit while the server takes its time with queue 12.
            OnUi([&] {
                QTest::keyClick(desk.panel->QEdit, Qt::Key_5);
                typedMeanwhile = desk.panel->QEdit->text();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        }
    });
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { waitingShown = waitingShown || desk.waitingText->isVisible(); });
    probe.start(100);
    EnterQueue(desk, QStringLiteral("12"));
    ticker.stop();
    probe.stop();
    EXPECT_EQ(S(typedMeanwhile), "125"); // the digit showed while the lookup waited
    EXPECT_GE(ticks, 20);                // timers and painting went on
    EXPECT_TRUE(waitingShown);           // the desk said it was waiting
    EXPECT_FALSE(desk.waitingText->isVisible());
    // The older lookup does not write queue 12's visit under the newer text.
    EXPECT_EQ(S(desk.panel->QEdit->text()), "125");
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(Reentry, HoldingEnterLooksUpOnceAndNeverCalls) {
    Tstart_f& desk = Desk();
    desk.panel->QEdit->selectAll();
    QTest::keyClicks(desk.panel->QEdit, QStringLiteral("12"));
    const QueueLookups lookups;
    QLineEdit* queue = desk.panel->QEdit;
    Key(queue, QEvent::KeyPress, Qt::Key_Return, false);
    for (int i = 0; i < 5; ++i) { // the key held down: the system repeats it
        Key(QApplication::focusWidget(), QEvent::KeyRelease, Qt::Key_Return, true);
        Key(QApplication::focusWidget(), QEvent::KeyPress, Qt::Key_Return, true);
    }
    EXPECT_EQ(lookups.Count(), 0);
    Key(QApplication::focusWidget(), QEvent::KeyRelease, Qt::Key_Return, false);
    EXPECT_EQ(lookups.Count(), 1);
    EXPECT_EQ(desk.focusWidget(), desk.panel->cxButton_call);
    // Repeats that reach the call button call nobody; a fresh Enter there calls.
    // A call makes its announcement window at once; its speech may come later than any wait.
    // (An earlier test's window may linger, so they are counted.)
    const int windowsBefore = AnnouncementWindows();
    Key(desk.panel->cxButton_call, QEvent::KeyPress, Qt::Key_Return, true);
    EXPECT_EQ(AnnouncementWindows(), windowsBefore);
    WaitUntil([] { return false; }, 300);
    EXPECT_TRUE(Spoken().isEmpty());
    QTest::keyClick(desk.panel->cxButton_call, Qt::Key_Return);
    ASSERT_TRUE(WaitSpoken(1));
    EXPECT_EQ(Spoken(), QStringList{"ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ"});
}

// A message box closes on Enter's press; the release then reaches the queue field below it,
// and must not look up again (a database that is down would show the same message twice).
TEST_F(Reentry, TheReleaseOfAnEnterThatClosedAMessageBoxLooksNothingUp) {
    Tstart_f& desk = Desk();
    desk.panel->QEdit->selectAll();
    QTest::keyClicks(desk.panel->QEdit, QStringLiteral("12"));
    const QueueLookups lookups;
    {
        QWidget box;
        box.show();
        Key(&box, QEvent::KeyPress, Qt::Key_Return, false);
    }
    Key(desk.panel->QEdit, QEvent::KeyRelease, Qt::Key_Return, false);
    EXPECT_EQ(lookups.Count(), 0);
    // The next Enter, pressed and let go in the field, looks up.
    QTest::keyClick(desk.panel->QEdit, Qt::Key_Return);
    EXPECT_EQ(lookups.Count(), 1);
}

TEST_F(Reentry, EnterTypedWhileALookupWaitsGoesToTheCallButtonItMovesTo) {
    Tstart_f& desk = Desk();
    std::atomic<bool> held{false};
    StatementHook hook([&](const QString& statement) {
        if (statement.contains(QStringLiteral("oqueue=12")) && !held.exchange(true)) {
            OnUi([] {
                // Still in the queue field: the second Enter of "Enter, Enter".
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    EnterQueue(desk, QStringLiteral("12"));
    ASSERT_TRUE(WaitSpoken(1));
    EXPECT_EQ(Spoken(), QStringList{"ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ"});
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// An output that takes the audio and then never answers, until the test lets it go.
class StalledOutput : public TSoundOutput {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    explicit StalledOutput(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    QString Name() const override { return QStringLiteral("stalled output"); }
    void Play(const TAudio&, const QString&) override {
        std::unique_lock lock(gate_->mutex);
        gate_->opened.wait(lock, [this] { return gate_->open; });
    }

private:
    std::shared_ptr<Gate> gate_;
};

TEST_F(Reentry, ASoundOutputThatStallsIsGivenUpAndLaterCallsStillSpeakInOrder) {
    auto gate = std::make_shared<StalledOutput::Gate>();
    const int margin = SetPlaybackMargin(500);
    const TSoundOutputFactory factory =
        SetSoundOutputFactory([gate, made = std::make_shared<int>(0)](
                                  const TSpeechOptions& options) -> std::unique_ptr<TSoundOutput> {
            if ((*made)++ == 0) {
                return std::make_unique<StalledOutput>(gate);
            }
            return CreatePlatformSoundOutput(options);
        });
    Tstart_f& desk = Desk();
    desk.panel->call_api->setChecked(true);
    for (const char* queue : {"12", "10", "11"}) {
        EnterQueue(desk, QString::fromLatin1(queue));
        desk.panel->cxButton_call->click();
    }
    const bool spoken = WaitSpoken(2);
    SetSoundOutputFactory(factory);
    SetPlaybackMargin(margin);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    ASSERT_TRUE(spoken) << S(messages.join('\n'));
    EXPECT_EQ(Spoken(), (QStringList{"ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ",
                                     "ขอเชิญด.ญ.น้อง  ไม่ระบุ ที่ จุดซักประวัติ ค่ะ"}));
    ASSERT_TRUE(WaitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("stalled output"))) << S(messages[0]);
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !AnnouncementsPending();
    }));
}

} // namespace

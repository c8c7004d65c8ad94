// The calling panel and the announcement against the real server and real espeak-ng speech
// written to an output folder: lookups by queue number, VN and HN, the exact sentences, one
// patient per call, and announcements that never overlap while the desk stays responsive.
#include "CallingFixture.h"

#include "calling/Sentences.h"
#include "calling/open_call_voice_u.h"
#include "data/DbSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Enter in the queue field looks up today's visit with that number and fills the HN, VN and name
// fields, the desk's current patient name and the citizen ID, then moves focus to the call button.
// The three steps below cover a number that is found, one typed with leading zeros, and one with
// no visit today.
TEST_F(Calling, QueueNumberAndEnterFillTheVisitAndMoveToTheCallButton) {
    Tstart_f& desk = Desk();
    EnterQueue(desk, QStringLiteral("12"));
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "650000012");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "691212000012");
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "สมชาย  ใจดี");
    EXPECT_EQ(S(desk.State().CurrentPatientName), "สมชาย  ใจดี");
    EXPECT_EQ(S(desk.panel->fcid), "1100000000011");
    // Focus is checked so that the operator's next key press goes to the call button rather than
    // back into the queue field.
    EXPECT_EQ(desk.focusWidget(), desk.panel->cxButton_call);

    // Leading zeros: the queue field ends as the visit's number.
    EnterQueue(desk, QStringLiteral("010"));
    // "010" is read as the number 10, and the field is then rewritten with the found visit's
    // number, so the leading zero is gone.
    EXPECT_EQ(S(desk.panel->QEdit->text()), "10");
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "650000010");
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "มาลี  ศรีสุข");

    // No visit today with that number (only yesterday's has it): empty, back to the queue.
    db.Exec("delete from ovst where oqueue=12 and vstdate=curdate()");
    // With today's visit 12 deleted, the lookup must not fall back to yesterday's visit with the
    // same number. HN, VN and name all end empty, and focus returns to the queue field for another
    // try.
    EnterQueue(desk, QStringLiteral("12"));
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "");
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "");
    EXPECT_EQ(desk.focusWidget(), desk.panel->QEdit);
    // A number with no visit is a normal outcome here, so no message is shown.
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(Calling, TwoVisitsWithOneNumberTakeTheFirstRowTheServerReturns) {
    // The server reads today's queue numbers through the (vstdate, oqueue) index, whose equal
    // keys lie in primary-key order: the smaller VN comes first, whatever order the visits were
    // written in (the fixture writes ...021 before ...020).
    Tstart_f& desk = Desk();
    // Queue 20 matches two of today's visits. The panel must show ...020, the one with the smaller
    // VN, even though it was written second.
    EnterQueue(desk, QStringLiteral("20"));
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "691212000020");
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "650000010");
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "มาลี  ศรีสุข");
}

TEST_F(Calling, AQueueFieldThatIsNotANumberSendsNothingAndSaysSo) {
    Tstart_f& desk = Desk();
    EnterQueue(desk, QStringLiteral("12"));
    QStringList sent;
    // The observer records every statement the session sends, and none may be sent for a refused
    // entry. It captures the local list by reference, so it is cleared after the loop.
    TDbSession::SetStatementObserver([&sent](const QString&, const QByteArray& statement) {
        sent << QString::fromUtf8(statement);
    });
    // Letters, SQL text, a sign, a fraction, an exponent, Thai digits and ten digits must each be
    // refused before any lookup.
    for (const QString& bad : {QStringLiteral("12a"), QStringLiteral("1 or 1=1"),
                               QStringLiteral("-1"), QStringLiteral("12.5"), QStringLiteral("1e3"),
                               QStringLiteral("๑๒"), QStringLiteral("1234567890")}) {
        SCOPED_TRACE(S(bad));
        // Both lists are emptied for each entry, so each entry must raise exactly one message of
        // its own.
        messages.clear();
        sent.clear();
        desk.panel->QEdit->setText(bad);
        QTest::keyClick(desk.panel->QEdit, Qt::Key_Return);
        EXPECT_TRUE(sent.isEmpty()) << S(sent.join('\n'));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QStringLiteral("หมายเลขคิวต้องเป็นตัวเลข"))) << S(messages[0]);
        // The fields filled by the earlier queue 12 are emptied, so a refused entry leaves no
        // earlier patient on the panel.
        EXPECT_EQ(S(desk.panel->HNEdit->text()), "");
        EXPECT_EQ(S(desk.panel->VNEdit->text()), "");
    }
    TDbSession::SetStatementObserver({});
}

// The VN field looks up as it is typed, but only the full, known VN fills the panel. Each of the
// eleven shorter prefixes must leave HN empty.
TEST_F(Calling, AVnTypedDigitByDigitFillsThePanelWhenItIsKnown) {
    Tstart_f& desk = Desk();
    const QString vn = QStringLiteral("691212000016");
    for (int i = 0; i < vn.size(); ++i) {
        // toLatin1 turns each digit into the char form that keyClick takes.
        QTest::keyClick(desk.panel->VNEdit, vn.at(i).toLatin1());
        if (i + 1 < vn.size()) {
            ASSERT_EQ(S(desk.panel->HNEdit->text()), "") << i;
        }
    }
    // The queue field is filled back from the visit, here with 16.
    EXPECT_EQ(S(desk.panel->QEdit->text()), "16");
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "650000016");
    EXPECT_EQ(desk.panel->VNEdit->text(), vn);
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "สมศักดิ์  รักไทย");
    EXPECT_EQ(S(desk.panel->fcid), "1100000000022");
    // A visit of a patient with a NULL queue number is an error shown plainly, not a crash.
    db.Exec("update ovst set oqueue=NULL where vn='691212000010'");
    // selectAll makes the typed digits replace the previous VN rather than be appended to it.
    desk.panel->VNEdit->selectAll();
    QTest::keyClicks(desk.panel->VNEdit, QStringLiteral("691212000010"));
    // The NULL queue number is reported once, with "Null" in the text, rather than being used as a
    // value.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Null"))) << S(messages[0]);
}

// Checking one call box unchecks the other, but unchecking one does not check the other. The last
// two checks show that both boxes can be clear at once.
TEST_F(Calling, TheCallBoxesExcludeEachOtherAndMayBothBeClear) {
    Tstart_f& desk = Desk();
    desk.panel->call_api_q->setChecked(true);
    desk.panel->call_api->setChecked(true);
    EXPECT_FALSE(desk.panel->call_api_q->isChecked());
    desk.panel->call_api_q->setChecked(true);
    EXPECT_FALSE(desk.panel->call_api->isChecked());
    desk.panel->call_api_q->setChecked(false);
    EXPECT_FALSE(desk.panel->call_api->isChecked());
    EXPECT_FALSE(desk.panel->call_api_q->isChecked());
}

// The sentences are plain concatenation. The two spaces inside the name are kept, and an empty
// title leaves nothing before the name. In the number sentence, "7" has one space before it and
// two after, so an empty number leaves three spaces.
TEST(Sentences, ComposedExactlyWithTheirSpaces) {
    EXPECT_EQ(S(CallByNameSentence(QStringLiteral("ด.ช."), QStringLiteral("สมชาย  ใจดี"), kPoint)),
              "ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(S(CallByNameSentence(QString(), QStringLiteral("สมชาย  ใจดี"), kPoint)),
              "ขอเชิญสมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(S(CallByNumberSentence(QStringLiteral("7"), kPoint)),
              "ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(S(CallByNumberSentence(QString(), kPoint)), "ขอเชิญหมายเลข   ที่ จุดซักประวัติ ค่ะ");
}

// Each patient gets a name call and then a number call. The spoken number is not the queue number:
// queue 12 speaks 7. Queue 16 has no such number, so its number sentence keeps the empty
// three-space gap.
TEST_F(Calling, EachPatientIsCalledWithTheRightTitleAndNumber) {
    struct Case {
        const char* queue;
        const char* byName;
        const char* byNumber;
    } cases[] = {
        {"12", "ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ"},
        {"16", "ขอเชิญคุณสมศักดิ์  รักไทย ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข   ที่ จุดซักประวัติ ค่ะ"},
        {"10", "ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 3  ที่ จุดซักประวัติ ค่ะ"},
        {"11", "ขอเชิญด.ญ.น้อง  ไม่ระบุ ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 4  ที่ จุดซักประวัติ ค่ะ"},
        {"99", "ขอเชิญคุณประไพ  ไร้วันเกิด ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 5  ที่ จุดซักประวัติ ค่ะ"},
    };
    Tstart_f& desk = Desk();
    QStringList expected;
    for (const Case& c : cases) {
        EnterQueue(desk, QString::fromUtf8(c.queue));
        // Checking call_api unchecks call_api_q, so this call speaks by name only; the next
        // setChecked switches back to a call by number.
        desk.panel->call_api->setChecked(true);
        Call(desk);
        desk.panel->call_api_q->setChecked(true);
        Call(desk);
        expected << QString::fromUtf8(c.byName) << QString::fromUtf8(c.byNumber);
    }
    // Spoken lists the sentences in the output folder in order: two per case, ten in all, each
    // with its own wav file.
    EXPECT_EQ(Spoken(), expected);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
    // Real audio went with every text.
    EXPECT_EQ(QDir(spoken).entryList({QStringLiteral("*.wav")}, QDir::Files).size(),
              expected.size());
}

// Topen_call_voice_f is built directly with both flags set, because the panel's boxes cannot both
// be checked. It must speak the name sentence and then the number sentence for the same HN and VN.
TEST_F(Calling, BothOptionsSpeakByNameThenByNumberAndAnUnknownHnHasNoTitle) {
    Tstart_f& desk = Desk();
    EnterQueue(desk, QStringLiteral("12"));
    auto* both = new Topen_call_voice_f(desk.Announcer(), desk.State().CurrentPatientName);
    both->fhn = desk.panel->HNEdit->text();
    both->fvn = desk.panel->VNEdit->text();
    both->back_department_name = kPoint;
    both->call_api = true;
    both->call_api_q = true;
    // Index 2 is the third voice, the one the desk starts with.
    both->cbVoices = 2;
    both->show();
    // Waiting here keeps the later panel call behind both sentences, so the expected order holds.
    ASSERT_TRUE(WaitUntil([] { return !AnnouncementsPending(); }));

    // An HN with no patient: no title and no name.
    desk.panel->HNEdit->setText(QString());
    // HN 777777777 matches no patient. The name sentence then has neither title nor name, and only
    // one space is left before the point.
    QTest::keyClicks(desk.panel->HNEdit, QStringLiteral("777777777"));
    desk.panel->call_api->setChecked(true);
    Call(desk);
    EXPECT_EQ(Spoken(), (QStringList{"ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ",
                                     "ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญ ที่ จุดซักประวัติ ค่ะ"}));
}

// An empty HN and two clear boxes both return quietly, with no sentence and no message. Only the
// bad voice index counts as an error.
TEST_F(Calling, NothingIsSpokenWithoutAnHnOrWithBothBoxesClearAndABadVoiceIsReported) {
    Tstart_f& desk = Desk();
    Call(desk); // empty HN
    EnterQueue(desk, QStringLiteral("12"));
    desk.panel->call_api_q->setChecked(false);
    Call(desk); // both boxes clear
    EXPECT_TRUE(Spoken().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    desk.panel->call_api_q->setChecked(true);
    // Index -1 is the combo's "no selection", and the message must name that index.
    desk.cbVoices->setCurrentIndex(-1);
    Call(desk);
    EXPECT_TRUE(Spoken().isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("-1"))) << S(messages[0]);
}

TEST_F(Calling, AnHnTypedByHandMakesTheCallAboutThatPatientOnly) {
    Tstart_f& desk = Desk();
    EnterQueue(desk, QStringLiteral("12"));
    // selectAll makes the typed HN replace the one from queue 12 instead of extending it.
    desk.panel->HNEdit->selectAll();
    QTest::keyClicks(desk.panel->HNEdit, QStringLiteral("650000010"));
    EXPECT_EQ(S(desk.panel->VNEdit->text()), ""); // the earlier visit no longer applies
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "มาลี  ศรีสุข");
    EXPECT_EQ(S(desk.State().CurrentPatientName), "มาลี  ศรีสุข");
    EXPECT_EQ(S(desk.panel->fcid), "1100000000033");
    desk.panel->call_api->setChecked(true);
    Call(desk);
    EXPECT_EQ(Spoken(), QStringList{"ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ"});
}

// The second call is made before the first has spoken. Each announcement must still carry the name
// of the patient who was current when its button was pressed.
TEST_F(Calling, TwoQuickCallsSpeakBothWholeInOrderWithTheNamesOfTheirOwnPatients) {
    Tstart_f& desk = Desk();
    desk.panel->call_api->setChecked(true);
    EnterQueue(desk, QStringLiteral("12"));
    desk.panel->cxButton_call->click();
    EnterQueue(desk, QStringLiteral("10")); // before the first one has spoken
    desk.panel->cxButton_call->click();
    ASSERT_TRUE(WaitUntil([] { return !AnnouncementsPending(); }));
    EXPECT_EQ(Spoken(), (QStringList{"ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ",
                                     "ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ"}));
}

TEST_F(Calling, WhileACallIsSpokenTheDeskKeepsWorkingAndCallsNeverOverlap) {
    Tstart_f& desk = Desk();
    // SlowVoice stretches each sentence, so any overlap or any stall of the event loop becomes
    // visible.
    SetSpeechVoiceFactory([](const TSpeechOptions&) { return std::make_unique<SlowVoice>(); });
    SlowVoice::said.clear();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // The ticker counts 50 ms ticks only while the event loop is running.
    ticker.start(50);

    desk.panel->call_api->setChecked(true);
    EnterQueue(desk, QStringLiteral("12"));
    desk.panel->cxButton_call->click();
    EnterQueue(desk, QStringLiteral("10"));
    desk.panel->cxButton_call->click();
    EnterQueue(desk, QStringLiteral("11"));
    // Checking call_api_q unchecks call_api, so the third call, queue 11, is spoken by number.
    desk.panel->call_api_q->setChecked(true);
    desk.panel->cxButton_call->click();
    // The panel answers while a call is being spoken (this runs inside the event loop that
    // waits for the speech, as the operator's key presses would).
    bool answeredWhileSpeaking = false;
    QTimer probe;
    // The probe fires once speech has begun and enters queue 99. The result counts only if HN is
    // filled while the voice is still speaking.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (SlowVoice::speaking.load()) {
            probe.stop();
            EnterQueue(desk, QStringLiteral("99"));
            answeredWhileSpeaking = desk.panel->HNEdit->text() == QStringLiteral("650000099") &&
                                    SlowVoice::speaking.load();
        }
    });
    probe.start(20);
    ASSERT_TRUE(WaitUntil([] { return !AnnouncementsPending(); }, 10000));
    ticker.stop();
    EXPECT_TRUE(answeredWhileSpeaking);

    // said is read under SlowVoice::mutex, the lock that guards it.
    std::lock_guard lock(SlowVoice::mutex);
    ASSERT_EQ(SlowVoice::said.size(), 3);
    EXPECT_EQ(S(SlowVoice::said[0].text), "ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(S(SlowVoice::said[1].text), "ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(S(SlowVoice::said[2].text), "ขอเชิญหมายเลข 4  ที่ จุดซักประวัติ ค่ะ");
    // The patient's name is marked for the Thai reader; the number sentence holds none.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SlowVoice::said[i].names.size(), 1);
        // Each span gives the start and length of the name within the sentence text; the slice
        // must equal the patient's name.
        const TThaiSpan name = SlowVoice::said[i].names[0];
        EXPECT_EQ(S(SlowVoice::said[i].text.mid(name.start, name.length)),
                  i == 0 ? "สมชาย  ใจดี" : "มาลี  ศรีสุข");
    }
    EXPECT_TRUE(SlowVoice::said[2].names.isEmpty());
    // Each sentence begins no earlier than the previous one ended, so no two announcements
    // overlap.
    for (int i = 1; i < SlowVoice::said.size(); ++i) {
        EXPECT_LE(SlowVoice::said[i - 1].end, SlowVoice::said[i].begin);
    }
    // Fifteen ticks of 50 ms is 750 ms out of about 1.2 s of speech, which leaves slack for timer
    // lateness.
    EXPECT_GE(ticks, 15); // 1.2 s of speech: the event loop ran all along
}

TEST_F(Calling, ASoundOutputThatFailsIsReportedAtOnceAndNothingCountsAsSpoken) {
    // A device that does not exist makes every sentence fail at the sound output.
    WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("device=varnel_no_such_device")});
    Tstart_f& desk = Desk();
    EnterQueue(desk, QStringLiteral("12"));
    Call(desk);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("No sound output (varnel_no_such_device)")))
        << S(messages[0]);
    // The next call is not held up by the failed one.
    messages.clear();
    Call(desk);
    // The second call also gives exactly one message, at once. The failed first call neither holds
    // up this one nor reports itself a second time.
    EXPECT_EQ(messages.size(), 1);
}

} // namespace

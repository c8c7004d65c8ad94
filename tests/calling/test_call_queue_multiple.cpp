// The multi-patient window on the calling desk's fresh hospital database, speaking with real
// espeak-ng into an output folder: slots filled by queue number, HN and search, announced in
// slot order through the desk's one announcer, what a slot holds belonging to one patient, a
// failing voice said once, and the options kept across windows.
#include "CallingFixture.h"
#include "StatementHook.h"

#include "calling/call_queue_multiple_u.h"
#include "lookup/PatientSearchU.h"
#include "lookup/VNSelectU.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

using TSlot = Tcall_queue_multiple_f::TSlot;

void EnterSlotQueue(TSlot& slot, const QString& queue) {
    slot.oqueue->selectAll();
    QTest::keyClicks(slot.oqueue, queue);
    QTest::keyClick(slot.oqueue, Qt::Key_Return);
}

void TypeSlotHn(TSlot& slot, const QString& hn) {
    slot.hn->selectAll();
    QTest::keyClicks(slot.hn, hn);
}

struct SlotText {
    QString queue, hn, name, vn, cid;
    bool operator==(const SlotText&) const = default;
};

SlotText TextOf(const TSlot& slot) {
    return {slot.oqueue->text(), slot.hn->text(), slot.ptname->text(), slot.vn->text(),
            slot.cid->text()};
}

std::ostream& operator<<(std::ostream& out, const SlotText& t) {
    return out << "[" << S(t.queue) << " | " << S(t.hn) << " | " << S(t.name) << " | " << S(t.vn)
               << " | " << S(t.cid) << "]";
}

// A voice that cannot speak: every sentence fails as a broken sound output would.
class BrokenOutputVoice : public TSpeechVoice {
public:
    QStringList Voices() const override { return {"a", "b", "c"}; }

protected:
    void SpeakLocked(const QString&, int) override {
        throw ESpeechError(QStringLiteral("The sound output \"default\" failed."));
    }
};

// No voices installed: choosing one fails.
class NoVoices : public TSpeechVoice {
public:
    QStringList Voices() const override { return {}; }

protected:
    void SpeakLocked(const QString&, int) override {}
};

} // namespace

class MultipleCalling : public Calling {
protected:
    std::unique_ptr<Tcall_queue_multiple_f> Window(Tstart_f& desk) {
        auto multiple = std::make_unique<Tcall_queue_multiple_f>(desk.DSDM(), desk.Announcer());
        multiple->back_department_name = kPoint;
        multiple->show();
        return multiple;
    }

    // Presses the call button and waits for n sentences in the output folder.
    bool CallAndHear(Tcall_queue_multiple_f& multiple, int n) {
        multiple.cxButton2->click();
        return WaitUntil([&] { return Spoken().size() >= n && multiple.Announcing() == 0; });
    }
};

TEST_F(MultipleCalling, FilledSlotsAreCalledWholeInSlotOrder) {
    Tstart_f& desk = Desk();
    auto multiple = Window(desk);
    // The options start as the single call's do: by queue number.
    EXPECT_TRUE(multiple->call_api_q->isChecked());
    EXPECT_FALSE(multiple->call_api->isChecked());
    EXPECT_EQ(multiple->cbVoices->currentIndex(), 2); // the third voice
    EXPECT_EQ(multiple->Voice(), 2);

    // Slots 2 and 4 only: by queue number and Enter, and by an HN typed.
    EnterSlotQueue(multiple->Slot(1), QStringLiteral("12"));
    EXPECT_EQ(TextOf(multiple->Slot(1)),
              (SlotText{"12", "650000012", "สมชาย  ใจดี", "691212000012", "1100000000011"}));
    TypeSlotHn(multiple->Slot(3), QStringLiteral("650000010"));
    EXPECT_EQ(TextOf(multiple->Slot(3)),
              (SlotText{"", "650000010", "มาลี  ศรีสุข", "", "1100000000033"}));

    multiple->call_api->setChecked(true);
    EXPECT_FALSE(multiple->call_api_q->isChecked());
    ASSERT_TRUE(CallAndHear(*multiple, 2)) << S(messages.join('\n'));
    EXPECT_EQ(Spoken(), (QStringList{"ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ",
                                     "ขอเชิญด.ญ.มาลี  ศรีสุข ที่ จุดซักประวัติ ค่ะ"}));

    // By number: the number each slot shows, none read anew at the announcement.
    multiple->call_api_q->setChecked(true);
    EXPECT_FALSE(multiple->call_api->isChecked());
    TypeSlotHn(multiple->Slot(3), QString());
    EnterSlotQueue(multiple->Slot(3), QStringLiteral("99"));
    ASSERT_TRUE(CallAndHear(*multiple, 4)) << S(messages.join('\n'));
    EXPECT_EQ(Spoken().mid(2),
              (QStringList{"ขอเชิญหมายเลข 12  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 99  ที่ จุดซักประวัติ ค่ะ"}));

    // Both boxes clear: nothing is spoken.
    multiple->call_api_q->setChecked(false);
    multiple->cxButton2->click();
    QTest::qWait(800);
    EXPECT_EQ(Spoken().size(), 4);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(MultipleCalling, ASingleCallAndAMultipleCallNeverInterleave) {
    SlowVoice::said.clear();
    Tstart_f& desk = Desk();
    SetSpeechVoiceFactory([](const TSpeechOptions&) { return std::make_unique<SlowVoice>(); });
    auto multiple = Window(desk);
    EnterSlotQueue(multiple->Slot(0), QStringLiteral("10"));
    EnterSlotQueue(multiple->Slot(1), QStringLiteral("99"));
    // A single call first, then the window's two slots while it still speaks, then another
    // single call: spoken in the order made, one at a time.
    EnterQueue(desk, QStringLiteral("12"));
    desk.panel->cxButton_call->click();
    multiple->cxButton2->click();
    QTest::qWait(600); // the slots' half second
    EnterQueue(desk, QStringLiteral("11"));
    desk.panel->cxButton_call->click();
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard lock(SlowVoice::mutex);
        return SlowVoice::said.size() >= 4;
    }));
    ASSERT_TRUE(WaitUntil([&] { return desk.Announcer().Pending() == 0; }));
    std::lock_guard lock(SlowVoice::mutex);
    QStringList order;
    for (int i = 0; i < SlowVoice::said.size(); ++i) {
        order << SlowVoice::said.at(i).text;
        if (i > 0) {
            EXPECT_GE(SlowVoice::said.at(i).begin, SlowVoice::said.at(i - 1).end);
        }
    }
    // The single calls speak the visit's department number, the slots the number they show.
    EXPECT_EQ(order,
              (QStringList{"ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 10  ที่ จุดซักประวัติ ค่ะ",
                           "ขอเชิญหมายเลข 99  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 4  ที่ จุดซักประวัติ ค่ะ"}));
    SetSpeechVoiceFactory({});
}

TEST_F(MultipleCalling, APressWhileASlotLooksUpItsTitleIsAnnouncedInAPlaceOfItsOwn) {
    Tstart_f& desk = Desk();
    auto multiple = Window(desk);
    EnterSlotQueue(multiple->Slot(0), QStringLiteral("12"));
    EnterSlotQueue(multiple->Slot(2), QStringLiteral("99"));
    // The first title statement is held on the session's thread. While the slots' ticks wait for
    // it, with events running, the button is pressed again; then the statement is let go.
    std::atomic<bool> holding{true};
    std::atomic<bool> seen{false};
    QPointer<QPushButton> button = multiple->cxButton2;
    StatementHook hook([&](const QString& statement) {
        if (!statement.contains(QStringLiteral("pname_new"))) {
            return;
        }
        if (!seen.exchange(true)) {
            QMetaObject::invokeMethod(
                qApp,
                [&holding, button] {
                    // Long enough for every slot's tick to have begun waiting.
                    QTimer::singleShot(200, [&holding, button] {
                        if (button) {
                            button->click();
                        }
                        holding = false;
                    });
                },
                Qt::QueuedConnection);
        }
        while (holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    multiple->cxButton2->click();
    ASSERT_TRUE(WaitUntil([&] {
        return !holding && Spoken().size() >= 4 && multiple->Announcing() == 0 &&
               !multiple->Slot(0).timer->isActive() && !multiple->Slot(2).timer->isActive();
    })) << S(Spoken().join('\n'));
    QTest::qWait(700); // and nothing more
    // Each press: one announcement per filled slot, whole, in slot order.
    const QString twelve = QStringLiteral("ขอเชิญหมายเลข 12  ที่ จุดซักประวัติ ค่ะ");
    const QString ninetyNine = QStringLiteral("ขอเชิญหมายเลข 99  ที่ จุดซักประวัติ ค่ะ");
    EXPECT_EQ(Spoken(), (QStringList{twelve, ninetyNine, twelve, ninetyNine}));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(MultipleCalling, WhatASlotHoldsBelongsToOnePatient) {
    Tstart_f& desk = Desk();
    auto multiple = Window(desk);
    TSlot& slot = multiple->Slot(0);
    const SlotText found{"12", "650000012", "สมชาย  ใจดี", "691212000012", "1100000000011"};
    const struct {
        const char* what;
        std::function<void()> act;
        SlotText after;
    } cases[] = {
        {"a queue number with no visit today empties the rest and keeps the number",
         [&] { EnterSlotQueue(slot, QStringLiteral("55")); },
         {"55", "", "", "", ""}},
        {"an HN typed over a found visit drops that visit's number and VN",
         [&] { TypeSlotHn(slot, QStringLiteral("650000016")); },
         {"", "650000016", "สมศักดิ์  รักไทย", "", "1100000000022"}},
        {"a new queue number typed, before Enter, is no longer the found patient's",
         [&] {
             slot.oqueue->setFocus();
             QTest::keyClick(slot.oqueue, Qt::Key_3);
         },
         {"123", "", "", "", ""}},
        {"an HN without a patient empties the name and citizen ID",
         [&] { TypeSlotHn(slot, QStringLiteral("999999999")); },
         {"", "999999999", "", "", ""}},
    };
    for (const auto& c : cases) {
        EnterSlotQueue(slot, QStringLiteral("12"));
        ASSERT_EQ(TextOf(slot), found);
        c.act();
        EXPECT_EQ(TextOf(slot), c.after) << c.what;
    }

    // A queue number that is not a whole number sends nothing and says so.
    std::atomic<int> sent{0};
    {
        StatementHook hook([&sent](const QString&) { ++sent; });
        EnterSlotQueue(slot, QStringLiteral("12 or 1=1"));
    }
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("whole number"))) << S(messages.first());
}

TEST_F(MultipleCalling, SpaceInAnHnFieldFindsThePatientAndTheVisit) {
    Tstart_f& desk = Desk();
    auto multiple = Window(desk);
    TSlot& slot = multiple->Slot(2);
    EnterSlotQueue(slot, QStringLiteral("16")); // an earlier patient in the slot
    bool searched = false;
    bool chose = false;
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [&, watch] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* search = dynamic_cast<TPatientSearchForm*>(widget);
                search && search->isVisible() && !searched) {
                searched = true;
                for (const QChar c : QStringLiteral("มาลี")) {
                    QTest::sendKeyEvent(QTest::Click, search->SimpleSearChEdit, Qt::Key_unknown,
                                        QString(c), Qt::NoModifier);
                }
                search->Office97Button1->click();
                return;
            }
            if (auto* visits = dynamic_cast<TVNSelectForm*>(widget);
                visits && visits->isVisible() && visits->Loaded() && !chose) {
                chose = true;
                watch->deleteLater();
                visits->SeSkinButton2->click(); // OK: the newest visit, today's
                return;
            }
        }
    });
    watch->start();
    slot.hn->setFocus();
    QTest::keyClick(slot.hn, Qt::Key_Space);
    EXPECT_TRUE(searched && chose);
    EXPECT_EQ(TextOf(slot),
              (SlotText{"20", "650000010", "มาลี  ศรีสุข", "691212000020", "1100000000033"}));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(MultipleCalling, AFailingVoiceIsSaidOnceAndLeavesNoSlotWaiting) {
    Tstart_f& desk = Desk();
    auto multiple = Window(desk);
    for (int i = 0; i < 3; ++i) {
        EnterSlotQueue(multiple->Slot(i), QStringLiteral("1") + QString::number(i));
    }
    const struct {
        const char* what;
        TSpeechVoiceFactory voice;
    } cases[] = {
        {"a sound output that fails every sentence",
         [](const TSpeechOptions&) { return std::make_unique<BrokenOutputVoice>(); }},
        {"no voice to choose", [](const TSpeechOptions&) { return std::make_unique<NoVoices>(); }},
    };
    for (const auto& c : cases) {
        messages.clear();
        SetSpeechVoiceFactory(c.voice);
        multiple->cxButton2->click();
        ASSERT_TRUE(WaitUntil([&] {
            bool waiting = multiple->Announcing() > 0;
            for (int i = 0; i < Tcall_queue_multiple_f::kSlots; ++i) {
                waiting = waiting || multiple->Slot(i).timer->isActive();
            }
            return !waiting && desk.Announcer().Pending() == 0;
        })) << c.what;
        QTest::qWait(100);
        EXPECT_EQ(messages.size(), 1) << c.what << ": " << S(messages.join('\n'));
    }
    SetSpeechVoiceFactory({});
}

TEST_F(MultipleCalling, WithMophAlertEachFilledSlotIsAlertedInSlotOrder) {
    Tstart_f& desk = Desk();
    auto multiple = Window(desk);
    EnterSlotQueue(multiple->Slot(1), QStringLiteral("12"));
    TypeSlotHn(multiple->Slot(3), QStringLiteral("650000010"));
    multiple->moph_alert_check->setChecked(true);
    QList<TSlotCall> alerted;
    QStringList spokenWhenAlerted;
    multiple->SetAlertOpener([&](QWidget*, const TSlotCall& slot, const QString& point) {
        EXPECT_EQ(point, kPoint);
        alerted << slot;
        // The slot is announced while its alert is open.
        WaitUntil([&] { return Spoken().size() >= alerted.size(); });
        spokenWhenAlerted << Spoken().value(alerted.size() - 1);
    });
    ASSERT_TRUE(CallAndHear(*multiple, 2));
    ASSERT_EQ(alerted.size(), 2);
    EXPECT_EQ(alerted.at(0).hn, QStringLiteral("650000012"));
    EXPECT_EQ(alerted.at(0).queue, QStringLiteral("12"));
    EXPECT_EQ(alerted.at(0).vn, QStringLiteral("691212000012"));
    EXPECT_EQ(alerted.at(0).name, QStringLiteral("สมชาย  ใจดี"));
    EXPECT_EQ(alerted.at(0).cid, QStringLiteral("1100000000011"));
    EXPECT_EQ(alerted.at(1).hn, QStringLiteral("650000010"));
    EXPECT_TRUE(alerted.at(1).vn.isEmpty()); // an HN typed: no visit
    EXPECT_EQ(spokenWhenAlerted,
              (QStringList{"ขอเชิญหมายเลข 12  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข   ที่ จุดซักประวัติ ค่ะ"}));
}

TEST_F(MultipleCalling, TheOptionsReopenAsTheyWereLeft) {
    Tstart_f& desk = Desk();
    {
        auto multiple = Window(desk);
        multiple->call_api->setChecked(true);
        multiple->moph_alert_check->setChecked(true);
        multiple->cxButton1->click();
    }
    auto again = Window(desk);
    EXPECT_TRUE(again->call_api->isChecked());
    EXPECT_FALSE(again->call_api_q->isChecked());
    EXPECT_TRUE(again->moph_alert_check->isChecked());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

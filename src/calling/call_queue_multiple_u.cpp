#include "calling/call_queue_multiple_u.h"

#include "app/FieldKeys.h"
#include "app/FormStateBinding.h"
#include "app/VarnelApplication.h"
#include "app/start_u.h"
#include "data/DSDMu.h"
#include "data/TextHelpers.h"
#include "lookup/PatientSearchU.h"
#include "lookup/VNSelectU.h"
#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/Speech.h"
#include "platform/UiLoop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const kHnNames[] = {"HNEdit1", "hnedit2", "hnedit3", "hnedit4", "hnedit5"};

} // namespace

Tcall_queue_multiple_f::Tcall_queue_multiple_f(TDSDM& dm, TAnnouncer& announcer, QWidget* parent)
    : QDialog(parent), dm_(dm), announcer_(&announcer), lookups_(dm) {
    setObjectName(QStringLiteral("call_queue_multiple_f"));
    setWindowTitle(QStringLiteral("call_queue_multiple_f"));
    BuildControls();

    for (int i = 0; i < kSlots; ++i) {
        TSlot& slot = Slot(i);
        connect(slot.hn, &QLineEdit::textChanged, this, Handler([this, i] { HNEditChange(i); }));
        connect(slot.oqueue, &QLineEdit::textChanged, this, [this, i] {
            // A queue number typed anew is not yet the slot's visit: the patient goes with the
            // number that found him, until Enter finds the new one.
            TSlot& s = Slot(i);
            if (s.oqueue->isModified()) {
                ++s.generation;
                SetText(s.vn, QString());
                SetText(s.hn, QString());
            }
        });
        connect(slot.search, &QPushButton::clicked, this, Handler([this, i] { SearchAction(i); }));
        connect(slot.timer, &QTimer::timeout, this, Handler([this, i] { TimerTick(i); }));
        slot.hn->installEventFilter(this);
        slot.oqueue->installEventFilter(this);
    }
    connect(call_api, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            call_api_q->setChecked(false);
        }
    });
    connect(call_api_q, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            call_api->setChecked(false);
        }
    });
    connect(cxButton2, &QPushButton::clicked, this, Handler([this] { cxButton2Click(); }));
    connect(cxButton1, &QPushButton::clicked, this, &QDialog::close);

    // The voice list: one entry per installed voice, the third preselected. A voice that cannot
    // be applied now leaves the first, the speech platform's default.
    voice_ = 0;
    QStringList voices;
    try {
        voices = CreateSpeechVoice(announcer.SpeechOptions())->Voices();
    } catch (const std::exception&) {
    }
    for (int i = 0; i < voices.size(); ++i) {
        cbVoices->addItem(QString::number(i));
        cbVoices->setItemData(i, voices.at(i), Qt::ToolTipRole);
    }
    cbVoices->setCurrentIndex(PreselectedVoicePosition(static_cast<int>(voices.size())));
    try {
        cbVoicesChange();
    } catch (const std::exception&) {
    }
    connect(cbVoices, &QComboBox::currentIndexChanged, this, Handler([this] { cbVoicesChange(); }));

    JvFormStorage1 = std::make_unique<TFormStateBinding>(objectName());
    JvFormStorage1->AddChecked(call_api, false);
    JvFormStorage1->AddChecked(call_api_q, true);
    JvFormStorage1->AddChecked(moph_alert_check, false);
}

Tcall_queue_multiple_f::~Tcall_queue_multiple_f() = default;

void Tcall_queue_multiple_f::BuildControls() {
    auto* header = new QLabel(QStringLiteral("เลือก hn ที่ต้องการ"), this);
    QFont big = header->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    header->setFont(big);

    auto* slotsBox = new QGroupBox(QStringLiteral("เลือก hn"), this);
    auto* grid = new QGridLayout(slotsBox);
    for (int i = 0; i < kSlots; ++i) {
        TSlot& slot = Slot(i);
        const QString n = QString::number(i + 1);
        slot.oqueue = new QLineEdit(slotsBox);
        slot.oqueue->setObjectName(QStringLiteral("oqueue_") + n);
        slot.oqueue->setFixedWidth(70);
        slot.hn = new QLineEdit(slotsBox);
        slot.hn->setObjectName(QString::fromLatin1(kHnNames[i]));
        slot.hn->setFixedWidth(110);
        slot.ptname = new QLineEdit(slotsBox);
        slot.ptname->setObjectName(QStringLiteral("ptname_") + n);
        slot.ptname->setMinimumWidth(260);
        slot.vn = new QLineEdit(slotsBox);
        slot.vn->setObjectName(QStringLiteral("VNEdit") + n);
        slot.vn->hide();
        slot.cid = new QLineEdit(slotsBox);
        slot.cid->setObjectName(QStringLiteral("cid_") + n);
        slot.cid->hide();
        slot.search = new QPushButton(QStringLiteral("ค้นหา"), slotsBox);
        slot.search->setObjectName(QStringLiteral("cxButton_") + n);
        slot.search->setAutoDefault(false);
        slot.search->hide();
        slot.timer = new QTimer(this);
        slot.timer->setObjectName(QStringLiteral("Timer") + n);
        slot.timer->setSingleShot(true);
        slot.timer->setTimerType(Qt::PreciseTimer); // half a second, not up to 5% less
        slot.timer->setInterval(500);

        grid->addWidget(new QLabel(QStringLiteral("Q."), slotsBox), i, 0);
        grid->addWidget(slot.oqueue, i, 1);
        grid->addWidget(new QLabel(QStringLiteral("HN"), slotsBox), i, 2);
        grid->addWidget(slot.hn, i, 3);
        grid->addWidget(new QLabel(QStringLiteral("ชื่อผู้ป่วย"), slotsBox), i, 4);
        grid->addWidget(slot.ptname, i, 5);
    }

    auto* taskBox = new QGroupBox(QStringLiteral("Task"), this);
    auto* task = new QHBoxLayout(taskBox);
    task->addWidget(new QLabel(QStringLiteral("เลือกเสียง"), taskBox));
    cbVoices = new QComboBox(taskBox);
    cbVoices->setObjectName(QStringLiteral("cbVoices"));
    cbVoices->setFixedWidth(56);
    task->addWidget(cbVoices);
    call_api = new QCheckBox(QStringLiteral("เรียกชื่อคนไข้"), taskBox);
    call_api->setObjectName(QStringLiteral("call_api"));
    call_api_q = new QCheckBox(QStringLiteral("เรียกคิวคนไข้"), taskBox);
    call_api_q->setObjectName(QStringLiteral("call_api_q"));
    moph_alert_check = new QCheckBox(QStringLiteral("MophAlert"), taskBox);
    moph_alert_check->setObjectName(QStringLiteral("moph_alert_check"));
    task->addWidget(call_api);
    task->addWidget(call_api_q);
    task->addWidget(moph_alert_check);
    task->addStretch();
    cxButton2 = new QPushButton(QStringLiteral("กดเรียกคิว"), taskBox);
    cxButton2->setObjectName(QStringLiteral("cxButton2"));
    cxButton2->setAutoDefault(false);
    cxButton1 = new QPushButton(QStringLiteral("ปิดหน้าจอ"), taskBox);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    cxButton1->setAutoDefault(false);
    task->addWidget(cxButton2);
    task->addWidget(cxButton1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(slotsBox);
    layout->addWidget(taskBox);
}

int Tcall_queue_multiple_f::SlotOf(QObject* watched) const {
    for (int i = 0; i < kSlots; ++i) {
        const TSlot& slot = slots_.at(static_cast<size_t>(i));
        if (watched == slot.hn || watched == slot.oqueue) {
            return i;
        }
    }
    return -1;
}

bool Tcall_queue_multiple_f::eventFilter(QObject* watched, QEvent* event) {
    const int i = SlotOf(watched);
    if (i >= 0 && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool autoRepeat = key->isAutoRepeat();
        if (watched == Slot(i).hn) {
            RunHandler([this, i, code, autoRepeat] { HNEditKeyUp(i, code, autoRepeat); });
            if (code == Qt::Key_Space) {
                return true; // the release is the slot's
            }
        } else {
            RunHandler([this, i, code, autoRepeat] { OqueueKeyUp(i, code, autoRepeat); });
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Tcall_queue_multiple_f::HNEditChange(int i) {
    TSlot& slot = Slot(i);
    const QString hn = slot.hn->text();
    const int generation = ++slot.generation;
    if (!slot.fromVisit && !hn.isEmpty()) {
        // Another patient: the queue number and visit were the earlier one's.
        SetText(slot.oqueue, QString());
        SetText(slot.vn, QString());
    }
    UiLoop::TLookupScope scope;
    TVisitLookups::TPatient patient;
    try {
        if (!hn.isEmpty()) {
            patient = lookups_.Patient(hn);
        }
    } catch (const std::exception&) {
        // Not said, as before; the fields are emptied rather than left with the earlier
        // patient's name and citizen ID.
        patient = {};
    }
    // A newer change of the slot owns its fields now.
    if (generation != slot.generation) {
        return;
    }
    SetText(slot.ptname, patient.name);
    SetText(slot.cid, patient.cid);
}

void Tcall_queue_multiple_f::HNEditKeyUp(int i, int key, bool autoRepeat) {
    if (key == Qt::Key_Space && !autoRepeat) {
        Slot(i).search->click();
    }
}

void Tcall_queue_multiple_f::SearchAction(int i) {
    TSlot& slot = Slot(i);
    SetText(slot.hn, QString());
    ShowPatientSearch(dm_, slot.hn);
    const QString hn = slot.hn->text();
    if (!PatientExists(dm_, hn)) {
        return;
    }
    slot.hn->setFocus();
    QString vn;
    {
        TVNSelectForm dialog(dm_, this);
        dialog.fHN_ = hn;
        dialog.exec();
        vn = dialog.fVN_.trimmed();
    }
    if (slot.hn->text() != hn) {
        return; // the slot was changed meanwhile
    }
    SetText(slot.vn, vn);
    if (!vn.isEmpty()) {
        const QString queue =
            dm_.QueryMainValue(QStringLiteral("select oqueue from ovst where vn=? "), {vn})
                .toString();
        if (slot.hn->text() == hn && slot.vn->text() == vn) {
            SetText(slot.oqueue, queue);
        }
    }
}

void Tcall_queue_multiple_f::OqueueKeyUp(int i, int key, bool autoRepeat) {
    TSlot& slot = Slot(i);
    if (!IsEnter(key) || autoRepeat || slot.oqueue->text().isEmpty()) {
        return;
    }
    const QString q = slot.oqueue->text().trimmed();
    if (!TVisitLookups::IsQueueNumber(q)) {
        // Nothing goes to the database for a queue number that is not one.
        throw EVarnelError(QStringLiteral("หมายเลขคิวต้องเป็นตัวเลข: \"%1\"\r"
                                          "The queue number must be a whole number.")
                               .arg(q.left(40)));
    }
    const int generation = ++slot.generation;
    UiLoop::TLookupScope scope;
    const TVisitLookups::TQueueVisit visit =
        lookups_.VisitOfQueue(q.toLongLong(), QDate::currentDate());
    if (generation != slot.generation) {
        return;
    }
    {
        // The visit's patient, or nobody when the number has no visit today (or its HN cannot
        // be read): never the slot's earlier patient beside this visit.
        const QScopedValueRollback fromVisit(slot.fromVisit, true);
        SetText(slot.hn, visit.hnRead ? visit.hn : QString());
    }
    SetText(slot.vn, visit.vn);
}

void Tcall_queue_multiple_f::cbVoicesChange() {
    const int position = cbVoices->currentIndex();
    if (position < 0 || !announcer_) {
        return;
    }
    CreateSpeechVoice(announcer_->SpeechOptions())->SetVoice(position);
    voice_ = position;
}

void Tcall_queue_multiple_f::cxButton2Click() {
    // A call made while a slot's lookup runs waits for it, and then carries what it found.
    UiLoop::WhenIdle(this, [this] { Call(); });
}

void Tcall_queue_multiple_f::Call() {
    if (!announcer_) {
        return;
    }
    ++press_;
    bool speak = call_api->isChecked() || call_api_q->isChecked();
    bool filled = false;
    for (const TSlot& slot : slots_) {
        filled = filled || !slot.hn->text().isEmpty();
    }
    if (!filled) {
        return;
    }
    if (speak) {
        // The voice is tried once for all the slots: one that cannot speak is said once, and no
        // slot is left waiting to speak.
        try {
            CreateSpeechVoice(announcer_->SpeechOptions())->SetVoice(voice_);
        } catch (const std::exception& e) {
            speak = false;
            failureShownFor_ = press_;
            ShowMessage(ErrorText(e));
        }
    }
    const bool alert = moph_alert_check->isChecked() && alertOpener_;
    for (int i = 0; i < kSlots; ++i) {
        TSlot& slot = Slot(i);
        if (slot.hn->text().isEmpty()) {
            continue;
        }
        const TSlotCall values{slot.hn->text(), slot.oqueue->text(), slot.vn->text(),
                               slot.ptname->text(), slot.cid->text()};
        if (speak && !slot.timer->isActive()) {
            // The slot's place in the speaking order is taken now, so the slots speak in slot
            // order, after every call made before this press and before every call made after.
            slot.pending = values;
            slot.pendingPress = press_;
            slot.pendingByName = call_api->isChecked();
            slot.pendingByNumber = call_api_q->isChecked();
            slot.place = announcer_->TakePlace();
            slot.timer->start();
        }
        if (alert) {
            QPointer<Tcall_queue_multiple_f> self = this;
            alertOpener_(this, values, back_department_name);
            if (!self) {
                return;
            }
        }
    }
}

void Tcall_queue_multiple_f::TimerTick(int i) {
    TSlot& slot = Slot(i);
    slot.timer->stop();
    if (!slot.place.Taken() || !announcer_) {
        return;
    }
    TCall call;
    call.hn = slot.pending.hn;
    call.vn = slot.pending.vn;
    call.name = slot.pending.name;
    call.servicePoint = back_department_name;
    call.byName = slot.pendingByName;
    call.byNumber = slot.pendingByNumber;
    call.voice = voice_;
    call.numberGiven = true;
    call.number = slot.pending.queue;
    const int press = slot.pendingPress;
    QPointer<Tcall_queue_multiple_f> self = this;
    auto showOnce = [self, press](const QString& error) {
        if (!self || self->failureShownFor_ != press) {
            if (self) {
                self->failureShownFor_ = press;
            }
            ShowMessage(error);
        }
    };
    try {
        announcer_->Announce(
            slot.place, call, this,
            [self] {
                if (self) {
                    --self->announcing_;
                }
            },
            showOnce);
        ++announcing_;
    } catch (const std::exception& e) {
        slot.place.GiveUp();
        showOnce(ErrorText(e));
    }
}

void Tcall_queue_multiple_f::showEvent(QShowEvent* event) {
    if (!shownOnce_) {
        shownOnce_ = true;
        RunHandler([this] { JvFormStorage1->Restore(); });
    }
    QDialog::showEvent(event);
}

void Tcall_queue_multiple_f::done(int result) {
    // Slots still waiting out their half second are announced now: a call made is never lost
    // to the window closing.
    for (int i = 0; i < kSlots; ++i) {
        if (Slot(i).timer->isActive()) {
            RunHandler([this, i] { TimerTick(i); });
        }
    }
    if (shownOnce_) {
        RunHandler([this] { JvFormStorage1->Save(); });
    }
    QDialog::done(result);
}

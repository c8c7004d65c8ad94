#include "calling/call_queue_multiple_u.h"

#include "data/DSDMu.h"
#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/Speech.h"
#include "platform/UiLoop.h"
#include "ui/FormStateBinding.h"
#include "ui/Handlers.h"
#include "ui/VoiceList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

Tcall_queue_multiple_f::Tcall_queue_multiple_f(TDSDM& dm, TAnnouncer& announcer, QWidget* parent)
    : QDialog(parent), dm_(dm), announcer_(&announcer) {
    setObjectName(QStringLiteral("call_queue_multiple_f"));
    setWindowTitle(QStringLiteral("call_queue_multiple_f"));
    BuildControls();

    for (int i = 0; i < kSlots; ++i) {
        connect(Slot(i).timer, &QTimer::timeout, this, Handler([this, i] { TimerTick(i); }));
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
    FillVoiceList(cbVoices, voices);
    try {
        cbVoicesChange();
    } catch (const std::exception&) {
    }
    connect(cbVoices, &QComboBox::currentIndexChanged, this, Handler([this] { cbVoicesChange(); }));

    JvFormStorage1 = std::make_unique<TFormStateBinding>(
        this, objectName(),
        std::initializer_list<TStoredControl>{
            {call_api, false}, {call_api_q, true}, {moph_alert_check, false}});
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
        slots_.at(static_cast<size_t>(i)) = new TCallSlot(i, dm_, grid, slotsBox, this);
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
    for (const TCallSlot* slot : slots_) {
        filled = filled || slot->Filled();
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
    for (TCallSlot* slot : slots_) {
        if (!slot->Filled()) {
            continue;
        }
        const TSlotCall values = slot->Values();
        if (speak && !slot->timer->isActive()) {
            // The slot's place in the speaking order is taken now, so the slots speak in slot
            // order, after every call made before this press and before every call made after.
            TCall call;
            call.hn = values.hn;
            call.vn = values.vn;
            call.name = values.name;
            call.servicePoint = back_department_name;
            call.byName = call_api->isChecked();
            call.byNumber = call_api_q->isChecked();
            call.numberGiven = true;
            call.number = values.queue;
            slot->Schedule({call, announcer_->TakePlace(), press_});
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
    // The announcement and its place are this tick's alone from here on: a press made while it
    // looks the title up schedules an announcement of its own, in a place of its own.
    std::optional<TCallSlot::TPending> pending = Slot(i).TakePending();
    if (!pending || !announcer_) {
        return;
    }
    TCall& call = pending->call;
    call.voice = voice_;
    const int press = pending->press;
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
            pending->place, call, this,
            [self] {
                if (self) {
                    --self->announcing_;
                }
            },
            showOnce);
        ++announcing_;
    } catch (const std::exception& e) {
        pending->place.GiveUp();
        showOnce(ErrorText(e));
    }
}

void Tcall_queue_multiple_f::done(int result) {
    // Slots still waiting out their half second are announced now: a call made is never lost
    // to the window closing.
    for (int i = 0; i < kSlots; ++i) {
        if (Slot(i).timer->isActive()) {
            RunHandler([this, i] { TimerTick(i); });
        }
    }
    QDialog::done(result);
}

#include "calling/CallingPanel.h"

#include "calling/call_queue_multiple_u.h"
#include "calling/open_call_voice_u.h"
#include "data/DSDMu.h"
#include "data/ProgramState.h"
#include "data/TextHelpers.h"
#include "lookup/PatientVisitChoice.h"
#include "moph/moph_alert_u.h"
#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/UiLoop.h"
#include "ui/Handlers.h"
#include "ui/LineEditHelpers.h"
#include "ui/PaintHold.h"

#include <QCheckBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

TCallingPanel::TCallingPanel(TDSDM& dm, TProgramState& state, TAnnouncer& announcer,
                             std::function<int()> voicePosition, QWidget* parent)
    : QWidget(parent), dm_(dm), state_(state), announcer_(announcer),
      voicePosition_(std::move(voicePosition)), lookups_(dm) {
    setObjectName(QStringLiteral("callingPanel"));
    BuildControls();

    connect(QEdit, &QLineEdit::textChanged, this, Handler([this] { QEditPropertiesChange(); }));
    connect(HNEdit, &QLineEdit::textChanged, this, Handler([this] { HNEditPropertiesChange(); }));
    connect(VNEdit, &QLineEdit::textChanged, this, Handler([this] { VNEditPropertiesChange(); }));
    connect(call_api, &QCheckBox::toggled, this, Handler([this] { call_apiPropertiesChange(); }));
    connect(call_api_q, &QCheckBox::toggled, this,
            Handler([this] { call_api_qPropertiesChange(); }));
    connect(cxButton_call, &QPushButton::clicked, this, Handler([this] { cxButton_callClick(); }));
    connect(cxButton14, &QPushButton::clicked, this, Handler([this] { cxButton14Click(); }));
    QEdit->installEventFilter(this);
    HNEdit->installEventFilter(this);
    cxButton_call->installEventFilter(this);
}

void TCallingPanel::BuildControls() {
    callGroup = new QGroupBox(QStringLiteral("เรียกคิว"), this);
    callGroup->setObjectName(QStringLiteral("callGroup"));
    auto makeEdit = [this](const char* name) {
        auto* edit = new QLineEdit(callGroup);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAlignment(Qt::AlignCenter);
        return edit;
    };
    QEdit = makeEdit("QEdit");
    QEdit->setText(QStringLiteral("0"));
    QFont big = QEdit->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    QEdit->setFont(big);
    QEdit->setFixedWidth(72);
    QEdit->setMinimumHeight(44);
    HNEdit = makeEdit("HNEdit");
    VNEdit = makeEdit("VNEdit");
    dxEdit3 = makeEdit("dxEdit3");
    dxEdit3->setReadOnly(true);

    cxButton_call = new QPushButton(QStringLiteral("เรียกคนไข้"), callGroup);
    cxButton_call->setObjectName(QStringLiteral("cxButton_call"));
    // Enter on the call button calls, as Space does: Enter, Enter from the queue field.
    cxButton_call->setAutoDefault(true);
    cxButton14 = new QPushButton(QStringLiteral("คิว(หลายคน)"), callGroup);
    cxButton14->setObjectName(QStringLiteral("cxButton14"));
    call_api = new QCheckBox(QStringLiteral("เรียกชื่อ"), callGroup);
    call_api->setObjectName(QStringLiteral("call_api"));
    call_api_q = new QCheckBox(QStringLiteral("เรียกคิว"), callGroup);
    call_api_q->setObjectName(QStringLiteral("call_api_q"));
    call_api_q->setChecked(true);

    auto* grid = new QGridLayout(callGroup);
    grid->setContentsMargins(6, 2, 6, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    grid->addWidget(new QLabel(QStringLiteral("QN"), callGroup), 0, 0);
    grid->addWidget(QEdit, 0, 1, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("HN"), callGroup), 0, 2);
    grid->addWidget(HNEdit, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("VN"), callGroup), 0, 4);
    grid->addWidget(VNEdit, 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("ผู้ป่วย"), callGroup), 1, 2);
    grid->addWidget(dxEdit3, 1, 3, 1, 3);
    ButtonRow = new QHBoxLayout;
    ButtonRow->setSpacing(4);
    ButtonRow->addWidget(call_api);
    ButtonRow->addWidget(call_api_q);
    ButtonRow->addStretch();
    ButtonRow->addWidget(cxButton_call);
    ButtonRow->addWidget(cxButton14);
    grid->addLayout(ButtonRow, 2, 0, 1, 6);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(5, 1);

    back_department_name = new QLineEdit(this);
    back_department_name->setObjectName(QStringLiteral("back_department_name"));
    moph_alert_check = new QCheckBox(QStringLiteral("MophAlert"), this);
    moph_alert_check->setObjectName(QStringLiteral("moph_alert_check"));
    Strip = new QHBoxLayout;
    Strip->setSpacing(4);
    Strip->addWidget(new QLabel(QStringLiteral("แผนก"), this));
    Strip->addWidget(back_department_name, 1);
    Strip->addWidget(moph_alert_check);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(callGroup);
    layout->addLayout(Strip);
}

bool TCallingPanel::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == QEdit || watched == HNEdit) && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool autoRepeat = key->isAutoRepeat();
        if (watched == QEdit) {
            RunHandler([this, code, autoRepeat] { QEditKeyUp(code, autoRepeat); });
        } else {
            RunHandler([this, code, autoRepeat] { HNEditKeyUp(code, autoRepeat); });
            if (code == Qt::Key_Space) {
                return true; // the release is the panel's
            }
        }
    }
    // A held-down Enter or Space calls once, not once per repeat.
    if (watched == cxButton_call && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() && (IsEnter(key->key()) || key->key() == Qt::Key_Space)) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TCallingPanel::QEditPropertiesChange() {
    if (QEdit->isModified()) {
        UiLoop::Supersede();
    }
    SetText(HNEdit, QString());
    SetText(VNEdit, QString());
}

void TCallingPanel::QEditKeyUp(int key, bool autoRepeat) {
    // A held-down Enter looks the visit up once, when it is let go.
    if (!IsEnter(key) || autoRepeat || QEdit->text().isEmpty()) {
        return;
    }
    UiLoop::Supersede();
    const QString q = QEdit->text().trimmed();
    if (!TVisitLookups::IsQueueNumber(q)) {
        // Nothing goes to the database for a queue number that is not one.
        SetText(HNEdit, QString());
        SetText(VNEdit, QString());
        QEdit->setFocus();
        throw EVarnelError(QStringLiteral("หมายเลขคิวต้องเป็นตัวเลข: \"%1\"\r"
                                          "The queue number must be a whole number.")
                               .arg(q.left(40)));
    }
    UiLoop::TLookupScope scope;
    TPaintHold batch(callGroup);
    const TVisitLookups::TQueueVisit visit =
        lookups_.VisitOfQueue(q.toLongLong(), QDate::currentDate());
    scope.Check();
    if (visit.hnRead) {
        SetText(HNEdit, visit.hn);
    }
    SetText(VNEdit, visit.vn);
    scope.Check();
    if (!VNEdit->text().isEmpty()) {
        cxButton_call->setFocus();
    } else {
        QEdit->setFocus();
    }
}

void TCallingPanel::HNEditPropertiesChange() {
    const bool typed = HNEdit->isModified();
    if (typed) {
        UiLoop::Supersede();
    }
    UiLoop::TLookupScope scope;
    TPaintHold batch(callGroup);
    SetText(dxEdit3, QString());
    const QString hn = HNEdit->text();
    if (typed) {
        // An HN typed by hand names another patient than the visit on the panel: the visit no
        // longer applies, and the name and citizen ID handed to a call follow the HN shown, so
        // a call never mixes two patients. (A write by the panel clears the modified mark.)
        SetText(VNEdit, QString());
        SetText(dxEdit3, AdoptPatientOfHn(hn));
    } else if (!hn.isEmpty()) {
        const QString name = lookups_.PatientName(hn);
        scope.Check();
        SetText(dxEdit3, name);
    }
}

void TCallingPanel::HNEditKeyUp(int key, bool autoRepeat) {
    if (key != Qt::Key_Space || autoRepeat) {
        return;
    }
    SetText(VNEdit, QString());
    const QString before = HNEdit->text();
    // The HN the search handed back is the operator's choice of patient, as if typed: the
    // name and citizen ID a call carries follow it even when no visit is chosen after.
    const TPatientVisitChoice choice =
        ChoosePatientAndVisit(dm_, HNEdit, window(), [this, &before](const QString& hn) {
            if (hn != before) {
                AdoptPatientOfHn(hn);
            }
        });
    if (!choice.patient) {
        return;
    }
    const QString vn = choice.vn;
    SetText(VNEdit, vn);
    // (The cursor is the normal one here: only a wait changes it, and it puts it back.)
    if (!VNEdit->text().isEmpty()) {
        cxButton_call->setFocus();
    }
}

QString TCallingPanel::AdoptPatientOfHn(const QString& hn) {
    UiLoop::TLookupScope scope;
    const TVisitLookups::TPatient patient =
        hn.isEmpty() ? TVisitLookups::TPatient() : lookups_.Patient(hn);
    scope.Check();
    state_.CurrentPatientName = patient.name;
    fcid = patient.cid;
    return patient.name;
}

void TCallingPanel::VNEditPropertiesChange() {
    if (VNEdit->isModified()) {
        UiLoop::Supersede();
    }
    const QString v = VNEdit->text();
    if (v.isEmpty()) {
        return;
    }
    UiLoop::TLookupScope scope;
    TPaintHold batch(callGroup);
    const TVisitLookups::TVisitFields visit = lookups_.VisitByVn(v);
    scope.Check();
    if (visit.count > 0) {
        // Each field written runs its own change rule before the next is written; a field
        // stored as NULL stops the lookup there.
        SetText(QEdit, TVisitLookups::StrictText(visit.queue));
        scope.Check();
        SetText(HNEdit, TVisitLookups::StrictText(visit.hn));
        scope.Check();
        SetText(VNEdit, TVisitLookups::StrictText(visit.vn));
        scope.Check();
    }
    // The name field shows the name just read; asking the server a second time would add
    // nothing.
    SetText(dxEdit3, AdoptPatientOfHn(HNEdit->text()));
}

void TCallingPanel::call_apiPropertiesChange() {
    if (call_api->isChecked()) {
        call_api_q->setChecked(false);
    }
}

void TCallingPanel::call_api_qPropertiesChange() {
    if (call_api_q->isChecked()) {
        call_api->setChecked(false);
    }
}

void TCallingPanel::cxButton_callClick() {
    // A call made while a lookup runs waits for it, and then carries what it found.
    UiLoop::WhenIdle(this, [this] { Call(); });
}

void TCallingPanel::Call() {
    const QString hn = HNEdit->text();
    const QString queue = QEdit->text();
    const QString vn = VNEdit->text();
    const QString name = dxEdit3->text();
    const QString servicePoint = back_department_name->text();
    auto* announcement = new Topen_call_voice_f(announcer_, state_.CurrentPatientName);
    announcement->fhn = hn;
    announcement->fqueue = queue;
    announcement->fvn = vn;
    announcement->fptname = name;
    announcement->call_api = call_api->isChecked();
    announcement->call_api_q = call_api_q->isChecked();
    announcement->back_department_name = servicePoint;
    announcement->cbVoices = voicePosition_ ? voicePosition_() : -1;
    announcement->show();
    if (moph_alert_check->isChecked()) {
        // The announcement speaks while the alert window is open; the panel waits for it.
        ShowQueueAlert(window(), {hn, queue, vn, name, fcid}, servicePoint);
    }
}

void TCallingPanel::ShowQueueAlert(QWidget* parent, const TSlotCall& call,
                                   const QString& servicePoint) {
    Tmoph_alert_f alert(dm_, state_, parent);
    alert.fhn = call.hn;
    alert.fqueue = call.queue;
    alert.fvn = call.vn;
    alert.fptname = call.name;
    alert.fback_department_name = servicePoint;
    alert.fcid = call.cid;
    alert.exec();
}

void TCallingPanel::cxButton14Click() {
    Tcall_queue_multiple_f multiple(dm_, announcer_, window());
    multiple.back_department_name = back_department_name->text();
    // Each filled slot's queue alert is the single call's, one after the other.
    multiple.SetAlertOpener(
        [this](QWidget* parent, const TSlotCall& slot, const QString& servicePoint) {
            ShowQueueAlert(parent, slot, servicePoint);
        });
    multiple.exec();
}

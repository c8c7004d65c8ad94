/*
 * Sends one MOPH Alert message for a called patient and can also send the day's summary. The
 * opener fills the f-fields before showing. On the first show, FormShow copies those fields into
 * the read-only edits. It then either starts the half-second Timer_start, which sends the queue
 * message, or, when no token is held, queues a sign-in that opens the login dialog and sends
 * afterwards. Both send buttons send only while the shared token is usable and log the body and
 * status in cxMemo1; with autoclose checked, Timer_close closes the window a second later.
 */
#include "moph/moph_alert_u.h"

#include "data/DSDMu.h"
#include "data/ProgramState.h"
#include "moph/BelowContent.h"
#include "moph/LogMemo.h"
#include "moph/moph_account_center_login_u.h"
#include "platform/FormStorage.h"
#include "ui/Handlers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kWindowName = "moph_alert_f";

// As for the sign-in window: the entry's never-shown first instance holds the plain name, so
// the windows opened during work store their values as "_1".
QString WindowName() {
    static const QString entryInstance = AcquireWindowName(QString::fromLatin1(kWindowName));
    Q_UNUSED(entryInstance);
    return QString::fromLatin1(kWindowName);
}

} // namespace

Tmoph_alert_f::Tmoph_alert_f(TDSDM& dm, TProgramState& state, QWidget* parent)
    : QDialog(parent), dm_(dm), state_(state) {
    setObjectName(QString::fromLatin1(kWindowName));
    setWindowTitle(QString::fromLatin1(kWindowName));
    BuildControls();
    JvFormStorage1 = std::make_unique<TFormStateBinding>(
        this, WindowName(), std::initializer_list<TStoredControl>{{autoclose, true}});
    // MophSettingsFromFile throws when the settings file exists but cannot be read, so the
    // constructor throws then.
    settings = MophSettingsFromFile(dm_.brenk_ini_file);

    // Both timers are single-shot: Timer_start fires once 500 ms after FormShow starts it, and
    // Timer_close fires once 1000 ms after a send.
    Timer_start.setInterval(500);
    Timer_start.setSingleShot(true);
    Timer_close.setInterval(1000);
    Timer_close.setSingleShot(true);
    connect(&Timer_start, &QTimer::timeout, this, Handler([this] { Timer_startTimer(); }));
    connect(&Timer_close, &QTimer::timeout, this, Handler([this] { Timer_closeTimer(); }));
    connect(cxButton1, &QPushButton::clicked, this, Handler([this] { cxButton1Click(); }));
    connect(cxButton2, &QPushButton::clicked, this, Handler([this] { cxButton2Click(); }));
    connect(cxButton6, &QPushButton::clicked, this, Handler([this] { cxButton6Click(); }));
    connect(cxButton3, &QPushButton::clicked, this, Handler([this] { cxButton3Click(); }));
}

Tmoph_alert_f::~Tmoph_alert_f() = default;

// The memos are kept out of the layout and placed by resizeEvent; every button has autoDefault
// off, so Enter presses none of them.
void Tmoph_alert_f::BuildControls() {
    Header = MophHeader(QStringLiteral("MOPH Alert"), this);

    auto* detail = new QGroupBox(QStringLiteral("detail"), this);
    detail->setObjectName(QStringLiteral("detail"));
    // The edits are read-only and only show what the opener handed in; the sends use the f-fields,
    // not these edits.
    auto makeField = [detail](const char* name) {
        auto* field = new QLineEdit(detail);
        field->setObjectName(QString::fromLatin1(name));
        field->setReadOnly(true);
        return field;
    };
    cid = makeField("cid");
    hn = makeField("hn");
    ptname = makeField("ptname");
    queue = makeField("queue");
    vn = makeField("vn");
    auto* grid = new QGridLayout(detail);
    grid->addWidget(new QLabel(QStringLiteral("เลขบัตร"), detail), 0, 0);
    grid->addWidget(cid, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("HN"), detail), 0, 2);
    grid->addWidget(hn, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("ชื่อ-สกุล"), detail), 1, 0);
    grid->addWidget(ptname, 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Q"), detail), 2, 0);
    grid->addWidget(queue, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("VN"), detail), 2, 2);
    grid->addWidget(vn, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto makeButton = [this](const char* name, const QString& caption) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        return button;
    };
    cxButton1 = makeButton("cxButton1", QStringLiteral("ส่งคิว Moph Alert"));
    cxButton2 = makeButton("cxButton2", QStringLiteral("สรุปยอดผู้รับบริการ Moph Alert"));
    cxButton6 = makeButton("cxButton6", QStringLiteral("MOPH Account"));
    cxButton3 = makeButton("cxButton3", QStringLiteral("ปิด"));
    autoclose = new QCheckBox(QStringLiteral("auto close"), this);
    autoclose->setObjectName(QStringLiteral("autoclose"));
    cxMemo1 = new TLogMemo(this);
    cxMemo1->setObjectName(QStringLiteral("cxMemo1"));
    cxMemo_status = new TLogMemo(this);
    cxMemo_status->setObjectName(QStringLiteral("cxMemo_status"));

    auto* buttons = new QGridLayout;
    buttons->addWidget(cxButton1, 0, 0);
    buttons->addWidget(cxButton2, 0, 1);
    buttons->addWidget(cxButton6, 1, 0);
    buttons->addWidget(cxButton3, 1, 1);
    buttons->addWidget(autoclose, 2, 0, 1, 2);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 0);
    body->addWidget(detail);
    body->addLayout(buttons);
    LayOutUnderHeader(*this, Header, body, 460);
}

void Tmoph_alert_f::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceBelowContent(*this, {cxMemo1, cxMemo_status});
}

// FormShow runs on the first show only and after the base class, so showing the window again sends
// nothing by itself.
void Tmoph_alert_f::showEvent(QShowEvent* event) {
    if (!shownOnce_) {
        shownOnce_ = true;
        QDialog::showEvent(event);
        FormShow();
        return;
    }
    QDialog::showEvent(event);
}

void Tmoph_alert_f::FormShow() {
    // The edits are filled only when fvn is set; with fvn empty but fcid set, the edits stay blank
    // while the queue message still goes to fcid.
    if (!fvn.isEmpty()) {
        cid->setText(fcid);
        hn->setText(fhn);
        vn->setText(fvn);
        ptname->setText(fptname);
        queue->setText(fqueue);
    }
    // Held only decides between timer and sign-in; the send itself checks Usable, so a held but
    // unusable token sends nothing, though autoclose still applies.
    if (state_.MophToken.Held()) {
        Timer_start.start();
    } else {
        // Signed in as soon as the window is up: the sign-in window opens over it.
        QPointer<Tmoph_alert_f> self = this;
        // Queued so the sign-in dialog opens after showEvent returns, over the visible window; the
        // QPointer and isVisible checks skip it when the window was deleted or closed meanwhile.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->isVisible()) {
                    RunHandler([self] { self->cxButton6Click(); });
                }
            },
            Qt::QueuedConnection);
    }
}

void Tmoph_alert_f::Timer_startTimer() {
    Timer_start.stop();
    cxButton1Click();
}

void Tmoph_alert_f::Timer_closeTimer() {
    Timer_close.stop();
    close();
}

// The login dialog lives in its own scope, so it is destroyed before anything is sent; pressing
// this button by hand also resends the queue message once a token is held.
void Tmoph_alert_f::cxButton6Click() {
    {
        Tmoph_account_center_login_f login(dm_, state_, settings, this);
        login.exec();
    }
    if (state_.MophToken.Held()) {
        cxMemo_status->Append(state_.MophToken.ftoken_moph);
        cxButton1Click();
    }
}

// The body is logged before the request and the status after it.
void Tmoph_alert_f::SendMessage(const QByteArray& body) {
    cxMemo1->Append(QString::fromUtf8(body));
    const THttpResponse response = SendMophMessage(settings, state_.MophToken.ftoken_moph, body);
    cxMemo1->Append(QString::number(response.status));
}

// Called whether or not anything was sent, so with autoclose checked the window closes a second
// later even without a usable token.
void Tmoph_alert_f::AfterSend() {
    if (autoclose->isChecked()) {
        Timer_close.start();
    }
}

void Tmoph_alert_f::cxButton1Click() {
    if (state_.MophToken.Usable()) {
        SendMessage(BodyText(
            QueueAlertBody(fcid, fqueue, fback_department_name, settings.QueuePictureUrl())));
    }
    AfterSend();
}

void Tmoph_alert_f::cxButton2Click() {
    // The summary figures are read from the database before the token check, so these queries run
    // even when nothing is sent.
    const TSummaryTexts texts = ReadSummaryTexts(dm_, QDate::currentDate());
    if (state_.MophToken.Usable()) {
        SendMessage(BodyText(SummaryBody(fcid, texts, settings.SummaryPictureUrl())));
    }
    AfterSend();
}

void Tmoph_alert_f::cxButton3Click() {
    close();
}

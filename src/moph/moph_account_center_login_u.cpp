/*
 * Turns a login and password into the day's MOPH access token and records it. On the OK button,
 * the typed pair, or the pair already held in the shared token state, is hashed with the settings'
 * key and sent as the token request. On a 2xx answer the body becomes the held token and is
 * written to the day's line_token_script row by StoreTokenRow. The typed login and password are
 * kept through a form-state binding under the window name, and the dialog closes itself whenever
 * the held token is usable after an attempt.
 */
#include "moph/moph_account_center_login_u.h"

#include "data/DSDMu.h"
#include "data/ProgramState.h"
#include "data/SqlText.h"
#include "data/TextHelpers.h"
#include "moph/BelowContent.h"
#include "moph/LogMemo.h"
#include "platform/Errors.h"
#include "platform/FormStorage.h"
#include "platform/UiLoop.h"
#include "ui/Handlers.h"

#include <QCloseEvent>
#include <QDate>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kWindowName = "moph_account_center_login_f";

// The program's entry keeps a first instance of this window that is never shown, so the
// windows opened during work store their values as the second instance ("_1"). That first
// instance's name is held here for the whole run instead.
QString WindowName() {
    // The static is initialised on the first call only, so the acquisition happens once per run
    // however many windows are opened.
    static const QString entryInstance = AcquireWindowName(QString::fromLatin1(kWindowName));
    Q_UNUSED(entryInstance);
    return QString::fromLatin1(kWindowName);
}

// The day's token rows of one login; the change packet is written back through the same
// statement.
const QString kTokenRows =
    QStringLiteral("select * from line_token_script where  sqlname =? and linetoken "
                   "=\"get_moph_access_token\"  and dayscript =?");

} // namespace

// BuildControls runs before the form-state binding is made, because the binding is handed the user
// and password edits, which exist only after it.
Tmoph_account_center_login_f::Tmoph_account_center_login_f(TDSDM& dm, TProgramState& state,
                                                           const TMophSettings& settings,
                                                           QWidget* parent)
    : QDialog(parent), dm_(dm), state_(state), settings_(settings) {
    setObjectName(QString::fromLatin1(kWindowName));
    setWindowTitle(QString::fromLatin1(kWindowName));
    BuildControls();
    JvFormStorage1 = std::make_unique<TFormStateBinding>(
        this, WindowName(),
        std::initializer_list<TStoredControl>{{user_moph, QString()}, {password_moph, QString()}},
        TFormStateBinding::TFile::OwnerOnly);
    connect(cxButton1, &QPushButton::clicked, this, Handler([this] { cxButton1Click(); }));
    connect(cxButton4, &QPushButton::clicked, this, Handler([this] { cxButton4Click(); }));
}

Tmoph_account_center_login_f::~Tmoph_account_center_login_f() = default;

// Every control is parented to this dialog, so Qt deletes them with it; the two memos are not put
// into any layout and are positioned by resizeEvent instead.
void Tmoph_account_center_login_f::BuildControls() {
    Header = MophHeader(QStringLiteral("MOPH Account  Center"), this);

    user_moph = new QLineEdit(this);
    user_moph->setObjectName(QStringLiteral("user_moph"));
    password_moph = new QLineEdit(this);
    password_moph->setObjectName(QStringLiteral("password_moph"));
    password_moph->setEchoMode(QLineEdit::Password);
    password_moph->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    cxButton1 = new QPushButton(QStringLiteral("ตกลง"), this);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    // Enter presses the sign-in button; the close button has autoDefault off so it never takes
    // Enter.
    cxButton1->setDefault(true);
    cxButton4 = new QPushButton(QStringLiteral("ปิดหน้าจอ"), this);
    cxButton4->setObjectName(QStringLiteral("cxButton4"));
    cxButton4->setAutoDefault(false);
    token_moph = new TLogMemo(this);
    token_moph->setObjectName(QStringLiteral("token_moph"));
    cxMemo1 = new TLogMemo(this);
    cxMemo1->setObjectName(QStringLiteral("cxMemo1"));

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(8);
    form->addWidget(new QLabel(QStringLiteral("Login"), this), 0, 0);
    form->addWidget(user_moph, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("Password"), this), 1, 0);
    form->addWidget(password_moph, 1, 1);
    auto* note1 = new QLabel(QStringLiteral("กรุณาติดต่อเจ้าหน้าที่ผู้ดูแลระดับจังหวัด หรือ กยผ."), this);
    auto* note2 = new QLabel(QStringLiteral("เพื่อดำเนินการสร้างรหัสใช้งาน"), this);
    for (QLabel* note : {note1, note2}) {
        note->setStyleSheet(QStringLiteral("color: #a04000;"));
    }
    form->addWidget(note1, 2, 0, 1, 2);
    form->addWidget(note2, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cxButton1);
    buttons->addWidget(cxButton4);
    form->addLayout(buttons, 4, 0, 1, 2);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 12, 0);
    body->addLayout(form);
    LayOutUnderHeader(*this, Header, body, 400);
}

// The memos sit outside the layout, so each resize, after the base class has handled it, places
// them again below the laid-out content.
void Tmoph_account_center_login_f::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceBelowContent(*this, {token_moph, cxMemo1});
}

void Tmoph_account_center_login_f::cxButton1Click() {
    TMophTokenState& token = state_.MophToken;
    // Both typed, or neither used: a half-filled form signs in with what is held.
    if (!user_moph->text().isEmpty() && !password_moph->text().isEmpty()) {
        token.fuser_moph = user_moph->text();
        token.fpassword_moph = password_moph->text();
    }
    // The hash is taken from the held password, so with a half-filled form a pair held from an
    // earlier sign-in is sent again; the status is logged whatever the answer.
    const QString hash = MophPasswordHash(token.fpassword_moph, settings_.hash_key);
    const THttpResponse response = RequestMophToken(
        settings_, BodyText(MophTokenRequestBody(token.fuser_moph, hash, state_.HospitalCode)));
    cxMemo1->Append(QString::number(response.status));
    // Only a 2xx status counts as success, and the whole raw body is taken as the token text.
    if (response.status >= 200 && response.status <= 299) {
        const QString accessToken = QString::fromUtf8(response.body);
        token_moph->Append(accessToken);
        token.ftoken_moph = accessToken;
        // Pending events run before the database write, so the token just appended can be painted
        // before StoreTokenRow, which may throw.
        UiLoop::LetEventsRun();
        // A throw from here leaves the token already held in the state but skips the close below.
        StoreTokenRow();
    }
    // Checked whether or not this request succeeded, so a failed request still closes the window
    // when a token held from before is usable.
    if (token.Usable()) {
        close();
    }
}

// Looks up the held user's row for today, inserts one with a fresh sqlno when none exists, writes
// the token and a new GUID, and applies the change through the same query and parameters.
void Tmoph_account_center_login_f::StoreTokenRow() {
    const TMophTokenState& token = state_.MophToken;
    // The same text is both the lookup parameter and the stored dayscript, so a later lookup on
    // the same day finds this row again.
    const QString today = FormatDateText(QStringLiteral("yyyy-mm-dd"), QDate::currentDate());
    const QVariantList values = {token.fuser_moph, today};
    TDataPacket packet;
    dm_.QueryMainData(kTokenRows, packet, values);
    TClientDataSet rows;
    rows.SetData(packet);
    if (rows.IsEmpty()) {
        const int sqlno = dm_.NextSerialNumber(QStringLiteral("sqlno"));
        rows.Append();
        rows.FieldByName(QStringLiteral("sqlno")).SetValue(sqlno);
        rows.FieldByName(QStringLiteral("sqlname")).SetValue(token.fuser_moph);
        rows.FieldByName(QStringLiteral("linetoken"))
            .SetValue(QStringLiteral("get_moph_access_token"));
    } else {
        // With several matching rows, only the first is updated.
        rows.First();
        rows.Edit();
    }
    rows.FieldByName(QStringLiteral("dayscript")).SetValue(today);
    rows.FieldByName(QStringLiteral("auto")).SetValue(QStringLiteral("N"));
    rows.FieldByName(QStringLiteral("sqlscript")).SetValue(token.ftoken_moph);
    // A new GUID is written on every store, so the note changes even when the token text is the
    // same.
    rows.FieldByName(QStringLiteral("note")).SetValue(NewGuidText());
    rows.Post();
    // A row the database refused is said: the next start would otherwise ask for a sign-in
    // again without anyone knowing why. The token stays held for this run.
    if (rows.ChangeCount() > 0 && dm_.ApplyMainDelta(rows.Delta(), kTokenRows, values) > 0) {
        throw EVarnelError(QStringLiteral("บันทึก token ของวันนี้ไม่ได้ / Today's token could not be "
                                          "stored: %1")
                               .arg(dm_.LastApplyError()));
    }
}

void Tmoph_account_center_login_f::cxButton4Click() {
    close();
}

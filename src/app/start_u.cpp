#include "app/start_u.h"

#include "app/AppPaths.h"
#include "app/VarnelApplication.h"
#include "calling/open_call_voice_u.h"
#include "data/Connecting_u.h"
#include "data/DSDMu.h"
#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/OffUiThread.h"
#include "platform/Report.h"
#include "platform/Speech.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 190;

void ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

// Writing the text a field already holds is no change, so its rule does not run.
void SetText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) {
        edit->setText(text);
    }
}

// First column of the first row where a NULL (or no row) is an error.
QString StrictText(const QVariant& value) {
    if (value.isNull()) {
        throw EVarnelError(
            QStringLiteral("Could not convert variant of type (Null) into type (UnicodeString)"));
    }
    return value.toString();
}

// A queue number as the desk takes it: one to nine digits, blanks around them allowed.
bool IsQueueNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    return digits.match(text).hasMatch();
}

// Holds the panel's painting while a lookup fills several fields, so the fields show their
// new values together once it ends instead of being drawn again before every statement.
class TPanelBatch {
public:
    explicit TPanelBatch(QWidget* panel) : panel_(panel), outermost_(panel->updatesEnabled()) {
        if (outermost_) {
            panel_->setUpdatesEnabled(false);
        }
    }
    ~TPanelBatch() {
        if (outermost_) {
            panel_->setUpdatesEnabled(true);
        }
    }
    TPanelBatch(const TPanelBatch&) = delete;
    TPanelBatch& operator=(const TPanelBatch&) = delete;

private:
    QWidget* panel_;
    bool outermost_;
};

const QString kPatientNameStatement =
    QStringLiteral("select concat(fname,\"  \",lname) as name  from patient where hn=?");
const QString kPatientCidStatement = QStringLiteral("select cid from patient where hn=?");

} // namespace

QPoint StartWindowPosition(const QList<QRect>& screens) {
    if (screens.isEmpty()) {
        return {0, 0};
    }
    const QRect chosen = screens.size() >= 2 ? screens.at(1) : screens.at(0);
    return {chosen.x() + chosen.width() - kWindowWidth, chosen.y() + chosen.height() - 233};
}

int PreselectedVoicePosition(int count) {
    if (count <= 0) {
        return -1;
    }
    const int position = count >= 2 ? 2 : 1;
    return position < count ? position : -1;
}

QString ConnectionStatusText(const QString& server, const QString& database,
                             const QString& imageServer, const QString& imageDatabase) {
    return server + QStringLiteral(" : ") + database + QStringLiteral(" [Server Log=") +
           imageServer + QStringLiteral(" : ") + imageDatabase + QStringLiteral(" ]") +
           QStringLiteral("Verson : ") + VersionText;
}

Tstart_f::Tstart_f(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                              Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("start_f"));
    setWindowTitle(QStringLiteral("start_f"));
    FormCreate();
}

Tstart_f::~Tstart_f() {
    if (JvFormStorage1 && !JvFormStorage1->Saved() && shownOnce_) {
        try {
            JvFormStorage1->Save();
        } catch (const std::exception&) {
            // nothing more can be done while the window goes away
        }
    }
    SetSharedFormStorage(nullptr);
}

void Tstart_f::FormCreate() {
    dsdm_ = std::make_unique<TDSDM>();
    Fclose = false;
    BuildControls();

    resize(kWindowWidth, kWindowHeight);
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen->geometry());
    }
    move(StartWindowPosition(screens));

    QStringList installed;
    try {
        SpVoice1 = CreateSpeechVoice(TSpeechOptions());
        installed = SpVoice1->Voices();
    } catch (const ESpeechError& e) {
        ShowMessage(e.Message()); // no speech engine: the list stays empty
    }
    for (int i = 0; i < installed.size(); ++i) {
        cbVoices->addItem(QString::number(i));
        cbVoices->setItemData(i, installed.at(i), Qt::ToolTipRole); // which voice a number is
    }
    cbVoices->setCurrentIndex(PreselectedVoicePosition(static_cast<int>(installed.size())));

    JvAppIniFileStorage1 =
        std::make_unique<TFormStorage>(FilesFolder() + QStringLiteral("/Pintrell_FORM.ini"));
    SetSharedFormStorage(JvAppIniFileStorage1.get());
    JvFormStorage1 = std::make_unique<TFormStateBinding>(objectName());
    JvFormStorage1->AddText(back_department_name, QStringLiteral("จุดซักประวัติ"));
    JvFormStorage1->AddChecked(call_api, false);
    JvFormStorage1->AddChecked(call_api_q, true);
    JvFormStorage1->AddChecked(moph_alert_check, false);

    ConnectCallingPanel();

    LoginTimer.setInterval(100);
    Timer_start.setInterval(100);
    connect(&LoginTimer, &QTimer::timeout, this, Handler([this] { LoginTimerTimer(); }));
    connect(&Timer_start, &QTimer::timeout, this, Handler([this] { Timer_startTimer(); }));
}

void Tstart_f::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    callGroup = new QGroupBox(QStringLiteral("เรียกคิว"), central);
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
    cxButton14 = new QPushButton(QStringLiteral("คิว(หลายคน)"), callGroup);
    cxButton14->setObjectName(QStringLiteral("cxButton14"));
    cxButton1 = new QPushButton(QStringLiteral("ปิดระบบ"), callGroup);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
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
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(call_api);
    buttons->addWidget(call_api_q);
    buttons->addStretch();
    buttons->addWidget(cxButton_call);
    buttons->addWidget(cxButton14);
    buttons->addWidget(cxButton1);
    grid->addLayout(buttons, 2, 0, 1, 6);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(5, 1);

    back_department_name = new QLineEdit(central);
    back_department_name->setObjectName(QStringLiteral("back_department_name"));
    moph_alert_check = new QCheckBox(QStringLiteral("MophAlert"), central);
    moph_alert_check->setObjectName(QStringLiteral("moph_alert_check"));
    cbVoices = new QComboBox(central);
    cbVoices->setObjectName(QStringLiteral("cbVoices"));
    cbVoices->setFixedWidth(48);
    cxButton2 = new QPushButton(QStringLiteral("setting"), central);
    cxButton2->setObjectName(QStringLiteral("cxButton2"));

    auto* strip = new QHBoxLayout;
    strip->setSpacing(4);
    strip->addWidget(new QLabel(QStringLiteral("แผนก"), central));
    strip->addWidget(back_department_name, 1);
    strip->addWidget(moph_alert_check);
    strip->addWidget(new QLabel(QStringLiteral("เลือกเสียง"), central));
    strip->addWidget(cbVoices);
    strip->addWidget(cxButton2);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addWidget(callGroup);
    layout->addLayout(strip);

    statusCaption = new QLabel(QStringLiteral("status :"), this);
    statusCaption->setMinimumWidth(40);
    statusText = new QLabel(this);
    statusText->setObjectName(QStringLiteral("statusText"));
    statusText->setMinimumWidth(0);
    statusBar()->setObjectName(QStringLiteral("dxStatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(statusCaption);
    statusBar()->addWidget(statusText, 1);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ConnectionSetting1 = PopupMenu1->addAction(QStringLiteral("Connection Setting"));
    ConnectionSetting1->setObjectName(QStringLiteral("ConnectionSetting1"));
    statusBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(statusBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(statusBar()->mapToGlobal(at)); });
    connect(ConnectionSetting1, &QAction::triggered, this,
            Handler([this] { ConnectionSetting1Click(); }));
    connect(cxButton2, &QPushButton::clicked, this, Handler([this] { cxButton2Click(); }));
    connect(cxButton1, &QPushButton::clicked, this, Handler([this] { cxButton1Click(); }));

    // Keyboard order of the desk.
    const QList<QWidget*> order = {
        QEdit,      VNEdit,    HNEdit,          dxEdit3,    cxButton_call,
        cxButton14, cxButton1, call_api,        call_api_q, back_department_name,
        cbVoices,   cxButton2, moph_alert_check};
    for (int i = 0; i + 1 < order.size(); ++i) {
        setTabOrder(order.at(i), order.at(i + 1));
    }
    QEdit->setFocus();
}

void Tstart_f::ConnectCallingPanel() {
    connect(QEdit, &QLineEdit::textChanged, this, Handler([this] { QEditPropertiesChange(); }));
    connect(HNEdit, &QLineEdit::textChanged, this, Handler([this] { HNEditPropertiesChange(); }));
    connect(VNEdit, &QLineEdit::textChanged, this, Handler([this] { VNEditPropertiesChange(); }));
    connect(call_api, &QCheckBox::toggled, this, Handler([this] { call_apiPropertiesChange(); }));
    connect(call_api_q, &QCheckBox::toggled, this,
            Handler([this] { call_api_qPropertiesChange(); }));
    connect(cxButton_call, &QPushButton::clicked, this, Handler([this] { cxButton_callClick(); }));
    connect(cxButton14, &QPushButton::clicked, this, Handler([this] { cxButton14Click(); }));
    QEdit->installEventFilter(this);
}

bool Tstart_f::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QEdit && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        RunHandler([this, key] { QEditKeyUp(key); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void Tstart_f::QEditPropertiesChange() {
    SetText(HNEdit, QString());
    SetText(VNEdit, QString());
}

void Tstart_f::QEditKeyUp(int key) {
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || QEdit->text().isEmpty()) {
        return;
    }
    const QString q = QEdit->text().trimmed();
    if (!IsQueueNumber(q)) {
        // Nothing goes to the database for a queue number that is not one.
        SetText(HNEdit, QString());
        SetText(VNEdit, QString());
        QEdit->setFocus();
        throw EVarnelError(QStringLiteral("หมายเลขคิวต้องเป็นตัวเลข: \"%1\"\r"
                                          "The queue number must be a whole number.")
                               .arg(q.left(40)));
    }
    TPanelBatch batch(callGroup);
    const QString today = FormatDateText(QStringLiteral("yyyy-mm-dd"), QDate::currentDate());
    const QString vn = dsdm_
                           ->QueryMainValue(QStringLiteral("select vn from ovst where oqueue=? and "
                                                           "vstdate=?"),
                                            {q.toLongLong(), today})
                           .toString();
    try {
        SetText(HNEdit, StrictText(dsdm_->QueryMainValue(
                            QStringLiteral("select hn from ovst where vn=?"), {vn})));
    } catch (const std::exception&) {
        // the HN stays as it was
    }
    SetText(VNEdit, vn);
    if (!VNEdit->text().isEmpty()) {
        cxButton_call->setFocus();
    } else {
        QEdit->setFocus();
    }
}

void Tstart_f::HNEditPropertiesChange() {
    TPanelBatch batch(callGroup);
    SetText(dxEdit3, QString());
    const QString hn = HNEdit->text();
    QString name;
    if (!hn.isEmpty()) {
        name = dsdm_->QueryMainValue(kPatientNameStatement, {hn}).toString();
        SetText(dxEdit3, name);
    }
    // An HN typed by hand names another patient than the visit on the panel: the visit no
    // longer applies, and the name and citizen ID handed to a call follow the HN shown, so a
    // call never mixes two patients. (A write by the panel clears the modified mark.)
    if (HNEdit->isModified()) {
        SetText(VNEdit, QString());
        CurrentPatientName = name;
        fcid =
            hn.isEmpty() ? QString() : dsdm_->QueryMainValue(kPatientCidStatement, {hn}).toString();
    }
}

void Tstart_f::FillPatientOfHn(const QString& hn) {
    CurrentPatientName = dsdm_->QueryMainValue(kPatientNameStatement, {hn}).toString();
    fcid = dsdm_->QueryMainValue(kPatientCidStatement, {hn}).toString();
    // The name field shows the same name; asking the server a second time would add nothing.
    SetText(dxEdit3, CurrentPatientName);
}

void Tstart_f::VNEditPropertiesChange() {
    const QString v = VNEdit->text();
    if (v.isEmpty()) {
        return;
    }
    TPanelBatch batch(callGroup);
    const qlonglong count =
        dsdm_->QueryMainValue(QStringLiteral("select count(*) as cc from ovst where vn=? "), {v})
            .toLongLong();
    if (count > 0) {
        SetText(QEdit,
                StrictText(dsdm_->QueryMainValue(
                    QStringLiteral("select oqueue from ovst where vn=? order by vn desc limit 1"),
                    {v})));
        SetText(
            HNEdit,
            StrictText(dsdm_->QueryMainValue(
                QStringLiteral("select hn from ovst where vn=? order by vn desc limit 1"), {v})));
        SetText(
            VNEdit,
            StrictText(dsdm_->QueryMainValue(
                QStringLiteral("select vn from ovst where vn=? order by vn desc limit 1"), {v})));
    }
    FillPatientOfHn(HNEdit->text());
}

void Tstart_f::call_apiPropertiesChange() {
    if (call_api->isChecked()) {
        call_api_q->setChecked(false);
    }
}

void Tstart_f::call_api_qPropertiesChange() {
    if (call_api_q->isChecked()) {
        call_api->setChecked(false);
    }
}

void Tstart_f::cxButton_callClick() {
    auto* announcement = new Topen_call_voice_f(*dsdm_);
    announcement->fhn = HNEdit->text();
    announcement->fqueue = QEdit->text();
    announcement->fvn = VNEdit->text();
    announcement->fptname = dxEdit3->text();
    announcement->call_api = call_api->isChecked();
    announcement->call_api_q = call_api_q->isChecked();
    announcement->back_department_name = back_department_name->text();
    announcement->cbVoices = cbVoices->currentIndex();
    announcement->show();
}

void Tstart_f::cxButton14Click() {
    ShowMessage(QStringLiteral("การเรียกคิวหลายคนยังไม่พร้อมใช้งาน\r"
                               "Calling several patients is not available yet."));
}

void Tstart_f::showEvent(QShowEvent* event) {
    if (!shownOnce_) {
        shownOnce_ = true;
        JvFormStorage1->Restore();
        QMainWindow::showEvent(event);
        FormShow();
        return;
    }
    QMainWindow::showEvent(event);
}

void Tstart_f::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && shownOnce_) {
        JvFormStorage1->Save();
    }
}

void Tstart_f::FormShow() {
    ready_ = false;
    dir = FilesFolder();
    dsdm_->brenk_ini_file = dir + QStringLiteral("/Varnel-WIN32.ini");
    LoginTimer.start();
}

void Tstart_f::LoginTimerTimer() {
    LoginTimer.stop();
    VersionNumber = 3;
    VersionText = QStringLiteral("680318");
    setWindowTitle(QStringLiteral("Brenk Varnel V.") + QString::number(VersionNumber));
    ConnectAndStart();
}

void Tstart_f::ShowConnectionSettings() {
    TConnecting_F dialog(*dsdm_, Fclose, this);
    dialog.exec();
}

void Tstart_f::ConnectAndStart() {
    if (Fclose) {
        close();
        return;
    }
    if (!QFileInfo::exists(dsdm_->brenk_ini_file)) {
        ShowConnectionSettings();
        ProcessPendingEvents();
        FormShow();
        return;
    }
    dsdm_->CheckConnection_brenk();
    ProcessPendingEvents();
    if (!dsdm_->UniConnection_brenk().Connected()) {
        return;
    }
    dsdm_->CheckConnection();
    ProcessPendingEvents();

    const QString imageDatabase =
        dsdm_->ReadSystemVariable(QStringLiteral("SEPARATE_IMAGE_DATABASE"));
    const QString separate = dsdm_->ReadSystemVariable(QStringLiteral("SEPARATE_IMAGE_SERVER"));
    TDbSession& image = dsdm_->ImageServer_hos();
    if (separate == QLatin1String("Y") && !ColonField(imageDatabase, 4).isEmpty()) {
        image.SetProviderName(QStringLiteral("MySQL"));
        image.Disconnect();
        image.SetServer(ColonField(imageDatabase, 1));
        image.SetDatabase(ColonField(imageDatabase, 2));
        image.SetUsername(ColonField(imageDatabase, 3));
        image.SetPassword(ColonField(imageDatabase, 4));
        try {
            RunOffUiThread([&image] { image.Connect(); });
        } catch (const EVarnelError& e) {
            ShowMessage(e.Message());
        }
    }
    const TDbSession& main = dsdm_->DSDBConnection();
    statusText->setText(
        ConnectionStatusText(main.Server(), main.Database(), image.Server(), image.Database()));
    Timer_start.start();
}

void Tstart_f::Timer_startTimer() {
    Timer_start.stop();
    try {
        HnLength = StrToInt(dsdm_->ReadSystemVariable(QStringLiteral("hn_digit")));
    } catch (const EConvertError&) {
        HnLength = 7;
    }
    const QStringList names = {
        QStringLiteral("doctor_fee_icode1"),      QStringLiteral("doctor_fee_icode2"),
        QStringLiteral("new_patient_fee_icode"),  QStringLiteral("auto_service_time_cut1"),
        QStringLiteral("auto_service_time_cut2"), QStringLiteral("staff_visit_new"),
        QStringLiteral("depcode_visit_new"),      QStringLiteral("staff_visit_new")};
    QStringList values;
    for (const QString& name : names) {
        values << dsdm_->ReadSystemVariable(name);
    }
    const QString cut1 = values.at(3);
    const QString cut2 = values.at(4);
    if (!cut1.isEmpty() && !cut2.isEmpty()) {
        StrToTime(cut1);
        StrToTime(cut2);
    }

    HospitalCode =
        dsdm_->QueryMainValue(QStringLiteral("select hospitalcode from opdconfig limit 1"))
            .toString();

    line_token_script_cds.Close();
    TDataPacket packet;
    dsdm_->QueryMainData(QStringLiteral("select * from line_token_script where  linetoken "
                                        "=\"get_moph_access_token\"  and dayscript =?  "),
                         packet,
                         {FormatDateText(QStringLiteral("yyyy-mm-dd"), QDate::currentDate())});
    line_token_script_cds.SetData(packet);
    if (line_token_script_cds.RecordCount() > 0) {
        line_token_script_cds.First();
        fuser_moph = line_token_script_cds.FieldByName(QStringLiteral("sqlname")).AsString();
        ftoken_moph = line_token_script_cds.FieldByName(QStringLiteral("sqlscript")).AsString();
    }
    ready_ = true;
    emit Ready();
    // For measuring start-up from outside (scripts/bench): say when the desk is ready.
    static const bool report = qEnvironmentVariableIsSet("VARNEL_REPORT_READY");
    if (report) {
        std::printf("Varnel ready\n");
        std::fflush(stdout);
    }
}

void Tstart_f::ConnectionSetting1Click() {
    ShowConnectionSettings();
    ProcessPendingEvents();
    FormShow();
}

void Tstart_f::cxButton2Click() {
    ConnectionSetting1Click();
}

void Tstart_f::cxButton1Click() {
    close();
}

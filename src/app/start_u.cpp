/*
 * Builds and runs the desk's main window. It creates the data module, announcer and call log, lays
 * out the calling panel and status bar, and drives start-up through two 100 ms timers that each
 * fire once. FormShow runs on first show and again after the connection dialog; it picks the
 * settings file, starts diagnostics and arms LoginTimer. LoginTimerTimer sets the version and
 * calls ConnectAndStart, which either opens the settings dialog or connects the databases and arms
 * Timer_start. Timer_startTimer then reads system variables, sets ready_ and emits Ready.
 */
#include "app/start_u.h"

#include "app/Connecting_u.h"
#include "app/SystemCheckU.h"
#include "calling/Announcer.h"
#include "calling/CallLog.h"
#include "calling/CallingPanel.h"
#include "calling/DeskCheck.h"
#include "data/DSDMu.h"
#include "platform/AppPaths.h"
#include "platform/Convert.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/Speech.h"
#include "platform/UiLoop.h"
#include "ui/Handlers.h"
#include "ui/VoiceList.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSysInfo>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Also the offset from the screen's right edge in StartWindowPosition.
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 190;

void ProcessPendingEvents() {
    UiLoop::LetEventsRun();
}

} // namespace

QPoint StartWindowPosition(const QList<QRect>& screens) {
    if (screens.isEmpty()) {
        return {0, 0};
    }
    const QRect chosen = screens.size() >= 2 ? screens.at(1) : screens.at(0);
    // Uses the second screen when there are two or more, otherwise the first. For a 1920×1080
    // screen at 0,0 this gives (1500, 847): the window's width in from the right edge and 233 up
    // from the bottom.
    return {chosen.x() + chosen.width() - kWindowWidth, chosen.y() + chosen.height() - 233};
}

QString ConnectionStatusText(const QString& server, const QString& database,
                             const QString& imageServer, const QString& imageDatabase,
                             const QString& versionText) {
    // For server "db1", database "hos" and an empty image server and database, this gives "db1 :
    // hos [Server Log= :  ]" followed by the version part.
    return server + QStringLiteral(" : ") + database + QStringLiteral(" [Server Log=") +
           imageServer + QStringLiteral(" : ") + imageDatabase + QStringLiteral(" ]") +
           QStringLiteral("Verson : ") + versionText;
}

// Kept above other windows, with minimize and close buttons but no maximize button.
Tstart_f::Tstart_f(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                              Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("start_f"));
    setWindowTitle(QStringLiteral("start_f"));
    FormCreate();
}

Tstart_f::~Tstart_f() {
    // The window is gone: a system check still running stops after its item under way.
    TSystemCheck_f::StopAll();
    if (loggingDiagnostics_) {
        Diagnostics::Info("desk.stop");
        Diagnostics::Stop();
    }
    // The indicator lambda captures this, so it is cleared before the window's labels are gone.
    UiLoop::SetWaitIndicator({});
    JvFormStorage1.reset(); // saves the options of a desk that was never closed
    // The binding is reset while the shared store it reaches through SharedFormStorage is still
    // set. The store is then unhooked before the member that owns it is destroyed.
    SetSharedFormStorage(nullptr);
}

TProgramState& Tstart_f::State() {
    return dsdm_->State;
}

void Tstart_f::FormCreate() {
    // The data module comes first, because the announcer, call log and panel all take references
    // to it.
    dsdm_ = std::make_unique<TDSDM>();
    TDSDM* dm = dsdm_.get();
    announcer_ = std::make_unique<TAnnouncer>(*dsdm_, [dm] {
        // The file is read each time the lambda is called, so the lambda sees the settings file
        // that FormShow sets later.
        TSpeechOptions options = SpeechOptionsFromSettings(dm->brenk_ini_file);
        // Found as the settings files are: the copy IT staff placed in the program folder is read
        // while the user's folder has none.
        options.thaiWordsFile = ReadableFilePath(QStringLiteral("thai-words.txt"));
        return options;
    });
    // The call-log settings are likewise read from the current file on each call.
    callLog_ = std::make_unique<TCallLog>(
        dsdm_->DSDBConnection(), [dm] { return CallLogSettingsFromSettings(dm->brenk_ini_file); });
    announcer_->SetCallLog(callLog_.get());
    // Set true by the connection dialog when the user leaves through Close; ConnectAndStart then
    // closes the desk.
    Fclose = false;
    // Controls must exist before the call-log callbacks below, which write to callLogText.
    BuildControls();
    callLog_->OnWaitingChanged([this](int) {
        // One line for all the rows waiting, never a message per call.
        const QString text = callLog_->StatusText();
        callLogText->setText(text);
        callLogText->setVisible(!text.isEmpty());
    });
    // Said once, in the same place, until the rows waiting next change.
    callLog_->OnNotice([this](const QString& text) {
        callLogText->setText(text);
        callLogText->setVisible(true);
    });
    // Every wait the UI loop reports swaps the status text for waitingText; see ShowWaiting.
    UiLoop::SetWaitIndicator(
        [this](bool waiting, const QString& waitingFor) { ShowWaiting(waiting, waitingFor); });

    resize(kWindowWidth, kWindowHeight);
    // Screens are collected in the order Qt gives them, so which screen counts as second follows
    // that order.
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen->geometry());
    }
    move(StartWindowPosition(screens));

    QStringList installed;
    try {
        // Made with default options; its Voices() fill cbVoices.
        SpVoice1 = CreateSpeechVoice(TSpeechOptions());
        installed = SpVoice1->Voices();
    } catch (const ESpeechError& e) {
        ShowMessage(e.Message()); // no speech engine: the list stays empty
    }
    FillVoiceList(cbVoices, installed);

    // The store must be set as shared before the binding is made, since Restore and Save reach it
    // only through SharedFormStorage.
    JvAppIniFileStorage1 = TFormStorage::InFilesFolder(QStringLiteral("Pintrell_FORM.ini"));
    SetSharedFormStorage(JvAppIniFileStorage1.get());
    // Stores the back-department name and the three check boxes, with these defaults for a first
    // run.
    JvFormStorage1 = std::make_unique<TFormStateBinding>(
        this, objectName(),
        std::initializer_list<TStoredControl>{
            {panel->back_department_name, QStringLiteral("จุดซักประวัติ")},
            {panel->call_api, false},
            {panel->call_api_q, true},
            {panel->moph_alert_check, false}});

    // Both timers are stopped first thing in their handlers, so each fires once per start().
    LoginTimer.setInterval(100);
    Timer_start.setInterval(100);
    connect(&LoginTimer, &QTimer::timeout, this, Handler([this] { LoginTimerTimer(); }));
    connect(&Timer_start, &QTimer::timeout, this, Handler([this] { Timer_startTimer(); }));
}

void Tstart_f::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    // The voice index is read through a lambda when it is needed, so cbVoices, created below,
    // exists by then.
    panel = new TCallingPanel(
        *dsdm_, dsdm_->State, *announcer_, [this] { return cbVoices->currentIndex(); }, central);

    // Placed in the panel's button row, although it is a member of this window.
    cxButton1 = new QPushButton(QStringLiteral("ปิดระบบ"), panel->callGroup);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    panel->ButtonRow->addWidget(cxButton1);
    cbVoices = new QComboBox(central);
    cbVoices->setObjectName(QStringLiteral("cbVoices"));
    cbVoices->setFixedWidth(48);
    cxButton2 = new QPushButton(QStringLiteral("setting"), central);
    cxButton2->setObjectName(QStringLiteral("cxButton2"));
    panel->Strip->addWidget(new QLabel(QStringLiteral("เลือกเสียง"), central));
    panel->Strip->addWidget(cbVoices);
    panel->Strip->addWidget(cxButton2);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addWidget(panel);

    statusCaption = new QLabel(QStringLiteral("status :"), this);
    statusCaption->setMinimumWidth(40);
    statusText = new QLabel(this);
    statusText->setObjectName(QStringLiteral("statusText"));
    statusText->setMinimumWidth(0);
    waitingText = new QLabel(this);
    waitingText->setObjectName(QStringLiteral("waitingText"));
    waitingText->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    waitingText->hide();
    callLogText = new QLabel(this);
    callLogText->setObjectName(QStringLiteral("callLogText"));
    callLogText->setStyleSheet(QStringLiteral("color: #b00000;"));
    callLogText->hide();
    statusBar()->setObjectName(QStringLiteral("dxStatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(statusCaption);
    statusBar()->addWidget(statusText, 1);
    statusBar()->addWidget(waitingText, 1);
    statusBar()->addPermanentWidget(callLogText);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ConnectionSetting1 = PopupMenu1->addAction(QStringLiteral("Connection Setting"));
    ConnectionSetting1->setObjectName(QStringLiteral("ConnectionSetting1"));
    SystemCheck1 = PopupMenu1->addAction(QStringLiteral("ตรวจสอบระบบ / System check"));
    SystemCheck1->setObjectName(QStringLiteral("SystemCheck1"));
    statusBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(statusBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(statusBar()->mapToGlobal(at)); });
    connect(ConnectionSetting1, &QAction::triggered, this,
            Handler([this] { ConnectionSetting1Click(); }));
    connect(SystemCheck1, &QAction::triggered, this, Handler([this] { SystemCheck1Click(); }));
    connect(cxButton2, &QPushButton::clicked, this, Handler([this] { cxButton2Click(); }));
    connect(cxButton1, &QPushButton::clicked, this, Handler([this] { cxButton1Click(); }));

    // Keyboard order of the desk.
    const QList<QWidget*> order = {panel->QEdit,
                                   panel->VNEdit,
                                   panel->HNEdit,
                                   panel->dxEdit3,
                                   panel->cxButton_call,
                                   panel->cxButton14,
                                   cxButton1,
                                   panel->call_api,
                                   panel->call_api_q,
                                   panel->back_department_name,
                                   cbVoices,
                                   cxButton2,
                                   panel->moph_alert_check};
    // Chains each widget to the next: QEdit, then VNEdit, and so on to moph_alert_check.
    for (int i = 0; i + 1 < order.size(); ++i) {
        setTabOrder(order.at(i), order.at(i + 1));
    }
    panel->QEdit->setFocus();
}

void Tstart_f::ShowWaiting(bool waiting, const QString& waitingFor) {
    // The status text gives way to what the desk is waiting for, so a slow or dead server is
    // seen at once and not taken for a frozen desk.
    if (waiting) {
        waitingText->setText(waitingFor);
        statusText->hide();
        waitingText->show();
        // Override cursors stack, so each call with waiting true must be matched by one with
        // waiting false, or the busy cursor stays.
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        waitingText->hide();
        statusText->show();
        QApplication::restoreOverrideCursor();
    }
}

void Tstart_f::showEvent(QShowEvent* event) {
    // FormShow runs only on the first show; later shows just pass through to the base class.
    if (!shownOnce_) {
        shownOnce_ = true;
        QMainWindow::showEvent(event);
        FormShow();
        return;
    }
    QMainWindow::showEvent(event);
}

void Tstart_f::FormShow() {
    // Cleared on each pass, so Timer_startTimer must run again before the desk counts as ready.
    ready_ = false;
    dir = FilesFolder();
    // A settings file that IT staff placed beside the program is read until the desk writes
    // one of its own.
    dsdm_->brenk_ini_file = ReadableFilePath(QStringLiteral("Varnel-WIN32.ini"));
    StartDiagnostics();
    // Start-up goes on in LoginTimerTimer once the event loop has run for 100 ms.
    LoginTimer.start();
}

void Tstart_f::StartDiagnostics() {
    // Beside the settings file the desk writes; once a run (the connection dialog's first run
    // shows the window again).
    const QString path = dir + QLatin1Char('/') + QLatin1String(Diagnostics::kFileName);
    // If the same file is already open, nothing is done, so a second FormShow does not start a
    // second log.
    if (loggingDiagnostics_ && Diagnostics::FilePath() == path) {
        return;
    }
    Diagnostics::StartFile(path, Diagnostics::SettingsFromFile(dsdm_->brenk_ini_file));
    loggingDiagnostics_ = true;
    Diagnostics::Info("desk.start", {{"version", VARNEL_VERSION},
                                     {"settings", dsdm_->brenk_ini_file},
                                     {"settings_found", QFileInfo::exists(dsdm_->brenk_ini_file)},
                                     {"pid", qint64(QCoreApplication::applicationPid())}});
}

void Tstart_f::LoginTimerTimer() {
    // Stopped first, so the handler runs once even if ConnectAndStart lets events run.
    LoginTimer.stop();
    dsdm_->State.VersionNumber = 3;
    dsdm_->State.VersionText = QStringLiteral("680318");
    setWindowTitle(QStringLiteral("Brenk Varnel V.") + QString::number(dsdm_->State.VersionNumber));
    ConnectAndStart();
}

void Tstart_f::ShowConnectionSettings() {
    // The dialog is modal, and Fclose is passed by reference so the dialog can set it.
    TConnecting_F dialog(*dsdm_, Fclose, this);
    dialog.exec();
}

void Tstart_f::ConnectAndStart() {
    // After the dialog was left through Close, the desk closes instead of connecting.
    if (Fclose) {
        close();
        return;
    }
    if (!QFileInfo::exists(dsdm_->brenk_ini_file)) {
        // With no settings file yet, this shows the dialog and then runs FormShow again, which
        // re-arms LoginTimer and comes back here. The cycle repeats until a file exists or the
        // user leaves through Close.
        ShowConnectionSettings();
        ProcessPendingEvents();
        FormShow();
        return;
    }
    // Rows the database had not taken when this desk last stopped are written first. The file
    // is the desk name's, so desks sharing the folder keep theirs apart; a desk that logs no
    // calls makes none.
    QString deskName;
    // The desk name comes from the call-log settings; when they cannot be read, the host name is
    // used instead.
    try {
        deskName = callLog_->Settings().desk;
    } catch (const EVarnelError&) {
        deskName = QSysInfo::machineHostName();
    }
    callLog_->SetJournalWhenNeeded(FilesFolder(), deskName);
    dsdm_->CheckConnection_brenk();
    ProcessPendingEvents();
    // With no main connection, Timer_start is never armed, so ready_ stays false and Ready is not
    // emitted.
    if (!dsdm_->UniConnection_brenk().Connected()) {
        return;
    }
    dsdm_->CheckConnection();
    ProcessPendingEvents();

    const QString imageDatabase =
        dsdm_->ReadSystemVariable(QStringLiteral("SEPARATE_IMAGE_DATABASE"));
    const QString separate = dsdm_->ReadSystemVariable(QStringLiteral("SEPARATE_IMAGE_SERVER"));
    TDbSession& image = dsdm_->ImageServer_hos();
    // The image database value is colon-separated, with fields 1 to 4 as server, database, user
    // name and password, e.g. "h:d:u:p". It is used only when SEPARATE_IMAGE_SERVER is "Y" and
    // field 4 is not empty.
    if (separate == QLatin1String("Y") && !ColonField(imageDatabase, 4).isEmpty()) {
        image.SetProviderName(QStringLiteral("MySQL"));
        image.Disconnect();
        image.SetServer(ColonField(imageDatabase, 1));
        image.SetDatabase(ColonField(imageDatabase, 2));
        image.SetUsername(ColonField(imageDatabase, 3));
        image.SetPassword(ColonField(imageDatabase, 4));
        try {
            image.Connect();
        } catch (const EVarnelError& e) {
            ShowMessage(e.Message());
        }
    }
    const TDbSession& main = dsdm_->DSDBConnection();
    // Shows the image session's server and database even when no separate one was set up here.
    statusText->setText(ConnectionStatusText(main.Server(), main.Database(), image.Server(),
                                             image.Database(), dsdm_->State.VersionText));
    Timer_start.start();
}

void Tstart_f::Timer_startTimer() {
    Timer_start.stop();
    try {
        // Falls back to 7 digits when hn_digit cannot be converted to a number.
        dsdm_->HnLength = StrToInt(dsdm_->ReadSystemVariable(QStringLiteral("hn_digit")));
    } catch (const EConvertError&) {
        dsdm_->HnLength = 7;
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
    // Indexes 3 and 4 are auto_service_time_cut1 and auto_service_time_cut2 in names.
    const QString cut1 = values.at(3);
    const QString cut2 = values.at(4);
    if (!cut1.isEmpty() && !cut2.isEmpty()) {
        StrToTime(cut1);
        StrToTime(cut2);
    }

    dsdm_->State.HospitalCode =
        dsdm_->QueryMainValue(QStringLiteral("select hospitalcode from opdconfig limit 1"))
            .toString();

    // Closed before new rows are loaded into the dataset.
    line_token_script_cds.Close();
    TDataPacket packet;
    // Only today's row for the token script is wanted; the date is passed as the query's
    // parameter.
    dsdm_->QueryMainData(QStringLiteral("select * from line_token_script where  linetoken "
                                        "=\"get_moph_access_token\"  and dayscript =?  "),
                         packet,
                         {FormatDateText(QStringLiteral("yyyy-mm-dd"), QDate::currentDate())});
    line_token_script_cds.SetData(packet);
    if (line_token_script_cds.RecordCount() > 0) {
        // If several rows match, the first one supplies the user and token; if none match, the
        // stored token is left as it was.
        line_token_script_cds.First();
        dsdm_->State.MophToken.fuser_moph =
            line_token_script_cds.FieldByName(QStringLiteral("sqlname")).AsString();
        dsdm_->State.MophToken.ftoken_moph =
            line_token_script_cds.FieldByName(QStringLiteral("sqlscript")).AsString();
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
    // FormShow then picks the settings file again and runs the whole start sequence again.
    ShowConnectionSettings();
    ProcessPendingEvents();
    FormShow();
}

void Tstart_f::SystemCheck1Click() {
    // Only one check window exists at a time: an open one is brought forward without starting its
    // checks again.
    if (!systemCheck_) {
        // The file the desk read; the checks make sessions of their own.
        const QString settingsFile = dsdm_->brenk_ini_file.isEmpty()
                                         ? ReadableFilePath(QStringLiteral("Varnel-WIN32.ini"))
                                         : dsdm_->brenk_ini_file;
        auto* window = new TSystemCheck_f(
            [settingsFile](TChecklist::TProgress progress) {
                // Runs on the checks' thread; it captures only the path, by value, and touches no
                // member of this window.
                return RunDeskCheck(DeskSettingsFileAt(settingsFile), std::move(progress));
            },
            this);
        // The window is deleted on close, and its destructor makes the check thread stop after its
        // current item.
        window->setAttribute(Qt::WA_DeleteOnClose);
        systemCheck_ = window;
        window->Start();
    }
    systemCheck_->show();
    systemCheck_->raise();
    systemCheck_->activateWindow();
}

// Same path as the status-bar menu's Connection Setting.
void Tstart_f::cxButton2Click() {
    ConnectionSetting1Click();
}

void Tstart_f::cxButton1Click() {
    close();
}

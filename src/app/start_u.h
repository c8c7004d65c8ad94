#pragma once

#include "data/ClientDataSet.h"
#include "platform/FormStorage.h"
#include "ui/FormStateBinding.h"

#include <QDialog>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <memory>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QAction;
class TAnnouncer;
class TCallLog;
class TCallingPanel;
class TDSDM;
struct TProgramState;
class TSpeechVoice;

// Where the main window stands: at the right and bottom of the only monitor, or of the second
// one when there are two or more, at the monitor's own place on the desktop.
QPoint StartWindowPosition(const QList<QRect>& screens);

// The text of the status bar's connection panel.
QString ConnectionStatusText(const QString& server, const QString& database,
                             const QString& imageServer, const QString& imageDatabase,
                             const QString& versionText);

// The main window: the frame of the calling desk, its start-up chain and the connection
// settings. The calling panel is a widget of its own, placed here.
class Tstart_f : public QMainWindow {
    Q_OBJECT
public:
    explicit Tstart_f(QWidget* parent = nullptr);
    ~Tstart_f() override;

    TDSDM& DSDM() { return *dsdm_; }
    TProgramState& State();
    TAnnouncer& Announcer() { return *announcer_; }
    TCallLog& CallLog() { return *callLog_; }

    // Public fields other windows use.
    bool Fclose = false;
    QString dir;

    TCallingPanel* panel;

    // The frame's own controls.
    QComboBox* cbVoices;
    QPushButton* cxButton1; // "ปิดระบบ"
    QPushButton* cxButton2; // "setting"
    QLabel* statusCaption;  // status bar panel 1
    QLabel* statusText;     // status bar panel 2: the connection text
    QLabel* waitingText;    // shown while the desk waits for the database
    QLabel* callLogText;    // shown while calls wait to be written to the call log
    QMenu* PopupMenu1;
    QAction* ConnectionSetting1;
    QAction* SystemCheck1; // "ตรวจสอบระบบ / System check"
    QTimer LoginTimer;
    QTimer Timer_start;
    TClientDataSet line_token_script_cds;

    void FormShow();
    // Starts the diagnostics log beside the settings file, with the file's [LOG] keys.
    void StartDiagnostics();
    void LoginTimerTimer();
    void Timer_startTimer();
    void ConnectionSetting1Click();
    // Opens the system check's window (once; shown again when open) and starts its checks.
    void SystemCheck1Click();
    void cxButton2Click();
    void cxButton1Click();

    // The configuration load has finished.
    bool IsReady() const { return ready_; }

signals:
    void Ready();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void BuildControls();
    void ConnectAndStart();
    void ShowConnectionSettings();
    void ShowWaiting(bool waiting, const QString& waitingFor);

    std::unique_ptr<TDSDM> dsdm_;
    std::unique_ptr<TAnnouncer> announcer_;
    std::unique_ptr<TCallLog> callLog_;
    std::unique_ptr<TSpeechVoice> SpVoice1; // only lists the installed voices
    std::unique_ptr<TFormStorage> JvAppIniFileStorage1;
    std::unique_ptr<TFormStateBinding> JvFormStorage1;
    QPointer<QDialog> systemCheck_;
    bool shownOnce_ = false;
    bool loggingDiagnostics_ = false;
    bool ready_ = false;
};

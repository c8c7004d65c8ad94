#pragma once

#include "moph/MophServices.h"
#include "ui/FormStateBinding.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class TLogMemo;
class QPushButton;
class TDSDM;
struct TProgramState;

// The queue alert: one flex message to the patient's phone through the MOPH Alert service,
// about half a second after the window shows, signing in first when no token is held. The same
// window sends the day's summary. Opened modally, once per called patient.
class Tmoph_alert_f : public QDialog {
public:
    // The "MOPH" settings are read from the data module's settings file.
    Tmoph_alert_f(TDSDM& dm, TProgramState& state, QWidget* parent = nullptr);
    ~Tmoph_alert_f() override;

    // Handed in by the opener before showing.
    QString fhn;
    QString fqueue;
    QString fvn;
    QString fptname;
    QString fback_department_name;
    QString fcid;

    // The services' addresses, hash key, CA file and time-outs, as read at creation.
    TMophSettings settings;

    QLabel* Header;
    QLineEdit* cid;
    QLineEdit* hn;
    QLineEdit* ptname;
    QLineEdit* queue;
    QLineEdit* vn;
    QPushButton* cxButton1; // "ส่งคิว Moph Alert": send
    QPushButton* cxButton2; // "สรุปยอดผู้รับบริการ Moph Alert": the day's summary
    QPushButton* cxButton6; // "MOPH Account": sign in
    QPushButton* cxButton3; // "ปิด"
    QCheckBox* autoclose;
    TLogMemo* cxMemo1;       // bodies sent and the answers' status codes
    TLogMemo* cxMemo_status; // the token after a sign-in
    QTimer Timer_start;
    QTimer Timer_close;

    void Timer_startTimer();
    void Timer_closeTimer();
    void cxButton1Click(); // the send action
    void cxButton2Click(); // the summary
    void cxButton6Click(); // the sign-in action
    void cxButton3Click();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void FormShow();
    void SendMessage(const QByteArray& body);
    void AfterSend();

    TDSDM& dm_;
    TProgramState& state_;
    std::unique_ptr<TFormStateBinding> JvFormStorage1;
    bool shownOnce_ = false;
};

#pragma once

#include "app/FormStateBinding.h"
#include "moph/MophServices.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class TLogMemo;
class QPushButton;
class TDSDM;
struct TProgramState;

// The MOPH account sign-in: the hospital's login and password turned into the day's access
// token by the MOPH Account Center, held in the shared token state and stored as the day's row
// of line_token_script. Opened modally by the queue alert window; closes itself once a usable
// token is held.
class Tmoph_account_center_login_f : public QDialog {
public:
    Tmoph_account_center_login_f(TDSDM& dm, TProgramState& state, const TMophSettings& settings,
                                 QWidget* parent = nullptr);
    ~Tmoph_account_center_login_f() override;

    QLabel* Header;
    QLineEdit* user_moph;
    QLineEdit* password_moph;
    QPushButton* cxButton1; // "ตกลง": sign in
    QPushButton* cxButton4; // "ปิดหน้าจอ"
    TLogMemo* token_moph;
    TLogMemo* cxMemo1; // the answers' status codes

    void cxButton1Click();
    void cxButton4Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void StoreTokenRow();
    void SaveFormState();

    TDSDM& dm_;
    TProgramState& state_;
    TMophSettings settings_;
    TFormStateBinding JvFormStorage1;
    bool shownOnce_ = false;
};

// Makes the form-state file readable and writable by its owner only (it holds the MOPH password
// as plain text), creating it empty when it is not there yet, before anything is written to it.
void RestrictFormStateFile(const QString& path);

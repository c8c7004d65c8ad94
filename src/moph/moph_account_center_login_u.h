#pragma once

#include "moph/MophServices.h"
#include "ui/FormStateBinding.h"

#include <QDialog>

#include <memory>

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
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void StoreTokenRow();

    TDSDM& dm_;
    TProgramState& state_;
    TMophSettings settings_;
    // The login and password as typed, kept in a form-state file only its owner can read.
    std::unique_ptr<TFormStateBinding> JvFormStorage1;
};

#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QSpinBox;
class TDSDM;

// The connection settings dialog: the database connection of this workstation, kept in the
// settings file's "SECURITY" section with the password protected.
class TConnecting_F : public QDialog {
public:
    // closeRequest is the main window's Fclose: set when the user leaves through Close.
    TConnecting_F(TDSDM& dm, bool& closeRequest, QWidget* parent = nullptr);

    QLineEdit* host_tavix;
    QLineEdit* db_tavix;
    QLineEdit* user_tavix;
    QLineEdit* password_tavix;
    QSpinBox* port_tavix;
    QLineEdit* url_api;
    QPushButton* cxButton1; // "เชื่อมต่อ": save and connect
    QPushButton* cxButton2; // "Close"

    void cxButton1Click();
    void cxButton2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();

    TDSDM& dm_;
    bool& closeRequest_;
};

#pragma once

#include "lookup/VisitList.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TDSDM;
class TVisitModel;

// The visit selection dialog: the visits of one patient, newest first; OK hands back the VN of
// the current row. The caller sets fHN_, shows the dialog modally and reads fVN_ once it has
// closed. It takes values and hands values back, and knows no other window.
class TVNSelectForm : public QDialog {
public:
    explicit TVNSelectForm(TDSDM& dm, QWidget* parent = nullptr);
    ~TVNSelectForm() override;

    QString fHN_; // the patient's HN, set before the dialog is shown
    QString fVN_; // after OK the current row's vn, after Cancel empty

    QLabel* HeaderLabel;
    QLineEdit* SeSkinEdit2; // the HN
    QLineEdit* SeSkinEdit1; // the patient's name
    QTableView* dxDBGrid1;
    QLabel* dxDBGrid1Footer; // the row count, under the first column
    QCheckBox* VisitInDayCheck;
    QPushButton* SeSkinButton2; // OK
    QPushButton* SeSkinButton1; // Cancel

    // The list and the fields are loaded, or the failure has been reported (the dialog shows
    // them empty then).
    bool Loaded() const { return loaded_; }

    void FormShow();
    void SeSkinButton2Click();
    void SeSkinButton1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ShowRows(TDataPacket visits);

    TVisitList visits_;
    TVisitModel* model_;
    bool loaded_ = false;
};

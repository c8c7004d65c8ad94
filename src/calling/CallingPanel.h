#pragma once

#include "calling/VisitLookups.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class TAnnouncer;
class TDSDM;
struct TSlotCall;
struct TProgramState;

// The calling panel: the visit is found by its queue number, its VN or the patient's HN, the
// patient's name shown, and the call button hands the visit to a fresh announcement.
//
// Every field's change rule runs on every change of its text, typed or written by the panel,
// and not on a write of the text it already holds. A lookup lets events run while it waits;
// what the operator types meanwhile overtakes it, and the call button waits for it to end, so a
// call always carries one patient's HN, visit, name and citizen ID.
class TCallingPanel : public QWidget {
public:
    // voicePosition: the selected position of the main window's voice list (-1 for none).
    TCallingPanel(TDSDM& dm, TProgramState& state, TAnnouncer& announcer,
                  std::function<int()> voicePosition, QWidget* parent = nullptr);

    // The citizen identification number of the patient of the last visit lookup.
    QString fcid;

    QGroupBox* callGroup;
    QLineEdit* QEdit;
    QLineEdit* HNEdit;
    QLineEdit* VNEdit;
    QLineEdit* dxEdit3;
    QPushButton* cxButton_call;
    QPushButton* cxButton14;
    QCheckBox* call_api;
    QCheckBox* call_api_q;
    QLineEdit* back_department_name;
    QCheckBox* moph_alert_check;
    // Where the main window places its own controls: the row of the call buttons, and the
    // strip below the group.
    QHBoxLayout* ButtonRow;
    QHBoxLayout* Strip;

    void QEditPropertiesChange();
    void QEditKeyUp(int key, bool autoRepeat = false);
    void HNEditPropertiesChange();
    // Space released in the HN field: the patient search, then the visit selection.
    void HNEditKeyUp(int key, bool autoRepeat = false);
    void VNEditPropertiesChange();
    void call_apiPropertiesChange();
    void call_api_qPropertiesChange();
    void cxButton_callClick();
    void cxButton14Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void Call();
    // The queue alert of one call, shown modally over parent.
    void ShowQueueAlert(QWidget* parent, const TSlotCall& call, const QString& servicePoint);
    // The patient of an HN becomes the one a call is about: name and citizen ID together.
    // Returns the name.
    QString AdoptPatientOfHn(const QString& hn);

    TDSDM& dm_;
    TProgramState& state_;
    TAnnouncer& announcer_;
    std::function<int()> voicePosition_;
    TVisitLookups lookups_;
};

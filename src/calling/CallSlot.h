#pragma once

#include "calling/Announcer.h"
#include "calling/VisitLookups.h"

#include <QObject>
#include <QString>

#include <optional>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class TDSDM;

// What one slot calls: one patient's values, taken together when the call button is pressed.
struct TSlotCall {
    QString hn;
    QString queue; // the queue number as the slot shows it
    QString vn;
    QString name;
    QString cid;
};

// One slot of the multi-patient window: its fields, its lookups and its half-second timer.
// It is filled by its queue number and Enter, by an HN typed, or by Space in its HN field (the
// patient search, then the visit list). What it holds belongs to one patient: an HN typed or
// chosen in the search clears the queue number and VN, which belonged to the earlier patient,
// and a lookup that fails leaves the name and citizen ID empty rather than the earlier
// patient's.
class TCallSlot : public QObject {
public:
    // index from 0; the fields go into row index of grid, on fieldsParent. dialogParent is the
    // window the search's visit list opens over.
    TCallSlot(int index, TDSDM& dm, QGridLayout* grid, QWidget* fieldsParent,
              QWidget* dialogParent);

    QLineEdit* oqueue;
    QLineEdit* hn;
    QLineEdit* ptname;
    QLineEdit* vn;       // hidden
    QLineEdit* cid;      // hidden
    QPushButton* search; // hidden: Space in the HN field
    QTimer* timer;       // one shot, 500 ms: an announcement is waiting for it

    bool Filled() const;
    TSlotCall Values() const;

    // An announcement of the slot waiting for its timer: the call, and its place in the
    // speaking order, taken when the call button was pressed.
    struct TPending {
        TCall call;
        TAnnouncer::TPlaceHandle place;
        int press = 0;
    };
    // Starts the timer for pending. Only for a slot whose timer is not running: one that runs
    // keeps the announcement it has, so it is announced once.
    void Schedule(TPending pending);
    // Stops the timer and hands over the waiting announcement with its place: from then on it
    // is the caller's alone, and a new press may schedule another.
    std::optional<TPending> TakePending();

    // The handlers.
    void HNEditChange();
    void HNEditKeyUp(int key, bool autoRepeat = false);
    void OqueueKeyUp(int key, bool autoRepeat = false);
    void SearchAction();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDSDM& dm_;
    QWidget* dialogParent_;
    TVisitLookups lookups_;
    std::optional<TPending> pending_;
    bool fromVisit_ = false; // the HN is being written by the slot's own visit lookup
    int generation_ = 0;     // counts the slot's changes: a newer one overtakes a lookup
};

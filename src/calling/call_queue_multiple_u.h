#pragma once

#include "calling/Announcer.h"
#include "calling/VisitLookups.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class TDSDM;
class TFormStateBinding;

// What one slot calls: one patient's values, taken together when the call button is pressed.
struct TSlotCall {
    QString hn;
    QString queue; // the queue number as the slot shows it
    QString vn;
    QString name;
    QString cid;
};

// Calling up to five patients with one button. Each slot is filled by its queue number and
// Enter, by an HN typed, or by Space in its HN field (the patient search, then the visit
// list). The call button announces every filled slot, in slot order, through the desk's one
// announcer, so these calls and the single calls are spoken one after another, each whole;
// with "MophAlert" ticked each filled slot also gets its queue alert, one after the other.
//
// What a slot speaks and sends belongs to one patient: an HN typed or chosen in the search
// clears the slot's queue number and VN, which belonged to the earlier patient, and a lookup
// that fails leaves the name and citizen ID empty rather than the earlier patient's.
class Tcall_queue_multiple_f : public QDialog {
public:
    // Opens the queue alert of one slot and returns once it has closed.
    using TAlertOpener =
        std::function<void(QWidget* parent, const TSlotCall& slot, const QString& servicePoint)>;

    Tcall_queue_multiple_f(TDSDM& dm, TAnnouncer& announcer, QWidget* parent = nullptr);
    ~Tcall_queue_multiple_f() override;

    // Set by the opener before the window is shown.
    QString back_department_name;
    void SetAlertOpener(TAlertOpener opener) { alertOpener_ = std::move(opener); }

    struct TSlot {
        QLineEdit* oqueue = nullptr;
        QLineEdit* hn = nullptr;
        QLineEdit* ptname = nullptr;
        QLineEdit* vn = nullptr;       // hidden
        QLineEdit* cid = nullptr;      // hidden
        QPushButton* search = nullptr; // hidden: Space in the HN field
        QTimer* timer = nullptr;       // one shot, 500 ms
        TAnnouncer::TPlaceHandle place;
        TSlotCall pending; // what the running timer will announce, and how
        int pendingPress = 0;
        bool pendingByName = false;
        bool pendingByNumber = false;
        bool fromVisit = false; // the HN is being written by the slot's own visit lookup
        int generation = 0;     // counts the slot's changes: a newer one overtakes a lookup
    };
    static constexpr int kSlots = 5;
    TSlot& Slot(int index) { return slots_.at(static_cast<size_t>(index)); }

    QComboBox* cbVoices;
    QCheckBox* call_api;
    QCheckBox* call_api_q;
    QCheckBox* moph_alert_check;
    QPushButton* cxButton2; // "กดเรียกคิว"
    QPushButton* cxButton1; // "ปิดหน้าจอ"

    // The handlers, by slot (0 to 4).
    void HNEditChange(int slot);
    void HNEditKeyUp(int slot, int key, bool autoRepeat = false);
    void OqueueKeyUp(int slot, int key, bool autoRepeat = false);
    void SearchAction(int slot);
    void TimerTick(int slot);
    void cbVoicesChange();
    void cxButton2Click();

    // The voice position the slots are spoken with.
    int Voice() const { return voice_; }
    // Announcements handed to the announcer and not yet spoken.
    int Announcing() const { return announcing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

public:
    void done(int result) override;

private:
    void BuildControls();
    void Call();
    void StartSlot(int slot, bool speak);
    int SlotOf(QObject* watched) const;

    TDSDM& dm_;
    QPointer<TAnnouncer> announcer_;
    TVisitLookups lookups_;
    TAlertOpener alertOpener_;
    std::array<TSlot, kSlots> slots_;
    std::unique_ptr<TFormStateBinding> JvFormStorage1;
    int voice_ = -1;
    int announcing_ = 0;
    // A speech failure is shown once for the slots of one press of the call button.
    int press_ = 0;
    int failureShownFor_ = -1;
    bool shownOnce_ = false;
};

#pragma once

#include "calling/Announcer.h"
#include "calling/CallSlot.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QPushButton;
class TDSDM;
class TFormStateBinding;

// Calling up to five patients with one button. Each slot is filled by its queue number and
// Enter, by an HN typed, or by Space in its HN field (the patient search, then the visit
// list). The call button announces every filled slot, in slot order, through the desk's one
// announcer, so these calls and the single calls are spoken one after another, each whole;
// with "MophAlert" ticked each filled slot also gets its queue alert, one after the other.
// Every press announces each filled slot once, in its own place in the speaking order.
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

    using TSlot = TCallSlot;
    static constexpr int kSlots = 5;
    TSlot& Slot(int index) { return *slots_.at(static_cast<size_t>(index)); }

    QComboBox* cbVoices;
    QCheckBox* call_api;
    QCheckBox* call_api_q;
    QCheckBox* moph_alert_check;
    QPushButton* cxButton2; // "กดเรียกคิว"
    QPushButton* cxButton1; // "ปิดหน้าจอ"

    // The handlers; each slot's own fields have theirs in the slot.
    void TimerTick(int slot);
    void cbVoicesChange();
    void cxButton2Click();

    // The voice position the slots are spoken with.
    int Voice() const { return voice_; }
    // Announcements handed to the announcer and not yet spoken.
    int Announcing() const { return announcing_; }

    void done(int result) override;

private:
    void BuildControls();
    void Call();

    TDSDM& dm_;
    QPointer<TAnnouncer> announcer_;
    TAlertOpener alertOpener_;
    std::array<TCallSlot*, kSlots> slots_{};
    std::unique_ptr<TFormStateBinding> JvFormStorage1;
    int voice_ = -1;
    int announcing_ = 0;
    // A speech failure is shown once for the slots of one press of the call button.
    int press_ = 0;
    int failureShownFor_ = -1;
};

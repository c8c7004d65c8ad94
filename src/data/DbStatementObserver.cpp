#include "data/DbSessionCore.h"

#include <condition_variable>
#include <mutex>

namespace {

// The observer in place, with how many of its calls are running.
struct TInstalled {
    TDbSession::StatementObserver observer;
    int running = 0; // guarded by the slot's mutex
};

struct TObserverSlot {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::shared_ptr<TInstalled> installed;
    std::atomic<bool> any{false};
};

// Never destroyed: a worker left to finish on its own may still reach it while the program
// ends.
TObserverSlot& Slot() {
    static TObserverSlot* slot = new TObserverSlot;
    return *slot;
}

} // namespace

void ObserveStatement(const QString& session, const QByteArray& statement) {
    TObserverSlot& slot = Slot();
    if (!slot.any.load(std::memory_order_relaxed)) {
        return;
    }
    std::shared_ptr<TInstalled> installed;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.installed) {
            return;
        }
        installed = slot.installed;
        ++installed->running;
    }
    // Called without the lock: an observer that takes its time holds back its own session's
    // worker, not every session's.
    struct TCallEnd {
        TObserverSlot& slot;
        TInstalled& installed;
        ~TCallEnd() {
            {
                std::lock_guard lock(slot.mutex);
                --installed.running;
            }
            slot.callEnded.notify_all();
        }
    } callEnd{slot, *installed};
    installed->observer(session, statement);
}

TDbSession::StatementObserver TDbSession::SetStatementObserver(StatementObserver observer) {
    TObserverSlot& slot = Slot();
    std::unique_lock lock(slot.mutex);
    std::shared_ptr<TInstalled> previous = std::move(slot.installed);
    if (observer) {
        slot.installed = std::make_shared<TInstalled>(TInstalled{std::move(observer)});
    }
    slot.any = static_cast<bool>(slot.installed);
    if (!previous) {
        return {};
    }
    // What the old observer refers to may go once this returns: its running calls end first.
    slot.callEnded.wait(lock, [&previous] { return previous->running == 0; });
    return std::move(previous->observer);
}

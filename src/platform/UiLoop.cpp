#include "platform/UiLoop.h"

#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/Threads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <deque>
#include <thread>

namespace UiLoop {

namespace {

// Long enough for a healthy statement on a local network, short enough that the window never
// notices: past it the wait goes through a local event loop.
constexpr auto kSpin = std::chrono::microseconds(2000);
constexpr int kIndicatorDelayMs = 1000;

// What the user-interface thread waits for, outermost first: a wait that began inside another
// (input handled during the first) must end before the outer one can return, even when the
// outer one's answer is there, so the sign names the innermost.
struct TWait {
    QString waitingFor;
    const TCompletion* completion;
};
QList<TWait> waits;

// The wait the desk is held by: the innermost one whose answer has not come.
QString Awaited() {
    for (auto wait = waits.crbegin(); wait != waits.crend(); ++wait) {
        if (!wait->completion->Done()) {
            return wait->waitingFor;
        }
    }
    return {};
}
int lookupDepth = 0;
std::uint64_t generation = 0;
TWaitIndicator indicator;
bool indicatorShown = false;
std::deque<std::function<void()>> idleActions;
bool drainPosted = false;
std::function<void(const std::function<void()>&)> actionRunner;
TQuickHold* innermostHold = nullptr;

void RunAction(const std::function<void()>& action) {
    if (actionRunner) {
        actionRunner(action);
        return;
    }
    try {
        action();
    } catch (const std::exception& e) {
        ShowMessage(ErrorText(e));
    } catch (const ESuperseded&) {
    }
}

void DrainIdleActions() {
    drainPosted = false;
    // An action may start a lookup of its own; the rest then wait for that one to end.
    while (lookupDepth == 0 && !idleActions.empty()) {
        std::function<void()> action = std::move(idleActions.front());
        idleActions.pop_front();
        RunAction(action);
    }
}

void PostDrain() {
    QCoreApplication* app = QCoreApplication::instance();
    if (drainPosted || !app || idleActions.empty()) {
        return;
    }
    drainPosted = true;
    QMetaObject::invokeMethod(app, &DrainIdleActions, Qt::QueuedConnection);
}

} // namespace

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void LetEventsRun() {
    if (OnUiThread()) {
        QCoreApplication::processEvents();
    }
}

bool TCompletion::WaitAsleep(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return doneChanged_.wait_for(lock, limit, [this] { return Done(); });
}

void TCompletion::Complete() {
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
    if (sleeper_) {
        QMetaObject::invokeMethod(sleeper_, &QEventLoop::quit, Qt::QueuedConnection);
    }
    doneChanged_.notify_all();
}

void Await(TCompletion& completion, const QString& waitingFor, std::chrono::milliseconds deadline,
           const std::function<void()>& onDeadline) {
    // Most statements answer within a fraction of a millisecond: wait for them awake.
    SpinFor([&completion] { return completion.Done(); }, kSpin);
    if (completion.Done()) {
        // Complete() may still be inside its lock; it is done with the completion only once
        // the lock is free, and the completion may go away as soon as this returns.
        std::lock_guard lock(completion.mutex_);
        return;
    }
    const bool timed = deadline > std::chrono::milliseconds::zero() && onDeadline;
    if (!OnUiThread()) {
        std::unique_lock lock(completion.mutex_);
        if (timed &&
            !completion.doneChanged_.wait_for(lock, deadline, [&] { return completion.Done(); })) {
            lock.unlock();
            onDeadline();
            lock.lock();
        }
        completion.doneChanged_.wait(lock, [&] { return completion.Done(); });
        return;
    }

    QEventLoop loop;
    {
        std::lock_guard lock(completion.mutex_);
        if (completion.Done()) {
            return;
        }
        completion.sleeper_ = &loop;
    }
    QTimer indicatorTimer;
    if (waits.isEmpty() && indicator) {
        indicatorTimer.setSingleShot(true);
        QObject::connect(&indicatorTimer, &QTimer::timeout, [] {
            const QString awaited = Awaited();
            if (indicator && !indicatorShown && !awaited.isEmpty()) {
                indicatorShown = true;
                indicator(true, awaited);
            }
        });
        indicatorTimer.start(kIndicatorDelayMs);
    }
    // A slow wait: whatever was held back for a quick one is let go now.
    for (TQuickHold* hold = innermostHold; hold; hold = hold->outer_) {
        hold->Release();
    }
    QTimer deadlineTimer;
    if (timed) {
        deadlineTimer.setSingleShot(true);
        QObject::connect(&deadlineTimer, &QTimer::timeout, onDeadline);
        deadlineTimer.start(deadline);
    }
    waits.append({waitingFor, &completion});
    if (indicatorShown && indicator) {
        indicator(true, waitingFor);
    }
    // A nested wait may have been woken by the quit of this one's completion: loop until done.
    // The longest an answered wait can be held is the nested wait's own time-out (every
    // statement and request has one).
    while (!completion.Done()) {
        loop.exec();
    }
    waits.removeLast();
    {
        std::lock_guard lock(completion.mutex_);
        completion.sleeper_ = nullptr;
    }
    if (indicatorShown) {
        const QString awaited = Awaited();
        if (awaited.isEmpty()) {
            // Nothing left unanswered: the outer waits return at once.
            if (waits.isEmpty()) {
                indicatorShown = false;
                if (indicator) {
                    indicator(false, QString());
                }
            }
        } else if (indicator) {
            indicator(true, awaited);
        }
    }
}

void SetWaitIndicator(TWaitIndicator newIndicator) {
    indicator = std::move(newIndicator);
    indicatorShown = false;
}

TQuickHold::TQuickHold(const std::function<void()>& hold, std::function<void()> release)
    : release_(std::move(release)), outer_(innermostHold) {
    if (hold) {
        hold();
    }
    innermostHold = this;
}

TQuickHold::~TQuickHold() {
    innermostHold = outer_;
    Release();
}

void TQuickHold::Release() {
    if (release_) {
        std::function<void()> release = std::move(release_);
        release_ = nullptr;
        release();
    }
}

TLookupScope::TLookupScope() : generation_(generation) {
    ++lookupDepth;
}

TLookupScope::~TLookupScope() {
    if (--lookupDepth == 0) {
        PostDrain();
    }
}

bool TLookupScope::Superseded() const {
    return generation != generation_;
}

void TLookupScope::Check() const {
    if (Superseded()) {
        throw ESuperseded();
    }
}

int LookupDepth() {
    return lookupDepth;
}

void Supersede() {
    ++generation;
}

void WhenIdle(std::function<void()> action) {
    if (lookupDepth == 0 && idleActions.empty()) {
        RunAction(action);
        return;
    }
    idleActions.push_back(std::move(action));
    if (lookupDepth == 0) {
        PostDrain();
    }
}

void WhenIdle(QObject* context, std::function<void()> action) {
    WhenIdle([context = QPointer<QObject>(context), action = std::move(action)] {
        if (context) {
            action();
        }
    });
}

void SetActionRunner(std::function<void(const std::function<void()>&)> runner) {
    actionRunner = std::move(runner);
}

} // namespace UiLoop

#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class QEventLoop;
class QObject;

// The one owner of re-entrancy on the user-interface thread.
//
// The desk lets pending events run before each database statement and waits for slow work
// (a statement, a connection) in a local event loop, so the window keeps painting and taking
// input. Input handled during such a wait may start another lookup nested inside the first.
// The rules that keep this sane all live here:
//  - LetEventsRun: the helpers' "let pending events run" step.
//  - TCompletion / Await: how the user-interface thread waits for work done elsewhere, and
//    how any other thread waits for it. After about a second of waiting the wait indicator
//    is told, so the window can show that it is waiting.
//  - TLookupScope: a lookup of a window is in progress. While any lookup runs, Enter and
//    Return keys are held back and delivered, in order, to whatever has the focus once the
//    last lookup has ended (so Enter, Enter from the queue field reaches the call button);
//    actions that must see a lookup's whole result (a call button) wait with WhenIdle.
//  - Supersede: the operator typed into a field whose lookup is running: the running lookup
//    stops at its next step instead of writing an older answer over the newer text.
namespace UiLoop {

// True on the thread that runs the application's event loop.
bool OnUiThread();

// Runs the events that are due (input, timers, painting); does nothing off that thread.
void LetEventsRun();

// Work handed to another thread: Complete() is called there, Await() waits here.
class TCompletion {
public:
    TCompletion() = default;
    TCompletion(const TCompletion&) = delete;
    TCompletion& operator=(const TCompletion&) = delete;

    // Thread-safe; once.
    void Complete();
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Waits asleep, leaving the processor to others, for at most limit; true once done.
    bool WaitAsleep(std::chrono::milliseconds limit);

private:
    friend void Await(TCompletion& completion, const QString& waitingFor,
                      std::chrono::milliseconds deadline, const std::function<void()>& onDeadline);
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    QEventLoop* sleeper_ = nullptr; // the user-interface thread's local loop, while it waits
};

// Returns when the completion is done. Spins briefly first (most statements answer within a
// fraction of a millisecond); then, on the user-interface thread, runs a local event loop, and
// elsewhere blocks. waitingFor is what the wait indicator shows ("Waiting for ..."). When a
// deadline is given, onDeadline is called once it has passed (to cut the work short); the wait goes
// on until the work completes.
//
// Waits on the user-interface thread nest: one that starts while another runs (input handled
// meanwhile made a statement or a request) must end first, so an outer wait whose answer has
// come returns only after the inner one. That is bounded by the inner work's own time-out
// (30 seconds for a statement or a request), and while it lasts the indicator names the
// innermost wait, which is what the desk is waiting for.
void Await(TCompletion& completion, const QString& waitingFor,
           std::chrono::milliseconds deadline = std::chrono::milliseconds::zero(),
           const std::function<void()>& onDeadline = {});

// Told true after about a second of waiting (with what is awaited) and false when the
// outermost wait ends. One indicator for the program; empty removes it.
using TWaitIndicator = std::function<void(bool waiting, const QString& waitingFor)>;
void SetWaitIndicator(TWaitIndicator indicator);

// Holds something back (a window's painting) while work is quick, and lets it go as soon as a
// wait turns slow (so the window paints and shows what is typed meanwhile) or the hold ends.
class TQuickHold {
public:
    TQuickHold(const std::function<void()>& hold, std::function<void()> release);
    ~TQuickHold();
    TQuickHold(const TQuickHold&) = delete;
    TQuickHold& operator=(const TQuickHold&) = delete;

private:
    friend void Await(TCompletion& completion, const QString& waitingFor,
                      std::chrono::milliseconds deadline, const std::function<void()>& onDeadline);
    void Release();
    std::function<void()> release_;
    TQuickHold* outer_;
};

// An error that ends a lookup which the operator has overtaken; it is not reported.
class ESuperseded {};

// A lookup of a window in progress.
class TLookupScope {
public:
    TLookupScope();
    ~TLookupScope();
    TLookupScope(const TLookupScope&) = delete;
    TLookupScope& operator=(const TLookupScope&) = delete;

    // The operator has typed since this lookup (or the outermost lookup around it) began.
    bool Superseded() const;
    // Throws ESuperseded when Superseded().
    void Check() const;

private:
    std::uint64_t generation_;
};

// Lookups in progress on the user-interface thread.
int LookupDepth();

// The operator has typed into a field: running lookups are overtaken.
void Supersede();

// Runs action now when no lookup is in progress, otherwise once the last one has ended, after
// the keys held back meanwhile. Errors leaving action are reported as the handler seam does.
void WhenIdle(std::function<void()> action);
// The same for an action of a window or other object: dropped when context is gone by then.
void WhenIdle(QObject* context, std::function<void()> action);

// How deferred actions report an error (installed by the user-interface layer); by default the
// program's message seam.
void SetActionRunner(std::function<void(const std::function<void()>&)> runner);

} // namespace UiLoop

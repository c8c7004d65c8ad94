#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Waits awake for something that usually comes within microseconds (another thread's answer):
// short pauses between looks, and every sixteenth look the processor is offered (on a small
// machine the thread being waited for may need this very core), until `total` has passed.
// Returns whether it came.
template <typename Ready> bool SpinFor(const Ready& ready, std::chrono::microseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    for (int look = 1; !ready(); ++look) {
        if (look % 16 == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                return ready();
            }
            std::this_thread::yield();
        } else {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    return true;
}

// Ends a worker thread that owns (shares) everything it touches: joins it when it finishes
// within the grace period, otherwise leaves it to finish on its own, so a stuck device or
// server never holds up its owner's end. lock holds the mutex that guards finished; it is
// released before joining. Returns whether it finished in time.
inline bool JoinOrLeave(std::thread& thread, std::unique_lock<std::mutex>& lock,
                        std::condition_variable& finishedChanged, const bool& finished,
                        std::chrono::milliseconds grace = std::chrono::seconds(1)) {
    const bool done = finishedChanged.wait_for(lock, grace, [&finished] { return finished; });
    lock.unlock();
    if (done) {
        thread.join();
    } else {
        thread.detach();
    }
    return done;
}

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Waits awake for something that usually comes within microseconds (another thread's answer),
// offering the processor between looks (on a small machine the thread being waited for may need
// this very core), until `total` has passed. Returns whether it came.
template <typename Ready> bool SpinFor(const Ready& ready, std::chrono::microseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) {
            return ready();
        }
        std::this_thread::yield();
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

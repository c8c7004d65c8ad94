/*
 * Off the user-interface thread the work runs inline; on it, a worker runs the work while Await
 * keeps events flowing, and any exception it threw is rethrown here.
 */
#include "platform/OffUiThread.h"

#include "platform/UiLoop.h"

#include <exception>
#include <thread>

void RunOffUiThread(const std::function<void()>& work) {
    if (!UiLoop::OnUiThread()) {
        work();
        return;
    }
    UiLoop::TCompletion done;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done.Complete();
    });
    UiLoop::Await(done, QString());
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
}

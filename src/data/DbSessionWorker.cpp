#include "data/DbSessionCore.h"

#include "platform/Errors.h"
#include "platform/Threads.h"

namespace {

constexpr int kProbeIntervalMs = 1000;
constexpr auto kWorkerSpin = std::chrono::microseconds(2000);

// The user-interface thread cuts a statement's socket if the client library has not given up
// by then.
constexpr auto kCancelAfter = std::chrono::seconds(TDbSession::kReadTimeoutSeconds + 3);

using Core = TDbSession::Core;

// Hands work to a session's worker; a session that is down fails the job at once.
void Begin(const std::shared_ptr<Core>& core, Core::Job& job, std::function<void()> work) {
    try {
        core->FailFastWhenDown();
    } catch (...) {
        job.error = std::current_exception();
        job.done.Complete();
        return;
    }
    core->StartWorker(core);
    job.work = std::move(work);
    core->Post(&job);
}

// Waits for a job handed over with Begin. Always through Await, even when the job looks done:
// the worker may still be finishing with the job's completion, which dies with the job.
void End(const std::shared_ptr<Core>& core, Core::Job& job) {
    // The client library gives up after its time-outs; should it not, the socket is cut.
    std::weak_ptr<Core> weak = core;
    UiLoop::Await(job.done, QStringLiteral("กำลังรอฐานข้อมูล... / Waiting for the database..."),
                  std::chrono::duration_cast<std::chrono::milliseconds>(kCancelAfter), [weak] {
                      if (auto held = weak.lock()) {
                          held->CancelStatement();
                      }
                  });
}

} // namespace

TDbSession::Core::~Core() {
    for (Job* job : jobs) {
        if (job->owned) {
            delete job;
        }
    }
}

void TDbSession::Core::RunJob(Job& job) {
    const auto begin = std::chrono::steady_clock::now();
    failedConnecting = false;
    try {
        job.work();
    } catch (const EDatabaseError& e) {
        NoteFailure(std::chrono::steady_clock::now() - begin, e.Code(), failedConnecting,
                    e.Message());
        job.error = std::current_exception();
    } catch (...) {
        job.error = std::current_exception();
    }
}

void TDbSession::Core::WorkerLoop() {
    auto lastProbe = std::chrono::steady_clock::now();
    for (;;) {
        // Statements of one lookup come one after another: wait for the next one awake.
        SpinFor([this] { return queued.load(std::memory_order_acquire) != 0; }, kWorkerSpin);
        Job* job = nullptr;
        bool probe = false;
        {
            std::unique_lock lock(mutex);
            for (;;) {
                if (!jobs.empty()) {
                    job = jobs.front();
                    jobs.pop_front();
                    queued.fetch_sub(1, std::memory_order_acq_rel);
                    break;
                }
                if (stop) {
                    break;
                }
                if (down) {
                    const auto due = lastProbe + std::chrono::milliseconds(kProbeIntervalMs);
                    if (std::chrono::steady_clock::now() >= due) {
                        probe = true;
                        break;
                    }
                    wake.wait_until(lock, due);
                } else {
                    wake.wait(lock);
                }
            }
        }
        if (job) {
            RunJob(*job);
            if (job->owned) {
                if (job->finished) {
                    job->finished(job->error);
                }
                delete job;
            } else {
                job->done.Complete();
            }
            continue;
        }
        if (probe) {
            lastProbe = std::chrono::steady_clock::now();
            Probe();
            continue;
        }
        break; // stopped
    }
    CloseHandle();
    std::lock_guard lock(mutex);
    finished = true;
    finishedChanged.notify_all();
}

void TDbSession::Core::StartWorker(const std::shared_ptr<Core>& self) {
    std::lock_guard lock(mutex);
    if (!started) {
        started = true;
        thread = std::thread([self] { self->WorkerLoop(); });
    }
}

void TDbSession::Core::Post(Job* job) {
    {
        std::lock_guard lock(mutex);
        jobs.push_back(job);
        queued.fetch_add(1, std::memory_order_acq_rel);
    }
    wake.notify_one();
}

void TDbSession::Core::StopWorker() {
    {
        std::lock_guard lock(mutex);
        if (!started) {
            return;
        }
        stop = true;
    }
    wake.notify_all();
    CancelStatement();
    // A worker still trying to reach a dead server is left to finish on its own rather than
    // holding up the program's end; it owns what it uses.
    std::unique_lock lock(mutex);
    JoinOrLeave(thread, lock, finishedChanged, finished);
}

void TDbSession::Run(std::function<void()> work) {
    Core::Job job;
    Begin(core_, job, std::move(work));
    End(core_, job);
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

QList<std::exception_ptr> TDbSession::ConnectTogether(const QList<TDbSession*>& sessions) {
    std::deque<Core::Job> jobs(static_cast<size_t>(sessions.size()));
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        Core* core = sessions[i]->core_.get();
        Begin(sessions[i]->core_, jobs[size_t(i)], [core] { core->Open(); });
    }
    QList<std::exception_ptr> errors;
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        End(sessions[i]->core_, jobs[size_t(i)]);
        errors.append(jobs[size_t(i)].error);
    }
    return errors;
}

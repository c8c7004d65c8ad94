#pragma once

// Inside a database session: what its public side and its worker thread share, and what the
// worker keeps for itself. Internal to the session's own files:
//  - DbSession.cpp: the public side (settings, statements handed to the worker).
//  - DbSessionWorker.cpp: the worker thread, its jobs, handing work over and waiting for it.
//  - DbConnection.cpp: opening, checking and closing the connection; sending a statement.
//  - DbRetryPolicy.cpp: running a statement through faults (lost connections, resending a
//    read, a lock lost with its connection), and the session being down while the worker
//    tries to connect again in the background.
//  - DbStatementText.cpp, DbResultReading.cpp: the text sent and what comes back.
//  - DbStatementObserver.cpp: the statement observer.

#include "data/DbHandles.h"
#include "data/DbResultReading.h"
#include "data/DbSession.h"
#include "platform/UiLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct TDbSession::Core {
    using Charset = DbSessionDetail::Charset;

    struct Job {
        std::function<void()> work;
        UiLoop::TCompletion done;
        std::exception_ptr error;
        bool owned = false; // freed by the worker; nobody waits for it
        std::function<void(std::exception_ptr)> finished; // an owned job's end, on the worker
    };

    explicit Core(const QString& sessionName) : name(sessionName) {}
    ~Core();

    const QString name;

    // Guards everything below up to the worker's own state. Never held while talking to the
    // server.
    mutable std::mutex mutex;
    QString provider = QStringLiteral("MySQL");
    QString server;
    QString database;
    QString username;
    QString password;
    int port = 3306;
    unsigned lockWaitSeconds = TDbSession::kLockWaitSeconds;
    std::uint64_t configGeneration = 0; // every change of settings, and every Disconnect
    bool open = false;
    std::uint64_t openGeneration = 0;
    QString characterSet;
    bool down = false;
    QString downMessage;
    unsigned downCode = 0;
    std::atomic<int> busySocket{-1};

    // The worker.
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    std::deque<Job*> jobs;
    std::atomic<int> queued{0};
    bool stop = false;
    bool started = false;
    bool finished = false;
    std::thread thread;

    // Worker-thread state.
    TMysqlHandle mysql;
    Charset charset = Charset::Utf8;
    std::uint64_t handleGeneration = 0;
    bool lockHeld = false;
    bool lockLost = false;
    bool failedConnecting = false;
    // For the diagnostics log: whether a connection was ever open, and since when none could be
    // had (a connection lost, or connecting failed), with the tries since.
    bool everOpened = false;
    std::optional<std::chrono::steady_clock::time_point> lostAt;
    unsigned failedTries = 0;
    QByteArray charsetOnConnect = QByteArrayLiteral("utf8mb4");

    // Runs apply under the lock; a setting it changed (apply returns true) takes effect on the
    // next statement.
    void ChangeSetting(const std::function<bool()>& apply);

    // --- the connection (worker thread) ---

    // Lets a handle of older settings, or one the server has closed, go.
    void PrepareHandle();
    // Connects when there is no handle.
    void ConnectHandle();
    // Both: a session open with its current settings.
    void Open();
    void CloseHandle();
    // The server has closed this connection, or written to it unasked.
    bool PeerClosed() const;
    void RefreshCharset();
    // Sends one statement; false when the server did not take it (the error is on the handle).
    bool Send(const QByteArray& statement);
    // Cuts the statement being sent or awaited short. Any thread.
    void CancelStatement();

    // --- faults (worker thread, but FailFastWhenDown) ---

    // The client library's last error on a handle.
    struct TFailure {
        unsigned code;
        QString text;
        QString state;
    };
    static TFailure FailureOf(MYSQL* handle);
    // The session's last error; a lost connection is let go first.
    TFailure TakeFailure();
    [[noreturn]] void Throw(const TFailure& failure);
    [[noreturn]] void ThrowUnreachable(const QString& text, unsigned code, const QString& state);
    // Runs one statement; see TDbSession::Execute. A failure is logged by its kind.
    quint64 Execute(const QString& fixedText, const QVariantList& values, TDataPacket* packet);
    quint64 ExecuteStatement(const QString& fixedText, const QVariantList& values,
                             TDataPacket* packet);
    // A failure that came only after a whole time-out marks the session down.
    void NoteFailure(std::chrono::steady_clock::duration spent, unsigned code, bool connecting,
                     const QString& message);
    // Tries to connect again while the session is down.
    void Probe();
    // Throws the error that marked the session down, if it is. Any thread.
    void FailFastWhenDown() const;
    // The diagnostics log's view of the connection: no connection could be had (when: "connect",
    // "statement", "idle"), or one is open again.
    void NoteUnreachable(const TFailure& failure, const char* when);
    void NoteConnected();

    // --- the worker ---

    void WorkerLoop();
    void RunJob(Job& job);
    // Caller side.
    void StartWorker(const std::shared_ptr<Core>& self);
    void Post(Job* job);
    // Tells a started worker to end and waits a moment for it (see JoinOrLeave).
    void StopWorker();
};

// Hands every statement to the statement observer, if there is one. Worker thread.
void ObserveStatement(const QString& session, const QByteArray& statement);

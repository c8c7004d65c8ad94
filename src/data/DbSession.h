#pragma once

#include "data/ConnectionSettings.h"
#include "data/DataPacket.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <QList>

#include <exception>
#include <functional>
#include <memory>

// One session to the hospital's MySQL server over MariaDB Connector/C.
//
// Always TCP to the host and port given, character set utf8mb4 (the server converts the
// hospital's TIS-620 text), connect time-out 5 s, read and write time-outs 30 s, one
// statement per call, no LOCAL INFILE. Statements arrive as fixed text with '?' where a
// value goes; values are escaped by the client library for the session's current
// character set, so "set names tis620" on a session is honoured both ways (and kept when the
// session has to connect again).
//
// Every statement runs on the session's own worker thread. To its caller a call stays
// synchronous; on the user-interface thread the caller waits in a local event loop, so the
// window keeps painting and taking input while a server is slow to answer.
//
// Faults:
//  - A connection the server has closed (restart, idle time-out, KILL) is noticed before a
//    statement is sent and replaced by a fresh one.
//  - A read statement (SELECT, SHOW, ...) that fails because the connection was lost is sent
//    once more on a fresh connection, unless a table lock was held. A write is never sent
//    twice.
//  - A connection lost while a table lock was held fails every statement but "UNLOCK TABLES"
//    until that is sent: the lock is gone and the work under it must not go on unlocked.
//  - A server that made a statement wait for a whole time-out (connect or read) marks the
//    session down: statements then fail at once, without another wait, while the worker tries
//    to connect again about every second; the first success ends it.
//  - Errors of an unreachable or lost server say so in Thai first, then the client library's
//    own text.
class TDbSession {
public:
    static constexpr unsigned kConnectTimeoutSeconds = 5;
    static constexpr unsigned kReadTimeoutSeconds = 30;
    static constexpr unsigned kWriteTimeoutSeconds = 30;
    // The server's own waits for a table or row lock, each, on every connection: shorter than
    // the read time-out, so a held lock ends in the server's message.
    static constexpr unsigned kLockWaitSeconds = 20;

    explicit TDbSession(const QString& name);
    ~TDbSession();
    TDbSession(const TDbSession&) = delete;
    TDbSession& operator=(const TDbSession&) = delete;

    const QString& Name() const;

    // Settings. Changing one closes an open session first.
    QString ProviderName() const;
    void SetProviderName(const QString& provider);
    QString Server() const;
    void SetServer(const QString& server);
    QString Database() const;
    void SetDatabase(const QString& database);
    QString Username() const;
    void SetUsername(const QString& username);
    QString Password() const;
    void SetPassword(const QString& password);
    int Port() const;
    void SetPort(int port);
    // The server's lock waits on this session's connections (from the next connection on).
    void SetLockWaitSeconds(unsigned seconds);
    // Server, database, user, password and port of another session.
    void CopySettingsFrom(const TDbSession& other);
    // A MySQL session to the server, database and account of the settings file's connection.
    void UseConnection(const TConnectionSettings& connection);

    // Open with the current settings (the server may have closed it since; the next statement
    // notices that).
    bool Connected() const;
    // Opens the session; nothing happens when it is open. Throws EDatabaseError with the
    // client library's own text. May be called from any thread.
    void Connect();
    void Disconnect();
    // Opens several sessions side by side, each on its own thread, so an unreachable server
    // costs one connect time-out rather than one for each. Returns each session's error, null
    // for a session that opened.
    static QList<std::exception_ptr> ConnectTogether(const QList<TDbSession*>& sessions);

    // Runs one statement; a closed session is opened first. The first result set, if any,
    // fills *packet (when given). Returns the rows affected (matched, for an update).
    quint64 Execute(const QString& fixedText, const QVariantList& values = {},
                    TDataPacket* packet = nullptr);
    // Several statements in one go: work runs on the session's thread and sends them, in
    // order, through the runner it is handed (and does nothing else: no window, no waiting).
    // One hand-over for them all; an error leaves work and reaches the caller.
    class TBatch {
    public:
        virtual quint64 Execute(const QString& fixedText, const QVariantList& values = {},
                                TDataPacket* packet = nullptr) = 0;

    protected:
        ~TBatch() = default;
    };
    void RunBatch(const std::function<void(TBatch&)>& work);
    // The same without waiting: work is queued behind the session's statements and this
    // returns at once. finished gets work's error (null when none) on the session's thread, or
    // at once on this thread when the session is down; it must neither wait nor throw. Work
    // still queued when the session goes is dropped unrun and unfinished.
    void Submit(std::function<void(TBatch&)> work,
                std::function<void(std::exception_ptr)> finished);
    // The exact text the server receives for a statement and its values.
    QString ComposedText(const QString& fixedText, const QVariantList& values = {});
    // The session's current character set as the server reports it ("utf8mb4", "tis620").
    QString CharacterSetName() const;

    // Sees every statement as it is sent, with the session's name: for tests and benchmarks
    // that check or replay what went to the server. Called on the session's worker thread,
    // so the workers of several sessions may call it at the same time; one call that takes
    // its time holds back only its own session. Returns the observer it replaces once no call
    // of that one is running (so not from inside an observer).
    using StatementObserver =
        std::function<void(const QString& session, const QByteArray& statement)>;
    static StatementObserver SetStatementObserver(StatementObserver observer);

    struct Core; // shared with the worker thread, which may outlive the session object

private:
    void Run(std::function<void()> work);
    std::shared_ptr<Core> core_;
};

// An error code of the client library or server that means the connection is gone.
bool IsConnectionLostCode(unsigned code);

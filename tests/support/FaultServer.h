#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class RootSession;

// A private MariaDB server of its own for fault tests, which they may stop and start again on
// the same port, with a fresh hospital database (the demo schema, no rows) for the test that
// made it. The server lives in <run folder>/faults, the run folder being VARNEL_RUN_DIR or the
// repository's .run, and is started and stopped through scripts/db-start and scripts/db-stop.
// The first start installs a data folder (seconds); later test processes find it running.
//
// Tests that use it must not run side by side: give them the CTest property
// RESOURCE_LOCK fault_server.
class FaultServer {
public:
    // Starts the server when it is not running and creates the database. With fakeTime (a
    // faketime(1) time, e.g. "@2026-12-13 23:59:45": a clock that starts there and runs), a
    // running server is stopped first and the server runs on that clock until the end.
    explicit FaultServer(const QString& fakeTime = {});
    // Starts the server again when a test left it stopped, and drops the database; a server on
    // a fake clock is stopped, so the next test starts one on the real clock.
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // Starts the server on its port; nothing happens when it runs.
    void Start();
    // Stops the server cleanly and returns once it is down.
    void Stop();
    void Restart();
    bool Running() const;

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return port_; }
    const QString& Name() const { return name_; } // the test's database

    // As root on the test's database; safe from any thread. Failures throw std::runtime_error.
    void Exec(const QString& sql);
    QString Scalar(const QString& sql);
    // Ends a session (KILL CONNECTION), or only its running statement (KILL QUERY).
    void KillConnection(qulonglong id);
    void KillQuery(qulonglong id);
    // Another root session on the test's database, e.g. to hold a table lock.
    std::unique_ptr<RootSession> OpenRootSession() const;

    // Writes a desk settings file for the test's database and the application user into
    // folder and returns its path. port is where the desk connects: the server's own when 0,
    // or a relay's in front of it. extraLines go into the SECURITY section as they stand.
    QString WriteSettings(const QString& folder, int port = 0,
                          const QStringList& extraLines = {}) const;

private:
    void RunScript(const QString& script, const QStringList& arguments);
    void ReadEnvironment();
    RootSession& Root();

    QString runDir_;
    QString fakeTime_;
    QString name_;
    int port_ = 0;
    QString rootPassword_;
    QString user_;
    QString password_;
    bool running_ = false;
    mutable std::mutex rootMutex_;
    std::unique_ptr<RootSession> root_;
};

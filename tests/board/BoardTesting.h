#pragma once

// Helpers for the board server's tests: a board on a fresh hospital database, calls written to
// the log as the desk writes them, and a page's event stream read over real HTTP.

#include "RootSession.h"
#include "TestDatabase.h"

#include "board/BoardServer.h"
#include "board/BoardSettings.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TSseEvent {
    std::string event; // "call", "ready", "ping"
    std::string id;    // the id line, empty when none
    std::string data;
    nlohmann::json Json() const { return nlohmann::json::parse(data); }
};

// One page's /events stream, read on a thread of its own until it is destroyed.
class TEventStream {
public:
    TEventStream(int port, const std::string& path, const httplib::Headers& headers = {});
    ~TEventStream();

    // Waits until the stream holds count events of that kind (true), or the time is up.
    bool WaitFor(const std::string& event, std::size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::vector<TSseEvent> Events() const;
    std::vector<TSseEvent> Events(const std::string& event) const;
    // The ids of the call events, in the order they came.
    std::vector<std::uint64_t> CallIds() const;
    std::string Retry() const; // the retry field, when one came
    int Status() const;        // once known; 0 before
    bool Ended() const;

private:
    void Parse(); // with mutex_ held
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<TSseEvent> events_;
    std::string retry_;
    int status_ = 0;
    bool ended_ = false;
    bool stop_ = false;
    httplib::Client* client_ = nullptr;
    std::thread thread_;
};

// A hospital database with a call log, a board server over it and the desk's writes.
class TBoardSetup {
public:
    // boardLines go into the settings file's [BOARD] section; listen is a free loopback port.
    explicit TBoardSetup(const QStringList& boardLines = {});
    ~TBoardSetup();

    TestDatabase& Db() { return db_; }
    TBoardServer& Server() { return *server_; }
    int Port() const { return port_; }
    const QString& SettingsFile() const { return settingsFile_; }

    void Start();
    void Stop();

    // A patient with a visit of today and its queue number.
    void AddPatient(const QString& hn, const QString& firstName, const QString& lastName,
                    const QString& vn, int queue, const QString& sex = QStringLiteral("1"));
    // As the desk logs a call; returns its id. said is "number" or "name".
    std::uint64_t Call(const QString& point, const QString& said, const QString& vn,
                       const QString& hn, const QString& queueNumber = {});
    static QString InsertStatement(const QString& point, const QString& said, const QString& vn,
                                   const QString& hn, const QString& queueNumber);
    // A root session of its own on the database: a second desk with its own transaction.
    std::unique_ptr<RootSession> OpenDesk();

    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {});
    nlohmann::json Health();

private:
    TestDatabase db_;
    QTemporaryDir folder_;
    QString settingsFile_;
    std::unique_ptr<TBoardServer> server_;
    int port_ = 0;
};

// Polls until check holds or the time is up.
bool Eventually(const std::function<bool()>& check,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Starts the board program with the settings file (listening on a loopback port it chooses)
// and returns that port, read from its "listening on" line; 0 with a test failure when it did
// not say.
int StartBoardProgram(QProcess& program, const QString& settingsFile);

// The board's diagnostics lines, written to a file of their own from now on; Read() stops the
// log and returns what it wrote (a test failure when the file cannot be read).
class TBoardLog {
public:
    TBoardLog();
    ~TBoardLog();
    QString Read();

private:
    QTemporaryDir folder_;
    QString path_;
};

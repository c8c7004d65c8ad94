/*
 * Test helpers that run a board server over a fresh test database and watch it from outside.
 * TEventStream sends one HTTP GET on a thread of its own. Each received chunk is appended to a
 * buffer under mutex_ and split into server-sent events at blank lines, and waiters are woken
 * through changed_; the destructor sets stop_, stops the client and joins. TBoardSetup writes a
 * [BOARD] settings file, starts a TBoardServer on it and logs calls through separate root
 * sessions, as a desk would. Eventually polls a check, StartBoardProgram launches the board as a
 * process and reads its port, and TBoardLog sends diagnostics to a temporary file.
 */
#include "BoardTesting.h"

#include "BoardAddress.h"

#include "platform/Diagnostics.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

TEventStream::TEventStream(int port, const std::string& path, const httplib::Headers& headers) {
    // The lambda captures this, so the destructor must join the thread before any member goes
    // away.
    thread_ = std::thread([this, port, path, headers] {
        httplib::Client client("127.0.0.1", port);
        {
            std::lock_guard lock(mutex_);
            // client_ points at a local of this thread; it is set and cleared under mutex_, and
            // cleared before the lambda returns, so the destructor calls stop() only while that
            // client exists.
            client_ = &client;
        }
        // A read that waits more than 5 seconds for data makes Get return.
        client.set_read_timeout(5, 0);
        auto result = client.Get(
            path, headers,
            [this](const httplib::Response& response) {
                std::lock_guard lock(mutex_);
                status_ = response.status;
                changed_.notify_all();
                // Returning false from either handler makes httplib drop the request, so stop_
                // takes effect at the next header or chunk.
                return !stop_;
            },
            [this](const char* data, std::size_t length) {
                std::lock_guard lock(mutex_);
                buffer_.append(data, length);
                Parse();
                changed_.notify_all();
                return !stop_;
            });
        std::lock_guard lock(mutex_);
        client_ = nullptr;
        // The result's status is used only when the response handler never ran; a failed request
        // leaves status_ at 0.
        if (result && status_ == 0) {
            status_ = result->status;
        }
        // Set however the request ended: closed by the server, timed out, failed or stopped.
        ended_ = true;
        changed_.notify_all();
    });
}

TEventStream::~TEventStream() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Closes the connection now rather than at the next ping.
        if (client_) {
            client_->stop();
        }
    }
    thread_.join();
}

void TEventStream::Parse() {
    // Only complete blocks are consumed. With "event: call\nid: 7\ndata: {}\n\nevent: pi" in the
    // buffer, one event (call, 7, {}) is stored and "event: pi" waits for the next chunk.
    for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
        const std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        TSseEvent event;
        std::size_t start = 0;
        // The <= reads the block's last line, which has no newline of its own.
        while (start <= block.size()) {
            std::size_t next = block.find('\n', start);
            if (next == std::string::npos) {
                next = block.size();
            }
            const std::string line = block.substr(start, next - start);
            const std::size_t colon = line.find(": ");
            const std::string field = line.substr(0, colon);
            // A line without ": " becomes a field of the whole line with an empty value, and a
            // repeated field keeps its last value.
            const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
            if (field == "event") {
                event.event = value;
            } else if (field == "id") {
                event.id = value;
            } else if (field == "data") {
                event.data = value;
            } else if (field == "retry") {
                // The latest retry value is kept on the stream, not on an event.
                retry_ = value;
            }
            start = next + 1;
        }
        // Blocks without an event name, such as retry-only blocks, add no event.
        if (!event.event.empty()) {
            events_.push_back(event);
        }
    }
}

bool TEventStream::WaitFor(const std::string& event, std::size_t count,
                           std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate recounts all events on each wake-up, so it returns at once if enough are
    // already there; false means the limit passed.
    return changed_.wait_for(lock, limit, [&] {
        std::size_t n = 0;
        for (const TSseEvent& e : events_) {
            n += e.event == event ? 1 : 0;
        }
        return n >= count;
    });
}

std::vector<TSseEvent> TEventStream::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<TSseEvent> TEventStream::Events(const std::string& event) const {
    std::vector<TSseEvent> out;
    // Events() copies under the lock, so this filter runs without holding mutex_.
    for (const TSseEvent& e : Events()) {
        if (e.event == event) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<std::uint64_t> TEventStream::CallIds() const {
    std::vector<std::uint64_t> ids;
    for (const TSseEvent& e : Events("call")) {
        // Json() parses data, so nlohmann throws when a call's data is not JSON or has no unsigned
        // id.
        ids.push_back(e.Json()["id"].get<std::uint64_t>());
    }
    return ids;
}

std::string TEventStream::Retry() const {
    std::lock_guard lock(mutex_);
    return retry_;
}

int TEventStream::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool TEventStream::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

TBoardSetup::TBoardSetup(const QStringList& boardLines) {
    // Port 0 lets the system choose a free port.
    QStringList lines{QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0"),
                      QStringLiteral("poll_ms=20")};
    lines << boardLines;
    settingsFile_ = db_.WriteSettings(folder_.path(), lines);
    Start();
}

TBoardSetup::~TBoardSetup() {
    Stop();
}

void TBoardSetup::Start() {
    server_ = std::make_unique<TBoardServer>(ReadBoardSettings(settingsFile_));
    // The port is read back from Start, so a restart after Stop may listen on a different port.
    port_ = server_->Start();
}

void TBoardSetup::Stop() {
    if (server_) {
        server_->Stop();
        // Server() must not be used until Start runs again.
        server_.reset();
    }
}

void TBoardSetup::AddPatient(const QString& hn, const QString& firstName, const QString& lastName,
                             const QString& vn, int queue, const QString& sex) {
    db_.Exec(QStringLiteral("insert into patient (hn, fname, lname, sex, birthday) values "
                            "(%1, %2, %3, %4, '1980-05-01')")
                 .arg(TestDatabase::Quote(hn), TestDatabase::Quote(firstName),
                      TestDatabase::Quote(lastName), TestDatabase::Quote(sex)));
    // The integer queue fills %3 after the first arg call has filled %1 and %2; vstdate is
    // curdate() so the visit is today's.
    db_.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, oqueue) values (%1, %2, curdate(), "
                            "%3)")
                 .arg(TestDatabase::Quote(vn), TestDatabase::Quote(hn))
                 .arg(queue));
}

QString TBoardSetup::InsertStatement(const QString& point, const QString& said, const QString& vn,
                                     const QString& hn, const QString& queueNumber) {
    return QStringLiteral("insert into varnel_call (desk, service_point, said, queue_number, vn, "
                          "hn) values ('desk-1', %1, %2, %3, %4, %5)")
        .arg(TestDatabase::Quote(point), TestDatabase::Quote(said),
             queueNumber.isEmpty() ? QStringLiteral("null") : TestDatabase::Quote(queueNumber),
             TestDatabase::Quote(vn), TestDatabase::Quote(hn));
}

std::uint64_t TBoardSetup::Call(const QString& point, const QString& said, const QString& vn,
                                const QString& hn, const QString& queueNumber) {
    // last_insert_id is per connection, so it is read on the same session that did the insert; the
    // session closes on return.
    auto desk = OpenDesk();
    desk->Exec(InsertStatement(point, said, vn, hn, queueNumber));
    return desk->Scalar(QStringLiteral("select last_insert_id()")).toULongLong();
}

std::unique_ptr<RootSession> TBoardSetup::OpenDesk() {
    const TestServer& server = TestServer::Get();
    return std::make_unique<RootSession>(server.host, server.port, server.rootPassword, db_.Name());
}

httplib::Result TBoardSetup::Get(const std::string& path, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    return client.Get(path, headers);
}

nlohmann::json TBoardSetup::Health() {
    auto result = Get("/health");
    // Records a failure but returns empty JSON, so the test goes on.
    if (!result || result->status != 200) {
        ADD_FAILURE() << "no /health";
        return {};
    }
    return nlohmann::json::parse(result->body);
}

bool Eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        // check runs at least once even with a zero limit, then every 20 ms.
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

int StartBoardProgram(QProcess& program, const QString& settingsFile) {
    program.start(QStringLiteral(VARNEL_BOARD_PROGRAM),
                  {QStringLiteral("--settings"), settingsFile});
    // Waits up to 10 seconds for the program's first output.
    if (!program.waitForStarted() || !program.waitForReadyRead(10000)) {
        ADD_FAILURE() << "the board program did not start: "
                      << program.readAllStandardError().toStdString();
        return 0;
    }
    QString line;
    // line receives the text read, for the failure message.
    const int port = ReadBoardPort(program, line, 10000);
    if (port <= 0) {
        ADD_FAILURE() << "no address in: " << line.toStdString();
    }
    return port;
}

TBoardLog::TBoardLog() : path_(folder_.filePath(QStringLiteral("board.log"))) {
    Diagnostics::StartFile(path_, {});
}

TBoardLog::~TBoardLog() {
    Diagnostics::Stop();
}

QString TBoardLog::Read() {
    // The log is stopped before the file is opened.
    Diagnostics::Stop();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the diagnostics log cannot be read: " << path_.toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

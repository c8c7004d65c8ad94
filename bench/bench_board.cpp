// The board server's fan-out under load: 200 plain HTTP event clients on loopback while 20
// calls a second are written to the call log for 20 seconds, against the real program. Every
// client must receive every call exactly once and in order, or the benchmark fails. Prints
// board_fanout_p99_ms (a row's commit to the last client's receipt), board_server_rss_mb (the
// most seen) and board_server_cpu_pct (of one core, over the run).
//
// Then speaking screens: 250 event clients on a board with speak=1 and max_pages=300, each
// fetching the chime and the call's WAV the moment each call's event arrives, as the page does,
// with a call every 3 s for 30 s. Prints board_audio_failures (requests not answered 200 with
// the whole file) and board_audio_p99_ms (an event's arrival to the file received).
//
// Usage: bench_board PROGRAM [fanout|audio]; environment as for scripts/db-start (root
// password included: it makes a scratch database of its own). VARNEL_BOARD_CLIENTS,
// VARNEL_BOARD_RATE and VARNEL_BOARD_SECONDS change the fan-out's load; VARNEL_AUDIO_CLIENTS,
// VARNEL_AUDIO_EVERY_MS and VARNEL_AUDIO_SECONDS the speaking screens'.
#include "BoardAddress.h"
#include "RootSession.h"

#include "data/StoredPassword.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// An empty variable counts as unset, so the fallback covers both.
QString Env(const char* name, const char* fallback = "") {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : QString::fromLocal8Bit(value);
}

// std::exit does not unwind the stack, so whatever the destructors of objects on it would stop or
// drop stays as it is unless the caller ends it first, as TBoardProgram does with its server.
[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_board: FAILED: %s\n", why.c_str());
    std::exit(1);
}

// rssMb is resident memory in MiB; cpuSeconds is user plus system time since the process started,
// so only the difference between two samples means anything.
struct TProcessSample {
    double rssMb = 0;
    double cpuSeconds = 0;
};

// A file that cannot be opened leaves its figure at zero. VmRSS is given in kB, so a line "VmRSS:
// 51200 kB" gives 51200 / 1024 = 50 MiB.
TProcessSample Sample(qint64 pid) {
    TProcessSample sample;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                sample.rssMb = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            }
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(sysconf(_SC_CLK_TCK));
        // After the parenthesis the state is field 0, so utime and stime sit at 11 and 12; at 100
        // ticks a second, 250 plus 50 ticks make 3 s.
        sample.cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }
    return sample;
}

// One event client: its socket and what it has received.
struct TClient {
    int fd = -1;
    // Bytes received but not yet ended by a newline; Take consumes whole lines and leaves the rest
    // for the next read.
    std::string buffer;
    // Each call's id with the time the reader thread received it, in arrival order; Fanout
    // compares these ids with the committed ones.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> calls;
    // Set once the server's ready event arrives; the TEventClients constructor waits for it on
    // every client.
    bool ready = false;
};

// A blocking IPv4 socket to the board on loopback, sent one raw HTTP/1.1 request for the event
// stream; the response is left to the reader thread. Any failure ends the benchmark.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Fail("cannot connect to the board");
    }
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        Fail("cannot send a request");
    }
    return fd;
}

// Reads the lines that have come. The server writes whole events in one chunk each, so a
// chunk's size line is a line of its own and the data lines arrive whole.
void Take(TClient& client, Clock::time_point now) {
    std::size_t end;
    // A line is taken only once its newline is in the buffer; a trailing carriage return stays on
    // the line but does not stop a prefix match.
    while ((end = client.buffer.find('\n')) != std::string::npos) {
        const std::string line = client.buffer.substr(0, end);
        client.buffer.erase(0, end + 1);
        static const std::string kCall = "data: {\"id\":";
        if (line.rfind(kCall, 0) == 0) {
            // stoull stops at the first non-digit, so a line starting data: {"id":42, gives 42;
            // every call found in one read gets the same receipt time.
            client.calls.emplace_back(std::stoull(line.substr(kCall.size())), now);
        } else if (line.rfind("event: ready", 0) == 0) {
            client.ready = true;
        }
    }
}

// The connection facts scripts/db-start writes.
struct TDatabaseFacts {
    QString host = Env("VARNEL_DB_HOST", "127.0.0.1");
    int port = Env("VARNEL_DB_PORT", "3306").toInt();
    QString rootPassword = Env("VARNEL_DB_ROOT_PASSWORD");
};

// A scratch hospital database with one patient and visit, dropped at the end.
class TScratchDatabase {
public:
    // The name carries this process's id, so two runs at once use different databases, and a
    // leftover of the same name is dropped first. The patient and the visit dated today are the
    // rows that LogCall's inserts name by hn and vn.
    explicit TScratchDatabase(const TDatabaseFacts& facts)
        : name_(QStringLiteral("vt_board_bench_%1").arg(QCoreApplication::applicationPid())),
          root_(facts.host, facts.port, facts.rootPassword) {
        root_.Exec(QStringLiteral("drop database if exists %1").arg(name_));
        CreateHospitalDatabase(root_, name_);
        root_.Exec(QStringLiteral(
            "insert into patient (hn, fname, lname) values ('000000001', 'สมชาย', 'ใจดี')"));
        root_.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, oqueue) values "
                                  "('690000000001', '000000001', curdate(), 12)"));
    }
    // A destructor must not throw, so a failed drop is ignored and the database stays.
    ~TScratchDatabase() {
        try {
            root_.Exec(QStringLiteral("drop database if exists %1").arg(name_));
        } catch (...) {
        }
    }
    const QString& Name() const { return name_; }

private:
    QString name_;
    RootSession root_;
};

// The board program on the scratch database with these [BOARD] lines; stopped at the end.
class TBoardProgram {
public:
    TBoardProgram(const QString& program, const TDatabaseFacts& facts, const QString& database,
                  const QString& boardLines) {
        const QString settings = folder_.filePath(QStringLiteral("board.ini"));
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly)) {
            Fail("cannot write the settings file");
        }
        file.write(QStringLiteral("[SECURITY]\nhost_tavix=%1\nport_tavix=%2\nuser_tavix=%3\n"
                                  "password_tavix=%4\ndb_tavix=%5\n[BOARD]\nlisten=127.0.0.1:0\n")
                       .arg(facts.host, QString::number(facts.port), Env("VARNEL_DB_USER"),
                            EncryptPassword(Env("VARNEL_DB_PASSWORD")), database)
                       .toUtf8() +
                   boardLines.toUtf8());
        // Closed before the program starts, so the whole file is on disk when it is read.
        file.close();
        // The server's standard error goes straight to this process's, leaving its standard output
        // to be read for the port line.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(program, {QStringLiteral("--settings"), settings});
        // Fail() ends the benchmark without running destructors: the server goes first.
        const auto fail = [this](const std::string& why) {
            server_.kill();
            server_.waitForFinished(5000);
            Fail(why);
        };
        if (!server_.waitForStarted() || !server_.waitForReadyRead(15000)) {
            fail("the board server did not start");
        }
        QString line;
        port_ = ReadBoardPort(server_, line, 15000);
        if (port_ <= 0) {
            fail("no port in: " + line.toStdString());
        }
    }
    // Asks the server to end first; if it has not ended within 10 s, the QProcess destructor kills
    // it.
    ~TBoardProgram() {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    int Port() const { return port_; }
    qint64 Pid() const { return server_.processId(); }

private:
    QTemporaryDir folder_;
    QProcess server_;
    int port_ = 0;
};

// Event clients on one epoll thread: each client's calls as they come, and onCall told of each.
class TEventClients {
public:
    using TOnCall = std::function<void(std::size_t client, std::uint64_t id, Clock::time_point)>;

    // Clients connect one after another and are registered under their index before the reader
    // thread starts, so early data waits in the socket buffers. The constructor returns only once
    // every client has seen its ready event, polling every 20 ms for up to 30 s.
    TEventClients(int port, int count, TOnCall onCall = {})
        : clients_(std::size_t(count)), onCall_(std::move(onCall)) {
        epoll_ = epoll_create1(0);
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            clients_[i].fd = Connect(port);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, clients_[i].fd, &event);
        }
        thread_ = std::thread([this] { Read(); });
        const Clock::time_point readyBy = Clock::now() + std::chrono::seconds(30);
        while (!Every([](const TClient& c) { return c.ready; })) {
            if (Clock::now() > readyBy) {
                Fail("not every client was served within 30 s");
            }
            QThread::msleep(20);
        }
    }
    ~TEventClients() {
        Stop();
        for (TClient& client : clients_) {
            ::close(client.fd);
        }
        ::close(epoll_);
    }
    // The reader notices stop_ within one epoll_wait timeout of 50 ms; a second call finds the
    // thread already joined and does nothing.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Holds the mutex so the reader thread cannot change any client's calls while check looks at
    // them.
    bool Every(const std::function<bool(const TClient&)>& check) {
        std::lock_guard lock(mutex_);
        return std::all_of(clients_.begin(), clients_.end(), check);
    }
    // After Stop.
    const std::vector<TClient>& Clients() const { return clients_; }

private:
    // EPOLLIN is level-triggered: each ready socket gets one recv of up to 64 KiB per wake, and
    // whatever remains is reported again by the next wait. The time is read once per wake, before
    // the lock.
    void Read() {
        std::vector<epoll_event> events(256);
        char data[65536];
        while (!stop_) {
            const int n = epoll_wait(epoll_, events.data(), int(events.size()), 50);
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex_);
            for (int e = 0; e < n; ++e) {
                const std::size_t index = events[std::size_t(e)].data.u64;
                TClient& client = clients_[index];
                const ssize_t got = ::recv(client.fd, data, sizeof data, MSG_DONTWAIT);
                if (got > 0) {
                    const std::size_t before = client.calls.size();
                    client.buffer.append(data, std::size_t(got));
                    Take(client, now);
                    // onCall_ runs with mutex_ held, so it must not call Every, which would lock
                    // the same mutex again.
                    for (std::size_t c = before; onCall_ && c < client.calls.size(); ++c) {
                        onCall_(index, client.calls[c].first, now);
                    }
                }
            }
        }
    }

    std::vector<TClient> clients_;
    TOnCall onCall_;
    int epoll_ = -1;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// i sets the service point's number, 1 to 5 in turn, and said alternates, even i giving 'number'
// and odd i 'name': i = 7 gives number 3 and 'name'. Every row names the visit that
// TScratchDatabase made.
void LogCall(RootSession& desk, int i) {
    desk.Exec(QStringLiteral("insert into varnel_call (desk, service_point, said, queue_number, "
                             "vn, hn) values ('bench', 'ห้องตรวจ %1', %2, '12', '690000000001', "
                             "'000000001')")
                  .arg(i % 5 + 1)
                  .arg(i % 2 ? QStringLiteral("'name'") : QStringLiteral("'number'")));
}

// An empty list gives 0; otherwise the index is the floor of n times q, capped at the last: 400
// values with q = 0.99 give index 396, and q = 0.5 gives 200.
double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * q))];
}

void Fanout(const QString& program, const TDatabaseFacts& facts) {
    const int clientCount = Env("VARNEL_BOARD_CLIENTS", "200").toInt();
    const int rate = Env("VARNEL_BOARD_RATE", "20").toInt();
    const int seconds = Env("VARNEL_BOARD_SECONDS", "20").toInt();
    TScratchDatabase database(facts);
    TBoardProgram server(program, facts, database.Name(),
                         QStringLiteral("max_pages=%1\n").arg(clientCount + 10));
    TEventClients clients(server.Port(), clientCount);

    // The desk's writes: one connection, each insert committed on its own.
    RootSession desk(facts.host, facts.port, facts.rootPassword, database.Name());
    std::map<std::uint64_t, Clock::time_point> committed;
    double mostRss = 0;
    const TProcessSample before = Sample(server.Pid());
    const Clock::time_point start = Clock::now();
    const int total = rate * seconds;
    for (int i = 0; i < total; ++i) {
        // Each call is due at start + i / rate seconds, so a slow insert does not shift the later
        // ones: at rate 20, call 7 is due at 350 ms and 400 calls span 20 s.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
        LogCall(desk, i);
        const Clock::time_point at = Clock::now();
        // The commit time is read after the insert returns; last_insert_id on the same session
        // gives the row's id, and the map keeps ids ascending, which becomes the expected order.
        committed[desk.Scalar(QStringLiteral("select last_insert_id()")).toULongLong()] = at;
        // Resident memory is sampled once a second, on every rate-th call, and once more after the
        // last.
        if (i % rate == 0) {
            mostRss = std::max(mostRss, Sample(server.Pid()).rssMb);
        }
    }
    const Clock::time_point wrote = Clock::now();
    const TProcessSample after = Sample(server.Pid());
    mostRss = std::max(mostRss, after.rssMb);

    // Every call to every client, then the check.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!clients.Every([&](const TClient& c) { return c.calls.size() >= committed.size(); }) &&
           Clock::now() < deadline) {
        QThread::msleep(20);
    }
    QThread::msleep(300); // anything twice would show now
    clients.Stop();

    std::vector<std::uint64_t> expected;
    for (const auto& item : committed) {
        expected.push_back(item.first);
    }
    std::map<std::uint64_t, Clock::time_point> lastReceipt;
    for (std::size_t i = 0; i < clients.Clients().size(); ++i) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, at] : clients.Clients()[i].calls) {
            ids.push_back(id);
            // For each id, the latest arrival over all clients, so each latency runs from commit
            // to the last client's receipt; any missing, repeated or reordered call has already
            // failed the comparison.
            lastReceipt[id] = std::max(lastReceipt[id], at);
        }
        if (ids != expected) {
            Fail("client " + std::to_string(i) + " received " + std::to_string(ids.size()) +
                 " calls, not the " + std::to_string(expected.size()) +
                 " written, in order, once each");
        }
    }
    std::vector<double> latencies;
    for (const auto& [id, at] : committed) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(lastReceipt[id] - at).count());
    }
    const double wall = std::chrono::duration<double>(wrote - start).count();
    // Share of one core over the writing period: 2 s of server CPU during 20 s of writing gives 10
    // %.
    const double cpu = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall;

    std::printf("board_fanout_clients: %d\n", clientCount);
    std::printf("board_fanout_calls: %zu\n", committed.size());
    std::printf("board_fanout_p50_ms: %.1f\n", Quantile(latencies, 0.5));
    std::printf("board_fanout_p99_ms: %.1f\n", Quantile(latencies, 0.99));
    std::printf("board_server_rss_mb: %.1f\n", mostRss);
    std::printf("board_server_cpu_pct: %.1f\n", cpu);
    std::fflush(stdout);
}

// One kind of sound a screen fetches, on a keep-alive connection of its own as a browser keeps
// one: the calls whose events came, fetched in turn.
class TSoundFetcher {
public:
    // keep-alive keeps one connection per fetcher; the thread is started last, once every member
    // it uses is set.
    TSoundFetcher(int port, bool chime) : client_("127.0.0.1", port), chime_(chime) {
        client_.set_keep_alive(true);
        client_.set_connection_timeout(10, 0);
        client_.set_read_timeout(10, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~TSoundFetcher() { Stop(); }
    // Ends its thread; the figures below are final after it.
    void Stop() {
        {
            // stop_ is set under the lock the thread waits on, so the wake-up cannot be missed;
            // the thread still empties its queue before it returns.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void Fetch(std::uint64_t id, Clock::time_point eventAt) {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(id, eventAt);
        }
        changed_.notify_all();
    }
    // busy_ is set before the lock is dropped for a request, so Idle is never true between taking
    // a call off the queue and finishing its request.
    bool Idle() {
        std::lock_guard lock(mutex_);
        return queue_.empty() && !busy_;
    }
    int failures = 0;
    std::vector<double> latencies; // ms, answered ones
    std::string firstFailure;

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // The queue can be empty here only when stop_ was set, so the thread ends only once
            // every queued call has been fetched.
            if (queue_.empty()) {
                return;
            }
            const auto [id, eventAt] = queue_.front();
            queue_.pop_front();
            busy_ = true;
            // The lock is dropped during the request, so Fetch and Idle do not wait on the
            // network.
            lock.unlock();
            const std::string path =
                chime_ ? std::string("/chime.wav") : "/audio/" + std::to_string(id) + ".wav";
            auto result = client_.Get(path);
            // Counted from the event's arrival, so time spent queued behind earlier fetches is
            // included.
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - eventAt).count();
            lock.lock();
            busy_ = false;
            // Whole means answered 200 with more than the 44 bytes of a canonical WAV header and
            // starting with RIFF; anything else, a transport error included, is a failure.
            const bool whole = result && result->status == 200 && result->body.size() > 44 &&
                               result->body.compare(0, 4, "RIFF") == 0;
            if (whole) {
                latencies.push_back(ms);
            } else {
                ++failures;
                if (firstFailure.empty()) {
                    firstFailure = path + ": " +
                                   (result ? "status " + std::to_string(result->status)
                                           : httplib::to_string(result.error()));
                }
            }
        }
    }

    httplib::Client client_;
    const bool chime_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint64_t, Clock::time_point>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The fetchers are made before the event clients because the callback indexes them and can run as
// soon as the reader thread starts; client k's chime fetcher is at 2k and its WAV fetcher at 2k +
// 1.
void Audio(const QString& program, const TDatabaseFacts& facts) {
    const int clientCount = Env("VARNEL_AUDIO_CLIENTS", "250").toInt();
    const int everyMs = Env("VARNEL_AUDIO_EVERY_MS", "3000").toInt();
    const int seconds = Env("VARNEL_AUDIO_SECONDS", "30").toInt();
    TScratchDatabase database(facts);
    TBoardProgram server(program, facts, database.Name(),
                         QStringLiteral("speak=1\nmax_pages=300\n"));
    std::vector<std::unique_ptr<TSoundFetcher>> fetchers;
    for (int i = 0; i < clientCount; ++i) {
        fetchers.push_back(std::make_unique<TSoundFetcher>(server.Port(), true));
        fetchers.push_back(std::make_unique<TSoundFetcher>(server.Port(), false));
    }
    TEventClients clients(server.Port(), clientCount,
                          [&](std::size_t client, std::uint64_t id, Clock::time_point at) {
                              fetchers[2 * client]->Fetch(id, at);
                              fetchers[2 * client + 1]->Fetch(id, at);
                          });

    RootSession desk(facts.host, facts.port, facts.rootPassword, database.Name());
    // One call per everyMs, at least one: 30 s at 3000 ms gives 10 calls, and with 250 clients 2 ×
    // 250 × 10 = 5000 requests are reported.
    const int total = std::max(1, seconds * 1000 / everyMs);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(everyMs) * i);
        LogCall(desk, i);
    }
    // The same 30 s deadline covers waiting for the events and then for every fetcher to go idle.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!clients.Every([&](const TClient& c) { return c.calls.size() >= std::size_t(total); }) &&
           Clock::now() < deadline) {
        QThread::msleep(50);
    }
    while (!std::all_of(fetchers.begin(), fetchers.end(), [](auto& f) { return f->Idle(); }) &&
           Clock::now() < deadline) {
        QThread::msleep(50);
    }
    // The event clients are stopped before the fetchers, so no new fetch is queued while the
    // fetchers are drained and stopped.
    clients.Stop();
    std::size_t callsMissed = 0;
    for (const TClient& client : clients.Clients()) {
        callsMissed += std::size_t(total) - std::min(std::size_t(total), client.calls.size());
    }
    std::vector<double> latencies;
    int failures = 0;
    std::string firstFailure;
    for (auto& fetcher : fetchers) {
        fetcher->Stop();
        failures += fetcher->failures;
        latencies.insert(latencies.end(), fetcher->latencies.begin(), fetcher->latencies.end());
        if (firstFailure.empty()) {
            firstFailure = fetcher->firstFailure;
        }
    }
    if (!firstFailure.empty()) {
        std::fprintf(stderr, "bench_board: first failed sound: %s\n", firstFailure.c_str());
    }
    std::printf("board_audio_clients: %d\n", clientCount);
    std::printf("board_audio_calls: %d\n", total);
    std::printf("board_audio_requests: %d\n", 2 * clientCount * total);
    std::printf("board_audio_failures: %d\n", failures);
    std::printf("board_audio_p99_ms: %.1f\n", Quantile(latencies, 0.99));
    // The figures are printed before this failure, so a run that misses events still shows them.
    if (callsMissed > 0) {
        Fail(std::to_string(callsMissed) + " call events did not reach their client");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_board PROGRAM [fanout|audio]\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const std::string only = argc > 2 ? argv[2] : "";
    const TDatabaseFacts facts;
    // No second argument runs both parts in turn, each with its own scratch database and server;
    // any other word runs neither and still returns 0.
    if (only.empty() || only == "fanout") {
        Fanout(program, facts);
    }
    if (only.empty() || only == "audio") {
        Audio(program, facts);
    }
    return 0;
}

// The board server's fan-out under load: 200 plain HTTP event clients on loopback while 20
// calls a second are written to the call log for 20 seconds, against the real program. Every
// client must receive every call exactly once and in order, or the benchmark fails. Prints
// board_fanout_p99_ms (a row's commit to the last client's receipt), board_server_rss_mb (the
// most seen) and board_server_cpu_pct (of one core, over the run).
//
// Usage: bench_board PROGRAM; environment as for scripts/db-start (root password included:
// it makes a scratch database of its own). VARNEL_BOARD_CLIENTS, VARNEL_BOARD_RATE and
// VARNEL_BOARD_SECONDS change the load.
#include "RootSession.h"

#include "data/StoredPassword.h"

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
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString Env(const char* name, const char* fallback = "") {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : QString::fromLocal8Bit(value);
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_board: FAILED: %s\n", why.c_str());
    std::exit(1);
}

struct TProcessSample {
    double rssMb = 0;
    double cpuSeconds = 0;
};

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
        sample.cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }
    return sample;
}

// One event client: its socket and what it has received.
struct TClient {
    int fd = -1;
    std::string buffer;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> calls;
    bool ready = false;
};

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
    while ((end = client.buffer.find('\n')) != std::string::npos) {
        const std::string line = client.buffer.substr(0, end);
        client.buffer.erase(0, end + 1);
        static const std::string kCall = "data: {\"id\":";
        if (line.rfind(kCall, 0) == 0) {
            client.calls.emplace_back(std::stoull(line.substr(kCall.size())), now);
        } else if (line.rfind("event: ready", 0) == 0) {
            client.ready = true;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_board PROGRAM\n");
        return 2;
    }
    const int clientCount = Env("VARNEL_BOARD_CLIENTS", "200").toInt();
    const int rate = Env("VARNEL_BOARD_RATE", "20").toInt();
    const int seconds = Env("VARNEL_BOARD_SECONDS", "20").toInt();
    const QString host = Env("VARNEL_DB_HOST", "127.0.0.1");
    const int dbPort = Env("VARNEL_DB_PORT", "3306").toInt();
    const QString rootPassword = Env("VARNEL_DB_ROOT_PASSWORD");

    // A scratch hospital database with one patient and visit, dropped at the end.
    const QString database =
        QStringLiteral("vt_board_bench_%1").arg(QCoreApplication::applicationPid());
    RootSession root(host, dbPort, rootPassword);
    CreateHospitalDatabase(root, database);
    struct TDrop {
        RootSession& root;
        QString name;
        ~TDrop() {
            try {
                root.Exec(QStringLiteral("drop database if exists %1").arg(name));
            } catch (...) {
            }
        }
    } drop{root, database};
    root.Exec(QStringLiteral(
        "insert into patient (hn, fname, lname) values ('000000001', 'สมชาย', 'ใจดี')"));
    root.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, oqueue) values ('690000000001', "
                             "'000000001', curdate(), 12)"));

    QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("board.ini"));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly)) {
        Fail("cannot write the settings file");
    }
    file.write(QStringLiteral("[SECURITY]\nhost_tavix=%1\nport_tavix=%2\nuser_tavix=%3\n"
                              "password_tavix=%4\ndb_tavix=%5\n[BOARD]\nlisten=127.0.0.1:0\n"
                              "max_pages=%6\n")
                   .arg(host, QString::number(dbPort), Env("VARNEL_DB_USER"),
                        EncryptPassword(Env("VARNEL_DB_PASSWORD")), database)
                   .arg(clientCount + 10)
                   .toUtf8());
    file.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QString::fromLocal8Bit(argv[1]), {QStringLiteral("--settings"), settings});
    if (!server.waitForStarted() || !server.waitForReadyRead(15000)) {
        Fail("the board server did not start");
    }
    const QString line = QString::fromUtf8(server.readLine());
    const qsizetype at = line.indexOf(QStringLiteral("127.0.0.1:"));
    const int port = at < 0 ? 0 : line.mid(at + 10).section(QLatin1Char('/'), 0, 0).toInt();
    if (port <= 0) {
        Fail("no port in: " + line.toStdString());
    }

    std::vector<TClient> clients(static_cast<std::size_t>(clientCount));
    const int epoll = epoll_create1(0);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i].fd = Connect(port);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &event);
    }
    std::atomic<bool> stop{false};
    std::mutex clientsMutex;
    std::thread readerThread([&] {
        std::vector<epoll_event> events(256);
        char data[65536];
        while (!stop) {
            const int n = epoll_wait(epoll, events.data(), int(events.size()), 50);
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(clientsMutex);
            for (int e = 0; e < n; ++e) {
                TClient& client = clients[events[std::size_t(e)].data.u64];
                const ssize_t got = ::recv(client.fd, data, sizeof data, MSG_DONTWAIT);
                if (got > 0) {
                    client.buffer.append(data, std::size_t(got));
                    Take(client, now);
                }
            }
        }
    });
    const Clock::time_point readyBy = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard lock(clientsMutex);
            if (std::all_of(clients.begin(), clients.end(),
                            [](const TClient& c) { return c.ready; })) {
                break;
            }
        }
        if (Clock::now() > readyBy) {
            Fail("not every client was served within 30 s");
        }
        QThread::msleep(20);
    }

    // The desk's writes: one connection, each insert committed on its own.
    RootSession desk(host, dbPort, rootPassword, database);
    std::map<std::uint64_t, Clock::time_point> committed;
    double mostRss = 0;
    const TProcessSample before = Sample(server.processId());
    const Clock::time_point start = Clock::now();
    const int total = rate * seconds;
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
        desk.Exec(QStringLiteral("insert into varnel_call (desk, service_point, said, "
                                 "queue_number, vn, hn) values ('bench', 'ห้องตรวจ %1', %2, '12', "
                                 "'690000000001', '000000001')")
                      .arg(i % 5 + 1)
                      .arg(i % 2 ? QStringLiteral("'name'") : QStringLiteral("'number'")));
        const Clock::time_point at = Clock::now();
        committed[desk.Scalar(QStringLiteral("select last_insert_id()")).toULongLong()] = at;
        if (i % rate == 0) {
            mostRss = std::max(mostRss, Sample(server.processId()).rssMb);
        }
    }
    const Clock::time_point wrote = Clock::now();
    const TProcessSample after = Sample(server.processId());
    mostRss = std::max(mostRss, after.rssMb);

    // Every call to every client, then the check.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard lock(clientsMutex);
            if (std::all_of(clients.begin(), clients.end(),
                            [&](const TClient& c) { return c.calls.size() >= committed.size(); })) {
                break;
            }
        }
        if (Clock::now() > deadline) {
            break;
        }
        QThread::msleep(20);
    }
    QThread::msleep(300); // anything twice would show now
    stop = true;
    readerThread.join();

    std::vector<std::uint64_t> expected;
    for (const auto& item : committed) {
        expected.push_back(item.first);
    }
    std::map<std::uint64_t, Clock::time_point> lastReceipt;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, at] : clients[i].calls) {
            ids.push_back(id);
            lastReceipt[id] = std::max(lastReceipt[id], at);
        }
        if (ids != expected) {
            Fail("client " + std::to_string(i) + " received " + std::to_string(ids.size()) +
                 " calls, not the " + std::to_string(expected.size()) +
                 " written, in order, once each");
        }
        ::close(clients[i].fd);
    }
    std::vector<double> latencies;
    for (const auto& [id, at] : committed) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(lastReceipt[id] - at).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const double p50 = latencies[latencies.size() / 2];
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    const double wall = std::chrono::duration<double>(wrote - start).count();
    const double cpu = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall;

    server.terminate();
    server.waitForFinished(10000);
    std::printf("board_fanout_clients: %d\n", clientCount);
    std::printf("board_fanout_calls: %zu\n", committed.size());
    std::printf("board_fanout_p50_ms: %.1f\n", p50);
    std::printf("board_fanout_p99_ms: %.1f\n", p99);
    std::printf("board_server_rss_mb: %.1f\n", mostRss);
    std::printf("board_server_cpu_pct: %.1f\n", cpu);
    return 0;
}

// The board server's connections against real sockets: speaking screens fetching their sound
// while streams hold their threads, hosts that send a request a byte at a time, a screen that
// loses power (a network namespace whose link goes down), and a listener that ends.
#include "BoardTesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

using namespace std::chrono_literals;

namespace {

const QString kRoom = QStringLiteral("ห้องตรวจ 1");

int ConnectTo(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until text has come, the peer closed, or the time is up.
bool ReadUntil(int fd, const std::string& text, std::chrono::milliseconds limit) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        got.append(buffer, std::size_t(n));
    }
    return true;
}

bool Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A network namespace joined to this one by a veth pair, this side at hostAddress. Its link going
// down is a screen switched off at the wall: nothing it was sent is answered, and it sends nothing
// either.
class TNetworkNamespace {
public:
    TNetworkNamespace() {
        const int pid = int(::getpid());
        name_ = QStringLiteral("vbt%1").arg(pid);
        const QString net = QStringLiteral("10.213.%1.").arg(pid % 250);
        hostAddress = (net + QStringLiteral("1")).toStdString();
        const QString host = name_ + QStringLiteral("a"), peer = name_ + QStringLiteral("b");
        const QString ip = QStringLiteral("ip");
        ok_ =
            Run(ip, {QStringLiteral("netns"), QStringLiteral("add"), name_}) &&
            Run(ip, {QStringLiteral("link"), QStringLiteral("add"), host, QStringLiteral("type"),
                     QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), peer,
                     QStringLiteral("netns"), name_}) &&
            Run(ip, {QStringLiteral("addr"), QStringLiteral("add"), net + QStringLiteral("1/30"),
                     QStringLiteral("dev"), host}) &&
            Run(ip, {QStringLiteral("link"), QStringLiteral("set"), host, QStringLiteral("up")}) &&
            Run(ip, {QStringLiteral("-n"), name_, QStringLiteral("addr"), QStringLiteral("add"),
                     net + QStringLiteral("2/30"), QStringLiteral("dev"), peer}) &&
            Run(ip, {QStringLiteral("-n"), name_, QStringLiteral("link"), QStringLiteral("set"),
                     peer, QStringLiteral("up")});
    }
    ~TNetworkNamespace() {
        Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name_});
    }
    bool Ok() const { return ok_; }

    // A socket of the namespace, connected to the host side.
    int Connect(int port) const {
        int fd = -1;
        std::thread inside([&] {
            const int ns = ::open(("/run/netns/" + name_.toStdString()).c_str(), O_RDONLY);
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) {
                fd = ConnectTo(hostAddress.c_str(), port);
            }
            if (ns >= 0) {
                ::close(ns);
            }
        });
        inside.join();
        return fd;
    }
    // The peer's link down: packets to it are dropped from now on.
    bool PowerOff() const {
        return Run(QStringLiteral("ip"),
                   {QStringLiteral("-n"), name_, QStringLiteral("link"), QStringLiteral("set"),
                    name_ + QStringLiteral("b"), QStringLiteral("down")});
    }

    std::string hostAddress;

private:
    QString name_;
    bool ok_ = false;
};

} // namespace

class BoardNetworkTest : public ::testing::Test {
protected:
    void StartBoard(const QStringList& lines) {
        board_ = std::make_unique<TBoardSetup>(lines);
        board_->AddPatient(QStringLiteral("000000001"), QStringLiteral("สมชาย"),
                           QStringLiteral("เศรษฐี"), QStringLiteral("690000000001"), 12);
    }
    std::uint64_t Call() {
        return board_->Call(kRoom, QStringLiteral("name"), QStringLiteral("690000000001"),
                            QStringLiteral("000000001"));
    }
    std::unique_ptr<TBoardSetup> board_;
};

// Every screen of a speaking hall fetches the chime and the new call's sentence at once, while
// all their streams are open: each gets its sound, made once, rather than a 503.
TEST_F(BoardNetworkTest, EveryScreenGetsItsSoundWhileStreamsHoldTheirThreads) {
    constexpr int kScreens = 100;
    StartBoard({QStringLiteral("speak=1"), QStringLiteral("max_pages=%1").arg(kScreens)});
    std::vector<std::unique_ptr<TEventStream>> streams;
    for (int i = 0; i < kScreens; ++i) {
        streams.push_back(std::make_unique<TEventStream>(board_->Port(), "/events"));
    }
    for (auto& stream : streams) {
        ASSERT_TRUE(stream->WaitFor("ready", 1, 20s));
    }
    const std::uint64_t id = Call();
    ASSERT_TRUE(streams.front()->WaitFor("call", 1));

    struct Answer {
        int status = 0;
        std::string error, start;
    };
    std::vector<Answer> answers(2 * kScreens);
    std::latch ready(2 * kScreens);
    std::vector<std::thread> fetches;
    for (int i = 0; i < 2 * kScreens; ++i) {
        const std::string path =
            i % 2 ? std::string("/chime.wav") : "/audio/" + std::to_string(id) + ".wav";
        fetches.emplace_back([&, i, path] {
            httplib::Client client("127.0.0.1", board_->Port());
            client.set_read_timeout(20, 0);
            ready.arrive_and_wait();
            auto result = client.Get(path);
            Answer& answer = answers[std::size_t(i)];
            if (result) {
                answer.status = result->status;
                answer.start = result->body.substr(0, 4);
            } else {
                answer.error = httplib::to_string(result.error());
            }
        });
    }
    for (std::thread& fetch : fetches) {
        fetch.join();
    }
    int answered = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const bool whole = answers[i].status == 200 && answers[i].start == "RIFF";
        answered += whole ? 1 : 0;
        EXPECT_TRUE(whole) << (i % 2 ? "chime" : "call") << " " << i << ": " << answers[i].status
                           << answers[i].error;
        if (!whole && answered + 5 < int(i)) {
            break; // the pattern is clear
        }
    }
    EXPECT_EQ(board_->Health()["pages"], kScreens);
}

// Hosts that send a request a byte at a time hold no thread the screens need, and are cut off
// once their request has taken too long.
TEST_F(BoardNetworkTest, SlowSendersNeitherBlockScreensNorStayForever) {
    StartBoard({QStringLiteral("speak=1"), QStringLiteral("max_pages=8")});
    constexpr int kSenders = 50;
    std::vector<int> senders;
    for (int i = 0; i < kSenders; ++i) {
        const int fd = ConnectTo("127.0.0.1", board_->Port());
        ASSERT_GE(fd, 0);
        senders.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> cut{0};
    std::thread drip([&] {
        const std::string request =
            "GET /health HTTP/1.1\r\nHost: board\r\nX-Slow: " + std::string(1000, 'a') + "\r\n\r\n";
        std::vector<bool> open(senders.size(), true);
        for (std::size_t at = 0; !stop && at < request.size(); ++at) {
            for (std::size_t i = 0; i < senders.size(); ++i) {
                if (open[i] && ::send(senders[i], &request[at], 1, MSG_NOSIGNAL) != 1) {
                    open[i] = false;
                    ++cut;
                }
            }
            QThread::msleep(300);
        }
    });
    QThread::msleep(1000); // every sender has begun

    TEventStream page(board_->Port(), "/events");
    EXPECT_TRUE(page.WaitFor("ready", 1, 5s));
    for (const char* path : {"/health", "/", "/chime.wav"}) {
        httplib::Client client("127.0.0.1", board_->Port());
        client.set_read_timeout(5, 0);
        auto result = client.Get(path);
        EXPECT_TRUE(result && result->status == 200)
            << path << ": " << (result ? std::to_string(result->status) : "no answer");
    }
    // Each sender's request has a bounded time to arrive, then the server hangs up.
    EXPECT_TRUE(Eventually([&] { return cut == kSenders; }, 20s)) << cut << " of " << kSenders;
    stop = true;
    drip.join();
    for (const int fd : senders) {
        ::close(fd);
    }
}

// A screen switched off at the wall sends nothing more, not even a close: the server learns of
// it only when what it sends is never acknowledged.
TEST_F(BoardNetworkTest, AScreenThatLosesPowerFreesItsSlot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    TNetworkNamespace hall;
    if (!hall.Ok()) {
        GTEST_SKIP() << "cannot make a network namespace with a veth pair here";
    }
    StartBoard({QStringLiteral("listen=0.0.0.0:0")});
    const int screen = hall.Connect(board_->Port());
    ASSERT_GE(screen, 0);
    const std::string request = "GET /events HTTP/1.1\r\nHost: board\r\n\r\n";
    ASSERT_EQ(::send(screen, request.data(), request.size(), MSG_NOSIGNAL),
              ssize_t(request.size()));
    ASSERT_TRUE(ReadUntil(screen, "event: ready", 10s));
    ASSERT_EQ(board_->Health()["pages"], 1);

    ASSERT_TRUE(hall.PowerOff());
    const auto off = std::chrono::steady_clock::now();
    EXPECT_TRUE(Eventually([&] { return board_->Health()["pages"] == 0; }, 35s))
        << "the slot is still held";
    std::printf("slot free %.1f s after the power went\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count());
    ::close(screen);
}

namespace {

// The listening socket of a process, taken into this one: its port and SO_ACCEPTCONN say
// which it is.
int TakeListener(pid_t pid, int port) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return -1;
    }
    int found = -1;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System)) {
        const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, entry.toInt(), 0));
        if (fd < 0) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t addressSize = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) == 0 &&
            ntohs(address.sin_port) == port) {
            found = fd;
            break;
        }
        ::close(fd);
    }
    ::close(pidfd);
    return found;
}

} // namespace

// A listener that stops accepting ends the program with an error, for systemd to start it again.
TEST(BoardProgramListener, AListenerThatEndsEndsTheProgram) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take another process's socket";
    }
    TestDatabase db;
    QTemporaryDir folder;
    const QString settings = db.WriteSettings(
        folder.path(), {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0")});
    QProcess program;
    const int port = StartBoardProgram(program, settings);
    ASSERT_GT(port, 0);

    const int listener = TakeListener(pid_t(program.processId()), port);
    if (listener < 0) {
        program.kill();
        program.waitForFinished();
        GTEST_SKIP() << "cannot take the program's listening socket (pidfd_getfd)";
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    const bool ended = program.waitForFinished(10000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "still running without a listener";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("stopped listening"));
}

// The unit's limits hold the most threads and files the highest max_pages needs.
TEST(BoardLimits, TheUnitHoldsWhatTheHighestMaxPagesNeeds) {
    QFile unit(QStringLiteral(VARNEL_SOURCE_DIR "/packaging/varnel-board.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    int tasks = 0, files = 0;
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (line.startsWith("TasksMax=")) {
            tasks = line.mid(9).toInt();
        } else if (line.startsWith("LimitNOFILE=")) {
            files = line.mid(12).toInt();
        }
    }
    EXPECT_GE(tasks, TBoardServer::MostThreads(kMostPages));
    EXPECT_GE(files, TBoardServer::MostFiles(kMostPages));
}

// The board's diagnostics lines on its standard output, for the systemd journal: pages and
// refused requests counted per minute (the last minute's counts written as it stops), and its
// stop.
TEST(BoardProgramLog, PagesAndRefusedRequestsAreCountedNotLoggedOneByOne) {
    TestDatabase db;
    QTemporaryDir folder;
    const QString settings = db.WriteSettings(
        folder.path(), {QStringLiteral("[BOARD]"), QStringLiteral("listen=127.0.0.1:0")});
    QProcess program;
    const int port = StartBoardProgram(program, settings);
    ASSERT_GT(port, 0);
    {
        TEventStream first(port, "/events");
        TEventStream second(port, "/events");
        ASSERT_TRUE(first.WaitFor("ready", 1));
        ASSERT_TRUE(second.WaitFor("ready", 1));
        httplib::Client client("127.0.0.1", port);
        EXPECT_EQ(client.Post("/events", "", "text/plain")->status, 405);
        EXPECT_EQ(client.Get("/no-such-file")->status, 404);
        EXPECT_EQ(client.Get("/events?points=" + std::string(3000, 'x'))->status, 400);
    }
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("INFO board.pages connected=2 dropped=2 open=0")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral(
        "INFO board.refused pages_full=0 busy=0 cut_off=0 bad_request=1 not_found=1 method=1 "))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("INFO board.stop signal=15"))) << out.toStdString();
    // One line for both pages, none for each.
    EXPECT_EQ(out.count(QStringLiteral("board.pages")), 1) << out.toStdString();
}

/*
 * Forwards every TCP connection accepted on a loopback port to one IPv4 target, with a single
 * background thread that polls a wake pipe, the listening socket and both sockets of each relayed
 * pair. A control call stores one shared command under the mutex, writes a byte to the wake pipe
 * and blocks until the relay thread has applied it and reset the command to None, so only one
 * command is in flight at a time. Each Pair holds one Pipe per direction, and a Pipe reads only
 * when its buffer is empty, so a slow receiver holds back its sender. While paused, no pair socket
 * is polled at all.
 */
#include "TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Appends strerror(errno), so it must be called straight after the failing system call, before
// anything else can change errno.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Resets fd to -1 so that closing twice, as the constructor's catch and the destructor may do,
// does nothing the second time.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Takes only dotted IPv4 text; inet_pton does no name lookup, so a host name such as "localhost"
// throws here.
sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("TcpRelay: not an IPv4 address: " + host);
    }
    return address;
}

// Turns off Nagle's algorithm so small protocol packets go out at once; a failure is ignored.
void SetNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Bytes read from one side and not yet written to the other.
struct Pipe {
    // Holds one chunk for one direction; begin..end is the part not yet sent on.
    std::array<char, 16384> data;
    size_t begin = 0;
    size_t end = 0;
    bool eof = false;

    bool Empty() const { return begin == end; }
    bool Finished() const { return eof && Empty(); }

    // Reads when empty and readable, then writes what it holds; false when either side failed.
    bool Move(int from, int to, short fromEvents) {
        // Reads only once the last chunk is fully sent: after recv of 100 bytes and a send of 60,
        // begin is 60 and end is 100, and no read happens until the other 40 are out. EAGAIN and
        // EINTR leave the pipe as it was, for the next poll.
        if ((fromEvents & POLLIN) && Empty() && !eof) {
            const ssize_t n = recv(from, data.data(), data.size(), 0);
            if (n > 0) {
                begin = 0;
                end = static_cast<size_t>(n);
            } else if (n == 0) {
                // A zero-byte recv means the peer closed its side; eof then keeps POLLIN out of
                // this direction's poll events.
                eof = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                return false;
            }
        }
        if (!Empty()) {
            // MSG_NOSIGNAL makes a closed peer give EPIPE, returned here as failure, instead of
            // raising SIGPIPE in the test process.
            const ssize_t n = send(to, data.data() + begin, end - begin, MSG_NOSIGNAL);
            if (n >= 0) {
                begin += static_cast<size_t>(n);
            } else if (errno != EAGAIN && errno != EINTR) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

struct TcpRelay::Pair {
    int client = -1;
    int server = -1;
    Pipe up;   // client to server
    Pipe down; // server to client

    Pair() = default;
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    // Destroying a Pair closes both of its sockets, so removing it from pairs_ is what cuts a
    // connection.
    ~Pair() {
        CloseFd(client);
        CloseFd(server);
    }

    // The client is polled for input only while up has room and no eof, and for output only while
    // down holds bytes for it; ServerEvents mirrors this.
    short ClientEvents() const {
        return static_cast<short>((up.Empty() && !up.eof ? POLLIN : 0) |
                                  (down.Empty() ? 0 : POLLOUT));
    }
    short ServerEvents() const {
        return static_cast<short>((down.Empty() && !down.eof ? POLLIN : 0) |
                                  (up.Empty() ? 0 : POLLOUT));
    }
    // False once the pair is to be closed: a reset or error on either side, or one side
    // closed and everything it sent delivered.
    bool Forward(short clientEvents, short serverEvents) {
        // An error or hang-up on either socket closes the pair at once, along with any bytes still
        // held in its pipes.
        if ((clientEvents | serverEvents) & (POLLERR | POLLHUP | POLLNVAL)) {
            return false;
        }
        if (!up.Move(client, server, clientEvents) || !down.Move(server, client, serverEvents)) {
            return false;
        }
        // A half-close is not kept: once either direction has seen eof and delivered everything,
        // the whole pair closes.
        return !up.Finished() && !down.Finished();
    }
};

TcpRelay::TcpRelay(const std::string& targetHost, int targetPort)
    : targetHost_(targetHost), targetPort_(targetPort) {
    // The result is discarded; only the exception for a bad address matters here.
    Address(targetHost_, targetPort_); // checks the address now rather than per connection
    try {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) {
            Fail("TcpRelay: socket");
        }
        const int on = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the kernel choose; getsockname then reads the chosen port back for Port().
        sockaddr_in address = Address("127.0.0.1", 0);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd_, 64) != 0) {
            Fail("TcpRelay: bind and listen");
        }
        socklen_t length = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        int wake[2];
        // The wake pipe interrupts the blocking poll when a command is posted; it is non-blocking
        // so ApplyCommand's drain loop ends when it is empty.
        if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            Fail("TcpRelay: pipe");
        }
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        // The thread starts last, once every descriptor it uses is set.
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        CloseFd(listenFd_);
        CloseFd(wakeRead_);
        CloseFd(wakeWrite_);
        throw;
    }
}

TcpRelay::~TcpRelay() {
    // Stop makes Run clear the pairs and return, so join finishes; the descriptors are closed only
    // after the thread no longer uses them.
    Send(Command::Stop);
    thread_.join();
    CloseFd(listenFd_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void TcpRelay::Pause() {
    Send(Command::Pause);
}

void TcpRelay::Resume() {
    Send(Command::Resume);
}

void TcpRelay::DropAll() {
    Send(Command::DropAll);
}

void TcpRelay::Send(Command command) {
    std::unique_lock lock(mutex_);
    // Waits for any other caller's command to finish; the wait below waits for this one, so the
    // control has taken effect when Send returns. Both waits release the mutex meanwhile.
    commandDone_.wait(lock, [this] { return command_ == Command::None; });
    command_ = command;
    const char byte = 1;
    while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    commandDone_.wait(lock, [this] { return command_ == Command::None; });
}

bool TcpRelay::ApplyCommand() {
    char bytes[64];
    // Drains every wake byte; several writes before one poll still make one wake, as only one
    // command is pending at a time.
    while (read(wakeRead_, bytes, sizeof bytes) > 0) {
    }
    std::lock_guard lock(mutex_);
    const Command command = command_;
    switch (command) {
    case Command::Pause:
        paused_ = true;
        break;
    case Command::Resume:
        paused_ = false;
        break;
    case Command::DropAll:
    case Command::Stop:
        // Clearing destroys each Pair, closing both sockets of every connection.
        pairs_.clear();
        break;
    case Command::None:
        break;
    }
    command_ = Command::None;
    commandDone_.notify_all();
    // False only for Stop, which makes Run return.
    return command != Command::Stop;
}

void TcpRelay::AcceptPending() {
    for (;;) {
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            return; // EAGAIN: none left; anything else: the client is gone already
        }
        auto pair = std::make_unique<Pair>();
        pair->client = client;
        // Loopback: the server answers or refuses at once. A refused connection is closed, as
        // the server itself would be unreachable.
        pair->server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Address(targetHost_, targetPort_);
        if (pair->server < 0 ||
            connect(pair->server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            // The unique_ptr destroys the pair here, closing the accepted client socket, so the
            // client sees its connection closed.
            continue;
        }
        // The connect above runs blocking; the socket turns non-blocking only for forwarding.
        fcntl(pair->server, F_SETFL, fcntl(pair->server, F_GETFL) | O_NONBLOCK);
        SetNoDelay(pair->client);
        SetNoDelay(pair->server);
        pairs_.push_back(std::move(pair));
    }
}

void TcpRelay::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // Layout: index 0 is the wake pipe, 1 the listener, then 2+2i and 3+2i are the client and
        // server of pairs_[i]; pairs_ must not change between poll and the Forward loop.
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        // Paused pairs are left out of poll, so no byte moves, while the listener stays in and new
        // connections are still accepted.
        if (!paused_) {
            for (const auto& pair : pairs_) {
                fds.push_back({pair->client, pair->ClientEvents(), 0});
                fds.push_back({pair->server, pair->ServerEvents(), 0});
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue; // EINTR
        }
        if (fds[0].revents != 0) {
            if (!ApplyCommand()) {
                return;
            }
            // A command may have cleared pairs_ or changed paused_, so the indexes of the other
            // results no longer match.
            continue; // the other results may be stale now
        }
        if (!paused_) {
            // Compacts in order; a closed pair is destroyed when a later kept pair is moved over
            // it or by the resize.
            size_t kept = 0;
            for (size_t i = 0; i < pairs_.size(); ++i) {
                if (pairs_[i]->Forward(fds[2 + 2 * i].revents, fds[3 + 2 * i].revents)) {
                    pairs_[kept++] = std::move(pairs_[i]);
                }
            }
            pairs_.resize(kept);
        }
        // Accepting after forwarding appends new pairs past the indexes used in this round.
        if (fds[1].revents & POLLIN) {
            AcceptPending();
        }
    }
}

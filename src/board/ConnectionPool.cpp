/*
 * Accepts sockets and runs a gate thread that collects each connection's request head through
 * epoll until the blank line ends it, then queues the connection for a pool of worker threads
 * started as needed. A worker calls serve_, which reads and writes through a TConnectionStream
 * over the connection: its reads hand out the bytes the gate already buffered before touching the
 * socket. A kept connection goes back through incoming_ to the gate and waits for its next head.
 * The gate also closes connections past their deadline and answers busy_ to those that have waited
 * longer than limits_.wait or find the queue full. mutex_ guards incoming_, waiting_, workers_,
 * idleWorkers_ and shutdown_; pending_ belongs to the gate thread alone.
 */
#include "board/ConnectionPool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A head longer than this is no request of a board's page.
constexpr std::size_t kLongestHead = 16384;
// The gate's longest epoll wait and the least time between sweeps, so deadlines and the wait limit
// are checked about every 50 ms even when no socket stirs.
constexpr milliseconds kGateTick{50};
// Data sent and not acknowledged for this long ends the connection: a screen switched off at
// the wall frees its thread within this time and a ping, not when TCP gives up (15 minutes).
constexpr unsigned kUnacknowledgedMs = 15000;

// Waits until the socket can do what events asks, at most wait; false on time-out or when it
// failed or hung up.
bool WaitFor(int fd, short events, milliseconds wait) {
    pollfd entry{fd, events, 0};
    for (;;) {
        // A negative wait is clamped to 0, so a deadline already passed polls without blocking.
        const int ready = ::poll(&entry, 1, int(std::max<long long>(0, wait.count())));
        // An interrupted poll starts over with the whole wait, not what remained of it.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A hang-up fails only a wait for writing; a wait for reading still succeeds while POLLIN
        // is set, so bytes sent before the close can be read.
        return ready > 0 && (entry.revents & events) != 0 && (entry.revents & POLLERR) == 0 &&
               ((events & POLLOUT) == 0 || (entry.revents & POLLHUP) == 0);
    }
}

// A family other than IPv4 or IPv6 leaves ip empty and port as the caller had it.
void Address(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Only the head is looked for; a body, if any, is not waited for here.
bool HasWholeHead(const std::string& received) {
    return received.find("\r\n\r\n") != std::string::npos;
}

} // namespace

// Unread buffered bytes make the stream readable at once; otherwise it waits no longer than
// readWait_ and no later than the connection's deadline.
bool TConnectionStream::is_readable() const {
    if (offset_ < c_.received.size()) {
        return true;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(c_.deadline - Clock::now());
    return left.count() > 0 && WaitFor(c_.fd, POLLIN, std::min(readWait_, left));
}

bool TConnectionStream::is_writable() const {
    if (!WaitFor(c_.fd, POLLOUT, writeWait_)) {
        return false;
    }
    // A peer that closed its end is readable with nothing to read.
    char byte;
    const ssize_t peeked = ::recv(c_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A peek of 0 is an orderly close and gives false; waiting data or EAGAIN mean the peer is
    // still there.
    return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

ssize_t TConnectionStream::read(char* ptr, size_t size) {
    if (offset_ >= c_.received.size()) {
        c_.received.clear();
        offset_ = 0;
        // Once every buffered byte is handed out, the buffer starts over and is refilled by one
        // recv of at most 4096 bytes.
        if (!is_readable()) {
            return -1;
        }
        char buffer[4096];
        const ssize_t got = ::recv(c_.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            // A would-block reads as -1, like a time-out; 0 is the peer's close and passes
            // through.
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : got;
        }
        c_.received.assign(buffer, std::size_t(got));
    }
    // Example: 100 bytes buffered, offset_ 60, size 1024: 40 bytes are copied and offset_ becomes
    // 100.
    const std::size_t n = std::min(size, c_.received.size() - offset_);
    std::copy_n(c_.received.data() + offset_, n, ptr);
    offset_ += n;
    return ssize_t(n);
}

ssize_t TConnectionStream::write(const char* ptr, size_t size) {
    if (!WaitFor(c_.fd, POLLOUT, writeWait_)) {
        return -1;
    }
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send returns its count.
    const ssize_t sent = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0; // the library tries again
    }
    return sent;
}

void TConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        Address(address, ip, port);
    }
}

void TConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        Address(address, ip, port);
    }
}

TConnectionPool::TConnectionPool(const TLimits& limits, TServe serve, std::string busy)
    : limits_(limits), serve_(std::move(serve)), busy_(std::move(busy)) {
    // The eventfd joins the epoll set so Wake ends the gate's wait at once; the gate starts only
    // after both descriptors exist.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    gate_ = std::thread([this] { Gate(); });
}

TConnectionPool::~TConnectionPool() {
    // Shutdown joins every thread first, so none still uses wake_ or epoll_ when they close.
    Shutdown();
    ::close(wake_);
    ::close(epoll_);
}

void TConnectionPool::Add(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    TConnection connection;
    connection.fd = fd;
    // A new connection has the idle deadline; its first byte switches it to the request deadline.
    connection.deadline = Clock::now() + limits_.idle;
    {
        std::lock_guard lock(mutex_);
        // After shutdown no thread would ever take the socket, so it is closed here.
        if (shutdown_) {
            ::close(fd);
            return;
        }
        incoming_.push_back(std::move(connection));
    }
    Wake();
}

void TConnectionPool::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        // Later calls return at once; only the first joins the threads.
        if (shutdown_) {
            return;
        }
        shutdown_ = true;
    }
    Wake();
    changed_.notify_all();
    // The gate is joined before the workers because only the gate starts workers (through Ready),
    // so workers_ stops growing before it is walked.
    gate_.join();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    // Connections still queued or handed back were never picked up again and are closed here.
    for (TWaiting& waiting : waiting_) {
        ::close(waiting.connection.fd);
    }
    waiting_.clear();
    for (TConnection& connection : incoming_) {
        ::close(connection.fd);
    }
    incoming_.clear();
}

void TConnectionPool::Wake() {
    // Each write adds to the eventfd's counter; the gate's single read resets it, so several wakes
    // before the gate runs cost one event.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void TConnectionPool::Busy(TConnection& connection) {
    busyAnswers_.fetch_add(1, std::memory_order_relaxed);
    (void)!::send(connection.fd, busy_.data(), busy_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(connection.fd);
    connection.fd = -1;
}

void TConnectionPool::Gate() {
    std::vector<epoll_event> events(256);
    Clock::time_point swept = Clock::now();
    for (;;) {
        const int n =
            ::epoll_wait(epoll_, events.data(), int(events.size()), int(kGateTick.count()));
        const Clock::time_point now = Clock::now();
        std::vector<TConnection> incoming;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) {
                break;
            }
            // The swap holds the lock only briefly, so Add and Work never wait on the gate's
            // socket work.
            incoming.swap(incoming_);
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            if (fd == wake_) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                continue;
            }
            // An event for a descriptor no longer pending, such as one evicted earlier in this
            // round, is skipped.
            if (const auto found = pending_.find(fd); found != pending_.end()) {
                Receive(found->second, now);
            }
        }
        for (TConnection& connection : incoming) {
            Enter(std::move(connection), now);
        }
        // Sweeps at most once a tick, even when events keep arriving.
        if (now - swept >= kGateTick) {
            swept = now;
            Sweep(now);
        }
    }
    for (auto& [fd, connection] : pending_) {
        ::close(fd);
    }
    pending_.clear();
}

void TConnectionPool::Enter(TConnection connection, Clock::time_point now) {
    // A connection handed back by a worker may already hold its next whole head; it is queued
    // without waiting on the socket.
    if (HasWholeHead(connection.received)) {
        Ready(std::move(connection), now);
        return;
    }
    if (pending_.size() >= limits_.mostPending) {
        // Full: the connection that has been there longest goes. A page's request comes whole
        // within milliseconds, so hosts that fill the gate cannot keep it out.
        const auto oldest =
            std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.since < b.second.since;
            });
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, oldest->first, nullptr);
        ::close(oldest->first);
        pending_.erase(oldest);
        cutOff_.fetch_add(1, std::memory_order_relaxed);
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection.fd;
    // A socket epoll refuses could never be read, so it is closed.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.fd, &event) != 0) {
        ::close(connection.fd);
        return;
    }
    const int fd = connection.fd;
    connection.since = now;
    pending_.emplace(fd, std::move(connection));
}

void TConnectionPool::Receive(TConnection& connection, Clock::time_point now) {
    const int fd = connection.fd;
    char buffer[4096];
    bool whole = false;
    bool closed = false;
    // Up to a whole head: a peer that sends one and then shuts its side is still answered.
    while (!whole && !closed) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            if (connection.received.empty()) {
                // Example: idle deadline 30 s from Add; a first byte 10 s later sets the deadline
                // to that moment plus limits_.request.
                connection.deadline = now + limits_.request; // its first byte
            }
            connection.received.append(buffer, std::size_t(got));
            whole = HasWholeHead(connection.received);
            // Example: 16385 bytes without a blank line close the connection.
            closed = !whole && connection.received.size() > kLongestHead;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        } else {
            closed = true;
        }
    }
    if (closed || whole) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        // Moved out before erase, since erasing destroys the element the parameter refers to.
        TConnection taken = std::move(connection);
        pending_.erase(fd);
        if (whole) {
            Ready(std::move(taken), now);
        } else {
            ::close(fd);
        }
    }
}

void TConnectionPool::Sweep(Clock::time_point now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (now >= it->second.deadline) {
            // A request begun and not finished in time; a kept-alive connection that asked
            // nothing more just ends.
            if (!it->second.received.empty()) {
                cutOff_.fetch_add(1, std::memory_order_relaxed);
            }
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
            ::close(it->first);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    std::lock_guard lock(mutex_);
    // waiting_ is in arrival order, so the loop stops at the first connection young enough.
    while (!waiting_.empty() && now - waiting_.front().since >= limits_.wait) {
        Busy(waiting_.front().connection);
        waiting_.pop_front();
    }
}

void TConnectionPool::Ready(TConnection connection, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Idle workers raise the limit, as each takes a connection at once. Example: mostWaiting 8 and
    // 2 idle: the queue holds up to 10; the 11th is answered busy.
    if (waiting_.size() >= limits_.mostWaiting + idleWorkers_) {
        Busy(connection);
        return;
    }
    waiting_.push_back(TWaiting{std::move(connection), now});
    // Example: 1 waiting, 0 idle, 2 of 4 threads started: a third worker starts; with an idle
    // worker it is only notified.
    if (waiting_.size() > idleWorkers_ && workers_.size() < limits_.threads) {
        workers_.emplace_back([this] { Work(); });
    } else {
        changed_.notify_one();
    }
}

void TConnectionPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // idleWorkers_ counts a worker only while it waits on changed_, and changes only under
        // mutex_.
        ++idleWorkers_;
        changed_.wait(lock, [this] { return shutdown_ || !waiting_.empty(); });
        --idleWorkers_;
        if (shutdown_) {
            return;
        }
        TConnection connection = std::move(waiting_.front().connection);
        waiting_.pop_front();
        lock.unlock();
        // serve_ runs without the lock; its result says whether the connection stays open.
        const bool keep = serve_(connection);
        if (keep) {
            connection.deadline =
                Clock::now() + (connection.received.empty() ? limits_.idle : limits_.request);
        } else {
            ::close(connection.fd);
        }
        lock.lock();
        if (keep) {
            if (shutdown_) {
                ::close(connection.fd);
            } else {
                // A kept connection returns through the gate, which waits for its next head.
                incoming_.push_back(std::move(connection));
                Wake();
            }
        }
    }
}

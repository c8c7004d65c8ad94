#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// One client connection between the board server's threads: its socket and what it has sent
// that no request has read yet.
struct TConnection {
    int fd = -1;
    std::string received;
    // The request now arriving must have come by then (its head by the gate, a body by the
    // thread serving it).
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point since; // in the gate
    std::size_t served = 0;                      // requests answered on it
};

// A connection as the HTTP library reads and writes one request on it: what came before first,
// then the socket. A read never waits past the request's deadline, a write no longer than
// writeWait; a peer that closed or whose connection failed is no longer writable.
class TConnectionStream final : public httplib::Stream {
public:
    TConnectionStream(TConnection& connection, std::chrono::milliseconds readWait,
                      std::chrono::milliseconds writeWait)
        : c_(connection), readWait_(readWait), writeWait_(writeWait) {}
    // What the request did not read stays with the connection, for its next one.
    ~TConnectionStream() override { c_.received.erase(0, offset_); }
    TConnectionStream(const TConnectionStream&) = delete;
    TConnectionStream& operator=(const TConnectionStream&) = delete;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return c_.fd; }

private:
    TConnection& c_;
    const std::chrono::milliseconds readWait_;
    const std::chrono::milliseconds writeWait_;
    std::size_t offset_ = 0; // of c_.received, read already
};

// The board server's connections and threads. A connection holds a thread only while a whole
// request of it is being answered (an event stream: as long as it is open). Until then, and
// between the requests of a kept-alive connection, it waits in the gate: one thread that reads
// what every such connection sends, gives a request a bounded time to arrive and an idle
// connection a bounded time to send one, and hands each whole request head to a thread.
//
// Threads are made as they are needed, up to a limit; a whole request that finds them all busy
// waits for one, in a bounded queue for a bounded time, and is answered `busy` only then.
class TConnectionPool {
public:
    struct TLimits {
        std::size_t threads = 64;                // requests answered at once
        std::size_t mostPending = 1024;          // connections in the gate
        std::size_t mostWaiting = 1024;          // whole requests waiting for a thread
        std::chrono::milliseconds idle{2000};    // for a request's first byte
        std::chrono::milliseconds request{5000}; // from its first byte to its whole head
        std::chrono::milliseconds wait{10000};   // for a thread
    };
    // Answers the connection's request; true when it stays open for another.
    using TServe = std::function<bool(TConnection&)>;

    // busy: the whole response sent to a request that waited too long or found no room.
    TConnectionPool(const TLimits& limits, TServe serve, std::string busy);
    // Since the start, for the diagnostics log: requests answered busy, and connections cut off
    // in the gate before their request came whole (too slow, or pushed out of a full gate).
    std::uint64_t BusyAnswers() const { return busyAnswers_.load(std::memory_order_relaxed); }
    std::uint64_t CutOff() const { return cutOff_.load(std::memory_order_relaxed); }
    ~TConnectionPool(); // Shutdown
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // A connection just accepted; the pool owns its socket from now on.
    void Add(int fd);
    // Closes every connection in the gate or waiting, and waits for the requests being
    // answered (their server must be stopping, so that streams end).
    void Shutdown();

private:
    std::atomic<std::uint64_t> busyAnswers_{0};
    std::atomic<std::uint64_t> cutOff_{0};
    struct TWaiting {
        TConnection connection;
        std::chrono::steady_clock::time_point since;
    };
    void Gate();
    void Enter(TConnection connection, std::chrono::steady_clock::time_point now);
    void Receive(TConnection& connection, std::chrono::steady_clock::time_point now);
    void Sweep(std::chrono::steady_clock::time_point now);
    void Ready(TConnection connection, std::chrono::steady_clock::time_point now);
    void Work();
    void Wake();
    void Busy(TConnection& connection);

    const TLimits limits_;
    const TServe serve_;
    const std::string busy_;
    int epoll_ = -1;
    int wake_ = -1; // an eventfd: a connection came back, or the end

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TConnection> incoming_; // for the gate: accepted, or back after a request
    std::deque<TWaiting> waiting_;      // whole requests for a thread
    std::list<std::thread> workers_;
    std::size_t idleWorkers_ = 0;
    bool shutdown_ = false;

    // The gate thread's own.
    std::unordered_map<int, TConnection> pending_;
    std::thread gate_;
};

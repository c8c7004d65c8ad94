#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A relay on loopback between a client and a TCP server, to play the network's part in fault
// tests: every connection accepted on Port() is forwarded to the target, until the test
// pauses the relay (a server that stops answering) or drops every connection (a network cut).
//
// One background thread forwards; the controls may be called from any thread and have taken
// effect when they return.
class TcpRelay {
public:
    TcpRelay(const std::string& targetHost, int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int Port() const { return port_; }

    // While paused, open connections stay open and new ones are accepted, but no byte is
    // forwarded either way: a client waits until its own time-out.
    void Pause();
    void Resume();
    // Closes every relayed connection, both sides, at once.
    void DropAll();

private:
    struct Pair;
    enum class Command { None, Pause, Resume, DropAll, Stop };
    void Send(Command command);
    void Run();
    bool ApplyCommand();
    void AcceptPending();

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::string targetHost_;
    int targetPort_ = 0;

    std::mutex mutex_;
    std::condition_variable commandDone_;
    Command command_ = Command::None;

    // Touched by the relay thread only.
    bool paused_ = false;
    std::vector<std::unique_ptr<Pair>> pairs_;

    std::thread thread_;
};

#pragma once

#include "board/BoardSettings.h"

#include <functional>
#include <memory>

class TCallFeed;

// The waiting-room board server: the call log read on a session of its own, the page and its
// font, the chime and the calls' speech, /health, and the calls pushed to every page as
// server-sent events (/events). Only GET; nothing is ever written.
//
// Each connected page's stream holds one thread, up to max_pages (one more is told 503); the
// page's files, /health and the sound have kShortThreads of their own, which streams never take.
// A connection holds a thread only while a whole request of it is answered: until its request
// has come, and between the requests of a kept-alive connection, it waits in the pool's gate
// (see ConnectionPool.h), with a bounded time for each. A request that finds the threads busy
// waits for one, for up to 10 s. A stream sends a ping every second: a page that closed frees
// its thread within a second or two, one that stops acknowledging (switched off) within 15 s
// and a ping (TCP_USER_TIMEOUT), one that stops reading 15 s after its receive window shuts.
//
// With [STATS] listen set, the statistics (StatsServer.h) have a listener, threads and
// database sessions of their own, so that asking for them never holds up a call on its way to
// the screens.
class TBoardServer {
public:
    explicit TBoardServer(const TBoardSettings& settings);
    ~TBoardServer(); // stops
    TBoardServer(const TBoardServer&) = delete;
    TBoardServer& operator=(const TBoardServer&) = delete;

    // Starts reading the log and listening; returns the port (the one chosen, for port 0).
    // Throws EVarnelError when it cannot listen.
    int Start();
    // Ends every stream, stops listening and reading; returns once all is down.
    void Stop();

    // Called on the listener's thread when it ends without Stop: the server no longer accepts.
    void OnListenerEnd(std::function<void()> ended);

    int Port() const;
    int StatsPort() const; // the statistics' listener; 0 when [STATS] listen is off
    int Pages() const;     // connected event streams
    TCallFeed& Feed();

    // Request threads beyond the pages' streams.
    static constexpr int kShortThreads = 32;
    // The most threads and open files the server needs with max_pages pages.
    static int MostThreads(int maxPages);
    static int MostFiles(int maxPages);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

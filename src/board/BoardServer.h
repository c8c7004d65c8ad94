#pragma once

#include "board/BoardSettings.h"

#include <memory>

class TCallFeed;

// The waiting-room board server: the call log read on a session of its own, the page and its
// font, the chime and the calls' speech, /health, and the calls pushed to every page as
// server-sent events (/events). Only GET; nothing is ever written.
//
// Each connected page holds one thread of a pool sized from max_pages; a page beyond that gets
// 503 at once, and so does any request that finds every thread taken. Streams send a ping
// every second, so a page that went away frees its thread within a second or two (a write that
// does not get through gives up after the write time-out).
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

    int Port() const;
    int Pages() const; // connected event streams
    TCallFeed& Feed();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

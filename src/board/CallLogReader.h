#pragma once

#include "board/BoardSettings.h"
#include "board/CallDescription.h"
#include "board/CallFeed.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TDbSession;

// Reads the call log (varnel_call) on a database session of its own, on a thread of its own,
// and publishes today's calls to the feed in id order, each with the patient's name (as the
// board shows it) and the visit's queue number. When the board speaks, a call young enough to
// be spoken goes out with its WAV, made here rather than by the first page that asks for it.
//
// Today is the database server's: the calls at or after its cut (the start of the day, or ten
// minutes ago when that is earlier; see TBoardDay), so the change of day hides none of the
// calls of the last ten minutes.
//
// Two desks may insert at once and commit out of id order, so id 11 can be read before 10
// exists. A gap in the ids holds the later calls back until it fills, or until the grace has
// passed: an id that a rolled-back insert used never fills. An id given up that way is still
// looked for a while; should its row turn up after all, it is published late (the pages keep
// one of each call). Gaps in the calls that were there at start-up are given up at once.
//
// A database that is down or restarts is read again from the watermark once it answers, so no
// call is lost and none is published twice; a start-up load cut short goes on where it stopped.
// The board only reads.
class TCallLogReader {
public:
    struct TOptions {
        std::chrono::milliseconds poll{100};
        std::chrono::milliseconds grace{1000};       // how long a gap holds later calls back
        std::chrono::milliseconds watchLate{120000}; // how long an id given up is looked for
        TNameMode names = TNameMode::Masked;
        bool speak = false;
        int voice = 2; // the voice the calls' sentences are made in, when the board speaks
    };
    TCallLogReader(const TConnectionSettings& connection, TCallFeed& feed, TOptions options);
    ~TCallLogReader(); // stops
    TCallLogReader(const TCallLogReader&) = delete;
    TCallLogReader& operator=(const TCallLogReader&) = delete;

    void Start();
    void Stop();

private:
    struct TPatient;
    // What goes to the feed, in order: a call, or ids given up to giveUpTo.
    struct TOutgoing {
        std::optional<TBoardCall> call;
        std::uint64_t giveUpTo = 0;
    };
    std::vector<std::optional<TBoardCall>> Describe(const std::vector<TCallRow>& rows);
    void Run();
    void Cycle(bool& more);
    void Load();
    void ReadNew(bool& more);
    void ReadWatched();
    void Watch(std::uint64_t from, std::uint64_t to, std::chrono::steady_clock::time_point until);
    void Advance();
    void MakeSounds();
    void Send();
    void CheckDay();

    TCallFeed& feed_;
    const TOptions options_;
    std::unique_ptr<TDbSession> session_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;

    // Read on the reader's thread only.
    bool loaded_ = false;
    bool loadStarted_ = false; // the load's first watermark is set: a load again goes on from it
    std::uint64_t watermark_ = 0;
    struct THeld {
        std::optional<TBoardCall> call; // nullopt: not today
        std::chrono::steady_clock::time_point seen; // when it was read
    };
    std::map<std::uint64_t, THeld> held_; // above a gap
    std::optional<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> gap_;
    struct TWatched {
        std::uint64_t last = 0; // the range's last id
        std::chrono::steady_clock::time_point until;
    };
    std::map<std::uint64_t, TWatched> watched_; // ranges of ids given up, by their first id
    bool watchFull_ = false;                    // said once until there is room again
    bool soundFailed_ = false;                  // said once until a sound is made again
    std::vector<TOutgoing> outgoing_;
    std::chrono::steady_clock::time_point nextWatch_{};
    std::chrono::steady_clock::time_point nextDayCheck_{};
    QString day_;
    std::map<QString, std::shared_ptr<TPatient>> patients_; // by hn, for the day
};

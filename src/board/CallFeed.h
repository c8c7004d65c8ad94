#pragma once

#include "board/BoardSettings.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the board speaks for a call, in parts, so the sentence can be made from them (see
// BoardSpeech.h). Empty when the board says nothing for it.
struct TSpokenCall {
    bool byName = false;
    QString title;  // the desk's title rule: "คุณ", "ด.ช.", "ด.ญ."
    QString name;   // what is said of the name (as much as is shown)
    QString number; // the queue number said
    QString point;
    bool Empty() const { return byName ? name.isEmpty() : number.isEmpty(); }
};

// One call of the log as the board sends it.
struct TBoardCall {
    std::uint64_t id = 0;
    QString at;   // "2026-12-13 09:15:02": called_at, on the database server's clock
    QString time; // "09:15:02"
    QString point;
    bool byName = false;
    QString number; // null when none
    QString name;   // as shown; null when none
    TSpokenCall spoken;
    std::chrono::steady_clock::time_point calledAt; // the row's time on this process's clock
    // The call's sentence as a WAV file, made before the call is published when the board
    // speaks; null when it was not made (too old to be spoken, one of a burst beyond the time
    // allowed, or its making failed) and once the feed let it go (DropSoundsBefore).
    std::shared_ptr<const QByteArray> wav;
};

// The board's day, on the database server's clock: the pages clear by it, never by their own.
// A call at or after keepSince ("YYYY-MM-DD HH:MM:SS") stays on the screens: the start of the
// day, or ten minutes ago when that is earlier, so no call of the last minutes before midnight
// is hidden by the change of day.
struct TBoardDay {
    QString day;       // "2026-12-13"
    QString keepSince; // "2026-12-12 23:52:10" just after midnight, "2026-12-13 00:00:00" later
};

// The calls of today as the pages receive them, in the order they were published, with the
// watermark: the id below which every call was published or given up for lost (an id that a
// rolled-back insert used). Calls are published in id order; a call that turns up below the
// watermark all the same (a transaction that committed long after a later one) is published
// late and marked with the watermark of its moment, so the SSE id a page holds stays a
// watermark. The day's cut (TBoardDay::keepSince) drops the calls before it, wherever they
// stand: each keeps its sequence number, so streams neither miss a call nor get one twice.
// Thread-safe: one reader publishes, every stream reads.
class TCallFeed {
public:
    struct TOptions {
        bool speak = false;
        int repeat = 1;
        TNameMode names = TNameMode::Masked;
    };
    explicit TCallFeed(TOptions options);

    const TOptions& Options() const { return options_; }

    // Publishes a call. A call above the watermark moves it to its id; one below is late.
    void Publish(TBoardCall call);
    // Moves the watermark to id (ids given up for lost); never down.
    void GiveUpTo(std::uint64_t id);
    // The first load of the day's calls is done: streams may start their catch-up.
    void MarkLoaded();
    void SetDatabaseUp(bool up);
    // The day as the reader last read it from the database; drops the calls before its cut.
    void SetDay(const TBoardDay& day);
    // Lets go of the WAVs of calls made before then: no page asks for them any more.
    void DropSoundsBefore(std::chrono::steady_clock::time_point then);
    TBoardDay Day() const;
    // Wakes every stream for its end.
    void Stop();

    std::uint64_t Watermark() const;
    bool DatabaseUp() const;
    bool Loaded() const;
    std::optional<TBoardCall> Find(std::uint64_t id) const;

    // One published call with its place in the feed and the SSE id it is sent with.
    struct TEntry {
        TBoardCall call;
        std::uint64_t mark = 0;
        bool late = false;
        std::string jsonSpeaking; // the event's data with speak true (when the board speaks)
        std::string jsonQuiet;    // and with speak false
    };
    using TEntryPtr = std::shared_ptr<const TEntry>;

    // A stream's view: which service points it shows (empty: all) and where it stands.
    class TReader {
    public:
        TReader(TCallFeed& feed, std::set<QString> points, std::optional<std::uint64_t> last);
        // Waits until the feed has loaded (or until); false while it has not. Then places the
        // reader: after last when given (and not beyond every known call), else at the last 8
        // calls of its points.
        bool WaitStart(std::chrono::steady_clock::time_point until);
        // The next calls for its points, waiting until then for one to come; empty when none
        // came or the feed stopped. catchUpDone turns true once the calls that were there at
        // the start have all been handed out.
        std::vector<TEntryPtr> Next(std::chrono::steady_clock::time_point until);
        bool CatchUpDone() const { return started_ && next_ >= catchUpEnd_; }
        // The feed's watermark when Next last looked: every call up to it has been handed out.
        std::uint64_t WatermarkSeen() const { return watermarkSeen_; }

    private:
        bool Shows(const TEntry& entry) const;
        TCallFeed& feed_;
        std::set<QString> points_;
        std::optional<std::uint64_t> last_;
        bool started_ = false;
        std::uint64_t next_ = 0; // sequence number of the next entry
        std::uint64_t catchUpEnd_ = 0;
        std::uint64_t watermarkSeen_ = 0;
    };

    bool Stopped() const;

private:
    std::string EventJson(const TBoardCall& call, bool speak) const;
    const TOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    void DropBefore(const QString& keepSince); // with mutex_ held
    std::deque<TEntryPtr> entries_;            // null: a call dropped by the day's cut
    std::uint64_t firstSequence_ = 0;          // sequence number of entries_.front()
    std::uint64_t soundsFrom_ = 0;             // sequence number of the first that may hold a WAV
    std::uint64_t watermark_ = 0;
    std::uint64_t highest_ = 0; // the highest id published
    bool loaded_ = false;
    bool databaseUp_ = false;
    bool stopped_ = false;
    TBoardDay day_;
};

/*
 * Holds the day's published calls in a deque addressed by sequence numbers, with the watermark
 * every SSE id refers to. The log reader calls Publish, GiveUpTo, SetDay and DropSoundsBefore;
 * each stream owns a TReader that places itself once with WaitStart and then loops on Next, which
 * hands out shared, immutable entries. One mutex guards all feed state, and changed_ wakes readers
 * on a publish, the first load and Stop.
 */
#include "board/CallFeed.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// A page that brings no last id starts with this many calls of its points.
constexpr std::size_t kFreshScreenCalls = 8;

nlohmann::ordered_json TextOrNull(const QString& text) {
    return text.isNull() ? nlohmann::ordered_json(nullptr)
                         : nlohmann::ordered_json(text.toStdString());
}

} // namespace

TCallFeed::TCallFeed(TOptions options) : options_(options) {}

// audio needs both the board's speak option and something to say; the event's speak is true only
// when asked for and audio is on, and the URL is /audio/<id>.wav.
std::string TCallFeed::EventJson(const TBoardCall& call, bool speak) const {
    const bool audio = options_.speak && !call.spoken.Empty();
    nlohmann::ordered_json json;
    json["id"] = call.id;
    json["at"] = call.at.toStdString();
    json["time"] = call.time.toStdString();
    json["point"] = call.point.toStdString();
    json["number"] = TextOrNull(call.number);
    json["name"] = TextOrNull(call.name);
    json["said"] = call.byName ? "name" : "number";
    json["speak"] = speak && audio;
    json["audio"] = audio ? nlohmann::ordered_json("/audio/" + std::to_string(call.id) + ".wav")
                          : nlohmann::ordered_json(nullptr);
    return json.dump();
}

void TCallFeed::Publish(TBoardCall call) {
    auto entry = std::make_shared<TEntry>();
    // Both JSON forms are built before taking the lock, so streams never wait on serialisation.
    entry->jsonSpeaking = EventJson(call, true);
    entry->jsonQuiet = EventJson(call, false);
    entry->call = std::move(call);
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = entry->call.id;
        // With the watermark at 12, publishing 13 moves it to 13 with mark 13; publishing 11 after
        // that leaves it at 13 and marks the entry late with mark 13.
        if (id > watermark_) {
            watermark_ = id;
        } else {
            entry->late = true;
        }
        entry->mark = watermark_;
        highest_ = std::max(highest_, id);
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

void TCallFeed::GiveUpTo(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watermark_ = std::max(watermark_, id);
}

void TCallFeed::MarkLoaded() {
    {
        std::lock_guard lock(mutex_);
        loaded_ = true;
    }
    changed_.notify_all();
}

void TCallFeed::SetDatabaseUp(bool up) {
    std::lock_guard lock(mutex_);
    databaseUp_ = up;
}

void TCallFeed::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void TCallFeed::SetDay(const TBoardDay& day) {
    std::lock_guard lock(mutex_);
    // Only a changed, non-empty cut drops anything, so setting the same day again costs no walk.
    if (!day.keepSince.isEmpty() && day.keepSince != day_.keepSince) {
        DropBefore(day.keepSince);
    }
    day_ = day;
}

void TCallFeed::DropBefore(const QString& keepSince) {
    // "YYYY-MM-DD HH:MM:SS" sorts as text. Entries in the middle become holes, so the sequence
    // numbers the streams hold keep their meaning; holes in front are let go.
    for (TEntryPtr& entry : entries_) {
        if (entry && entry->call.at < keepSince) {
            entry.reset();
        }
    }
    // Only leading holes are removed; each pop moves firstSequence_ so every remaining entry keeps
    // its sequence number.
    while (!entries_.empty() && !entries_.front()) {
        entries_.pop_front();
        ++firstSequence_;
    }
}

void TCallFeed::DropSoundsBefore(std::chrono::steady_clock::time_point then) {
    std::lock_guard lock(mutex_);
    const std::uint64_t end = firstSequence_ + entries_.size();
    // Calls come in about the order they were made: the first one young enough ends the walk.
    for (soundsFrom_ = std::max(soundsFrom_, firstSequence_); soundsFrom_ < end; ++soundsFrom_) {
        TEntryPtr& entry = entries_[soundsFrom_ - firstSequence_];
        if (!entry || !entry->call.wav) {
            continue;
        }
        if (entry->call.calledAt >= then) {
            break;
        }
        // Entries are const and may be held by streams, so a copy without the WAV replaces the
        // pointer in the deque; holders of the old pointer keep theirs.
        auto quiet = std::make_shared<TEntry>(*entry);
        quiet->call.wav.reset();
        entry = std::move(quiet);
    }
}

TBoardDay TCallFeed::Day() const {
    std::lock_guard lock(mutex_);
    return day_;
}

std::uint64_t TCallFeed::Watermark() const {
    std::lock_guard lock(mutex_);
    return watermark_;
}

bool TCallFeed::DatabaseUp() const {
    std::lock_guard lock(mutex_);
    return databaseUp_;
}

bool TCallFeed::Loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

bool TCallFeed::Stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::optional<TBoardCall> TCallFeed::Find(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    // Searched from the newest end; holes are skipped, so a call the day's cut dropped is not
    // found.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (*it && (*it)->call.id == id) {
            return (*it)->call;
        }
    }
    return std::nullopt;
}

TCallFeed::TReader::TReader(TCallFeed& feed, std::set<QString> points,
                            std::optional<std::uint64_t> last)
    : feed_(feed), points_(std::move(points)), last_(last) {}

bool TCallFeed::TReader::Shows(const TEntry& entry) const {
    return points_.empty() || points_.count(entry.call.point) > 0;
}

bool TCallFeed::TReader::WaitStart(std::chrono::steady_clock::time_point until) {
    if (started_) {
        return true;
    }
    std::unique_lock lock(feed_.mutex_);
    // False on timeout, and also when Stop woke it before the first load.
    if (!feed_.changed_.wait_until(lock, until,
                                   [this] { return feed_.loaded_ || feed_.stopped_; }) ||
        !feed_.loaded_) {
        return false;
    }
    const auto& entries = feed_.entries_;
    std::size_t start = entries.size();
    // An id beyond every call known comes from another day or another database.
    if (last_ && *last_ > std::max(feed_.highest_, feed_.watermark_)) {
        last_.reset();
    }
    if (last_) {
        // Marks never go down, so the calls after last are a tail of the feed. A late call
        // sent with the page's own mark may or may not have reached it: it is sent again, and
        // the page keeps one of each id.
        while (start > 0) {
            if (!entries[start - 1]) {
                --start;
                continue;
            }
            const TEntry& entry = *entries[start - 1];
            // With last 12 and the feed ending in marks 10, 12, 12 late, 13, the walk takes 13 and
            // the late 12 and stops at the plain 12, so those two are sent.
            if (entry.mark > *last_ || (entry.late && entry.mark == *last_)) {
                --start;
            } else {
                break;
            }
        }
    } else {
        std::size_t shown = 0;
        // Walks back until 8 shown calls are inside the range; holes and other points' calls it
        // passes stay in it, and Next filters them.
        while (start > 0 && shown < kFreshScreenCalls) {
            --start;
            shown += entries[start] && Shows(*entries[start]) ? 1 : 0;
        }
    }
    next_ = feed_.firstSequence_ + start;
    // Only the entries present now count as catch-up; calls published later do not move this end.
    catchUpEnd_ = feed_.firstSequence_ + entries.size();
    started_ = true;
    return true;
}

std::vector<TCallFeed::TEntryPtr>
TCallFeed::TReader::Next(std::chrono::steady_clock::time_point until) {
    std::vector<TEntryPtr> out;
    std::unique_lock lock(feed_.mutex_);
    auto ready = [this] {
        return feed_.stopped_ || feed_.firstSequence_ + feed_.entries_.size() > next_;
    };
    feed_.changed_.wait_until(lock, until, ready);
    if (feed_.stopped_) {
        return out;
    }
    // The day's cut dropped what this reader had not read yet.
    next_ = std::max(next_, feed_.firstSequence_);
    const std::uint64_t end = feed_.firstSequence_ + feed_.entries_.size();
    for (; next_ < end; ++next_) {
        const TEntryPtr& entry = feed_.entries_[next_ - feed_.firstSequence_];
        if (entry && Shows(*entry)) {
            out.push_back(entry);
        }
    }
    watermarkSeen_ = feed_.watermark_;
    return out;
}

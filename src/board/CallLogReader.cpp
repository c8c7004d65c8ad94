#include "board/CallLogReader.h"

#include "board/BoardSpeech.h"
#include "calling/Sentences.h"
#include "data/DbSession.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRowsPerRead = 500;
constexpr std::size_t kMostWatched = 500; // ranges of ids
constexpr std::size_t kMostPatients = 20000;
constexpr auto kWatchEvery = std::chrono::seconds(1);
constexpr auto kDayCheckEvery = std::chrono::seconds(5);
// As the server: a call older than a minute goes out unspoken. Its WAV (about 130 kB) is kept
// a minute more, for a page whose queue held it; after that the server makes it if asked.
constexpr auto kSpokenWithin = std::chrono::minutes(1);
constexpr auto kSoundKept = std::chrono::minutes(2);
// The most time one lot of calls waits for its sounds; the newest have theirs first.
constexpr auto kSoundTime = std::chrono::milliseconds(500);

// The earliest call the screens keep: the start of the day, or ten minutes ago when that is
// earlier. A row counts as today's when it was called at or after it.
#define KEEP_SINCE "least(cast(curdate() as datetime), now() - interval 10 minute)"

// The columns every read of the log takes, in this order.
#define CALL_COLUMNS                                                                               \
    "select id, called_at, service_point, said, queue_number, vn, hn,"                             \
    " timestampdiff(microsecond, called_at, now(3)) div 1000 as age_ms,"                           \
    " called_at >= " KEEP_SINCE " as kept from varnel_call "

const QString kNewCalls =
    QStringLiteral(CALL_COLUMNS "where id > ? order by id limit ") + QString::number(kRowsPerRead);
const QString kFirstOfToday =
    QStringLiteral("select min(id) from varnel_call where called_at >= " KEEP_SINCE);
// Not the last id of all: a call written between this and the statement before would count as
// already sent, and never reach a screen.
const QString kLastBeforeToday =
    QStringLiteral("select coalesce(max(id), 0) from varnel_call where called_at < " KEEP_SINCE);
const QString kToday =
    QStringLiteral("select curdate(), date_format(" KEEP_SINCE ", '%Y-%m-%d %H:%i:%s')");
const QString kPatientName = QStringLiteral("select fname, lname from patient where hn=?");
const QString kVisitQueue = QStringLiteral("select oqueue from ovst where vn=?");

// The statement could not be read for want of a grant, a table or a column: the board shows
// what it has. Anything else (a lost connection) fails the whole read, which is done again.
bool CannotBeRead(const EDatabaseError& error) {
    switch (error.Code()) {
    case 1054: // unknown column
    case 1142: // SELECT denied on the table
    case 1143: // ... on a column
    case 1146: // no such table
        return true;
    default:
        return false;
    }
}

QString Text(const TDataPacket& packet, int row, int column) {
    const QVariant value = packet.Value(row, column);
    return value.isNull() ? QString() : value.toString();
}

std::vector<TCallRow> ReadRows(TDbSession::TBatch& batch, const QString& statement,
                               const QVariantList& values) {
    TDataPacket packet;
    batch.Execute(statement, values, &packet);
    const Clock::time_point now = Clock::now();
    std::vector<TCallRow> rows;
    for (int i = 0; i < packet.RowCount(); ++i) {
        TCallRow row;
        row.id = packet.Value(i, 0).toULongLong();
        row.calledAt = Text(packet, i, 1);
        row.point = Text(packet, i, 2);
        row.said = Text(packet, i, 3);
        row.queueNumber = Text(packet, i, 4);
        row.vn = Text(packet, i, 5);
        row.hn = Text(packet, i, 6);
        row.ageMs = packet.Value(i, 7).toLongLong();
        row.kept = packet.Value(i, 8).toInt() == 1;
        row.readAt = now;
        rows.push_back(std::move(row));
    }
    return rows;
}

QVariant Id(std::uint64_t id) {
    return QVariant::fromValue<qulonglong>(id);
}

} // namespace

TCallLogReader::TCallLogReader(const TConnectionSettings& connection, TCallFeed& feed,
                               TOptions options)
    : feed_(feed), options_(options),
      session_(std::make_unique<TDbSession>(QStringLiteral("board"))) {
    session_->UseConnection(connection);
}

TCallLogReader::~TCallLogReader() {
    Stop();
}

void TCallLogReader::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TCallLogReader::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TCallLogReader::Run() {
    bool wasUp = true;
    Clock::time_point lostAt;
    for (;;) {
        const Clock::time_point started = Clock::now();
        bool more = false;
        try {
            Cycle(more);
            feed_.SetDatabaseUp(true);
            if (!wasUp) {
                Diagnostics::Info("board.database_back",
                                  {{"down_ms", Diagnostics::Ms(Clock::now() - lostAt)}});
            }
            wasUp = true;
        } catch (const std::exception& e) {
            feed_.SetDatabaseUp(false);
            if (wasUp) {
                lostAt = Clock::now();
                Diagnostics::Info("board.database_lost",
                                  {{"error", Diagnostics::WithoutPatientData(ErrorText(e))}});
            }
            wasUp = false;
        }
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, more ? started : started + options_.poll,
                             [this] { return stop_; })) {
            return;
        }
    }
}

void TCallLogReader::Cycle(bool& more) {
    CheckDay();
    if (!loaded_) {
        Load();
        return;
    }
    ReadNew(more);
    Send();
    if (!watched_.empty() && Clock::now() >= nextWatch_) {
        ReadWatched();
        Send();
        nextWatch_ = Clock::now() + kWatchEvery;
    }
}

void TCallLogReader::CheckDay() {
    if (Clock::now() < nextDayCheck_ && loaded_) {
        return;
    }
    TDataPacket packet;
    session_->Execute(kToday, {}, &packet);
    const QString day = Text(packet, 0, 0);
    nextDayCheck_ = Clock::now() + kDayCheckEvery;
    if (!day_.isEmpty() && day != day_) {
        patients_.clear();
    }
    day_ = day;
    // The calls before the cut leave the feed: at the change of day, those of yesterday but
    // its last ten minutes, and those ten minutes later.
    feed_.SetDay(TBoardDay{day, Text(packet, 0, 1)});
    feed_.DropSoundsBefore(Clock::now() - kSoundKept);
}

void TCallLogReader::Load() {
    if (!loadStarted_) {
        TDataPacket first;
        session_->Execute(kFirstOfToday, {}, &first);
        const QVariant firstId = first.Value(0, 0);
        if (firstId.isNull()) {
            TDataPacket last;
            session_->Execute(kLastBeforeToday, {}, &last);
            watermark_ = last.Value(0, 0).toULongLong();
        } else {
            watermark_ = firstId.toULongLong() - 1;
        }
        feed_.GiveUpTo(watermark_);
        loadStarted_ = true;
    }
    // Cut short (the database went away), the load goes on from the watermark, and what it read
    // before waits in outgoing_.
    bool more = true;
    while (more) {
        ReadNew(more);
    }
    Send();
    loaded_ = true;
    feed_.MarkLoaded();
}

struct TCallLogReader::TPatient {
    TCallPatient names;
    bool titleRead = false;
};

void TCallLogReader::ReadNew(bool& more) {
    std::vector<TCallRow> rows;
    session_->RunBatch(
        [&](TDbSession::TBatch& batch) { rows = ReadRows(batch, kNewCalls, {Id(watermark_)}); });
    std::vector<TCallRow> fresh;
    for (TCallRow& row : rows) {
        if (row.id > watermark_ && held_.count(row.id) == 0) {
            fresh.push_back(std::move(row));
        }
    }
    const std::vector<std::optional<TBoardCall>> calls = Describe(fresh);
    const Clock::time_point seen = Clock::now();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        held_[fresh[i].id] = THeld{calls[i], seen};
    }
    const std::uint64_t before = watermark_;
    Advance();
    // A full read that moved on: there may be more behind it.
    more = rows.size() == std::size_t(kRowsPerRead) && watermark_ > before;
}

void TCallLogReader::Watch(std::uint64_t from, std::uint64_t to, Clock::time_point until) {
    if (watched_.size() >= kMostWatched) {
        if (!watchFull_) {
            // Calls from..to, should they commit late, will not be shown.
            Diagnostics::Info("board.watch_full",
                              {{"gaps", kMostWatched}, {"from_id", from}, {"to_id", to}});
            watchFull_ = true;
        }
        return;
    }
    watched_[from] = TWatched{to, until};
}

void TCallLogReader::ReadWatched() {
    const Clock::time_point now = Clock::now();
    std::erase_if(watched_, [now](const auto& item) { return item.second.until <= now; });
    if (watched_.size() < kMostWatched) {
        watchFull_ = false;
    }
    if (watched_.empty()) {
        return;
    }
    // One statement for every id watched.
    QString statement = QStringLiteral(CALL_COLUMNS "where ");
    QVariantList values;
    for (const auto& [first, watched] : watched_) {
        statement += values.isEmpty() ? QStringLiteral("id between ? and ?")
                                      : QStringLiteral(" or id between ? and ?");
        values << Id(first) << Id(watched.last);
    }
    statement += QStringLiteral(" order by id limit ") + QString::number(kRowsPerRead);
    std::vector<TCallRow> found;
    session_->RunBatch(
        [&](TDbSession::TBatch& batch) { found = ReadRows(batch, statement, values); });
    const std::vector<std::optional<TBoardCall>> calls = Describe(found);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Out of its range, which splits around it.
        const std::uint64_t id = found[i].id;
        auto range = watched_.upper_bound(id);
        if (range == watched_.begin() || (--range)->second.last < id) {
            continue;
        }
        const TWatched watched = range->second;
        const std::uint64_t first = range->first;
        watched_.erase(range);
        if (first < id) {
            watched_[first] = TWatched{id - 1, watched.until};
        }
        if (id < watched.last) {
            watched_[id + 1] = watched;
        }
        if (calls[i]) {
            Diagnostics::Info("board.call_late", {{"id", id}});
            outgoing_.push_back(TOutgoing{calls[i], 0});
        }
    }
}

std::vector<std::optional<TBoardCall>> TCallLogReader::Describe(const std::vector<TCallRow>& rows) {
    struct TLooked {
        std::shared_ptr<TPatient> patient;
        QString visitQueue;
    };
    std::vector<TLooked> looked(rows.size());
    if (patients_.size() > kMostPatients) {
        patients_.clear();
    }
    const bool wantTitle = options_.speak && options_.names != TNameMode::None;
    auto tolerant = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const EDatabaseError& error) {
            if (!CannotBeRead(error)) {
                throw;
            }
        }
    };
    auto named = [](const TCallRow& row) { return row.kept && CalledByName(row); };
    if (std::any_of(rows.begin(), rows.end(), named)) {
        session_->RunBatch([&](TDbSession::TBatch& batch) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const TCallRow& row = rows[i];
                if (!named(row)) {
                    continue;
                }
                std::shared_ptr<TPatient>& patient = patients_[row.hn];
                if (!patient) {
                    auto read = std::make_shared<TPatient>();
                    tolerant([&] {
                        TDataPacket packet;
                        batch.Execute(kPatientName, {row.hn}, &packet);
                        if (packet.RowCount() > 0) {
                            read->names.firstName = Text(packet, 0, 0);
                            read->names.lastName = Text(packet, 0, 1);
                        }
                    });
                    patient = read;
                }
                if (wantTitle && !patient->titleRead) {
                    tolerant([&] {
                        TDataPacket packet;
                        batch.Execute(kTitleStatement, {row.hn}, &packet);
                        patient->names.title =
                            packet.RowCount() > 0 ? Text(packet, 0, 0) : QString();
                    });
                    patient->titleRead = true;
                }
                looked[i].patient = patient;
                tolerant([&] {
                    TDataPacket packet;
                    batch.Execute(kVisitQueue, {row.vn}, &packet);
                    if (packet.RowCount() > 0) {
                        looked[i].visitQueue = Text(packet, 0, 0);
                    }
                });
            }
        });
    }

    std::vector<std::optional<TBoardCall>> calls;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].kept) {
            calls.emplace_back();
            continue;
        }
        calls.emplace_back(
            DescribeCall(rows[i], looked[i].patient ? looked[i].patient->names : TCallPatient{},
                         looked[i].visitQueue, options_.names));
    }
    return calls;
}

void TCallLogReader::Advance() {
    const Clock::time_point now = Clock::now();
    while (!held_.empty()) {
        auto first = held_.begin();
        if (first->first <= watermark_) {
            held_.erase(first);
            continue;
        }
        if (first->first == watermark_ + 1) {
            if (gap_ && gap_->first == first->first && loaded_) {
                // The earlier insert committed: the calls after it were held until now.
                Diagnostics::Info("board.calls_held",
                                  {{"from_id", gap_->first},
                                   {"calls", int(held_.size()) - 1},
                                   {"held_ms", Diagnostics::Ms(now - gap_->second)},
                                   {"released", "committed"}});
            }
            outgoing_.push_back(first->second.call ? TOutgoing{first->second.call, 0}
                                                   : TOutgoing{std::nullopt, first->first});
            watermark_ = first->first;
            held_.erase(first);
            gap_.reset();
            continue;
        }
        // Ids missing below the first call held: a transaction not yet committed, or an insert
        // rolled back. The grace runs from when the call after the gap was read, so gaps read
        // together end together rather than a grace after another. Gaps in what was there at
        // start-up are old: given up at once.
        const std::uint64_t gapStart = watermark_ + 1;
        if (!gap_ || gap_->first != gapStart) {
            gap_.emplace(gapStart, loaded_ ? first->second.seen : now - options_.grace);
        }
        if (now - gap_->second < options_.grace) {
            break;
        }
        const std::uint64_t gapEnd = first->first; // exclusive
        if (loaded_) {
            Diagnostics::Info("board.calls_held", {{"from_id", gapStart},
                                                   {"to_id", gapEnd - 1},
                                                   {"calls", int(held_.size())},
                                                   {"held_ms", Diagnostics::Ms(now - gap_->second)},
                                                   {"released", "grace"}});
        }
        Watch(gapStart, gapEnd - 1, now + options_.watchLate);
        watermark_ = gapEnd - 1;
        outgoing_.push_back(TOutgoing{std::nullopt, watermark_});
        gap_.reset();
    }
    if (held_.empty()) {
        gap_.reset();
    }
}

void TCallLogReader::MakeSounds() {
    if (!options_.speak) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = now + kSoundTime;
    int left = 0;
    for (auto it = outgoing_.rbegin(); it != outgoing_.rend(); ++it) {
        if (!it->call || it->call->wav || it->call->spoken.Empty() ||
            now - it->call->calledAt >= kSpokenWithin) {
            continue;
        }
        if (Clock::now() >= until) {
            ++left;
            continue;
        }
        try {
            it->call->wav =
                std::make_shared<const QByteArray>(CallSpeechWav(it->call->spoken, options_.voice));
            soundFailed_ = false;
        } catch (const std::exception& e) {
            if (!soundFailed_) {
                Diagnostics::Info("board.sound_failed",
                                  {{"id", it->call->id},
                                   {"error", Diagnostics::WithoutPatientData(ErrorText(e))}});
            }
            soundFailed_ = true;
        }
    }
    if (left > 0) {
        // Made when a page asks for them.
        Diagnostics::Info("board.sounds_later", {{"calls", left}});
    }
}

void TCallLogReader::Send() {
    if (outgoing_.empty()) {
        return;
    }
    MakeSounds();
    for (TOutgoing& outgoing : outgoing_) {
        if (outgoing.call) {
            feed_.Publish(std::move(*outgoing.call));
        } else {
            feed_.GiveUpTo(outgoing.giveUpTo);
        }
    }
    outgoing_.clear();
}

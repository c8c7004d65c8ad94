#include "board/CallLogReader.h"

#include "board/NameMask.h"
#include "calling/Sentences.h"
#include "data/DbSession.h"
#include "platform/Errors.h"

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRowsPerRead = 500;
constexpr std::size_t kMostWatched = 200;
constexpr std::size_t kMostPatients = 20000;
constexpr auto kWatchEvery = std::chrono::seconds(1);
constexpr auto kDayCheckEvery = std::chrono::seconds(5);

// The columns every read of the log takes, in this order.
#define CALL_COLUMNS                                                                               \
    "select id, called_at, service_point, said, queue_number, vn, hn,"                             \
    " timestampdiff(microsecond, called_at, now(3)) div 1000 as age_ms,"                           \
    " called_at >= curdate() as today from varnel_call "

const QString kNewCalls =
    QStringLiteral(CALL_COLUMNS "where id > ? order by id limit ") + QString::number(kRowsPerRead);
const QString kOneCall = QStringLiteral(CALL_COLUMNS "where id = ?");
const QString kFirstOfToday =
    QStringLiteral("select min(id) from varnel_call where called_at >= curdate()");
// Not the last id of all: a call written between this and the statement before would count as
// already sent, and never reach a screen.
const QString kLastBeforeToday =
    QStringLiteral("select coalesce(max(id), 0) from varnel_call where called_at < curdate()");
// The day, and the earliest call the screens keep: the day's start, or ten minutes ago.
const QString kToday = QStringLiteral(
    "select curdate(), date_format(least(cast(curdate() as datetime), now() - interval 10 minute),"
    " '%Y-%m-%d %H:%i:%s')");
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

void Log(const QString& text) {
    std::fprintf(stderr, "varnel-board: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

struct TCallLogReader::TRow {
    // Read from the log.
    std::uint64_t id = 0;
    QString calledAt, point, said, queueNumber, vn, hn;
    qint64 ageMs = 0;
    bool today = true;
    Clock::time_point readAt;
};

namespace {

std::vector<TCallLogReader::TRow> ReadRows(TDbSession::TBatch& batch, const QString& statement,
                                           std::uint64_t id) {
    TDataPacket packet;
    batch.Execute(statement, {QVariant::fromValue<qulonglong>(id)}, &packet);
    const Clock::time_point now = Clock::now();
    std::vector<TCallLogReader::TRow> rows;
    for (int i = 0; i < packet.RowCount(); ++i) {
        TCallLogReader::TRow row;
        row.id = packet.Value(i, 0).toULongLong();
        row.calledAt = Text(packet, i, 1);
        row.point = Text(packet, i, 2);
        row.said = Text(packet, i, 3);
        row.queueNumber = Text(packet, i, 4);
        row.vn = Text(packet, i, 5);
        row.hn = Text(packet, i, 6);
        row.ageMs = packet.Value(i, 7).toLongLong();
        row.today = packet.Value(i, 8).toInt() == 1;
        row.readAt = now;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

TCallLogReader::TCallLogReader(const TConnectionSettings& connection, TCallFeed& feed,
                               TOptions options)
    : feed_(feed), options_(options),
      session_(std::make_unique<TDbSession>(QStringLiteral("board"))) {
    session_->SetProviderName(QStringLiteral("MySQL"));
    session_->SetServer(connection.host);
    session_->SetPort(connection.port);
    session_->SetDatabase(connection.database);
    session_->SetUsername(connection.user);
    session_->SetPassword(connection.password);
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
    for (;;) {
        const Clock::time_point started = Clock::now();
        bool more = false;
        try {
            Cycle(more);
            feed_.SetDatabaseUp(true);
            if (!wasUp) {
                Log(QStringLiteral("the database answers again"));
            }
            wasUp = true;
        } catch (const std::exception& e) {
            feed_.SetDatabaseUp(false);
            if (wasUp) {
                Log(QStringLiteral("cannot read the call log: ") + ErrorText(e));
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
    if (!watched_.empty() && Clock::now() >= nextWatch_) {
        ReadWatched();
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
        feed_.StartDay();
        patients_.clear();
    }
    day_ = day;
    feed_.SetDay(TBoardDay{day, Text(packet, 0, 1)});
}

void TCallLogReader::Load() {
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
    bool more = true;
    while (more) {
        ReadNew(more);
    }
    loaded_ = true;
    feed_.MarkLoaded();
}

struct TCallLogReader::TPatient {
    QString firstName, lastName, title;
    bool titleRead = false;
};

void TCallLogReader::ReadNew(bool& more) {
    std::vector<TRow> rows;
    session_->RunBatch(
        [&](TDbSession::TBatch& batch) { rows = ReadRows(batch, kNewCalls, watermark_); });
    std::vector<TRow> fresh;
    for (TRow& row : rows) {
        if (row.id > watermark_ && held_.count(row.id) == 0) {
            fresh.push_back(std::move(row));
        }
    }
    const std::vector<std::optional<TBoardCall>> calls = Describe(fresh);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        held_[fresh[i].id] = calls[i];
    }
    const std::uint64_t before = watermark_;
    Advance();
    // A full read that moved on: there may be more behind it.
    more = rows.size() == std::size_t(kRowsPerRead) && watermark_ > before;
}

void TCallLogReader::ReadWatched() {
    const Clock::time_point now = Clock::now();
    std::erase_if(watched_, [now](const auto& item) { return item.second <= now; });
    std::vector<TRow> found;
    session_->RunBatch([&](TDbSession::TBatch& batch) {
        for (const auto& item : watched_) {
            for (TRow& row : ReadRows(batch, kOneCall, item.first)) {
                found.push_back(std::move(row));
            }
        }
    });
    const std::vector<std::optional<TBoardCall>> calls = Describe(found);
    for (std::size_t i = 0; i < found.size(); ++i) {
        watched_.erase(found[i].id);
        if (calls[i]) {
            Log(QStringLiteral("call %1 committed after later calls: sent late").arg(found[i].id));
            feed_.Publish(*calls[i]);
        }
    }
}

std::vector<std::optional<TBoardCall>> TCallLogReader::Describe(const std::vector<TRow>& rows) {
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
    bool any = false;
    for (const TRow& row : rows) {
        any = any || (row.today && row.said == QLatin1String("name"));
    }
    if (any) {
        session_->RunBatch([&](TDbSession::TBatch& batch) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const TRow& row = rows[i];
                if (!row.today || row.said != QLatin1String("name")) {
                    continue;
                }
                std::shared_ptr<TPatient>& patient = patients_[row.hn];
                if (!patient) {
                    auto read = std::make_shared<TPatient>();
                    tolerant([&] {
                        TDataPacket packet;
                        batch.Execute(kPatientName, {row.hn}, &packet);
                        if (packet.RowCount() > 0) {
                            read->firstName = Text(packet, 0, 0);
                            read->lastName = Text(packet, 0, 1);
                        }
                    });
                    patient = read;
                }
                if (wantTitle && !patient->titleRead) {
                    tolerant([&] {
                        TDataPacket packet;
                        batch.Execute(kTitleStatement, {row.hn}, &packet);
                        patient->title = packet.RowCount() > 0 ? Text(packet, 0, 0) : QString();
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
        const TRow& row = rows[i];
        if (!row.today) {
            calls.emplace_back();
            continue;
        }
        TBoardCall call;
        call.id = row.id;
        call.at = row.calledAt.left(10) + QLatin1Char(' ') + row.calledAt.mid(11, 8);
        call.time = row.calledAt.mid(11, 8);
        call.point = row.point;
        call.byName = row.said == QLatin1String("name");
        call.calledAt = row.readAt - std::chrono::milliseconds(std::max<qint64>(row.ageMs, 0));
        TSpokenCall& spoken = call.spoken;
        spoken.point = row.point;
        if (call.byName) {
            const TPatient& patient = *looked[i].patient;
            call.number = looked[i].visitQueue.isEmpty() ? QString() : looked[i].visitQueue;
            call.name = BoardName(patient.firstName, patient.lastName, options_.names);
            // Aloud, no more of the name than the screen shows; with no name shown, the number.
            switch (options_.names) {
            case TNameMode::None:
                spoken.number = call.number;
                break;
            case TNameMode::Masked:
                spoken.byName = true;
                spoken.title = patient.title;
                spoken.name = patient.firstName.trimmed();
                break;
            case TNameMode::Full:
                spoken.byName = true;
                spoken.title = patient.title;
                spoken.name = patient.lastName.trimmed().isEmpty()
                                  ? patient.firstName.trimmed()
                                  : patient.firstName.trimmed() + QStringLiteral("  ") +
                                        patient.lastName.trimmed();
                break;
            }
        } else {
            call.number =
                row.queueNumber.trimmed().isEmpty() ? QString() : row.queueNumber.trimmed();
            spoken.number = call.number;
        }
        calls.emplace_back(std::move(call));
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
            if (first->second) {
                feed_.Publish(*first->second);
            } else {
                feed_.GiveUpTo(first->first);
            }
            watermark_ = first->first;
            held_.erase(first);
            gap_.reset();
            continue;
        }
        // Ids missing below the first call held: a transaction not yet committed, or an insert
        // rolled back. Gaps in what was there at start-up are old: given up at once.
        const std::uint64_t gapStart = watermark_ + 1;
        if (!gap_ || gap_->first != gapStart) {
            gap_.emplace(gapStart, loaded_ ? now : now - options_.grace);
        }
        if (now - gap_->second < options_.grace) {
            break;
        }
        const std::uint64_t gapEnd = first->first; // exclusive
        for (std::uint64_t id =
                 std::max(gapStart, gapEnd > kMostWatched ? gapEnd - kMostWatched : 0);
             id < gapEnd && watched_.size() < kMostWatched; ++id) {
            watched_[id] = now + options_.watchLate;
        }
        watermark_ = gapEnd - 1;
        feed_.GiveUpTo(watermark_);
        gap_.reset();
    }
    if (held_.empty()) {
        gap_.reset();
    }
}

#include "calling/CallLog.h"

#include "data/DbSession.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

const QString kHighestId = QStringLiteral("select coalesce(max(id), 0) from varnel_call");
const QString kInsert = QStringLiteral(
    "insert into varnel_call (called_at, desk, service_point, said, queue_number, vn, hn) "
    "values (now(3) - interval ? microsecond, ?, ?, ?, ?, ?, ?)");
const QString kFindWritten = QStringLiteral(
    "select id from varnel_call where id > ? and desk = ? and service_point = ? and said = ? "
    "and queue_number <=> ? and vn = ? and hn = ? order by id limit 1");

// The server's lock waits on the log's session (a table lock, then a row lock) are bounded well
// below the client's read time-out, so a write stuck behind a lock ends on the server first,
// and a write whose answer was lost has ended one way or the other once both waits have passed.
constexpr unsigned kLockWaitSeconds = 5;
std::atomic<long long> settleMs{2 * kLockWaitSeconds * 1000 + 2000};
constexpr int kRetryMs = 2000;
// Rows written in one hand-over to the session.
constexpr size_t kRowsPerBatch = 50;

// The column widths of varnel_call: a longer value would fail its write for ever (strict mode).
QVariantList RowValues(const TCallLogRow& row) {
    return {row.desk.left(64),
            row.servicePoint.left(150),
            row.byNumber ? QStringLiteral("number") : QStringLiteral("name"),
            row.byNumber ? QVariant(row.number.left(20)) : QVariant(),
            row.vn.left(13),
            row.hn.left(9)};
}

// A write that failed this way may have reached the server and been committed.
bool MayHaveBeenWritten(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EDatabaseError& e) {
        return IsConnectionLostCode(e.Code()) || (e.Code() >= 2000 && e.Code() < 3000);
    } catch (...) {
        return true;
    }
}

} // namespace

TCallLogSettings CallLogSettingsFromSettings(const QString& settingsFile) {
    const TIniFile settings(settingsFile);
    TCallLogSettings result;
    result.logCalls =
        settings.ReadString(QStringLiteral("BOARD"), QStringLiteral("log_calls"), QString())
            .trimmed() == QLatin1String("1");
    result.desk =
        settings.ReadString(QStringLiteral("BOARD"), QStringLiteral("desk"), QString()).trimmed();
    if (result.desk.isEmpty()) {
        result.desk = QSysInfo::machineHostName();
    }
    return result;
}

// What one hand-over of rows came to; written on the session's thread, read after.
struct TCallLog::TOutcome {
    size_t written = 0;   // rows at the front now in the table
    bool sending = false; // the error came from the insert of the next row
    qulonglong floor = 0; // the highest id before that insert
    std::exception_ptr error;
};

// Where the session's thread hands outcomes back; null once the log is going.
struct TCallLog::TAlive {
    std::mutex mutex;
    TCallLog* log = nullptr;
};

TCallLog::TCallLog(TDbSession& main, std::function<TCallLogSettings()> settings, QObject* parent)
    : QObject(parent), main_(main), settings_(std::move(settings)),
      session_(std::make_unique<TDbSession>(QStringLiteral("CallLog"))),
      alive_(std::make_shared<TAlive>()) {
    alive_->log = this;
    session_->SetLockWaitSeconds(kLockWaitSeconds);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { Flush(); });
}

TCallLog::~TCallLog() {
    {
        std::lock_guard lock(alive_->mutex);
        alive_->log = nullptr;
    }
    // A write still under way may yet land; its row is kept as unsure, so the next run looks
    // for it before sending it again.
    if (writing_ && !rows_.empty()) {
        rows_.front().unsure = true;
    }
    SaveJournal();
}

void TCallLog::SetJournal(const QString& path) {
    journal_ = path;
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // none left by an earlier run
    }
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
    std::deque<TWaitingRow> earlier;
    for (const QJsonValue& value : saved) {
        const QJsonObject o = value.toObject();
        TWaitingRow waiting;
        waiting.row.desk = o.value(QStringLiteral("desk")).toString();
        waiting.row.servicePoint = o.value(QStringLiteral("service_point")).toString();
        waiting.row.byNumber =
            o.value(QStringLiteral("said")).toString() == QLatin1String("number");
        waiting.row.number = o.value(QStringLiteral("queue_number")).toString();
        waiting.row.vn = o.value(QStringLiteral("vn")).toString();
        waiting.row.hn = o.value(QStringLiteral("hn")).toString();
        waiting.row.madeAtMs = qint64(o.value(QStringLiteral("made_at_ms")).toDouble());
        waiting.unsure = o.value(QStringLiteral("unsure")).toBool();
        waiting.floor = qulonglong(o.value(QStringLiteral("floor")).toDouble());
        waiting.unsureSince = std::chrono::steady_clock::now();
        if (!waiting.row.vn.isEmpty() || !waiting.row.hn.isEmpty()) {
            earlier.push_back(std::move(waiting));
        }
    }
    file.close();
    if (earlier.empty()) {
        QFile::remove(path);
        return;
    }
    journalOnDisk_ = true;
    rows_.insert(rows_.begin(), earlier.begin(), earlier.end());
    if (waitingChanged_) {
        waitingChanged_(Waiting());
    }
    Flush();
}

void TCallLog::SaveJournal() {
    if (journal_.isEmpty()) {
        return;
    }
    if (rows_.empty()) {
        // Every written call passes here: the file is touched only when one was left.
        if (journalOnDisk_) {
            QFile::remove(journal_);
            journalOnDisk_ = false;
        }
        return;
    }
    QJsonArray saved;
    for (const TWaitingRow& waiting : rows_) {
        saved.append(QJsonObject{
            {QStringLiteral("desk"), waiting.row.desk},
            {QStringLiteral("service_point"), waiting.row.servicePoint},
            {QStringLiteral("said"),
             waiting.row.byNumber ? QStringLiteral("number") : QStringLiteral("name")},
            {QStringLiteral("queue_number"), waiting.row.number},
            {QStringLiteral("vn"), waiting.row.vn},
            {QStringLiteral("hn"), waiting.row.hn},
            {QStringLiteral("made_at_ms"), double(waiting.row.madeAtMs)},
            {QStringLiteral("unsure"), waiting.unsure},
            {QStringLiteral("floor"), double(waiting.floor)},
        });
    }
    // The file is whole or not there: a desk that dies while writing it keeps the last copy.
    QSaveFile file(journal_);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
        journalOnDisk_ = file.commit();
    }
}

std::chrono::milliseconds TCallLog::SetSettleTime(std::chrono::milliseconds settle) {
    return std::chrono::milliseconds(settleMs.exchange(settle.count()));
}

QString TCallLog::StatusText() const {
    if (rows_.empty()) {
        return {};
    }
    return QStringLiteral("กระดานเรียกคิว: รอบันทึก %1 รายการ").arg(rows_.size());
}

void TCallLog::Add(const TCallLogRow& row) {
    TWaitingRow waiting;
    waiting.row = row;
    if (waiting.row.madeAtMs == 0) {
        waiting.row.madeAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    rows_.push_back(std::move(waiting));
    if (waitingChanged_) {
        waitingChanged_(Waiting());
    }
    Flush();
}

void TCallLog::Flush() {
    if (writing_ || rows_.empty()) {
        return;
    }
    const TWaitingRow& front = rows_.front();
    if (front.unsure) {
        const auto due = front.unsureSince + std::chrono::milliseconds(settleMs.load());
        const auto now = std::chrono::steady_clock::now();
        if (now < due) {
            retry_.start(
                int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1);
            return;
        }
    }
    retry_.stop();
    session_->SetProviderName(QStringLiteral("MySQL"));
    session_->CopySettingsFrom(main_);
    writing_ = true;
    auto batch = std::make_shared<std::vector<TWaitingRow>>(
        rows_.begin(), rows_.begin() + qsizetype(std::min(rows_.size(), kRowsPerBatch)));
    auto outcome = std::make_shared<TOutcome>();
    session_->Submit(
        [batch, outcome](TDbSession::TBatch& statements) {
            for (const TWaitingRow& waiting : *batch) {
                const QVariantList values = RowValues(waiting.row);
                if (waiting.unsure) {
                    TDataPacket found;
                    statements.Execute(kFindWritten, QVariantList{waiting.floor} + values, &found);
                    if (found.RowCount() > 0) {
                        ++outcome->written;
                        continue;
                    }
                }
                TDataPacket highest;
                statements.Execute(kHighestId, {}, &highest);
                outcome->floor = highest.RowCount() > 0 ? highest.Value(0, 0).toULongLong() : 0;
                outcome->sending = true;
                const qint64 ageMs =
                    std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - waiting.row.madeAtMs);
                statements.Execute(kInsert, QVariantList{ageMs * 1000} + values);
                outcome->sending = false;
                ++outcome->written;
            }
        },
        [alive = alive_, outcome](std::exception_ptr error) {
            outcome->error = error;
            std::lock_guard lock(alive->mutex);
            if (alive->log) {
                QMetaObject::invokeMethod(
                    alive->log, [log = alive->log, outcome] { log->Written(*outcome); },
                    Qt::QueuedConnection);
            }
        });
}

void TCallLog::Written(const TOutcome& outcome) {
    writing_ = false;
    const size_t before = rows_.size();
    for (size_t i = 0; i < outcome.written && !rows_.empty(); ++i) {
        rows_.pop_front();
    }
    if (outcome.error && !rows_.empty() && outcome.sending) {
        TWaitingRow& front = rows_.front();
        // Looked for (when it was unsure) and not found, then sent again: what is unsure now is
        // this last try alone.
        front.unsure = MayHaveBeenWritten(outcome.error);
        front.floor = outcome.floor;
        front.unsureSince = std::chrono::steady_clock::now();
    }
    if (rows_.size() != before && waitingChanged_) {
        waitingChanged_(Waiting());
    }
    if (outcome.error) {
        // Kept on disk too while the database cannot take them, so a desk closed or killed
        // meanwhile loses none.
        SaveJournal();
        if (!rows_.empty() && !retry_.isActive()) {
            retry_.start(kRetryMs);
        }
        return;
    }
    if (rows_.empty()) {
        SaveJournal();
    }
    Flush();
}

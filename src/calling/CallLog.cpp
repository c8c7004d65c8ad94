#include "calling/CallLog.h"

#include "calling/CallJournal.h"
#include "data/DbSession.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QFileInfo>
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

// The code and text of a write's error, for the diagnostics log.
void LogWaiting(const TCallLogRow& row, int waiting, const std::exception_ptr& error, bool first) {
    unsigned code = 0;
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const EDatabaseError& e) {
        code = e.Code();
        text = e.Message();
    } catch (const std::exception& e) {
        text = ErrorText(e);
    } catch (...) {
    }
    // The first failure of a row is news; its tries every two seconds after are not.
    Diagnostics::Write(first ? Diagnostics::TLevel::Info : Diagnostics::TLevel::Debug,
                       "calllog.waiting",
                       {{"call", row.call},
                        {"waiting", waiting},
                        {"code", code},
                        {"error", Diagnostics::WithoutPatientData(text)}});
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
    std::vector<quint64> written; // rows now in the table
    bool sending = false;         // the error came from the insert of row seq
    quint64 seq = 0;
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
    // The file already says where each row stands; a write still under way may yet land, and
    // its row is marked sent with its floor, so the next run looks for it first.
    if (journal_) {
        journal_->Close();
    }
}

void TCallLog::SetJournal(const QString& folder, const QString& desk) {
    if (journal_ || folder.isEmpty()) {
        return;
    }
    journal_ = std::make_shared<TCallJournal>(folder, desk, nextSeq_);
    const auto now = std::chrono::steady_clock::now();
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    std::deque<TWaitingRow> earlier;
    for (const TCallJournal::TEntry& entry : journal_->Earlier()) {
        TWaitingRow waiting;
        waiting.seq = entry.seq;
        waiting.row = entry.row;
        waiting.unsure = entry.sent;
        waiting.floor = entry.floor;
        // The settle time runs from the send, as far as the desk's clock tells.
        const qint64 ago = entry.sentAtMs > 0
                               ? std::clamp<qint64>(wallNow - entry.sentAtMs, 0, settleMs.load())
                               : 0;
        waiting.unsureSince = now - std::chrono::milliseconds(ago);
        nextSeq_ = std::max(nextSeq_, entry.seq + 1);
        waiting.queuedAt = now;
        earlier.push_back(std::move(waiting));
    }
    if (!earlier.empty()) {
        Diagnostics::Info("calllog.earlier_rows", {{"rows", int(earlier.size())}});
    }
    for (const TWaitingRow& waiting : rows_) {
        journal_->Append(waiting.seq, waiting.row);
    }
    Notify();
    if (earlier.empty()) {
        return;
    }
    rows_.insert(rows_.begin(), earlier.begin(), earlier.end());
    if (waitingChanged_) {
        waitingChanged_(Waiting());
    }
    Flush();
}

void TCallLog::Notify() {
    if (!journal_) {
        return;
    }
    const QString text = journal_->TakeNotice();
    if (!text.isEmpty()) {
        Diagnostics::Info("calllog.notice", {{"text", Diagnostics::WithoutPatientData(text)}});
    }
    if (!text.isEmpty() && notice_) {
        notice_(text);
    }
}

std::chrono::milliseconds TCallLog::SetSettleTime(std::chrono::milliseconds settle) {
    return std::chrono::milliseconds(settleMs.exchange(settle.count()));
}

QString TCallLog::StatusText() const {
    if (rows_.empty()) {
        return {};
    }
    QString text = QStringLiteral("กระดานเรียกคิว: รอบันทึก %1 รายการ").arg(rows_.size());
    if (journal_ && !journal_->OnDisk()) {
        text += QStringLiteral(" (ในหน่วยความจำเท่านั้น)");
    }
    return text;
}

void TCallLog::SetJournalWhenNeeded(const QString& folder, const QString& desk) {
    journalFolder_ = folder;
    journalDesk_ = desk;
    bool logCalls = false;
    try {
        logCalls = Settings().logCalls;
    } catch (const EVarnelError&) {
    }
    // Taken at start when calls are logged, so the first call does not wait for the file.
    if (logCalls || QFileInfo::exists(TCallJournal::PathFor(folder, desk)) ||
        QFileInfo::exists(TCallJournal::SharedPath(folder))) {
        SetJournal(folder, desk);
    }
}

void TCallLog::Add(const TCallLogRow& row) {
    if (!journal_ && !journalFolder_.isEmpty()) {
        SetJournal(journalFolder_, journalDesk_);
    }
    TWaitingRow waiting;
    waiting.seq = nextSeq_++;
    waiting.row = row;
    if (waiting.row.madeAtMs == 0) {
        waiting.row.madeAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    waiting.queuedAt = std::chrono::steady_clock::now();
    waiting.delayed = !rows_.empty() && (rows_.front().failures > 0 || rows_.front().delayed);
    Diagnostics::Debug("calllog.queued", {{"call", row.call}, {"waiting", int(rows_.size()) + 1}});
    if (journal_) {
        journal_->Append(waiting.seq, waiting.row);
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
        [batch, outcome, journal = journal_](TDbSession::TBatch& statements) {
            for (const TWaitingRow& waiting : *batch) {
                const QVariantList values = RowValues(waiting.row);
                if (waiting.unsure) {
                    TDataPacket found;
                    statements.Execute(kFindWritten, QVariantList{waiting.floor} + values, &found);
                    if (found.RowCount() > 0) {
                        outcome->written.push_back(waiting.seq);
                        if (journal) {
                            journal->Written(waiting.seq);
                        }
                        continue;
                    }
                }
                TDataPacket highest;
                statements.Execute(kHighestId, {}, &highest);
                outcome->seq = waiting.seq;
                outcome->floor = highest.RowCount() > 0 ? highest.Value(0, 0).toULongLong() : 0;
                // On disk, with its floor, before anything of it goes out; nothing more goes
                // once the log is closing.
                if (journal && !journal->Sending(waiting.seq, outcome->floor)) {
                    return;
                }
                outcome->sending = true;
                const qint64 ageMs =
                    std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - waiting.row.madeAtMs);
                statements.Execute(kInsert, QVariantList{ageMs * 1000} + values);
                outcome->sending = false;
                outcome->written.push_back(waiting.seq);
                if (journal) {
                    journal->Written(waiting.seq);
                }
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
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(rows_, [&outcome, now](const TWaitingRow& waiting) {
        const bool written = std::find(outcome.written.begin(), outcome.written.end(),
                                       waiting.seq) != outcome.written.end();
        if (written) {
            // Late: it waited for a database that did not take it at once.
            const bool late = waiting.failures > 0 || waiting.delayed || waiting.row.call == 0;
            Diagnostics::Info(late ? "calllog.written_late" : "calllog.written",
                              {{"call", waiting.row.call},
                               {"ms", Diagnostics::Ms(now - waiting.queuedAt)},
                               {"failed_tries", waiting.failures}});
        }
        return written;
    });
    if (outcome.error && !rows_.empty()) {
        TWaitingRow& failing = rows_.front();
        ++failing.failures;
        for (TWaitingRow& behind : rows_) {
            behind.delayed = true;
        }
        LogWaiting(failing.row, Waiting(), outcome.error, failing.failures == 1);
    }
    if (outcome.error && outcome.sending) {
        const auto front = std::find_if(rows_.begin(), rows_.end(),
                                        [&outcome](const auto& w) { return w.seq == outcome.seq; });
        if (front != rows_.end()) {
            // Looked for (when it was unsure) and not found, then sent again: what is unsure
            // now is this last try alone.
            front->unsure = MayHaveBeenWritten(outcome.error);
            front->floor = outcome.floor;
            front->unsureSince = std::chrono::steady_clock::now();
            if (!front->unsure && journal_) {
                journal_->NotSent(front->seq);
            }
        }
    }
    if (rows_.size() != before && waitingChanged_) {
        waitingChanged_(Waiting());
    }
    Notify();
    if (outcome.error) {
        if (!rows_.empty() && !retry_.isActive()) {
            retry_.start(kRetryMs);
        }
        return;
    }
    Flush();
}

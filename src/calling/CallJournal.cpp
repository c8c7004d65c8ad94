/*
 * Keeps a desk's call-log rows that are still waiting in one JSON file per desk, so they outlast a
 * restart. Append adds a row, Sending and NotSent mark it, and Written drops it. Each change bumps
 * generation_ under mutex_, and a writer thread writes the whole list, or removes the file when
 * the list is empty, then records the generation it stored. A lock file lets only one running desk
 * use the file; without that lock, the row calls return at once and nothing is kept on disk.
 */
#include "calling/CallJournal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// fsync on the folder makes a rename or unlink in it last across a power cut. Returns false when
// the folder cannot be opened or synced.
bool SyncFolderOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The file is whole or as it was, also across a power cut: the new text is on disk before it
// takes the file's name, and the name is on disk before this returns.
bool WriteWhole(const QString& path, const QByteArray& bytes) {
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    // write may take fewer bytes than asked, so the loop carries on from done. EINTR is retried,
    // and any other error stops the loop with ok false.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote > 0) {
            done += wrote;
        } else if (wrote < 0 && errno != EINTR) {
            ok = false;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // On any failure the .new file is removed and path keeps its old contents.
    if (!ok || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return SyncFolderOf(path);
}

bool RemoveWhole(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        // A file that is already gone counts as removed, and in that case the folder is not
        // synced.
        return errno == ENOENT;
    }
    return SyncFolderOf(path);
}

bool MoveWhole(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 &&
           SyncFolderOf(to);
}

QString FromJson(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// The rows of a file, or none when it is not one this program wrote (cut short, overwritten).
std::optional<std::vector<TCallJournal::TEntry>> Parse(const QByteArray& bytes) {
    // Parsing with exceptions off yields a discarded value for malformed JSON, so a cut-short file
    // returns nullopt instead of throwing.
    const Json rows = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (rows.is_discarded() || !rows.is_array()) {
        return std::nullopt;
    }
    std::vector<TCallJournal::TEntry> entries;
    for (const Json& o : rows) {
        if (!o.is_object()) {
            return std::nullopt;
        }
        // A text key that is missing or null reads as empty; one of any other type rejects the
        // whole file.
        const auto text = [&o](const char* key) -> std::optional<QString> {
            const auto found = o.find(key);
            if (found == o.end() || found->is_null()) {
                return QString();
            }
            return found->is_string() ? std::optional(FromJson(*found)) : std::nullopt;
        };
        // A missing numeric key reads as 0; a key that is present but not a number, null included,
        // rejects the whole file.
        const auto number = [&o](const char* key) -> std::optional<double> {
            const auto found = o.find(key);
            if (found == o.end()) {
                return 0.0;
            }
            return found->is_number() ? std::optional(found->get<double>()) : std::nullopt;
        };
        const auto desk = text("desk");
        const auto point = text("service_point");
        const auto said = text("said");
        const auto queueNumber = text("queue_number");
        const auto vn = text("vn");
        const auto hn = text("hn");
        const auto madeAt = number("made_at_ms");
        const auto floor = number("floor");
        const auto sentAt = number("sent_at_ms");
        const auto unsure = o.find("unsure");
        // A bad row rejects the whole file rather than being skipped. For example, said given as
        // "both", or unsure given as 1, makes Parse return nullopt.
        if (!desk || !point || !said || !queueNumber || !vn || !hn || !madeAt || !floor ||
            !sentAt || (unsure != o.end() && !unsure->is_boolean()) ||
            (*said != QLatin1String("number") && *said != QLatin1String("name"))) {
            return std::nullopt;
        }
        // A row with neither VN nor HN is dropped on its own, without rejecting the rest.
        if (vn->isEmpty() && hn->isEmpty()) {
            continue;
        }
        TCallJournal::TEntry entry;
        entry.row.desk = *desk;
        entry.row.servicePoint = *point;
        entry.row.byNumber = *said == QLatin1String("number");
        entry.row.number = *queueNumber;
        entry.row.vn = *vn;
        entry.row.hn = *hn;
        entry.row.madeAtMs = qint64(*madeAt);
        // The file's unsure key is what fills sent, and Serialize writes sent back under that same
        // key.
        entry.sent = unsure != o.end() && unsure->get<bool>();
        entry.floor = qulonglong(*floor);
        entry.sentAtMs = qint64(*sentAt);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The keys the earlier version wrote, so either version reads the other's file.
QByteArray Serialize(const std::deque<TCallJournal::TEntry>& entries) {
    Json rows = Json::array();
    for (const TCallJournal::TEntry& entry : entries) {
        const TCallLogRow& row = entry.row;
        // A call by name stores null for queue_number, which Parse reads back as an empty number.
        rows.push_back(Json{
            {"desk", row.desk.toStdString()},
            {"service_point", row.servicePoint.toStdString()},
            {"said", row.byNumber ? "number" : "name"},
            {"queue_number", row.byNumber ? Json(row.number.toStdString()) : Json()},
            {"vn", row.vn.toStdString()},
            {"hn", row.hn.toStdString()},
            {"made_at_ms", row.madeAtMs},
            {"unsure", entry.sent},
            {"floor", entry.floor},
            {"sent_at_ms", entry.sentAtMs},
        });
    }
    return QByteArray::fromStdString(rows.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

QString TCallJournal::PathFor(const QString& folder, const QString& desk) {
    QString safe;
    // Keeps at most the first 40 characters and turns anything other than letters, digits, marks
    // and hyphens into '_'. The 8-hex-digit SHA-1 prefix of the whole desk name keeps apart desks
    // this would merge, such as "A/B" and "A B", which both become "A_B".
    for (const QChar c : desk.left(40)) {
        safe += c.isLetterOrNumber() || c.isMark() || c == u'-' ? c : u'_';
    }
    const QByteArray hash =
        QCryptographicHash::hash(desk.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return folder +
           QStringLiteral("/call-log-waiting-%1-%2.json").arg(safe, QString::fromLatin1(hash));
}

QString TCallJournal::SharedPath(const QString& folder) {
    return folder + QStringLiteral("/call-log-waiting.json");
}

TCallJournal::TCallJournal(const QString& folder, const QString& desk, quint64 firstSeq)
    : folder_(folder), path_(PathFor(folder, desk)), nextSeq_(firstSeq) {
    auto lock = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    // Never taken over from a desk that is still running, however long it runs; one that died
    // leaves a lock its process id shows to be stale.
    lock->setStaleLockTime(0);
    // tryLock(0) does not wait. On failure nothing is loaded, no writer starts and locked_ stays
    // empty, so Append, NotSent and Written do nothing and Sending returns true at once.
    if (!lock->tryLock(0)) {
        notice_ = lock->error() == QLockFile::LockFailedError
                      ? QStringLiteral("กระดานเรียกคิว: โต๊ะชื่อ \"%1\" เปิดอยู่แล้วในโฟลเดอร์นี้ "
                                       "รายการที่รอบันทึกของโปรแกรมนี้จะอยู่ในหน่วยความจำเท่านั้น")
                            .arg(desk)
                      : QStringLiteral("กระดานเรียกคิว: เขียนแฟ้มในโฟลเดอร์ %1 ไม่ได้ "
                                       "รายการที่รอบันทึกจะอยู่ในหน่วยความจำเท่านั้น")
                            .arg(folder);
        return;
    }
    locked_ = std::move(lock);
    Load();
    // Started after Load, so the loaded rows are already in entries_. Load leaves generation_
    // unchanged, so nothing is rewritten until the first change.
    writer_ = std::thread([this] { WriteLoop(); });
}

TCallJournal::~TCallJournal() {
    Close();
}

void TCallJournal::Load() {
    // The earlier version's file, for every desk of the folder: the first desk to start takes
    // it whole, by its name when it has no file of its own yet.
    const QString shared = SharedPath(folder_);
    QLockFile sharedLock(shared + QStringLiteral(".lock"));
    sharedLock.setStaleLockTime(0);
    // Only whoever gets the shared file's lock takes that file, so two desks starting together
    // cannot both take its rows.
    const bool takeShared = QFile::exists(shared) && sharedLock.tryLock(0);
    // With no file of its own, the desk renames the shared file to its own name. The shared file
    // is then gone, so the merge below is skipped.
    if (takeShared && !QFile::exists(path_)) {
        MoveWhole(shared, path_);
    }
    Take(path_);
    // Otherwise the rows of both files are merged and saved to the desk's file. The shared file is
    // removed only after that save succeeds, so a failed save loses no row.
    if (takeShared && QFile::exists(shared)) {
        Take(shared);
        const bool saved =
            entries_.empty() ? RemoveWhole(path_) : WriteWhole(path_, Serialize(entries_));
        if (saved) {
            RemoveWhole(shared);
        }
    }
}

void TCallJournal::Take(const QString& file) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        return; // none there
    }
    const QByteArray bytes = source.readAll();
    source.close();
    const auto parsed = Parse(bytes);
    if (!parsed) {
        // An unreadable file is renamed aside with the time in its name, not deleted, and none of
        // its rows are loaded.
        const QString kept =
            file + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        MoveWhole(file, kept);
        notice_ = QStringLiteral("กระดานเรียกคิว: แฟ้มรายการที่รอบันทึกอ่านไม่ได้ "
                                 "ย้ายไปเก็บไว้ที่ %1")
                      .arg(kept);
        return;
    }
    // Loaded rows get fresh numbers from nextSeq_, the same number in earlier_ and entries_.
    // Written with a number taken from Earlier therefore removes that row.
    for (TEntry entry : *parsed) {
        entry.seq = nextSeq_++;
        earlier_.push_back(entry);
        entries_.push_back(std::move(entry));
    }
}

QString TCallJournal::TakeNotice() {
    std::lock_guard lock(mutex_);
    return std::exchange(notice_, QString());
}

std::vector<TCallJournal::TEntry> TCallJournal::Earlier() const {
    std::lock_guard lock(mutex_);
    return earlier_;
}

// The lock argument only shows that the caller holds mutex_. notify_one is enough because the
// writer thread is the only waiter on changed_.
void TCallJournal::Changed(std::unique_lock<std::mutex>&) {
    ++generation_;
    changed_.notify_one();
}

void TCallJournal::Append(quint64 seq, const TCallLogRow& row) {
    std::unique_lock lock(mutex_);
    if (closed_ || !locked_) {
        return;
    }
    TEntry entry;
    entry.seq = seq;
    entry.row = row;
    entries_.push_back(std::move(entry));
    Changed(lock);
}

bool TCallJournal::Sending(quint64 seq, qulonglong floor) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        return false;
    }
    if (!locked_) {
        return true;
    }
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [seq](const TEntry& e) { return e.seq == seq; });
    if (entry != entries_.end()) {
        entry->sent = true;
        entry->floor = floor;
        entry->sentAtMs = QDateTime::currentMSecsSinceEpoch();
        Changed(lock);
    }
    // Waits for the generation current now, which covers this change and any earlier one. For
    // example, with generation_ 7 and diskGeneration_ 6, it blocks until the writer stores 7 or
    // later. It returns once the writer has tried, whether or not the write succeeded.
    const quint64 wanted = generation_;
    written_.wait(lock, [&] { return diskGeneration_ >= wanted; });
    return true;
}

void TCallJournal::NotSent(quint64 seq) {
    std::unique_lock lock(mutex_);
    if (closed_ || !locked_) {
        return;
    }
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [seq](const TEntry& e) { return e.seq == seq; });
    if (entry != entries_.end() && entry->sent) {
        entry->sent = false;
        entry->floor = 0;
        entry->sentAtMs = 0;
        Changed(lock);
    }
}

void TCallJournal::Written(quint64 seq) {
    std::unique_lock lock(mutex_);
    if (closed_ || !locked_) {
        return;
    }
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [seq](const TEntry& e) { return e.seq == seq; });
    if (entry != entries_.end()) {
        entries_.erase(entry);
        Changed(lock);
    }
}

void TCallJournal::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        changed_.notify_one();
    }
    // Joined before the lock file is released. On seeing closed_, the writer still writes any
    // change not yet on disk before it returns.
    if (writer_.joinable()) {
        writer_.join();
    }
    locked_.reset();
}

void TCallJournal::WriteLoop() {
    std::unique_lock lock(mutex_);
    // onDisk tracks whether the file exists, so an empty list removes the file once rather than
    // unlinking it on every later change.
    bool onDisk = QFile::exists(path_);
    for (;;) {
        changed_.wait(lock, [this] { return generation_ != diskGeneration_ || closed_; });
        if (generation_ == diskGeneration_) {
            return; // closed, and all written
        }
        // The list is turned into bytes under the lock and written with the lock released, so
        // callers never wait on the disk. Changes made meanwhile bump generation_ again and are
        // written on the next pass.
        const quint64 generation = generation_;
        const bool none = entries_.empty();
        const QByteArray bytes = none ? QByteArray() : Serialize(entries_);
        lock.unlock();
        // The file is there only while rows wait: removed, not emptied, once the last is in.
        bool ok = true;
        if (!none) {
            ok = WriteWhole(path_, bytes);
            onDisk = onDisk || ok;
        } else if (onDisk) {
            ok = RemoveWhole(path_);
            onDisk = !ok;
        }
        lock.lock();
        // diskGeneration_ advances even after a failed write, so Sending never waits forever on a
        // disk that cannot be written. Only the first failure sets a notice.
        diskGeneration_ = generation;
        if (!ok && !failedOnce_) {
            failedOnce_ = true;
            notice_ = QStringLiteral("กระดานเรียกคิว: เขียนแฟ้ม %1 ไม่ได้ "
                                     "รายการที่รอบันทึกจะอยู่ในหน่วยความจำเท่านั้น")
                          .arg(path_);
        }
        written_.notify_all();
    }
}

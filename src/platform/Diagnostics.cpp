#include "platform/Diagnostics.h"

#include "platform/IniFile.h"
#include "platform/Threads.h"

#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Diagnostics {

namespace {

using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

// Lines waiting beyond this are counted, not kept: a writer stuck on a dead disk must not
// fill the desk's memory.
constexpr std::size_t kMostWaiting = 20000;
// A field's text is cut here, so one odd value cannot make a line of megabytes.
constexpr std::size_t kLongestValue = 1000;
constexpr auto kRetryOpen = std::chrono::seconds(1);

struct TEntry {
    SystemClock::time_point at;
    TLevel level;
    std::string text; // the event and its fields
};

// One run of the log: its own queue and thread. The queue is guarded by the log's one mutex.
struct TWriter {
    // Where it writes: a file (path) or a stream.
    std::string path;
    std::FILE* stream = nullptr;
    std::int64_t maxBytes = 0;
    int files = 1;

    std::vector<TEntry> queue;
    std::uint64_t dropped = 0;
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    bool stop = false;
    bool finished = false;
    std::thread thread;

    // The writing thread's own.
    int fd = -1;
    std::int64_t size = 0;
    SteadyClock::time_point nextOpen{};
    std::uint64_t lost = 0; // lines the disk did not take
    std::time_t stampSecond = -1;
    char stamp[32] = {};
};

struct TLog {
    std::mutex mutex;
    std::shared_ptr<TWriter> active;
};

// Never destroyed: a writer left behind on a hung disk may still reach it as the program ends.
TLog& Log() {
    static TLog* log = new TLog;
    return *log;
}

// -1: off; otherwise the highest level written.
std::atomic<int> currentLevel{-1};

const char* LevelName(TLevel level) {
    return level == TLevel::Debug ? "DEBUG" : "INFO";
}

void AppendValue(std::string& line, std::string_view value) {
    if (value.size() > kLongestValue) {
        value = value.substr(0, kLongestValue);
        // Not in the middle of a UTF-8 sequence.
        while (!value.empty() && (static_cast<unsigned char>(value.back()) & 0xC0) == 0x80) {
            value.remove_suffix(1);
        }
        if (!value.empty() && static_cast<unsigned char>(value.back()) >= 0xC0) {
            value.remove_suffix(1);
        }
    }
    bool plain = !value.empty();
    for (char c : value) {
        if (c == ' ' || c == '"' || c == '\\' || c == '=' || static_cast<unsigned char>(c) < 0x20) {
            plain = false;
            break;
        }
    }
    if (plain) {
        line += value;
        return;
    }
    line += '"';
    for (char c : value) {
        switch (c) {
        case '"':
            line += "\\\"";
            break;
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                line += ' ';
            } else {
                line += c;
            }
        }
    }
    line += '"';
}

// "2026-12-13 10:42:03.118 INFO " for a line of this time, the second's part kept between
// lines.
void AppendPrefix(TWriter& writer, std::string& out, const TEntry& entry) {
    const auto sinceEpoch = entry.at.time_since_epoch();
    const std::time_t second = static_cast<std::time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    if (second != writer.stampSecond) {
        std::tm local{};
        localtime_r(&second, &local);
        std::strftime(writer.stamp, sizeof writer.stamp, "%Y-%m-%d %H:%M:%S", &local);
        writer.stampSecond = second;
    }
    char msPart[8];
    std::snprintf(msPart, sizeof msPart, ".%03d ", ms < 0 ? 0 : ms);
    out += writer.stamp;
    out += msPart;
    out += LevelName(entry.level);
    out += ' ';
}

std::string Numbered(const std::string& path, int n) {
    return n == 0 ? path : path + "." + std::to_string(n);
}

void CloseFile(TWriter& writer) {
    if (writer.fd >= 0) {
        ::close(writer.fd);
        writer.fd = -1;
    }
}

// Whether the open file is still the one at the path: another desk sharing the folder may have
// rotated it, or IT staff moved it away.
bool StillAtPath(const TWriter& writer) {
    struct stat open {};
    struct stat atPath {};
    return ::fstat(writer.fd, &open) == 0 && ::stat(writer.path.c_str(), &atPath) == 0 &&
           open.st_dev == atPath.st_dev && open.st_ino == atPath.st_ino;
}

bool OpenFile(TWriter& writer) {
    if (writer.fd >= 0) {
        return true;
    }
    const auto now = SteadyClock::now();
    if (now < writer.nextOpen) {
        return false;
    }
    writer.fd = ::open(writer.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (writer.fd < 0) {
        writer.nextOpen = now + kRetryOpen;
        return false;
    }
    struct stat st {};
    writer.size = ::fstat(writer.fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    return true;
}

// The oldest file goes, each other one moves up a number, and a new file starts.
void Rotate(TWriter& writer) {
    CloseFile(writer);
    ::unlink(Numbered(writer.path, writer.files - 1).c_str());
    for (int n = writer.files - 2; n >= 0; --n) {
        ::rename(Numbered(writer.path, n).c_str(), Numbered(writer.path, n + 1).c_str());
    }
    writer.size = 0;
    OpenFile(writer);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a batch of lines to the file, rotating it before a line that would take it past its
// size. Lines the disk does not take are counted.
void WriteToFile(TWriter& writer, const std::vector<std::string>& lines) {
    if (writer.fd >= 0 && !StillAtPath(writer)) {
        CloseFile(writer);
    }
    std::string pending;
    std::size_t pendingLines = 0;
    auto flush = [&] {
        if (pending.empty()) {
            return;
        }
        if (writer.fd < 0 || !WriteAll(writer.fd, pending)) {
            writer.lost += pendingLines;
            CloseFile(writer);
            writer.nextOpen = SteadyClock::now() + kRetryOpen;
        } else {
            writer.size += static_cast<std::int64_t>(pending.size());
        }
        pending.clear();
        pendingLines = 0;
    };
    for (const std::string& line : lines) {
        if (!OpenFile(writer)) {
            ++writer.lost;
            continue;
        }
        const auto length = static_cast<std::int64_t>(line.size());
        if (writer.size + static_cast<std::int64_t>(pending.size()) + length > writer.maxBytes &&
            writer.size + static_cast<std::int64_t>(pending.size()) > 0) {
            flush();
            Rotate(writer);
            if (writer.fd < 0) {
                ++writer.lost;
                continue;
            }
        }
        pending += line;
        ++pendingLines;
    }
    flush();
}

void WriteToStream(TWriter& writer, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::fwrite(line.data(), 1, line.size(), writer.stream);
    }
    std::fflush(writer.stream);
}

void Run(const std::shared_ptr<TWriter>& self) {
    TWriter& writer = *self;
    std::mutex& mutex = Log().mutex;
    std::vector<TEntry> taken;
    std::vector<std::string> lines;
    for (;;) {
        std::uint64_t dropped = 0;
        bool last = false;
        {
            std::unique_lock lock(mutex);
            writer.wake.wait(lock, [&writer] { return writer.stop || !writer.queue.empty(); });
            taken.swap(writer.queue);
            dropped = std::exchange(writer.dropped, 0);
            last = writer.stop;
        }
        lines.clear();
        auto add = [&](const TEntry& entry) {
            std::string line;
            line.reserve(entry.text.size() + 32);
            AppendPrefix(writer, line, entry);
            line += entry.text;
            line += '\n';
            lines.push_back(std::move(line));
        };
        for (const TEntry& entry : taken) {
            add(entry);
        }
        taken.clear();
        if (dropped > 0 || writer.lost > 0) {
            // Said as soon as there is room again, so a gap in the log is never silent.
            TEntry note{SystemClock::now(), TLevel::Info, "log.gap"};
            if (dropped > 0) {
                note.text += " queue_full_lines=" + std::to_string(dropped);
            }
            if (writer.lost > 0 && writer.stream == nullptr) {
                note.text += " unwritten_lines=" + std::to_string(writer.lost);
                writer.lost = 0;
            }
            add(note);
        }
        if (writer.stream) {
            WriteToStream(writer, lines);
        } else {
            WriteToFile(writer, lines);
        }
        if (last) {
            break;
        }
    }
    CloseFile(writer);
    std::lock_guard lock(mutex);
    writer.finished = true;
    writer.finishedChanged.notify_all();
}

// Ends the active writer, its queue written first. Called with the log's mutex held.
void StopLocked(std::unique_lock<std::mutex>& lock) {
    TLog& log = Log();
    currentLevel.store(-1, std::memory_order_relaxed);
    std::shared_ptr<TWriter> writer = std::move(log.active);
    if (!writer) {
        return;
    }
    writer->stop = true;
    writer->wake.notify_all();
    // A disk that hangs keeps its writer; the program goes on and ends without it.
    JoinOrLeave(writer->thread, lock, writer->finishedChanged, writer->finished);
    lock.lock();
}

void StartWriter(std::shared_ptr<TWriter> writer, TLevel level) {
    TLog& log = Log();
    std::unique_lock lock(log.mutex);
    StopLocked(lock);
    writer->thread = std::thread([writer] { Run(writer); });
    log.active = std::move(writer);
    currentLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

QString IniValue(const TIniFile& ini, const char* key) {
    return ini.ReadString(QStringLiteral("LOG"), QString::fromLatin1(key), QString()).trimmed();
}

} // namespace

void TField::AppendTo(std::string& line) const {
    line += ' ';
    line += key_;
    line += '=';
    switch (kind_) {
    case Kind::Number:
        line += std::to_string(number_);
        break;
    case Kind::Real: {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", real_);
        line += text;
        break;
    }
    case Kind::Text:
        AppendValue(line, text_);
        break;
    case Kind::QText: {
        const QByteArray bytes = qtext_->toUtf8();
        AppendValue(line, std::string_view(bytes.constData(), std::size_t(bytes.size())));
        break;
    }
    }
}

TSettings SettingsFromFile(const QString& settingsFile) {
    TSettings settings;
    try {
        const TIniFile ini(settingsFile);
        if (IniValue(ini, "level").compare(QLatin1String("debug"), Qt::CaseInsensitive) == 0) {
            settings.level = TLevel::Debug;
        }
        bool ok = false;
        const qlonglong kb = IniValue(ini, "max_kb").toLongLong(&ok);
        if (ok && kb >= 16 && kb <= 1024 * 1024) {
            settings.maxBytes = kb * 1024;
        }
        const int files = IniValue(ini, "files").toInt(&ok);
        if (ok && files >= 1 && files <= 100) {
            settings.files = files;
        }
    } catch (const std::exception&) {
        // The settings file's own reader reports it; the log keeps its defaults.
    }
    return settings;
}

void StartFile(const QString& path, const TSettings& settings) {
    auto writer = std::make_shared<TWriter>();
    writer->path = path.toStdString();
    writer->maxBytes = settings.maxBytes;
    writer->files = std::max(settings.files, 1);
    StartWriter(std::move(writer), settings.level);
}

void StartStream(std::FILE* stream, TLevel level) {
    auto writer = std::make_shared<TWriter>();
    writer->stream = stream;
    StartWriter(std::move(writer), level);
}

void Stop() {
    std::unique_lock lock(Log().mutex);
    StopLocked(lock);
}

QString FilePath() {
    std::lock_guard lock(Log().mutex);
    const TLog& log = Log();
    return log.active && !log.active->stream ? QString::fromStdString(log.active->path) : QString();
}

bool On(TLevel level) {
    return static_cast<int>(level) <= currentLevel.load(std::memory_order_relaxed);
}

void Write(TLevel level, std::string_view event, std::initializer_list<TField> fields) {
    if (!On(level)) {
        return;
    }
    TEntry entry{SystemClock::now(), level, {}};
    entry.text.reserve(96);
    entry.text += event;
    for (const TField& field : fields) {
        field.AppendTo(entry.text);
    }
    TLog& log = Log();
    std::unique_lock lock(log.mutex);
    TWriter* writer = log.active.get();
    if (!writer) {
        return;
    }
    if (writer->queue.size() >= kMostWaiting) {
        ++writer->dropped;
        return;
    }
    const bool wasEmpty = writer->queue.empty();
    writer->queue.push_back(std::move(entry));
    // The writer sleeps only on an empty queue. Told under the lock: a writer being stopped
    // may go as soon as the lock is let go.
    if (wasEmpty) {
        writer->wake.notify_one();
    }
}

QString WithoutPatientData(const QString& text) {
    // A quote opens only where a word does not go on (so "can't" is no quote), and closes on
    // the same line.
    static const QRegularExpression quoted(
        QStringLiteral("(^|[^\\p{L}\\p{N}])(?:'[^'\\r\\n]*'|\"[^\"\\r\\n]*\"|“[^”\\r\\n]*”|"
                       "‘[^’\\r\\n]*’)"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression longNumber(QStringLiteral("[0-9๐-๙]{6,}"));
    QString result = text;
    result.replace(quoted, QStringLiteral("\\1'…'"));
    result.replace(longNumber, QStringLiteral("#"));
    return result;
}

QString StatementKind(const QString& fixedText) {
    static const QRegularExpression firstWord(QStringLiteral("^\\s*([A-Za-z]+)"));
    static const QRegularExpression forWord(QStringLiteral("\\bfor\\s+([A-Za-z]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression table(
        QStringLiteral("\\b(?:from|into|update|join|table|tables)\\s+`?([A-Za-z_][A-Za-z0-9_.]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QString word = firstWord.match(fixedText).captured(1).toUpper();
    if (word == QLatin1String("SET")) {
        // "SET STATEMENT ... FOR SELECT ...": the statement it runs.
        const QRegularExpressionMatch inner = forWord.match(fixedText);
        if (inner.hasMatch()) {
            word = inner.captured(1).toUpper();
        }
    }
    const QRegularExpressionMatch named = table.match(fixedText);
    if (named.hasMatch()) {
        return word + QLatin1Char(' ') + named.captured(1);
    }
    return word.isEmpty() ? QStringLiteral("?") : word;
}

} // namespace Diagnostics

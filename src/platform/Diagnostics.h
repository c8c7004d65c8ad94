#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

// The diagnostics log: what the program did and what went wrong, for hospital IT staff to read
// afterwards. The desk writes it to a file beside its settings file, rotated by size; the board
// server writes the same lines to its standard output, which the systemd journal keeps.
//
// One line an event:
//
//     2026-12-13 10:42:03.118 INFO db.lost session=Main code=2013 after=statement
//
// the local time with milliseconds, the level, the event's name, then key=value fields (a value
// with spaces, quotes or line breaks in double quotes, escaped as in C).
//
// A line is formatted and queued on the caller's thread (a few microseconds) and written by a
// thread of the log's own, so a slow or failing disk never holds up the caller. A disk that
// fails is tried again a second later; lines that find the queue full are counted and the
// count is written once there is room. Nothing here throws.
//
// No patient data goes into a line: callers log kinds, counters, codes and times. Free text
// that may hold values (messages, error texts) goes through WithoutPatientData first.
namespace Diagnostics {

enum class TLevel { Info = 0, Debug = 1 };

// The [LOG] keys of a settings file.
struct TSettings {
    TLevel level = TLevel::Info;         // "level": info or debug
    std::int64_t maxBytes = 1024 * 1024; // "max_kb": a file is rotated before it grows past it
    int files = 5;                       // "files": the current file and the older ones kept
};

// The file's name, beside the settings file.
inline constexpr char kFileName[] = "varnel-diagnostics.log";

// The [LOG] keys; a missing key or a value that cannot be used takes its default. A settings
// file that cannot be read gives the defaults too: the log must not stop the program.
TSettings SettingsFromFile(const QString& settingsFile);

// Starts the log in a file (and its rotations, path.1 ... path.N-1). A log already running
// elsewhere is stopped first; one running to the same file keeps running with the new settings.
void StartFile(const QString& path, const TSettings& settings);
// Starts the log on an open stream (standard output), never rotated.
void StartStream(std::FILE* stream, TLevel level);
// Writes what waits (for at most about a second on a disk that hangs) and ends the log.
void Stop();
// The file the log writes now; empty when it writes none.
QString FilePath();

// Whether a line of this level is written now. Cheap: callers check it before building a line
// that takes work.
bool On(TLevel level = TLevel::Info);

// One key=value field. The value is read while the line is built, within the call.
class TField {
public:
    TField(const char* key, int value) : key_(key), kind_(Kind::Number), number_(value) {}
    TField(const char* key, long value) : key_(key), kind_(Kind::Number), number_(value) {}
    TField(const char* key, long long value) : key_(key), kind_(Kind::Number), number_(value) {}
    TField(const char* key, unsigned value) : key_(key), kind_(Kind::Number), number_(value) {}
    TField(const char* key, unsigned long value)
        : key_(key), kind_(Kind::Number), number_(static_cast<long long>(value)) {}
    TField(const char* key, unsigned long long value)
        : key_(key), kind_(Kind::Number), number_(static_cast<long long>(value)) {}
    TField(const char* key, bool value) : key_(key), kind_(Kind::Number), number_(value ? 1 : 0) {}
    TField(const char* key, double value) : key_(key), kind_(Kind::Real), real_(value) {}
    TField(const char* key, const char* value) : key_(key), kind_(Kind::Text), text_(value) {}
    TField(const char* key, std::string_view value) : key_(key), kind_(Kind::Text), text_(value) {}
    TField(const char* key, const QString& value) : key_(key), kind_(Kind::QText), qtext_(&value) {}

    void AppendTo(std::string& line) const;

private:
    enum class Kind { Number, Real, Text, QText };
    const char* key_;
    Kind kind_;
    long long number_ = 0;
    double real_ = 0;
    std::string_view text_;
    const QString* qtext_ = nullptr;
};

// Queues one line; nothing happens when the level is not on.
void Write(TLevel level, std::string_view event, std::initializer_list<TField> fields = {});
inline void Info(std::string_view event, std::initializer_list<TField> fields = {}) {
    Write(TLevel::Info, event, fields);
}
inline void Debug(std::string_view event, std::initializer_list<TField> fields = {}) {
    Write(TLevel::Debug, event, fields);
}

// Free text (a message shown to the operator, an error's text) with what may be a patient's
// data taken out: anything in quotes becomes '…', and every run of six or more digits (an HN,
// a VN, a citizen ID) becomes #. Ports, codes and counts stay.
QString WithoutPatientData(const QString& text);

// The kind of a statement, from its fixed text: its first word and the first table it names
// ("SELECT ovst", "INSERT varnel_call"). Never a value: only words of letters, digits and _.
QString StatementKind(const QString& fixedText);

// Milliseconds between two points of the steady clock, for fields.
template <typename Duration> long long Ms(Duration duration) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

} // namespace Diagnostics

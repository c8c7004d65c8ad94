/*
 * Computes call statistics over a range of days from the call log varnel_call and the visit
 * registrations in ovst, and answers as JSON, two CSV files or a plain-text report. Each answer
 * holds mutex_ and calls Days, which brings the day cache in line with the log through Sync and
 * reads the days it lacks; Day builds each day into its calls in time order, with waits per visit.
 * Collect then folds the days into TFigures for the points asked for. Point and desk names are
 * interned into one table that cached days refer to by number, and VNs become keys through
 * VisitKey, so both tables only grow.
 */
#include "board/StatsEngine.h"

#include "board/StatsCsv.h"
#include "data/DbSession.h"
#include "platform/Errors.h"

#include <QRegularExpression>

#include <QSet>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <set>

namespace {

// Waits and times since registration above this, 720 minutes, or below zero are marked unreliable
// and left out of the figures.
constexpr double kLongestMinutes = 12 * 60;
// At most this many days stay cached; building one more drops the earliest date, as the cache is
// ordered by day.
constexpr std::size_t kCachedDays = 400;
// The database error code that Rethrow turns into advice to ask for fewer days.
constexpr unsigned kStatementTimeoutCode = 1969; // max_statement_time reached

// Every statement is bounded on the server.
#define BOUNDED "set statement max_statement_time=10 for "

// The default day is the database server's date, not this process's clock.
const QString kToday = QStringLiteral("select curdate()");
// The days with calls in a range, each with its highest id and count: what a cached day is
// checked against.
// The day, and the first and last id of the log: a kept day is checked only when rows came.
const QString kSync = QStringLiteral(
    BOUNDED "select curdate(), coalesce(max(id), 0), coalesce(min(id), 0) from varnel_call");
// Ids above the bound give the dates that got rows since the last Sync, plus the rechecked ids
// before it.
const QString kDaysOfIds =
    QStringLiteral(BOUNDED "select distinct date(called_at) from varnel_call where id > ?");
// A day runs from its midnight up to, but not including, the next one, so a call at the stroke of
// midnight belongs to the later day.
const QString kDayCheck =
    QStringLiteral(BOUNDED "select coalesce(max(id), 0), count(*) from varnel_call"
                           " where called_at >= ? and called_at < ?");
// A day's calls, read from the index (called_at, service_point, desk, vn) alone; in detail
// from the rows.
#define DAY_CALLS                                                                                  \
    "select id, to_seconds(called_at) * 1000 + microsecond(called_at) div 1000, service_point,"    \
    " desk, vn"
// Day reads the columns by position: id 0, milliseconds 1, point 2, desk 3, vn 4; the detail form
// adds said at 5 and queue_number at 6.
const QString kDayCalls =
    QStringLiteral(BOUNDED DAY_CALLS " from varnel_call where called_at >= ? and called_at < ?");
const QString kDayCallsInDetail =
    QStringLiteral(BOUNDED DAY_CALLS
                   ", said, queue_number from varnel_call where called_at >= ? and called_at < ?");
// The registrations of the visits of some days, by the visit date's index.
const QString kVisitsOfDays =
    QStringLiteral(BOUNDED "select vn, to_seconds(timestamp(vstdate, vsttime)) * 1000 from ovst"
                           " where vstdate >= ? and vstdate <= ?");
// Visits are looked up by VN in statements of at most this many placeholders: 1234 unknown VNs
// take three statements, of 500, 500 and 234.
constexpr std::size_t kVisitsPerLookup = 500;
// Ids below the last one seen whose days are checked again: a row may commit after a later id.
constexpr std::uint64_t kRecheckedIds = 1000;
// Both sentinels sit at the bottom of qint64, below any time these statements give for a real
// date, so they never clash with a registration time.
constexpr qint64 kNoVisit = std::numeric_limits<qint64>::min(); // no ovst row
constexpr qint64 kNoTime = kNoVisit + 1;                        // a row without a date or time

// The negation also catches NaN: a NaN fails both comparisons and so counts as unreliable.
bool Unreliable(double minutes) {
    return !(minutes >= 0 && minutes <= kLongestMinutes);
}

// Rounds to one decimal, halves away from zero as std::round does: 2.25 gives 2.3.
double Round1(double value) {
    return std::round(value * 10) / 10;
}

QString DateText(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// Points separated by commas; one holding a comma or a quote is quoted as in CSV.
QStringList SplitPoints(const QString& text) {
    // A quote opens a quoted part only at the start of a field, after spaces at most, which it
    // drops. A doubled quote inside stands for one quote, and text after the closing quote is
    // kept. Tracing a, "b,c" ,d gives a, then b,c with a trailing space, then d; the caller trims
    // each.
    QStringList points;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                current += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"') && current.trimmed().isEmpty()) {
            current.clear();
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            points << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // An unclosed quote is refused, not taken as ending the field.
    if (quoted) {
        throw EStatsInput("points: a quote is not closed");
    }
    // The last field is always added, so empty text gives one empty point and a trailing comma an
    // empty last one; the caller skips empties.
    points << current;
    return points;
}

} // namespace

// One call as the figures see it, in the order of the day's calls.
struct TStatsCall {
    qint64 ms = 0; // since the start of year 0, as the server's to_seconds counts
    int point = 0, desk = 0, visit = 0;
    bool first = false;   // the visit's first call at the point that day
    int callsAtPoint = 0; // on a first call: the visit's calls at the point that day
    // wait is the minutes since the visit's previous call that day, or since registration on its
    // first; since is the minutes since registration. Both are set only on a first call, and the
    // Bad flags mark a value that Collect leaves out.
    double wait = 0, since = 0;
    bool waitBad = false, sinceBad = false;
    // to_seconds counts whole days times 86400 plus the time of day, so seconds modulo 86400 are
    // the second of the day: 09:30:15 is second 34215, hour 9.
    int Hour() const { return int((ms / 1000) % 86400 / 3600); }
};

// One day as Day builds it, shared read-only between the cache and the answers; lastId and count
// are what Sync checks it against. A visit number indexes vns, vnKeys, untilLast and untilLastBad
// alike, and point and desk numbers refer to the engine's name table.
struct TStatsEngine::TDay {
    QDate day;
    std::uint64_t lastId = 0, count = 0;
    std::vector<TStatsCall> calls;
    std::vector<QString> vns;          // by visit number
    std::vector<std::uint64_t> vnKeys; // by visit number: the same VN on any day, the same key
    std::vector<double> untilLast;     // by visit number
    std::vector<bool> untilLastBad;    // by visit number
    std::vector<QString> said, queue;  // by call, when read in detail
};

// An empty date means today. A given date must both match the shape of four, two and two digits
// and be a real day, so a short form and an impossible day of a month are both refused. The text
// echoed in the error is cut to 40 bytes.
TStatsQuery ParseStatsQuery(const std::string& from, const std::string& to,
                            const std::string& points, const QDate& today) {
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    auto date = [&](const std::string& text, const char* name) {
        if (text.empty()) {
            return today;
        }
        const QString value = QString::fromUtf8(text);
        const QDate day = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
        if (!shape.match(value).hasMatch() || !day.isValid()) {
            throw EStatsInput(std::string(name) + ": not a date YYYY-MM-DD: " + text.substr(0, 40));
        }
        return day;
    };
    TStatsQuery query;
    query.from = date(from, "from");
    query.to = date(to, "to");
    if (query.to < query.from) {
        throw EStatsInput("to is before from");
    }
    // Both ends count: from equal to to is one day.
    if (query.from.daysTo(query.to) + 1 > kStatsMostDays) {
        throw EStatsInput("at most " + std::to_string(kStatsMostDays) + " days at once");
    }
    // The set drops repeated points and sorts them, so the answer lists them in one order whatever
    // order they came in; the limit counts distinct points only.
    std::set<QString> unique;
    for (const QString& point : SplitPoints(QString::fromUtf8(points))) {
        const QString trimmed = point.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        if (trimmed.size() > 150) {
            throw EStatsInput("a service point is at most 150 characters");
        }
        unique.insert(trimmed);
    }
    if (unique.size() > std::size_t(kStatsMostPoints)) {
        throw EStatsInput("at most " + std::to_string(kStatsMostPoints) + " service points");
    }
    query.points.assign(unique.begin(), unique.end());
    return query;
}

double StatsPercentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double rank = q * double(sorted.size() - 1);
    const std::size_t low = std::size_t(std::floor(rank));
    // With q of 1 the rank lands on the last element, which has no neighbour above.
    if (low + 1 >= sorted.size()) {
        return sorted.back();
    }
    return sorted[low] + (rank - double(low)) * (sorted[low + 1] - sorted[low]);
}

namespace {

// StatsPercentile without sorting them all: the two values around the rank put in place.
double Percentile(std::vector<double>& values, double q) {
    // The vector must not be empty: StatsFigure returns before calling this on none. nth_element
    // puts the low-th smallest value at low with every larger one after it, so the smallest of
    // those after it is the next value in order. The vector is left reordered, not sorted.
    const double rank = q * double(values.size() - 1);
    const std::size_t low = std::size_t(std::floor(rank));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(low), values.end());
    const double below = values[low];
    if (low + 1 >= values.size()) {
        return below;
    }
    const double above = *std::min_element(values.begin() + std::ptrdiff_t(low) + 1, values.end());
    return below + (rank - double(low)) * (above - below);
}

} // namespace

// Takes the minutes by value because Percentile reorders them. within[i] is the percentage of
// values at most thresholds[i]: 3 of 4 values within 10 minutes give 75. An empty input gives
// count 0 and leaves the other figures at their defaults.
TStatsFigure StatsFigure(std::vector<double> minutes, const std::vector<int>& thresholds) {
    TStatsFigure figure;
    figure.count = minutes.size();
    if (minutes.empty()) {
        return figure;
    }
    double sum = 0;
    std::vector<std::size_t> within(thresholds.size());
    for (double value : minutes) {
        sum += value;
        for (std::size_t i = 0; i < thresholds.size(); ++i) {
            within[i] += value <= double(thresholds[i]) ? 1 : 0;
        }
    }
    figure.mean = sum / double(minutes.size());
    for (std::size_t count : within) {
        figure.within.push_back(100.0 * double(count) / double(minutes.size()));
    }
    // Median and p90 can share one vector: nth_element needs no order left by the call before.
    figure.median = Percentile(minutes, 0.5);
    figure.p90 = Percentile(minutes, 0.9);
    return figure;
}

namespace {

// The figures of one service point over the range.
struct TPointFigures {
    // visits counts distinct visit keys with a first call at the point; firstCalls counts those
    // first calls, so a visit back on another day counts again. thriceOrMore counts first calls
    // whose visit was called three or more times there that day, and excluded counts first calls
    // with an unreliable wait.
    QString point;
    std::size_t visits = 0, calls = 0, firstCalls = 0, thriceOrMore = 0, excluded = 0;
    std::vector<double> waits, since;
};

// Everything the answers are made from.
struct TFigures {
    // visits, calls, untilLast and excluded cover every point, whatever the query names.
    // callsByHour and desks pair a count of all calls with a count of first calls, keyed by desk
    // name, and hold only entries with calls at the points shown.
    std::size_t visits = 0; // the whole hospital's
    std::size_t calls = 0, excluded = 0;
    std::vector<double> untilLast;
    std::vector<QString> allPoints;
    std::map<QString, TPointFigures> points;
    std::map<int, std::vector<double>> waitByHour;
    std::map<std::pair<int, QString>, std::pair<std::size_t, std::size_t>> callsByHour;
    std::map<QString, std::pair<std::size_t, std::size_t>> desks;
    struct TDaily {
        QDate day;
        std::size_t visits = 0, calls = 0;
        std::vector<double> waits;
    };
    std::vector<TDaily> daily;
};

// NaN becomes null; any other value is rounded to one decimal.
nlohmann::ordered_json Minutes(double value) {
    return std::isnan(value) ? nlohmann::ordered_json() : nlohmann::ordered_json(Round1(value));
}

// With no values every figure is null, yet within still has one entry per threshold, so its length
// never depends on the data.
nlohmann::ordered_json FigureJson(const TStatsFigure& figure, std::size_t thresholds) {
    nlohmann::ordered_json json;
    json["count"] = figure.count;
    const bool none = figure.count == 0;
    json["median"] = none ? nlohmann::ordered_json() : Minutes(figure.median);
    json["p90"] = none ? nlohmann::ordered_json() : Minutes(figure.p90);
    json["mean"] = none ? nlohmann::ordered_json() : Minutes(figure.mean);
    json["within"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < thresholds; ++i) {
        json["within"].push_back(none ? nlohmann::ordered_json() : Minutes(figure.within[i]));
    }
    return json;
}

// Empty text for none or NaN, else one decimal: 7.6 gives "7.6", and 7 gives "7.0".
QString MinutesText(double value, bool none) {
    return none || std::isnan(value) ? QString() : QString::number(Round1(value), 'f', 1);
}

} // namespace

// The visits session is named MySQL and then takes the main session's settings. Days reads
// registrations on it while the calls are read on session_.
TStatsEngine::TStatsEngine(const TConnectionSettings& connection, std::vector<int> thresholds)
    : thresholds_(std::move(thresholds)),
      session_(std::make_unique<TDbSession>(QStringLiteral("statistics"))),
      visitSession_(std::make_unique<TDbSession>(QStringLiteral("statistics visits"))) {
    session_->UseConnection(connection);
    visitSession_->SetProviderName(QStringLiteral("MySQL"));
    visitSession_->CopySettingsFrom(*session_);
}

TStatsEngine::~TStatsEngine() = default;

namespace {

// A database error as the person asking should read it.
[[noreturn]] void Rethrow(const EDatabaseError& error) {
    // A statement stopped by max_statement_time gets advice; any other database error keeps its
    // own message.
    if (error.Code() == kStatementTimeoutCode) {
        throw EVarnelError(
            QStringLiteral("the statistics took longer than 10 s on the database server: ask for "
                           "fewer days, or try again when the server is less busy"));
    }
    throw EVarnelError(
        QStringLiteral("the database could not give the statistics: %1").arg(error.Message()));
}

} // namespace

// Locked like the answers, as it shares session_ with them.
QDate TStatsEngine::Today() {
    std::lock_guard lock(mutex_);
    TDataPacket packet;
    try {
        session_->Execute(kToday, {}, &packet);
    } catch (const EDatabaseError& error) {
        Rethrow(error);
    }
    return QDate::fromString(packet.Value(0, 0).toString(), QStringLiteral("yyyy-MM-dd"));
}

// Points and desks share one table, and a number once given is kept for the engine's life. Cached
// days store these numbers, so names_ may only grow.
int TStatsEngine::Intern(const QString& text) {
    const auto found = numbers_.find(text);
    if (found != numbers_.end()) {
        return found.value();
    }
    const int number = int(names_.size());
    numbers_.insert(text, number);
    names_.push_back(text);
    return number;
}

// 12345 is key 12345. Up to 18 digits always stay below 2^63, so digit keys never have the top bit
// that every other key carries. The first other VN, such as one with a letter or a leading zero,
// gets 2^63 and the next 2^63 + 1; the same VN gets the same key again.
std::uint64_t TStatsEngine::VisitKey(const QString& vn) {
    // A VN of digits is its own key; any other gets a number of its own, above them.
    if (!vn.isEmpty() && vn.size() <= 18) {
        bool digits = true;
        std::uint64_t value = 0;
        for (const QChar c : vn) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                digits = false;
                break;
            }
            value = value * 10 + std::uint64_t(c.unicode() - '0');
        }
        // A leading zero would make "01" and "1" one key.
        if (digits && vn[0] != QLatin1Char('0')) {
            return value;
        }
    }
    const auto found = otherVisits_.find(vn);
    if (found != otherVisits_.end()) {
        return found.value();
    }
    const std::uint64_t key = (std::uint64_t(1) << 63) | std::uint64_t(otherVisits_.size());
    otherVisits_.insert(vn, key);
    return key;
}

// Lowers the calling thread to niceness 10 by its own thread id; Sync runs it as a batch on each
// session.
void LowerThreadPriority() {
    ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
}

// Read by Sync, which lowers the sessions' threads once, the first time it runs after this.
void TStatsEngine::RunInBackground() {
    std::lock_guard lock(mutex_);
    background_ = true;
}

// Runs with the caller holding mutex_. A changed lowest id means rows were deleted, and every kept
// day goes. A changed highest id sends the days of ids above lastId_ − 1000 through a check, from
// 0 when lastId_ is 1000 or less: with lastId_ 5000, ids above 4000. A kept day whose highest id
// or count differs from the database's is dropped, to be read again.
void TStatsEngine::Sync() {
    if (background_ && !lowered_) {
        session_->RunBatch([](TDbSession::TBatch&) { LowerThreadPriority(); });
        visitSession_->RunBatch([](TDbSession::TBatch&) { LowerThreadPriority(); });
        lowered_ = true;
    }
    TDataPacket packet;
    session_->Execute(kSync, {}, &packet);
    today_ = QDate::fromString(packet.Value(0, 0).toString(), QStringLiteral("yyyy-MM-dd"));
    const std::uint64_t lastId = packet.Value(0, 1).toULongLong();
    const std::uint64_t firstId = packet.Value(0, 2).toULongLong();
    if (firstId != firstId_) {
        cache_.clear(); // rows removed: the log was cut back
    }
    // With an empty cache there is nothing to check, but the ids are still recorded below.
    if (lastId != lastId_ && !cache_.empty()) {
        // The days of the rows written since, and of a few before (an insert may commit after
        // a later id): a kept day among them is checked against its highest id and count.
        session_->Execute(kDaysOfIds,
                          {QVariant::fromValue<qulonglong>(
                              lastId_ > kRecheckedIds ? lastId_ - kRecheckedIds : 0)},
                          &packet);
        // Only kept days are checked, each with one statement for its highest id and its count
        // over the whole day.
        for (int i = 0; i < packet.RowCount(); ++i) {
            const QDate day =
                QDate::fromString(packet.Value(i, 0).toString(), QStringLiteral("yyyy-MM-dd"));
            const auto kept = cache_.find(day);
            if (kept == cache_.end()) {
                continue;
            }
            TDataPacket check;
            session_->Execute(kDayCheck, {DateText(day), DateText(day.addDays(1))}, &check);
            if (check.Value(0, 0).toULongLong() != kept->second->lastId ||
                check.Value(0, 1).toULongLong() != kept->second->count) {
                cache_.erase(kept);
            }
        }
    }
    // Recorded only once every check has run: a statement that fails leaves the old ids, so the
    // next Sync checks the same days again.
    lastId_ = lastId;
    firstId_ = firstId;
}

// Turns rows of VN and registration milliseconds into keys. A row with no date or time is kept as
// kNoTime, so its visit counts as found but gives no times.
void TStatsEngine::Registrations(const TDataPacket& packet, TRegistrations& registered) {
    registered.reserve(packet.RowCount() * 2);
    for (int i = 0; i < packet.RowCount(); ++i) {
        const QVariant at = packet.Value(i, 1);
        registered.insert(VisitKey(packet.Value(i, 0).toString()),
                          at.isNull() ? kNoTime : at.toLongLong());
    }
}

// Looks up VNs by value, one placeholder per VN. A VN that no ovst row answers is stored as
// kNoVisit, so no later day of the same Days call asks for it again.
void TStatsEngine::OtherRegistrations(const std::vector<QString>& vns, TRegistrations& registered) {
    for (std::size_t start = 0; start < vns.size(); start += kVisitsPerLookup) {
        const std::size_t count = std::min(kVisitsPerLookup, vns.size() - start);
        QString marks;
        QVariantList values;
        for (std::size_t i = 0; i < count; ++i) {
            marks += i ? QStringLiteral(",?") : QStringLiteral("?");
            values << vns[start + i];
        }
        TDataPacket packet;
        session_->Execute(QStringLiteral(BOUNDED "select vn, to_seconds(timestamp(vstdate, "
                                                 "vsttime)) * 1000 from ovst where vn in (%1)")
                              .arg(marks),
                          values, &packet);
        for (int i = 0; i < packet.RowCount(); ++i) {
            const QVariant at = packet.Value(i, 1);
            registered.insert(VisitKey(packet.Value(i, 0).toString()),
                              at.isNull() ? kNoTime : at.toLongLong());
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t key = VisitKey(vns[start + i]);
            if (!registered.contains(key)) {
                registered.insert(key, kNoVisit);
            }
        }
    }
}

// Rows arrive in the index's order and are put in the order made: by time, ties by id. Each
// distinct visit gets a number in the order of its first call that day. Each call is then classed
// as the visit's first call at its point or as a recall there.
std::shared_ptr<const TStatsEngine::TDay> TStatsEngine::Day(const QDate& day, bool detail,
                                                            const TDataPacket& packet,
                                                            TRegistrations& registered) {
    auto result = std::make_shared<TDay>();
    result->day = day;
    const int rows = packet.RowCount();

    // The calls in the order made (the index gives them by time, then point).
    struct TRow {
        std::uint64_t id;
        qint64 ms;
        int row;
    };
    std::vector<TRow> order(std::size_t(rows), TRow{});
    for (int i = 0; i < rows; ++i) {
        order[std::size_t(i)] = {packet.Value(i, 0).toULongLong(), packet.Value(i, 1).toLongLong(),
                                 i};
        result->lastId = std::max(result->lastId, order[std::size_t(i)].id);
    }
    result->count = std::uint64_t(rows);
    std::sort(order.begin(), order.end(), [](const TRow& a, const TRow& b) {
        return a.ms != b.ms ? a.ms < b.ms : a.id < b.id;
    });

    struct TVisit {
        std::optional<qint64> registered;
        bool found = false;
        std::optional<std::size_t> last;                  // its latest call so far
        std::vector<std::pair<int, std::size_t>> firstAt; // point: its first call there
    };
    std::vector<TVisit> visits;
    QHash<std::uint64_t, int> visitNumbers;
    std::vector<QString> unknown;
    std::vector<QString> vns(static_cast<std::size_t>(rows));
    std::vector<std::uint64_t> keys(static_cast<std::size_t>(rows));
    // Keys are found before the calls are walked, so that every VN missing from the registrations
    // is fetched in one go, each once after sorting and dropping repeats.
    for (int i = 0; i < rows; ++i) {
        vns[std::size_t(i)] = packet.Value(i, 4).toString();
        keys[std::size_t(i)] = VisitKey(vns[std::size_t(i)]);
        if (!registered.contains(keys[std::size_t(i)])) {
            unknown.push_back(vns[std::size_t(i)]);
        }
    }
    if (!unknown.empty()) {
        std::sort(unknown.begin(), unknown.end());
        unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
        OtherRegistrations(unknown, registered);
    }

    result->calls.reserve(std::size_t(rows));
    for (const TRow& row : order) {
        const int i = row.row;
        TStatsCall call;
        call.ms = row.ms;
        call.point = Intern(packet.Value(i, 2).toString());
        call.desk = Intern(packet.Value(i, 3).toString());
        const std::uint64_t key = keys[std::size_t(i)];
        auto number = visitNumbers.find(key);
        if (number == visitNumbers.end()) {
            number = visitNumbers.insert(key, int(visits.size()));
            TVisit visit;
            // value gives kNoVisit for a key never registered; kNoTime marks a visit that was
            // found but has no time, which leaves registered empty.
            const qint64 at = registered.value(key, kNoVisit);
            visit.found = at != kNoVisit;
            if (visit.found && at != kNoTime) {
                visit.registered = at;
            }
            visits.push_back(visit);
            result->vns.push_back(vns[std::size_t(i)]);
            result->vnKeys.push_back(key);
        }
        call.visit = number.value();
        TVisit& visit = visits[std::size_t(call.visit)];
        const std::size_t index = result->calls.size();
        const auto first =
            std::find_if(visit.firstAt.begin(), visit.firstAt.end(),
                         [&call](const auto& entry) { return entry.first == call.point; });
        // A later call at a point where the visit was already called is a recall: it raises the
        // first call's count there and gets no wait or since of its own.
        if (first != visit.firstAt.end()) {
            ++result->calls[first->second].callsAtPoint;
        } else {
            // Registered at 08:00, called at point A at 08:25, at A again at 08:40 and at point B
            // at 09:10: A's first call has since 25 and wait 25, the 08:40 call is a recall, and
            // B's first call has since 70 and wait 30, from 08:40.
            visit.firstAt.emplace_back(call.point, index);
            call.first = true;
            call.callsAtPoint = 1;
            if (visit.registered) {
                call.since = double(call.ms - *visit.registered) / 60000.0;
                call.sinceBad = Unreliable(call.since);
            } else {
                call.sinceBad = true;
            }
            // Every earlier call of the visit was at another point: the latest is the one.
            if (visit.last) {
                call.wait = double(call.ms - result->calls[*visit.last].ms) / 60000.0;
                // A visit found without a time keeps a good wait between calls while its since
                // stays bad. For a visit with no ovst row, the gap is kept but marked bad, as its
                // first wait already is.
                call.waitBad = !visit.found || Unreliable(call.wait);
            } else {
                call.wait = call.since;
                call.waitBad = call.sinceBad;
            }
        }
        // last moves on every call, recalls too, so a later point's wait runs from the visit's
        // latest call wherever it was.
        visit.last = index;
        result->calls.push_back(call);
        if (detail) {
            result->said.push_back(packet.Value(i, 5).toString());
            result->queue.push_back(packet.Value(i, 6).toString());
        }
    }
    // untilLast runs from registration to the visit's last call that day; with no registration
    // time it is 0 and bad.
    for (const TVisit& visit : visits) {
        double until = 0;
        bool bad = true;
        if (visit.registered) {
            until = double(result->calls[*visit.last].ms - *visit.registered) / 60000.0;
            bad = Unreliable(until);
        }
        result->untilLast.push_back(until);
        result->untilLastBad.push_back(bad);
    }
    return result;
}

// Returns one day per date of the range, in order. With detail every day is read again, because
// said and queue are not cached. Without it only days absent from the cache are read.
std::vector<std::shared_ptr<const TStatsEngine::TDay>> TStatsEngine::Days(const TStatsQuery& query,
                                                                          bool detail) {
    std::vector<std::shared_ptr<const TDay>> days;
    try {
        Sync();
        std::vector<QDate> missing;
        for (QDate day = query.from; day <= query.to; day = day.addDays(1)) {
            if (detail || !cache_.count(day)) {
                missing.push_back(day);
            }
        }
        // The visits registered from the first day to the last, by the visit date's index, on
        // a session of their own while the days' calls are read; the few others (registered
        // the day before, say) by their VN when a call names them.
        TRegistrations registered;
        std::future<void> visitsRead;
        auto visits = std::make_shared<TDataPacket>();
        // The registrations span the first to the last missing day, in one statement on
        // visitSession_. Its outcome comes back through a promise, so an error on that session
        // surfaces at get() here.
        if (!missing.empty()) {
            auto read = std::make_shared<std::promise<void>>();
            visitsRead = read->get_future();
            const QVariantList range{DateText(missing.front()), DateText(missing.back())};
            visitSession_->Submit(
                [visits, range](TDbSession::TBatch& batch) {
                    batch.Execute(kVisitsOfDays, range, visits.get());
                },
                [read](std::exception_ptr error) {
                    error ? read->set_exception(error) : read->set_value();
                });
        }
        // Days read before the visits are in wait for them.
        std::vector<std::pair<QDate, TDataPacket>> waiting;
        std::map<QDate, std::shared_ptr<const TDay>> built;
        auto build = [&](const QDate& day, const TDataPacket& packet) {
            std::shared_ptr<const TDay> read = Day(day, detail, packet, registered);
            // Detail days, and the database's today or later, are never cached, so the current day
            // is always read again. Past the cap, the earliest cached date is dropped.
            if (!detail && day < today_) {
                cache_[day] = read;
                if (cache_.size() > kCachedDays) {
                    cache_.erase(cache_.begin());
                }
            }
            built[day] = std::move(read);
        };
        // With wait false it returns at once unless the registrations are ready. Once get() has
        // run the future is no longer valid, so later calls return at once and the remaining days
        // are built as they are read. get() rethrows an error of the visits session.
        auto visitsIn = [&](bool wait) {
            if (!visitsRead.valid() || (!wait && visitsRead.wait_for(std::chrono::seconds(0)) !=
                                                     std::future_status::ready)) {
                return;
            }
            visitsRead.get();
            Registrations(*visits, registered);
            for (auto& [day, packet] : waiting) {
                build(day, packet);
            }
            waiting.clear();
        };
        for (const QDate& day : missing) {
            TDataPacket packet;
            session_->Execute(detail ? kDayCallsInDetail : kDayCalls,
                              {DateText(day), DateText(day.addDays(1))}, &packet);
            visitsIn(false);
            if (visitsRead.valid()) {
                waiting.emplace_back(day, std::move(packet));
            } else {
                build(day, packet);
            }
        }
        // Waits for the registrations after the last day is read, building any day still waiting.
        visitsIn(true);
        for (QDate day = query.from; day <= query.to; day = day.addDays(1)) {
            const auto read = built.find(day);
            // A day not read here comes from the cache, where it was when the range was checked.
            days.push_back(read != built.end() ? read->second : cache_.at(day));
        }
    } catch (const EDatabaseError& error) {
        Rethrow(error);
    }
    return days;
}

namespace {

// Folds the days into figures for the points asked for, or all points when none are named. Points
// and desks are indexed by their interned numbers, n being the whole name table, so arrays stand
// in for maps while counting. all_points lists every point seen in the range, shown or not.
TFigures Collect(const std::vector<std::shared_ptr<const TStatsEngine::TDay>>& days,
                 const TStatsQuery& query, const std::vector<QString>& names) {
    TFigures figures;
    const std::set<QString> wanted(query.points.begin(), query.points.end());
    const std::size_t n = names.size();
    std::vector<char> shown(n), seen(n);
    for (std::size_t i = 0; i < n; ++i) {
        shown[i] = wanted.empty() || wanted.count(names[i]);
    }
    struct TPoint {
        std::vector<std::uint64_t> visits;
        TPointFigures figures;
    };
    std::vector<TPoint> points(n);
    // byHour is indexed by hour times n plus desk number: desk 3 at hour 14 with 10 names is entry
    // 143. first counts calls, second first calls.
    std::vector<std::pair<std::size_t, std::size_t>> byHour(24 * n), byDesk(n);
    std::vector<std::uint64_t> visits;
    std::vector<std::vector<double>> waitByHour(24);
    std::map<QDate, TFigures::TDaily> daily;
    // Every date of the range gets an entry, so a day without calls still shows, with zeros.
    for (QDate day = query.from; day <= query.to; day = day.addDays(1)) {
        daily[day].day = day;
    }
    for (const auto& day : days) {
        TFigures::TDaily& today = daily[day->day];
        figures.calls += day->calls.size();
        visits.insert(visits.end(), day->vnKeys.begin(), day->vnKeys.end());
        for (std::size_t v = 0; v < day->vns.size(); ++v) {
            if (day->untilLastBad[v]) {
                ++figures.excluded;
            } else {
                figures.untilLast.push_back(day->untilLast[v]);
            }
        }
        // A visit counts once per day in the daily visits, at its first first call at a shown
        // point.
        std::vector<char> visitShown(day->vns.size());
        for (const TStatsCall& call : day->calls) {
            const std::size_t p = std::size_t(call.point);
            seen[p] = 1;
            if (!shown[p]) {
                continue;
            }
            TPoint& at = points[p];
            ++at.figures.calls;
            ++today.calls;
            auto& hour = byHour[std::size_t(call.Hour()) * n + std::size_t(call.desk)];
            auto& desk = byDesk[std::size_t(call.desk)];
            ++hour.first;
            ++desk.first;
            if (!call.first) {
                continue;
            }
            ++hour.second;
            ++desk.second;
            ++at.figures.firstCalls;
            at.visits.push_back(day->vnKeys[std::size_t(call.visit)]);
            if (!visitShown[std::size_t(call.visit)]) {
                visitShown[std::size_t(call.visit)] = 1;
                ++today.visits;
            }
            // Counted on the first call, whose count by now holds every call of the visit at that
            // point that day, since Day finished the whole day.
            if (call.callsAtPoint >= 3) {
                ++at.figures.thriceOrMore;
            }
            if (call.waitBad) {
                ++at.figures.excluded;
            } else {
                at.figures.waits.push_back(call.wait);
                today.waits.push_back(call.wait);
                waitByHour[std::size_t(call.Hour())].push_back(call.wait);
            }
            // A first call's since is used even when its wait is bad, and its wait even when its
            // since is bad.
            if (!call.sinceBad) {
                at.figures.since.push_back(call.since);
            }
        }
    }
    // Sorts and counts distinct keys; the vector is left reordered.
    auto distinct = [](std::vector<std::uint64_t>& keys) {
        std::sort(keys.begin(), keys.end());
        return std::size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
    };
    // Hospital visits count a VN once over the whole range, while daily visits count it once per
    // day.
    figures.visits = distinct(visits);
    for (std::size_t p = 0; p < n; ++p) {
        if (seen[p]) {
            figures.allPoints.push_back(names[p]);
        }
        if (points[p].figures.calls) {
            TPointFigures& at = figures.points[names[p]];
            at = std::move(points[p].figures);
            at.point = names[p];
            at.visits = distinct(points[p].visits);
        }
        for (int hour = 0; hour < 24; ++hour) {
            if (byHour[std::size_t(hour) * n + p].first) {
                figures.callsByHour[{hour, names[p]}] = byHour[std::size_t(hour) * n + p];
            }
        }
        if (byDesk[p].first) {
            figures.desks[names[p]] = byDesk[p];
        }
    }
    // Sorted by QString's comparison of UTF-16 code units.
    std::sort(figures.allPoints.begin(), figures.allPoints.end());
    for (int hour = 0; hour < 24; ++hour) {
        // Hours with first calls at the points shown.
        bool calls = false;
        for (std::size_t p = 0; p < n && !calls; ++p) {
            calls = byHour[std::size_t(hour) * n + p].second > 0;
        }
        if (calls) {
            figures.waitByHour[hour] = std::move(waitByHour[std::size_t(hour)]);
        }
    }
    for (auto& [day, entry] : daily) {
        figures.daily.push_back(std::move(entry));
    }
    return figures;
}

// A statement's figures, as the answers share them.
struct TPointRow {
    // Points into the TFigures the rows were made from, which must outlive them.
    const TPointFigures* at;
    TStatsFigure wait, since;
};

// One row per point with calls, in the map's order of point names. Its figures are computed once
// here and shared by the JSON, the summary file and the report.
std::vector<TPointRow> PointRows(const TFigures& figures, const std::vector<int>& thresholds) {
    std::vector<TPointRow> rows;
    for (const auto& [point, at] : figures.points) {
        rows.push_back({&at, StatsFigure(at.waits, thresholds), StatsFigure(at.since, thresholds)});
    }
    return rows;
}

// A point's figures as the summary file and the report write them, in the file's column order
// without the point: visits, calls, recalls, 3+, median, p90, mean, each share, since
// registration, excluded.
QStringList PointFields(const TPointRow& row, std::size_t thresholds) {
    // When a point has no reliable waits, its wait columns are blank and within, being empty, is
    // not read.
    const bool none = row.wait.count == 0;
    QStringList fields{QString::number(row.at->visits),
                       QString::number(row.at->calls),
                       QString::number(row.at->calls - row.at->firstCalls),
                       QString::number(row.at->thriceOrMore),
                       MinutesText(row.wait.median, none),
                       MinutesText(row.wait.p90, none),
                       MinutesText(row.wait.mean, none)};
    for (std::size_t i = 0; i < thresholds; ++i) {
        fields << MinutesText(none ? 0 : row.wait.within[i], none);
    }
    fields << MinutesText(row.since.median, row.since.count == 0)
           << QString::number(row.at->excluded);
    return fields;
}

} // namespace

nlohmann::ordered_json TStatsEngine::Data(const TStatsQuery& query) {
    // Holding mutex_ for the whole answer keeps cache_, names_ and the sessions to one request at
    // a time.
    std::lock_guard lock(mutex_);
    const TFigures figures = Collect(Days(query, false), query, names_);
    using json = nlohmann::ordered_json;
    const std::size_t thresholds = thresholds_.size();
    json out;
    out["from"] = DateText(query.from).toStdString();
    out["to"] = DateText(query.to).toStdString();
    out["today"] = DateText(today_).toStdString();
    out["points"] = json::array();
    for (const QString& point : query.points) {
        out["points"].push_back(point.toStdString());
    }
    out["all_points"] = json::array();
    for (const QString& point : figures.allPoints) {
        out["all_points"].push_back(point.toStdString());
    }
    // The thresholds are written out so that each within entry can be paired with its limit.
    out["thresholds"] = thresholds_;
    json hospital;
    hospital["visits"] = figures.visits;
    hospital["calls"] = figures.calls;
    hospital["until_last_call"] =
        FigureJson(StatsFigure(figures.untilLast, thresholds_), thresholds);
    hospital["excluded"] = figures.excluded;
    out["hospital"] = hospital;
    out["per_point"] = json::array();
    for (const TPointRow& row : PointRows(figures, thresholds_)) {
        json point;
        point["service_point"] = row.at->point.toStdString();
        point["visits"] = row.at->visits;
        point["calls"] = row.at->calls;
        point["first_calls"] = row.at->firstCalls;
        point["recalls"] = row.at->calls - row.at->firstCalls;
        point["called_3_or_more"] = row.at->thriceOrMore;
        point["wait"] = FigureJson(row.wait, thresholds);
        point["since_registration"] = FigureJson(row.since, thresholds);
        point["excluded"] = row.at->excluded;
        out["per_point"].push_back(point);
    }
    out["wait_by_hour"] = json::array();
    for (const auto& [hour, waits] : figures.waitByHour) {
        // The hour and daily figures ask for no thresholds, only count, median and p90.
        const TStatsFigure figure = StatsFigure(waits, {});
        json entry;
        entry["hour"] = hour;
        entry["count"] = figure.count;
        entry["median"] = figure.count ? Minutes(figure.median) : json();
        entry["p90"] = figure.count ? Minutes(figure.p90) : json();
        out["wait_by_hour"].push_back(entry);
    }
    out["calls_by_hour"] = json::array();
    for (const auto& [key, counts] : figures.callsByHour) {
        json entry;
        entry["hour"] = key.first;
        entry["desk"] = key.second.toStdString();
        entry["calls"] = counts.first;
        entry["first_calls"] = counts.second;
        out["calls_by_hour"].push_back(entry);
    }
    out["daily"] = json::array();
    for (const TFigures::TDaily& day : figures.daily) {
        const TStatsFigure figure = StatsFigure(day.waits, {});
        json entry;
        entry["day"] = DateText(day.day).toStdString();
        entry["visits"] = day.visits;
        entry["calls"] = day.calls;
        entry["wait_median"] = figure.count ? Minutes(figure.median) : json();
        entry["wait_p90"] = figure.count ? Minutes(figure.p90) : json();
        out["daily"].push_back(entry);
    }
    out["desks"] = json::array();
    for (const auto& [desk, counts] : figures.desks) {
        json entry;
        entry["desk"] = desk.toStdString();
        entry["calls"] = counts.first;
        entry["first_calls"] = counts.second;
        out["desks"].push_back(entry);
    }
    return out;
}

// The column order matches PointFields, with the point first and one within column per threshold.
std::string TStatsEngine::SummaryCsv(const TStatsQuery& query) {
    std::lock_guard lock(mutex_);
    const TFigures figures = Collect(Days(query, false), query, names_);
    QStringList header{QStringLiteral("service_point"),
                       QStringLiteral("visits"),
                       QStringLiteral("calls"),
                       QStringLiteral("recalls"),
                       QStringLiteral("called_3_or_more"),
                       QStringLiteral("wait_median_min"),
                       QStringLiteral("wait_p90_min"),
                       QStringLiteral("wait_mean_min")};
    for (int threshold : thresholds_) {
        header << QStringLiteral("within_%1_pct").arg(threshold);
    }
    header << QStringLiteral("since_registration_median_min") << QStringLiteral("excluded");
    TCsvWriter csv;
    csv.Row(header);
    for (const TPointRow& row : PointRows(figures, thresholds_)) {
        csv.Row(QStringList{row.at->point} + PointFields(row, thresholds_.size()));
    }
    return csv.Text();
}

// Reads the range in detail every time, never from the cache, to have said and queue; only the
// chosen points' calls are written, in each day's order.
std::string TStatsEngine::CallsCsv(const TStatsQuery& query) {
    std::lock_guard lock(mutex_);
    const std::vector<std::shared_ptr<const TDay>> days = Days(query, true);
    const std::set<QString> wanted(query.points.begin(), query.points.end());
    TCsvWriter csv;
    csv.Row({QStringLiteral("called_at"), QStringLiteral("desk"), QStringLiteral("service_point"),
             QStringLiteral("said"), QStringLiteral("queue_number"), QStringLiteral("vn"),
             QStringLiteral("first_at_point"), QStringLiteral("wait_min"),
             QStringLiteral("since_registration_min")});
    for (const auto& day : days) {
        const QString date = DateText(day->day);
        for (std::size_t i = 0; i < day->calls.size(); ++i) {
            const TStatsCall& call = day->calls[i];
            const QString& point = names_[std::size_t(call.point)];
            if (!wanted.empty() && !wanted.count(point)) {
                continue;
            }
            // Time of day from ms: second 34215 gives 09:30:15. The date part comes from the day,
            // not from ms.
            const qint64 second = call.ms / 1000 % 86400;
            const QString at = QStringLiteral("%1 %2:%3:%4")
                                   .arg(date)
                                   .arg(second / 3600, 2, 10, QLatin1Char('0'))
                                   .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                   .arg(second % 60, 2, 10, QLatin1Char('0'));
            // Wait and since are blank on a recall and when unreliable.
            csv.Row({at, names_[std::size_t(call.desk)], point, day->said[i], day->queue[i],
                     day->vns[std::size_t(call.visit)],
                     call.first ? QStringLiteral("1") : QStringLiteral("0"),
                     MinutesText(call.wait, !call.first || call.waitBad),
                     MinutesText(call.since, !call.first || call.sinceBad)});
        }
    }
    return csv.Text();
}

// Text for a terminal: every field but the last is right-aligned in 9 characters, and the point
// comes last, unaligned.
std::string TStatsEngine::Report(const TStatsQuery& query) {
    std::lock_guard lock(mutex_);
    const TFigures figures = Collect(Days(query, false), query, names_);
    const TStatsFigure until = StatsFigure(figures.untilLast, thresholds_);
    QString text = QStringLiteral("Varnel statistics %1 to %2: %3 visits, %4 calls\n")
                       .arg(DateText(query.from), DateText(query.to))
                       .arg(figures.visits)
                       .arg(figures.calls);
    text += QStringLiteral("Until the last call: median %1 min, p90 %2 min (%3 visits, %4 "
                           "excluded)\n\n")
                .arg(MinutesText(until.median, until.count == 0),
                     MinutesText(until.p90, until.count == 0))
                .arg(until.count)
                .arg(figures.excluded);
    // The point last: Thai text has no fixed width in a terminal.
    QStringList header{QStringLiteral("visits"),  QStringLiteral("calls"),
                       QStringLiteral("recalls"), QStringLiteral("3+"),
                       QStringLiteral("median"),  QStringLiteral("p90"),
                       QStringLiteral("mean")};
    for (int threshold : thresholds_) {
        header << QStringLiteral("<=%1m%").arg(threshold);
    }
    header << QStringLiteral("since_reg") << QStringLiteral("excluded")
           << QStringLiteral("service point");
    auto line = [&text](const QStringList& fields) {
        for (qsizetype i = 0; i + 1 < fields.size(); ++i) {
            text += fields[i].rightJustified(9) + QLatin1Char(' ');
        }
        text += QLatin1Char(' ') + fields.back() + QLatin1Char('\n');
    };
    line(header);
    for (const TPointRow& row : PointRows(figures, thresholds_)) {
        // PointFields gives the point no column, so it is appended here to sit last.
        line(PointFields(row, thresholds_.size()) << row.at->point);
    }
    if (figures.points.empty()) {
        text += QStringLiteral("(no calls)\n");
    }
    text += QStringLiteral("\nMinutes; median and p90 of the wait before each point (first calls "
                           "only); 3+: visits called three times or more.\n");
    return text.toStdString();
}

#include "board/StatsEngine.h"

#include "board/StatsCsv.h"
#include "data/DbSession.h"
#include "platform/Errors.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr double kLongestMinutes = 12 * 60;
constexpr std::size_t kCachedDays = 400;
constexpr unsigned kStatementTimeoutCode = 1969; // max_statement_time reached

// Every statement is bounded on the server.
#define BOUNDED "set statement max_statement_time=10 for "

const QString kToday = QStringLiteral("select curdate()");
// The days with calls in a range, each with its highest id and count: what a cached day is
// checked against.
const QString kDaysInRange =
    QStringLiteral(BOUNDED "select date(called_at), max(id), count(*) from varnel_call"
                           " where called_at >= ? and called_at < ? group by date(called_at)");
const QString kVisitCharset = QStringLiteral(
    "select character_set_name from information_schema.columns where table_schema = database()"
    " and table_name = 'ovst' and column_name = 'vn'");

bool Unreliable(double minutes) {
    return !(minutes >= 0 && minutes <= kLongestMinutes);
}

double Round1(double value) {
    return std::round(value * 10) / 10;
}

QString DateText(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// Points separated by commas; one holding a comma or a quote is quoted as in CSV.
QStringList SplitPoints(const QString& text) {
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
    if (quoted) {
        throw EStatsInput("points: a quote is not closed");
    }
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
    double wait = 0, since = 0;
    bool waitBad = false, sinceBad = false;
    int Hour() const { return int((ms / 1000) % 86400 / 3600); }
};

struct TStatsEngine::TDay {
    QDate day;
    std::uint64_t lastId = 0, count = 0;
    std::vector<TStatsCall> calls;
    std::vector<QString> vns;         // by visit number
    std::vector<double> untilLast;    // by visit number
    std::vector<bool> untilLastBad;   // by visit number
    std::vector<QString> said, queue; // by call, when read in detail
};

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
    if (query.from.daysTo(query.to) + 1 > kStatsMostDays) {
        throw EStatsInput("at most " + std::to_string(kStatsMostDays) + " days at once");
    }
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
    if (low + 1 >= sorted.size()) {
        return sorted.back();
    }
    return sorted[low] + (rank - double(low)) * (sorted[low + 1] - sorted[low]);
}

TStatsFigure StatsFigure(std::vector<double> minutes, const std::vector<int>& thresholds) {
    TStatsFigure figure;
    figure.count = minutes.size();
    if (minutes.empty()) {
        return figure;
    }
    std::sort(minutes.begin(), minutes.end());
    figure.median = StatsPercentile(minutes, 0.5);
    figure.p90 = StatsPercentile(minutes, 0.9);
    double sum = 0;
    for (double value : minutes) {
        sum += value;
    }
    figure.mean = sum / double(minutes.size());
    for (int threshold : thresholds) {
        const auto within = std::upper_bound(minutes.begin(), minutes.end(), double(threshold));
        figure.within.push_back(100.0 * double(within - minutes.begin()) / double(minutes.size()));
    }
    return figure;
}

namespace {

// The figures of one service point over the range.
struct TPointFigures {
    QString point;
    QSet<QString> visits;
    std::size_t calls = 0, firstCalls = 0, thriceOrMore = 0, excluded = 0;
    std::vector<double> waits, since;
};

// Everything the answers are made from.
struct TFigures {
    QSet<QString> visits; // the whole hospital's
    std::size_t calls = 0, excluded = 0;
    std::vector<double> untilLast;
    std::vector<QString> allPoints;
    std::map<QString, TPointFigures> points;
    std::map<int, std::vector<double>> waitByHour;
    std::map<std::pair<int, QString>, std::pair<std::size_t, std::size_t>> callsByHour;
    std::map<QString, std::pair<std::size_t, std::size_t>> desks;
    struct TDaily {
        QDate day;
        QSet<QString> visits;
        std::size_t calls = 0;
        std::vector<double> waits;
    };
    std::vector<TDaily> daily;
};

nlohmann::ordered_json Minutes(double value) {
    return std::isnan(value) ? nlohmann::ordered_json() : nlohmann::ordered_json(Round1(value));
}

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

QString MinutesText(double value, bool none) {
    return none || std::isnan(value) ? QString() : QString::number(Round1(value), 'f', 1);
}

} // namespace

TStatsEngine::TStatsEngine(const TConnectionSettings& connection, std::vector<int> thresholds)
    : thresholds_(std::move(thresholds)),
      session_(std::make_unique<TDbSession>(QStringLiteral("statistics"))) {
    session_->SetProviderName(QStringLiteral("MySQL"));
    session_->SetServer(connection.host);
    session_->SetPort(connection.port);
    session_->SetDatabase(connection.database);
    session_->SetUsername(connection.user);
    session_->SetPassword(connection.password);
}

TStatsEngine::~TStatsEngine() = default;

namespace {

// A database error as the person asking should read it.
[[noreturn]] void Rethrow(const EDatabaseError& error) {
    if (error.Code() == kStatementTimeoutCode) {
        throw EVarnelError(
            QStringLiteral("the statistics took longer than 10 s on the database server: ask for "
                           "fewer days, or try again when the server is less busy"));
    }
    throw EVarnelError(
        QStringLiteral("the database could not give the statistics: %1").arg(error.Message()));
}

} // namespace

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

int TStatsEngine::Intern(const QString& text) {
    const auto [found, added] = numbers_.try_emplace(text, int(names_.size()));
    if (added) {
        names_.push_back(text);
    }
    return found->second;
}

std::shared_ptr<const TStatsEngine::TDay>
TStatsEngine::Day(const QDate& day, bool detail, std::uint64_t lastId, std::uint64_t count) {
    if (callStatement_.isEmpty()) {
        // The visit's VN converted to the visit table's own character set, so that the join
        // looks the visit up by its primary key.
        TDataPacket packet;
        session_->Execute(kVisitCharset, {}, &packet);
        const QString charset = packet.RowCount() ? packet.Value(0, 0).toString() : QString();
        static const QRegularExpression name(QStringLiteral("^[a-z0-9_]+$"));
        const QString vn = name.match(charset).hasMatch()
                               ? QStringLiteral("convert(c.vn using %1)").arg(charset)
                               : QStringLiteral("c.vn");
        callStatement_ =
            QStringLiteral(BOUNDED
                           "select c.id, to_seconds(c.called_at) * 1000 + microsecond(c.called_at)"
                           " div 1000, c.service_point, c.desk, c.vn, o.vn is not null,"
                           " to_seconds(timestamp(o.vstdate, o.vsttime)) * 1000, c.said,"
                           " c.queue_number from varnel_call c left join ovst o on o.vn = %1"
                           " where c.called_at >= ? and c.called_at < ? order by c.called_at, c.id")
                .arg(vn);
    }
    TDataPacket packet;
    session_->Execute(callStatement_, {DateText(day), DateText(day.addDays(1))}, &packet);

    auto result = std::make_shared<TDay>();
    result->day = day;
    result->lastId = lastId;
    result->count = count;
    struct TVisit {
        std::optional<qint64> registered;
        bool found = false;
        std::optional<std::size_t> last;    // its latest call so far
        std::map<int, std::size_t> firstAt; // point: its first call there
    };
    std::vector<TVisit> visits;
    std::map<QString, int> visitNumbers;
    result->calls.reserve(std::size_t(packet.RowCount()));
    for (int i = 0; i < packet.RowCount(); ++i) {
        TStatsCall call;
        call.ms = packet.Value(i, 1).toLongLong();
        call.point = Intern(packet.Value(i, 2).toString());
        call.desk = Intern(packet.Value(i, 3).toString());
        const QString vn = packet.Value(i, 4).toString();
        const auto [number, added] = visitNumbers.try_emplace(vn, int(visits.size()));
        if (added) {
            TVisit visit;
            visit.found = packet.Value(i, 5).toInt() == 1;
            const QVariant registered = packet.Value(i, 6);
            if (visit.found && !registered.isNull()) {
                visit.registered = registered.toLongLong();
            }
            visits.push_back(visit);
            result->vns.push_back(vn);
        }
        call.visit = number->second;
        TVisit& visit = visits[std::size_t(call.visit)];
        const std::size_t index = result->calls.size();
        if (const auto first = visit.firstAt.find(call.point); first != visit.firstAt.end()) {
            ++result->calls[first->second].callsAtPoint;
        } else {
            visit.firstAt.emplace(call.point, index);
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
                call.waitBad = !visit.found || Unreliable(call.wait);
            } else {
                call.wait = call.since;
                call.waitBad = call.sinceBad;
            }
        }
        visit.last = index;
        result->calls.push_back(call);
        if (detail) {
            result->said.push_back(packet.Value(i, 7).toString());
            result->queue.push_back(packet.Value(i, 8).toString());
        }
    }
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

std::vector<std::shared_ptr<const TStatsEngine::TDay>> TStatsEngine::Days(const TStatsQuery& query,
                                                                          bool detail) {
    std::vector<std::shared_ptr<const TDay>> days;
    try {
        TDataPacket packet;
        session_->Execute(kToday, {}, &packet);
        const QDate today =
            QDate::fromString(packet.Value(0, 0).toString(), QStringLiteral("yyyy-MM-dd"));
        session_->Execute(kDaysInRange, {DateText(query.from), DateText(query.to.addDays(1))},
                          &packet);
        for (int i = 0; i < packet.RowCount(); ++i) {
            const QDate day =
                QDate::fromString(packet.Value(i, 0).toString(), QStringLiteral("yyyy-MM-dd"));
            const std::uint64_t lastId = packet.Value(i, 1).toULongLong();
            const std::uint64_t count = packet.Value(i, 2).toULongLong();
            const auto cached = cache_.find(day);
            if (!detail && cached != cache_.end() && cached->second->lastId == lastId &&
                cached->second->count == count) {
                days.push_back(cached->second);
                continue;
            }
            std::shared_ptr<const TDay> read = Day(day, detail, lastId, count);
            if (!detail && day < today) {
                cache_[day] = read;
                if (cache_.size() > kCachedDays) {
                    cache_.erase(cache_.begin());
                }
            }
            days.push_back(std::move(read));
        }
    } catch (const EDatabaseError& error) {
        Rethrow(error);
    }
    return days;
}

namespace {

TFigures Collect(const std::vector<std::shared_ptr<const TStatsEngine::TDay>>& days,
                 const TStatsQuery& query, const std::vector<QString>& names) {
    TFigures figures;
    const std::set<QString> wanted(query.points.begin(), query.points.end());
    std::set<QString> allPoints;
    std::map<QDate, TFigures::TDaily> daily;
    for (QDate day = query.from; day <= query.to; day = day.addDays(1)) {
        daily[day].day = day;
    }
    std::vector<int> shown; // by name number: the point is asked for
    for (const auto& day : days) {
        TFigures::TDaily& today = daily[day->day];
        figures.calls += day->calls.size();
        for (std::size_t v = 0; v < day->vns.size(); ++v) {
            figures.visits.insert(day->vns[v]);
            if (day->untilLastBad[v]) {
                ++figures.excluded;
            } else {
                figures.untilLast.push_back(day->untilLast[v]);
            }
        }
        for (const TStatsCall& call : day->calls) {
            if (std::size_t(call.point) >= shown.size()) {
                shown.resize(names.size(), -1);
            }
            const QString& point = names[std::size_t(call.point)];
            if (shown[std::size_t(call.point)] < 0) {
                shown[std::size_t(call.point)] = wanted.empty() || wanted.count(point) ? 1 : 0;
                allPoints.insert(point);
            }
            if (!shown[std::size_t(call.point)]) {
                continue;
            }
            const QString& desk = names[std::size_t(call.desk)];
            TPointFigures& at = figures.points[point];
            at.point = point;
            ++at.calls;
            ++today.calls;
            auto& byHour = figures.callsByHour[{call.Hour(), desk}];
            auto& byDesk = figures.desks[desk];
            ++byHour.first;
            ++byDesk.first;
            if (!call.first) {
                continue;
            }
            ++byHour.second;
            ++byDesk.second;
            ++at.firstCalls;
            const QString& vn = day->vns[std::size_t(call.visit)];
            at.visits.insert(vn);
            today.visits.insert(vn);
            if (call.callsAtPoint >= 3) {
                ++at.thriceOrMore;
            }
            std::vector<double>& hour = figures.waitByHour[call.Hour()];
            if (call.waitBad) {
                ++at.excluded;
            } else {
                at.waits.push_back(call.wait);
                today.waits.push_back(call.wait);
                hour.push_back(call.wait);
            }
            if (!call.sinceBad) {
                at.since.push_back(call.since);
            }
        }
    }
    figures.allPoints.assign(allPoints.begin(), allPoints.end());
    for (auto& [day, entry] : daily) {
        figures.daily.push_back(std::move(entry));
    }
    return figures;
}

// A statement's figures, as the answers share them.
struct TPointRow {
    const TPointFigures* at;
    TStatsFigure wait, since;
};

std::vector<TPointRow> PointRows(const TFigures& figures, const std::vector<int>& thresholds) {
    std::vector<TPointRow> rows;
    for (const auto& [point, at] : figures.points) {
        rows.push_back({&at, StatsFigure(at.waits, thresholds), StatsFigure(at.since, thresholds)});
    }
    return rows;
}

} // namespace

nlohmann::ordered_json TStatsEngine::Data(const TStatsQuery& query) {
    std::lock_guard lock(mutex_);
    const TFigures figures = Collect(Days(query, false), query, names_);
    using json = nlohmann::ordered_json;
    const std::size_t thresholds = thresholds_.size();
    json out;
    out["from"] = DateText(query.from).toStdString();
    out["to"] = DateText(query.to).toStdString();
    TDataPacket packet;
    try {
        session_->Execute(kToday, {}, &packet);
    } catch (const EDatabaseError& error) {
        Rethrow(error);
    }
    out["today"] = packet.Value(0, 0).toString().toStdString();
    out["points"] = json::array();
    for (const QString& point : query.points) {
        out["points"].push_back(point.toStdString());
    }
    out["all_points"] = json::array();
    for (const QString& point : figures.allPoints) {
        out["all_points"].push_back(point.toStdString());
    }
    out["thresholds"] = thresholds_;
    json hospital;
    hospital["visits"] = figures.visits.size();
    hospital["calls"] = figures.calls;
    hospital["until_last_call"] =
        FigureJson(StatsFigure(figures.untilLast, thresholds_), thresholds);
    hospital["excluded"] = figures.excluded;
    out["hospital"] = hospital;
    out["per_point"] = json::array();
    for (const TPointRow& row : PointRows(figures, thresholds_)) {
        json point;
        point["service_point"] = row.at->point.toStdString();
        point["visits"] = row.at->visits.size();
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
        entry["visits"] = day.visits.size();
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
        const bool none = row.wait.count == 0;
        QStringList fields{row.at->point,
                           QString::number(row.at->visits.size()),
                           QString::number(row.at->calls),
                           QString::number(row.at->calls - row.at->firstCalls),
                           QString::number(row.at->thriceOrMore),
                           MinutesText(row.wait.median, none),
                           MinutesText(row.wait.p90, none),
                           MinutesText(row.wait.mean, none)};
        for (std::size_t i = 0; i < thresholds_.size(); ++i) {
            fields << MinutesText(none ? 0 : row.wait.within[i], none);
        }
        fields << MinutesText(row.since.median, row.since.count == 0)
               << QString::number(row.at->excluded);
        csv.Row(fields);
    }
    return csv.Text();
}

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
            const qint64 second = call.ms / 1000 % 86400;
            const QString at = QStringLiteral("%1 %2:%3:%4")
                                   .arg(date)
                                   .arg(second / 3600, 2, 10, QLatin1Char('0'))
                                   .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                   .arg(second % 60, 2, 10, QLatin1Char('0'));
            csv.Row({at, names_[std::size_t(call.desk)], point, day->said[i], day->queue[i],
                     day->vns[std::size_t(call.visit)],
                     call.first ? QStringLiteral("1") : QStringLiteral("0"),
                     MinutesText(call.wait, !call.first || call.waitBad),
                     MinutesText(call.since, !call.first || call.sinceBad)});
        }
    }
    return csv.Text();
}

std::string TStatsEngine::Report(const TStatsQuery& query) {
    std::lock_guard lock(mutex_);
    const TFigures figures = Collect(Days(query, false), query, names_);
    const TStatsFigure until = StatsFigure(figures.untilLast, thresholds_);
    QString text = QStringLiteral("Varnel statistics %1 to %2: %3 visits, %4 calls\n")
                       .arg(DateText(query.from), DateText(query.to))
                       .arg(figures.visits.size())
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
        const bool none = row.wait.count == 0;
        QStringList fields{QString::number(row.at->visits.size()),
                           QString::number(row.at->calls),
                           QString::number(row.at->calls - row.at->firstCalls),
                           QString::number(row.at->thriceOrMore),
                           MinutesText(row.wait.median, none),
                           MinutesText(row.wait.p90, none),
                           MinutesText(row.wait.mean, none)};
        for (std::size_t i = 0; i < thresholds_.size(); ++i) {
            fields << MinutesText(none ? 0 : row.wait.within[i], none);
        }
        fields << MinutesText(row.since.median, row.since.count == 0)
               << QString::number(row.at->excluded) << row.at->point;
        line(fields);
    }
    if (figures.points.empty()) {
        text += QStringLiteral("(no calls)\n");
    }
    text += QStringLiteral("\nMinutes; median and p90 of the wait before each point (first calls "
                           "only); 3+: visits called three times or more.\n");
    return text.toStdString();
}

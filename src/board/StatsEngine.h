#pragma once

#include "data/ConnectionSettings.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TDbSession;
struct TDataPacket;

// The calling thread's CPU priority lowered to nice 10 (Linux: one thread alone).
void LowerThreadPriority();

// A request that cannot be answered as asked: its text is for the person who asked.
class EStatsInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The days and service points asked for. Points empty: all of them.
struct TStatsQuery {
    QDate from, to;
    std::vector<QString> points; // sorted, each once
};

constexpr int kStatsMostDays = 366;
constexpr int kStatsMostPoints = 100;

// A query from its text: dates YYYY-MM-DD (empty: today), points separated by commas (a point
// holding a comma or a quote in double quotes, its quotes doubled, as in CSV). Throws
// EStatsInput for a malformed or impossible date, to before from, a range over kStatsMostDays,
// too many points or one too long.
TStatsQuery ParseStatsQuery(const std::string& from, const std::string& to,
                            const std::string& points, const QDate& today);

// The value below which a share q (0..1) of the sorted values lie: linear interpolation between
// the closest ranks, at rank q * (n - 1) counted from 0 (the median of an even count is the mean
// of the middle two). NaN for no values.
double StatsPercentile(const std::vector<double>& sorted, double q);

// One figure over a set of minutes: count, median, 90th percentile, mean and the share within
// each threshold (at most, in minutes).
struct TStatsFigure {
    std::size_t count = 0;
    double median = 0, p90 = 0, mean = 0;
    std::vector<double> within; // percent, per threshold
};
TStatsFigure StatsFigure(std::vector<double> minutes, const std::vector<int>& thresholds);

// The statistics of the call log (varnel_call) and the visits' registration times (ovst), read
// on database sessions of its own. Every figure is computed here, from every call of the days
// asked for, with no row cap:
//  - a visit is a VN; its calls are grouped by the day they were made;
//  - the first call of a visit at a point that day is a first call, the later ones recalls;
//  - the wait before a point runs to its first call from the visit's latest earlier call at
//    another point that day, or from the registration (ovst.vstdate + vsttime) when there is
//    none; since registration runs from the registration to the first call;
//  - time until the last call runs from the registration to the visit's last call that day;
//  - a time below zero or over 12 hours, or one that needs the registration of a visit with no
//    ovst row, is unreliable: counted as excluded, never in a figure.
// Past days are kept in memory by the highest id and count of calls they covered; a day that
// rows were written to since (a late-written row) is checked and read again. Each statement may
// run for at most 10 s on the server.
class TStatsEngine {
public:
    TStatsEngine(const TConnectionSettings& connection, std::vector<int> thresholds);
    ~TStatsEngine();
    TStatsEngine(const TStatsEngine&) = delete;
    TStatsEngine& operator=(const TStatsEngine&) = delete;

    // The database server's day.
    QDate Today();

    // The figures as the statistics page reads them (data.json).
    nlohmann::ordered_json Data(const TStatsQuery& query);
    // One row per service point, UTF-8 with a byte-order mark, RFC 4180.
    std::string SummaryCsv(const TStatsQuery& query);
    // One row per call, the same way. Only the VN identifies a patient.
    std::string CallsCsv(const TStatsQuery& query);
    // The per-point table as plain text, for a terminal or an e-mail.
    std::string Report(const TStatsQuery& query);

    const std::vector<int>& Thresholds() const { return thresholds_; }

    // From now on the session's thread runs at a low CPU priority (nice 10), so that figures
    // computed beside the board never hold up its calls.
    void RunInBackground();

    struct TDay;

private:
    // By the VN's key: the registration (ms as the server's to_seconds counts), or a mark for
    // no row.
    using TRegistrations = QHash<std::uint64_t, qint64>;
    void Sync();
    void Registrations(const TDataPacket& packet, TRegistrations& registered);
    void OtherRegistrations(const std::vector<QString>& vns, TRegistrations& registered);
    std::shared_ptr<const TDay> Day(const QDate& day, bool detail, const TDataPacket& packet,
                                    TRegistrations& registered);
    std::vector<std::shared_ptr<const TDay>> Days(const TStatsQuery& query, bool detail);
    int Intern(const QString& text);
    std::uint64_t VisitKey(const QString& vn);

    const std::vector<int> thresholds_;
    std::unique_ptr<TDbSession> session_;
    std::unique_ptr<TDbSession> visitSession_; // the registrations, beside the calls
    std::mutex mutex_;                         // one request at a time on the session and the cache
    QDate today_;
    bool background_ = false, lowered_ = false;
    std::uint64_t lastId_ = 0, firstId_ = 0; // of the log, when last looked
    std::map<QDate, std::shared_ptr<const TDay>> cache_;
    std::vector<QString> names_; // service points and desks, by their number
    QHash<QString, int> numbers_;
    QHash<QString, std::uint64_t> otherVisits_; // VNs not all digits, by their key
};

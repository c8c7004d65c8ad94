// The statistics of the call log against the real MariaDB: a day written out by hand, a
// generated month checked against the log's own SQL, the CSV files read back by Python's csv
// reader, and the bad input that must be refused.
#include "BoardTesting.h"
#include "RootSession.h"
#include "TestDatabase.h"

#include "board/StatsEngine.h"
#include "data/ConnectionSettings.h"
#include "platform/Errors.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using json = nlohmann::json;

const QString kExam = QStringLiteral("ห้องตรวจ 1");
// A point name holding a comma and double quotes, so every CSV written or read must quote and
// escape it; the tests pass it back quoted, with each inner quote doubled.
const QString kCashier = QStringLiteral("การเงิน, \"ช่อง 2\"");
const QString kPharmacy = QStringLiteral("ห้องยา");

// A hospital database and the statistics over it.
class TStatsSetup {
public:
    // Each setup owns a fresh test database and a settings file in its own temporary folder. The
    // engine reads its connection from that file and is given the thresholds 30, 60 and 120
    // minutes, which is why every "within" array below has three entries.
    TStatsSetup() {
        engine = std::make_unique<TStatsEngine>(
            ReadConnectionSettings(db.WriteSettings(folder.path())), std::vector<int>{30, 60, 120});
    }
    // registered: "YYYY-MM-DD HH:MM:SS"
    static void Visit(TestDatabase& db, const QString& vn, const QString& registered) {
        // The database splits the registration timestamp into vstdate and vsttime, the two columns
        // that timestamp() joins back in the SQL further down; every visit has the same hn.
        db.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, vsttime) values (%1, "
                               "'000000001', date(%2), time(%2))")
                    .arg(TestDatabase::Quote(vn), TestDatabase::Quote(registered)));
    }
    // Every call is logged with said 'number' and queue A1 unless a queue is given; the time,
    // desk, point and vn are what the statistics group by.
    static void Call(TestDatabase& db, const QString& at, const QString& desk, const QString& point,
                     const QString& vn, const QString& queue = QStringLiteral("A1")) {
        db.Exec(QStringLiteral("insert into varnel_call (called_at, desk, service_point, said, "
                               "queue_number, vn, hn) values (%1, %2, %3, 'number', %4, %5, "
                               "'000000001')")
                    .arg(TestDatabase::Quote(at), TestDatabase::Quote(desk),
                         TestDatabase::Quote(point), TestDatabase::Quote(queue),
                         TestDatabase::Quote(vn)));
    }
    json Data(const char* from, const char* to, const std::string& points = {}) {
        // The engine's answer is turned to text and parsed again, so the checks compare plain JSON
        // values as a client would read them.
        return json::parse(engine->Data(Query(from, to, points)).dump());
    }
    static TStatsQuery Query(const char* from, const char* to, const std::string& points = {}) {
        // Ranges are judged against a fixed today, 2026-12-13, so the limit on how far back a
        // range may reach does not move with the clock.
        return ParseStatsQuery(from, to, points, QDate(2026, 12, 13));
    }

    TestDatabase db;
    QTemporaryDir folder;
    std::unique_ptr<TStatsEngine> engine;
};

// Finds a point's per_point entry by name. When there is none, it records a failure and returns an
// empty object, so the test goes on and its later checks fail under the point's name.
json PointOf(const json& data, const QString& point) {
    for (const json& entry : data["per_point"]) {
        if (entry["service_point"] == point.toStdString()) {
            return entry;
        }
    }
    ADD_FAILURE() << "no row for " << point.toStdString();
    return json::object();
}

// The day of 2026-11-02 written out by hand: registration and calls (point, desk, time).
//  V1 registered 08:00: exam 08:30, exam 08:40 (recall), cashier 09:10, pharmacy 09:30
//  V2 registered 08:10: exam 08:20, 08:50, 09:00 (three times), cashier 10:00
//  V3 registered the day before at 15:00: exam 08:05 (17 h: unreliable), cashier 08:45
//  V4 no visit row: exam 09:15, pharmacy 09:45 (both unreliable)
//  V5 registered 09:00: pharmacy 08:55 (before registration: unreliable)
void WriteHandDay(TestDatabase& db) {
    auto visit = [&db](const QString& vn, const QString& registered) {
        TStatsSetup::Visit(db, vn, registered);
    };
    auto call = [&db](const QString& at, const QString& desk, const QString& point,
                      const QString& vn) { TStatsSetup::Call(db, at, desk, point, vn); };
    visit(QStringLiteral("V1"), QStringLiteral("2026-11-02 08:00:00"));
    visit(QStringLiteral("V2"), QStringLiteral("2026-11-02 08:10:00"));
    visit(QStringLiteral("V3"), QStringLiteral("2026-11-01 15:00:00"));
    visit(QStringLiteral("V5"), QStringLiteral("2026-11-02 09:00:00"));
    const QString exam = QStringLiteral("desk-1"), cashier = QStringLiteral("desk-2"),
                  pharmacy = QStringLiteral("desk-3");
    // V1's two exam calls ten minutes apart make one first call and one recall; its cashier call
    // at 09:10 waits from the recall at 08:40.
    call(QStringLiteral("2026-11-02 08:30:00"), exam, kExam, QStringLiteral("V1"));
    call(QStringLiteral("2026-11-02 08:40:00"), exam, kExam, QStringLiteral("V1"));
    call(QStringLiteral("2026-11-02 09:10:00"), cashier, kCashier, QStringLiteral("V1"));
    call(QStringLiteral("2026-11-02 09:30:00"), pharmacy, kPharmacy, QStringLiteral("V1"));
    call(QStringLiteral("2026-11-02 08:20:00"), exam, kExam, QStringLiteral("V2"));
    call(QStringLiteral("2026-11-02 08:50:00"), exam, kExam, QStringLiteral("V2"));
    call(QStringLiteral("2026-11-02 09:00:00"), exam, kExam, QStringLiteral("V2"));
    call(QStringLiteral("2026-11-02 10:00:00"), cashier, kCashier, QStringLiteral("V2"));
    // V3's exam call is 17 h after registration, so its time since registration is unreliable; its
    // cashier call still has a 40 min wait measured from this call.
    call(QStringLiteral("2026-11-02 08:05:00"), exam, kExam, QStringLiteral("V3"));
    call(QStringLiteral("2026-11-02 08:45:00"), cashier, kCashier, QStringLiteral("V3"));
    call(QStringLiteral("2026-11-02 09:15:00"), exam, kExam, QStringLiteral("V4"));
    call(QStringLiteral("2026-11-02 09:45:00"), pharmacy, kPharmacy, QStringLiteral("V4"));
    // V5 is called five minutes before its registration, which makes the call unreliable.
    call(QStringLiteral("2026-11-02 08:55:00"), pharmacy, kPharmacy, QStringLiteral("V5"));
}

// What a statistic should read: count, median, p90, mean, within 30/60/120 (null: -1).
struct TExpected {
    // A negative value means the figure must be JSON null, as when nothing is counted: count 0 and
    // no median.
    int count;
    double median, p90, mean, within30, within60, within120;
};

// Equality is exact, so each figure must match the one-decimal value given: the mean of 30, 40 and
// 60 minutes must read 43.3, not 43.333.
void ExpectFigure(const json& got, const TExpected& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got["count"], want.count);
    auto value = [](double v) { return v < 0 ? json() : json(v); };
    EXPECT_EQ(got["median"], value(want.median));
    EXPECT_EQ(got["p90"], value(want.p90));
    EXPECT_EQ(got["mean"], value(want.mean));
    EXPECT_EQ(got["within"],
              json::array({value(want.within30), value(want.within60), value(want.within120)}));
}

// Expected counts at one point: visits seen there, all calls, first calls, recalls (calls after
// the first), visits called three times or more, and visits excluded from the figures.
struct TPointCounts {
    int visits, calls, firstCalls, recalls, thrice, excluded;
};

void ExpectCounts(const json& got, const TPointCounts& want) {
    EXPECT_EQ(got["visits"], want.visits);
    EXPECT_EQ(got["calls"], want.calls);
    EXPECT_EQ(got["first_calls"], want.firstCalls);
    EXPECT_EQ(got["recalls"], want.recalls);
    EXPECT_EQ(got["called_3_or_more"], want.thrice);
    EXPECT_EQ(got["excluded"], want.excluded);
}

} // namespace

// Each case interpolates at rank q·(n−1) of the sorted values. For {10, 30} at 0.9 the rank is
// 0.9, giving 10 + 0.9·20 = 28. For {30, 40, 60} at 0.9 the rank is 1.8, giving 40 + 0.8·20 = 56.
TEST(StatsFigures, PercentilesInterpolateBetweenTheClosestRanks) {
    struct Case {
        std::vector<double> sorted;
        double q, want;
    };
    const Case cases[] = {
        {{7}, 0.5, 7},          {{7}, 0.9, 7},           {{10, 30}, 0.5, 20},
        {{10, 30}, 0.9, 28},    {{30, 40, 60}, 0.9, 56}, {{1, 2, 3, 4}, 0.5, 2.5},
        {{1, 2, 3, 4}, 1.0, 4}, {{1, 2, 3, 4}, 0.0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(StatsPercentile(c.sorted, c.q), c.want) << c.q;
    }
    // An empty list gives NaN, not a number.
    EXPECT_TRUE(std::isnan(StatsPercentile({}, 0.5)));
}

TEST(StatsFigures, AHandWrittenDayAndARowWrittenLate) {
    TStatsSetup s;
    WriteHandDay(s.db);
    json data = s.Data("2026-11-02", "2026-11-02");
    EXPECT_EQ(data["all_points"],
              json::array({kCashier.toStdString(), kExam.toStdString(), kPharmacy.toStdString()}));
    EXPECT_EQ(data["hospital"]["visits"], 5);
    // Thirteen calls: four each for V1 and V2, two each for V3 and V4, one for V5.
    EXPECT_EQ(data["hospital"]["calls"], 13);
    EXPECT_EQ(data["hospital"]["excluded"], 3); // V3, V4, V5
    // Registration to last call is 90 min for V1 and 110 min for V2. That gives median 100 and p90
    // 90 + 0.9·20 = 108; neither is within 30 or 60, and both are within 120.
    ExpectFigure(data["hospital"]["until_last_call"], {2, 100, 108, 100, 0, 0, 100}, "hospital");

    const json exam = PointOf(data, kExam);
    // Exam has four visits, seven calls, four first calls and three recalls (V1 once, V2 twice).
    // One visit, V2, is called three times; V3 and V4 are excluded.
    ExpectCounts(exam, {4, 7, 4, 3, 1, 2});
    // V1 waited 30 min and V2 10 min from registration: median 20, p90 10 + 0.9·20 = 28. A wait of
    // exactly 30 counts as within 30.
    ExpectFigure(exam["wait"], {2, 20, 28, 20, 100, 100, 100}, "exam wait");
    ExpectFigure(exam["since_registration"], {2, 20, 28, 20, 100, 100, 100}, "exam since");
    // Waits run from the latest call at the point before: V2's third call, not its first.
    const json cashier = PointOf(data, kCashier);
    ExpectCounts(cashier, {3, 3, 3, 0, 0, 0});
    // Cashier waits are 30 for V1 (from 08:40), 40 for V3 (from 08:05) and 60 for V2 (from 09:00).
    // The p90 at rank 1.8 is 40 + 0.8·20 = 56, and one wait in three is within 30.
    ExpectFigure(cashier["wait"], {3, 40, 56, 43.3, 33.3, 100, 100}, "cashier wait");
    // V3's 17 h is left out, leaving V1's 70 and V2's 110 min: median 90, p90 70 + 0.9·40 = 106.
    ExpectFigure(cashier["since_registration"], {2, 90, 106, 90, 0, 0, 100}, "cashier since");
    const json pharmacy = PointOf(data, kPharmacy);
    // V4 has no visit row and V5 was called before registering, so only V1's 20 min wait, from its
    // 09:10 cashier call, counts.
    ExpectCounts(pharmacy, {3, 3, 3, 0, 0, 2});
    ExpectFigure(pharmacy["wait"], {1, 20, 20, 20, 100, 100, 100}, "pharmacy wait");

    // First-call waits by the hour of the call: 10, 30 and 40 at 8 o'clock, 30 and 20 at 9, and 60
    // at 10. V3's cashier wait counts here even though V3 is excluded at hospital level.
    EXPECT_EQ(data["wait_by_hour"], json::parse(R"([{"hour":8,"count":3,"median":30.0,"p90":38.0},
                              {"hour":9,"count":2,"median":25.0,"p90":29.0},
                              {"hour":10,"count":1,"median":60.0,"p90":60.0}])"));
    EXPECT_EQ(data["desks"], json::parse(R"([{"desk":"desk-1","calls":7,"first_calls":4},
                                             {"desk":"desk-2","calls":3,"first_calls":3},
                                             {"desk":"desk-3","calls":3,"first_calls":3}])"));
    // The day's six good waits, 10, 20, 30, 30, 40 and 60, give median 30 and a p90 at rank 4.5:
    // 40 + 0.5·20 = 50.
    EXPECT_EQ(data["daily"], json::parse(R"([{"day":"2026-11-02","visits":5,"calls":13,
                                              "wait_median":30.0,"wait_p90":50.0}])"));

    // A desk that wrote its row late: the day, kept from the first answer, takes it in. V5's
    // first call at the examination room waits from its pharmacy call (25 min).
    TStatsSetup::Call(s.db, QStringLiteral("2026-11-02 09:20:00"), QStringLiteral("desk-1"), kExam,
                      QStringLiteral("V5"));
    data = s.Data("2026-11-02", "2026-11-02");
    // V5's last call is now 09:20, 20 min after registration, so V5 is no longer excluded.
    // until_last_call then holds 20, 90 and 110, with mean 73.3.
    EXPECT_EQ(data["hospital"]["calls"], 14);
    EXPECT_EQ(data["hospital"]["excluded"], 2);
    ExpectFigure(data["hospital"]["until_last_call"], {3, 90, 106, 73.3, 33.3, 33.3, 100},
                 "hospital after");
    ExpectCounts(PointOf(data, kExam), {5, 8, 5, 3, 1, 2});
    // The exam waits are now 10, 25 and 30: median 25, p90 25 + 0.8·5 = 29, mean 21.7.
    ExpectFigure(PointOf(data, kExam)["wait"], {3, 25, 29, 21.7, 100, 100, 100}, "exam after");
}

TEST(StatsFigures, PointsAskedForAndAnEmptyRange) {
    TStatsSetup s;
    WriteHandDay(s.db);
    // The point with a comma and quotes, quoted as in CSV.
    json data = s.Data("2026-11-01", "2026-11-03", R"("การเงิน, ""ช่อง 2""",)");
    // The trailing comma adds no empty point. all_points still lists every point of the range,
    // while per_point, desks and daily count only the cashier.
    EXPECT_EQ(data["points"], json::array({kCashier.toStdString()}));
    EXPECT_EQ(data["all_points"].size(), 3u);
    ASSERT_EQ(data["per_point"].size(), 1u);
    EXPECT_EQ(data["per_point"][0]["service_point"], kCashier.toStdString());
    EXPECT_EQ(data["desks"], json::parse(R"([{"desk":"desk-2","calls":3,"first_calls":3}])"));
    // Every day of the range, with or without calls.
    EXPECT_EQ(data["daily"], json::parse(R"([
        {"day":"2026-11-01","visits":0,"calls":0,"wait_median":null,"wait_p90":null},
        {"day":"2026-11-02","visits":3,"calls":3,"wait_median":40.0,"wait_p90":56.0},
        {"day":"2026-11-03","visits":0,"calls":0,"wait_median":null,"wait_p90":null}])"));

    // A month with no rows gives zero counts, null figures and empty lists, not an error.
    data = s.Data("2026-10-01", "2026-10-01");
    EXPECT_EQ(data["hospital"]["visits"], 0);
    EXPECT_EQ(data["hospital"]["calls"], 0);
    ExpectFigure(data["hospital"]["until_last_call"], {0, -1, -1, -1, -1, -1, -1}, "empty");
    EXPECT_EQ(data["per_point"], json::array());
    EXPECT_EQ(data["all_points"], json::array());
    EXPECT_EQ(data["wait_by_hour"], json::array());
}

TEST(StatsFigures, RefusesBadInput) {
    const QDate today(2026, 12, 13);
    // A single point of 453 bytes, refused as too long.
    const std::string longPoint(151 * 3, 'x');
    std::string manyPoints;
    // One point more than kStatsMostPoints, each followed by a comma.
    for (int i = 0; i <= kStatsMostPoints; ++i) {
        manyPoints += "p" + std::to_string(i) + ",";
    }
    struct Case {
        std::string from, to, points;
    };
    // Refused in turn: month 13, 30 February, a month not written with two digits, a word, a
    // backwards range, a 367-day range, too many points, too long a point, a trailing newline and
    // an unclosed quote.
    const Case bad[] = {
        {"2026-13-01", "", ""},
        {"2026-02-30", "2026-03-01", ""},
        {"2026-1-01", "", ""},
        {"yesterday", "", ""},
        {"2026-12-01", "2026-11-30", ""},
        {"2025-12-12", "2026-12-13", ""},
        {"", "", manyPoints},
        {"", "", longPoint},
        {"2026-12-01\n", "", ""},
        {"", "", "\"a,b"},
    };
    for (const Case& c : bad) {
        EXPECT_THROW(ParseStatsQuery(c.from, c.to, c.points, today), EStatsInput)
            << c.from << " " << c.to;
    }
    // Points are trimmed, empty ones are dropped, duplicates are merged and the rest come back
    // sorted; an empty to means today.
    const TStatsQuery query = ParseStatsQuery("2025-12-13", "", " b , a,,b", today);
    EXPECT_EQ(query.from, QDate(2025, 12, 13)); // 366 days: allowed
    EXPECT_EQ(query.to, today);
    EXPECT_EQ(query.points, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
}

namespace {

// Two generated days: visits registered that morning (a few the day before, a few with no
// visit row, a few called before their registration), each through one to three points with
// one to four calls at each, the rows written in shuffled order.
void WriteGeneratedDays(TStatsSetup& s) {
    // A fixed seed, so every run writes the same rows and any disagreement can be repeated.
    std::mt19937 random(21);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const QString points[] = {kExam, kCashier, kPharmacy, QStringLiteral("ห้องแล็บ")};
    QStringList visits, calls;
    for (int day = 0; day < 2; ++day) {
        const QDateTime start(QDate(2026, 11, 9 + day), QTime(7, 0));
        for (int v = 0; v < 150; ++v) {
            const QString vn = QStringLiteral("69%1%2").arg(day).arg(v, 6, 10, QLatin1Char('0'));
            // Registration falls between 07:00 and 10:00 of the day.
            QDateTime registered = start.addSecs(pick(0, 3 * 3600));
            // kind splits visits by percent: 0–3 registered the day before, 4–7 with no visit row,
            // 8–9 called ten minutes before registration, and the rest ordinary.
            const int kind = pick(0, 99);
            if (kind < 4) {
                registered = registered.addDays(-1);
            }
            if (kind >= 4 && kind < 8) {
                registered = registered.addSecs(-3600); // the visit row is left out below
            }
            QDateTime at = registered.addSecs(kind >= 8 && kind < 10 ? -600 : pick(60, 5400));
            // The day-before visits move their calls back onto the day. Those calls come 24 h or
            // more after registration, beyond the 43200 s the SQL below accepts.
            if (kind < 4) {
                at = at.addDays(1);
            }
            // Only kinds 4–7 lose their visit row; their hour-earlier registration is never
            // written.
            if (kind < 4 || kind >= 8) {
                visits << QStringLiteral("('%1', '000000001', '%2', '%3')")
                              .arg(vn, registered.date().toString(Qt::ISODate),
                                   registered.time().toString(Qt::ISODate));
            }
            const int stops = pick(1, 3);
            for (int p = 0; p < stops; ++p) {
                // (v + p) % 4 gives each visit up to three different points.
                const QString& point = points[(v + p) % 4];
                // Seven times in ten a visit is called once at a point, otherwise two to four
                // times. Its calls are at least 30 s apart, so no two calls of a visit share a
                // time.
                const int times = pick(0, 9) < 7 ? 1 : pick(2, 4);
                for (int t = 0; t < times; ++t) {
                    calls << QStringLiteral("('%1', 'desk-%2', %3, 'number', 'A%4', '%5', "
                                            "'000000001')")
                                 .arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                 .arg(pick(1, 3))
                                 .arg(TestDatabase::Quote(point))
                                 .arg(v)
                                 .arg(vn);
                    at = at.addSecs(pick(30, 1800));
                }
                // A gap of 1 to about 67 minutes before the visit's next point.
                at = at.addSecs(pick(60, 4000));
            }
        }
    }
    // The shuffle makes id order differ from call order, so a figure that followed ids instead of
    // times would disagree with the SQL.
    std::shuffle(calls.begin(), calls.end(), random);
    s.db.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, vsttime) values ") +
              visits.join(QLatin1Char(',')));
    s.db.Exec(QStringLiteral("insert into varnel_call (called_at, desk, service_point, said, "
                             "queue_number, vn, hn) values ") +
              calls.join(QLatin1Char(',')));
}

// The first calls at each point with their waits, by the log's own SQL (window functions).
const char* const kFirstCalls = R"(
  with c as (
    select c.called_at, c.service_point p, c.vn, o.vn is not null found,
      timestamp(o.vstdate, o.vsttime) reg,
      row_number() over (partition by date(c.called_at), c.vn, c.service_point
                         order by c.called_at, c.id) k,
      count(*) over (partition by date(c.called_at), c.vn, c.service_point) n,
      lag(c.called_at) over (partition by date(c.called_at), c.vn order by c.called_at, c.id) prev
    from varnel_call c left join ovst o on o.vn = c.vn)
  select p, vn, n, timestampdiff(second, coalesce(prev, reg), called_at) / 60 w,
    found and timestampdiff(second, coalesce(prev, reg), called_at) between 0 and 43200 good
  from c where k = 1)";

} // namespace

TEST(StatsFigures, AGeneratedPairOfDaysAgreesWithSql) {
    TStatsSetup s;
    WriteGeneratedDays(s);
    const json data = s.Data("2026-11-09", "2026-11-10");
    // In kFirstCalls, k numbers a visit's calls at a point within a day, and n counts them. prev
    // is the visit's latest earlier call that day at any point. The wait runs from prev, or from
    // registration at the first point, and is good only with a visit row and a wait of 0 to 12 h.
    const QString first = QString::fromUtf8(kFirstCalls);
    // One row per point: visits, calls, first calls, visits called three times or more, and visits
    // not good. Recalls are calls minus first calls.
    const QStringList counts =
        s.db.Rows(QStringLiteral("select p, count(distinct vn), sum(n), count(*), sum(n >= 3), "
                                 "sum(not good) from (%1) f group by p")
                      .arg(first));
    // percentile_cont is used here as a window function, so distinct keeps one row per point.
    const QStringList waits = s.db.Rows(
        QStringLiteral("select distinct p, count(*) over (partition by p), percentile_cont(0.5) "
                       "within group (order by w) over (partition by p), percentile_cont(0.9) "
                       "within group (order by w) over (partition by p), avg(w) over (partition "
                       "by p) from (%1) f where good")
            .arg(first));
    ASSERT_EQ(data["per_point"].size(), std::size_t(counts.size()));
    // The same number of rows means every point has at least one good wait to compare.
    ASSERT_EQ(waits.size(), counts.size());
    for (const QString& row : counts) {
        const QStringList f = row.split(QLatin1Char('|'));
        SCOPED_TRACE(f[0].toStdString());
        const json point = PointOf(data, f[0]);
        ExpectCounts(point, {f[1].toInt(), f[2].toInt(), f[3].toInt(), f[2].toInt() - f[3].toInt(),
                             f[4].toInt(), f[5].toInt()});
    }
    for (const QString& row : waits) {
        const QStringList f = row.split(QLatin1Char('|'));
        SCOPED_TRACE(f[0].toStdString());
        const json wait = PointOf(data, f[0])["wait"];
        EXPECT_EQ(wait["count"], f[1].toInt());
        // The JSON figures carry one decimal, so they may differ from the SQL's by up to 0.05.
        EXPECT_NEAR(wait["median"].get<double>(), f[2].toDouble(), 0.051);
        EXPECT_NEAR(wait["p90"].get<double>(), f[3].toDouble(), 0.051);
        EXPECT_NEAR(wait["mean"].get<double>(), f[4].toDouble(), 0.051);
    }
    // The whole hospital: registration to the last call of each visit's day.
    const QStringList until = s.db.Rows(QStringLiteral(R"(
        select count(distinct vn), sum(good), sum(not good),
          (select count(*) from varnel_call) from (
          select c.vn, o.vn is not null and timestampdiff(second, timestamp(o.vstdate, o.vsttime),
            max(c.called_at)) between 0 and 43200 good
          from varnel_call c left join ovst o on o.vn = c.vn group by date(c.called_at), c.vn) v)"));
    // The single row holds visits (one per vn per day), visits good from registration to their
    // last call, visits not good, and all calls in the log.
    const QStringList f = until.value(0).split(QLatin1Char('|'));
    EXPECT_EQ(data["hospital"]["visits"], f[0].toInt());
    EXPECT_EQ(data["hospital"]["until_last_call"]["count"], f[1].toInt());
    EXPECT_EQ(data["hospital"]["excluded"], f[2].toInt());
    EXPECT_EQ(data["hospital"]["calls"], f[3].toInt());
    // The generated days must contain excluded visits, or the exclusion path would go unchecked.
    EXPECT_GT(f[2].toInt(), 0);
}

namespace {

// The rows of a CSV file as Python's csv module reads it.
json ReadCsv(const std::string& text) {
    QProcess python;
    // utf-8-sig drops the byte-order mark the files begin with, and newline='' leaves line ends
    // inside quoted fields to the csv reader.
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import csv, io, json, sys\n"
                                              "data = sys.stdin.buffer.read().decode('utf-8-sig')\n"
                                              "print(json.dumps(list(csv.reader(io.StringIO(data, "
                                              "newline='')))))\n")});
    python.write(text.data(), qint64(text.size()));
    python.closeWriteChannel();
    // A python3 that fails, or takes more than 10 s, records a failure and yields no rows.
    if (!python.waitForFinished(10000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << python.readAllStandardError().toStdString();
        return json::array();
    }
    // The rows come back as a JSON list of lists of strings.
    return json::parse(python.readAllStandardOutput().toStdString());
}

} // namespace

TEST(StatsFiles, CsvFilesReadBackWithTheAwkwardPoint) {
    TStatsSetup s;
    WriteHandDay(s.db);
    const TStatsQuery day = TStatsSetup::Query("2026-11-02", "2026-11-02");
    const std::string summary = s.engine->SummaryCsv(day);
    // The summary begins with the UTF-8 byte-order mark.
    ASSERT_EQ(summary.substr(0, 3), "\xEF\xBB\xBF");
    const json rows = ReadCsv(summary);
    // A header plus one row for each of the three points.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], json::parse(R"(["service_point","visits","calls","recalls",
        "called_3_or_more","wait_median_min","wait_p90_min","wait_mean_min","within_30_pct",
        "within_60_pct","within_120_pct","since_registration_median_min","excluded"])"));
    // Figures are written with one decimal, and the awkward point name reads back whole.
    EXPECT_EQ(rows[1], json::array({kCashier.toStdString(), "3", "3", "0", "0", "40.0", "56.0",
                                    "43.3", "33.3", "100.0", "100.0", "90.0", "0"}));
    EXPECT_EQ(rows[2][0], kExam.toStdString());

    const json calls = ReadCsv(s.engine->CallsCsv(day));
    // A header plus the day's 13 calls.
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[0], json::parse(R"(["called_at","desk","service_point","said",
        "queue_number","vn","first_at_point","wait_min","since_registration_min"])"));
    // In call order: V3's exam call (unreliable) first; V1's cashier call waits from its recall.
    EXPECT_EQ(calls[1], json::array({"2026-11-02 08:05:00", "desk-1", kExam.toStdString(), "number",
                                     "A1", "V3", "1", "", ""}));
    // V1's first exam call waited 30 min from its 08:00 registration, both as its wait and since
    // registration.
    EXPECT_EQ(calls[3], json::array({"2026-11-02 08:30:00", "desk-1", kExam.toStdString(), "number",
                                     "A1", "V1", "1", "30.0", "30.0"}));
    // A recall is not a first call and carries neither time.
    EXPECT_EQ(calls[4], json::array({"2026-11-02 08:40:00", "desk-1", kExam.toStdString(), "number",
                                     "A1", "V1", "0", "", ""}));
    // V3's cashier wait is 40 min from its 08:05 call, while its time since registration stays
    // blank as unreliable.
    EXPECT_EQ(calls[5], json::array({"2026-11-02 08:45:00", "desk-2", kCashier.toStdString(),
                                     "number", "A1", "V3", "1", "40.0", ""}));
    const std::string points = R"("การเงิน, ""ช่อง 2""")";
    const json one =
        ReadCsv(s.engine->CallsCsv(TStatsSetup::Query("2026-11-02", "2026-11-02", points)));
    // Only the cashier's calls: a header plus three rows.
    EXPECT_EQ(one.size(), 4u);
}

TEST(StatsListener, ServesTheFiguresAndRefusesBadInput) {
    TBoardSetup board({QStringLiteral("[STATS]"), QStringLiteral("listen=127.0.0.1:0")});
    WriteHandDay(board.Db());
    const int port = board.Server().StatsPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(15, 0);

    auto data = client.Get("/stats/data.json?from=2026-11-02&to=2026-11-02");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->status, 200);
    EXPECT_EQ(json::parse(data->body)["hospital"]["calls"], 13);
    // The answer carries a Content-Security-Policy whose script-src allows only the server itself.
    EXPECT_NE(data->get_header_value("Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
    auto csv = client.Get("/stats/summary.csv?from=2026-11-02&to=2026-11-02");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(ReadCsv(csv->body).size(), 4u);
    auto page = client.Get("/stats?from=2026-11-02");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // rfind at position 0 checks that the type starts with text/html, whatever charset follows.
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);

    struct Case {
        const char* method;
        std::string path;
        int status;
    };
    // Nine query parameters, which the listener refuses.
    const std::string many = "/stats/data.json?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9";
    // Bad dates, ranges and points, too many parameters, paths that climb out of /stats plainly or
    // percent-encoded, and paths outside /stats all give 400. An unknown file under /stats gives
    // 404, and other methods give 405.
    const Case cases[] = {
        {"GET", "/stats/data.json?from=2026-02-30", 400},
        {"GET", "/stats/data.json?from=2026-1-1", 400},
        {"GET", "/stats/summary.csv?from=2026-12-01&to=2026-11-30", 400},
        {"GET", "/stats/calls.csv?from=2025-01-01&to=2026-12-01", 400},
        {"GET", "/stats/data.json?points=" + std::string(2001, 'x'), 400},
        {"GET", many, 400},
        {"GET", "/stats/../../etc/passwd", 400},
        {"GET", "/stats/%2e%2e/board.js", 400},
        {"GET", "/etc/passwd", 400},
        {"GET", "/events", 400},
        {"GET", "/stats/nothing.js", 404},
        {"POST", "/stats/data.json", 405},
        {"DELETE", "/stats", 405},
    };
    for (const Case& c : cases) {
        // A request built by hand lets each case carry its own method.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto result = client.send(request);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
        // Every refusal carries a body.
        EXPECT_FALSE(result->body.empty()) << c.path;
    }
    // It goes on, and the board's own listener serves none of it.
    data = client.Get("/stats/data.json?from=2026-11-02&to=2026-11-02");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->status, 200);
    auto fromBoard = board.Get("/stats/data.json");
    ASSERT_TRUE(fromBoard);
    // The board's own listener does not serve the statistics paths.
    EXPECT_EQ(fromBoard->status, 404);
}

TEST(StatsListener, SettingsOfTheStatsSection) {
    TestDatabase db;
    QTemporaryDir folder;
    TBoardSettings settings = ReadBoardSettings(db.WriteSettings(folder.path()));
    // Without a [STATS] section, statsHost stays empty and no statistics listener is set up.
    EXPECT_TRUE(settings.statsHost.isEmpty()); // off
    settings = ReadBoardSettings(db.WriteSettings(
        folder.path(), {QStringLiteral("[STATS]"), QStringLiteral("listen=0.0.0.0:8481"),
                        QStringLiteral("thresholds=15, 45")}));
    EXPECT_EQ(settings.statsHost, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(settings.statsPort, 8481);
    EXPECT_EQ(settings.thresholds, (std::vector<int>{15, 45}));
    // Refused: a listen with no port, thresholds that do not rise, a zero, a word, and six
    // thresholds. Each error names the section first.
    for (const char* bad : {"listen=host:", "thresholds=60,30", "thresholds=0", "thresholds=a",
                            "thresholds=1,2,3,4,5,6"}) {
        const QString file =
            db.WriteSettings(folder.path(), {QStringLiteral("[STATS]"), QString::fromLatin1(bad)});
        try {
            ReadBoardSettings(file);
            ADD_FAILURE() << bad;
        } catch (const EVarnelError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("[STATS]"))) << bad;
        }
    }
}

namespace {

struct TRun {
    int code;
    QString out, err;
};

TRun RunBoard(const QStringList& arguments) {
    QProcess program;
    program.start(QStringLiteral(VARNEL_BOARD_PROGRAM), arguments);
    // At most thirty seconds; a program still running is killed and reported with code -1.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return {-1, {}, QStringLiteral("did not end")};
    }
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

} // namespace

TEST(StatsReport, PrintsTheTableWritesTheCsvAndFailsClearly) {
    TestDatabase db;
    WriteHandDay(db);
    QTemporaryDir folder;
    const QString settings = db.WriteSettings(folder.path());
    const QString csv = folder.filePath(QStringLiteral("summary.csv"));
    TRun run =
        RunBoard({QStringLiteral("--settings"), settings, QStringLiteral("--report"),
                  QStringLiteral("--from"), QStringLiteral("2026-11-02"), QStringLiteral("--to"),
                  QStringLiteral("2026-11-02"), QStringLiteral("--csv"), csv});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // The table opens with the hospital totals of the hand-written day.
    EXPECT_TRUE(run.out.contains(QStringLiteral("5 visits, 13 calls"))) << run.out.toStdString();
    // The cashier's row: visits, calls, recalls, 3+, median, p90, mean, within, since, excluded.
    const QRegularExpression cashier(
        QStringLiteral("3 +3 +0 +0 +40.0 +56.0 +43.3 +33.3 +100.0 +100.0 +90.0 +0 +") +
        QRegularExpression::escape(kCashier));
    // The row's columns are separated by runs of spaces, with the point name last.
    EXPECT_TRUE(cashier.match(run.out).hasMatch()) << run.out.toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(ReadCsv(file.readAll().toStdString()).size(), 4u);

    run = RunBoard({QStringLiteral("--settings"), settings, QStringLiteral("--report"),
                    QStringLiteral("--from"), QStringLiteral("2026-02-30")});
    EXPECT_NE(run.code, 0);
    // A nonzero exit, with the reason on standard error.
    EXPECT_TRUE(run.err.contains(QStringLiteral("not a date"))) << run.err.toStdString();

    // A database that does not answer.
    QFile in(settings);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    // Only the database port in the settings changes, to 1; the rest of the file is copied as it
    // was.
    text.replace(QRegularExpression(QStringLiteral("port_tavix=[0-9]+")),
                 QStringLiteral("port_tavix=1"));
    const QString unreachable = folder.filePath(QStringLiteral("unreachable.ini"));
    QFile out(unreachable);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    out.close();
    run = RunBoard({QStringLiteral("--settings"), unreachable, QStringLiteral("--report")});
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("database"))) << run.err.toStdString();
    // Nothing is printed to standard output when the database cannot be read.
    EXPECT_TRUE(run.out.isEmpty());
}

// A statement held up on the server (here by a table lock) ends after its 10 s with a clear
// answer, and the next request is answered as usual.
TEST(StatsListener, AStatementHeldUpEndsAfterTenSeconds) {
    TBoardSetup board({QStringLiteral("[STATS]"), QStringLiteral("listen=127.0.0.1:0")});
    WriteHandDay(board.Db());
    httplib::Client client("127.0.0.1", board.Server().StatsPort());
    client.set_read_timeout(30, 0);
    // A second session takes a write lock on the call log, so the statistics' read waits on the
    // server.
    auto locker = board.OpenDesk();
    locker->Exec(QStringLiteral("lock tables varnel_call write"));
    const auto start = std::chrono::steady_clock::now();
    auto held = client.Get("/stats/data.json?from=2026-11-02&to=2026-11-02");
    // took covers the whole answer; it must come well before both 20 s and the 30 s read timeout.
    const auto took = std::chrono::steady_clock::now() - start;
    // The lock is released before any assertion, so a failed check does not leave the table
    // locked.
    locker->Exec(QStringLiteral("unlock tables"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 503);
    EXPECT_NE(held->body.find("longer than 10 s"), std::string::npos) << held->body;
    EXPECT_LT(took, std::chrono::seconds(20));
    // Once the lock is gone, the next request gets its figures as usual.
    auto after = client.Get("/stats/data.json?from=2026-11-02&to=2026-11-02");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

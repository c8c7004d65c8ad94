// The statistics on the hospital-sized demo database with a year of calls (scripts/bench loads
// it): one day, a month the first time and again. Prints figures; asserts nothing.
//
// Environment: VARNEL_DB_HOST, VARNEL_DB_PORT, VARNEL_DB_USER, VARNEL_DB_PASSWORD (from
// scripts/db-start) and VARNEL_BENCH_DB (default hos_bench).
#include "board/StatsEngine.h"

#include <QCoreApplication>
#include <QDate>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one call to work on the steady clock, in milliseconds.
double Ms(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy and takes index size/2: the upper middle of an even count.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An unset or empty variable gives the fallback.
QString Env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return QString::fromLocal8Bit(value && *value ? value : fallback);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TConnectionSettings connection;
    connection.host = Env("VARNEL_DB_HOST", "127.0.0.1");
    connection.port = Env("VARNEL_DB_PORT", "3306").toInt();
    connection.user = Env("VARNEL_DB_USER");
    connection.password = Env("VARNEL_DB_PASSWORD");
    connection.database = Env("VARNEL_BENCH_DB", "hos_bench");
    // The same thresholds are given to every engine built below.
    const std::vector<int> thresholds{30, 60, 120};
    // A fresh engine, its session open: what a first request finds.
    auto fresh = [&] {
        auto engine = std::make_unique<TStatsEngine>(connection, thresholds);
        engine->Today();
        return engine;
    };
    try {
        // The dates below count back from the engine's own today, not the local clock.
        const QDate today = fresh()->Today();
        // Both ends go in as ISO dates and are inclusive; the empty third argument is passed as
        // is.
        auto query = [&](const QDate& from, const QDate& to) {
            return ParseStatsQuery(from.toString(Qt::ISODate).toStdString(),
                                   to.toString(Qt::ISODate).toStdString(), {}, today);
        };

        // One day: each of the last twenty weekdays, the first time.
        std::vector<double> day;
        std::size_t dayCalls = 0;
        // Walks back from yesterday, skipping Saturday and Sunday (days 6 and 7), until twenty
        // days are timed, each on a new engine so nothing is cached.
        for (QDate d = today.addDays(-1); day.size() < 20; d = d.addDays(-1)) {
            if (d.dayOfWeek() >= 6) {
                continue;
            }
            auto engine = fresh();
            nlohmann::ordered_json data;
            day.push_back(Ms([&] { data = engine->Data(query(d, d)); }));
            // Only the busiest of the twenty days is reported.
            dayCalls = std::max(dayCalls, data["hospital"]["calls"].get<std::size_t>());
        }

        // Thirty days: three months back, each the first time, then one of them again.
        std::vector<double> cold, warm;
        std::size_t monthCalls = 0;
        std::unique_ptr<TStatsEngine> kept;
        for (int back = 0; back < 3; ++back) {
            // back 0 ends yesterday, back 1 thirty days earlier, and so on; with today on the
            // 31st, back 0 covers the 1st to the 30th.
            const QDate to = today.addDays(-1 - 30 * back);
            auto engine = fresh();
            nlohmann::ordered_json data;
            cold.push_back(Ms([&] { data = engine->Data(query(to.addDays(-29), to)); }));
            monthCalls = std::max(monthCalls, data["hospital"]["calls"].get<std::size_t>());
            // The first engine is kept because the warm runs ask it for the same thirty days,
            // today - 30 to today - 1.
            if (back == 0) {
                kept = std::move(engine);
            }
        }
        for (int i = 0; i < 20; ++i) {
            // Twenty repeats of the range the kept engine has already answered once.
            warm.push_back(Ms([&] { kept->Data(query(today.addDays(-30), today.addDays(-1))); }));
        }
        auto engine = fresh();
        // 366 days, from a year back up to and including today, on a new engine.
        const double year = Ms([&] { engine->Data(query(today.addDays(-365), today)); });
        // Runs on the engine that has just answered the same range, so it is timed warm.
        const double yearCsv = Ms([&] { engine->SummaryCsv(query(today.addDays(-365), today)); });

        std::printf("database %s: at most %zu calls a day of the last twenty weekdays, %zu in "
                    "thirty days\n",
                    connection.database.toUtf8().constData(), dayCalls, monthCalls);
        std::printf("stats_day_ms: %.1f\n", Median(day));
        std::printf("stats_month_cold_ms: %.1f\n", Median(cold));
        std::printf("stats_month_warm_ms: %.1f\n", Median(warm));
        std::printf("stats_year_cold_ms: %.1f\n", year);
        std::printf("stats_year_summary_csv_warm_ms: %.1f\n", yearCsv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

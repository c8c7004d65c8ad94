// Cost of the data module's helpers against a bare Connector/C loop sending the very same
// statements, on the hospital-sized demo database. Prints figures; asserts nothing.
//
// Environment: VARNEL_DB_HOST, VARNEL_DB_PORT, VARNEL_DB_USER, VARNEL_DB_PASSWORD (from
// scripts/db-start) and VARNEL_BENCH_DB (default hos_bench).
#include "BareClient.h"

#include "data/DSDMu.h"
#include "data/StoredPassword.h"
#include "lookup/VisitList.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

// Hands the samples to Percentile at the median and the 99th point; the unit stays that of the
// samples, so the visit-list figures come out in milliseconds.
Figures Summarise(const std::vector<double>& micros) {
    return {Percentile(micros, 0.50), Percentile(micros, 0.99)};
}

// Measures one call of work in microseconds on the steady clock, so changes to the wall clock
// cannot bend a sample.
double Time(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Times both on the same key, taking turns at going first.
std::pair<double, double> TimeInTurn(const std::function<void()>& helper,
                                     const std::function<void()>& plain, int round) {
    // Even rounds run the helper first and odd rounds the bare client first, yet the pair always
    // comes back as (helper, plain). Negative rounds count too: -200 % 2 is 0, so the helper goes
    // first, and -199 % 2 is -1, so the bare client goes first.
    if (round % 2 == 0) {
        const double h = Time(helper);
        return {h, Time(plain)};
    }
    const double b = Time(plain);
    return {Time(helper), b};
}

// Each figure is printed as one "key: value" line; the three printers differ only in decimals (1,
// 2, 3).
void Print(const char* key, double value) {
    std::printf("%s: %.1f\n", key, value);
}
void PrintMs(const char* key, double value) {
    std::printf("%s: %.2f\n", key, value);
}
void PrintRatio(const char* key, double value) {
    std::printf("%s: %.3f\n", key, value);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString database = Env("VARNEL_BENCH_DB", "hos_bench");
    // Rounds default to 3000; the later loops run rounds / 3 measured passes, so 1000 by default.
    const int rounds = Env("VARNEL_BENCH_ROUNDS", "3000").toInt();

    // Declared outside the try so the settings file written into it outlives dm.
    QTemporaryDir folder;
    try {
        TDSDM dm;
        dm.brenk_ini_file = WriteBenchSettings(folder.path(), database);
        dm.CheckConnection_brenk();
        dm.CheckConnection();
        BareClient bare(database);

        // Keys are drawn from these random samples: 5000 HNs and 500 distinct visit days.
        const auto hns = bare.Column("select hn from patient order by rand() limit 5000");
        const auto days =
            bare.Column("select distinct vstdate from ovst order by rand() limit 500");
        const auto patients = bare.Column("select count(*) from patient");
        const auto visits = bare.Column("select count(*) from ovst");
        std::printf("database %s: %s patients, %s visits; %d rounds each\n", qPrintable(database),
                    patients.value(0).constData(), visits.value(0).constData(), rounds);

        // Bring the tables into the server's memory first, so neither side pays for a first
        // read from disk, and take turns at going first on each key.
        bare.Column("select sum(length(fname)) from patient");
        bare.Column("select sum(length(hn)) from ovst");

        // Picks one entry uniformly at random from values.
        auto pick = [](const QList<QByteArray>& values) {
            return values[QRandomGenerator::global()->bounded(static_cast<int>(values.size()))]
                .toStdString();
        };

        // Primary-key lookup: helper and bare client take turns on the same keys.
        std::vector<double> valueHelper;
        std::vector<double> valueBare;
        // Starting at -200 gives 200 warm-up rounds that are timed but dropped by the i >= 0
        // check; rounds samples remain.
        for (int i = -200; i < rounds; ++i) {
            const std::string hn = pick(hns);
            const QString qhn = QString::fromStdString(hn);
            // The helper gets the key as a bound parameter, while the bare client splices the same
            // key into the statement text.
            auto helper = [&] {
                dm.QueryMainValue(QStringLiteral("select fname from patient where hn=?"), {qhn});
            };
            auto plain = [&] { bare.RunWithValue("select fname from patient where hn=", hn, ""); };
            const auto [h, b] = TimeInTurn(helper, plain, i);
            if (i >= 0) {
                valueHelper.push_back(h);
                valueBare.push_back(b);
            }
        }

        // A 20-row result of whole visit rows.
        std::vector<double> dataHelper;
        std::vector<double> dataBare;
        // Sums rows from both sides and prints the total, so a day with no visits shows up in the
        // output. A day with at least 20 visits adds 20 + 20 = 40 per round.
        size_t rowsSeen = 0;
        for (int i = -200; i < rounds; ++i) {
            const std::string day = pick(days);
            const QString qday = QString::fromStdString(day);
            TDataPacket packet;
            size_t bareRows = 0;
            auto helper = [&] {
                dm.QueryMainData(
                    QStringLiteral("select * from ovst where vstdate=? order by oqueue limit 20"),
                    packet, {qday});
            };
            auto plain = [&] {
                bareRows = bare.RunWithValue("select * from ovst where vstdate=", day,
                                             " order by oqueue limit 20");
            };
            const auto [h, b] = TimeInTurn(helper, plain, i);
            rowsSeen += static_cast<size_t>(packet.rows.size()) + bareRows;
            if (i >= 0) {
                dataHelper.push_back(h);
                dataBare.push_back(b);
            }
        }

        // One edited row written back.
        const QString rowStatement = QStringLiteral("select * from sys_var where sys_name=?");
        const QVariantList rowKey{QStringLiteral("bench_value")};
        TDataPacket packet;
        dm.QueryMainData(rowStatement, packet, rowKey);
        // Creates the sys_var row once if it is absent, so the edit loop below always has a row to
        // edit.
        if (packet.rows.isEmpty()) {
            TClientDataSet table;
            table.SetData(packet);
            table.Append();
            table.FieldByName(QStringLiteral("sys_name")).SetValue(rowKey.first());
            table.Post();
            dm.ApplyMainDelta(table.Delta(), rowStatement, rowKey);
        }
        std::vector<double> apply;
        int failed = 0;
        // Uses 50 warm-up rounds, then rounds / 3 measured ones.
        for (int i = -50; i < rounds / 3; ++i) {
            // Re-reads and edits the row outside the timed call, so only ApplyMainDelta is
            // measured.
            dm.QueryMainData(rowStatement, packet, rowKey);
            TClientDataSet table;
            table.SetData(packet);
            table.Edit();
            // Writing i makes each round's value differ from the stored one, so every delta
            // carries a real change.
            table.FieldByName(QStringLiteral("sys_value")).SetValue(QString::number(i));
            table.Post();
            const TChangePacket delta = table.Delta();
            const double t =
                Time([&] { failed += dm.ApplyMainDelta(delta, rowStatement, rowKey); });
            if (i >= 0) {
                apply.push_back(t);
            }
        }

        std::vector<double> serial;
        for (int i = -50; i < rounds / 3; ++i) {
            const double t = Time([&] { dm.NextSerialNumber(QStringLiteral("bench_serial")); });
            if (i >= 0) {
                serial.push_back(t);
            }
        }

        // The visit selection dialog's list: a patient with 200 visits, one a day back from
        // today, made once (the seeded patients have a handful each; the HN is outside their
        // range, so no other figure sees these rows).
        const std::string visitHn = "B00000200";
        // Seeds the 200 visits only while fewer than 200 rows exist for this HN, so repeated runs
        // do not add more.
        if (bare.Run(QByteArray::fromStdString("select vn from ovst where hn='" + visitHn + "'")) <
            200) {
            std::string visitRows;
            std::string statRows;
            for (int day = 0; day < 200; ++day) {
                char vn[16];
                // Builds the visit number with 12 zero-padded digits: day 7 gives "B000000000007",
                // 13 characters plus the terminator within 16.
                std::snprintf(vn, sizeof vn, "B%012d", day);
                const std::string sep = day == 0 ? "" : ",";
                visitRows += sep + "('" + vn + "','" + visitHn + "',curdate() - interval " +
                             std::to_string(day) + " day,'08:30:00','10','P" + std::to_string(day) +
                             "','01')";
                // remain_money cycles through 0, 25, ..., 150; for example day 9 gives 9 % 7 * 25
                // = 50.
                statRows += sep + "('" + vn + "','" + visitHn + "',curdate() - interval " +
                            std::to_string(day) + " day," + std::to_string(day % 7 * 25) + ")";
            }
            // "insert ignore" skips vn values already present from an earlier, partial seeding.
            bare.Run(QByteArray::fromStdString(
                "insert ignore into ovst (vn, hn, vstdate, vsttime, pttype, pttypeno, spclty) "
                "values " +
                visitRows));
            bare.Run(QByteArray::fromStdString(
                "insert ignore into vn_stat (vn, hn, vstdate, remain_money) values " + statRows));
        }
        TVisitList visitList(dm);
        const QString visitQHn = QString::fromStdString(visitHn);
        // Splits the statement at its first '?'. The head and the rest around it let the bare
        // client put the HN where the placeholder was.
        const std::string visitHead =
            TVisitList::kVisitStatement.section(QLatin1Char('?'), 0, 0).toStdString();
        const std::string visitTail =
            TVisitList::kVisitStatement.section(QLatin1Char('?'), 1).toStdString();
        // Only the part of the name statement before its '?' is used, with an empty tail.
        const std::string nameHead =
            NormalizeQuotes(TVisitList::kNameStatement.section(QLatin1Char('?'), 0, 0))
                .toStdString();
        std::vector<double> visitHelper;
        std::vector<double> visitBare;
        int visitRowsSeen = 0;
        for (int i = -50; i < rounds / 3; ++i) {
            // What the dialog does as it is shown: the list, then the name.
            auto helper = [&] {
                // Keeps the row count from the last round only.
                visitRowsSeen = visitList.Visits(visitQHn).RowCount();
                visitList.PatientName(visitQHn);
            };
            auto plain = [&] {
                bare.RunWithValue(visitHead, visitHn, visitTail);
                bare.RunWithValue(nameHead, visitHn, "");
            };
            const auto [h, b] = TimeInTurn(helper, plain, i);
            if (i >= 0) {
                // Converted to milliseconds, which is why these figures print with PrintMs.
                visitHelper.push_back(h / 1000.0);
                visitBare.push_back(b / 1000.0);
            }
        }

        const Figures vh = Summarise(valueHelper);
        const Figures vb = Summarise(valueBare);
        const Figures dh = Summarise(dataHelper);
        const Figures db = Summarise(dataBare);
        const Figures ap = Summarise(apply);
        const Figures se = Summarise(serial);
        std::printf("rows read in the 20-row runs: %zu; rows not written back: %d\n", rowsSeen,
                    failed);
        const Figures lh = Summarise(visitHelper);
        const Figures lb = Summarise(visitBare);
        std::printf("visit list rows: %d\n", visitRowsSeen);
        Print("query_value_p50_us", vh.p50);
        Print("query_value_p99_us", vh.p99);
        Print("query_value_bare_p50_us", vb.p50);
        Print("query_value_bare_p99_us", vb.p99);
        // Compares medians: for example, a helper at 120 µs against a bare client at 100 µs prints
        // 1.200.
        PrintRatio("query_value_ratio", vh.p50 / vb.p50);
        Print("query_data_p50_us", dh.p50);
        Print("query_data_p99_us", dh.p99);
        Print("query_data_bare_p50_us", db.p50);
        Print("query_data_bare_p99_us", db.p99);
        PrintRatio("query_data_ratio", dh.p50 / db.p50);
        Print("apply_delta_p50_us", ap.p50);
        Print("apply_delta_p99_us", ap.p99);
        Print("next_serial_p50_us", se.p50);
        Print("next_serial_p99_us", se.p99);
        PrintMs("visit_list_p50_ms", lh.p50);
        PrintMs("visit_list_p99_ms", lh.p99);
        // Only the median of the bare visit list is printed.
        PrintMs("visit_list_bare_p50_ms", lb.p50);
    } catch (const std::exception& e) {
        // Any std::exception from connecting, seeding or querying ends the run with exit code 1
        // and no figures.
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

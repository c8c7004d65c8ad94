// The patient search pop-up on the hospital-sized demo database, on Qt's offscreen platform:
// names typed a letter at a time into the real pop-up, from the key press to the rows shown,
// against the very same statements sent back to back by a bare Connector/C loop; the worst
// keystroke, one common first letter with the default row limit; and a 3-digit HN with its
// year-prefix candidates. Prints figures only.
//
// Environment: as for scripts/db-start; VARNEL_BENCH_DB (default hos_bench),
// VARNEL_BENCH_NAMES (default 40).
#include "BareClient.h"

#include "app/VarnelApplication.h"
#include "data/DSDMu.h"
#include "data/StoredPassword.h"
#include "lookup/PatientSearchU.h"
#include "platform/Report.h"

#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char** argv) {
    BenchWindowsOffscreen();
    TVarnelApplication app(argc, argv);
    const QString database = Env("VARNEL_BENCH_DB", "hos_bench");
    const int names = Env("VARNEL_BENCH_NAMES", "40").toInt();

    try {
        BareClient bare(database);
        QTemporaryDir folder;
        const QString ini = WriteBenchSettings(folder.path(), database);
        TDSDM dm;
        dm.brenk_ini_file = ini;
        dm.CheckConnection_brenk();
        dm.CheckConnection();
        dm.HnLength = dm.ReadSystemVariable(QStringLiteral("hn_digit")).toInt();

        const QList<QByteArray> patients =
            bare.Column(QByteArray("select concat(fname,' ',lname) from patient where hn in (") +
                        [&] {
                            QByteArrayList hns;
                            for (const QByteArray& hn :
                                 bare.Column("select hn from patient order by rand() limit 200")) {
                                hns << "'" + hn + "'";
                            }
                            return hns.join(',');
                        }() +
                        ")");
        std::printf("database %s: %d names typed, HN length %d\n", qPrintable(database),
                    std::min(names, static_cast<int>(patients.size())), dm.HnLength);

        TPatientSearchForm form(dm);
        form.show();
        QLineEdit* edit = form.SimpleSearChEdit;
        QList<QByteArray> sent;
        TDbSession::SetStatementObserver(
            [&sent](const QString&, const QByteArray& statement) { sent << statement; });
        // One key press timed to its rows shown, with the statements it sent.
        struct TKeystroke {
            double ms;
            QList<QByteArray> sent;
        };
        auto press = [&](QChar c) {
            sent.clear();
            const auto start = Clock::now();
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            const auto shown = Clock::now();
            if (!form.ListLoaded()) {
                throw std::runtime_error("no list after a key press");
            }
            TKeystroke keystroke{Ms(start, shown), sent};
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            // The pause between two keystrokes, in which the window paints what was shown.
            QCoreApplication::processEvents();
            return keystroke;
        };
        auto sendBare = [&bare](const QList<QByteArray>& statements) {
            const auto start = Clock::now();
            for (const QByteArray& statement : statements) {
                bare.Run(statement);
            }
            return Ms(start, Clock::now());
        };

        // Each name typed twice: the first time gives each keystroke's statements (and reads
        // the server's pages); the second time the pop-up and the bare client take turns at
        // going first on each keystroke.
        std::vector<double> popup;
        std::vector<double> plain;
        for (int i = 0; i < names + 5 && i < patients.size(); ++i) {
            const QString name = QString::fromUtf8(patients.at(i));
            QList<QList<QByteArray>> statements;
            edit->clear();
            for (const QChar c : name) {
                statements << press(c).sent;
            }
            edit->clear();
            for (int k = 0; k < name.size(); ++k) {
                const bool bareFirst = k % 2 == 0;
                const double bareFirstMs = bareFirst ? sendBare(statements.at(k)) : 0.0;
                const TKeystroke keystroke = press(name.at(k));
                const double bareMs = bareFirst ? bareFirstMs : sendBare(statements.at(k));
                if (keystroke.sent != statements.at(k)) {
                    throw std::runtime_error("a keystroke sent other statements the second time");
                }
                if (i >= 5) {
                    popup.push_back(keystroke.ms);
                    plain.push_back(bareMs);
                }
            }
        }

        std::vector<double> oneLetter;
        for (int i = 0; i < 205; ++i) {
            edit->clear();
            const double ms = press(QChar(0x0E2A)).ms; // ส
            if (i >= 5) {
                oneLetter.push_back(ms);
            }
            if (form.RowCount() != 20) {
                throw std::runtime_error("one letter did not fill the default limit");
            }
        }

        std::vector<double> hn;
        for (int i = 0; i < 205; ++i) {
            const QString digits = QString::number(QRandomGenerator::global()->bounded(100, 1000));
            edit->setText(digits.left(2));
            const double ms = press(digits.at(2)).ms;
            if (i >= 5) {
                hn.push_back(ms);
            }
        }
        TDbSession::SetStatementObserver({});

        std::printf("keystrokes timed: %zu\n", popup.size());
        std::printf("search_keystroke_p50_ms: %.3f\n", Percentile(popup, 0.5));
        std::printf("search_keystroke_bare_p50_ms: %.3f\n", Percentile(plain, 0.5));
        std::printf("search_keystroke_ratio: %.3f\n",
                    Percentile(popup, 0.5) / Percentile(plain, 0.5));
        std::printf("search_one_letter_p50_ms: %.3f\n", Percentile(oneLetter, 0.5));
        std::printf("search_hn_p50_ms: %.3f\n", Percentile(hn, 0.5));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

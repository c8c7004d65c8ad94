// varnel-board: the waiting-room board server. An entry only: the work is in BoardServer.
#include "board/BoardCheck.h"
#include "board/BoardServer.h"
#include "board/BoardSettings.h"
#include "board/StatsEngine.h"
#include "platform/AppPaths.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// Printed on standard output for --help, and on standard error with exit status 2 for any argument
// it does not accept.
const char* const kUsage =
    "usage: varnel-board [--settings FILE]\n"
    "       varnel-board [--settings FILE] --report [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "                    [--csv FILE]\n"
    "       varnel-board [--settings FILE] --check [--json]\n"
    "Serves the waiting-room board. Settings: FILE, else board.ini beside the program, else\n"
    "/etc/varnel/board.ini ([SECURITY] connection, [BOARD] and [STATS] keys, as the README\n"
    "says). --report prints the statistics per service point from --from to --to (each today\n"
    "when left out) and ends; --csv also writes them to FILE as the summary CSV. --check prints\n"
    "what the server needs (settings, database grants, listen addresses, fonts), one line per\n"
    "item, or as JSON with --json; exit status 0 when every item passed, 1 when one failed.\n";

// The statistics of the days asked for, printed, and written as CSV when a file is named.
int Report(const QString& settingsFile, const std::string& from, const std::string& to,
           const QString& csvFile) {
    // Exit status 2 here matches the usage errors in main. The query is parsed again below once
    // the engine's day is known.
    try {
        // A bad date is told before the database is asked for anything.
        ParseStatsQuery(from, to, {}, QDate::currentDate());
    } catch (const EStatsInput& e) {
        std::fprintf(stderr, "varnel-board: --report: %s\n", e.what());
        return 2;
    }
    const TBoardSettings settings = ReadBoardSettings(settingsFile);
    TStatsEngine engine(settings.connection, settings.thresholds);
    // Parsed again with engine.Today() as the day that a left-out --from or --to stands for.
    const TStatsQuery query = ParseStatsQuery(from, to, {}, engine.Today());
    const std::string table = engine.Report(query);
    // The CSV is written before the table is printed. A file that cannot be written therefore ends
    // with the thrown error (status 1 in main) and no table.
    if (!csvFile.isEmpty()) {
        QFile out(csvFile);
        const std::string csv = engine.SummaryCsv(query);
        // A short write or a failed flush counts as a failure just as a failed open does, and the
        // file may then be left partly written.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !out.flush()) {
            throw EVarnelError(
                QStringLiteral("cannot write %1: %2").arg(csvFile, out.errorString()));
        }
    }
    std::fputs(table.c_str(), stdout);
    return 0;
}

// given says whether --settings named the file, which only changes how the checklist describes
// where the file came from. The exit status is the one PrintChecklist returns.
int Check(const QString& settingsFile, bool given, bool json) {
    TSettingsFileFound found;
    found.path = QFileInfo(settingsFile).absoluteFilePath();
    found.where = given ? TBilingual{QStringLiteral("ไฟล์ที่ระบุ"), QStringLiteral("the file named")}
                        : TBilingual{QStringLiteral("ไฟล์ที่หาพบ"),
                                     QStringLiteral("beside the program, else /etc/varnel")};
    return PrintChecklist(RunBoardCheck(found), json);
}

// Falls back to the /etc path even when it does not exist: main reports the missing file itself,
// and --check lists it.
QString DefaultSettingsFile() {
    const QString beside = ProgramFolder() + QStringLiteral("/board.ini");
    return QFileInfo::exists(beside) ? beside : QStringLiteral("/etc/varnel/board.ini");
}

} // namespace

int main(int argc, char** argv) {
    // Stopped by SIGTERM (systemd) or SIGINT, taken by sigwait below rather than by a handler;
    // blocked before any thread starts, so every thread inherits it. SIGUSR1 is the server's
    // own: its listener ended. A page that closed its connection must not end the program.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QString settingsFile;
    bool report = false;
    bool check = false;
    bool json = false;
    std::string from, to;
    QString csvFile;
    // An option that takes a value accepts it only when one follows, so a trailing --settings,
    // --from, --to or --csv falls through to the usage error with status 2. A repeated option
    // overrides the earlier one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
            settingsFile = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--report") == 0) {
            report = true;
        } else if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
            from = argv[++i];
        } else if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
            to = argv[++i];
        } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            csvFile = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const bool given = !settingsFile.isEmpty();
    if (!given) {
        settingsFile = DefaultSettingsFile();
    }
    // --from, --to and --csv need --report, --check excludes --report, and --json needs --check.
    // For example, --json alone or --check --report ends with status 2.
    if ((!report && (!from.empty() || !to.empty() || !csvFile.isEmpty())) || (check && report) ||
        (json && !check)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Runs before the existence test below, so a missing settings file becomes a failed checklist
    // item rather than an error line.
    if (check) {
        return Check(settingsFile, given, json);
    }

    try {
        if (!QFileInfo::exists(settingsFile)) {
            throw EVarnelError(QStringLiteral("no settings file %1").arg(settingsFile));
        }
        if (report) {
            return Report(settingsFile, from, to, csvFile);
        }
        // Settings are read before the diagnostics stream starts, so a bad settings file ends
        // through the catch below with one error line and status 1.
        const TBoardSettings settings = ReadBoardSettings(settingsFile);
        // The diagnostics log goes to standard output, which the systemd journal keeps.
        Diagnostics::StartStream(stdout, Diagnostics::SettingsFromFile(settingsFile).level);
        Diagnostics::Info(
            "board.start",
            {{"version", VARNEL_VERSION}, {"settings", settingsFile}, {"pid", qint64(::getpid())}});
        TBoardServer server(settings);
        // Raising SIGUSR1 in its own process wakes the sigwait below, because that signal is in
        // the blocked set it waits for.
        server.OnListenerEnd([] { ::kill(::getpid(), SIGUSR1); });
        const int port = server.Start();
        std::printf("varnel-board: listening on http://%s:%d/ (database %s on %s:%d)\n",
                    settings.listenHost.toUtf8().constData(), port,
                    settings.connection.database.toUtf8().constData(),
                    settings.connection.host.toUtf8().constData(), settings.connection.port);
        // The statistics line is printed only for a positive StatsPort.
        if (server.StatsPort() > 0) {
            std::printf("varnel-board: statistics on http://%s:%d/stats\n",
                        settings.statsHost.toUtf8().constData(), server.StatsPort());
        }
        // Flushed before blocking, so the listening lines reach the journal now rather than when
        // the buffer fills.
        std::fflush(stdout);
        // sigwait fills signal with whichever of SIGTERM, SIGINT or SIGUSR1 arrives first. The
        // server is stopped and the diagnostics stream closed, in that order, before the exit
        // status is chosen.
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
        Diagnostics::Info("board.stop", {{"signal", signal}});
        Diagnostics::Stop();
        if (signal == SIGUSR1) {
            // Serving nothing: ended with an error, for systemd to start it again.
            std::fputs("varnel-board: stopped listening, ending for a restart\n", stderr);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-board: %s\n", ErrorText(e).toUtf8().constData());
        return 1;
    }
}

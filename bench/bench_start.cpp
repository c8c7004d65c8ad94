// Time from program start to a ready desk (configuration loaded) and the resident memory
// then, for the real program on the demo database. Prints figures; asserts nothing.
//
// Usage: bench_start PROGRAM; environment as for scripts/db-start, VARNEL_START_DB (default
// hos) and VARNEL_START_RUNS (default 7).
#include "data/StoredPassword.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Empty and unset are treated alike: both give the fallback, and a set value is read in the local
// 8-bit encoding.
QString Env(const char* name, const char* fallback = "") {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : QString::fromLocal8Bit(value);
}

// Resident memory from the Linux /proc status file, whose VmRSS line is in kB: "VmRSS:  123456 kB"
// gives 123456 / 1024 = 120.6 MB. Returns -1 when the file cannot be opened or has no such line.
double ResidentMegabytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // Skips "VmRSS:", trims the padding and takes the number before " kB".
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

// Sorts a copy and takes index size/2: the middle of an odd count, the upper of the two middles of
// an even count (index 2 of 4).
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_start PROGRAM\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const int runs = Env("VARNEL_START_RUNS", "7").toInt();

    QTemporaryDir desk;
    // The copy runs from the temporary folder, with the settings file written beside it.
    const QString copy = desk.filePath(QStringLiteral("varnel"));
    if (!QFile::copy(program, copy)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(program));
        return 1;
    }
    QFile settings(desk.filePath(QStringLiteral("Varnel-WIN32.ini")));
    if (!settings.open(QIODevice::WriteOnly)) {
        return 1;
    }
    // The password goes in through EncryptPassword, as the program's settings file stores it.
    settings.write(QStringLiteral("[SECURITY]\nhost_tavix=%1\nport_tavix=%2\nuser_tavix=%3\n"
                                  "password_tavix=%4\ndb_tavix=%5\n")
                       .arg(Env("VARNEL_DB_HOST", "127.0.0.1"), Env("VARNEL_DB_PORT", "3306"),
                            Env("VARNEL_DB_USER"), EncryptPassword(Env("VARNEL_DB_PASSWORD")),
                            Env("VARNEL_START_DB", "hos"))
                       .toUtf8());
    settings.close();

    std::vector<double> times;
    std::vector<double> memory;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program start without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VARNEL_REPORT_READY"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        process.start(copy, {});
        bool ready = false;
        // Each wait allows 30 seconds for new output; silence that long, or the program exiting,
        // ends the loop with ready still false.
        while (!ready && process.waitForReadyRead(30000)) {
            ready = process.readAllStandardOutput().contains("Varnel ready");
        }
        // Taken on the read that shows the marker, so it includes starting the process.
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!ready) {
            std::fprintf(stderr, "run %d: the program did not become ready: %s\n", run,
                         process.readAllStandardError().constData());
            return 1;
        }
        // Sampled while the program still runs, before it is killed.
        memory.push_back(ResidentMegabytes(process.processId()));
        times.push_back(elapsed);
        process.kill();
        // Waiting for it to finish keeps one run's process from overlapping the next.
        process.waitForFinished();
        std::printf("run %d: ready after %.1f ms, %.1f MB resident\n", run, elapsed, memory.back());
    }
    std::printf("start_to_ready_ms: %.1f\n", Median(times));
    std::printf("ready_rss_mb: %.1f\n", Median(memory));
    return 0;
}

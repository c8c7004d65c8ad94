// The cost of a diagnostics log line on the calling thread (the window's, for the desk): the line
// formatted and queued, its writing to the file left to the log's own thread. Prints figures;
// asserts nothing.
//
// Usage: bench_diagnostics [LINES] (default 10000)
#include "platform/Diagnostics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double P99(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int lines = argc > 1 ? std::max(100, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    Diagnostics::StartFile(folder.filePath(QString::fromLatin1(Diagnostics::kFileName)), {});
    const QString message =
        QStringLiteral("ติดต่อฐานข้อมูลไม่ได้ (127.0.0.1:3306)\rCan't connect to server on "
                       "'127.0.0.1' (111)");
    QElapsedTimer timer;
    std::vector<double> step, text, off;
    step.reserve(size_t(lines));
    text.reserve(size_t(lines));
    off.reserve(size_t(lines));
    for (int i = 0; i < lines; ++i) {
        // A call's step, as the announcer writes it.
        timer.start();
        Diagnostics::Info(
            "call.looked_up",
            {{"call", i}, {"ms", 3LL}, {"by_name", true}, {"by_number", false}, {"sentences", 1}});
        step.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // A message shown to the nurse, its values taken out first.
        timer.start();
        if (Diagnostics::On()) {
            Diagnostics::Info("ui.message", {{"text", Diagnostics::WithoutPatientData(message)}});
        }
        text.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // A debug line while the level is info: what it costs when it is not written.
        timer.start();
        Diagnostics::Debug("calllog.queued", {{"call", i}, {"waiting", 1}});
        off.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (i % 500 == 499) {
            QThread::msleep(5); // calls come apart, not in one burst
        }
    }
    // Lines one at a time, the writer asleep before each (the desk's usual case: a call's steps
    // come milliseconds apart), so each line also wakes the writer.
    std::vector<double> sparse;
    sparse.reserve(2000);
    for (int i = 0; i < 2000; ++i) {
        QThread::usleep(300);
        timer.start();
        Diagnostics::Info("call.speech_started",
                          {{"call", i}, {"waited_ms", 0LL}, {"sentences", 1}});
        sparse.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    timer.start();
    Diagnostics::Stop();
    const double stopMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("diagnostics_line_us: %.2f\n", Median(sparse));
    std::printf("diagnostics_line_p99_us: %.2f\n", P99(sparse));
    std::printf("diagnostics_line_burst_us: %.2f\n", Median(step));
    std::printf("diagnostics_message_line_us: %.2f\n", Median(text));
    std::printf("diagnostics_line_off_us: %.3f\n", Median(off));
    std::printf("diagnostics_stop_ms: %.2f\n", stopMs);
    return 0;
}

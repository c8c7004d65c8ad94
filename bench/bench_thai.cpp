// The Thai reader's time for one by-name sentence with a long compound name, as the speech
// provider runs it before every announcement. Prints figures; asserts nothing.
//
// Usage: bench_thai [RUNS] (default 2000)
#include "calling/Sentences.h"
#include "thai/ThaiFrontEnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 2000;
    const QString sentence =
        CallByNameSentence(QStringLiteral("ด.ญ."), QStringLiteral("ประภัสสรวรรณ  ศรีสุวรรณรัตนากุล"),
                           QStringLiteral("ห้องตรวจอายุรกรรม 3"));
    TThaiFrontEnd& reader = TThaiFrontEnd::Shared();
    const QString input = reader.EngineInput(sentence); // the first call loads the dictionary
    std::vector<double> micros;
    micros.reserve(size_t(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        const QString again = reader.EngineInput(sentence);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (again != input) {
            std::fprintf(stderr, "the reading changed between runs\n");
            return 1;
        }
    }
    std::sort(micros.begin(), micros.end());
    std::printf("thai sentence: %s\n", sentence.toUtf8().constData());
    std::printf("thai engine input: %s\n", input.toUtf8().constData());
    std::printf("thai_frontend_us_per_sentence: %.1f\n", micros[micros.size() / 2]);
    std::printf("thai_frontend_us_p99: %.1f\n", micros[micros.size() * 99 / 100]);
    return 0;
}

// The Thai reader's time for one by-name sentence with a long compound name, its name marked as
// the announcer marks it, as the speech provider runs it before every announcement. Prints
// figures; asserts nothing.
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
    const QString title = QStringLiteral("ด.ญ.");
    const QString name = QStringLiteral("ประภัสสรวรรณ  ศรีสุวรรณรัตนากุล");
    const QString sentence = CallByNameSentence(title, name, QStringLiteral("ห้องตรวจอายุรกรรม 3"));
    const QList<TThaiSpan> names{CallByNameSentenceName(title, name)};
    TThaiFrontEnd& reader = TThaiFrontEnd::Shared();
    const QString input =
        reader.EngineInput(sentence, names); // the first call loads the dictionary
    std::vector<double> micros;
    micros.reserve(size_t(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        const QString again = reader.EngineInput(sentence, names);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (again != input) {
            std::fprintf(stderr, "the reading changed between runs\n");
            return 1;
        }
    }
    // The same sentence without its name marked, read by the rules of other words only.
    std::vector<double> textOnly;
    textOnly.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        timer.start();
        const QString plain = reader.EngineInput(sentence);
        textOnly.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(textOnly.begin(), textOnly.end());
    std::sort(micros.begin(), micros.end());
    std::printf("thai sentence: %s\n", sentence.toUtf8().constData());
    std::printf("thai engine input: %s\n", input.toUtf8().constData());
    std::printf("thai_frontend_us_per_sentence: %.1f\n", micros[micros.size() / 2]);
    std::printf("thai_frontend_us_p99: %.1f\n", micros[micros.size() * 99 / 100]);
    std::printf("thai_frontend_text_only_us_per_sentence: %.1f\n", textOnly[textOnly.size() / 2]);
    return 0;
}

// thai-phonemes: reads Thai words or sentences on standard input, one a line, and prints each
// line, a TAB and its phonemes as the calling desk's Thai reader writes them.
//
//   thai-phonemes [--engine] [--name] [--words FILE]
//     --engine      print what the speech engine is given instead: Thai between [[ ]], a
//                   centring diphthong with its tone on both halves
//     --name        read each line as a patient's name, as the desk reads the name it calls
//     --words FILE  read an exception file first (word TAB phonemes), as the desk reads
//                   thai-words.txt from its settings folder

#include "platform/Errors.h"
#include "thai/ThaiFrontEnd.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool engine = false;
    bool name = false;
    TThaiFrontEnd& reader = TThaiFrontEnd::Shared();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--engine")) {
            engine = true;
        } else if (arguments[i] == QLatin1String("--name")) {
            name = true;
        } else if (arguments[i] == QLatin1String("--words") && i + 1 < arguments.size()) {
            try {
                reader.LoadExceptions(arguments[++i]);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", ErrorText(error).toLocal8Bit().constData());
                return 1;
            }
        } else {
            std::fprintf(stderr,
                         "usage: thai-phonemes [--engine] [--name] [--words FILE] < lines\n");
            return 2;
        }
    }
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const QString text = QString::fromUtf8(line);
        const QList<TThaiSpan> names =
            name ? QList<TThaiSpan>{{0, text.size()}} : QList<TThaiSpan>{};
        const QString phonemes =
            engine ? reader.EngineInput(text, names) : reader.Phonemes(text, names);
        std::cout << line << '\t' << phonemes.toStdString() << '\n';
    }
    return 0;
}

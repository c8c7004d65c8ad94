#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

// The loopback port a started varnel-board gives in its "listening on" line, read from its
// standard output past the diagnostics lines that come before it; 0 when no such line came
// within waitMs. line is left holding the last line read.
inline int ReadBoardPort(QProcess& board, QString& line, int waitMs) {
    line.clear();
    QElapsedTimer waited;
    waited.start();
    while (!line.contains(QStringLiteral("listening on")) && waited.elapsed() < waitMs) {
        if (board.canReadLine() || board.waitForReadyRead(1000)) {
            line = QString::fromUtf8(board.readLine());
        }
    }
    const qsizetype at = line.indexOf(QStringLiteral("127.0.0.1:"));
    return at < 0 ? 0 : line.mid(at + 10).section(QLatin1Char('/'), 0, 0).toInt();
}

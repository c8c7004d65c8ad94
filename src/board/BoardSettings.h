#pragma once

#include "data/ConnectionSettings.h"

#include <QString>

#include <vector>

// How the board shows a patient's name.
enum class TNameMode { None, Masked, Full };

QString NameModeText(TNameMode mode); // "none", "masked", "full"

// The most pages max_pages may allow: each holds a thread and a socket, and the unit
// (packaging/varnel-board.service) allows the server 2056 tasks and 8192 open files, with room
// for its other threads and files (TBoardServer::MostThreads, MostFiles).
constexpr int kMostPages = 2000;

// The board server's settings: the desk's [SECURITY] connection, the [BOARD] section and the
// statistics' [STATS] section.
struct TBoardSettings {
    TConnectionSettings connection;
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8480; // 0: any free port (tests)
    int pollMs = 100;
    TNameMode names = TNameMode::Masked;
    bool speak = false;
    int repeat = 1;
    int maxPages = 300;
    int voice = 2; // the desk's first voice: the Thai female voice its sentences are written for
    QString font = QStringLiteral("/usr/share/fonts/truetype/tlwg/Loma.ttf");
    QString boldFont = QStringLiteral("/usr/share/fonts/truetype/tlwg/Loma-Bold.ttf");
    // [STATS] listen: the statistics' own listener; no host: off. Port 0: any free port (tests).
    QString statsHost;
    int statsPort = 0;
    std::vector<int> thresholds{30, 60, 120}; // [STATS] thresholds, minutes, rising
};

// Every key with its default when missing. Throws EVarnelError, naming the key, for a value
// that is there but cannot be used, and when the file is there but cannot be read.
TBoardSettings ReadBoardSettings(const QString& settingsFile);

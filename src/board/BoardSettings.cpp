/*
 * Reads the board's settings from the INI file into a TBoardSettings that starts from its
 * defaults. The connection comes from ReadConnectionSettings; then each [BOARD] key and the two
 * [STATS] keys replace a default only when present and non-blank after trimming. Numbers go
 * through ReadNumber with their range, listen addresses through ReadListen and thresholds through
 * ReadThresholds. A bad value throws EVarnelError built by BadValue, so the first bad key ends the
 * read and no settings are returned.
 */
#include "board/BoardSettings.h"

#include "platform/Errors.h"
#include "platform/IniFile.h"

namespace {

const QString kSection = QStringLiteral("BOARD");

// Gives messages such as "[BOARD] poll_ms=5: a whole number from 10 to 10000"; the [STATS] callers
// pass their own section.
EVarnelError BadValue(const QString& key, const QString& value, const QString& expected,
                      const QString& section = kSection) {
    return EVarnelError(QStringLiteral("[%1] %2=%3: %4").arg(section, key, value, expected));
}

// A blank or missing key gives fallback, not an error; anything else must parse as an int within
// low..high inclusive, so for poll_ms "5" throws while "10" is kept.
int ReadNumber(const TIniFile& ini, const QString& key, int fallback, int low, int high) {
    const QString text = ini.ReadString(kSection, key, QString()).trimmed();
    if (text.isEmpty()) {
        return fallback;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        throw BadValue(key, text,
                       QStringLiteral("a whole number from %1 to %2").arg(low).arg(high));
    }
    return value;
}

// "host:port", "[v6 address]:port" or a port alone (loopback).
void ReadListen(const QString& text, QString& listenHost, int& listenPort,
                const QString& section = kSection) {
    QString host = QStringLiteral("127.0.0.1");
    QString port = text;
    // The last colon splits host from port, so "[::1]:8480" gives host "[::1]" and port "8480"
    // before the brackets are stripped; with no colon the whole text is the port and the host
    // stays loopback.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
            host = host.mid(1, host.size() - 2);
        }
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    // Port 0 passes (any free port); an empty host, as in ":8480", or a port outside 0..65535
    // throws.
    if (host.isEmpty() || !ok || number < 0 || number > 65535) {
        throw BadValue(QStringLiteral("listen"), text, QStringLiteral("host:port"), section);
    }
    listenHost = host;
    listenPort = number;
}

// Minutes, rising, separated by commas: "30,60,120".
std::vector<int> ReadThresholds(const QString& text) {
    std::vector<int> thresholds;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int minutes = part.trimmed().toInt(&ok);
        // Each part must be 1..720 and above the one before, so "30,30" and "60,30" fail; the
        // first bad part empties the list so the check below throws for it.
        if (!ok || minutes < 1 || minutes > 720 ||
            (!thresholds.empty() && minutes <= thresholds.back())) {
            thresholds.clear();
            break;
        }
        thresholds.push_back(minutes);
    }
    // Six rising values also fail here, once all have parsed.
    if (thresholds.empty() || thresholds.size() > 5) {
        throw BadValue(QStringLiteral("thresholds"), text,
                       QStringLiteral("one to five rising minutes from 1 to 720, as 30,60,120"),
                       QStringLiteral("STATS"));
    }
    return thresholds;
}

} // namespace

QString NameModeText(TNameMode mode) {
    switch (mode) {
    case TNameMode::None:
        return QStringLiteral("none");
    case TNameMode::Full:
        return QStringLiteral("full");
    case TNameMode::Masked:
        break;
    }
    return QStringLiteral("masked");
}

TBoardSettings ReadBoardSettings(const QString& settingsFile) {
    TBoardSettings settings;
    settings.connection = ReadConnectionSettings(settingsFile);
    const TIniFile ini(settingsFile);
    auto read = [&ini](const char* key) {
        return ini.ReadString(kSection, QString::fromLatin1(key), QString()).trimmed();
    };

    if (const QString listen = read("listen"); !listen.isEmpty()) {
        ReadListen(listen, settings.listenHost, settings.listenPort);
    }
    settings.pollMs = ReadNumber(ini, QStringLiteral("poll_ms"), settings.pollMs, 10, 10000);
    if (const QString names = read("names"); !names.isEmpty()) {
        if (names == QLatin1String("none")) {
            settings.names = TNameMode::None;
        } else if (names == QLatin1String("masked")) {
            settings.names = TNameMode::Masked;
        } else if (names == QLatin1String("full")) {
            settings.names = TNameMode::Full;
        } else {
            throw BadValue(QStringLiteral("names"), names, QStringLiteral("none, masked or full"));
        }
    }
    // speak accepts only 0 or 1 and is off when missing, whatever the struct's default.
    settings.speak = ReadNumber(ini, QStringLiteral("speak"), 0, 0, 1) == 1;
    settings.repeat = ReadNumber(ini, QStringLiteral("repeat"), settings.repeat, 1, 5);
    settings.maxPages =
        ReadNumber(ini, QStringLiteral("max_pages"), settings.maxPages, 1, kMostPages);
    settings.voice = ReadNumber(ini, QStringLiteral("voice"), settings.voice, 0, 1000);
    if (const QString font = read("font"); !font.isEmpty()) {
        settings.font = font;
    }
    if (const QString font = read("font_bold"); !font.isEmpty()) {
        settings.boldFont = font;
    }
    const QString stats = QStringLiteral("STATS");
    if (const QString listen = ini.ReadString(stats, QStringLiteral("listen"), QString()).trimmed();
        !listen.isEmpty()) {
        ReadListen(listen, settings.statsHost, settings.statsPort, stats);
    }
    if (const QString thresholds =
            ini.ReadString(stats, QStringLiteral("thresholds"), QString()).trimmed();
        !thresholds.isEmpty()) {
        settings.thresholds = ReadThresholds(thresholds);
    }
    return settings;
}

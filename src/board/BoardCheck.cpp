/*
 * Runs the board server's checks in order into one checklist: the settings file first, stopping
 * there when it cannot be read or any value in it is unusable; then the database's tables and
 * SELECT grants, only when the database answers; then each listen address and each font. Each
 * check is a lambda handed to TChecklist::Run that returns a line of success text or throws an
 * error or a TCheckFailure. The database session is disconnected before the listener checks,
 * whether the database answered or not, so the later checks hold no connection.
 */
#include "board/BoardCheck.h"

#include "board/BoardSettings.h"
#include "data/DbSession.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kBoard = QStringLiteral("Board");

// Closes the socket on every return path; when socket creation failed the fd is negative and
// nothing is closed.
struct TCloseSocket {
    int fd;
    ~TCloseSocket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Binds a socket to the address as the server would, and lets it go. Returns errno, 0 when it
// could bind; throws when the host is no address of this machine's.
int TryBind(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV because the service is passed as the port's digits, so no service-name lookup
    // takes place.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int error =
            getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
        error != 0) {
        throw EVarnelError(
            QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(error))));
    }
    // Only the first address found is tried; the whole list is freed when the function returns.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    const TCloseSocket socket{::socket(found->ai_family, found->ai_socktype, found->ai_protocol)};
    if (socket.fd < 0) {
        return errno;
    }
    // With SO_REUSEADDR a port whose old connections still linger from a stopped server binds
    // anyway, so the check does not report such a port as taken.
    const int yes = 1;
    ::setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The socket is bound but never listened on, and the port is let go as soon as TCloseSocket
    // closes it.
    return ::bind(socket.fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
}

// probe: a path the program's own listener answers with 200 and that reads no database.
void CheckListen(TChecklist& list, const QString& id, const TBilingual& label, const QString& key,
                 const QString& host, int port, const char* probe) {
    list.Run(id, kBoard, label, [&] {
        const QString address = QStringLiteral("%1:%2").arg(host).arg(port);
        const int error = TryBind(host, port);
        if (error == 0) {
            return QStringLiteral("%1 is free to listen on").arg(address);
        }
        // Only EADDRINUSE earns the probe; any other errno fails at once with its own strerror
        // text.
        if (error == EADDRINUSE) {
            // The board server itself may hold it: it answers the probe then.
            httplib::Client client(host.toStdString(), port);
            // Two-second connect and read limits keep a program that holds the port but never
            // answers from stalling the check.
            client.set_connection_timeout(2);
            client.set_read_timeout(2);
            // A missing answer or any status but 200 falls through to the failure, reported with
            // the EADDRINUSE text.
            if (const auto answer = client.Get(probe); answer && answer->status == 200) {
                return QStringLiteral("%1 is held by a running board server").arg(address);
            }
        }
        const QString why = QString::fromLocal8Bit(std::strerror(error));
        // The failure carries a Thai and an English message, and a hint in both that names the
        // settings key to change.
        throw TCheckFailure{
            {QStringLiteral("เปิดรับการเชื่อมต่อที่ %1 ไม่ได้: %2").arg(address, why),
             QStringLiteral("Cannot listen on %1: %2").arg(address, why)},
            {QStringLiteral("เลือกที่อยู่หรือพอร์ตอื่นใน %1 หรือหยุดโปรแกรมที่ใช้พอร์ตนี้").arg(key),
             QStringLiteral("Choose another address or port in %1, or stop the program that "
                            "holds it")
                 .arg(key)}};
    });
}

// A TrueType or OpenType font file.
void CheckFont(TChecklist& list, const QString& id, const TBilingual& label, const QString& key,
               const QString& file) {
    list.Run(id, kBoard, label,
             [&] {
                 QFile font(file);
                 if (!font.open(QIODevice::ReadOnly)) {
                     throw EVarnelError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file),
                                                                     font.errorString()));
                 }
                 // A file shorter than four bytes reads fewer bytes and so matches none of the
                 // three signatures.
                 const QByteArray head = font.read(4);
                 if (head != QByteArray("\x00\x01\x00\x00", 4) && head != "true" &&
                     head != "OTTO") {
                     throw EVarnelError(QStringLiteral("%1 is not a TrueType or OpenType font")
                                            .arg(QDir::toNativeSeparators(file)));
                 }
                 // The size is rounded down: a 1,500-byte file is reported as 1 KB.
                 return QStringLiteral("%1, %2 KB")
                     .arg(QDir::toNativeSeparators(file))
                     .arg(font.size() / 1024);
             },
             {QStringLiteral("ติดตั้งแพ็กเกจ fonts-thai-tlwg หรือแก้ %1").arg(key),
              QStringLiteral("Install the fonts-thai-tlwg package, or correct %1").arg(key)});
}

} // namespace

TChecklist RunBoardCheck(const TSettingsFileFound& found, TChecklist::TProgress progress) {
    TChecklist list(QStringLiteral("varnel-board"), found.path, std::move(progress));

    TBoardSettings settings;
    QStringList unusable;
    try {
        settings = ReadBoardSettings(found.path);
    } catch (const EVarnelError& e) {
        unusable << e.Message();
    }
    // Stops after the settings-file check when it failed or reading left any message, since the
    // other checks would otherwise run on default-constructed settings.
    if (!CheckSettingsFile(list, found, unusable) || !unusable.isEmpty()) {
        return list;
    }

    TDbSession session(QStringLiteral("Check"));
    if (CheckDatabaseReachable(list, session, settings.connection)) {
        const QList<TTableNeed> tables = {
            {QStringLiteral("varnel_call"),
             {QStringLiteral("id"), QStringLiteral("called_at"), QStringLiteral("desk"),
              QStringLiteral("service_point"), QStringLiteral("said"),
              QStringLiteral("queue_number"), QStringLiteral("vn"), QStringLiteral("hn")}},
            {QStringLiteral("patient"),
             {QStringLiteral("hn"), QStringLiteral("fname"), QStringLiteral("lname")}},
            {QStringLiteral("ovst"),
             {QStringLiteral("vn"), QStringLiteral("oqueue"), QStringLiteral("vstdate"),
              QStringLiteral("vsttime")}},
        };
        CheckTables(list, session, settings.connection.database, tables);
        // Each table listed above gets a SELECT grant check, so adding a table adds its grant
        // check too.
        QList<TGrantNeed> grants;
        for (const TTableNeed& table : tables) {
            grants.append({QStringLiteral("SELECT"), table.table, QStringLiteral("the board")});
        }
        CheckGrants(list, session, settings.connection, grants);
    }
    session.Disconnect();

    CheckListen(list, QStringLiteral("board.listen"),
                {QStringLiteral("ที่อยู่ของจอ"), QStringLiteral("Board's listen address")},
                QStringLiteral("[BOARD] listen"), settings.listenHost, settings.listenPort,
                "/health");
    // The statistics listener is checked only when its host is set, as the server starts it only
    // then.
    if (!settings.statsHost.isEmpty()) {
        CheckListen(list, QStringLiteral("board.stats_listen"),
                    {QStringLiteral("ที่อยู่ของหน้าสถิติ"), QStringLiteral("Statistics' listen address")},
                    QStringLiteral("[STATS] listen"), settings.statsHost, settings.statsPort,
                    "/stats/chart.js");
    }
    // The fonts are checked whatever the database checks found, since they read only local files.
    CheckFont(list, QStringLiteral("board.font"),
              {QStringLiteral("แบบอักษรของจอ"), QStringLiteral("Board's font")},
              QStringLiteral("[BOARD] font"), settings.font);
    CheckFont(list, QStringLiteral("board.font_bold"),
              {QStringLiteral("แบบอักษรตัวหนา"), QStringLiteral("Board's bold font")},
              QStringLiteral("[BOARD] font_bold"), settings.boldFont);
    return list;
}

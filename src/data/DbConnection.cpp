#include "data/DbSessionCore.h"

#include "platform/Errors.h"

#include <poll.h>
#include <sys/socket.h>

void TDbSession::Core::ConnectHandle() {
    if (mysql) {
        return;
    }
    QString host;
    QString user;
    QString pass;
    QString db;
    int portNumber = 0;
    unsigned lockWait = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex);
        lockWait = lockWaitSeconds;
        host = server;
        user = username;
        pass = password;
        db = database;
        portNumber = port;
        generation = configGeneration;
    }
    TMysqlHandle handle(mysql_init(nullptr));
    if (!handle) {
        throw EDatabaseError(QStringLiteral("Out of memory creating a database session"));
    }
    const unsigned connectTimeout = kConnectTimeoutSeconds;
    const unsigned readTimeout = kReadTimeoutSeconds;
    const unsigned writeTimeout = kWriteTimeoutSeconds;
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned localInfile = 0;
    mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(handle.get(), MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(handle.get(), MYSQL_OPT_LOCAL_INFILE, &localInfile);
    mysql_options(handle.get(), MYSQL_SET_CHARSET_NAME, charsetOnConnect.constData());
    // The server gives up waiting for a table or row lock before the client's read
    // time-out, so a held lock ends in the server's own message, not in a dropped session
    // (the default table-lock wait is a day).
    const QByteArray boundLockWaits =
        QByteArrayLiteral("SET SESSION lock_wait_timeout=%1, innodb_lock_wait_timeout=%1")
            .replace("%1", QByteArray::number(lockWait));
    mysql_options(handle.get(), MYSQL_INIT_COMMAND, boundLockWaits.constData());
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passBytes = pass.toUtf8();
    const QByteArray dbBytes = db.toUtf8();
    // Found rows, not changed rows: an update that writes the values a row already holds
    // has still found its row.
    if (!mysql_real_connect(handle.get(), hostBytes.constData(), userBytes.constData(),
                            passBytes.constData(),
                            dbBytes.isEmpty() ? nullptr : dbBytes.constData(),
                            static_cast<unsigned>(portNumber), nullptr, CLIENT_FOUND_ROWS)) {
        failedConnecting = true;
        const TFailure failure = FailureOf(handle.get());
        NoteUnreachable(failure, "connect");
        Throw(failure);
    }
    mysql = std::move(handle);
    handleGeneration = generation;
    RefreshCharset();
    NoteConnected();
    std::lock_guard lock(mutex);
    open = true;
    openGeneration = generation;
    down = false;
}

void TDbSession::Core::RefreshCharset() {
    const char* characterSetName = mysql_character_set_name(mysql.get());
    charset = DbSessionDetail::CharsetFromName(characterSetName);
    std::lock_guard lock(mutex);
    characterSet = QString::fromLatin1(characterSetName);
}

void TDbSession::Core::PrepareHandle() {
    if (!mysql) {
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex);
        generation = configGeneration;
    }
    if (handleGeneration != generation) {
        CloseHandle();
    } else if (PeerClosed()) {
        CloseHandle();
        NoteUnreachable({0, QStringLiteral("closed by the server"), {}}, "idle");
    }
}

void TDbSession::Core::Open() {
    PrepareHandle();
    ConnectHandle();
}

void TDbSession::Core::CloseHandle() {
    if (!mysql) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        open = false;
    }
    if (lockHeld) {
        lockHeld = false;
        lockLost = true;
    }
    mysql.reset();
}

// Either way a connection is of no further use: a closing notice is all the server writes
// unasked.
bool TDbSession::Core::PeerClosed() const {
    const int fd = static_cast<int>(mysql_get_socket(mysql.get()));
    if (fd < 0) {
        return true;
    }
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;
}

bool TDbSession::Core::Send(const QByteArray& statement) {
    busySocket.store(static_cast<int>(mysql_get_socket(mysql.get())), std::memory_order_release);
    const int rc = mysql_real_query(mysql.get(), statement.constData(),
                                    static_cast<unsigned long>(statement.size()));
    // The socket is closed only on this thread, after this: a cut from the window's thread
    // never reaches a socket that has been reused.
    std::lock_guard lock(mutex);
    busySocket.store(-1, std::memory_order_release);
    return rc == 0;
}

void TDbSession::Core::CancelStatement() {
    std::lock_guard lock(mutex);
    const int socket = busySocket.load(std::memory_order_acquire);
    if (socket >= 0) {
        shutdown(socket, SHUT_RDWR);
    }
}

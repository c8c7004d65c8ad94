/*
 * Holds a MariaDB client connection logged in as root on behalf of test fixtures, plus helpers
 * that build and describe a test database. Handle owns the MYSQL pointer, and Exec, Rows and
 * Scalar all send SQL through its Query, which throws std::runtime_error with the server's message
 * and the statement. CreateHospitalDatabase loads demo/schema.sql into a new database,
 * NewTestDatabaseName picks names that do not collide across processes, and WriteSettingsFile
 * writes the desk's ini file with an encrypted password.
 */
#include "RootSession.h"

#include "data/StoredPassword.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <mysql.h>

#include <stdexcept>

namespace {

[[noreturn]] void Fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

} // namespace

struct RootSession::Handle {
    MYSQL* mysql = nullptr;
    // handle_ is fully built before the constructor body runs, so when the body throws this
    // destructor still runs and closes a connection that mysql_init opened.
    ~Handle() {
        if (mysql) {
            mysql_close(mysql);
        }
    }
    void Query(const QString& sql) {
        const QByteArray bytes = sql.toUtf8();
        // A nonzero return means an error; the explicit length sends the UTF-8 bytes exactly as
        // they are.
        if (mysql_real_query(mysql, bytes.constData(), static_cast<unsigned long>(bytes.size()))) {
            Fail(QStringLiteral("%1\n  in: %2").arg(QString::fromUtf8(mysql_error(mysql)), sql));
        }
    }
};

RootSession::RootSession(const QString& host, int port, const QString& rootPassword,
                         const QString& database)
    : handle_(std::make_unique<Handle>()) {
    handle_->mysql = mysql_init(nullptr);
    if (!handle_->mysql) {
        Fail(QStringLiteral("Out of memory creating a root session"));
    }
    // TCP is forced so the client connects to the given port and does not use a local socket.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned timeout = 60; // a fixture never waits for ever on a server under test
    mysql_options(handle_->mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(handle_->mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(handle_->mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(handle_->mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    // utf8mb4 makes text travel as UTF-8, which matches the toUtf8 and fromUtf8 calls used here.
    mysql_options(handle_->mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const QByteArray db = database.toUtf8();
    // An empty database name connects with no default database, as FaultServer does before its
    // database exists. CLIENT_FOUND_ROWS makes an UPDATE report matched rows instead of changed
    // rows.
    if (!mysql_real_connect(handle_->mysql, host.toUtf8().constData(), "root",
                            rootPassword.toUtf8().constData(),
                            db.isEmpty() ? nullptr : db.constData(), static_cast<unsigned>(port),
                            nullptr, CLIENT_FOUND_ROWS)) {
        Fail(QStringLiteral("Cannot reach the test database server on port %1: %2")
                 .arg(port)
                 .arg(QString::fromUtf8(mysql_error(handle_->mysql))));
    }
}

RootSession::~RootSession() = default;

void RootSession::Exec(const QString& sql) {
    handle_->Query(sql);
    // Any result set must be fetched and freed before the next query on this connection, or that
    // query fails as out of sync.
    if (MYSQL_RES* result = mysql_store_result(handle_->mysql)) {
        mysql_free_result(result);
    }
}

QList<QStringList> RootSession::Rows(const QString& sql) {
    handle_->Query(sql);
    QList<QStringList> rows;
    MYSQL_RES* result = mysql_store_result(handle_->mysql);
    // A statement with no result set, such as INSERT, yields an empty list.
    if (!result) {
        return rows;
    }
    const unsigned count = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        QStringList values;
        for (unsigned i = 0; i < count; ++i) {
            // SQL NULL becomes a null QString, and the explicit lengths keep values that contain
            // zero bytes whole.
            values << (row[i] ? QString::fromUtf8(row[i], static_cast<qsizetype>(lengths[i]))
                              : QString());
        }
        rows << values;
    }
    mysql_free_result(result);
    return rows;
}

QString RootSession::Scalar(const QString& sql) {
    const QList<QStringList> rows = Rows(sql);
    // No rows, no columns and a NULL value all give a null QString, so callers cannot tell them
    // apart.
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

void CreateHospitalDatabase(RootSession& root, const QString& name) {
    root.Exec(
        QStringLiteral("create database %1 character set tis620 collate tis620_thai_ci").arg(name));
    // Selecting the new database makes the schema's unqualified table names land in it.
    root.Exec(QStringLiteral("use %1").arg(name));

    QFile schema(QStringLiteral(VARNEL_SOURCE_DIR "/demo/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("Cannot read %1").arg(schema.fileName()));
    }
    const QString text = QString::fromUtf8(schema.readAll());
    // A statement ends only where a semicolon ends a line, and whole-line "--" comments are
    // dropped. For example, "-- t\ncreate table a(x int);\n" runs "create table a(x int)\n".
    for (const QString& statement : text.split(QStringLiteral(";\n"))) {
        QString body;
        for (const QString& line : statement.split(QLatin1Char('\n'))) {
            if (!line.trimmed().startsWith(QLatin1String("--"))) {
                body += line + QLatin1Char('\n');
            }
        }
        if (!body.trimmed().isEmpty()) {
            root.Exec(body);
        }
    }
}

QString NewTestDatabaseName() {
    static QAtomicInt counter;
    // The process id separates concurrent test processes, the counter separates databases within
    // one process, and the random part up to 99999 separates reused process ids, as in
    // vt_4242_0_1234. Only digits and underscores appear, so the name can go into SQL unquoted.
    return QStringLiteral("vt_%1_%2_%3")
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetchAndAddRelaxed(1))
        .arg(QRandomGenerator::global()->bounded(100000));
}

QString WriteSettingsFile(const QString& folder, const QString& host, int port,
                          const QString& database, const QString& user, const QString& password,
                          const QStringList& extraLines) {
    const QString path = folder + QStringLiteral("/Varnel-WIN32.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(QStringLiteral("Cannot write %1").arg(path));
    }
    QStringList lines{QStringLiteral("[SECURITY]"),
                      QStringLiteral("host_tavix=") + host,
                      QStringLiteral("db_tavix=") + database,
                      QStringLiteral("user_tavix=") + user,
                      QStringLiteral("password_tavix=") + EncryptPassword(password),
                      QStringLiteral("port_tavix=") + QString::number(port)};
    // Extra lines follow the port line, so they stay in the SECURITY section; the file is
    // truncated first and ends with a newline.
    lines << extraLines;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return path;
}

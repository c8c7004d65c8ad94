/*
 * Runs plain Connector/C statements as a benchmark baseline and holds small helpers the benchmarks
 * share: environment settings with fallbacks, a settings file for the benchmark database, a
 * percentile of timings and Qt on its offscreen platform. A BareClient owns one connection from
 * construction to destruction. Run and Column each send a statement, read its whole result into
 * client memory and free it before returning, so the next call on the same client can follow at
 * once. RunWithValue builds its statement with the connection's escaping and hands it to Run.
 */
#include "BareClient.h"

#include "data/DbSession.h"
#include "data/StoredPassword.h"
#include "platform/Report.h"

#include <QDir>
#include <QFile>

#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// An empty variable counts as unset, so the fallback covers both; a set value is decoded with the
// local 8-bit codec.
QString Env(const char* name, const char* fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : QString::fromLocal8Bit(value);
}

QString WriteBenchSettings(const QString& folder, const QString& database,
                           const QString& extraLines) {
    const QString path = QDir(folder).filePath(QStringLiteral("Varnel-WIN32.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    // The port goes in as the text the environment gave, and the password only in its
    // EncryptPassword form; the SECURITY text ends in a newline, so extraLines start on a line of
    // their own.
    file.write(QStringLiteral("[SECURITY]\nhost_tavix=%1\nport_tavix=%2\nuser_tavix=%3\n"
                              "password_tavix=%4\ndb_tavix=%5\n")
                   .arg(Env("VARNEL_DB_HOST", "127.0.0.1"), Env("VARNEL_DB_PORT", "3306"),
                        Env("VARNEL_DB_USER"), EncryptPassword(Env("VARNEL_DB_PASSWORD")), database)
                   .toUtf8() +
               extraLines.toUtf8());
    return path;
}

double Percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    // Takes the floor of q times the last index: ten values with q = 0.99 give index 8, and q =
    // 0.5 gives index 4.
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

BareClient::BareClient(const QString& database) {
    mysql_ = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned connectTimeout = TDbSession::kConnectTimeoutSeconds;
    const unsigned readTimeout = TDbSession::kReadTimeoutSeconds;
    const unsigned writeTimeout = TDbSession::kWriteTimeoutSeconds;
    mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(mysql_, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Options are set before connecting because they apply at connect time; CLIENT_FOUND_ROWS
    // makes an update report the rows it matched rather than those it changed.
    if (!mysql_real_connect(mysql_, Env("VARNEL_DB_HOST", "127.0.0.1").toUtf8().constData(),
                            Env("VARNEL_DB_USER").toUtf8().constData(),
                            Env("VARNEL_DB_PASSWORD").toUtf8().constData(),
                            database.toUtf8().constData(),
                            static_cast<unsigned>(Env("VARNEL_DB_PORT", "3306").toInt()), nullptr,
                            CLIENT_FOUND_ROWS)) {
        // The message is copied before mysql_close frees the handle that holds it.
        const std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        throw std::runtime_error(error);
    }
}

BareClient::~BareClient() {
    mysql_close(mysql_);
}

size_t BareClient::Run(const QByteArray& statement) {
    if (mysql_real_query(mysql_, statement.constData(),
                         static_cast<unsigned long>(statement.size())) != 0) {
        throw std::runtime_error(mysql_error(mysql_));
    }
    size_t rows = 0;
    // A statement with no result set, such as an update, gives a null result here and counts zero
    // rows.
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        while (mysql_fetch_row(result)) {
            ++rows;
        }
        mysql_free_result(result);
    }
    return rows;
}

size_t BareClient::RunWithValue(const std::string& head, const std::string& value,
                                const std::string& tail) {
    std::string escaped(value.size() * 2 + 1, '\0');
    // The buffer is twice the value plus one, the most the escape can write, and is then cut to
    // the length it returns.
    escaped.resize(mysql_real_escape_string(mysql_, escaped.data(), value.data(), value.size()));
    return Run(QByteArray::fromStdString(head + "'" + escaped + "'" + tail));
}

QList<QByteArray> BareClient::Column(const QByteArray& statement) {
    if (mysql_real_query(mysql_, statement.constData(),
                         static_cast<unsigned long>(statement.size())) != 0) {
        throw std::runtime_error(mysql_error(mysql_));
    }
    QList<QByteArray> values;
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            // A NULL field becomes an empty array, the same as an empty string.
            values << QByteArray(row[0] ? row[0] : "");
        }
        mysql_free_result(result);
    }
    return values;
}

void BenchWindowsOffscreen() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SetMessageHandler([](const QString& text) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });
}

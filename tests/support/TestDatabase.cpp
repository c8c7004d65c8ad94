#include "TestDatabase.h"

#include "data/StoredPassword.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdlib>
#include <stdexcept>

namespace {

QString Env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

[[noreturn]] void Fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

} // namespace

const TestServer& TestServer::Get() {
    static const TestServer server = [] {
        TestServer s;
        s.host = Env("VARNEL_DB_HOST");
        s.port = Env("VARNEL_DB_PORT").toInt();
        s.rootPassword = Env("VARNEL_DB_ROOT_PASSWORD");
        s.user = Env("VARNEL_DB_USER");
        s.password = Env("VARNEL_DB_PASSWORD");
        if (s.host.isEmpty() || s.port == 0) {
            Fail(QStringLiteral("No test database server: run the tests through scripts/test, "
                                "or source .run/mariadb/env after scripts/db-start"));
        }
        return s;
    }();
    return server;
}

struct TestDatabase::Root {
    MYSQL* mysql = nullptr;
    ~Root() {
        if (mysql) {
            mysql_close(mysql);
        }
    }
    void Check(int rc, const QString& sql) {
        if (rc != 0) {
            Fail(QStringLiteral("%1\n  in: %2").arg(QString::fromUtf8(mysql_error(mysql)), sql));
        }
    }
    void Exec(const QString& sql) {
        const QByteArray bytes = sql.toUtf8();
        Check(mysql_real_query(mysql, bytes.constData(), bytes.size()), sql);
        if (MYSQL_RES* result = mysql_store_result(mysql)) {
            mysql_free_result(result);
        }
    }
    QList<QStringList> Rows(const QString& sql) {
        const QByteArray bytes = sql.toUtf8();
        Check(mysql_real_query(mysql, bytes.constData(), bytes.size()), sql);
        QList<QStringList> rows;
        MYSQL_RES* result = mysql_store_result(mysql);
        if (!result) {
            return rows;
        }
        const unsigned count = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long* lengths = mysql_fetch_lengths(result);
            QStringList values;
            for (unsigned i = 0; i < count; ++i) {
                values << (row[i] ? QString::fromUtf8(row[i], lengths[i]) : QString());
            }
            rows << values;
        }
        mysql_free_result(result);
        return rows;
    }
};

TestDatabase::TestDatabase() : root_(new Root) {
    static QAtomicInt counter;
    const TestServer& server = TestServer::Get();
    name_ = QStringLiteral("vt_%1_%2_%3")
                .arg(QCoreApplication::applicationPid())
                .arg(counter.fetchAndAddRelaxed(1))
                .arg(QRandomGenerator::global()->bounded(100000));
    root_->mysql = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(root_->mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(root_->mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(root_->mysql, server.host.toUtf8().constData(), "root",
                            server.rootPassword.toUtf8().constData(), nullptr,
                            static_cast<unsigned>(server.port), nullptr, CLIENT_FOUND_ROWS)) {
        Fail(QStringLiteral("Cannot reach the test database server: %1")
                 .arg(QString::fromUtf8(mysql_error(root_->mysql))));
    }
    root_->Exec(QStringLiteral("create database %1 character set tis620 collate tis620_thai_ci")
                    .arg(name_));
    root_->Exec(QStringLiteral("use %1").arg(name_));

    QFile schema(QStringLiteral(VARNEL_SOURCE_DIR "/demo/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("Cannot read %1").arg(schema.fileName()));
    }
    const QString text = QString::fromUtf8(schema.readAll());
    for (const QString& statement : text.split(QStringLiteral(";\n"))) {
        QString body;
        for (const QString& line : statement.split(QLatin1Char('\n'))) {
            if (!line.trimmed().startsWith(QLatin1String("--"))) {
                body += line + QLatin1Char('\n');
            }
        }
        if (!body.trimmed().isEmpty()) {
            root_->Exec(body);
        }
    }
}

TestDatabase::~TestDatabase() {
    try {
        root_->Exec(QStringLiteral("drop database if exists %1").arg(name_));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    delete root_;
}

void TestDatabase::Exec(const QString& sql) {
    root_->Exec(sql);
}

QString TestDatabase::Scalar(const QString& sql) {
    const QList<QStringList> rows = root_->Rows(sql);
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

QStringList TestDatabase::Rows(const QString& sql) {
    QStringList out;
    for (const QStringList& row : root_->Rows(sql)) {
        QStringList cells;
        for (const QString& cell : row) {
            cells << (cell.isNull() ? QStringLiteral("NULL") : cell);
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

QString TestDatabase::WriteSettings(const QString& folder, const QStringList& extraLines) const {
    const TestServer& server = TestServer::Get();
    const QString path = folder + QStringLiteral("/Varnel-WIN32.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(QStringLiteral("Cannot write %1").arg(path));
    }
    QStringList lines{QStringLiteral("[SECURITY]"),
                      QStringLiteral("host_tavix=") + server.host,
                      QStringLiteral("db_tavix=") + name_,
                      QStringLiteral("user_tavix=") + server.user,
                      QStringLiteral("password_tavix=") + EncryptPassword(server.password),
                      QStringLiteral("port_tavix=") + QString::number(server.port)};
    lines << extraLines;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return path;
}

QString TestDatabase::Quote(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

/*
 * Gives each test its own database on the server named by the environment: the constructor creates
 * it through a root session and the destructor drops it. Exec, Scalar and Rows run on that
 * session, and WriteSettings points a settings file at the same database for the application user.
 */
#include "TestDatabase.h"

#include "RootSession.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QString Env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

const TestServer& TestServer::Get() {
    // Read once, on the first call; if the lambda throws, the static stays uninitialised and each
    // later call tries again and throws again.
    static const TestServer server = [] {
        TestServer s;
        s.host = Env("VARNEL_DB_HOST");
        s.port = Env("VARNEL_DB_PORT").toInt();
        s.rootPassword = Env("VARNEL_DB_ROOT_PASSWORD");
        s.user = Env("VARNEL_DB_USER");
        s.password = Env("VARNEL_DB_PASSWORD");
        // toInt gives 0 for a non-numeric port too, so that counts as unset.
        if (s.host.isEmpty() || s.port == 0) {
            throw std::runtime_error("No test database server: run the tests through scripts/test, "
                                     "or source .run/mariadb/env after scripts/db-start");
        }
        return s;
    }();
    return server;
}

TestDatabase::TestDatabase() : name_(NewTestDatabaseName()) {
    const TestServer& server = TestServer::Get();
    // name_ is already set here, as it is declared before root_; the database is created and made
    // current on this session.
    root_ = std::make_unique<RootSession>(server.host, server.port, server.rootPassword);
    CreateHospitalDatabase(*root_, name_);
}

TestDatabase::~TestDatabase() {
    try {
        // A destructor must not throw, so a failed drop becomes a non-fatal test failure instead.
        root_->Exec(QStringLiteral("drop database if exists %1").arg(name_));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

void TestDatabase::Exec(const QString& sql) {
    root_->Exec(sql);
}

QString TestDatabase::Scalar(const QString& sql) {
    return root_->Scalar(sql);
}

QStringList TestDatabase::Rows(const QString& sql) {
    QStringList out;
    for (const QStringList& row : root_->Rows(sql)) {
        QStringList cells;
        for (const QString& cell : row) {
            // A row of "7", NULL and "" becomes "7|NULL|", so an empty cell and NULL stay apart.
            cells << (cell.isNull() ? QStringLiteral("NULL") : cell);
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

QString TestDatabase::WriteSettings(const QString& folder, const QStringList& extraLines) const {
    const TestServer& server = TestServer::Get();
    return WriteSettingsFile(folder, server.host, server.port, name_, server.user, server.password,
                             extraLines);
}

QString TestDatabase::Quote(const QString& text) {
    QString escaped = text;
    // Backslashes are doubled first so the ones added before quotes are not doubled again; O'B\x
    // becomes 'O\'B\\x'.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class RootSession;

// Connection facts of the project's private MariaDB server, from the environment that
// scripts/db-start writes (VARNEL_DB_HOST, VARNEL_DB_PORT, VARNEL_DB_ROOT_PASSWORD,
// VARNEL_DB_USER, VARNEL_DB_PASSWORD).
struct TestServer {
    QString host;
    int port = 0;
    QString rootPassword;
    QString user;
    QString password;

    static const TestServer& Get(); // fails the test run with a clear message when unset
};

// A fresh hospital database with the demo schema and no rows, dropped at the end. Statements
// here run as root over utf8mb4, apart from the program's own code under test.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const QString& Name() const { return name_; }

    void Exec(const QString& sql);
    // First column of the first row as text; a null QString for NULL or no row.
    QString Scalar(const QString& sql);
    // Every row, columns joined by '|', NULL written as "NULL".
    QStringList Rows(const QString& sql);

    // Writes a settings file for this database and the application user (the password stored
    // protected, as the program stores it) into folder and returns its path. extraLines go into the
    // SECURITY section as they stand.
    QString WriteSettings(const QString& folder, const QStringList& extraLines = {}) const;

    // Escapes a text for a quoted literal in these fixtures' own statements.
    static QString Quote(const QString& text);

private:
    QString name_;
    std::unique_ptr<RootSession> root_;
};

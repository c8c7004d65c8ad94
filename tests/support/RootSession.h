#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// A root session to a private test server over TCP (utf8mb4), for the fixtures' own setup and
// checks, apart from the program's code under test. Failures throw std::runtime_error with
// the server's text and the statement.
class RootSession {
public:
    RootSession(const QString& host, int port, const QString& rootPassword,
                const QString& database = {});
    ~RootSession();
    RootSession(const RootSession&) = delete;
    RootSession& operator=(const RootSession&) = delete;

    void Exec(const QString& sql);
    // Every row of the first result set; NULL is a null QString.
    QList<QStringList> Rows(const QString& sql);
    // First column of the first row; a null QString for NULL or no row.
    QString Scalar(const QString& sql);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Creates database name (tis620, as the hospital's) on the session, makes it the session's
// current database and loads the demo hospital schema into it, without rows.
void CreateHospitalDatabase(RootSession& root, const QString& name);

// A database name of the form vt_<pid>_<n>_<random>, which the application user may use.
QString NewTestDatabaseName();

// Writes a desk settings file (Varnel-WIN32.ini) into folder and returns its path: the
// password stored protected, as the program stores it; extraLines go into the SECURITY
// section as they stand.
QString WriteSettingsFile(const QString& folder, const QString& host, int port,
                          const QString& database, const QString& user, const QString& password,
                          const QStringList& extraLines = {});

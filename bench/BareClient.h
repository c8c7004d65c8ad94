#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>
#include <vector>

struct st_mysql;

// Statements through MariaDB Connector/C with nothing around them: the baseline the desk's
// helpers are measured against. It opens its session with the program's own options (TCP,
// utf8mb4, the same time-outs), so a comparison is of the helpers and not of the connection.
// Connection facts come from the environment scripts/db-start writes.
class BareClient {
public:
    explicit BareClient(const QString& database);
    ~BareClient();
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    // Sends one statement and reads every row; returns the row count.
    size_t Run(const QByteArray& statement);
    // Sends head + the value, quoted and escaped by the client library, + tail.
    size_t RunWithValue(const std::string& head, const std::string& value, const std::string& tail);
    // The first column of every row.
    QList<QByteArray> Column(const QByteArray& statement);

private:
    st_mysql* mysql_ = nullptr;
};

QString Env(const char* name, const char* fallback = "");

// Windows on Qt's offscreen platform, and the program's messages on standard error instead of
// in message boxes. Call before the application object is made.
void BenchWindowsOffscreen();

// A desk settings file in folder for the benchmark database on the server the environment
// names, the password stored protected; extraLines follow the SECURITY section as they stand.
// Returns its path; throws std::runtime_error when it cannot be written.
QString WriteBenchSettings(const QString& folder, const QString& database,
                           const QString& extraLines = QString());

// The value at quantile q (0 to 1) of the figures.
double Percentile(std::vector<double> values, double q);

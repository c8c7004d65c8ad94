/*
 * Runs a private database server through the db-start and db-stop scripts and gives each
 * FaultServer one fresh database on it, reached as root. Start runs db-start, passing the
 * remembered port once it is known, and then ReadEnvironment parses the env file the script leaves
 * to learn the port, the root password and the application user. Exec and Scalar share one root
 * session that Root opens on first use, guarded by rootMutex_; Stop drops that session under the
 * same lock before the server goes down. The constructor must start the server before creating the
 * database, and the destructor starts it again so the database can be dropped.
 */
#include "FaultServer.h"

#include "RootSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

[[noreturn]] void Fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

QString RunDir() {
    const QString base = qEnvironmentVariableIsEmpty("VARNEL_RUN_DIR")
                             ? QStringLiteral(VARNEL_SOURCE_DIR "/.run")
                             : qEnvironmentVariable("VARNEL_RUN_DIR");
    return QDir(base).absoluteFilePath(QStringLiteral("faults"));
}

} // namespace

// With a fake clock the server is stopped first, because running_ starts false and Start would
// otherwise bring up a server that is still on the real clock.
FaultServer::FaultServer(const QString& fakeTime)
    : runDir_(RunDir()), fakeTime_(fakeTime), name_(NewTestDatabaseName()) {
    if (!fakeTime_.isEmpty()) {
        RunScript(QStringLiteral("db-stop"), {});
    }
    Start();
    // This session is opened without a database name because name_ does not exist yet; Root later
    // connects to name_ itself.
    RootSession setup(Host(), port_, rootPassword_);
    CreateHospitalDatabase(setup, name_);
}

// Start does nothing when the server runs, and after a test's Stop it comes back on the kept
// port_. Errors become ADD_FAILURE because a throw from a destructor would end the process.
FaultServer::~FaultServer() {
    try {
        Start();
        Exec(QStringLiteral("drop database if exists %1").arg(name_));
        if (!fakeTime_.isEmpty()) {
            Stop();
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

void FaultServer::RunScript(const QString& script, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Pointing VARNEL_RUN_DIR at the faults subfolder keeps this server's data and env file apart
    // from any other server in the run folder.
    environment.insert(QStringLiteral("VARNEL_RUN_DIR"), runDir_);
    // A server started on a clock of its own (db-start runs it under faketime).
    if (!fakeTime_.isEmpty()) {
        environment.insert(QStringLiteral("VARNEL_DB_FAKETIME"), fakeTime_);
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"),
                  QStringList{QStringLiteral(VARNEL_SOURCE_DIR "/scripts/") + script} + arguments);
    // The first start installs a data folder; a clean stop takes about a second.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // The script is killed and reaped before throwing, so a hung script does not outlive the
        // failure; merged channels put both output streams into the message.
        process.kill();
        process.waitForFinished(5000);
        Fail(QStringLiteral("scripts/%1 %2 failed: %3")
                 .arg(script, arguments.join(QLatin1Char(' ')),
                      QString::fromUtf8(process.readAll())));
    }
}

void FaultServer::ReadEnvironment() {
    QFile file(runDir_ + QStringLiteral("/mariadb/env"));
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("Cannot read %1").arg(file.fileName()));
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!line.startsWith(QLatin1String("export ")) || equals < 0) {
            continue;
        }
        // The number 7 is the length of "export ", so "export VARNEL_DB_PORT=3307" gives the key
        // VARNEL_DB_PORT and the value 3307. Values are taken as written, and a later line
        // overrides an earlier one.
        const QString key = line.mid(7, equals - 7);
        const QString value = line.mid(equals + 1);
        if (key == QLatin1String("VARNEL_DB_PORT")) {
            port_ = value.toInt();
        } else if (key == QLatin1String("VARNEL_DB_ROOT_PASSWORD")) {
            rootPassword_ = value;
        } else if (key == QLatin1String("VARNEL_DB_USER")) {
            user_ = value;
        } else if (key == QLatin1String("VARNEL_DB_PASSWORD")) {
            password_ = value;
        }
    }
    if (port_ == 0 || rootPassword_.isEmpty()) {
        Fail(QStringLiteral("No port or root password in %1").arg(file.fileName()));
    }
}

void FaultServer::Start() {
    if (running_) {
        return;
    }
    QStringList arguments;
    // After the first start the same port is passed back, so a restart keeps settings files and
    // relays that point at it working.
    if (port_ != 0) {
        arguments << QStringLiteral("--port") << QString::number(port_);
    }
    RunScript(QStringLiteral("db-start"), arguments);
    ReadEnvironment();
    running_ = true;
}

void FaultServer::Stop() {
    {
        // The cached session is reset under the lock so that a concurrent Exec never uses it while
        // it is destroyed; the next Exec reconnects through Root.
        std::lock_guard lock(rootMutex_);
        root_.reset();
    }
    RunScript(QStringLiteral("db-stop"), {});
    running_ = false;
}

void FaultServer::Restart() {
    Stop();
    Start();
}

bool FaultServer::Running() const {
    return running_;
}

RootSession& FaultServer::Root() {
    // Callers hold rootMutex_ here, so only one thread can create root_.
    if (!root_) {
        root_ = std::make_unique<RootSession>(Host(), port_, rootPassword_, name_);
    }
    return *root_;
}

void FaultServer::Exec(const QString& sql) {
    std::lock_guard lock(rootMutex_);
    Root().Exec(sql);
}

QString FaultServer::Scalar(const QString& sql) {
    std::lock_guard lock(rootMutex_);
    return Root().Scalar(sql);
}

void FaultServer::KillConnection(qulonglong id) {
    Exec(QStringLiteral("KILL CONNECTION %1").arg(id));
}

void FaultServer::KillQuery(qulonglong id) {
    Exec(QStringLiteral("KILL QUERY %1").arg(id));
}

std::unique_ptr<RootSession> FaultServer::OpenRootSession() const {
    // This session is separate from root_ and not guarded by rootMutex_; the caller owns it and
    // must use it from one thread at a time.
    return std::make_unique<RootSession>(Host(), port_, rootPassword_, name_);
}

QString FaultServer::WriteSettings(const QString& folder, int port,
                                   const QStringList& extraLines) const {
    return WriteSettingsFile(folder, Host(), port != 0 ? port : port_, name_, user_, password_,
                             extraLines);
}

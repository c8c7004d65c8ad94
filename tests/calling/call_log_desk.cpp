// A desk's call log alone, for tests that stop it the hard way: a TCallLog on the database of a
// settings file, with its waiting-rows file in a folder, driven by lines on standard input.
//
//   call_log_desk SETTINGS_FILE FOLDER [--desk NAME] [--settle-ms MS]
//                 [--kill-on TEXT | --kill-after TEXT]
//
// Input: "call N" queues the call of queue number N (VN 691212000NNN, HN 650000NNN); "quit"
// closes the log and ends. Output: "ready" once the log is set up, then "waiting N" at once and
// whenever the rows waiting change, "notice TEXT" for what the desk would show once.
//
// --kill-on: the process kills itself (SIGKILL) as the first statement holding TEXT is about to
// be sent; --kill-after: as the statement after that one is.
#include "calling/CallLog.h"
#include "data/ConnectionSettings.h"
#include "data/DbSession.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void Say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

TCallLogRow CallRow(const QString& desk, int queue) {
    TCallLogRow row;
    row.desk = desk;
    row.servicePoint = QStringLiteral("จุดซักประวัติ");
    row.byNumber = true;
    row.number = QString::number(queue);
    row.vn = QStringLiteral("691212%1").arg(queue, 6, 10, QLatin1Char('0'));
    row.hn = QStringLiteral("650000%1").arg(queue, 3, 10, QLatin1Char('0'));
    return row;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fputs("usage: call_log_desk SETTINGS_FILE FOLDER [options]\n", stderr);
        return 2;
    }
    const QString settingsFile = args.at(1);
    const QString folder = args.at(2);
    QString desk;
    QString killOn;
    QString killAfter;
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
        const QString& option = args.at(i);
        const QString& value = args.at(i + 1);
        if (option == QLatin1String("--desk")) {
            desk = value;
        } else if (option == QLatin1String("--settle-ms")) {
            TCallLog::SetSettleTime(std::chrono::milliseconds(value.toLongLong()));
        } else if (option == QLatin1String("--kill-on")) {
            killOn = value;
        } else if (option == QLatin1String("--kill-after")) {
            killAfter = value;
        }
    }

    if (!killOn.isEmpty() || !killAfter.isEmpty()) {
        auto armed = std::make_shared<std::atomic<bool>>(false);
        TDbSession::SetStatementObserver(
            [killOn, killAfter, armed](const QString&, const QByteArray& statement) {
                const QString text = QString::fromUtf8(statement);
                if (*armed || (!killOn.isEmpty() && text.contains(killOn))) {
                    ::raise(SIGKILL);
                }
                if (!killAfter.isEmpty() && text.contains(killAfter)) {
                    *armed = true;
                }
            });
    }

    const TConnectionSettings connection = ReadConnectionSettings(settingsFile);
    TDbSession main(QStringLiteral("Main"));
    main.SetProviderName(QStringLiteral("MySQL"));
    main.SetServer(connection.host);
    main.SetPort(connection.port);
    main.SetDatabase(connection.database);
    main.SetUsername(connection.user);
    main.SetPassword(connection.password);

    auto log = std::make_unique<TCallLog>(main, [settingsFile, desk] {
        TCallLogSettings settings = CallLogSettingsFromSettings(settingsFile);
        if (!desk.isEmpty()) {
            settings.desk = desk;
        }
        return settings;
    });
    log->OnWaitingChanged([](int waiting) { Say(QStringLiteral("waiting %1").arg(waiting)); });
    log->OnNotice([](const QString& text) { Say(QStringLiteral("notice ") + text); });
    log->SetJournal(folder, log->Settings().desk);

    QByteArray input;
    QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            stdinReady.setEnabled(false);
            app.quit();
            return;
        }
        input.append(buffer, got);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QString line = QString::fromUtf8(input.left(end)).trimmed();
            input.remove(0, end + 1);
            if (line.startsWith(QLatin1String("call "))) {
                log->Add(CallRow(log->Settings().desk, line.mid(5).toInt()));
            } else if (line == QLatin1String("quit")) {
                app.quit();
            }
        }
    });
    Say(QStringLiteral("ready"));
    Say(QStringLiteral("waiting %1").arg(log->Waiting()));
    const int result = app.exec();
    log.reset();
    return result;
}

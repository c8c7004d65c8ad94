#include "data/DbSessionCore.h"

#include "data/DbStatementText.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"

#include <errmsg.h>

#include <cstring>

using DbSessionDetail::FirstWord;
using DbSessionDetail::IsReadStatement;
using DbSessionDetail::ReadResults;
using DbSessionDetail::SetNamesCharset;

namespace {

// A failure that came only after (nearly) the whole time-out: the server is not answering.
bool TookTimeOut(std::chrono::steady_clock::duration spent, unsigned timeOutSeconds) {
    constexpr auto kSlack = std::chrono::milliseconds(1500);
    return spent + kSlack >= std::chrono::seconds(timeOutSeconds);
}

const QString kUnreachable = QStringLiteral("ติดต่อฐานข้อมูลไม่ได้");

bool IsNetworkCode(unsigned code) {
    return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || IsConnectionLostCode(code);
}

} // namespace

bool IsConnectionLostCode(unsigned code) {
    switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case 1053: // server shutdown in progress
    case 1927: // connection killed
    case 4031: // disconnected by the server for inactivity
        return true;
    default:
        return false;
    }
}

void TDbSession::Core::ThrowUnreachable(const QString& text, unsigned code, const QString& state) {
    QString where;
    {
        std::lock_guard lock(mutex);
        where = QStringLiteral("%1:%2").arg(server).arg(port);
    }
    throw EDatabaseError(kUnreachable + QStringLiteral(" (") + where + QStringLiteral(")\r") + text,
                         code, state);
}

TDbSession::Core::TFailure TDbSession::Core::FailureOf(MYSQL* handle) {
    return {mysql_errno(handle), QString::fromUtf8(mysql_error(handle)),
            QString::fromLatin1(mysql_sqlstate(handle))};
}

void TDbSession::Core::Throw(const TFailure& failure) {
    if (IsNetworkCode(failure.code)) {
        ThrowUnreachable(failure.text, failure.code, failure.state);
    }
    throw EDatabaseError(failure.text, failure.code, failure.state);
}

TDbSession::Core::TFailure TDbSession::Core::TakeFailure() {
    const TFailure failure = FailureOf(mysql.get());
    if (IsConnectionLostCode(failure.code)) {
        CloseHandle();
        NoteUnreachable(failure, "statement");
    }
    return failure;
}

void TDbSession::Core::NoteUnreachable(const TFailure& failure, const char* when) {
    ++failedTries;
    if (lostAt) {
        // Still gone: each try of the reconnecting worker is a debug line only.
        if (Diagnostics::On(Diagnostics::TLevel::Debug)) {
            Diagnostics::Debug("db.connect_failed",
                               {{"session", name},
                                {"code", failure.code},
                                {"tries", failedTries},
                                {"error", Diagnostics::WithoutPatientData(failure.text)}});
        }
        return;
    }
    lostAt = std::chrono::steady_clock::now();
    failedTries = 1;
    if (!Diagnostics::On()) {
        return;
    }
    QString where;
    {
        std::lock_guard lock(mutex);
        where = QStringLiteral("%1:%2").arg(server).arg(port);
    }
    // A connection that was open is lost; one never opened failed to connect.
    Diagnostics::Info(everOpened || std::strcmp(when, "connect") != 0 ? "db.lost"
                                                                      : "db.connect_failed",
                      {{"session", name},
                       {"server", where},
                       {"when", when},
                       {"code", failure.code},
                       {"error", Diagnostics::WithoutPatientData(failure.text)}});
}

void TDbSession::Core::NoteConnected() {
    const bool firstOpen = !everOpened;
    everOpened = true;
    if (!Diagnostics::On()) {
        lostAt.reset();
        return;
    }
    if (lostAt) {
        Diagnostics::Info("db.restored",
                          {{"session", name},
                           {"down_ms", Diagnostics::Ms(std::chrono::steady_clock::now() - *lostAt)},
                           {"tries", failedTries}});
        lostAt.reset();
        return;
    }
    QString where;
    QString db;
    {
        std::lock_guard lock(mutex);
        where = QStringLiteral("%1:%2").arg(server).arg(port);
        db = database;
    }
    // A connection made again after a change of settings or a server's idle close is a
    // debug line; the first is worth reading.
    Diagnostics::Write(firstOpen ? Diagnostics::TLevel::Info : Diagnostics::TLevel::Debug,
                       "db.opened", {{"session", name}, {"server", where}, {"database", db}});
}

quint64 TDbSession::Core::Execute(const QString& fixedText, const QVariantList& values,
                                  TDataPacket* packet) {
    const auto begin = std::chrono::steady_clock::now();
    const bool alreadyLost = lostAt.has_value();
    try {
        return ExecuteStatement(fixedText, values, packet);
    } catch (const EDatabaseError& e) {
        // A server already known to be gone fails every statement the same way: only the first
        // is news (a board reading every 100 ms would write ten lines a second).
        const Diagnostics::TLevel level = alreadyLost && IsNetworkCode(e.Code())
                                              ? Diagnostics::TLevel::Debug
                                              : Diagnostics::TLevel::Info;
        if (Diagnostics::On(level)) {
            const auto spent = std::chrono::steady_clock::now() - begin;
            // The kind of statement and the server's code; the text only with its quoted
            // values taken out (a duplicate key names its value).
            Diagnostics::Write(level, "db.statement_failed",
                               {{"session", name},
                                {"statement", Diagnostics::StatementKind(fixedText)},
                                {"code", e.Code()},
                                {"ms", Diagnostics::Ms(spent)},
                                {"timed_out", TookTimeOut(spent, kReadTimeoutSeconds)},
                                {"error", Diagnostics::WithoutPatientData(e.Message())}});
        }
        throw;
    }
}

quint64 TDbSession::Core::ExecuteStatement(const QString& fixedText, const QVariantList& values,
                                           TDataPacket* packet) {
    PrepareHandle();
    const QString word = FirstWord(fixedText);
    const bool unlock = word == QLatin1String("UNLOCK");
    if (lockLost) {
        if (unlock) {
            // The lost connection took its lock with it.
            lockLost = false;
            if (packet) {
                packet->Clear();
            }
            return 0;
        }
        ThrowUnreachable(QStringLiteral("The connection was lost while a table was locked; "
                                        "the work done under the lock was stopped."),
                         CR_SERVER_LOST, QStringLiteral("HY000"));
    }
    const bool resendable = IsReadStatement(word) && !lockHeld;
    // Connects when needed and shows the statement to the observer; the text is composed on
    // the connection that sends it.
    auto connectAndCompose = [&] {
        ConnectHandle();
        QByteArray statement = DbSessionDetail::Compose(mysql.get(), charset, fixedText, values);
        ObserveStatement(name, statement);
        return statement;
    };
    QByteArray statement = connectAndCompose();
    const auto sent = std::chrono::steady_clock::now();
    if (!Send(statement)) {
        TFailure failure = TakeFailure();
        // A server that let the statement wait out the read time-out is not asked again.
        if (IsConnectionLostCode(failure.code) &&
            TookTimeOut(std::chrono::steady_clock::now() - sent, kReadTimeoutSeconds)) {
            failure.text = QStringLiteral("The database server did not answer within %1 "
                                          "seconds (%2)")
                               .arg(kReadTimeoutSeconds)
                               .arg(failure.text);
            Throw(failure);
        }
        if (!IsConnectionLostCode(failure.code) || !resendable) {
            Throw(failure);
        }
        statement = connectAndCompose();
        if (!Send(statement)) {
            Throw(TakeFailure());
        }
    }
    const std::optional<quint64> affected = ReadResults(mysql.get(), packet, charset);
    if (!affected) {
        Throw(TakeFailure());
    }
    if (word == QLatin1String("LOCK")) {
        lockHeld = true;
    } else if (unlock) {
        lockHeld = false;
    } else if (word == QLatin1String("SET")) {
        // Only a SET statement changes the session's character set.
        const QByteArray names = SetNamesCharset(fixedText);
        if (!names.isEmpty()) {
            charsetOnConnect = names;
        }
        RefreshCharset();
    }
    return *affected;
}

void TDbSession::Core::NoteFailure(std::chrono::steady_clock::duration spent, unsigned code,
                                   bool connecting, const QString& message) {
    if (!IsNetworkCode(code)) {
        return;
    }
    if (!TookTimeOut(spent, connecting ? kConnectTimeoutSeconds : kReadTimeoutSeconds)) {
        return;
    }
    std::lock_guard lock(mutex);
    if (!down) {
        Diagnostics::Info(
            "db.down", {{"session", name}, {"after_ms", Diagnostics::Ms(spent)}, {"code", code}});
    }
    down = true;
    downMessage = message;
    downCode = code;
}

void TDbSession::Core::Probe() {
    try {
        ConnectHandle();
    } catch (const std::exception&) {
        // still down; tried again later
    }
}

void TDbSession::Core::FailFastWhenDown() const {
    std::lock_guard lock(mutex);
    if (down) {
        throw EDatabaseError(downMessage, downCode);
    }
}

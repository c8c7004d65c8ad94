#include "data/DbSessionCore.h"

#include "data/DbStatementText.h"
#include "platform/Errors.h"

#include <errmsg.h>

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
    }
    return failure;
}

quint64 TDbSession::Core::Execute(const QString& fixedText, const QVariantList& values,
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

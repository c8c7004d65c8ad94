#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

// The project's local MOPH stand-in, as scripts/moph-start leaves it (VARNEL_MOPH_URL,
// VARNEL_MOPH_CA_FILE). Each test adds accounts of its own, so tests share the one stand-in.
class MophStandin {
public:
    // Fails the test run with a clear message when the stand-in's environment is unset.
    static const MophStandin& Get();

    QString url;    // https://127.0.0.1:port
    QString caFile; // its certificate

    // Adds an account with a login no other test uses (prefix + a random part) and returns the
    // login. tokenMode and sendMode: "ok", "500", "401", "short" (token only) or "silent".
    QString AddAccount(const QString& prefix, const QString& password,
                       const QString& tokenMode = QStringLiteral("ok"),
                       const QString& sendMode = QStringLiteral("ok")) const;
    // A token the send-message service takes for user.
    void AddToken(const QString& user, const QString& token) const;
    // The requests made for user's account, oldest first.
    QList<nlohmann::ordered_json> Records(const QString& user) const;
};

// A token of n characters that no other test uses.
QString TestToken(int length = 120);

#pragma once

#include "data/MophToken.h"
#include "platform/Https.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

class TDSDM;

// The "MOPH" section of the settings file. Hosts are base addresses ("https://host[:port]");
// the paths and the query of the services are fixed here.
struct TMophSettings {
    QString token_host = QStringLiteral("https://cvp1.moph.go.th");
    QString alert_host = QStringLiteral("https://morpromt2c.moph.go.th");
    QString picture_host = QStringLiteral("https://phr1.moph.go.th");
    // The web host of the summary's picture; empty: the summary shows the queue alert's picture.
    QString summary_picture_host;
    // The 10-character key of the password hash that the token service prescribes.
    QString hash_key = QStringLiteral("$jwt@moph#");
    // A CA certificate file trusted beside the system's (the local stand-in's).
    QString ca_file;
    // Not in the file: the services' fixed time-outs, shortened only by tests.
    THttpsOptions https;

    QString TokenUrl() const;
    QString SendUrl() const;
    QString QueuePictureUrl() const;
    QString SummaryPictureUrl() const;
    THttpsOptions Https() const;
};

// The "MOPH" keys of a settings file; a missing or empty key takes its default. Throws
// EVarnelError when the file is there but cannot be read.
TMophSettings MophSettingsFromFile(const QString& settingsFile);

// HMAC-SHA256 of the password's UTF-8 bytes under the key's, 64 upper-case hex digits.
QString MophPasswordHash(const QString& password, const QString& key);

// Request bodies, members in the services' order; values are carried exactly as given.
nlohmann::ordered_json MophTokenRequestBody(const QString& user, const QString& passwordHash,
                                            const QString& hospitalCode);
nlohmann::ordered_json QueueAlertBody(const QString& cid, const QString& queue,
                                      const QString& servicePoint, const QString& pictureUrl);

// The four texts of the daily summary.
struct TSummaryTexts {
    QString date;     // dd-mm-yyyy, Buddhist-era year, from the workstation's date
    QString visits;   // today's visits on the server's date
    QString patients; // today's distinct patients
    QString charges;  // today's charges, plain decimal
};
// The date text of a day: 2025-03-05 gives 05-03-2568.
QString SummaryDateText(const QDate& today);
// A sum as the summary shows it: plain decimal without thousands separators or trailing zeros
// after the point; NULL gives "0".
QString PlainNumberText(const QVariant& value);
// Reads the texts: the date from today, the figures from the server's current date.
TSummaryTexts ReadSummaryTexts(TDSDM& dm, const QDate& today);
nlohmann::ordered_json SummaryBody(const QString& cid, const TSummaryTexts& texts,
                                   const QString& pictureUrl);

// The body as sent: compact UTF-8.
QByteArray BodyText(const nlohmann::ordered_json& body);

// The token request; its status and body (the token on success).
THttpResponse RequestMophToken(const TMophSettings& settings, const QByteArray& body);
// A message to the send-message service with the token as bearer credential.
THttpResponse SendMophMessage(const TMophSettings& settings, const QString& token,
                              const QByteArray& body);

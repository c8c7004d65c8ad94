/*
 * Drives the MophStandin service's control endpoints and reads back what it recorded. Get reads
 * url and caFile from the environment once and ends the process when either is missing.
 * AddAccount, AddToken and Records each send one request through Control, which makes a new curl
 * handle per call, trusts caFile, bypasses proxies and records a non-fatal test failure instead of
 * throwing. Records reads the answer as one JSON document per line.
 */
#include "MophStandin.h"

#include "platform/Https.h"

#include <QUrl>
#include <QUuid>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// This is libcurl's write callback; returning the full byte count tells libcurl that everything
// was taken, and any other count would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The stand-in's control requests, bare libcurl so they never go through the code under test.
std::string Control(const MophStandin& standin, const char* method, const QString& path,
                    const std::string& body = {}) {
    CURL* curl = curl_easy_init();
    std::string answer;
    const QByteArray url = (standin.url + path).toUtf8();
    const QByteArray ca = standin.caFile.toLocal8Bit();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Only POST sends a body; GET requests carry their arguments in the path.
    if (std::string(method) == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // EXPECT rather than ASSERT lets the caller still get the answer, which is empty when the
    // transfer failed.
    EXPECT_EQ(code, CURLE_OK) << "MOPH stand-in control " << path.toStdString() << ": "
                              << curl_easy_strerror(code);
    return answer;
}

} // namespace

const MophStandin& MophStandin::Get() {
    // A function-local static is initialised once, even when several threads call Get at the same
    // time.
    static const MophStandin standin = [] {
        MophStandin found;
        found.url = qEnvironmentVariable("VARNEL_MOPH_URL");
        found.caFile = qEnvironmentVariable("VARNEL_MOPH_CA_FILE");
        if (found.url.isEmpty() || found.caFile.isEmpty()) {
            std::fprintf(stderr, "The MOPH stand-in is not set up: run scripts/moph-start and "
                                 "source the env file it names (VARNEL_MOPH_URL, "
                                 "VARNEL_MOPH_CA_FILE).\n");
            std::exit(1);
        }
        return found;
    }();
    return standin;
}

QString MophStandin::AddAccount(const QString& prefix, const QString& password,
                                const QString& tokenMode, const QString& sendMode) const {
    // Id128 gives 32 hex digits with no braces or dashes, and 12 of them are kept, so prefix
    // "alert" becomes "alert-" followed by 12 hex digits.
    const QString user =
        prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // ordered_json dumps the keys in the order written: user, password, token, send.
    const nlohmann::ordered_json body = {{"user", user.toStdString()},
                                         {"password", password.toStdString()},
                                         {"token", tokenMode.toStdString()},
                                         {"send", sendMode.toStdString()}};
    Control(*this, "POST", QStringLiteral("/standin/accounts"), body.dump());
    return user;
}

void MophStandin::AddToken(const QString& user, const QString& token) const {
    const nlohmann::ordered_json body = {{"user", user.toStdString()},
                                         {"token", token.toStdString()}};
    Control(*this, "POST", QStringLiteral("/standin/tokens"), body.dump());
}

QList<nlohmann::ordered_json> MophStandin::Records(const QString& user) const {
    // Percent-encoding keeps characters such as '&' or '+' in a login from splitting the query
    // string.
    const std::string text = Control(*this, "GET",
                                     QStringLiteral("/standin/records?user=") +
                                         QString::fromUtf8(QUrl::toPercentEncoding(user)));
    QList<nlohmann::ordered_json> records;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Empty lines are skipped, so "a\n\nb\n" yields two records; a line that is not JSON makes
        // parse throw.
        if (end > start) {
            records.append(nlohmann::ordered_json::parse(text.substr(start, end - start)));
        }
        start = end + 1;
    }
    return records;
}

// Starts from "test-" (5 characters) and appends 32-digit UUIDs until the text is long enough,
// then cuts it. For example, 120 gives 5+32×4=133 characters cut to 120, and a length under 5
// returns part of "test-".
QString TestToken(int length) {
    QString token = QStringLiteral("test-");
    while (token.size() < length) {
        token += QUuid::createUuid().toString(QUuid::Id128);
    }
    return token.left(length);
}

/*
 * Turns the MOPH settings and the operator's data into HTTPS requests. TMophSettings, read from
 * the MOPH section of an INI file, yields the token, send and picture addresses and the HTTPS
 * options. The token request body carries a password hashed here. The queue alert and the daily
 * summary share one flex-message layout built as ordered JSON. Both requests go through
 * PostLogged; SendMophMessage needs a token, which it sends as a Bearer header.
 */
#include "moph/MophServices.h"

#include "data/DSDMu.h"
#include "data/SqlText.h"
#include "platform/Diagnostics.h"
#include "platform/IniFile.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

#include <chrono>

using json = nlohmann::ordered_json;

namespace {

// A base address without the slash a path would double; a bare host name is an HTTPS one.
QString BaseAddress(QString host) {
    host = host.trimmed();
    while (host.endsWith(QLatin1Char('/'))) {
        host.chop(1);
    }
    if (!host.isEmpty() && !host.contains(QStringLiteral("://"))) {
        host.prepend(QStringLiteral("https://"));
    }
    return host;
}

// toStdString gives UTF-8, which the JSON text needs for the Thai strings.
std::string U8(const QString& text) {
    return text.toStdString();
}

json EmptyArray() {
    return json::array();
}

json Heading(const QString& text) {
    return {{"type", "text"},      {"text", U8(text)},     {"weight", "bold"},
            {"size", "xl"},        {"color", "#206803FF"}, {"align", "center"},
            {"gravity", "center"}, {"wrap", true},         {"contents", EmptyArray()}};
}

json NumberText(const QString& text, const char* size) {
    return {{"type", "text"},    {"text", U8(text)},   {"weight", "bold"},
            {"size", size},      {"color", "#2702f5"}, {"flex", 4},
            {"align", "center"}, {"wrap", true},       {"contents", EmptyArray()}};
}

json RowBox(json numberText) {
    return {{"type", "box"},
            {"layout", "baseline"},
            {"spacing", "sm"},
            {"contents", json::array({std::move(numberText)})}};
}

json DetailLine(const QString& text) {
    return {{"type", "text"},
            {"text", U8(text)},
            {"weight", "regular"},
            {"wrap", true},
            {"contents", EmptyArray()}};
}

// The flex message of both messages: a bubble with a picture and three components.
json FlexMessage(const QString& cid, const char* altText, const QString& pictureUrl, json heading,
                 json rows, json detail) {
    // The hero picture at the top, cropped to fill a 20:8 frame.
    json image = {{"type", "image"},
                  {"url", U8(pictureUrl)},
                  {"size", "full"},
                  {"aspectRatio", "20:8"},
                  {"aspectMode", "cover"}};
    json numberBox = {
        {"type", "box"}, {"layout", "vertical"}, {"spacing", "sm"}, {"contents", std::move(rows)}};
    json body = {
        {"type", "box"},
        {"layout", "vertical"},
        {"spacing", "md"},
        {"backgroundColor", "#40F500FF"},
        {"contents", json::array({std::move(heading), std::move(numberBox), std::move(detail)})}};
    json bubble = {{"type", "bubble"}, {"hero", std::move(image)}, {"body", std::move(body)}};
    json message = {{"type", "flex"}, {"altText", altText}, {"contents", std::move(bubble)}};
    // The request holds one CID in datas and one flex message in messages; ordered_json keeps
    // every key in the order written here when dumped.
    return {{"datas", json::array({U8(cid)})}, {"messages", json::array({std::move(message)})}};
}

THttpHeaders JsonHeaders() {
    return {{"Accept", "*/*"}, {"Content-Type", "application/json"}};
}

} // namespace

QString TMophSettings::TokenUrl() const {
    // The query stays part of the address; PostLogged strips it only from the log.
    return BaseAddress(token_host) + QStringLiteral("/token?Action=get_moph_access_token");
}

QString TMophSettings::SendUrl() const {
    return BaseAddress(alert_host) + QStringLiteral("/api/send-message/send-now");
}

QString TMophSettings::QueuePictureUrl() const {
    return BaseAddress(picture_host) + QStringLiteral("/moph_account_center1.png");
}

QString TMophSettings::SummaryPictureUrl() const {
    const QString host = BaseAddress(summary_picture_host);
    // An empty summary_picture_host falls back to the queue picture's address.
    if (host.isEmpty()) {
        return QueuePictureUrl();
    }
    return host + QStringLiteral("/Quodlet/img/brenk_logo_n.jpg");
}

THttpsOptions TMophSettings::Https() const {
    // A copy of the stored options with caFile replaced by ca_file, even when ca_file is empty.
    THttpsOptions options = https;
    options.caFile = ca_file;
    return options;
}

TMophSettings MophSettingsFromFile(const QString& settingsFile) {
    const TIniFile file(settingsFile);
    TMophSettings settings;
    // A blank or missing key leaves the value TMophSettings starts with; values are trimmed before
    // they are stored.
    const auto read = [&file](const char* key, QString& value) {
        const QString text =
            file.ReadString(QStringLiteral("MOPH"), QString::fromLatin1(key), QString()).trimmed();
        if (!text.isEmpty()) {
            value = text;
        }
    };
    read("token_host", settings.token_host);
    read("alert_host", settings.alert_host);
    read("picture_host", settings.picture_host);
    read("summary_picture_host", settings.summary_picture_host);
    read("hash_key", settings.hash_key);
    read("ca_file", settings.ca_file);
    return settings;
}

QString MophPasswordHash(const QString& password, const QString& key) {
    // HMAC-SHA256 of the UTF-8 password under the UTF-8 key, written as 64 upper-case hex
    // characters.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(password.toUtf8(), key.toUtf8(),
                                                                QCryptographicHash::Sha256)
                                   .toHex()
                                   .toUpper());
}

json MophTokenRequestBody(const QString& user, const QString& passwordHash,
                          const QString& hospitalCode) {
    return {{"user", U8(user)},
            {"password_hash", U8(passwordHash)},
            {"hospital_code", U8(hospitalCode)}};
}

json QueueAlertBody(const QString& cid, const QString& queue, const QString& servicePoint,
                    const QString& pictureUrl) {
    // The queue number is the large 4xl text; the detail line repeats it together with the service
    // point.
    return FlexMessage(cid, "แจ้งเตือนคิวรับบริการ", pictureUrl,
                       Heading(QStringLiteral("แจ้งเตือนคิวรับบริการ")),
                       json::array({RowBox(NumberText(queue, "4xl"))}),
                       DetailLine(QStringLiteral("คิว ") + queue +
                                  QStringLiteral(" รอรับเข้าบริการ อีก 5 นาที ที่ ") + servicePoint));
}

QString SummaryDateText(const QDate& today) {
    // The day-and-month text from FormatDateText, then the yyyy text read as a number plus 543. A
    // year text that does not parse reads as 0 and gives 543.
    return FormatDateText(QStringLiteral("dd-mm-"), today) +
           QString::number(FormatDateText(QStringLiteral("yyyy"), today).toInt() + 543);
}

QString PlainNumberText(const QVariant& value) {
    // NULL, as sum() gives when there are no rows, shows as 0.
    if (value.isNull()) {
        return QStringLiteral("0");
    }
    QString text;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // Doubles are written with six decimals so no exponent appears, then trimmed below: 1234.5
        // gives 1234.500000 and then 1234.5, while 12.0 gives 12.
        text = QString::number(value.toDouble(), 'f', 6);
    } else {
        text = value.toString().trimmed();
    }
    if (text.isEmpty()) {
        return QStringLiteral("0");
    }
    // Zeros are stripped only after a decimal point, so an integer such as 100 keeps its zeros.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text;
}

TSummaryTexts ReadSummaryTexts(TDSDM& dm, const QDate& today) {
    TSummaryTexts texts;
    texts.date = SummaryDateText(today);
    // Three single-value queries. The counts and the sum use the database server's curdate(),
    // while the date text comes from today.
    texts.visits = PlainNumberText(dm.QueryMainValue(
        QStringLiteral("select count(*)as cc from ovst where vstdate=curdate() ")));
    texts.patients = PlainNumberText(dm.QueryMainValue(
        QStringLiteral("select count(distinct hn)as cc from ovst where vstdate=curdate() ")));
    texts.charges = PlainNumberText(dm.QueryMainValue(
        QStringLiteral("select sum(income)as cc from vn_stat where vstdate=curdate() ")));
    return texts;
}

json SummaryBody(const QString& cid, const TSummaryTexts& texts, const QString& pictureUrl) {
    const QString lead = QStringLiteral("ผู้มารับบริการ   ");
    // The visits and the distinct patients each get an xl number row, and the charges go in the
    // detail line.
    return FlexMessage(
        cid, "สรุปผู้มารับริการ", pictureUrl, Heading(QStringLiteral("สรุปผู้มารับริการ :") + texts.date),
        json::array({RowBox(NumberText(lead + texts.visits + QStringLiteral(" ครั้ง"), "xl")),
                     RowBox(NumberText(lead + texts.patients + QStringLiteral(" ราย"), "xl"))}),
        DetailLine(QStringLiteral("ค่าใช้จ่ายรวม : ") + texts.charges + QStringLiteral(" บาท")));
}

QByteArray BodyText(const json& body) {
    // dump() without an indent gives compact text on one line.
    return QByteArray::fromStdString(body.dump());
}

namespace {

// One request to a MOPH service, logged by its endpoint (the address without its query), status
// and time; never its headers (the token) or its body (the patient's CID, the password hash).
THttpResponse PostLogged(const char* service, const QString& url, const THttpHeaders& headers,
                         const QByteArray& body, const THttpsOptions& options) {
    // Timed on the steady clock, so a change of the wall clock does not alter the logged
    // milliseconds.
    const auto began = std::chrono::steady_clock::now();
    // User info and the fragment are stripped from the endpoint as well as the query.
    const QString endpoint =
        QUrl(url)
            .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
            .toString();
    try {
        THttpResponse response = HttpsPost(url, headers, body, options);
        Diagnostics::Info("moph.request",
                          {{"service", service},
                           {"endpoint", endpoint},
                           {"status", response.status},
                           {"ms", Diagnostics::Ms(std::chrono::steady_clock::now() - began)}});
        return response;
    } catch (const EHttpError& e) {
        Diagnostics::Info("moph.request_failed",
                          {{"service", service},
                           {"endpoint", endpoint},
                           {"status", e.Status()},
                           {"ms", Diagnostics::Ms(std::chrono::steady_clock::now() - began)},
                           {"error", Diagnostics::WithoutPatientData(e.Message())}});
        throw;
    }
}

} // namespace

THttpResponse RequestMophToken(const TMophSettings& settings, const QByteArray& body) {
    // The token request carries no Authorization header, only the JSON headers.
    return PostLogged("token", settings.TokenUrl(), JsonHeaders(), body, settings.Https());
}

THttpResponse SendMophMessage(const TMophSettings& settings, const QString& token,
                              const QByteArray& body) {
    THttpHeaders headers = JsonHeaders();
    // The token goes out UTF-8 encoded in a Bearer header; only PostLogged's log leaves it out.
    headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return PostLogged("send", settings.SendUrl(), headers, body, settings.Https());
}

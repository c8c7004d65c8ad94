// The MOPH request bodies, password hash, summary texts and the "MOPH" settings, without a
// window or a server. Bodies are compared as parsed JSON with their member order, against the
// messages written out here as the services expect them.
#include "ExpectedBodies.h"

#include "moph/MophServices.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using json = nlohmann::ordered_json;

// Equal with members in the same order (ordered_json keeps the order it was given).
void ExpectSameJson(const json& actual, const std::string& expectedText) {
    // Both sides are dumped again with two-space indent, so spacing in the expected text does not
    // count, but member order does. A mismatch then shows up as a line-by-line diff.
    const json expected = json::parse(expectedText);
    EXPECT_EQ(actual.dump(2), expected.dump(2));
}

} // namespace

// The picture URL comes from default settings, so this body must match kQueueAlert12 exactly as it
// is written out in ExpectedBodies.
TEST(MophBodies, QueueAlertAsLaidOut) {
    ExpectSameJson(QueueAlertBody(QStringLiteral("1100000000011"), QStringLiteral("12"),
                                  QStringLiteral("จุดซักประวัติ"), TMophSettings().QueuePictureUrl()),
                   kQueueAlert12);
}

TEST(MophBodies, SummaryAsLaidOut) {
    TMophSettings settings;
    // With a host of its own, SummaryPictureUrl is built from that host instead of falling back to
    // the queue alert's picture.
    settings.summary_picture_host = QStringLiteral("https://pics.example.org/");
    // The texts come from the same helpers the window uses: the date becomes "05-03-2568" and
    // "48250.50" becomes "48250.5" before the body is built.
    const TSummaryTexts texts = {SummaryDateText(QDate(2025, 3, 5)), QStringLiteral("152"),
                                 QStringLiteral("140"),
                                 PlainNumberText(QStringLiteral("48250.50"))};
    ExpectSameJson(
        SummaryBody(QStringLiteral("1100000000011"), texts, settings.SummaryPictureUrl()),
        kSummary);
}

// The services expect the members in the order user, password_hash, hospital_code. A JSON object
// built in another order fails here even with equal values.
TEST(MophBodies, TokenRequestMembersInOrder) {
    ExpectSameJson(MophTokenRequestBody(QStringLiteral("hosp01"), QStringLiteral("ABC"),
                                        QStringLiteral("10669")),
                   R"({"user": "hosp01", "password_hash": "ABC", "hospital_code": "10669"})");
}

// Texts that pasting would break: a valid body that carries each text exactly.
TEST(MophBodies, ValuesAreCarriedExactly) {
    // Each text holds something plain string pasting would break: a quote, backslashes, CR LF,
    // Thai digits, a tab, or a closing script tag.
    const QStringList awkward = {QStringLiteral("say \"hi\""),    QStringLiteral("C:\\queue\\"),
                                 QStringLiteral("line\r\nbreak"), QStringLiteral("ห้องตรวจ ๑"),
                                 QStringLiteral("tab\there"),     QStringLiteral("</script>")};
    for (const QString& text : awkward) {
        SCOPED_TRACE(text.toStdString());
        // Parsing the serialized body back fails the test if any text escaped its JSON string.
        const json alert = json::parse(
            BodyText(QueueAlertBody(text, text, text, QStringLiteral("https://x/p.png")))
                .toStdString());
        // The cid is the single entry of "datas"; the queue and point show up inside the message
        // contents.
        EXPECT_EQ(alert["datas"][0], text.toStdString());
        const json& contents = alert["messages"][0]["contents"]["body"]["contents"];
        EXPECT_EQ(contents[1]["contents"][0]["contents"][0]["text"], text.toStdString());
        // The body line wraps the queue number and the point in fixed Thai words. Passing the same
        // text for both checks that each is inserted unchanged.
        EXPECT_EQ(contents[2]["text"],
                  ("คิว " + text + " รอรับเข้าบริการ อีก 5 นาที ที่ " + text).toStdString());
        // The awkward text goes in as both user and hospital code; the hash stays a plain "H".
        const json token = json::parse(
            BodyText(MophTokenRequestBody(text, QStringLiteral("H"), text)).toStdString());
        EXPECT_EQ(token["user"], text.toStdString());
        EXPECT_EQ(token["hospital_code"], text.toStdString());
    }
}

TEST(MophBodies, PasswordHashIsUpperCaseHmacSha256) {
    // RFC 4231, test case 2.
    EXPECT_EQ(
        MophPasswordHash(QStringLiteral("what do ya want for nothing?"), QStringLiteral("Jefe"))
            .toStdString(),
        "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
    // The default key has ten characters, so a changed default breaks the next expected hash.
    const QString key = TMophSettings().hash_key;
    EXPECT_EQ(key.size(), 10);
    EXPECT_EQ(MophPasswordHash(QStringLiteral("1234"), key).toStdString(),
              "65FF49E386FC17BB5D767576BB85B39D1967719045AC1AF7258CD125F7339DDC");
    // The empty password (a sign-in with nothing typed after start-up found the day's row).
    EXPECT_EQ(MophPasswordHash(QString(), key).toStdString(),
              "5402C3D4770025CA0C12BC0E880553E4FD617747517259A5E1AC985EAC6B3405");
    // Thai is hashed as UTF-8.
    EXPECT_EQ(MophPasswordHash(QStringLiteral("รหัสผ่าน"), key).toStdString(),
              "B4C558AEA2560AB24C6D12347C39B5DCD43B84E036C3E5ED0D2AC8DA00179197");
}

TEST(MophBodies, SummaryTexts) {
    // The year is moved to the Buddhist era by adding 543, so 2025 becomes 2568; day and month are
    // zero-padded.
    EXPECT_EQ(SummaryDateText(QDate(2025, 3, 5)).toStdString(), "05-03-2568");
    EXPECT_EQ(SummaryDateText(QDate(2026, 12, 31)).toStdString(), "31-12-2569");
    // Null, empty and "0.00" all read as "0". Trailing fractional zeros are dropped, so 48250.50
    // becomes 48250.5. An eleven-digit double stays in plain notation.
    const std::pair<QVariant, const char*> numbers[] = {
        {QVariant(), "0"},
        {QVariant(QStringLiteral("")), "0"},
        {QVariant(QStringLiteral("0.00")), "0"},
        {QVariant(QStringLiteral("48250.50")), "48250.5"},
        {QVariant(QStringLiteral("1234567.00")), "1234567"},
        {QVariant(qlonglong(152)), "152"},
        {QVariant(12345678901.25), "12345678901.25"},
    };
    for (const auto& [value, expected] : numbers) {
        EXPECT_EQ(PlainNumberText(value).toStdString(), expected) << value.toString().toStdString();
    }
}

TEST(MophSettings, DefaultsAndTheMophSection) {
    // The ini file lives in a temporary folder, which is removed with the test.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
    // No file: every default.
    TMophSettings settings = MophSettingsFromFile(path);
    EXPECT_EQ(settings.TokenUrl().toStdString(),
              "https://cvp1.moph.go.th/token?Action=get_moph_access_token");
    EXPECT_EQ(settings.SendUrl().toStdString(),
              "https://morpromt2c.moph.go.th/api/send-message/send-now");
    EXPECT_EQ(settings.QueuePictureUrl().toStdString(),
              "https://phr1.moph.go.th/moph_account_center1.png");
    // Without a host of its own the summary shows the queue alert's picture.
    EXPECT_EQ(settings.SummaryPictureUrl().toStdString(),
              "https://phr1.moph.go.th/moph_account_center1.png");
    EXPECT_EQ(settings.hash_key.toStdString(), "$jwt@moph#");
    EXPECT_TRUE(settings.ca_file.isEmpty());
    EXPECT_EQ(settings.Https().connectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(settings.Https().answerTimeout, std::chrono::seconds(30));

    std::ofstream(path.toStdString()) << "[SECURITY]\nhost_tavix=127.0.0.1\n[MOPH]\n"
                                         "token_host=https://127.0.0.1:8443/\n"
                                         "alert_host=alert.local:9443\n"
                                         "picture_host=\n"
                                         "summary_picture_host=https://www.hospital.go.th\n"
                                         "ca_file=/etc/varnel/moph-ca.pem\n";
    settings = MophSettingsFromFile(path);
    EXPECT_EQ(settings.TokenUrl().toStdString(),
              "https://127.0.0.1:8443/token?Action=get_moph_access_token");
    EXPECT_EQ(settings.SendUrl().toStdString(),
              "https://alert.local:9443/api/send-message/send-now");
    EXPECT_EQ(settings.QueuePictureUrl().toStdString(),
              "https://phr1.moph.go.th/moph_account_center1.png"); // empty: the default
    // A fixed path is appended to summary_picture_host, which here has no trailing slash.
    EXPECT_EQ(settings.SummaryPictureUrl().toStdString(),
              "https://www.hospital.go.th/Quodlet/img/brenk_logo_n.jpg");
    EXPECT_EQ(settings.hash_key.toStdString(), "$jwt@moph#");
    // ca_file is handed on as the HTTPS options' caFile, the file used in the HTTPS tests to trust
    // the server.
    EXPECT_EQ(settings.Https().caFile.toStdString(), "/etc/varnel/moph-ca.pem");
}

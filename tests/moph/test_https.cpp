// The HTTPS client against the local MOPH stand-in: real TLS with verification.
#include "MophStandin.h"
#include "moph/MophServices.h"
#include "platform/Https.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

THttpsOptions Trusting() {
    THttpsOptions options;
    options.caFile = MophStandin::Get().caFile;
    return options;
}

QString TokenUrl() {
    return MophStandin::Get().url + QStringLiteral("/token?Action=get_moph_access_token");
}

QByteArray TokenBody(const QString& user, const QString& password) {
    return BodyText(MophTokenRequestBody(
        user, MophPasswordHash(password, QStringLiteral("$jwt@moph#")), QStringLiteral("99999")));
}

// What the operator would read of an error.
std::string Text(const EHttpError& e) {
    return e.Message().toStdString();
}

} // namespace

TEST(Https, PostsWithHeadersAndReturnsStatusAndBody) {
    const MophStandin& standin = MophStandin::Get();
    const QString user = standin.AddAccount(QStringLiteral("https"), QStringLiteral("ผ่าน\"1"));
    const QByteArray body = TokenBody(user, QStringLiteral("ผ่าน\"1"));
    const THttpResponse response = HttpsPost(
        TokenUrl(), {{"Accept", "*/*"}, {"Content-Type", "application/json"}}, body, Trusting());
    EXPECT_EQ(response.status, 200);
    EXPECT_GE(response.body.size(), 100);

    const auto records = standin.Records(user);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["method"], "POST");
    EXPECT_EQ(records[0]["path"], "/token");
    EXPECT_EQ(records[0]["query"], "Action=get_moph_access_token");
    EXPECT_EQ(records[0]["headers"]["Accept"], "*/*");
    EXPECT_EQ(records[0]["headers"]["Content-Type"], "application/json");
    EXPECT_FALSE(records[0]["headers"].contains("Authorization"));
    EXPECT_EQ(records[0]["body"].get<std::string>(), body.toStdString());
}

TEST(Https, StatusBelow500IsReturnedAndFromThereOnRaised) {
    const MophStandin& standin = MophStandin::Get();
    const QString refused =
        standin.AddAccount(QStringLiteral("h401"), QStringLiteral("x"), QStringLiteral("401"));
    EXPECT_EQ(HttpsPost(TokenUrl(), {}, TokenBody(refused, QStringLiteral("x")), Trusting()).status,
              401);
    // A wrong password is refused by the service itself.
    const QString user = standin.AddAccount(QStringLiteral("hpw"), QStringLiteral("right"));
    EXPECT_EQ(
        HttpsPost(TokenUrl(), {}, TokenBody(user, QStringLiteral("wrong")), Trusting()).status,
        401);

    const QString failing =
        standin.AddAccount(QStringLiteral("h500"), QStringLiteral("x"), QStringLiteral("500"));
    try {
        HttpsPost(TokenUrl(), {}, TokenBody(failing, QStringLiteral("x")), Trusting());
        FAIL() << "status 500 was returned";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Status(), 500);
        const QString host =
            QUrl(standin.url).host() + ':' + QString::number(QUrl(standin.url).port());
        EXPECT_TRUE(e.Message().contains(host)) << Text(e);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("500"))) << Text(e);
    }
}

TEST(Https, UntrustedCertificateIsRefused) {
    const MophStandin& standin = MophStandin::Get();
    const QString user = standin.AddAccount(QStringLiteral("huntrusted"), QStringLiteral("x"));
    // Without the stand-in's certificate only the system's CAs count, and none signed it.
    try {
        HttpsPost(TokenUrl(), {}, TokenBody(user, QStringLiteral("x")), THttpsOptions());
        FAIL() << "an untrusted certificate was accepted";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Status(), 0);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1"))) << Text(e);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
            << Text(e);
    }
    EXPECT_TRUE(standin.Records(user).isEmpty()) << "the request went out before verification";

    // A CA file that cannot be read is said as such, not taken as "no extra CA".
    THttpsOptions missing;
    missing.caFile = QStringLiteral("/nonexistent/moph-ca.pem");
    try {
        HttpsPost(TokenUrl(), {}, TokenBody(user, QStringLiteral("x")), missing);
        FAIL() << "a missing CA file was ignored";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.Message().contains(missing.caFile)) << Text(e);
    }
}

TEST(Https, NoConnectionNamesTheHost) {
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString url = QStringLiteral("https://127.0.0.1:%1/token").arg(port);
    try {
        HttpsPost(url, {}, "{}", Trusting());
        FAIL() << "no connection was not raised";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1:%1").arg(port))) << Text(e);
    }
}

// A server that never answers: the request gives up after the answer time-out, and the thread
// that waits for it goes on handling events (timers tick, windows paint) meanwhile.
TEST(Https, SilentServerTimesOutWhileEventsRun) {
    const MophStandin& standin = MophStandin::Get();
    const QString user = standin.AddAccount(QStringLiteral("hsilent"), QStringLiteral("x"),
                                            QStringLiteral("silent"));
    THttpsOptions options = Trusting();
    options.answerTimeout = std::chrono::seconds(2);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    try {
        HttpsPost(TokenUrl(), {}, TokenBody(user, QStringLiteral("x")), options);
        FAIL() << "a silent server gave an answer";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1"))) << Text(e);
    }
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 15000);
    // Two seconds of waiting at 50 ms: the timer ran throughout, not only at the end.
    EXPECT_GE(ticks, 20) << "the waiting thread handled no events";
}

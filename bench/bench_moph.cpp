// The MOPH windows against the local stand-in on loopback, with the real main window on Qt's
// offscreen platform: the alert window's send (body built, POST, status shown) against one
// bare libcurl POST of the same body to the same stand-in; the sign-in from its button to the
// stored token row. Prints figures only.
//
// Environment: as for scripts/db-start and scripts/moph-start; VARNEL_BENCH_DB (default
// hos_bench: the token rows of the sign-in go there, not into the demo's), VARNEL_BENCH_ROUNDS
// (default 200).
#include "BareClient.h"
#include "BenchDesk.h"

#include "platform/AppPaths.h"
#include "platform/FormStorage.h"
#include "app/VarnelApplication.h"
#include "app/start_u.h"
#include "data/DSDMu.h"
#include "moph/LogMemo.h"
#include "moph/moph_account_center_login_u.h"
#include "moph/moph_alert_u.h"
#include "platform/Report.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One POST with nothing around it: a fresh handle, the stand-in's certificate, the same
// headers and body. Returns the status.
long BarePost(const QByteArray& url, const QByteArray& caFile, const QByteArray& token,
              const QByteArray& body) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).constData());
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    BenchWindowsOffscreen();
    TVarnelApplication app(argc, argv);
    const QString database = Env("VARNEL_BENCH_DB", "hos_bench");
    const int rounds = Env("VARNEL_BENCH_ROUNDS", "200").toInt();
    const QString url = Env("VARNEL_MOPH_URL");
    const QString caFile = Env("VARNEL_MOPH_CA_FILE");
    const QString user = Env("VARNEL_MOPH_USER");
    const QString password = Env("VARNEL_MOPH_PASSWORD");

    try {
        if (url.isEmpty() || caFile.isEmpty()) {
            throw std::runtime_error("no MOPH stand-in: run scripts/moph-start and source its env");
        }
        QTemporaryDir folder;
        SetFilesFolder(folder.path());
        WriteBenchSettings(
            folder.path(), database,
            QStringLiteral("[MOPH]\ntoken_host=%1\nalert_host=%1\nca_file=%2\n").arg(url, caFile));
        Tstart_f desk;
        ShowReadyDesk(desk);
        const TMophSettings settings = MophSettingsFromFile(desk.DSDM().brenk_ini_file);

        // The sign-in: button to the stored token row (and the window closed).
        std::vector<double> signIn;
        for (int round = -3; round < rounds / 4; ++round) {
            Tmoph_account_center_login_f login(desk.DSDM(), desk.State(), settings);
            login.show();
            login.user_moph->setText(user);
            login.password_moph->setText(password);
            const auto start = Clock::now();
            login.cxButton1->click();
            const auto end = Clock::now();
            if (login.isVisible() || !desk.State().MophToken.Usable()) {
                throw std::runtime_error("the sign-in did not succeed");
            }
            if (round >= 0) {
                signIn.push_back(Ms(end - start));
            }
        }

        // The send: the alert window's button against the bare POST, taking turns.
        SharedFormStorage()->WriteBool(QStringLiteral("moph_alert_f_1"),
                                       QStringLiteral("autoclose_Checked"), false);
        Tmoph_alert_f alert(desk.DSDM(), desk.State());
        alert.fhn = QStringLiteral("650000012");
        alert.fqueue = QStringLiteral("12");
        alert.fvn = QStringLiteral("691212000012");
        alert.fptname = QStringLiteral("สมชาย  ใจดี");
        alert.fback_department_name = QStringLiteral("จุดซักประวัติ");
        alert.fcid = QStringLiteral("1100000000011");
        alert.show();
        alert.Timer_start.stop(); // sent by the button below, not half a second after showing
        const QByteArray body = BodyText(QueueAlertBody(
            alert.fcid, alert.fqueue, alert.fback_department_name, settings.QueuePictureUrl()));
        const QByteArray token = desk.State().MophToken.ftoken_moph.toUtf8();
        const QByteArray sendUrl = settings.SendUrl().toUtf8();
        const QByteArray ca = caFile.toLocal8Bit();
        std::vector<double> window;
        std::vector<double> bare;
        const auto sendByWindow = [&alert] {
            alert.cxMemo1->Clear();
            const auto start = Clock::now();
            alert.cxButton1->click();
            const auto shown = Clock::now();
            if (!alert.cxMemo1->Text().endsWith(QStringLiteral("\n200"))) {
                throw std::runtime_error("the alert was not sent: " +
                                         alert.cxMemo1->Text().right(20).toStdString());
            }
            return Ms(shown - start);
        };
        const auto sendBare = [&] {
            const auto start = Clock::now();
            if (BarePost(sendUrl, ca, token, body) != 200) {
                throw std::runtime_error("the bare POST was not answered with 200");
            }
            return Ms(Clock::now() - start);
        };
        // The two take turns at going first, so neither always finds the stand-in warmed up.
        for (int round = -6; round < rounds; ++round) {
            double byWindow = 0;
            double byBare = 0;
            if (round % 2 == 0) {
                byWindow = sendByWindow();
                byBare = sendBare();
            } else {
                byBare = sendBare();
                byWindow = sendByWindow();
            }
            if (round >= 0) {
                window.push_back(byWindow);
                bare.push_back(byBare);
            }
        }
        alert.close();

        std::printf("moph_send_p50_ms: %.3f\n", Percentile(window, 0.5));
        std::printf("moph_send_bare_p50_ms: %.3f\n", Percentile(bare, 0.5));
        std::printf("moph_send_ratio: %.3f\n", Percentile(window, 0.5) / Percentile(bare, 0.5));
        std::printf("moph_sign_in_p50_ms: %.3f\n", Percentile(signIn, 0.5));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

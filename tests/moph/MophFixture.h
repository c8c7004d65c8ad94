#pragma once

// A calling desk on a fresh hospital database whose "MOPH" settings point at the local MOPH
// stand-in, its certificate trusted through ca_file.
#include "../calling/CallingFixture.h"

#include "MophStandin.h"
#include "moph/moph_account_center_login_u.h"
#include "moph/moph_alert_u.h"

#include "moph/LogMemo.h"
#include <QCheckBox>

using ojson = nlohmann::ordered_json;

// Runs action on every window of type T that shows up, once each; modal windows cannot be
// waited for the ordinary way.
template <typename T> class WindowWatch {
public:
    explicit WindowWatch(std::function<void(T&)> action) : action_(std::move(action)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = dynamic_cast<T*>(widget);
                if (window && window->isVisible() && !window->property("watched").toBool()) {
                    window->setProperty("watched", true);
                    ++seen;
                    action_(*window);
                    return;
                }
            }
        });
        timer_.start();
    }
    int seen = 0;

private:
    std::function<void(T&)> action_;
    QTimer timer_;
};

// Types a login and password into a sign-in window and presses "ตกลง".
inline void SignIn(Tmoph_account_center_login_f& login, const QString& user,
                   const QString& password) {
    login.user_moph->setText(user);
    login.password_moph->setText(password);
    login.cxButton1->click();
}

// The requests of one stand-in account to one path.
inline QList<ojson> RequestsTo(const QString& user, const std::string& path) {
    QList<ojson> found;
    for (const ojson& record : MophStandin::Get().Records(user)) {
        if (record["path"] == path) {
            found.append(record);
        }
    }
    return found;
}

inline QList<ojson> Sends(const QString& user) {
    return RequestsTo(user, "/api/send-message/send-now");
}

inline QList<ojson> TokenRequests(const QString& user) {
    return RequestsTo(user, "/token");
}

inline ojson BodyOf(const ojson& record) {
    return ojson::parse(record["body"].get<std::string>());
}

class Moph : public Calling {
protected:
    void SetUp() override {
        Calling::SetUp();
        const MophStandin& standin = MophStandin::Get();
        WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken,
                       QStringLiteral("[MOPH]"), QStringLiteral("token_host=") + standin.url,
                       QStringLiteral("alert_host=") + standin.url,
                       QStringLiteral("ca_file=") + standin.caFile});
    }

    TMophTokenState& Token() { return window->State().MophToken; }

    TMophSettings Settings() { return MophSettingsFromFile(window->DSDM().brenk_ini_file); }

    // A token the stand-in takes for user, held as start-up would hold it.
    QString HoldToken(const QString& user, int length = 120) {
        const QString token = TestToken(length);
        MophStandin::Get().AddToken(user, token);
        Token().fuser_moph = user;
        Token().ftoken_moph = token;
        return token;
    }

    // An alert window for the visit of queue 12, as the calling panel fills it.
    std::unique_ptr<Tmoph_alert_f> Alert(bool autoClose) {
        auto alert = std::make_unique<Tmoph_alert_f>(window->DSDM(), window->State());
        alert->fhn = QStringLiteral("650000012");
        alert->fqueue = QStringLiteral("12");
        alert->fvn = QStringLiteral("691212000012");
        alert->fptname = QStringLiteral("สมชาย  ใจดี");
        alert->fback_department_name = kPoint;
        alert->fcid = QStringLiteral("1100000000011");
        if (SharedFormStorage()) {
            SharedFormStorage()->WriteBool(QStringLiteral("moph_alert_f_1"),
                                           QStringLiteral("autoclose_Checked"), autoClose);
        }
        return alert;
    }

    // The token rows of the hospital database: login|day|auto|token|note|sqlno, by sqlno.
    QStringList TokenRows() {
        return db.Rows("select sqlname, dayscript, auto, sqlscript, note, sqlno from "
                       "line_token_script where linetoken='get_moph_access_token' order by "
                       "sqlno");
    }
};

// The queue alert window and the daily summary against the local stand-in, and the calling
// panel's call with "MophAlert" ticked.
#include "ExpectedBodies.h"
#include "MophFixture.h"

#include "calling/call_queue_multiple_u.h"

#include <QElapsedTimer>

namespace {

using SignInWindow = Tmoph_account_center_login_f;

ojson ExpectedAlert(const QString& cid, const QString& queue, const QString& point) {
    return ExpectedQueueAlert(cid, queue, point);
}

bool Closed(const QWidget& window) {
    return !window.isVisible();
}

// Fills slots of the multi-patient window by queue number and Enter.
void FillSlots(Tcall_queue_multiple_f& multiple, const QList<std::pair<int, QString>>& filled) {
    for (const auto& [slot, number] : filled) {
        QLineEdit* queue = multiple.Slot(slot).oqueue;
        queue->setText(number);
        QTest::keyClick(queue, Qt::Key_Return);
    }
}

// Alert windows open with "auto close" as given.
void AutoClose(bool on) {
    if (SharedFormStorage()) {
        SharedFormStorage()->WriteBool(QStringLiteral("moph_alert_f_1"),
                                       QStringLiteral("autoclose_Checked"), on);
    }
}

TEST_F(Moph, WithoutATokenTheSignInComesFirstAndTheAlertGoesOutAtOnce) {
    Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("alert"), QStringLiteral("pw"));
    WindowWatch<SignInWindow> signIn(
        [&](SignInWindow& login) { SignIn(login, user, QStringLiteral("pw")); });
    auto alert = Alert(true);
    alert->show();
    ASSERT_TRUE(WaitUntil([&] { return !Sends(user).isEmpty(); }));
    EXPECT_EQ(signIn.seen, 1);
    EXPECT_FALSE(alert->Timer_start.isActive()); // sent from the sign-in, not the start tick
    const QList<ojson> sends = Sends(user);
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(sends[0]["headers"]["Authorization"], "Bearer " + S(Token().ftoken_moph));
    EXPECT_EQ(sends[0]["headers"]["Accept"], "*/*");
    EXPECT_EQ(sends[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(BodyOf(sends[0]).dump(),
              ExpectedAlert(QStringLiteral("1100000000011"), QStringLiteral("12"), kPoint).dump());
    EXPECT_EQ(S(alert->cxMemo_status->Text()), S(Token().ftoken_moph));
    EXPECT_EQ(S(alert->cxMemo1->Text()), sends[0]["body"].get<std::string>() + "\n200");
    EXPECT_EQ(S(alert->cid->text()), "1100000000011");
    EXPECT_EQ(S(alert->ptname->text()), "สมชาย  ใจดี");
    EXPECT_EQ(S(alert->queue->text()), "12");
    // "auto close": the window closes itself a second later.
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return Closed(*alert); }, 3000));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
    EXPECT_EQ(TokenRows().size(), 1);
}

TEST_F(Moph, AnEmptyVnLeavesTheDisplayEmptyAndStillSends) {
    Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("novn"), QStringLiteral("pw"));
    HoldToken(user);
    auto alert = Alert(false);
    alert->fvn.clear();
    alert->fcid = QStringLiteral("3\"1\\00\n");
    alert->fback_department_name = QStringLiteral("ห้อง \"ตรวจ\" 2");
    alert->show();
    for (QLineEdit* field : {alert->cid, alert->hn, alert->vn, alert->ptname, alert->queue}) {
        EXPECT_TRUE(field->text().isEmpty()) << S(field->objectName());
    }
    ASSERT_TRUE(WaitUntil([&] { return !Sends(user).isEmpty(); }));
    EXPECT_EQ(
        BodyOf(Sends(user)[0]).dump(),
        ExpectedAlert(alert->fcid, QStringLiteral("12"), alert->fback_department_name).dump());
    // No "auto close": the window waits for the operator.
    WaitUntil([] { return false; }, 1500);
    EXPECT_TRUE(alert->isVisible());
    alert->cxButton3->click();
    EXPECT_FALSE(alert->isVisible());
}

// A held token that is too short: no sign-in, nothing sent, and "auto close" still closes the
// window about one and a half seconds after it showed.
TEST_F(Moph, AShortTokenSendsNothingAndStillClosesItself) {
    Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("shortheld"), QStringLiteral("pw"));
    HoldToken(user, 40);
    WindowWatch<SignInWindow> signIn([](SignInWindow& login) { login.close(); });
    auto alert = Alert(true);
    QElapsedTimer clock;
    clock.start();
    alert->show();
    ASSERT_TRUE(WaitUntil([&] { return Closed(*alert); }, 5000));
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(signIn.seen, 0);
    EXPECT_TRUE(Sends(user).isEmpty());
    EXPECT_TRUE(alert->cxMemo1->Text().isEmpty());
}

TEST_F(Moph, MophAccountWhileATokenIsHeldSignsInAndSendsAgain) {
    Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("again"), QStringLiteral("pw"));
    const QString held = HoldToken(user);
    auto alert = Alert(false);
    alert->show();
    ASSERT_TRUE(WaitUntil([&] { return Sends(user).size() == 1; }));
    WindowWatch<SignInWindow> signIn(
        [&](SignInWindow& login) { SignIn(login, user, QStringLiteral("pw")); });
    alert->cxButton6->click();
    EXPECT_EQ(signIn.seen, 1);
    const QList<ojson> sends = Sends(user);
    ASSERT_EQ(sends.size(), 2);
    EXPECT_EQ(sends[0]["headers"]["Authorization"], "Bearer " + S(held));
    EXPECT_EQ(sends[1]["headers"]["Authorization"], "Bearer " + S(Token().ftoken_moph));
    EXPECT_NE(S(Token().ftoken_moph), S(held));
    EXPECT_EQ(sends[0]["body"], sends[1]["body"]);
}

// A window left without a token after the sign-in window closes sends nothing and stays.
TEST_F(Moph, ASignInGivenUpSendsNothingAndLeavesTheWindowOpen) {
    Desk();
    WindowWatch<SignInWindow> signIn([](SignInWindow& login) { login.cxButton4->click(); });
    auto alert = Alert(true);
    alert->show();
    ASSERT_TRUE(WaitUntil([&] { return signIn.seen == 1; }));
    WaitUntil([] { return false; }, 1500);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(alert->cxMemo1->Text().isEmpty());
    EXPECT_TRUE(alert->cxMemo_status->Text().isEmpty());
}

// The service's refusals: a status below 500 is only written down and "auto close" goes on;
// 500 and more is shown, and the window stays for the operator.
TEST_F(Moph, RefusedSendsAreWrittenDownOrShown) {
    Desk();
    const MophStandin& standin = MophStandin::Get();
    const QString refused = standin.AddAccount(QStringLiteral("send401"), QStringLiteral("pw"),
                                               QStringLiteral("ok"), QStringLiteral("401"));
    HoldToken(refused);
    auto alert = Alert(true);
    alert->show();
    ASSERT_TRUE(WaitUntil([&] { return Closed(*alert); }, 5000));
    EXPECT_TRUE(alert->cxMemo1->Text().endsWith(QStringLiteral("\n401")));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    const QString failing = standin.AddAccount(QStringLiteral("send500"), QStringLiteral("pw"),
                                               QStringLiteral("ok"), QStringLiteral("500"));
    HoldToken(failing);
    alert = Alert(true);
    alert->show();
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }));
    EXPECT_TRUE(messages[0].contains(QStringLiteral("500"))) << S(messages[0]);
    WaitUntil([] { return false; }, 1500);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_FALSE(alert->Timer_close.isActive());
    EXPECT_FALSE(alert->cxMemo1->Text().contains(QStringLiteral("\n500")));
}

TEST_F(Moph, TheSummaryCountsTheServersDayAndSendsToTheCid) {
    Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("summary"), QStringLiteral("pw"));
    HoldToken(user);
    db.Exec("insert into vn_stat (vn, hn, vstdate, income) values "
            "('691212000012', '650000012', curdate(), 1250.50), "
            "('691212000016', '650000016', curdate(), 300.00), "
            "('691211000012', '650000016', curdate() - interval 1 day, 999.00)");
    auto alert = Alert(false);
    alert->show();
    ASSERT_TRUE(WaitUntil([&] { return Sends(user).size() == 1; }));
    alert->cxButton2->click();
    alert->cxButton2->click(); // twice: two identical messages
    const QList<ojson> sends = Sends(user);
    ASSERT_EQ(sends.size(), 3);
    EXPECT_EQ(sends[1]["body"], sends[2]["body"]);
    const QDate today = QDate::currentDate();
    const std::string date = today.toString(QStringLiteral("dd-MM-")).toStdString() +
                             std::to_string(today.year() + 543); // the Buddhist era
    EXPECT_EQ(BodyOf(sends[1]).dump(),
              ExpectedSummary(QStringLiteral("1100000000011"), date, "7", "5", "1550.5",
                              "https://phr1.moph.go.th/moph_account_center1.png")
                  .dump());

    // No visit today: 0, 0 and 0.
    db.Exec("delete from ovst where vstdate=curdate()");
    db.Exec("delete from vn_stat where vstdate=curdate()");
    alert->cxButton2->click();
    const ojson empty = BodyOf(Sends(user).last());
    const ojson& rows = empty["messages"][0]["contents"]["body"]["contents"];
    EXPECT_EQ(rows[1]["contents"][0]["contents"][0]["text"], "ผู้มารับบริการ   0 ครั้ง");
    EXPECT_EQ(rows[1]["contents"][1]["contents"][0]["text"], "ผู้มารับบริการ   0 ราย");
    EXPECT_EQ(rows[2]["text"], "ค่าใช้จ่ายรวม : 0 บาท");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// A send that gets no answer for its whole time-out: the desk goes on meanwhile (a call is
// spoken, timers tick), and the failure is then shown.
TEST_F(Moph, ASilentServiceFreezesNoWindow) {
    Tstart_f& desk = Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("silentsend"), QStringLiteral("pw"),
                                      QStringLiteral("ok"), QStringLiteral("silent"));
    HoldToken(user);
    auto alert = Alert(true);
    alert->settings.https.answerTimeout = std::chrono::seconds(3);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // The call is made from inside the send's wait, as the operator would make it.
    QTimer::singleShot(800, [&desk] {
        EnterQueue(desk, QStringLiteral("12"));
        desk.panel->cxButton_call->click();
    });
    alert->show();
    ticker.start(50);
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 10000));
    EXPECT_TRUE(messages[0].contains(QStringLiteral("no answer within 3 seconds")))
        << S(messages[0]);
    EXPECT_GE(ticks, 40);
    const QStringList spoken = Spoken();
    ASSERT_EQ(spoken.size(), 1) << "the call was not spoken during the wait";
    EXPECT_EQ(S(spoken[0]), "ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ"); // queue 12's department number
    EXPECT_TRUE(alert->isVisible());
}

// The calling panel: the announcement window first, then the alert window modally; the call is
// spoken while the alert is open, and the panel's call returns once it has closed itself.
TEST_F(Moph, ACallWithMophAlertTickedSendsToThePatientsPhone) {
    Tstart_f& desk = Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("panel"), QStringLiteral("pw"));
    HoldToken(user);
    AutoClose(true);
    desk.panel->moph_alert_check->setChecked(true);
    EnterQueue(desk, QStringLiteral("16"));
    ASSERT_EQ(S(desk.panel->fcid), "1100000000022");

    bool announcementFirst = false;
    int spokenWhileOpen = -1;
    WindowWatch<Tmoph_alert_f> watch([&](Tmoph_alert_f& alert) {
        announcementFirst = AnnouncementsPending();
        EXPECT_EQ(QApplication::activeModalWidget(), &alert);
        WaitUntil([this] { return !Spoken().isEmpty(); });
        spokenWhileOpen = static_cast<int>(Spoken().size());
    });
    Call(desk);
    EXPECT_EQ(watch.seen, 1);
    EXPECT_TRUE(announcementFirst);
    EXPECT_EQ(spokenWhileOpen, 1);
    const QList<ojson> sends = Sends(user);
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(BodyOf(sends[0]).dump(),
              ExpectedAlert(QStringLiteral("1100000000022"), QStringLiteral("16"), kPoint).dump());

    // An empty HN field still opens the alert window (nothing is spoken then).
    desk.panel->HNEdit->clear();
    Call(desk);
    EXPECT_EQ(watch.seen, 2);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// The multi-patient window from the panel's button: each filled slot's alert goes out in slot
// order, each slot spoken while its own alert window is open.
TEST_F(Moph, TheMultiPatientWindowAlertsEachFilledSlotInSlotOrder) {
    Tstart_f& desk = Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("multi"), QStringLiteral("pw"));
    HoldToken(user);
    AutoClose(true);
    QStringList spokenAtAlert;
    WindowWatch<Tmoph_alert_f> alerts([&](Tmoph_alert_f&) {
        WaitUntil([&] { return Spoken().size() > spokenAtAlert.size(); });
        spokenAtAlert << Spoken().value(spokenAtAlert.size());
    });
    WindowWatch<Tcall_queue_multiple_f> opened([](Tcall_queue_multiple_f& multiple) {
        FillSlots(multiple, {{1, QStringLiteral("12")}, {3, QStringLiteral("10")}});
        multiple.moph_alert_check->setChecked(true);
        QTimer::singleShot(0, &multiple, [&multiple] {
            multiple.cxButton2->click(); // returns once the last alert has closed itself
            multiple.cxButton1->click();
        });
    });
    desk.panel->cxButton14->click();
    EXPECT_EQ(opened.seen, 1);
    EXPECT_EQ(alerts.seen, 2);
    const QList<ojson> sends = Sends(user);
    ASSERT_EQ(sends.size(), 2);
    EXPECT_EQ(BodyOf(sends[0]).dump(),
              ExpectedAlert(QStringLiteral("1100000000011"), QStringLiteral("12"), kPoint).dump());
    EXPECT_EQ(BodyOf(sends[1]).dump(),
              ExpectedAlert(QStringLiteral("1100000000033"), QStringLiteral("10"), kPoint).dump());
    EXPECT_EQ(spokenAtAlert,
              (QStringList{"ขอเชิญหมายเลข 12  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข 10  ที่ จุดซักประวัติ ค่ะ"}));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// No usable token: the summary's statements run and nothing is sent. A statement the database
// refuses is shown, and nothing is sent either.
TEST_F(Moph, ASummaryWithoutAUsableTokenOrWithAFailingStatementSendsNothing) {
    Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("nosummary"), QStringLiteral("pw"));
    HoldToken(user, 40);
    auto alert = Alert(false);
    alert->show();
    WaitUntil([] { return false; }, 800); // the start tick: nothing to send with
    alert->cxButton2->click();
    EXPECT_TRUE(Sends(user).isEmpty());
    EXPECT_TRUE(alert->cxMemo1->Text().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    HoldToken(user);
    db.Exec("drop table vn_stat");
    alert->cxButton2->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("vn_stat"))) << S(messages[0]);
    EXPECT_TRUE(Sends(user).isEmpty());
    EXPECT_TRUE(alert->isVisible());
}

// Shortly after midnight the workstation and the database server may be on two days: the
// heading has the workstation's date, the figures are those of the server's day.
TEST_F(Moph, TheSummaryHeadingHasTheWorkstationsDateAndTheFiguresTheServersDay) {
    Tstart_f& desk = Desk();
    const QDate serverDay = QDate::fromString(db.Scalar("select curdate()"), Qt::ISODate);
    ASSERT_TRUE(serverDay.isValid());
    for (const QDate& workstation : {serverDay.addDays(-1), serverDay.addDays(1)}) {
        const TSummaryTexts texts = ReadSummaryTexts(desk.DSDM(), workstation);
        EXPECT_EQ(S(texts.date), S(workstation.toString(QStringLiteral("dd-MM-")) +
                                   QString::number(workstation.year() + 543)));
        EXPECT_EQ(S(texts.visits), "7"); // the server's day: not yesterday's visit
        EXPECT_EQ(S(texts.patients), "5");
        EXPECT_EQ(S(texts.charges), "0");
    }
}

// The multi-patient window from the panel's button with nothing to call: no sound, no alert
// window, nothing sent.
TEST_F(Moph, TheMultiPatientWindowWithNoSlotFilledSendsAndSaysNothing) {
    Tstart_f& desk = Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("noslots"), QStringLiteral("pw"));
    HoldToken(user);
    WindowWatch<Tmoph_alert_f> alerts([](Tmoph_alert_f& alert) { alert.close(); });
    WindowWatch<Tcall_queue_multiple_f> opened([](Tcall_queue_multiple_f& multiple) {
        multiple.moph_alert_check->setChecked(true);
        multiple.call_api->setChecked(true);
        QTimer::singleShot(0, &multiple, [&multiple] {
            multiple.cxButton2->click();
            QTimer::singleShot(800, &multiple, [&multiple] { multiple.cxButton1->click(); });
        });
    });
    desk.panel->cxButton14->click();
    EXPECT_EQ(opened.seen, 1);
    EXPECT_EQ(alerts.seen, 0);
    EXPECT_TRUE(Sends(user).isEmpty());
    EXPECT_TRUE(Spoken().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// Both call boxes clear and "auto close" clear: nothing is spoken, each filled slot's alert
// still goes out, and the next slot's window opens only once the operator closed the last.
TEST_F(Moph, TheMultiPatientWindowAlertsSlotAfterSlotWithoutSpeech) {
    Tstart_f& desk = Desk();
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("silentslots"), QStringLiteral("pw"));
    HoldToken(user);
    AutoClose(false);
    QList<int> openAtOnce;
    QList<qsizetype> sentWhileOpen;
    WindowWatch<Tmoph_alert_f> alerts([&](Tmoph_alert_f& alert) {
        WaitUntil([&] { return Sends(user).size() > sentWhileOpen.size(); });
        WaitUntil([] { return false; }, 1000); // the operator reads it first
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            open += dynamic_cast<Tmoph_alert_f*>(widget) && widget->isVisible() ? 1 : 0;
        }
        openAtOnce << open;
        sentWhileOpen << Sends(user).size();
        alert.cxButton3->click();
    });
    WindowWatch<Tcall_queue_multiple_f> opened([](Tcall_queue_multiple_f& multiple) {
        FillSlots(multiple, {{0, QStringLiteral("16")}, {2, QStringLiteral("10")}});
        multiple.call_api->setChecked(false);
        multiple.call_api_q->setChecked(false);
        multiple.moph_alert_check->setChecked(true);
        QTimer::singleShot(0, &multiple, [&multiple] {
            multiple.cxButton2->click(); // returns once the operator closed the last alert
            multiple.cxButton1->click();
        });
    });
    desk.panel->cxButton14->click();
    EXPECT_EQ(alerts.seen, 2);
    EXPECT_EQ(openAtOnce, (QList<int>{1, 1}));
    EXPECT_EQ(sentWhileOpen, (QList<qsizetype>{1, 2}));
    const QList<ojson> sends = Sends(user);
    ASSERT_EQ(sends.size(), 2);
    EXPECT_EQ(BodyOf(sends[0]).dump(),
              ExpectedAlert(QStringLiteral("1100000000022"), QStringLiteral("16"), kPoint).dump());
    EXPECT_EQ(BodyOf(sends[1]).dump(),
              ExpectedAlert(QStringLiteral("1100000000033"), QStringLiteral("10"), kPoint).dump());
    QTest::qWait(700);
    EXPECT_TRUE(Spoken().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

} // namespace

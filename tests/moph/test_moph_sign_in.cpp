// The MOPH sign-in window against the local stand-in (real HTTPS with verification) and the
// day's token rows in the real hospital database.
#include "MophFixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

using SignInWindow = Tmoph_account_center_login_f;

class MophSignIn : public Moph {
protected:
    std::unique_ptr<SignInWindow> Login() {
        auto login = std::make_unique<SignInWindow>(window->DSDM(), window->State(), settings);
        login->show();
        return login;
    }
    void SetUp() override {
        Moph::SetUp();
        Desk();
        settings = Settings();
    }
    TMophSettings settings;
};

const QRegularExpression
    kGuid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

TEST_F(MophSignIn, StoresTheDaysRowOncePerLoginAndClosesWithAUsableToken) {
    const MophStandin& standin = MophStandin::Get();
    const QString user = standin.AddAccount(QStringLiteral("signin"), QStringLiteral("ลับ\"1"));
    const QString other = standin.AddAccount(QStringLiteral("other"), QStringLiteral("pw2"));

    auto login = Login();
    SignIn(*login, user, QStringLiteral("ลับ\"1"));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
    EXPECT_FALSE(login->isVisible());
    EXPECT_EQ(S(login->cxMemo1->Text()), "200");
    const QString first = Token().ftoken_moph;
    EXPECT_GE(first.size(), 100);
    EXPECT_EQ(S(login->token_moph->Text()), S(first));
    EXPECT_EQ(S(Token().fuser_moph), S(user));

    const QList<ojson> requests = TokenRequests(user);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["query"], "Action=get_moph_access_token");
    EXPECT_EQ(BodyOf(requests[0]).dump(),
              // HMAC-SHA256 of the password under the key "$jwt@moph#", upper-case hex, as
              // Python's hmac module gives it.
              ojson::parse(QStringLiteral(R"({"user": "%1", "password_hash":
                  "7FA019DC09B24E0C55B4A0117091EA608BBD46B5D5BDD9430C93EDBEC174583D",
                  "hospital_code": "99999"})")
                               .arg(user)
                               .toStdString())
                  .dump());

    QStringList rows = TokenRows();
    ASSERT_EQ(rows.size(), 1);
    QStringList row = rows[0].split('|');
    const QString today = db.Scalar("select curdate()");
    EXPECT_EQ(S(row[0]), S(user));
    EXPECT_EQ(S(row[1]), S(today));
    EXPECT_EQ(S(row[2]), "N");
    EXPECT_EQ(S(row[3]), S(first));
    EXPECT_TRUE(kGuid.match(row[4]).hasMatch()) << S(row[4]);
    const QString firstNote = row[4];
    const QString sqlno = row[5];
    EXPECT_EQ(S(db.Scalar("select serial_no from serial where name='sqlno'")), S(sqlno));

    // The same login again the same day: one row, the later token, a new note, its key kept.
    login = Login();
    SignIn(*login, user, QStringLiteral("ลับ\"1"));
    EXPECT_NE(S(Token().ftoken_moph), S(first));
    rows = TokenRows();
    ASSERT_EQ(rows.size(), 1);
    row = rows[0].split('|');
    EXPECT_EQ(S(row[3]), S(Token().ftoken_moph));
    EXPECT_NE(S(row[4]), S(firstNote));
    EXPECT_TRUE(kGuid.match(row[4]).hasMatch());
    EXPECT_EQ(S(row[5]), S(sqlno));
    const QString second = Token().ftoken_moph;

    // Another login adds a row of its own.
    login = Login();
    SignIn(*login, other, QStringLiteral("pw2"));
    rows = TokenRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(S(rows[1].split('|')[0]), S(other));
    EXPECT_EQ(S(rows[0].split('|')[3]), S(second));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(MophSignIn, ANewDayAddsARowAndLeavesYesterdaysAsItWas) {
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("newday"), QStringLiteral("pw"));
    db.Exec(QStringLiteral("insert into line_token_script (sqlno, sqlname, linetoken, dayscript, "
                           "auto, sqlscript, note) values (500, %1, 'get_moph_access_token', "
                           "curdate() - interval 1 day, 'N', 'YESTERDAY', '{OLD}')")
                .arg(TestDatabase::Quote(user)));
    auto login = Login();
    SignIn(*login, user, QStringLiteral("pw"));
    const QStringList rows = TokenRows(); // by key: today's new row (1) first
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(S(rows[1]), S(user + "|" + db.Scalar("select curdate() - interval 1 day") +
                            "|N|YESTERDAY|{OLD}|500"));
    EXPECT_EQ(S(rows[0].split('|')[1]), S(db.Scalar("select curdate()")));
}

// Start-up found today's row: its login is held, the password is not. Empty fields, or only one
// of them filled, sign in with what is held: that login and the hash of the empty password.
TEST_F(MophSignIn, HalfFilledOrEmptyFieldsSignInWithWhatIsHeld) {
    const MophStandin& standin = MophStandin::Get();
    const QString user = standin.AddAccount(QStringLiteral("held"), QString());
    db.Exec(QStringLiteral("insert into line_token_script (sqlno, sqlname, linetoken, dayscript, "
                           "auto, sqlscript, note) values (7, %1, 'get_moph_access_token', "
                           "curdate(), 'N', 'STARTUP', '{S}')")
                .arg(TestDatabase::Quote(user)));
    window.reset();
    Desk();
    ASSERT_EQ(S(Token().fuser_moph), S(user));
    ASSERT_EQ(S(Token().ftoken_moph), "STARTUP");

    const std::pair<QString, QString> typed[] = {{QString(), QString()},
                                                 {QStringLiteral("someone-else"), QString()},
                                                 {QString(), QStringLiteral("typed-password")}};
    for (const auto& [login, password] : typed) {
        SCOPED_TRACE(S(login + "/" + password));
        auto window = Login();
        SignIn(*window, login, password);
        EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
        EXPECT_FALSE(window->isVisible());
        const ojson body = BodyOf(TokenRequests(user).last());
        EXPECT_EQ(body["user"], S(user));
        EXPECT_EQ(body["password_hash"],
                  "5402C3D4770025CA0C12BC0E880553E4FD617747517259A5E1AC985EAC6B3405");
        EXPECT_EQ(S(Token().fuser_moph), S(user));
        EXPECT_TRUE(Token().fpassword_moph.isEmpty());
    }
    EXPECT_EQ(TokenRequests(QStringLiteral("someone-else")).size(), 0);
    // Today's row was found and changed, not doubled.
    const QStringList rows = TokenRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(S(rows[0].split('|')[3]), S(Token().ftoken_moph));
    EXPECT_EQ(S(rows[0].split('|')[5]), "7");
}

// A failed sign-in is never taken for a success: the status, or the error, and nothing stored.
TEST_F(MophSignIn, FailuresStoreNothingAndKeepTheWindowOpen) {
    const MophStandin& standin = MophStandin::Get();
    settings.https.answerTimeout = std::chrono::seconds(1);
    const QString wrong = standin.AddAccount(QStringLiteral("wrong"), QStringLiteral("right"));
    const QString refused =
        standin.AddAccount(QStringLiteral("s401"), QStringLiteral("pw"), QStringLiteral("401"));
    const QString failing =
        standin.AddAccount(QStringLiteral("s500"), QStringLiteral("pw"), QStringLiteral("500"));
    const QString silent = standin.AddAccount(QStringLiteral("silent"), QStringLiteral("pw"),
                                              QStringLiteral("silent"));

    auto login = Login();
    SignIn(*login, wrong, QStringLiteral("not-it"));
    SignIn(*login, refused, QStringLiteral("pw"));
    EXPECT_EQ(S(login->cxMemo1->Text()), "401\n401");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    SignIn(*login, failing, QStringLiteral("pw"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("500"))) << S(messages[0]);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("127.0.0.1"))) << S(messages[0]);
    SignIn(*login, silent, QStringLiteral("pw"));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].contains(QStringLiteral("no answer within 1 seconds")))
        << S(messages[1]);

    EXPECT_EQ(S(login->cxMemo1->Text()), "401\n401");
    EXPECT_TRUE(login->token_moph->Text().isEmpty());
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(Token().ftoken_moph.isEmpty());
    EXPECT_TRUE(TokenRows().isEmpty());
    EXPECT_TRUE(db.Rows("select * from serial where name='sqlno'").isEmpty());

    // With a usable token already held, a refused attempt leaves it as it was and the window
    // closes, as after any attempt that ends with a usable token.
    const QString held = HoldToken(refused);
    SignIn(*login, refused, QStringLiteral("pw"));
    EXPECT_EQ(S(Token().ftoken_moph), S(held));
    EXPECT_FALSE(login->isVisible());
    EXPECT_TRUE(TokenRows().isEmpty());
}

// A short token is a success to the service: taken and stored, but the window stays open.
TEST_F(MophSignIn, AShortTokenIsStoredAndTheWindowStaysOpen) {
    const QString user = MophStandin::Get().AddAccount(
        QStringLiteral("short"), QStringLiteral("pw"), QStringLiteral("short"));
    auto login = Login();
    SignIn(*login, user, QStringLiteral("pw"));
    EXPECT_EQ(Token().ftoken_moph.size(), 20);
    EXPECT_TRUE(login->isVisible());
    const QStringList rows = TokenRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(S(rows[0].split('|')[3]), S(Token().ftoken_moph));
}

// The login and password persist in the form-state file, which only its owner may read; the
// password and the token appear on no output of the program.
TEST_F(MophSignIn, CredentialsStayInTheOwnerOnlyFormStateFile) {
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("persist"), QStringLiteral("S3cret-ผ่าน"));
    fflush(stdout);
    fflush(stderr);
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(captured.handle(), 1);
    dup2(captured.handle(), 2);
    {
        auto login = Login();
        SignIn(*login, user, QStringLiteral("S3cret-ผ่าน"));
        auto alert = Alert(true);
        alert->show();
        WaitUntil([&] { return !alert->isVisible(); });
    }
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ASSERT_EQ(Sends(user).size(), 1);
    const QByteArray output = captured.readAll();
    EXPECT_FALSE(output.contains("S3cret")) << output.toStdString();
    EXPECT_FALSE(output.contains(Token().ftoken_moph.toUtf8())) << output.toStdString();

    const QString file = SharedFormStorage()->FileName();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(file).permissions() & others, 0);
    EXPECT_TRUE(QFileInfo(file).permissions() & QFileDevice::ReadOwner);
    EXPECT_EQ(S(SharedFormStorage()->ReadString(QStringLiteral("moph_account_center_login_f_1"),
                                                QStringLiteral("password_moph_Text"), {})),
              "S3cret-ผ่าน");
    // The next window opens with them filled in.
    auto again = Login();
    EXPECT_EQ(S(again->user_moph->text()), S(user));
    EXPECT_EQ(S(again->password_moph->text()), "S3cret-ผ่าน");
    // The main window's own save keeps the file owner-only.
    window->close();
    EXPECT_EQ(QFileInfo(file).permissions() & others, 0);
}

} // namespace

// The day's token row cannot be written (the hospital database refuses it): the failure is
// shown, the window stays open, and the new token is held for the rest of the run.
TEST_F(MophSignIn, ATokenRowThatCannotBeSavedIsShownAndTheTokenKept) {
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("nosave"), QStringLiteral("pw"));
    db.Exec("create trigger refuse_token_rows before insert on line_token_script for each row "
            "signal sqlstate '45000' set message_text = 'token rows are read-only here'");
    auto login = Login();
    SignIn(*login, user, QStringLiteral("pw"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("token rows are read-only here")))
        << S(messages[0]);
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(TokenRows().isEmpty());
    EXPECT_TRUE(Token().Usable());
    EXPECT_EQ(S(Token().ftoken_moph), S(login->token_moph->Text()));
    EXPECT_EQ(S(Token().fuser_moph), S(user));
}

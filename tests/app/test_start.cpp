// The main window and its start-up chain on the offscreen platform against the real server:
// first run, settings dialog, status text, configuration load, the day's token row, voices,
// placement and the operator's options across runs.
#include "SilentServer.h"
#include "StartFixture.h"

#include "app/SystemCheckU.h"

#include "data/StoredPassword.h"
#include "platform/FormStorage.h"
#include "platform/IniFile.h"
#include "ui/VoiceList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

namespace {

using StartUp = StartTest;

// The default of url_api, written out: the temporary folder and a trailing separator.
const QString kTemporaryFolder = QDir::tempPath() + QLatin1Char('/');

TEST_F(StartUp, FirstLaunchAsksForSettingsThenConnectsAndLoadsTheConfiguration) {
    // Two token rows dated today and one dated yesterday; the test expects the load to take user_a
    // and TOKEN_A, today's row with the lowest sqlno.
    db.Exec(
        "insert into line_token_script (sqlno, sqlname, linetoken, dayscript, sqlscript) values "
        "(1, 'user_a', 'get_moph_access_token', curdate(), 'TOKEN_A'), "
        "(2, 'user_b', 'get_moph_access_token', curdate(), 'TOKEN_B'), "
        "(3, 'user_c', 'get_moph_access_token', curdate() - interval 1 day, 'OLD')");
    const TestServer& server = TestServer::Get();
    QStringList shownDefaults;
    // Armed before Open: no settings file exists yet, so start-up opens the modal dialog and the
    // watch timer finds it. The action records the defaults shown, fills in this test's database
    // and server, and clicks cxButton1, after which the settings file exists.
    OnDialog([&](TConnecting_F& dialog) {
        shownDefaults << dialog.host_tavix->text() << dialog.db_tavix->text()
                      << dialog.user_tavix->text() << dialog.password_tavix->text()
                      << QString::number(dialog.port_tavix->value()) << dialog.url_api->text();
        dialog.db_tavix->setText(db.Name());
        dialog.user_tavix->setText(server.user);
        dialog.password_tavix->setText(server.password);
        dialog.port_tavix->setValue(server.port);
        dialog.cxButton1->click();
    });
    Tstart_f& start = Open();
    // The collected messages are printed if start-up never gets ready.
    ASSERT_TRUE(WaitReady()) << S(messages.join('\n'));

    // The dialog's defaults are the local host, database hos, user sa, no password, port 3306 and
    // the temporary folder for url_api.
    EXPECT_EQ(shownDefaults, (QStringList{"127.0.0.1", "hos", "sa", "", "3306", kTemporaryFolder}));
    EXPECT_EQ(S(start.windowTitle()), "Brenk Varnel V.3");
    // Host and database first, then the image server's host and database, both empty because
    // SEPARATE_IMAGE_SERVER is N, then the version text exactly as the window writes it.
    EXPECT_EQ(S(start.statusText->text()),
              "127.0.0.1 : " + S(db.Name()) + " [Server Log= :  ]Verson : 680318");
    // HnLength comes from hn_digit, set to 9 by FillHospitalConfiguration; HospitalCode comes from
    // opdconfig.
    EXPECT_EQ(window->DSDM().HnLength, 9);
    EXPECT_EQ(S(window->State().HospitalCode), "99999");
    EXPECT_EQ(S(start.State().MophToken.fuser_moph), "user_a");
    EXPECT_EQ(S(start.State().MophToken.ftoken_moph), "TOKEN_A");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    // The file Connect wrote: the six keys of the dialog, the password protected.
    TIniFile settings(folder.filePath("Varnel-WIN32.ini"));
    EXPECT_EQ(settings.ReadString("SECURITY", "db_tavix", ""), db.Name());
    EXPECT_EQ(settings.ReadString("SECURITY", "url_api", ""), kTemporaryFolder);
    // hn_length is not one of the dialog's keys, so it stays absent.
    EXPECT_EQ(S(settings.ReadString("SECURITY", "hn_length", "absent")), "absent");
    const QString stored = settings.ReadString("SECURITY", "password_tavix", "");
    // The stored password differs from the plain text, yet DecryptPassword gives the plain text
    // back.
    EXPECT_NE(stored, server.password);
    EXPECT_EQ(DecryptPassword(stored), server.password);

    // Names the load reads gain their rows when missing.
    EXPECT_EQ(
        db.Rows("select sys_name, coalesce(sys_value, 'NULL') from sys_var where sys_name in "
                "('doctor_fee_icode1', 'staff_visit_new', 'depcode_visit_new') order by sys_name"),
        (QStringList{"depcode_visit_new|NULL", "doctor_fee_icode1|NULL", "staff_visit_new|NULL"}));
}

// On first launch, cxButton2 in the dialog ends the program: the window hides, Fclose is set and
// no settings file is written.
TEST_F(StartUp, CloseInTheSettingsDialogEndsTheProgram) {
    OnDialog([](TConnecting_F& dialog) { dialog.cxButton2->click(); });
    Tstart_f& start = Open();
    ASSERT_TRUE(WaitUntil([&] { return !start.isVisible(); }, 5000));
    EXPECT_TRUE(start.Fclose);
    EXPECT_FALSE(QFile::exists(folder.filePath("Varnel-WIN32.ini")));
}

TEST_F(StartUp, SettingsReopenedFromTheSettingButtonAndLeftThroughCloseEndTheProgram) {
    // Settings already exist, so start-up connects without the dialog; the main window's cxButton2
    // opens it instead, with the watch armed beforehand because the dialog is modal.
    WriteSettings();
    Tstart_f& start = Open();
    ASSERT_TRUE(WaitReady());
    OnDialog([](TConnecting_F& dialog) { dialog.cxButton2->click(); });
    start.cxButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return !start.isVisible(); }, 5000));
}

TEST_F(StartUp, ReopenedSettingsShowTheSavedValuesAndReloadTheConfiguration) {
    WriteSettings();
    Tstart_f& start = Open();
    ASSERT_TRUE(WaitReady());
    // The MOPH user is overwritten and the hospital code changed in the database after the first
    // load, so the reload's effect on each can be seen.
    start.State().MophToken.fuser_moph = QStringLiteral("kept");
    db.Exec("update opdconfig set hospitalcode='12345'");
    QStringList shown;
    OnDialog([&](TConnecting_F& dialog) {
        shown << dialog.db_tavix->text() << dialog.password_tavix->text() << dialog.url_api->text();
        dialog.reject(); // the close box: nothing saved
    });
    // Reopened through the ConnectionSetting1 action; even with the dialog rejected, the
    // configuration loads again, as WaitReady and the new hospital code show.
    start.ConnectionSetting1->trigger();
    ASSERT_TRUE(WaitReady());
    // The saved password comes back decrypted in the field, not in its stored form.
    EXPECT_EQ(shown, (QStringList{db.Name(), TestServer::Get().password, kTemporaryFolder}));
    EXPECT_EQ(S(window->State().HospitalCode), "12345");
    EXPECT_EQ(S(start.State().MophToken.fuser_moph), "kept"); // no token row today: kept
    EXPECT_TRUE(start.isVisible());
}

TEST_F(StartUp, HnDigitThatIsNotANumberMeansSeven) {
    // Text or an empty value falls back to 7; a number is taken as it is, even 12.
    const std::pair<const char*, int> cases[] = {{"abc", 7}, {"", 7}, {"9", 9}, {"12", 12}};
    WriteSettings();
    // Each case updates sys_var, opens a new window for a fresh load and destroys it before the
    // next case.
    for (const auto& [value, expected] : cases) {
        db.Exec(QStringLiteral("update sys_var set sys_value=%1 where sys_name='hn_digit'")
                    .arg(TestDatabase::Quote(QString::fromUtf8(value))));
        Open();
        ASSERT_TRUE(WaitReady());
        EXPECT_EQ(window->DSDM().HnLength, expected) << value;
        window.reset();
    }
}

TEST_F(StartUp, ATimeCutThatIsNotATimeStopsTheLoadWithTheConversionError) {
    WriteSettings();
    // 25:99 is not a time of day, so the load stops there; a token row is present, so its staying
    // unread shows the load never reached it.
    db.Exec("update sys_var set sys_value='25:99' where sys_name='auto_service_time_cut2'");
    db.Exec(
        "insert into line_token_script (sqlno, sqlname, linetoken, dayscript, sqlscript) values "
        "(1, 'user_a', 'get_moph_access_token', curdate(), 'TOKEN_A')");
    Tstart_f& start = Open();
    // Written right after Open; had the load got as far as the hospital code, it would have
    // replaced this value.
    start.State().HospitalCode = QStringLiteral("before"); // before the chain's timer runs
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }));
    // The conversion error's own text makes up the whole message.
    EXPECT_EQ(S(messages.join('\n')), "'25:99' is not a valid time");
    // A wait that never succeeds just runs events for 300 ms, giving any later step of the chain
    // time to show itself.
    WaitUntil([] { return false; }, 300);
    EXPECT_FALSE(start.IsReady());
    EXPECT_EQ(S(window->State().HospitalCode), "before");
    EXPECT_EQ(S(start.State().MophToken.ftoken_moph), "");
    EXPECT_EQ(window->DSDM().HnLength, 9);
}

TEST_F(StartUp, SeparateImageServerOnlyForYAndAFourthPart) {
    // Only "Y" exactly, with four colon-separated parts and a non-empty fourth, sets up the image
    // server; lower case, "Yes", an empty value, a value without colons and an empty last part all
    // leave it unset.
    struct Case {
        const char* server;
        const char* database;
        bool configured;
    } cases[] = {
        {"y", "127.0.0.1:img:u:p", false}, {"Yes", "127.0.0.1:img:u:p", false}, {"Y", "", false},
        {"Y", "imagehost", false},        // no colon: the fourth part is empty
        {"Y", "127.0.0.1:img:u:", false}, // an empty password part
        {"Y", "127.0.0.1:img:u:p", true},
    };
    WriteSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.database);
        db.Exec(
            QStringLiteral("update sys_var set sys_value=%1 where sys_name='SEPARATE_IMAGE_SERVER'")
                .arg(TestDatabase::Quote(QString::fromUtf8(c.server))));
        db.Exec(QStringLiteral(
                    "update sys_var set sys_value=%1 where sys_name='SEPARATE_IMAGE_DATABASE'")
                    .arg(TestDatabase::Quote(QString::fromUtf8(c.database))));
        // Cleared for each case, so the message count belongs to this window.
        messages.clear();
        Tstart_f& start = Open();
        ASSERT_TRUE(WaitReady());
        const QString status = start.statusText->text();
        if (c.configured) {
            // The status shows the image server's host and database between the brackets.
            EXPECT_EQ(S(start.DSDM().ImageServer_hos().Server()), "127.0.0.1");
            EXPECT_TRUE(status.contains(QStringLiteral("[Server Log=127.0.0.1 : img ]")))
                << S(status);
            // Nothing listens for it on the standard port here: its error is shown, start-up goes
            // on.
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QStringLiteral("127.0.0.1"))) << S(messages[0]);
        } else {
            // Unconfigured, the host is empty, the status keeps its empty brackets and nothing is
            // said.
            EXPECT_EQ(S(start.DSDM().ImageServer_hos().Server()), "");
            EXPECT_TRUE(status.contains(QStringLiteral("[Server Log= :  ]"))) << S(status);
            EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
        }
        window.reset();
    }
}

TEST_F(StartUp, AnUnreachableServerIsReportedWithinTheTimeOutWhileTheWindowPaints) {
    // A server from SilentServer takes the port in the written settings, so the connect waits
    // until it times out.
    SilentServer silent;
    const QString path = db.WriteSettings(folder.path());
    TIniFile(path).WriteString("SECURITY", "port_tavix", QString::number(silent.Port()));
    Tstart_f& start = Open();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // A 100 ms timer counts event-loop turns while the test waits for the error.
    ticker.start(100);
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 10000));
    EXPECT_GE(ticks, 30); // the event loop kept running through the connect time-out
    // The first line ends with a carriage return, which ShowMessageBox turns into a line break.
    EXPECT_TRUE(
        messages[0].startsWith(QStringLiteral("Connect BRENKDB Error CheckConnection_brenk :") +
                               db.Name() + QStringLiteral(" !!!\r")))
        << S(messages[0]);
    WaitUntil([] { return false; }, 300);
    // After the failure the status stays empty, and the window stays open and not ready.
    EXPECT_EQ(S(start.statusText->text()), "");
    EXPECT_FALSE(start.IsReady());
    EXPECT_TRUE(start.isVisible());
}

// Each value is appended as a second [SECURITY] section after the written file and is expected to
// be the value read. An expected message means start-up must stop with that text; an empty one
// means it must get ready.
TEST_F(StartUp, HostileSettingsGiveDefaultsOrAClearMessageNeverACrash) {
    struct Case {
        const char* key;
        QByteArray value;
        const char* expectedMessage; // empty: the desk gets ready
    } cases[] = {
        {"port_tavix", "]=[", "Connect BRENKDB Error"}, // not a number: port 3306
        {"password_tavix", "%%% not base64 %%%", "Access denied"},
        {"password_tavix", QByteArray(100000, 'A'), "Access denied"},
        {"host_tavix", QByteArray(100000, 'h'), "Connect BRENKDB Error"},
        {"db_tavix", "hos'; drop database mysql; --", "Connect BRENKDB Error"},
        {"user_tavix", "\xff\xfe\xfd", "Connect BRENKDB Error"},
        {"hn_length", "=]", "'=]' is not a valid integer value"},
        {"url_api", "C:\\a]b=c", ""},
    };
    for (const Case& c : cases) {
        // The trace shows at most 40 bytes of the value, since some values are 100000 bytes long.
        SCOPED_TRACE(c.key + std::string(" = ") + c.value.left(40).toStdString());
        const QString path = db.WriteSettings(folder.path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n[SECURITY]\n" + QByteArray(c.key) + "=" + c.value + "\n");
        file.close();
        messages.clear();
        Tstart_f& start = Open();
        // An empty expected message has a zero first character, which selects the ready branch.
        if (*c.expectedMessage) {
            ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 10000));
            EXPECT_TRUE(messages.join('\n').contains(QString::fromUtf8(c.expectedMessage)))
                << S(messages.join('\n'));
            EXPECT_FALSE(start.IsReady());
        } else {
            EXPECT_TRUE(WaitReady()) << S(messages.join('\n'));
        }
        window.reset();
    }
}

TEST_F(StartUp, VoicesAreListedByPositionAndTheThirdIsPreselected) {
    // Counts of 0, 1 and 2 select nothing (-1); a count of 3 or more selects position 2.
    const std::pair<int, int> cases[] = {{0, -1}, {1, -1}, {2, -1}, {3, 2}, {5, 2}};
    WriteSettings();
    for (const auto& [count, selected] : cases) {
        // Open(count) makes the speech factory report count voices.
        Tstart_f& start = Open(count);
        ASSERT_EQ(start.cbVoices->count(), count);
        for (int i = 0; i < count; ++i) {
            // Each entry's text is its position, counting from 0.
            EXPECT_EQ(S(start.cbVoices->itemText(i)), std::to_string(i));
        }
        EXPECT_EQ(start.cbVoices->currentIndex(), selected) << count << " voices";
        EXPECT_EQ(PreselectedVoicePosition(count), selected);
        window.reset();
    }
}

TEST_F(StartUp, TheWorkstationsVoicesPreselectAThaiFemaleVoice) {
    // An empty factory restores the workstation's own speech platform, so the list shows real
    // voices.
    SetSpeechVoiceFactory({}); // the workstation's own speech platform
    // The window is only constructed, never shown, and the list is already filled at that point.
    window = std::make_unique<Tstart_f>();
    Tstart_f& real = *window;
    const QStringList voices = CreateSpeechVoice(TSpeechOptions())->Voices();
    // More than three voices are needed, and the one at position 2 must describe a Thai female
    // voice.
    ASSERT_GT(voices.size(), 3);
    EXPECT_EQ(real.cbVoices->count(), voices.size());
    EXPECT_EQ(real.cbVoices->currentIndex(), 2);
    EXPECT_TRUE(voices.at(2).contains(QStringLiteral("Thai"))) << S(voices.at(2));
    EXPECT_TRUE(voices.at(2).contains(QStringLiteral("female"))) << S(voices.at(2));
}

TEST(StartWindowPosition, RightAndBottomOfTheChosenMonitor) {
    // Each expected point is the chosen monitor's right edge minus 420 and its bottom minus 233:
    // 1920-420=1500 and 1080-233=847.
    EXPECT_EQ(StartWindowPosition({QRect(0, 0, 1920, 1080)}), QPoint(1500, 847));
    // The second monitor where it stands on the desktop.
    EXPECT_EQ(StartWindowPosition({QRect(0, 0, 1920, 1080), QRect(0, 0, 1280, 1024)}),
              QPoint(860, 791));
    // With two or more monitors, the second one listed is chosen wherever it stands:
    // 1920+1280-420=2780 and 1024-233=791.
    EXPECT_EQ(StartWindowPosition({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}),
              QPoint(2780, 791));
    // With three monitors it is still the second: -1280+1280-420=-420 and 56+1024-233=847.
    EXPECT_EQ(StartWindowPosition({QRect(0, 0, 1920, 1080), QRect(-1280, 56, 1280, 1024),
                                   QRect(1920, 0, 800, 600)}),
              QPoint(-420, 847));
}

TEST_F(StartUp, OptionsStartAsDesignedAndSurviveARestart) {
    WriteSettings();
    {
        Tstart_f& start = Open();
        // The defaults are checked as soon as the window is built and shown, before start-up
        // finishes.
        EXPECT_EQ(S(start.panel->back_department_name->text()), "จุดซักประวัติ");
        EXPECT_TRUE(start.panel->call_api_q->isChecked());
        EXPECT_FALSE(start.panel->call_api->isChecked());
        EXPECT_FALSE(start.panel->moph_alert_check->isChecked());
        ASSERT_TRUE(WaitReady());
        // Each option is changed away from its default before cxButton1 closes the window.
        start.panel->back_department_name->setText(QStringLiteral("ห้องตรวจ 3, อายุรกรรม"));
        start.panel->call_api->setChecked(true);
        start.panel->call_api_q->setChecked(false);
        start.panel->moph_alert_check->setChecked(true);
        start.cxButton1->click(); // ปิดระบบ
        EXPECT_FALSE(start.isVisible());
    }
    // The options are stored in Pintrell_FORM.ini, section start_f, under the widget name with
    // _Text or _Checked, and a check box is stored as TRUE or FALSE.
    TFormStorage stored(folder.filePath("Pintrell_FORM.ini"));
    EXPECT_EQ(S(stored.ReadString("start_f", "back_department_name_Text", "")),
              "ห้องตรวจ 3, อายุรกรรม");
    EXPECT_EQ(S(stored.ReadString("start_f", "call_api_Checked", "")), "TRUE");
    EXPECT_EQ(S(stored.ReadString("start_f", "call_api_q_Checked", "")), "FALSE");
    EXPECT_EQ(S(stored.ReadString("start_f", "moph_alert_check_Checked", "")), "TRUE");

    // A new window reads the file back before start-up gets ready.
    window.reset();
    Tstart_f& again = Open();
    EXPECT_EQ(S(again.panel->back_department_name->text()), "ห้องตรวจ 3, อายุรกรรม");
    EXPECT_TRUE(again.panel->call_api->isChecked());
    EXPECT_FALSE(again.panel->call_api_q->isChecked());
    EXPECT_TRUE(again.panel->moph_alert_check->isChecked());
}

TEST_F(StartUp, AThaiPasswordTypedInTheDialogConnectsAndReadsBack) {
    // A user with a Thai password, created for this test and named after the process id.
    const QString user = QStringLiteral("vt_thai_%1").arg(QCoreApplication::applicationPid());
    const QString password = QStringLiteral("รหัสผ่าน๑๒๓");
    db.Exec(QStringLiteral("create or replace user '%1'@'127.0.0.1' identified by %2")
                .arg(user, TestDatabase::Quote(password)));
    db.Exec(QStringLiteral("grant all on %1.* to '%2'@'127.0.0.1'").arg(db.Name(), user));
    OnDialog([&](TConnecting_F& dialog) {
        dialog.db_tavix->setText(db.Name());
        dialog.user_tavix->setText(user);
        dialog.password_tavix->setText(password);
        dialog.port_tavix->setValue(TestServer::Get().port);
        dialog.cxButton1->click();
    });
    Tstart_f& start = Open();
    const bool ready = WaitReady();
    // The user is dropped before the assertion, so it is removed even when start-up fails.
    db.Exec(QStringLiteral("drop user '%1'@'127.0.0.1'").arg(user));
    ASSERT_TRUE(ready) << S(messages.join('\n'));
    // The stored form of the non-ASCII password decrypts back to the exact text.
    const QString stored =
        TIniFile(folder.filePath("Varnel-WIN32.ini")).ReadString("SECURITY", "password_tavix", "");
    EXPECT_EQ(DecryptPassword(stored), password);
    QString shown;
    OnDialog([&](TConnecting_F& dialog) {
        shown = dialog.password_tavix->text();
        dialog.reject();
    });
    // cxButton2 reopens the dialog, whose password field must show the same Thai text.
    start.cxButton2->click();
    EXPECT_EQ(S(shown), S(password));
}

} // namespace

namespace {

// The desk on a workstation whose program folder users cannot write.
class ReadOnlyProgramFolder : public StartTest {
protected:
    void SetUp() override {
        // The files folder set by the base SetUp is cleared, so the program and user folders
        // decide where files go.
        StartTest::SetUp();
        SetFilesFolder(QString());
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("program")));
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("user")));
        program = folder.filePath(QStringLiteral("program"));
        user = folder.filePath(QStringLiteral("user"));
        // The program folder is marked as not writable; TearDown sets it back to none and
        // writable.
        SetProgramFolderForTest(program, false);
        SetUserFolderForTest(user);
    }
    void TearDown() override {
        StartTest::TearDown();
        SetProgramFolderForTest(QString(), true);
        SetUserFolderForTest(QString());
    }
    QString program;
    QString user;
};

TEST_F(ReadOnlyProgramFolder, TheSettingsFileITStaffPlacedBesideTheProgramConnectsTheDesk) {
    // The settings file is placed only in the program folder.
    db.WriteSettings(program);
    Tstart_f& start = Open();
    ASSERT_TRUE(WaitReady()) << S(messages.join('\n'));
    EXPECT_EQ(S(start.DSDM().DSDBConnection().Database()), S(db.Name()));
    EXPECT_EQ(S(start.windowTitle()), "Brenk Varnel V.3");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
    // The operator's options go to the user's own folder.
    start.cxButton1->click();
    // Closing saved the options to the user folder and left the program folder untouched.
    EXPECT_TRUE(QFileInfo::exists(QDir(user).filePath(QStringLiteral("Pintrell_FORM.ini"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(program).filePath(QStringLiteral("Pintrell_FORM.ini"))));
}

} // namespace

TEST_F(StartUp, AFormStateFileThatCannotBeWrittenIsSaidAndTheDeskStillCloses) {
    WriteSettings();
    // A folder where the file should be: it can be neither read nor written, even by root.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Pintrell_FORM.ini")));
    Tstart_f& start = Open();
    ASSERT_TRUE(WaitReady()) << S(messages.join('\n'));
    // Said at the first show; the options keep their defaults.
    ASSERT_EQ(messages.size(), 1) << S(messages.join('\n'));
    // The message names the file that could not be read.
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Pintrell_FORM.ini"))) << S(messages[0]);
    EXPECT_TRUE(start.panel->call_api_q->isChecked());
    // Cleared, so the count that follows belongs to the save at closing.
    messages.clear();
    start.cxButton1->click(); // ปิดระบบ
    // The window hides even though saving failed, and the failure is said exactly once.
    EXPECT_FALSE(start.isVisible());
    ASSERT_EQ(messages.size(), 1) << S(messages.join('\n'));
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Pintrell_FORM.ini"))) << S(messages[0]);
}

// The status bar's "System check": the checks run off the window's thread, which goes on
// ticking; the items appear in the window, and the menu shows the same window again.
TEST_F(StartUp, SystemCheckFromTheStatusBarMenuRunsWhileTheWindowGoesOn) {
    // An output folder lets the sound item pass without a sound device.
    WriteSettings({QStringLiteral("[SPEECH]"),
                   QStringLiteral("output=") + folder.filePath(QStringLiteral("spoken"))});
    Tstart_f& start = Open();
    ASSERT_TRUE(WaitReady()) << S(messages.join('\n'));
    // System check is an item of the status bar's popup menu.
    ASSERT_TRUE(start.PopupMenu1->actions().contains(start.SystemCheck1));
    EXPECT_EQ(S(start.SystemCheck1->text()), "ตรวจสอบระบบ / System check");

    int ticks = 0;
    QTimer tick;
    // A 5 ms timer whose ticks show the window's thread kept running events during the check.
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start();
    start.SystemCheck1->trigger();
    // The check window is a child of the main window and is found by its type.
    auto* check = start.findChild<TSystemCheck_f*>();
    ASSERT_NE(check, nullptr);
    // The menu item returned at once, the checks still running.
    EXPECT_TRUE(check->Running());
    EXPECT_TRUE(check->isVisible());
    ASSERT_TRUE(WaitUntil([check] { return !check->Running(); }, 60000));
    EXPECT_GT(ticks, 0);
    const QString text = check->Text();
    EXPECT_TRUE(text.contains(QStringLiteral("✓ เชื่อมต่อฐานข้อมูล / Database reachable"))) << S(text);
    EXPECT_TRUE(text.contains(QStringLiteral("✓ อุปกรณ์เสียงหรือโฟลเดอร์เสียง / Sound output")))
        << S(text);
    EXPECT_EQ(S(check->statusLabel->text()), "ผ่านทุกข้อ / Every item passed") << S(text);
    // The progress bar ends full.
    EXPECT_EQ(check->progress->value(), check->progress->maximum());

    // Triggering again shows the same window instead of creating a second one.
    start.SystemCheck1->trigger();
    EXPECT_EQ(start.findChildren<TSystemCheck_f*>().size(), 1);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// A window closed while its checks run stops them after the item under way; the program's end
// waits for nothing longer.
TEST(SystemCheckWindow, ClosedWhileCheckingStopsTheChecks) {
    // The counter is shared with checks that run off the window's thread, so it is atomic and kept
    // alive by the shared pointer rather than by the window.
    auto ran = std::make_shared<std::atomic<int>>(0);
    // A hundred items of 20 ms each, two seconds in all if nothing stops them.
    auto* window = new TSystemCheck_f([ran](TChecklist::TProgress progress) {
        TChecklist list(QStringLiteral("varnel"), QString(), std::move(progress));
        for (int i = 0; i < 100; ++i) {
            list.Run(QStringLiteral("slow.%1").arg(i), QStringLiteral("Slow"),
                     {QStringLiteral("ช้า"), QStringLiteral("Slow")}, [ran] {
                         ++*ran;
                         QThread::msleep(20);
                         return QString();
                     });
        }
        return list;
    });
    window->show();
    window->Start();
    // Text appears once the first item has reported, so the checks are under way when the window
    // is deleted.
    ASSERT_TRUE(WaitUntil([window] { return !window->Text().isEmpty(); }));
    delete window;
    TSystemCheck_f::StopAll();
    // Fewer than ten items, under a tenth of the hundred queued, may have run by the time StopAll
    // returns.
    EXPECT_LT(ran->load(), 10);
}

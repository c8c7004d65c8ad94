// The system check (varnel --check, varnel-board --check) against the real MariaDB, espeak-ng,
// ALSA and the MOPH stand-in: each broken set-up fails its own item with its own reason, a
// working one passes every item, and nothing secret or personal is printed.
#include "MophStandin.h"
#include "RootSession.h"
#include "TestDatabase.h"
#include "board/BoardCheck.h"
#include "board/BoardServer.h"
#include "board/BoardSettings.h"
#include "calling/DeskCheck.h"
#include "data/StoredPassword.h"
#include "platform/SpeechEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Converts to std::string so gtest can print the text when an expectation fails.
std::string S(const QString& text) {
    return text.toStdString();
}

// What a fixture puts in the database that must never be printed.
const QString kHn = QStringLiteral("987654321");
const QString kVn = QStringLiteral("691213987654");
const QString kCid = QStringLiteral("3100904242424");
const QString kFirstName = QStringLiteral("ทดสอบเฉพาะ");
const QString kLastName = QStringLiteral("ไม่ซ้ำใครเลย");
// A token value no output could contain by chance; SetUp stores it as today's MOPH token row, and
// finding it in any output means it was printed.
const QString kToken = QStringLiteral("TOKEN_f3a9c1e7d2b8_NEVER_SHOWN");

// An account of the application's database server with only the grants given, dropped at the end.
class RestrictedAccount {
public:
    // The user name joins the prefix, the process id and a random number below 100000, so runs
    // sharing the server rarely collide; the account may connect only from 127.0.0.1. account_ is
    // built from user_, which works because user_ is declared, and so initialised, before it.
    RestrictedAccount(const QString& prefix, const QStringList& grantsOn)
        : root_(TestServer::Get().host, TestServer::Get().port, TestServer::Get().rootPassword),
          user_(QStringLiteral("%1_%2_%3")
                    .arg(prefix)
                    .arg(::getpid())
                    .arg(QRandomGenerator::global()->bounded(100000))),
          account_(QStringLiteral("'%1'@'127.0.0.1'").arg(user_)) {
        // Every settings file written for this account uses this same fixed password.
        root_.Exec(QStringLiteral("create user %1 identified by '%2'").arg(account_, Password()));
        for (const QString& on : grantsOn) {
            // Only SELECT is ever granted, once per entry; an entry such as `db`.* covers a whole
            // database, `db`.table a single table.
            root_.Exec(QStringLiteral("grant select on %1 to %2").arg(on, account_));
        }
    }
    // 'if exists' keeps the drop from failing when the account is already gone.
    ~RestrictedAccount() { root_.Exec(QStringLiteral("drop user if exists ") + account_); }
    // Copying is forbidden, so exactly one object drops the account.
    RestrictedAccount(const RestrictedAccount&) = delete;
    RestrictedAccount& operator=(const RestrictedAccount&) = delete;

    const QString& User() const { return user_; }
    static QString Password() { return QStringLiteral("restricted-pw-9"); }
    // A settings file for this account on database.
    QString WriteSettings(const QString& folder, const QString& database,
                          const QStringList& lines) const {
        // The file names the host and port the root session uses, with this account's user and
        // password in place of the test database's own.
        const TestServer& server = TestServer::Get();
        return WriteSettingsFile(folder, server.host, server.port, database, user_, Password(),
                                 lines);
    }

private:
    RootSession root_;
    QString user_;
    QString account_;
};

// Each test gets a fresh database holding a hospital row, one patient with a visit today and a
// MOPH token row, plus a temporary folder for the settings file and the speech output.
class DeskCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        db.Exec("insert into opdconfig (hospitalcode, hospitalname) values ('99999', 'ทดสอบ')");
        // The patient's identifiers and names are the constants above, so a test can search the
        // check's output for every one of them.
        db.Exec(QStringLiteral("insert into patient (hn, pname, fname, lname, cid, birthday, sex) "
                               "values (%1, 'นาย', %2, %3, %4, '1980-01-01', '1')")
                    .arg(TestDatabase::Quote(kHn), TestDatabase::Quote(kFirstName),
                         TestDatabase::Quote(kLastName), TestDatabase::Quote(kCid)));
        // The visit belongs to that patient, is dated today and has queue number 4242.
        db.Exec(QStringLiteral("insert into ovst (vn, hn, vstdate, vsttime, oqueue) values (%1, "
                               "%2, curdate(), curtime(), 4242)")
                    .arg(TestDatabase::Quote(kVn), TestDatabase::Quote(kHn)));
        // A token row dated today whose script column holds kToken.
        db.Exec(QStringLiteral("insert into line_token_script (sqlno, sqlname, linetoken, "
                               "dayscript, sqlscript) values (1, 'moph_user', "
                               "'get_moph_access_token', curdate(), %1)")
                    .arg(TestDatabase::Quote(kToken)));
    }

    // The working set-up: speech into a folder, MOPH on the stand-in, calls logged.
    QStringList Working() const {
        // Both MOPH hosts point at MophStandin's URL and its CA file is trusted, so the resolve
        // and certificate items can pass; log_calls=1 turns on the call log, which the
        // board.call_log item and the INSERT grant on varnel_call then need.
        const MophStandin& moph = MophStandin::Get();
        return {QStringLiteral("[SPEECH]"),
                QStringLiteral("output=") + folder.filePath(QStringLiteral("spoken")),
                QStringLiteral("[MOPH]"),
                QStringLiteral("token_host=") + moph.url,
                QStringLiteral("alert_host=") + moph.url,
                QStringLiteral("ca_file=") + moph.caFile,
                QStringLiteral("[BOARD]"),
                QStringLiteral("log_calls=1")};
    }

    // Working() with the lines of a key replaced (or added to its section): "SECTION/key=value",
    // and an empty value removes the key.
    QStringList WorkingWith(const QStringList& changes) const {
        // Worked example: "SPEECH/repeat=9" removes every line starting "repeat=", finds
        // "[SPEECH]" at index 0 and inserts "repeat=9" at index 1; "EXTRA/x=1" finds no "[EXTRA]"
        // and appends the header and the line at the end; "SPEECH/output=" only removes.
        QStringList lines = Working();
        for (const QString& change : changes) {
            // section with a single start index keeps every later field, so a value that holds
            // slashes, such as a file path, stays whole.
            const QString section = change.section(u'/', 0, 0);
            const QString line = change.section(u'/', 1);
            const QString key = line.section(u'=', 0, 0) + u'=';
            // The key is matched together with its '=' so "output=" leaves a key such as
            // "output_x=" alone; matching ignores sections, so the key goes from every section.
            lines.removeIf([&](const QString& l) { return l.startsWith(key); });
            if (line.section(u'=', 1).isEmpty()) {
                continue;
            }
            // Inserted right after the header, so the new line falls inside that section whatever
            // follows it.
            const qsizetype at = lines.indexOf(u'[' + section + u']');
            if (at < 0) {
                lines << u'[' + section + u']' << line;
            } else {
                lines.insert(at + 1, line);
            }
        }
        return lines;
    }

    // db.WriteSettings writes a settings file for the test database with lines added and returns
    // its path; the desk check then runs in this process.
    TChecklist Check(const QStringList& lines) {
        const QString path = db.WriteSettings(folder.path(), lines);
        return RunDeskCheck(DeskSettingsFileAt(path));
    }

    TestDatabase db;
    QTemporaryDir folder;
};

// The whole checklist as text, appended to failing expectations so the log shows every item and
// not only the one asserted on.
std::string Listed(const TChecklist& list) {
    return S(ChecklistText(list));
}

// The expected ids fix both the set of items and their order: sixteen of them, from the settings
// file through database, speech and MOPH to the board.
TEST_F(DeskCheck, AWorkingSetUpPassesEveryItem) {
    const TChecklist list = Check(Working());
    EXPECT_TRUE(list.Passed()) << Listed(list);
    QStringList ids;
    for (const TCheckItem& item : list.items) {
        EXPECT_EQ(item.state, TCheckState::Pass) << Listed(list);
        ids << item.id;
    }
    EXPECT_EQ(ids, (QStringList{"settings.file", "settings.values", "settings.unknown",
                                "database.reachable", "database.version", "database.clock",
                                "database.tables", "database.grants", "database.indexes",
                                "database.thai", "speech.voice", "speech.sentence", "speech.output",
                                "moph.resolve", "moph.certificate", "board.call_log"}));
    // The fixture holds exactly one patient, whose names are Thai, so the count reads 1 of 1.
    EXPECT_NE(S(list.Find("database.thai")->detail).find("1 of 1 names in Thai"),
              std::string::npos);
    // The rolled-back row left nothing, and the probe left the speech folder empty.
    EXPECT_EQ(S(db.Scalar("select count(*) from varnel_call")), "0");
    EXPECT_TRUE(QDir(folder.filePath("spoken")).isEmpty(QDir::Files));
}

// One broken set-up in the table of EachBrokenSettingFailsItsOwnItem.
struct TBrokenCase {
    const char* name;
    QStringList changes; // to the working settings, as WorkingWith takes them
    const char* item;    // the item that fails
    const char* reason;  // a piece of its English reason
};

// One broken thing at a time: its own item fails with its own reason, and the rest pass.
TEST_F(DeskCheck, EachBrokenSettingFailsItsOwnItem) {
    // An empty regular file: a folder below it, a-file/spoken, can never be created, which gives
    // the output item a folder it cannot write.
    const QString file = folder.filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    // Each case changes the working settings through WorkingWith; an empty value, as in
    // MOPH/ca_file=, removes the key, so the MophStandin CA file is no longer trusted.
    const QList<TBrokenCase> cases = {
        {"wrong password",
         {QStringLiteral("SECURITY/password_tavix=") +
          EncryptPassword(QStringLiteral("not-the-password"))},
         "database.reachable",
         "refused the user or password"},
        {"unusable repeat",
         {QStringLiteral("SPEECH/repeat=9")},
         "settings.values",
         "[SPEECH] repeat=9 (1..5)"},
        {"no sound device and no folder",
         {QStringLiteral("SPEECH/output="), QStringLiteral("SPEECH/device=varnel_no_such_pcm")},
         "speech.output",
         "No sound device opens and no [SPEECH] output folder is set"},
        {"a folder that cannot be made",
         {QStringLiteral("SPEECH/output=") + file + "/spoken"},
         "speech.output",
         "The speech output folder cannot be written"},
        {"an untrusted MOPH certificate",
         {QStringLiteral("MOPH/ca_file=")},
         "moph.certificate",
         "certificate"},
        {"a MOPH host that does not resolve",
         {QStringLiteral("MOPH/token_host=https://varnel-no-such-host.invalid"),
          QStringLiteral("MOPH/alert_host=https://varnel-no-such-host.invalid")},
         "moph.resolve",
         "cannot be resolved"},
    };
    // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
    for (const TBrokenCase& broken : cases) {
        SCOPED_TRACE(broken.name);
        // Each case starts again from Working(), never from the previous case's changes.
        const TChecklist list = Check(WorkingWith(broken.changes));
        EXPECT_FALSE(list.Passed());
        const TCheckItem* item = list.Find(broken.item);
        ASSERT_NE(item, nullptr) << Listed(list);
        EXPECT_EQ(item->state, TCheckState::Fail) << Listed(list);
        // Only a piece of the English reason is matched; the Thai reason and both actions merely
        // have to be non-empty, so each failing item carries both languages.
        EXPECT_NE(S(item->reason.en).find(broken.reason), std::string::npos) << Listed(list);
        EXPECT_FALSE(item->reason.th.isEmpty());
        EXPECT_FALSE(item->action.en.isEmpty());
        EXPECT_FALSE(item->action.th.isEmpty());
        // Warnings are allowed in the other items; only a second Fail breaks the case.
        for (const TCheckItem& other : list.items) {
            if (other.id != broken.item) {
                EXPECT_NE(other.state, TCheckState::Fail) << S(other.id) << "\n" << Listed(list);
            }
        }
    }
}

// A misspelt key in a known section and a whole unknown section raise only a Warn on
// settings.unknown, and Passed() still holds; the reason names the key with its section, and the
// unknown section by its header alone.
TEST_F(DeskCheck, AnUnknownKeyIsAWarningThatStillPasses) {
    const TChecklist list =
        Check(WorkingWith({QStringLiteral("SPEECH/repaet=2"), QStringLiteral("EXTRA/x=1")}));
    EXPECT_TRUE(list.Passed()) << Listed(list);
    const TCheckItem* item = list.Find("settings.unknown");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->state, TCheckState::Warn);
    EXPECT_NE(S(item->reason.en).find("[SPEECH] repaet; [EXTRA]"), std::string::npos)
        << S(item->reason.en);
}

// Removing a table and a column from the fixture's schema fails database.tables; the reason lists
// the column as table.column and the table by its name.
TEST_F(DeskCheck, AMissingTableAndColumnAreNamed) {
    db.Exec("drop table ptcardno");
    db.Exec("alter table ovst drop column main_dep_queue");
    const TChecklist list = Check(Working());
    const TCheckItem* item = list.Find("database.tables");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->state, TCheckState::Fail) << Listed(list);
    EXPECT_NE(S(item->reason.en).find("ovst.main_dep_queue, ptcardno"), std::string::npos)
        << S(item->reason.en);
}

// The reason names the index by table and columns together with the lookup it serves, and the
// detail carries the lookup times, matched here on "queue ".
TEST_F(DeskCheck, AMissingIndexIsNamedWithTheLookupTimes) {
    db.Exec("alter table ovst drop index ix_ovst_vstdate_oqueue");
    const TChecklist list = Check(Working());
    const TCheckItem* item = list.Find("database.indexes");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->state, TCheckState::Fail) << Listed(list);
    EXPECT_NE(S(item->reason.en).find("ovst(vstdate,oqueue) for the queue number"),
              std::string::npos)
        << S(item->reason.en);
    EXPECT_NE(S(item->detail).find("queue "), std::string::npos);
}

// An account that may only read: the call log and the MOPH token row are turned on and need
// more; the rolled-back row fails too, and each missing grant is named.
TEST_F(DeskCheck, AMissingGrantIsNamedForWhatNeedsIt) {
    // This account can read the whole database but write nothing, so every feature that writes has
    // its grant named.
    const RestrictedAccount reader(QStringLiteral("vchk"), {"`" + db.Name() + "`.*"});
    const QString path = reader.WriteSettings(folder.path(), db.Name(), Working());
    const TChecklist list = RunDeskCheck(DeskSettingsFileAt(path));
    const TCheckItem* grants = list.Find("database.grants");
    ASSERT_NE(grants, nullptr);
    EXPECT_EQ(grants->state, TCheckState::Fail) << Listed(list);
    const std::string reason = S(grants->reason.en);
    // Each missing grant is named with its privilege, its object and, in brackets, the feature
    // that needs it; %1 becomes the database name.
    for (const QString& missing :
         {QStringLiteral("INSERT on %1.varnel_call (the call log)"),
          QStringLiteral("INSERT on %1.line_token_script (the MOPH token row)"),
          QStringLiteral("UPDATE on %1.serial (the MOPH token row)"),
          QStringLiteral("LOCK TABLES on %1.* (the MOPH token row)")}) {
        EXPECT_NE(reason.find(S(missing.arg(db.Name()))), std::string::npos) << reason;
    }
    // SELECT is held, so it must not appear among the missing grants.
    EXPECT_EQ(reason.find("SELECT"), std::string::npos) << reason;
    // The suggested action is a GRANT statement, here the INSERT on the call log.
    EXPECT_NE(S(grants->action.en).find("GRANT INSERT ON " + S(db.Name()) + ".varnel_call"),
              std::string::npos);
    // Logging is turned on by Working(), so the call-log item fails as well.
    EXPECT_EQ(list.Find("board.call_log")->state, TCheckState::Fail);
}

// The program itself, as IT runs it.
class CheckCommand : public DeskCheck {
protected:
    // Exit status and both output streams of one run of a program.
    struct TRun {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Waits up to 60 s; on a timeout the expectation fails, but whatever the process wrote so far
    // is still returned.
    TRun Run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << S(program);
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }
    // The program copied into a folder of its own, beside a settings file, as the demo does.
    QString ProgramBeside(const QStringList& lines) {
        db.WriteSettings(folder.path(), lines);
        const QString program = folder.filePath(QStringLiteral("varnel"));
        QFile::remove(program);
        EXPECT_TRUE(QFile::copy(QStringLiteral(VARNEL_PROGRAM), program));
        return program;
    }
};

// The first run asks for JSON: settings_file must be the Varnel-WIN32.ini next to the copy, and
// the first item's detail must say it was found in the program folder.
TEST_F(CheckCommand, FindsTheSettingsBesideTheProgramPrintsJsonAndPrintsNothingSecret) {
    const QString program = ProgramBeside(Working());
    const TRun json = Run(program, {"--check", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.out.toStdString() << json.err.toStdString();
    const auto parsed = nlohmann::ordered_json::parse(json.out.toStdString());
    EXPECT_EQ(parsed["program"], "varnel");
    EXPECT_EQ(parsed["passed"], true);
    EXPECT_EQ(parsed["settings_file"], S(folder.filePath("Varnel-WIN32.ini")));
    EXPECT_NE(parsed["items"][0]["detail"].get<std::string>().find("the program folder"),
              std::string::npos);

    // A wrong password: the text list, exit status 1.
    db.WriteSettings(folder.path(),
                     WorkingWith({QStringLiteral("SECURITY/password_tavix=") +
                                  EncryptPassword(QStringLiteral("Wr0ng-Pass-77"))}));
    // The settings were rewritten beside the same copy, so this run reads the wrong password;
    // without --json the list comes as text, the failing item marked with ✗, and the exit status
    // is 1.
    const TRun text = Run(program, {"--check"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.indexOf("✗ เชื่อมต่อฐานข้อมูล / Database reachable"), -1)
        << text.out.toStdString();

    const TestServer& server = TestServer::Get();
    // Each secret and personal value, the passwords both plain and in their stored encrypted form,
    // is searched for as UTF-8 bytes in both streams of both runs.
    for (const QString& secret :
         {server.password, EncryptPassword(server.password), QStringLiteral("Wr0ng-Pass-77"),
          EncryptPassword(QStringLiteral("Wr0ng-Pass-77")), kToken, kHn, kVn, kCid, kFirstName,
          kLastName}) {
        for (const QByteArray& out : {json.out, json.err, text.out, text.err}) {
            EXPECT_EQ(out.indexOf(secret.toUtf8()), -1) << S(secret) << "\n" << out.toStdString();
        }
    }
}

// The workstation's clock ten minutes ahead of the server's (faketime around the program).
TEST_F(CheckCommand, ClocksApartFailTheClockItem) {
    // faketime -f +10m runs the copy with its clock 600 s ahead of the server's; the program and
    // its arguments follow faketime's own.
    const QString program = ProgramBeside(Working());
    // In the sanitized build libfaketime is loaded ahead of the sanitizer's runtime.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The option is appended after a colon to any ASAN_OPTIONS already set instead of replacing
    // them.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":verify_asan_link_order=0"));
    const TRun ahead =
        Run(QStringLiteral("faketime"), {"-f", "+10m", program, "--check", "--json"}, environment);
    // A failed item makes the exit status 1.
    EXPECT_EQ(ahead.exitCode, 1) << ahead.out.toStdString() << ahead.err.toStdString();
    const auto parsed = nlohmann::ordered_json::parse(ahead.out.toStdString());
    bool found = false;
    for (const auto& item : parsed["items"]) {
        if (item["id"] == "database.clock") {
            found = true;
            EXPECT_EQ(item["status"], "fail");
            EXPECT_NE(item["reason"]["en"].get<std::string>().find("more than 60 s apart"),
                      std::string::npos);
            // The detail holds the measured gap in seconds, so it contains 600 followed by a
            // decimal point.
            EXPECT_NE(item["detail"].get<std::string>().find("600."), std::string::npos)
                << item["detail"];
        } else if (item["id"] != "moph.certificate") {
            EXPECT_NE(item["status"], "fail") << item.dump();
        }
    }
    EXPECT_TRUE(found);
}

// espeak-ng's data without Thai (ESPEAK_DATA_PATH, which the library reads): the voice the desk
// chooses is not there.
TEST_F(CheckCommand, AMissingVoiceFailsTheVoiceItem) {
    const QString program = ProgramBeside(Working());
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QProcess copy;
    // The installed data folder is copied with cp -r, so the Thai files can be removed from the
    // copy alone.
    copy.start(QStringLiteral("cp"), {"-r", EspeakInfo().dataPath, data.path()});
    ASSERT_TRUE(copy.waitForFinished(60000));
    const QString copied = data.filePath(QStringLiteral("espeak-ng-data"));
    // Removing lang/tai and th_dict leaves the copy without the Thai language.
    ASSERT_TRUE(QDir(copied + "/lang/tai").removeRecursively());
    QFile::remove(copied + "/th_dict");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable names the folder that holds the copy, espeak-ng-data, not the copy itself.
    environment.insert(QStringLiteral("ESPEAK_DATA_PATH"), data.path());
    const TRun run = Run(program, {"--check", "--json"}, environment);
    EXPECT_EQ(run.exitCode, 1);
    const auto parsed = nlohmann::ordered_json::parse(run.out.toStdString());
    bool found = false;
    for (const auto& item : parsed["items"]) {
        if (item["id"] == "speech.voice") {
            found = true;
            EXPECT_EQ(item["status"], "fail");
            EXPECT_NE(item["reason"]["en"].get<std::string>().find("has no Thai voice"),
                      std::string::npos)
                << item.dump();
        } else {
            // Every item other than the voice must not fail.
            EXPECT_NE(item["status"], "fail") << item.dump();
        }
    }
    EXPECT_TRUE(found);
}

// The board server's check: its account, its listeners and its fonts.
class BoardCheck : public ::testing::Test {
protected:
    // BoardCheck writes settings the same way as DeskCheck, but runs RunBoardCheck on a
    // TSettingsFileFound whose where label is given in Thai and English.
    QString Settings(const QStringList& lines) { return db.WriteSettings(folder.path(), lines); }
    TChecklist Check(const QStringList& lines) {
        TSettingsFileFound found;
        found.path = Settings(lines);
        found.where = {QStringLiteral("ที่ระบุ"), QStringLiteral("named")};
        return RunBoardCheck(found);
    }
    TestDatabase db;
    QTemporaryDir folder;
};

TEST_F(BoardCheck, AWorkingBoardPassesAndEachFaultFailsItsOwnItem) {
    // Port 0 on both listeners lets the system pick free ports, so a working board passes all
    // eleven items.
    const TChecklist working =
        Check({"[BOARD]", "listen=127.0.0.1:0", "[STATS]", "listen=127.0.0.1:0"});
    EXPECT_TRUE(working.Passed()) << Listed(working);
    EXPECT_EQ(working.items.size(), 11) << Listed(working);

    // A port another program holds.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    // A socket bound to loopback port 0 and listening; getsockname then reads the port the system
    // chose, and the next check is told to use it while the socket still holds it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    const QString port = QString::number(ntohs(address.sin_port));
    // The check must fail with the system's own error text for the busy port; the socket is closed
    // only afterwards.
    const TChecklist busy = Check({"[BOARD]", "listen=127.0.0.1:" + port});
    ::close(held);
    EXPECT_EQ(busy.Find("board.listen")->state, TCheckState::Fail) << Listed(busy);
    EXPECT_NE(S(busy.Find("board.listen")->reason.en).find("Address already in use"),
              std::string::npos);

    // The board server itself on its address: the check knows it by its answer.
    {
        // A real board server on a system-chosen port, which Start returns; the check tries the
        // same address, finds the board server answering and passes instead of reporting the port
        // busy. The server object goes out of scope at the end of the block, before the next
        // checks.
        TBoardSettings settings = ReadBoardSettings(Settings({"[BOARD]", "listen=127.0.0.1:0"}));
        TBoardServer server(settings);
        const QString running = QString::number(server.Start());
        const TChecklist held = Check({"[BOARD]", "listen=127.0.0.1:" + running});
        EXPECT_EQ(held.Find("board.listen")->state, TCheckState::Pass) << Listed(held);
        EXPECT_NE(S(held.Find("board.listen")->detail).find("held by a running board server"),
                  std::string::npos);
    }

    // Only the regular font points at a missing file, so board.font fails while board.font_bold
    // still passes.
    const TChecklist noFont =
        Check({"[BOARD]", "listen=127.0.0.1:0", "font=" + folder.filePath("no-such-font.ttf")});
    EXPECT_EQ(noFont.Find("board.font")->state, TCheckState::Fail) << Listed(noFont);
    EXPECT_EQ(noFont.Find("board.font_bold")->state, TCheckState::Pass);

    // An unusable value fails settings.values, whose reason quotes the section and the line.
    const TChecklist unusable = Check({"[BOARD]", "names=everything"});
    EXPECT_EQ(unusable.Find("settings.values")->state, TCheckState::Fail);
    EXPECT_NE(S(unusable.Find("settings.values")->reason.en).find("[BOARD] names=everything"),
              std::string::npos);
}

// SELECT only on patient and ovst; the board also reads varnel_call, so that grant is named and
// the granted tables are not.
TEST_F(BoardCheck, AnAccountThatCannotReadTheLogFailsTheGrants) {
    const RestrictedAccount board(QStringLiteral("vbrd"),
                                  {"`" + db.Name() + "`.patient", "`" + db.Name() + "`.ovst"});
    TSettingsFileFound found;
    found.path = board.WriteSettings(folder.path(), db.Name(), {"[BOARD]", "listen=127.0.0.1:0"});
    const TChecklist list = RunBoardCheck(found);
    const TCheckItem* grants = list.Find("database.grants");
    ASSERT_NE(grants, nullptr) << Listed(list);
    EXPECT_EQ(grants->state, TCheckState::Fail) << Listed(list);
    EXPECT_NE(S(grants->reason.en).find("SELECT on " + S(db.Name()) + ".varnel_call"),
              std::string::npos)
        << S(grants->reason.en);
    EXPECT_EQ(S(grants->reason.en).find(".patient"), std::string::npos);
}

} // namespace

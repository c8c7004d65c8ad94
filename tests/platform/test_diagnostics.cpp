// The diagnostics log's file: its lines, its rotation at its size, its settings, a disk that
// will not take it, and the two helpers that keep values out of it.
#include "platform/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Converts to std::string so that EXPECT_EQ compares std::strings and gtest prints the logged
// text, Thai included, in failure messages.
std::string S(const QString& text) {
    return text.toStdString();
}

// Gives an empty string when the file cannot be opened, so a missing log reads as empty and the
// contains or regex checks fail instead of the test stopping.
QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each test gets a fresh temporary folder. TearDown calls Stop, so a test that fails before its
// own Stop does not leave the log running into the next test.
class DiagnosticsFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    void TearDown() override { Diagnostics::Stop(); }
    // The rotation test lists the files by the name varnel-diagnostics.log, so that test and
    // Diagnostics::kFileName must agree.
    QString Path() const { return folder.filePath(QString::fromLatin1(Diagnostics::kFileName)); }
    QTemporaryDir folder;
};

TEST_F(DiagnosticsFile, ALineIsTheTimeALevelAnEventAndItsFieldsQuotedWhereNeeded) {
    // Empty braces give the default settings. The Debug line below relies on the default level
    // being above Debug.
    Diagnostics::StartFile(Path(), {});
    Diagnostics::Info("call.sound_failed",
                      {{"call", 7},
                       {"ms", 1234LL},
                       {"error", QStringLiteral("ไม่มีเสียง \"default\"\rsecond line")},
                       {"empty", ""}});
    Diagnostics::Debug("db.connect_failed", {{"tries", 3}}); // not at the default level
    // The file is read only after Stop. The pattern below anchors the whole file, so exactly one
    // line may be in it.
    Diagnostics::Stop();
    const QString log = Read(Path());
    // A timestamp with milliseconds, then the level, the event and the fields in the order given.
    // Numbers stand bare. The double quotes and the carriage return inside the error value appear
    // as backslash-quote and backslash-r, and the empty value is written as two double quotes.
    static const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO call\\.sound_failed call=7 "
        "ms=1234 error=\"ไม่มีเสียง \\\\\"default\\\\\"\\\\rsecond line\" empty=\"\"\n$"));
    EXPECT_TRUE(line.match(log).hasMatch()) << S(log);
    // Stopped: nothing more is written.
    Diagnostics::Info("late.line");
    // Reading the file again shows that a call after Stop neither reopens the file nor throws.
    EXPECT_FALSE(Read(Path()).contains(QStringLiteral("late.line")));
}

TEST_F(DiagnosticsFile, TheFileRotatesBeforeItPassesItsSizeAndKeepsItsNumberOfFiles) {
    Diagnostics::TSettings settings;
    // Three files of 16 KiB keep at most 48 KiB, so the loop below forces several rotations and
    // the oldest lines must be dropped.
    settings.maxBytes = 16 * 1024;
    settings.files = 3;
    settings.level = Diagnostics::TLevel::Debug;
    Diagnostics::StartFile(Path(), settings);
    const QString padding(60, QLatin1Char('x'));
    for (int i = 0; i < 1000; ++i) { // about 100 bytes a line: six files' worth
        Diagnostics::Debug("test.line", {{"n", i}, {"padding", padding}});
    }
    Diagnostics::Stop();
    const QDir dir(folder.path());
    // Sorted by name, the list is the current file, then .1 and .2. No .3 is left, so with files =
    // 3 the current file counts as one of the three.
    EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name),
              (QStringList{"varnel-diagnostics.log", "varnel-diagnostics.log.1",
                           "varnel-diagnostics.log.2"}));
    // Every file, the current one included, stays at or under maxBytes, so rotation happens before
    // a line would cross the size.
    for (const QString& name : dir.entryList(QDir::Files)) {
        EXPECT_LE(QFileInfo(dir.filePath(name)).size(), settings.maxBytes) << S(name);
    }
    // The newest lines are in the current file, the oldest kept in .2, none lost between.
    const QString current = Read(Path());
    EXPECT_TRUE(current.contains(QStringLiteral(" n=999 "))) << S(current.right(300));
    // The files are joined oldest first, so the n values must rise by one with no gap.
    const QString all = Read(Path() + ".2") + Read(Path() + ".1") + current;
    static const QRegularExpression number(QStringLiteral(" n=(\\d+) "));
    int expected = -1;
    for (auto it = number.globalMatch(all); it.hasNext();) {
        const int n = it.next().captured(1).toInt();
        if (expected >= 0) {
            EXPECT_EQ(n, expected);
        }
        expected = n + 1;
    }
    EXPECT_EQ(expected, 1000);
    // A full file is at least three quarters of its size.
    EXPECT_GT(QFileInfo(Path() + ".1").size(), settings.maxBytes * 3 / 4);
}

TEST_F(DiagnosticsFile, AFolderThatCannotBeWrittenCostsTheLinesNotTheProgram) {
    const QString missing = folder.filePath(QStringLiteral("gone/varnel-diagnostics.log"));
    // The folder "gone" does not exist yet, so the first write has nowhere to go.
    Diagnostics::StartFile(missing, {});
    Diagnostics::Info("lost.line");
    QThread::msleep(200); // the writer has tried
    // The folder comes; a line after the retry's second gets in, saying how many were lost.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("gone")));
    // 1200 ms is longer than the one-second retry, so the writer has retried and found the folder
    // before kept.line is logged.
    QThread::msleep(1200);
    Diagnostics::Info("kept.line");
    Diagnostics::Stop();
    const QString log = Read(missing);
    EXPECT_FALSE(log.contains(QStringLiteral("lost.line")));
    // The gap line counts the one line that could not be written, and it comes before kept.line.
    EXPECT_TRUE(log.contains(QStringLiteral("log.gap unwritten_lines=1"))) << S(log);
    EXPECT_TRUE(log.contains(QStringLiteral("kept.line"))) << S(log);
}

TEST_F(DiagnosticsFile, TheLogSectionOfTheSettingsFileSetsLevelSizeAndFiles) {
    struct Case {
        QString lines;
        Diagnostics::TLevel level;
        std::int64_t maxBytes;
        int files;
    };
    const Diagnostics::TSettings defaults;
    // Each case gives the INI text and the level, size and file count expected from it. max_kb=256
    // becomes 256 * 1024 = 262144 bytes. The level word is matched regardless of case, and an
    // unknown word gives Info. max_kb=2, files=0, a non-number and a negative count each fall back
    // to that field's default, without affecting the other fields.
    const QList<Case> cases = {
        {"", defaults.level, defaults.maxBytes, defaults.files},
        {"[LOG]\nlevel=debug\nmax_kb=256\nfiles=3\n", Diagnostics::TLevel::Debug, 256 * 1024, 3},
        {"[LOG]\nlevel=DEBUG\n", Diagnostics::TLevel::Debug, defaults.maxBytes, defaults.files},
        {"[LOG]\nlevel=verbose\nmax_kb=2\nfiles=0\n", Diagnostics::TLevel::Info, defaults.maxBytes,
         defaults.files},
        {"[LOG]\nmax_kb=lots\nfiles=-4\n", Diagnostics::TLevel::Info, defaults.maxBytes,
         defaults.files},
    };
    // The same file is rewritten with Truncate for each case, so no key from an earlier case
    // carries over.
    const QString ini = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
    for (const Case& c : cases) {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.lines.toUtf8());
        file.close();
        const Diagnostics::TSettings read = Diagnostics::SettingsFromFile(ini);
        EXPECT_EQ(read.level, c.level) << S(c.lines);
        EXPECT_EQ(read.maxBytes, c.maxBytes) << S(c.lines);
        EXPECT_EQ(read.files, c.files) << S(c.lines);
    }
    // No file at all, or a folder where the file should be: the defaults, no error.
    EXPECT_EQ(Diagnostics::SettingsFromFile(folder.filePath(QStringLiteral("none.ini"))).files,
              defaults.files);
    // Here the folder's own path is passed where a file is expected.
    EXPECT_EQ(Diagnostics::SettingsFromFile(folder.path()).maxBytes, defaults.maxBytes);
}

// Text in straight, double or curly quotes becomes '…'. The 12- and 13-digit numbers become #.
// Short numbers, such as status 500, code 111 and port 8443, stay, as does an address that is not
// in quotes.
TEST(DiagnosticsText, QuotedValuesAndLongNumbersAreTakenOutOfFreeText) {
    const QList<std::pair<QString, QString>> cases = {
        {"Duplicate entry '650000012' for key 'PRIMARY'", "Duplicate entry '…' for key '…'"},
        {"หมายเลขคิวต้องเป็นตัวเลข: \"สมชาย\"\rThe queue number must be a whole number.",
         "หมายเลขคิวต้องเป็นตัวเลข: '…'\rThe queue number must be a whole number."},
        {"ติดต่อฐานข้อมูลไม่ได้ (127.0.0.1:33306)\rCan't connect to server on '127.0.0.1' (111)",
         "ติดต่อฐานข้อมูลไม่ได้ (127.0.0.1:33306)\rCan't connect to server on '…' (111)"},
        {"visit 691212000012 of 1100000000011", "visit # of #"},
        {"The server 127.0.0.1:8443 answered with status 500",
         "The server 127.0.0.1:8443 answered with status 500"},
        {"ชื่อ “วิลาวัลย์” ‘ฉัตร’", "ชื่อ '…' '…'"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(S(Diagnostics::WithoutPatientData(text)), S(expected));
    }
}

// The result is the statement's keyword in upper case plus the table after FROM, INTO, UPDATE or
// TABLES. A SET STATEMENT … FOR prefix is skipped for the inner statement. A SET with no table
// gives just SET, quoted text is never copied, and a blank statement gives "?".
TEST(DiagnosticsText, AStatementIsNamedByItsFirstWordAndTableNeverItsValues) {
    const QList<std::pair<QString, QString>> cases = {
        {"select fname, lname from patient where hn=?", "SELECT patient"},
        {"insert into varnel_call (desk, vn) values (?, ?)", "INSERT varnel_call"},
        {"UPDATE serial set serial_no=? where name=?", "UPDATE serial"},
        {"LOCK TABLES serial WRITE", "LOCK serial"},
        {"SET STATEMENT max_statement_time=10 FOR select id from varnel_call",
         "SELECT varnel_call"},
        {"set names tis620", "SET"},
        {"select \"สมชาย\" from dual", "SELECT dual"},
        {"  ", "?"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(S(Diagnostics::StatementKind(text)), S(expected));
    }
}

} // namespace

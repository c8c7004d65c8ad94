// The stored database password (SHA-1, RC4, Base64 over code page 874), INI files read and
// written with their values as they stand, the form-state file, and text conversions.
#include "platform/AppPaths.h"
#include "platform/FormStorage.h"
#include "data/ConnectionSettings.h"
#include "data/StoredPassword.h"
#include "platform/Convert.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Speech.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

// Converts to std::string so that failure messages print the Thai text and EXPECT_EQ compares
// std::strings.
std::string S(const QString& text) {
    return text.toStdString();
}

// QByteArray::fromHex skips characters that are not hex digits, so the test literals must be pure
// hex.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Truncate makes the file hold exactly these bytes, whatever was there before. If the open fails,
// the ASSERT ends the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives empty bytes when the path cannot be opened, so before-and-after comparisons still have
// something to compare.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message of the EVarnelError that work throws; empty when it throws none.
QString ErrorOf(const std::function<void()>& work) {
    // Only EVarnelError is caught. Any other exception escapes and fails the test. An empty
    // message is swapped for a placeholder, so callers that expect a non-empty result still see
    // that something was thrown.
    try {
        work();
    } catch (const EVarnelError& e) {
        return e.Message().isEmpty() ? QStringLiteral("(empty message)") : e.Message();
    }
    return {};
}

// True when a message names the file in both languages' lines.
bool NamesInThaiAndEnglish(const QString& message, const QString& path, const QString& thai,
                           const QString& english) {
    // The path is compared in native separators, the form a message shows to the operator.
    const QString shown = QDir::toNativeSeparators(path);
    // A message is expected as a Thai line, a carriage return, then an English line. The split
    // must be above zero, and each half must name the file on its own.
    const qsizetype split = message.indexOf(QLatin1Char('\r'));
    return split > 0 && message.left(split).contains(thai) && message.left(split).contains(shown) &&
           message.mid(split).contains(english) && message.mid(split).contains(shown);
}

TEST(Crypto, Sha1MatchesFips180Vectors) {
    // The 56-byte input below leaves no room in one 64-byte block for the padding and the length,
    // so it checks that the padding spills into a second block. The empty input checks zero
    // length.
    EXPECT_EQ(Sha1("abc").toHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").toHex(),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1("").toHex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Crypto, Rc4MatchesRfc6229KeystreamsAndStartsFreshPerObject) {
    const QByteArray zeros(32, '\0');
    // Passing zeros through RC4 returns the raw keystream, since XOR with zero changes nothing.
    // The two keys are 5 and 16 bytes long.
    EXPECT_EQ(TRc4(Hex("0102030405")).Apply(zeros).toHex(),
              "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
    EXPECT_EQ(TRc4(Hex("0102030405060708090a0b0c0d0e0f10")).Apply(zeros.left(16)).toHex(),
              "9ac7cc9a609d1ef7b2932899cde41b97");
    // The keystream continues within one object, so two halves equal the whole.
    TRc4 split(Hex("0102030405"));
    // Two Apply calls of 16 bytes on one object must equal one call of 32, so the object keeps its
    // keystream position between calls.
    QByteArray whole = split.Apply(zeros.left(16));
    whole += split.Apply(zeros.mid(16));
    EXPECT_EQ(whole.toHex(), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
}

TEST(Crypto, Base64MatchesRfc4648Vectors) {
    // The lengths cover every remainder modulo 3: none, one and two leftover bytes, giving no
    // padding, "==" and "=".
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(QByteArray(plain).toBase64(), QByteArray(encoded)) << plain;
        EXPECT_EQ(QByteArray::fromBase64(encoded), QByteArray(plain)) << encoded;
    }
}

TEST(StoredPassword, MatchesTheStoredFormBothWays) {
    // Computed independently of this code: RC4 under SHA-1("elk.woodpile.8193"), over the
    // code page 874 bytes, in Base64.
    const std::pair<QString, const char*> known[] = {
        {QStringLiteral("1234"), "CG0aFg=="},
        {QStringLiteral("P@ssw0rd!"), "aR9aUXDO3fIi"},
        {QStringLiteral("รหัสผ่าน"), "+pT46LsWfS8="},
        {QStringLiteral("sa"), "Sj4="},
        {QString(), ""},
    };
    // Each pair is checked both ways: encrypting gives exactly the stored text, and decrypting
    // that text gives the password back. The empty password maps to the empty string.
    for (const auto& [password, stored] : known) {
        EXPECT_EQ(S(EncryptPassword(password)), stored) << S(password);
        EXPECT_EQ(DecryptPassword(QString::fromLatin1(stored)), password) << stored;
    }
    // What is not Base64 of anything gives an unusable (empty) password, never a crash.
    for (const char* junk : {"not base64!", "***", "Zg=", "ก"}) {
        // "Zg=" has the wrong padding length and "ก" is outside the Base64 alphabet. Each must
        // decrypt to an empty QString.
        EXPECT_EQ(DecryptPassword(QString::fromUtf8(junk)), QString()) << junk;
    }
}

TEST(StoredPassword, RefusesWhatCodePage874CannotHoldAndKeepsTheFileAsItWas) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
    TConnectionSettings settings;
    settings.host = QStringLiteral("10.0.0.5");
    // Curly quotes, the ellipsis and the euro sign sit next to Thai. The read-back below holds
    // that code page 874 can store all of them.
    settings.password = QStringLiteral("รหัส“ok”…€");
    WriteConnectionSettings(path, settings);
    // The refused writes below must leave these bytes exactly as they are.
    const QByteArray before = ReadFile(path);
    EXPECT_EQ(ReadConnectionSettings(path).password, settings.password);

    // Each character named once, as the operator typed it (an emoji is one character).
    const std::pair<QString, QString> refused[] = {
        {QStringLiteral("pässwörd"), QStringLiteral("ä, ö")},
        {QStringLiteral("ab😀"), QStringLiteral("😀")},
        {QStringLiteral("éé"), QStringLiteral("é")},
        {QStringLiteral("ก\u0E5Cข"), QStringLiteral("\u0E5C")}, // not assigned in Thai
        {QStringLiteral("パス"), QStringLiteral("パ, ス")},
    };
    for (const auto& [password, named] : refused) {
        // The error names each offending character once, in the order typed, joined by ", ". "éé"
        // names é a single time. The emoji is one character even though it takes two UTF-16 units.
        const QString message = ErrorOf([&] { EncryptPassword(password); });
        EXPECT_TRUE(message.contains(QStringLiteral("รหัสผ่านมีอักขระที่เก็บไม่ได้ (%1)").arg(named)))
            << S(message);
        EXPECT_TRUE(message.contains(QStringLiteral("(%1) that cannot be stored").arg(named)))
            << S(message);

        TConnectionSettings changed = settings;
        changed.host = QStringLiteral("10.9.9.9");
        changed.user = QStringLiteral("nurse");
        changed.password = password;
        // The host and user are valid, yet the whole write must fail and the file must stay byte
        // for byte as it was, so nothing is written before the password is checked.
        EXPECT_NE(ErrorOf([&] { WriteConnectionSettings(path, changed); }), QString());
        EXPECT_EQ(ReadFile(path).toStdString(), before.toStdString()) << S(password);
        // A write to a path with no file yet must not leave a file behind.
        const QString fresh = folder.filePath(QStringLiteral("fresh.ini"));
        EXPECT_NE(ErrorOf([&] { WriteConnectionSettings(fresh, changed); }), QString());
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
}

// Something stands at the settings file's path that cannot be read as a file. All of these
// fail for root too.
struct TUnreadable {
    // Names the kind in failure messages.
    const char* what;
    // Creates that kind of object at the given path.
    std::function<void(const QString& path)> make;
};
// A folder, a FIFO and a dangling link are each not a readable regular file because of what they
// are, not because of permission bits, which root would bypass.
const TUnreadable kUnreadable[] = {
    {"a folder", [](const QString& path) { QDir().mkpath(path); }},
    {"a named pipe", [](const QString& path) { ::mkfifo(QFile::encodeName(path), 0644); }},
    {"a link to nothing",
     [](const QString& path) { QFile::link(path + QStringLiteral(".gone"), path); }},
};

TEST(IniFile, AFileThatCannotBeReadIsReportedNotTakenAsDefaults) {
    for (const TUnreadable& kind : kUnreadable) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
        kind.make(path);
        // QFileInfo::exists follows links, so a dangling link reports false there. That is why
        // isSymLink is accepted as well.
        ASSERT_TRUE(QFileInfo(path).isSymLink() || QFileInfo::exists(path)) << kind.what;
        // Each call must throw an error that names the path in both the Thai and the English line.
        const auto reported = [&](const std::function<void()>& work) {
            const QString message = ErrorOf(work);
            EXPECT_TRUE(NamesInThaiAndEnglish(message, path, QStringLiteral("อ่านไฟล์ตั้งค่าไม่ได้"),
                                              QStringLiteral("Cannot read the settings file")))
                << kind.what << ": " << S(message);
        };
        reported([&] { TIniFile ini(path); });
        reported([&] { ReadConnectionSettings(path); });
        reported([&] { SpeechOptionsFromSettings(path); });
        // Writing is checked as well: it must report the error, not replace the object at the
        // path.
        reported([&] { WriteConnectionSettings(path, TConnectionSettings()); });

        // The form-state store is made with the main window: it reports at its first use.
        std::unique_ptr<TFormStorage> store;
        // Building the store must not throw. Its error comes only from the first read or write.
        EXPECT_NO_THROW(store = std::make_unique<TFormStorage>(path)) << kind.what;
        if (store) {
            reported([&] { store->ReadString("start_f", "call_api_Checked", "x"); });
            reported([&] { store->WriteBool("start_f", "call_api_Checked", true); });
        }
        // After every attempt the path is still not a regular file, so no write replaced the
        // folder, the pipe or the link.
        EXPECT_FALSE(QFileInfo(path).isFile()) << kind.what << " was replaced";
    }

    // A file that is not there is a first run: the defaults.
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
    EXPECT_EQ(S(ReadConnectionSettings(missing).host), "127.0.0.1");
    EXPECT_EQ(S(SpeechOptionsFromSettings(missing).outputFolder), "");
    EXPECT_TRUE(TFormStorage(missing).ReadBool("start_f", "call_api_q_Checked", true));
}

// A write that fails leaves the values read and the file on disk as they were.
TEST(FormStorage, AWriteThatFailsIsReportedAndChangesNothing) {
    QTemporaryDir folder;
    // The name leaves no room for the temporary file a whole-file write goes through, so the
    // write fails while the file reads, also for root.
    const QString path = folder.filePath(QString(248, QLatin1Char('f')) + QStringLiteral(".ini"));
    // The exact bytes on disk, used to check the file after the failed writes below.
    const QByteArray before = "[start_f]\nback_department_name_Text=ห้องยา\n";
    WriteFile(path, before);
    // Reading works, because only the temporary file that a write goes through cannot be created.
    TFormStorage store(path);
    EXPECT_EQ(S(store.ReadString("start_f", "back_department_name_Text", "")), "ห้องยา");

    const QString message = ErrorOf([&] {
        store.WriteString("start_f", "back_department_name_Text", QStringLiteral("จุดคัดกรอง"));
    });
    EXPECT_TRUE(NamesInThaiAndEnglish(message, path, QStringLiteral("บันทึกไฟล์ตั้งค่าไม่ได้"),
                                      QStringLiteral("Cannot write the settings file")))
        << S(message);
    // WriteBool fails in the same way as WriteString.
    EXPECT_NE(ErrorOf([&] { store.WriteBool("start_f", "call_api_Checked", true); }), QString());

    // A window's values go together: none of them when the write fails.
    EXPECT_NE(ErrorOf([&] {
                  // Both keys go as one write. After the failure neither has changed:
                  // call_api_Checked stays unset and the department name is still the old one.
                  store.WriteValues("start_f", {{"call_api_Checked", "TRUE"},
                                                {"back_department_name_Text", "ห้องตรวจ"}});
              }),
              QString());

    // The store's own reads still give the old value, so a failed write leaves no changed copy in
    // memory.
    EXPECT_EQ(S(store.ReadString("start_f", "back_department_name_Text", "")), "ห้องยา");
    EXPECT_EQ(S(store.ReadString("start_f", "call_api_Checked", "unset")), "unset");
    EXPECT_EQ(ReadFile(path).toStdString(), before.toStdString());
    // A new store on the same path reads the same old value from disk.
    EXPECT_EQ(S(TFormStorage(path).ReadString("start_f", "back_department_name_Text", "")),
              "ห้องยา");
}

// A program folder the desk cannot write (as under Program Files), and the user's own folder.
class ReadOnlyProgramFolder : public testing::Test {
protected:
    // false marks the program folder as not writable. The user folder is placed under the
    // temporary home, and the fixture does not create it.
    ReadOnlyProgramFolder() {
        SetProgramFolderForTest(program_.path(), false);
        SetUserFolderForTest(UserFolder());
    }
    // These overrides hold for the whole process, so the destructor clears all three, the files
    // folder included, before the next test.
    ~ReadOnlyProgramFolder() override {
        SetProgramFolderForTest(QString(), false);
        SetUserFolderForTest(QString());
        SetFilesFolder(QString());
    }
    QString UserFolder() const { return home_.filePath(QStringLiteral(".config/Varnel")); }
    QString InProgram(const QString& name) const { return program_.filePath(name); }
    QString InUser(const QString& name) const { return QDir(UserFolder()).filePath(name); }

    QTemporaryDir program_;
    QTemporaryDir home_;
};

// The SPEECH and MOPH sections belong to no connection setting, so they show whether a connection
// save keeps keys it does not own.
const QByteArray kPlacedSettings = "[SECURITY]\nhost_tavix=10.1.1.1\ndb_tavix=hos2\n"
                                   "[SPEECH]\noutput=D:\\calls\n"
                                   "[MOPH]\ntoken_host=https://moph.example\n";

TEST_F(ReadOnlyProgramFolder, AFilePlacedByITIsReadAndItsKeysSurviveTheFirstWrite) {
    const QString name = QStringLiteral("Varnel-WIN32.ini");
    WriteFile(InProgram(name), kPlacedSettings);
    // With only the placed copy present, reading resolves to the program folder.
    EXPECT_EQ(S(ReadableFilePath(name)), S(InProgram(name)));
    EXPECT_EQ(S(ReadConnectionSettings(ReadableFilePath(name)).host), "10.1.1.1");
    EXPECT_EQ(S(SpeechOptionsFromSettings(ReadableFilePath(name)).outputFolder), "D:\\calls");
    // A file placed nowhere: the user's (a first run); reading creates nothing.
    EXPECT_EQ(S(ReadableFilePath("Pintrell_FORM.ini")), S(InUser("Pintrell_FORM.ini")));
    // Resolving a path for a file that is nowhere does not create the user folder.
    EXPECT_FALSE(QFileInfo::exists(UserFolder()));

    // The connection dialog saves: into the user's copy of the placed file.
    TConnectionSettings settings = ReadConnectionSettings(ReadableFilePath(name));
    settings.user = QStringLiteral("nurse");
    settings.password = QStringLiteral("ลับ");
    // The program folder is not writable, so writes go to the user's copy.
    const QString written = WritableFilePath(name);
    EXPECT_EQ(S(written), S(InUser(name)));
    WriteConnectionSettings(written, settings);
    // Once the user's copy exists, reads resolve to it.
    EXPECT_EQ(S(ReadableFilePath(name)), S(InUser(name)));
    const TConnectionSettings back = ReadConnectionSettings(ReadableFilePath(name));
    // The host and database survive from the placed file, and the SPEECH and MOPH keys follow
    // below, so the user's copy started as a full copy of the placed file.
    EXPECT_EQ(S(back.host), "10.1.1.1");
    EXPECT_EQ(S(back.database), "hos2");
    EXPECT_EQ(S(back.user), "nurse");
    EXPECT_EQ(S(back.password), "ลับ");
    EXPECT_EQ(S(SpeechOptionsFromSettings(ReadableFilePath(name)).outputFolder), "D:\\calls");
    EXPECT_EQ(S(TIniFile(ReadableFilePath(name)).ReadString("MOPH", "token_host", "")),
              "https://moph.example");
    // The placed file keeps its original bytes.
    EXPECT_EQ(ReadFile(InProgram(name)), kPlacedSettings);

    // IT staff's later edits are not the user's: the user's copy wins from now on.
    WriteFile(InProgram(name), "[SECURITY]\nhost_tavix=10.2.2.2\n");
    EXPECT_EQ(S(ReadConnectionSettings(ReadableFilePath(name)).host), "10.1.1.1");
    EXPECT_EQ(S(WritableFilePath(name)), S(InUser(name)));
    EXPECT_EQ(S(FilesFolder()), S(UserFolder()));
}

TEST_F(ReadOnlyProgramFolder, FormStateFollowsThePlacedFileIntoTheUsersFolder) {
    const QString name = QStringLiteral("Pintrell_FORM.ini");
    // Placed read-only, as files under a read-only program folder often are.
    WriteFile(InProgram(name), "[start_f]\nback_department_name_Text=ห้องยา\n"
                               "call_api_q_Checked=FALSE\n");
    // The placed file is made read-only for everyone. The check below shows that the user's copy
    // does not keep that mode.
    QFile::setPermissions(InProgram(name),
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The store takes its values from the placed file until the first write.
    std::unique_ptr<TFormStorage> store = TFormStorage::InFilesFolder(name);
    EXPECT_EQ(S(store->ReadString("start_f", "back_department_name_Text", "")), "ห้องยา");
    EXPECT_FALSE(store->ReadBool("start_f", "call_api_q_Checked", true));

    // The first write creates the user's copy. The copy carries the placed keys and adds the new
    // key.
    store->WriteBool("start_f", "call_api_Checked", true);
    EXPECT_EQ(S(store->FileName()), S(InUser(name)));
    EXPECT_TRUE(QFile::permissions(InUser(name)).testFlag(QFileDevice::WriteOwner));
    TFormStorage users(InUser(name));
    EXPECT_EQ(S(users.ReadString("start_f", "back_department_name_Text", "")), "ห้องยา");
    EXPECT_FALSE(users.ReadBool("start_f", "call_api_q_Checked", true));
    EXPECT_TRUE(users.ReadBool("start_f", "call_api_Checked", false));
    // The program folder's copy never gets the new key.
    EXPECT_FALSE(TFormStorage(InProgram(name)).ReadBool("start_f", "call_api_Checked", false));

    // Changes made by another program in the user's copy are seen.
    users.WriteString("start_f", "back_department_name_Text", QStringLiteral("ห้องตรวจ"));
    // A store reads the file again on each read, so a change another store makes is seen at once.
    EXPECT_EQ(S(store->ReadString("start_f", "back_department_name_Text", "")), "ห้องตรวจ");
}

TEST_F(ReadOnlyProgramFolder, WritableProgramFolderOrAFolderGivenKeepsEverythingThere) {
    const QString name = QStringLiteral("Varnel-WIN32.ini");
    // A copy in the user's folder (from a time the program folder was read-only) is not used.
    ASSERT_TRUE(QDir().mkpath(UserFolder()));
    // An older user copy with a different host. It must be ignored once the program folder is
    // writable.
    WriteFile(InUser(name), "[SECURITY]\nhost_tavix=10.9.9.9\n");
    SetProgramFolderForTest(program_.path(), true);
    EXPECT_EQ(S(ReadableFilePath(name)), S(InProgram(name)));
    EXPECT_EQ(S(WritableFilePath(name)), S(InProgram(name)));
    EXPECT_EQ(S(FilesFolder()), S(program_.path()));

    QTemporaryDir given;
    // A folder set this way takes over both reading and writing, whatever the program folder
    // allows.
    SetFilesFolder(given.path());
    EXPECT_EQ(S(ReadableFilePath(name)), S(given.filePath(name)));
    EXPECT_EQ(S(WritableFilePath(name)), S(given.filePath(name)));
    EXPECT_EQ(S(FilesFolder()), S(given.path()));
}

TEST_F(ReadOnlyProgramFolder, AUserFolderThatCannotBeMadeIsReported) {
    // A file where .config should be makes creating the user folder impossible.
    WriteFile(home_.filePath(QStringLiteral(".config")), "a file where the folder would be");
    WriteFile(InProgram("Pintrell_FORM.ini"), "[start_f]\ncall_api_Checked=TRUE\n");
    // A write needs the user folder, since the program folder is read-only, so resolving a
    // writable path throws and names that folder.
    const QString message = ErrorOf([] { WritableFilePath("Pintrell_FORM.ini"); });
    EXPECT_TRUE(NamesInThaiAndEnglish(message, UserFolder(),
                                      QStringLiteral("สร้างโฟลเดอร์เก็บไฟล์ตั้งค่าไม่ได้"),
                                      QStringLiteral("Cannot create the folder")))
        << S(message);
    // Reading still finds the placed file.
    EXPECT_TRUE(TFormStorage::InFilesFolder("Pintrell_FORM.ini")
                    ->ReadBool("start_f", "call_api_Checked", false));
}

TEST(IniFile, ValuesStandAsTheyAreAndTheFileReadsBack) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
    {
        TIniFile ini(path);
        // Nothing is on disk before the first write. A read gives the default back.
        EXPECT_FALSE(ini.Exists());
        EXPECT_EQ(S(ini.ReadString("SECURITY", "host_tavix", "127.0.0.1")), "127.0.0.1");
        ini.WriteString("SECURITY", "host_tavix", "10.0.0.5");
        ini.WriteString("SECURITY", "url_api", "C:\\Users\\nurse\\AppData\\Local\\Temp\\");
        // Commas, equals signs, brackets and semicolons are stored as they stand, with no quoting,
        // and they read back the same.
        ini.WriteString("SECURITY", "note", "a,b=c]d[e;f");
        ini.WriteString("start_f", "back_department_name_Text",
                        QStringLiteral("ห้องตรวจ 1, อายุรกรรม"));
        // A newline in a value would start a new section and key, so the write throws. The check
        // below finds "evil" nowhere in the file, not even the key.
        EXPECT_THROW(ini.WriteString("SECURITY", "evil", "x\n[SECURITY]\nhost_tavix=evil"),
                     EVarnelError);
    }
    const QByteArray bytes = ReadFile(path);
    EXPECT_TRUE(bytes.contains("host_tavix=10.0.0.5\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("url_api=C:\\Users\\nurse\\AppData\\Local\\Temp\\\n"));
    EXPECT_FALSE(bytes.contains("evil"));

    TIniFile again(path);
    // A second object reads every value back exactly as it was written.
    EXPECT_EQ(S(again.ReadString("SECURITY", "host_tavix", "")), "10.0.0.5");
    EXPECT_EQ(S(again.ReadString("SECURITY", "url_api", "")),
              "C:\\Users\\nurse\\AppData\\Local\\Temp\\");
    EXPECT_EQ(S(again.ReadString("SECURITY", "note", "")), "a,b=c]d[e;f");
    EXPECT_EQ(S(again.ReadString("start_f", "back_department_name_Text", "")),
              "ห้องตรวจ 1, อายุรกรรม");
}

TEST(IniFile, FilesFromWindowsInstallationsAndDamagedFilesReadSafely) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shared.ini"));
    // Windows writes Thai in code page 874 and ends lines with CR LF: "ฐานข้อมูล" and
    // "“ห้องยา”" byte by byte.
    WriteFile(path, "[SECURITY]\r\nhost_tavix=192.168.1.10\r\n" + QByteArray("db_tavix=") +
                        Hex("B0D2B9A2E9CDC1D9C5") + "\r\n[start_f]\r\n" +
                        "back_department_name_Text=" + Hex("93CBE9CDA7C2D294") + "\r\n");
    {
        TIniFile ini(path);
        // CR LF line ends are taken off, and code page 874 bytes are decoded to Thai.
        EXPECT_EQ(S(ini.ReadString("SECURITY", "host_tavix", "")), "192.168.1.10");
        EXPECT_EQ(S(ini.ReadString("SECURITY", "db_tavix", "")), "ฐานข้อมูล");
        EXPECT_EQ(S(ini.ReadString("start_f", "back_department_name_Text", "")), "“ห้องยา”");
    }
    // Garbage, lines without '=', a huge value, a stray ']' and bytes of no code page.
    WriteFile(path, QByteArray("\xff\xfe garbage\n]]]\n[SECURITY\nkey without equals\n"
                               "[SECURITY]\nport_tavix=") +
                        QByteArray(200000, '9') + "\nhost_tavix=\xfc\xfd\xfe\xff\n");
    {
        TIniFile damaged(path);
        // The 200000-character value comes back whole. The real [SECURITY] header is still found
        // after the junk lines.
        EXPECT_EQ(damaged.ReadString("SECURITY", "port_tavix", "").size(), 200000);
        // Bytes that no code page maps still give some value, not an empty one.
        EXPECT_FALSE(damaged.ReadString("SECURITY", "host_tavix", "").isEmpty());
        // A key that is missing from the damaged file gives the default.
        EXPECT_EQ(S(damaged.ReadString("SECURITY", "db_tavix", "hos")), "hos");
    }
    // A file that is not text at all gives the defaults.
    WriteFile(path, QByteArray("\x00[SECURITY]\nhost_tavix=x\n", 25));
    // The explicit length of 25 above keeps the leading NUL. Without it, the QByteArray would stop
    // at that byte and be empty.
    TIniFile binary(path);
    // The key is present after the NUL, yet the default is returned, so a file with a NUL byte is
    // not read as text.
    EXPECT_EQ(S(binary.ReadString("SECURITY", "host_tavix", "127.0.0.1")), "127.0.0.1");
}

TEST(FormStorage, CheckBoxWordsThaiTextAndWritesOnDiskAtOnce) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Pintrell_FORM.ini"));
    TFormStorage store(path);
    // A missing file gives the default passed in.
    EXPECT_TRUE(store.ReadBool("start_f", "call_api_q_Checked", true));
    store.WriteBool("start_f", "call_api_Checked", true);
    store.WriteBool("start_f", "call_api_q_Checked", false);
    store.WriteString("start_f", "back_department_name_Text", QStringLiteral("จุดซักประวัติ"));
    // The words are in the file right after each write, with the store still open.
    EXPECT_TRUE(ReadFile(path).contains("call_api_Checked=TRUE"));
    EXPECT_TRUE(ReadFile(path).contains("call_api_q_Checked=FALSE"));

    // Another program's store sees the values, and its write is seen here.
    TFormStorage other(path);
    EXPECT_TRUE(other.ReadBool("start_f", "call_api_Checked", false));
    EXPECT_EQ(S(other.ReadString("start_f", "back_department_name_Text", "")), "จุดซักประวัติ");
    other.WriteString("start_f", "back_department_name_Text", QStringLiteral("ห้องยา"));
    EXPECT_EQ(S(store.ReadString("start_f", "back_department_name_Text", "")), "ห้องยา");

    // 1 is read as true, 0 as false, and -1 as not recognised. Case does not matter for TRUE, Y
    // and the others, and "1" is not a recognised word.
    const std::pair<const char*, int> words[] = {{"TRUE", 1}, {"true", 1},  {"YES", 1},   {"Y", 1},
                                                 {"y", 1},    {"FALSE", 0}, {"No", 0},    {"N", 0},
                                                 {"1", -1},   {"", -1},     {"maybe", -1}};
    for (const auto& [word, expected] : words) {
        store.WriteString("moph_alert_f_1", "autoclose_Checked", word);
        if (expected < 0) {
            // For a word that is not recognised, ReadBool returns the default it was given,
            // checked with both defaults.
            EXPECT_TRUE(store.ReadBool("moph_alert_f_1", "autoclose_Checked", true)) << word;
            EXPECT_FALSE(store.ReadBool("moph_alert_f_1", "autoclose_Checked", false)) << word;
        } else {
            // The default is the opposite of the expected value, so getting the default back would
            // fail the check.
            EXPECT_EQ(store.ReadBool("moph_alert_f_1", "autoclose_Checked", !expected),
                      expected == 1)
                << word;
        }
    }
}

TEST(FormStorage, SecondInstancesOfAWindowTakeNumberedNames) {
    const QString first = AcquireWindowName("moph_alert_f");
    const QString second = AcquireWindowName("moph_alert_f");
    const QString third = AcquireWindowName("moph_alert_f");
    EXPECT_EQ(S(first), "moph_alert_f");
    EXPECT_EQ(S(second), "moph_alert_f_1");
    EXPECT_EQ(S(third), "moph_alert_f_2");
    // After a release the lowest free number is handed out again, even though _2 is still held.
    ReleaseWindowName(second);
    EXPECT_EQ(S(AcquireWindowName("moph_alert_f")), "moph_alert_f_1");
    // Numbering is kept per base name, so a new base gets its plain name.
    EXPECT_EQ(S(AcquireWindowName("start_f")), "start_f");
}

TEST(Convert, TimesAndIntegersInTheOperatorsWords) {
    EXPECT_EQ(StrToTime("12:00"), QTime(12, 0));
    EXPECT_EQ(StrToTime("8:30:15"), QTime(8, 30, 15));
    // Spaces around the text are trimmed, and an hour alone means minute zero.
    EXPECT_EQ(StrToTime(" 16 "), QTime(16, 0));
    // PM adds 12 to the hour. A 24-hour value such as 13 with PM is rejected.
    EXPECT_EQ(StrToTime("4:05 PM"), QTime(16, 5));
    for (const char* bad : {"abc", "25:00", "12:60", "", "12:00:00:00", "13:00 PM"}) {
        try {
            StrToTime(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            // The message quotes the input exactly as it was given.
            EXPECT_EQ(S(e.Message()), std::string("'") + bad + "' is not a valid time");
        }
    }
    // Spaces around the number are trimmed, but letters after it make the conversion fail.
    EXPECT_EQ(StrToInt(" 9 "), 9);
    EXPECT_THROW(StrToInt("9a"), EConvertError);
}

} // namespace

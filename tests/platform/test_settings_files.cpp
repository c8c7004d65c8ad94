// The stored database password (SHA-1, RC4, Base64 over code page 874), INI files read and
// written with their values as they stand, the form-state file, and text conversions.
#include "app/FormStorage.h"
#include "data/StoredPassword.h"
#include "platform/Convert.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/ThaiCodec.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::string S(const QString& text) {
    return text.toStdString();
}

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Crypto, Sha1MatchesFips180Vectors) {
    EXPECT_EQ(Sha1("abc").toHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").toHex(),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1("").toHex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Crypto, Rc4MatchesRfc6229KeystreamsAndStartsFreshPerObject) {
    const QByteArray zeros(32, '\0');
    EXPECT_EQ(TRc4(Hex("0102030405")).Apply(zeros).toHex(),
              "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
    EXPECT_EQ(TRc4(Hex("0102030405060708090a0b0c0d0e0f10")).Apply(zeros.left(16)).toHex(),
              "9ac7cc9a609d1ef7b2932899cde41b97");
    // The keystream continues within one object, so two halves equal the whole.
    TRc4 split(Hex("0102030405"));
    QByteArray whole = split.Apply(zeros.left(16));
    whole += split.Apply(zeros.mid(16));
    EXPECT_EQ(whole.toHex(), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
}

TEST(Crypto, Base64MatchesRfc4648Vectors) {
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
    for (const auto& [password, stored] : known) {
        EXPECT_EQ(S(EncryptPassword(password)), stored) << S(password);
        EXPECT_EQ(DecryptPassword(QString::fromLatin1(stored)), password) << stored;
    }
    // What is not Base64 of anything gives an unusable (empty) password, never a crash.
    for (const char* junk : {"not base64!", "***", "Zg=", "ก"}) {
        EXPECT_EQ(DecryptPassword(QString::fromUtf8(junk)), QString()) << junk;
    }
}

TEST(IniFile, ValuesStandAsTheyAreAndTheFileReadsBack) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Varnel-WIN32.ini"));
    {
        TIniFile ini(path);
        EXPECT_FALSE(ini.Exists());
        EXPECT_EQ(S(ini.ReadString("SECURITY", "host_tavix", "127.0.0.1")), "127.0.0.1");
        ini.WriteString("SECURITY", "host_tavix", "10.0.0.5");
        ini.WriteString("SECURITY", "url_api", "C:\\Users\\nurse\\AppData\\Local\\Temp\\");
        ini.WriteString("SECURITY", "note", "a,b=c]d[e;f");
        ini.WriteString("start_f", "back_department_name_Text",
                        QStringLiteral("ห้องตรวจ 1, อายุรกรรม"));
        EXPECT_THROW(ini.WriteString("SECURITY", "evil", "x\n[SECURITY]\nhost_tavix=evil"),
                     EVarnelError);
    }
    const QByteArray bytes = ReadFile(path);
    EXPECT_TRUE(bytes.contains("host_tavix=10.0.0.5\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("url_api=C:\\Users\\nurse\\AppData\\Local\\Temp\\\n"));
    EXPECT_FALSE(bytes.contains("evil"));

    TIniFile again(path);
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
    // Windows writes Thai in code page 874 and ends lines with CR LF.
    WriteFile(path, "[SECURITY]\r\nhost_tavix=192.168.1.10\r\n" + QByteArray("db_tavix=") +
                        EncodeCp874(QStringLiteral("ฐานข้อมูล")) + "\r\n[start_f]\r\n" +
                        "back_department_name_Text=" + EncodeCp874(QStringLiteral("“ห้องยา”")) +
                        "\r\n");
    {
        TIniFile ini(path);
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
        EXPECT_EQ(damaged.ReadString("SECURITY", "port_tavix", "").size(), 200000);
        EXPECT_FALSE(damaged.ReadString("SECURITY", "host_tavix", "").isEmpty());
        EXPECT_EQ(S(damaged.ReadString("SECURITY", "db_tavix", "hos")), "hos");
    }
    // A file that is not text at all gives the defaults.
    WriteFile(path, QByteArray("\x00[SECURITY]\nhost_tavix=x\n", 25));
    TIniFile binary(path);
    EXPECT_EQ(S(binary.ReadString("SECURITY", "host_tavix", "127.0.0.1")), "127.0.0.1");
}

TEST(FormStorage, CheckBoxWordsThaiTextAndWritesOnDiskAtOnce) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Pintrell_FORM.ini"));
    TFormStorage store(path);
    EXPECT_TRUE(store.ReadBool("start_f", "call_api_q_Checked", true));
    store.WriteBool("start_f", "call_api_Checked", true);
    store.WriteBool("start_f", "call_api_q_Checked", false);
    store.WriteString("start_f", "back_department_name_Text", QStringLiteral("จุดซักประวัติ"));
    EXPECT_TRUE(ReadFile(path).contains("call_api_Checked=TRUE"));
    EXPECT_TRUE(ReadFile(path).contains("call_api_q_Checked=FALSE"));

    // Another program's store sees the values, and its write is seen here.
    TFormStorage other(path);
    EXPECT_TRUE(other.ReadBool("start_f", "call_api_Checked", false));
    EXPECT_EQ(S(other.ReadString("start_f", "back_department_name_Text", "")), "จุดซักประวัติ");
    other.WriteString("start_f", "back_department_name_Text", QStringLiteral("ห้องยา"));
    EXPECT_EQ(S(store.ReadString("start_f", "back_department_name_Text", "")), "ห้องยา");

    const std::pair<const char*, int> words[] = {{"TRUE", 1}, {"true", 1},  {"YES", 1},   {"Y", 1},
                                                 {"y", 1},    {"FALSE", 0}, {"No", 0},    {"N", 0},
                                                 {"1", -1},   {"", -1},     {"maybe", -1}};
    for (const auto& [word, expected] : words) {
        store.WriteString("moph_alert_f_1", "autoclose_Checked", word);
        if (expected < 0) {
            EXPECT_TRUE(store.ReadBool("moph_alert_f_1", "autoclose_Checked", true)) << word;
            EXPECT_FALSE(store.ReadBool("moph_alert_f_1", "autoclose_Checked", false)) << word;
        } else {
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
    ReleaseWindowName(second);
    EXPECT_EQ(S(AcquireWindowName("moph_alert_f")), "moph_alert_f_1");
    EXPECT_EQ(S(AcquireWindowName("start_f")), "start_f");
}

TEST(Convert, TimesAndIntegersInTheOperatorsWords) {
    EXPECT_EQ(StrToTime("12:00"), QTime(12, 0));
    EXPECT_EQ(StrToTime("8:30:15"), QTime(8, 30, 15));
    EXPECT_EQ(StrToTime(" 16 "), QTime(16, 0));
    EXPECT_EQ(StrToTime("4:05 PM"), QTime(16, 5));
    for (const char* bad : {"abc", "25:00", "12:60", "", "12:00:00:00", "13:00 PM"}) {
        try {
            StrToTime(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(S(e.Message()), std::string("'") + bad + "' is not a valid time");
        }
    }
    EXPECT_EQ(StrToInt(" 9 "), 9);
    EXPECT_THROW(StrToInt("9a"), EConvertError);
}

} // namespace

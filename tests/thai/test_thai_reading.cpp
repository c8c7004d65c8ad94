// The Thai reading front-end: numbers and titles as words, checked against espeak-ng's own
// phonemes; the espeak-ng voice speaks the reading but writes the text as given; and the two
// benchmark hooks of the speech platform.
#include "platform/Speech.h"
#include "thai/ThaiReading.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

constexpr int kThaiFemale = 2;
const QString kByName = QStringLiteral("ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ");
const QString kByNumber = QStringLiteral("ขอเชิญหมายเลข 12  ที่ จุดซักประวัติ ค่ะ");

std::string S(const QString& text) {
    return text.toStdString();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Length of a WAV as the speech platform writes it: 44-byte header, 16-bit mono.
double WavSeconds(const QString& path) {
    const QByteArray wav = ReadFile(path);
    if (wav.size() < 44) {
        return 0;
    }
    const quint32 rate = qFromLittleEndian<quint32>(wav.constData() + 24);
    return rate ? double(wav.size() - 44) / 2 / rate : 0;
}

// Phonemes with the stress and pause marks and the spaces taken out: these move with a word's
// place in the sentence, the sounds and tones do not.
QString Sounds(const QString& phonemes) {
    QString sounds = phonemes;
    sounds.remove(QRegularExpression(QStringLiteral("[ ',_!:|]")));
    return sounds;
}
QString SoundsOf(const QString& text) {
    return Sounds(EspeakPhonemes(text, kThaiFemale));
}
QString WithoutTones(QString sounds) {
    return sounds.remove(QRegularExpression(QStringLiteral("[0-9]")));
}

struct TCase {
    const char* written;
    const char* read;
};

void ExpectReadings(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        EXPECT_EQ(S(ThaiReadingOf(QString::fromUtf8(c.written))), c.read) << c.written;
    }
}

TEST(ThaiReading, WholeNumbers) {
    ExpectReadings({
        {"0", "ศูนย์"},
        {"7", "เจ็ด"},
        {"10", "สิบ"},
        {"11", "สิบเอ็ด"},
        {"12", "สิบสอง"},
        {"20", "ยี่สิบ"},
        {"21", "ยี่สิบเอ็ด"},
        {"99", "เก้าสิบเก้า"},
        {"100", "หนึ่งร้อย"},
        {"101", "หนึ่งร้อยเอ็ด"},
        {"105", "หนึ่งร้อยห้า"},
        {"111", "หนึ่งร้อยสิบเอ็ด"},
        {"120", "หนึ่งร้อยยี่สิบ"},
        {"1000", "หนึ่งพัน"},
        {"1001", "หนึ่งพันเอ็ด"},
        {"2567", "สองพันห้าร้อยหกสิบเจ็ด"},
        {"10000", "หนึ่งหมื่น"},
        {"100000", "หนึ่งแสน"},
        {"1000000", "หนึ่งล้าน"},
        {"1000001", "หนึ่งล้านเอ็ด"},
        {"9999999", "เก้าล้านเก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบเก้า"},
        // Leading zeros, as on a queue ticket.
        {"012", "สิบสอง"},
        {"0001", "หนึ่ง"},
        {"000", "ศูนย์"},
        // Thai digits, and the two kinds in one run.
        {"๑๒", "สิบสอง"},
        {"๒๑", "ยี่สิบเอ็ด"},
        {"1๐5", "หนึ่งร้อยห้า"},
        // Grouped by commas; that is an amount at any length.
        {"1,000", "หนึ่งพัน"},
        {"1,000,000", "หนึ่งล้าน"},
        {"21,000,000", "ยี่สิบเอ็ดล้าน"},
        {"1,000,000,000,000", "หนึ่งล้านล้าน"},
        // Past seven digits a plain run is an identifier.
        {"12345678", "หนึ่ง สอง สาม สี่ ห้า หก เจ็ด แปด"},
        {"0812345678", "ศูนย์ แปด หนึ่ง สอง สาม สี่ ห้า หก เจ็ด แปด"},
        {"00000012", "ศูนย์ ศูนย์ ศูนย์ ศูนย์ ศูนย์ ศูนย์ หนึ่ง สอง"},
    });
}

TEST(ThaiReading, NumbersInTextLeaveTheRestAlone) {
    ExpectReadings({
        {"ขอเชิญหมายเลข 12  ที่ จุดซักประวัติ ค่ะ", "ขอเชิญหมายเลข สิบสอง  ที่ จุดซักประวัติ ค่ะ"},
        {"หมายเลข12", "หมายเลขสิบสอง"},
        {"คิว A012 ห้อง 3/1", "คิว Aสิบสอง ห้อง สาม/หนึ่ง"},
        // Commas that do not group thousands are a list.
        {"1,2,3", "หนึ่ง,สอง,สาม"},
        {"1.5", "หนึ่ง.ห้า"},
        {"HN 000123456", "HN ศูนย์ ศูนย์ ศูนย์ หนึ่ง สอง สาม สี่ ห้า หก"},
        {"", ""},
        {"OPD Room B", "OPD Room B"},
    });
}

TEST(ThaiReading, TitlesAndAbbreviations) {
    ExpectReadings({
        {"ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ", "ขอเชิญเด็กชายสมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ"},
        {"ด.ญ.สมหญิง", "เด็กหญิงสมหญิง"},
        {"น.ส. สมใจ", "นางสาว สมใจ"},
        {"ผู้ปกครองด.ช.สมชาย", "ผู้ปกครองเด็กชายสมชาย"},
        // As people type them.
        {"ด.ช . สมชาย", "เด็กชาย สมชาย"},
        {"ด. ช. สมชาย", "เด็กชาย สมชาย"},
        {"ด.ช สมชาย", "เด็กชาย สมชาย"},
        {"นพ .สมชาย", "นายแพทย์สมชาย"},
        // Glued to the calling word.
        {"ขอเชิญนพ.สมชาย", "ขอเชิญนายแพทย์สมชาย"},
        {"ขอเชิญ พญ.สมหญิง", "ขอเชิญ แพทย์หญิงสมหญิง"},
        {"ทพ.สมศักดิ์ ทพญ.สมศรี ทพ.ญ.สมใจ", "ทันตแพทย์สมศักดิ์ ทันตแพทย์หญิงสมศรี ทันตแพทย์หญิงสมใจ"},
        {"ภก.สมชาย ภญ.สมหญิง ดร.สมศักดิ์", "เภสัชกรสมชาย เภสัชกรหญิงสมหญิง ด็อกเตอร์สมศักดิ์"},
        {"ห้องตรวจ ผศ.นพ.สมชาย รศ.พญ.สมหญิง",
         "ห้องตรวจ ผู้ช่วยศาสตราจารย์นายแพทย์สมชาย รองศาสตราจารย์แพทย์หญิงสมหญิง"},
        {"ส่งต่อ ร.พ.ศูนย์ รพ.ชุมชน รพ.สต.บ้านนา",
         "ส่งต่อ โรงพยาบาลศูนย์ โรงพยาบาลชุมชน โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านนา"},
        {"ขอเชิญด.ญ.สมใจ ที่ ห้อง 3 ค่ะ", "ขอเชิญเด็กหญิงสมใจ ที่ ห้อง สาม ค่ะ"},
    });
}

TEST(ThaiReading, LettersOfAnAbbreviationInsideOtherWordsStay) {
    for (const char* text : {
             "นพรัตน์",            // a name starting with the letters of นพ.
             "พญาไท",            // a word starting with those of พญ.
             "คุณรพี",             // รพ inside a name
             "ดช",               // no dots
             "ด.ชาย",            // a dot, then a word
             "การทางพิเศษ กทพ.",  // the tail of a longer abbreviation
             "สมนพ. ใจดี",        // a word ending in the letters, then a dot
             "น.ส.พ.ไทยรัฐ",      // a longer dotted abbreviation
             "ขอเชิญคุณสมชาย ใจดี", // nothing to read
         }) {
        EXPECT_EQ(S(ThaiReadingOf(QString::fromUtf8(text))), text);
    }
}

TEST(ThaiReadingEspeak, TitleMakesEspeakSwitchToEnglishAndTheReadingDoesNot) {
    const QString raw = EspeakPhonemes(kByName, kThaiFemale);
    const QString read = EspeakPhonemes(ThaiReadingOf(kByName), kThaiFemale);
    // espeak-ng names each dotted letter as a "Thai" letter, in English.
    EXPECT_TRUE(raw.contains(QStringLiteral("(en)"))) << S(raw);
    EXPECT_FALSE(read.contains(u'(')) << S(read);
    EXPECT_TRUE(Sounds(read).contains(SoundsOf(QStringLiteral("เด็กชาย")))) << S(read);
    // The rest of the sentence is read as it was.
    const QString rest = SoundsOf(QStringLiteral("ที่ จุดซักประวัติ ค่ะ"));
    EXPECT_TRUE(Sounds(raw).endsWith(rest)) << S(raw);
    EXPECT_TRUE(Sounds(read).endsWith(rest)) << S(read);
}

TEST(ThaiReadingEspeak, NumberIsReadAsOneNumberNotDigitByDigit) {
    // Raw, espeak-ng says the digit names one after the other: "one two".
    const QString digitNames =
        WithoutTones(SoundsOf(QStringLiteral("1")) + SoundsOf(QStringLiteral("2")));
    for (const char* twelve : {"12", "๑๒"}) {
        EXPECT_EQ(WithoutTones(SoundsOf(QString::fromUtf8(twelve))), digitNames) << twelve;
    }
    EXPECT_NE(SoundsOf(QStringLiteral("12")), SoundsOf(QStringLiteral("สิบสอง")));

    const QString raw = SoundsOf(kByNumber);
    const QString read = SoundsOf(ThaiReadingOf(kByNumber));
    const QString twelve = SoundsOf(QStringLiteral("สิบสอง"));
    EXPECT_TRUE(WithoutTones(raw).contains(digitNames)) << S(raw);
    EXPECT_FALSE(raw.contains(twelve)) << S(raw);
    EXPECT_TRUE(read.contains(twelve)) << S(read);
    EXPECT_FALSE(WithoutTones(read).contains(digitNames)) << S(read);
}

TEST(ThaiReadingEspeak, PhonemesOfAVoiceThatDoesNotExistThrow) {
    EXPECT_THROW(EspeakPhonemes(QStringLiteral("12"), -1), ESpeechError);
}

// Clears the observer whatever a test leaves behind.
class SpeechHooks : public testing::Test {
protected:
    ~SpeechHooks() override { SetFirstAudioObserver({}); }
    QString File(const QString& name) const { return dir_.filePath(name); }
    std::unique_ptr<TSpeechVoice> Voice(const TSpeechOptions& options) const {
        auto voice = CreateEspeakVoice(options);
        voice->SetVoice(kThaiFemale);
        return voice;
    }

    QTemporaryDir dir_;
};

TEST_F(SpeechHooks, OutputFolderKeepsTheTextAndTheWavIsTheReading) {
    auto voice = Voice({dir_.path(), {}});
    const QString sentence = QStringLiteral("ขอเชิญด.ช.สมชาย ที่ ห้อง 1000000 ค่ะ");
    const QString reading = QStringLiteral("ขอเชิญเด็กชายสมชาย ที่ ห้อง หนึ่งล้าน ค่ะ");
    voice->Speak(sentence);
    voice->Speak(reading);
    voice->Speak(QStringLiteral("ขอเชิญเด็กชายสมชาย ที่ ห้อง หนึ่ง ศูนย์ ศูนย์ ศูนย์ ศูนย์ "
                                "ศูนย์ ศูนย์ ค่ะ"));

    // The sentence as given, then the phonemes the voice was given: the same for both.
    const QList<QByteArray> first = ReadFile(File("0001.txt")).split('\n');
    const QList<QByteArray> second = ReadFile(File("0002.txt")).split('\n');
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(first[0], sentence.toUtf8());
    EXPECT_EQ(second[0], reading.toUtf8());
    EXPECT_TRUE(first[1].startsWith("[[ ")) << first[1].toStdString();
    EXPECT_EQ(first[1], second[1]);
    const double spoken = WavSeconds(File("0001.wav"));
    const double ofReading = WavSeconds(File("0002.wav"));
    const double digitByDigit = WavSeconds(File("0003.wav"));
    EXPECT_GT(spoken, 1.0);
    EXPECT_NEAR(spoken, ofReading, 0.02) << spoken << " s against " << ofReading << " s";
    // Seven digit words are far longer than "หนึ่งล้าน".
    EXPECT_GT(digitByDigit, spoken + 1.0) << digitByDigit << " s against " << spoken << " s";
}

TEST_F(SpeechHooks, MeasuringSynthesisesTheReadingAndPlaysNothing) {
    int heard = 0;
    SetFirstAudioObserver([&] { ++heard; });
    const TSynthesisTiming twelve = MeasureSynthesis(QStringLiteral("12"), kThaiFemale);
    const TSynthesisTiming written = MeasureSynthesis(QStringLiteral("สิบสอง"), kThaiFemale);
    EXPECT_GT(twelve.synthesisSeconds, 0);
    EXPECT_GT(twelve.audioSeconds, 0.3);
    EXPECT_NEAR(twelve.audioSeconds, written.audioSeconds, 0.02);
    EXPECT_EQ(heard, 0);

    // The same length as the announcement Speak writes.
    Voice({dir_.path(), {}})->Speak(kByName);
    EXPECT_NEAR(MeasureSynthesis(kByName, kThaiFemale).audioSeconds, WavSeconds(File("0001.wav")),
                0.02);
    EXPECT_THROW(MeasureSynthesis(kByName, -1), ESpeechError);
}

TEST_F(SpeechHooks, FirstAudioIsObservedOncePerAnnouncementBeforeItIsOut) {
    struct TSeen {
        bool speaking = false;
        bool wavThere = false;
        qsizetype playedBytes = -1;
    };
    std::vector<TSeen> seen;
    std::atomic<bool> speaking{false};
    const QString played = File("played.raw");
    // Called on the thread that plays, while Speak waits for it.
    SetFirstAudioObserver([&] {
        seen.push_back({speaking, QFile::exists(File("0001.wav")), ReadFile(played).size()});
    });

    speaking = true;
    Voice({dir_.path(), {}})->Speak(kByName);
    speaking = false;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].speaking);
    EXPECT_FALSE(seen[0].wavThere);
    EXPECT_TRUE(QFile::exists(File("0001.wav")));

    // Through ALSA: nothing has been played yet when it is called.
    auto alsa = Voice({{}, QStringLiteral("file:'%1',raw").arg(played)});
    alsa->Speak(kByNumber);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].playedBytes, 0);
    EXPECT_GT(ReadFile(played).size(), 10000);

    alsa->Speak(QStringLiteral("  "));
    EXPECT_EQ(seen.size(), 2u);

    // Taken away, it hears nothing more.
    EXPECT_TRUE(bool(SetFirstAudioObserver({})));
    alsa->Speak(kByNumber);
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace

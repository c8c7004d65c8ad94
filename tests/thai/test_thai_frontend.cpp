// The Thai reader: words whose reading a Thai speaker knows, by the rules and from the
// exception lists; sentences as the engine gets them; the exception file.
#include "platform/Errors.h"
#include "platform/Speech.h"
#include "thai/ThaiFrontEnd.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::string S(const QString& text) {
    return text.toStdString();
}

// Where the word breaker puts its breaks is its own business: compare the sounds only.
QString Joined(QString phonemes) {
    return phonemes.remove(QRegularExpression(QStringLiteral("[ |]")));
}

// An engine input with its syllables all apart by spaces, wherever the word breaker put the
// words ("|" joins the syllables of one word).
QString Syllables(QString input) {
    return input.replace(QLatin1Char('|'), QLatin1Char(' '));
}

struct TCase {
    const char* written;
    const char* read; // syllables apart by "|", tone digits after the vowel
};

// Written from how the words are said; each line shows one rule at work.
constexpr TCase kWords[] = {
    // the words of the announcements
    {"ขอเชิญ", "k_hO:1|tSh@:3n"},
    {"ที่", "t_hi:5"},
    {"ค่ะ", "k_ha5"},
    {"หมายเลข", "ma:1j|le:5k"},
    {"คุณ", "k_hu3n"},
    {"นางสาว", "na:3N|sa:1w"},
    {"เด็กชาย", "de2k|tSha:3j"},
    {"เด็กหญิง", "de2k|ji1N"},
    {"นายแพทย์", "na:3j|p_hE:5t"},
    {"ห้องตรวจ", "hO5N|tru@2t"},
    // names
    {"สมชาย", "so1m|tSha:3j"},
    {"สมศักดิ์", "so1m|sa2k"},
    {"ใจดี", "tSa3j|di:3"},
    {"ประเสริฐ", "pra2|s@:2t"},
    {"วันเพ็ญ", "wa3n|p_he3n"},
    {"บุญมี", "bu3n|mi:3"},
    {"ทองคำ", "t_hO:3N|k_ha3m"},
    {"สุนทร", "su1n|t_hO:3n"},
    {"รัตนา", "ra4t|ta2|na:3"},
    {"พงษ์", "p_ho3N"},
    {"นพรัตน์", "no4p|p_ha4|ra4t"},
    {"พัชรี", "p_ha4t|tSha4|ri:3"},
    {"ธนภัทร", "t_ha4|na4|p_ha4t"},
    {"พิสมัย", "p_hi4t|sa2|ma3j"},
    {"คุณหญิง", "k_hu3n|ji1N"},
    // unwritten vowels, leading consonants, clusters
    {"ถนน", "t_ha2|no1n"},
    {"สวัสดี", "sa2|wa2t|di:3"},
    {"ตลาด", "ta2|la:2t"},
    {"ขนม", "k_ha2|no1m"},
    {"เสนอ", "sa2|n@:1"},
    {"สโลแกน", "sa2|lo:3|kE:3n"},
    {"หนู", "nu:1"},
    {"โหล", "lo:1"},
    {"อยาก", "ja:2k"},
    {"เปลี่ยน", "pli@2n"},
    {"ความ", "k_hwa:3m"},
    {"เรียบร้อย", "ri@5p|rO:4j"},
    {"เดือดร้อน", "dW@2t|rO:4n"},
    {"ควร", "k_hu@3n"},
    // silent letters, รร, final ร
    {"จันทร์", "tSa3n"},
    {"ศาสตร์", "sa:2t"},
    {"บัตร", "ba2t"},
    {"ชาติ", "tSha:5t"},
    {"กรรม", "ka3m"},
    {"นคร", "na4|k_hO:3n"},
    {"ไทย", "t_ha3j"},
    // linking syllables and syllables of their own in Pali and Sanskrit words
    {"มลพิษ", "mo3n|la4|p_hi4t"},
    {"พุทธรูป", "p_hu4t|t_ha4|ru:5p"},
    {"ราษฎร", "ra:5t|sa2|dO:3n"},
    {"ปริญญา", "pa2|ri3n|ja:3"},
    {"ทรมาน", "t_hO:3|ra4|ma:3n"},
    {"หรดี", "hO:1|ra4|di:3"},
    // a last open long a after a stop and a high consonant: led by a ห the spelling hides
    {"วาสนา", "wa:5t|sa2|na:1"},
    {"อาสนะ", "?a:2t|sa2|na4"},
    {"โทรศัพท์", "t_ho:3|ra4|sa2p"},
    {"โทร", "t_ho:3"},
    {"คุณค่า", "k_hu3n|k_ha:5"},
    {"ประพฤติ", "pra2|p_hrW4t|ti2"},
    {"ยุติธรรม", "ju4t|ti2|t_ha3m"},
    {"สติ", "sa2|ti2"},
    // tones: class, mark, live or dead, length
    {"เรื่อง", "rW@5N"},
    {"ข้าว", "k_ha:5w"},
    {"ป่า", "pa:2"},
    {"ก๋วย", "ku@1j"},
    {"มาก", "ma:5k"},
    {"รัก", "ra4k"},
    {"น้ำ", "na:4m"},
    {"ก๊อก", "kO4k"},
    {"ก้อน", "kO:5n"},
    {"บล็อก", "blO4k"},
    {"แคลเซียม", "k_hlE:3|si@5m"},
    // an English loan falls on a last syllable of เ-อ, า or อ before a silenced ร
    {"มอเตอร์", "mO:3|t@:5"},
    {"คัมภีร์", "k_ha3m|p_hi:3"},
    // เ-ิล: an English -le, short and falling
    {"ไบเบิล", "ba3j|b@5n"},
    // a silenced stop after ไ, เา or a short i or e closed by a sonorant: an English loan
    {"ไบต์", "ba4j"},
    {"มินต์", "mi4n"},
    {"เกาต์", "ka4w"},
    {"มนต์", "mo3n"},
    {"กานต์", "ka:3n"},
    // a syllable closed by ฟ: an English loan too
    {"กราฟ", "kra:4p"},
    {"ยีราฟ", "ji:3|ra:4p"},
    // a silenced letter before a low consonant's dead final: high, not falling
    {"ชาร์จ", "tSha:4t"},
    // กร and ปร before another consonant at the start of a word: กอ-ระ, ปอ-ระ
    {"กรณี", "kO:3|ra4|ni:3"},
    {"ปรมาณู", "pO:3|ra4|ma:3|nu:3"},
    {"กรม", "kro3m"},
    // a loan's last -ัม falls; the Sanskrit -รัมย์ does not
    {"แพลทินัม", "p_hlE:3|t_hi4|na5m"},
    {"บุรีรัมย์", "bu2|ri:3|ra3m"},
    // a silenced stop after เ, แ or อ closed by a sonorant: short and high
    {"ฟอนต์", "fO4n"},
    {"แคมป์", "k_hE4m"},
    {"ปอนด์", "pO:3n"},
    // อ closed by ล: short
    {"บอล", "bO3n"},
    {"กอลลัม", "kO3n|la5m"},
    // ส closing a written vowel before a consonant Pali does not put after it: an English s
    {"พลาสติก", "p_hla:4s|ti2k"},
    {"บิสกิต", "bi4s|ki2t"},
    {"ศาสตร์", "sa:2t"},
    // แ closed by a nasal, or เ-ย, after a low consonant and a sonorant: the first reads its
    // own a
    {"แมลง", "ma4|lE:3N"},
    {"เชลย", "tSha4|l@:3j"},
    {"เวลา", "we:3|la:3"},
    // a stop after a written long vowel, written again inside a word: an English double
    // letter, short and high; not ก, which native compounds double
    {"แอปเปิล", "?E4p|p@5n"},
    {"ลอตเตอรี่", "lO4t|t@:3|ri:5"},
    {"ปากกา", "pa:2k|ka:3"},
    {"เทนนิส", "t_he3n|ni4t"},
    // ต after า before รา closes its syllable and starts the next
    {"มาตรา", "ma:5t|tra:3"},
    {"ราตรี", "ra:3|tri:3"},
    // ส before ด links; สวัสดี and สวัสดิ- are listed
    {"พัสดุ", "p_ha4t|sa2|du2"},
    {"สวัสดิการ", "sa2|wa2t|di2|ka:3n"},
    // a loan, shown by another syllable, falls on a last open long vowel
    {"พาสตา", "p_ha:4s|ta:5"},
    {"กัมพูชา", "ka3m|p_hu:3|tSha:3"},
    // a consonant before a leading vowel is not split off into เ-า outside names; เฉพาะ is
    {"เดลาแวร์", "de:3|la:3|wE:3"},
    {"เฉพาะ", "tSha2|p_hO4"},
    // in a loan, เ แ อ closed by a stop are short and high
    {"ช็อกโกแลต", "tShO4k|ko:3|lE4t"},
    // a linking syllable before a leading vowel, after an unwritten o or a learned final
    {"พลเมือง", "p_ho3n|la4|mW@3N"},
    {"วัณโรค", "wa3n|na4|ro:5k"},
    {"กลไก", "ko3n|ka3j"},
    // จร at the start of a word: จะ-ร, but จริง
    {"จรวด", "tSa2|ru@2t"},
    {"จริง", "tSi3N"},
    // ไ before a silenced น: the English long i
    {"ดีไซน์", "di:3|sa:3j"},
    // the al- of a loan does not link
    {"อัลมอนด์", "?a3n|mO5n"},
    // a last -อน after ค ล ม ร บ or อ: the English -on, short and falling; not นอน or กอน
    {"เบคอน", "be:3|k_hO5n"},
    {"ไอออน", "?a3j|?O5n"},
    {"ที่นอน", "t_hi:5|nO:3n"},
    {"ตะกอน", "ta2|kO:3n"},
    // a last open า after an open โ or แ inside the word falls; not after the word's first
    {"แองโกลา", "?E:3N|ko:3|la:5"},
    {"น้ำโซดา", "na:4m|so:3|da:3"},
    // ก after ุ closes it before ร with a vowel of its own; สุกร keeps กร
    {"บุกรุก", "bu2k|ru4k"},
    {"สุกร", "su2|kO:3n"},
    // a last -เอร์ falls however the run was cut into words; one alone keeps its mid tone
    {"บีเวอร์", "bi:3|w@:5"},
    {"เบอร์", "b@:3"},
    // a last ิ of ท ธ ฐ ช or จ is read, the consonant twice after ั; ชาติ, ภูมิ keep it silent
    {"อาทิ", "?a:3|t_hi4"},
    {"อัฐิ", "?a2t|t_hi2"},
    {"ซูชิ", "su:3|tShi4"},
    {"ชาติ", "tSha:5t"},
    // a mid consonant's ิ closed by ส before ม or น: an English s; not พิสมัย
    {"ดิสนีย์", "di4s|ni:5"},
    {"พิสมัย", "p_hi4t|sa2|ma3j"},
    // a silenced ส is an English plural: the loan's last open long vowel falls
    {"ซีรีส์", "si:3|ri:5"},
    // ชช after ิ or ุ spells an English loan; the Pali วิชชา stays mid
    {"ทิชชู", "t_hi4t|tShu:5"},
    {"วิชชา", "wi4t|tSha:3"},
    // ป closing เ แ or อ: an English p, high; Thai writes บ there
    {"เทป", "t_he:4p"},
    {"แคบ", "k_hE:5p"},
    // อ closed by ส before เ-ตร: an English s
    {"ออสเตรีย", "?O:4s|tri@3"},
    // อ before ค at the start: the Pali negating a-
    {"อคติ", "?a2|k_ha4|ti2"},
    // a loan's last เ-ย์ keeps its mid tone
    {"นอร์เวย์", "nO:3|we:3"},
    // ฮ before เ แ or อ closed by a stop: the English short vowel, high
    {"ฮอตดอก", "hO4t|dO:2k"},
    {"เฮก", "he4k"},
    // the Pali apa- links; the English up- does not
    {"อัปยศ", "?a2p|pa2|jo4t"},
    {"อัปเดต", "?a2p|de:2t"},
    // ล closing ุ or ิ links across the breaker's words
    {"จุลรัฐ", "tSu3n|la4|ra4t"},
    // an English s-cluster before เ closed by a stop: short and high; not เสด็จ
    {"สเกต", "sa2|ke4t"},
    {"เสด็จ", "sa2|de2t"},
    // ส closing a mid consonant's short vowel at the end: an English -us, high; not รหัส
    {"รถบัส", "ro4t|ba4t"},
    {"รหัส", "ra4|ha2t"},
    // ือ takes no final
    {"ชื่อสกุล", "tShW:5|sa2|ku3n"},
    // a high consonant's unmarked อ closed by ย: short
    {"หอย", "hO1j"},
    {"คอย", "k_hO:3j"},
    // inside a word, ส after a long vowel other than า starts the next syllable
    {"งูสวัด", "Nu:3|sa2|wa2t"},
    {"หอสมุด", "hO:1|sa2|mu2t"},
    {"วาสนา", "wa:5t|sa2|na:1"},
    // ฑ after ณ before ิ or ุ: ด
    {"บัณฑิตย์", "ba3n|di2t"},
    {"บิณฑบาต", "bi3n|t_ha4|ba:2t"},
    // เ or แ closed by ค: an English short e or a, high; the word is a loan
    {"เทคโนโลยี", "t_he4k|no:3|lo:3|ji:5"},
    // เ or แ closed by ล, อ closed by ล before another consonant: an English l
    {"เซลล์", "se:3l"},
    {"คาราเมล", "k_ha:3|ra:3|me:3l"},
    {"แอล", "?E:3l"},
    {"มอลต์", "mO4l"},
    // ร after a written vowel closes it before a marked syllable or a leading ห
    {"สารส้ม", "sa:1n|so5m"},
    {"สารหนู", "sa:1n|nu:1"},
    // the s of an English s-cluster leads nothing; a native สว does
    {"สลิปเปอร์", "sa2|li4p|p@:5"},
    {"สวิง", "sa2|wi1N"},
    // a final ซ keeps its s, not one written again
    {"เฟซบุ๊ก", "fe:4s|bu4k"},
    {"พิซซา", "p_hi4t|sa:5"},
    // ทร before อ, ัส or ัม: an English tr; ทรัพย์ and ทราย keep their s
    {"ทรอมโบน", "t_hrO:3m|bo:3n"},
    {"ทรัสต์", "t_hra4t"},
    {"ทรัพย์", "sa4p"},
    {"ทราย", "sa:3j"},
    // ป after า or ี before น starts a syllable of its own, and leads no class
    {"สถาปนิก", "sa2|t_ha:1|pa2|ni4k"},
    // ร closes เ-ีย inside a word too
    {"เกษียรสมุทร", "ka2|si@1n|sa2|mu2t"},
    // ว does not close อ
    {"ยานอวกาศ", "ja:3n|?a2|wa4|ka:2t"},
    // ผล before ิ or ึ closed by a final: ผ leads ล; open ผลิ and ผลัก are clusters
    {"ผลิต", "p_ha2|li2t"},
    {"ผลิ", "p_hli2"},
    {"ผลัก", "p_hla2k"},
    // at the start of a word, before a cluster: an unwritten o closed, not an unwritten a
    {"อบรม", "?o2p|ro3m"},
    {"หกล้ม", "ho2k|lo4m"},
    {"สปริง", "sa2|pri3N"},
    // after ี or ู, before a tone mark, a cluster's first consonant closes the syllable before
    {"รูปร่าง", "ru:5p|ra:5N"},
    {"ตาปลา", "ta:3|pla:3"},
    // a stop final before a silenced ต ช or ซ: an English one, high; not โบสถ์ nor ลูกบาศก์
    {"ดัตช์", "da4t"},
    {"เอกซ์", "?e4k"},
    {"โบสถ์", "bo:2t"},
    {"ลูกบาศก์", "lu:5k|ba:2t"},
    // the ย of อัย links
    {"อัยการ", "?a3j|ja4|ka:3n"},
};

TEST(ThaiFrontEnd, ReadsWordsAsSaid) {
    const TThaiFrontEnd& reader = TThaiFrontEnd::Shared();
    for (const TCase& c : kWords) {
        const QString written = QString::fromUtf8(c.written);
        EXPECT_EQ(S(Joined(reader.Phonemes(written))), S(Joined(QString::fromUtf8(c.read))))
            << c.written << " read as " << S(reader.Phonemes(written));
    }
}

TEST(ThaiFrontEnd, ReadsNumbersTitlesAndRepeats) {
    const TThaiFrontEnd& reader = TThaiFrontEnd::Shared();
    const TCase cases[] = {
        {"12", "si2p|sO:1N"},  {"๒๑", "ji:5|si2p|?e2t"}, {"ด.ญ.", "de2k|ji1N"},
        {"เด็กๆ", "de2k|de2k"}, {"นาย John", "na:3j"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(S(Joined(reader.Phonemes(QString::fromUtf8(c.written)))),
                  S(Joined(QString::fromUtf8(c.read))))
            << c.written;
    }
}

TEST(ThaiFrontEnd, GivesTheEngineThaiAsPhonemesAndTheRestAsText) {
    const TThaiFrontEnd& reader = TThaiFrontEnd::Shared();
    const QString input = reader.EngineInput(QStringLiteral("ขอเชิญ ด.ช. สมชาย OPD 3 ค่ะ"));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^\\[\\[ ([^\\]]+) \\]\\] OPD \\[\\[ ([^\\]]+) \\]\\]$"))
            .match(input);
    ASSERT_TRUE(match.hasMatch()) << S(input);
    EXPECT_EQ(S(Joined(match.captured(1))), "k_hO:1tSh@:3nde2ktSha:3jso1mtSha:3j");
    EXPECT_EQ(S(Joined(match.captured(2))), "sa:1mk_ha5");
    // The Shan table tones a centring diphthong only when both halves carry the digit.
    EXPECT_EQ(S(Joined(reader.EngineInput(QStringLiteral("เปลี่ยน")))), "[[pli2@2n]]");
    EXPECT_EQ(S(ThaiEnginePhonemes(QStringLiteral("rW@5N su@1n mi4@4"))), "rW5@5N su1@1n mi4@4");
    EXPECT_EQ(S(reader.EngineInput(QStringLiteral("  "))), "");
}

TEST(ThaiFrontEnd, ReadsTheExceptionFile) {
    // In a folder with a Thai name, as a hospital's may be: the error text keeps it whole.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("คำอ่าน")));
    const QString path = dir.filePath(QStringLiteral("คำอ่าน/thai-words.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# names the desk reads wrongly\n"
               "\n"
               "ศิริพร\tsi2|ri4|p_hO:3n\n"
               "  สมชาย   som1|tSha:j3  \n"
               "ขวัญ\tk_hwan1\n");
    file.close();

    TThaiFrontEnd reader;
    EXPECT_EQ(reader.LoadExceptions(path), 3);
    // A word of the file, alone or inside a longer run, wins over the rules and the built-in
    // list; a tone digit after the final consonants goes after the vowel, where the engine
    // reads it.
    EXPECT_EQ(S(reader.Phonemes(QStringLiteral("ศิริพร"))), "si2|ri4|p_hO:3n");
    EXPECT_EQ(S(Joined(reader.Phonemes(QStringLiteral("คุณสมชาย")))), "k_hu3nso1mtSha:3j");
    EXPECT_EQ(reader.LoadExceptions(dir.filePath(QStringLiteral("none.txt"))), 0);

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ศิริพร\tsi2|ri4|p_hO:3n\nมาลี\n");
    file.close();
    try {
        reader.LoadExceptions(path);
        FAIL() << "a word without phonemes was taken";
    } catch (const EThaiError& error) {
        EXPECT_EQ(S(ErrorText(error)),
                  S(QStringLiteral("The Thai word list %1, line 2, has no phonemes.")
                        .arg(QDir::toNativeSeparators(path))));
    }
}

QStringList Lines(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n')
                                          : QStringList();
}

void Write(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The espeak-ng voice reads through the front-end, writes what it sent under the sentence, and
// takes up the hospital's word list from the settings folder as it changes.
TEST(ThaiSpeech, SpeaksPhonemesAndReadsTheHospitalsWordList) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("varnel.ini"));
    Write(settings, "[SPEECH]\noutput=" + dir.filePath(QStringLiteral("spoken")).toUtf8() + "\n");
    const TSpeechOptions options = SpeechOptionsFromSettings(settings);
    EXPECT_EQ(S(options.thaiWordsFile), S(dir.filePath(QStringLiteral("thai-words.txt"))));
    auto voice = CreateEspeakVoice(options);
    voice->SetVoice(2);
    const QString sentence = QStringLiteral("ขอเชิญคุณสมชาย  ใจดี ที่ OPD ค่ะ");
    const QString spoken = dir.filePath(QStringLiteral("spoken/%1.txt"));

    voice->Speak(sentence);
    QStringList lines = Lines(spoken.arg(QStringLiteral("0001")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(S(lines[0]), S(sentence));
    // The words as said (see kWords), the Latin letters left to the voice.
    const std::string read =
        "[[ k_hO:1 tSh@:3n k_hu3n so1m tSha:3j tSa3j di:3 t_hi:5 ]] OPD [[ k_ha5 ]]";
    EXPECT_EQ(S(Syllables(lines[1])), read);

    Write(options.thaiWordsFile, "สมชาย\tso1m|tSha:j2\nนามสกุล\n");
    voice->Speak(sentence);
    lines = Lines(spoken.arg(QStringLiteral("0002")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(S(Syllables(lines[1])),
              "[[ k_hO:1 tSh@:3n k_hu3n so1m tSha:2j tSa3j di:3 t_hi:5 ]] OPD [[ k_ha5 ]]");

    QFile::remove(options.thaiWordsFile);
    voice->Speak(sentence);
    lines = Lines(spoken.arg(QStringLiteral("0003")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(S(Syllables(lines[1])), read);
}

// A name marked in the sentence is read as a name: the text written stays the sentence, only
// what the voice was given changes.
TEST(ThaiSpeech, SpeaksAMarkedNameAsAName) {
    QTemporaryDir dir;
    auto voice = CreateEspeakVoice({dir.path(), {}});
    voice->SetVoice(2);
    const QString name = QStringLiteral("ภูมิพัฒน์  ธรรมวงศ์");
    const QString sentence = QStringLiteral("ขอเชิญคุณ") + name + QStringLiteral(" ที่ OPD ค่ะ");

    voice->Speak(sentence, {{sentence.indexOf(name), name.size()}});
    const QStringList lines = Lines(dir.filePath(QStringLiteral("0001.txt")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(S(lines[0]), S(sentence));
    EXPECT_EQ(S(Syllables(lines[1])), "[[ k_hO:1 tSh@:3n k_hu3n p_hu:3 mi4 p_ha4t t_ha3m ma4 wo3N "
                                      "t_hi:5 ]] OPD [[ k_ha5 ]]");
}

} // namespace

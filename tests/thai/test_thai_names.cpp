// The Thai reader on names: the name regression set with its figures, the compound names'
// linking syllables, names marked in a sentence, and the hospital's word list.
#include "calling/Sentences.h"
#include "thai/ThaiFrontEnd.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::string S(const QString& text) {
    return text.toStdString();
}

// An engine input with its syllables all apart by spaces, wherever the word breaker put the
// words.
std::string Syllables(QString input) {
    return input.replace(QLatin1Char('|'), QLatin1Char(' ')).toStdString();
}

// A syllable as the figures count it: onset, vowel, final, tone.
struct TTokens {
    std::vector<QString> all;   // four a syllable
    std::vector<QString> tones; // one a syllable
};

TTokens Tokens(const QString& phonemes) {
    TTokens tokens;
    for (const QString& syllable :
         phonemes.split(QRegularExpression(QStringLiteral("[ |]")), Qt::SkipEmptyParts)) {
        const qsizetype vowel = syllable.indexOf(QRegularExpression(QStringLiteral("[aeiouEOW@]")));
        const qsizetype tone = syllable.indexOf(QRegularExpression(QStringLiteral("[1-6]")));
        if (vowel < 0 || tone < vowel) {
            tokens.all.insert(tokens.all.end(), {syllable, {}, {}, {}});
            tokens.tones.push_back({});
            continue;
        }
        tokens.all.push_back(syllable.left(vowel));
        tokens.all.push_back(syllable.mid(vowel, tone - vowel));
        tokens.all.push_back(syllable.mid(tone + 1));
        tokens.all.push_back(syllable.mid(tone, 1));
        tokens.tones.push_back(syllable.mid(tone, 1));
    }
    return tokens;
}

size_t Edits(const std::vector<QString>& a, const std::vector<QString>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Every name of the set read as a name: the share exactly right, PER (edits over the
// reference's onset, vowel, final and tone tokens) and tone accuracy (one less the tone edits
// over the reference's syllables). The floor is the level the name reading must keep.
TEST(ThaiNames, TheNameSetIsReadAsSaid) {
    QFile file(QStringLiteral(VARNEL_SOURCE_DIR "/tests/thai/names.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << S(file.fileName());
    const TThaiFrontEnd reader;
    int names = 0, exact = 0;
    size_t edits = 0, tokens = 0, toneEdits = 0, syllables = 0;
    QStringList wrong;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QStringList fields = line.split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 2) << S(line);
        const QString read = reader.NamePhonemes(fields[0]);
        const TTokens expected = Tokens(fields[1]), got = Tokens(read);
        ++names;
        if (read == fields[1]) {
            ++exact;
        } else {
            wrong << fields[0] + QLatin1Char('\t') + fields[1] + QStringLiteral(" read ") + read;
        }
        edits += Edits(expected.all, got.all);
        tokens += expected.all.size();
        toneEdits += Edits(expected.tones, got.tones);
        syllables += expected.tones.size();
    }
    ASSERT_GE(names, 300);
    const double exactShare = 100.0 * exact / names;
    std::printf("names: %d, exactly right %d (%.1f%%)\n", names, exact, exactShare);
    std::printf("names PER %.2f%% (%zu edits / %zu tokens)\n",
                100.0 * double(edits) / double(tokens), edits, tokens);
    std::printf("names tone accuracy %.2f%% (%zu tone edits / %zu syllables)\n",
                100.0 - 100.0 * double(toneEdits) / double(syllables), toneEdits, syllables);
    for (const QString& name : wrong) {
        std::printf("  %s\n", name.toUtf8().constData());
    }
    EXPECT_GE(exactShare, 98.0);
}

struct TCase {
    const char* written;
    const char* asName;
    const char* asWord; // the reading of other words, which the name rules leave alone
};

constexpr TCase kNames[] = {
    // the linking syllable after the parts that link in names
    {"จักรวาล", "tSa2k|kra2|wa:3n", "tSa2k|ra4|wa:3n"},
    {"ภูมิภาค", "p_hu:3|mi4|p_ha:5k", "p_hu:3m|p_ha:5k"},
    {"เพชรบุรี", "p_he4t|tSha4|bu2|ri:3", "p_he4t|bu2|ri:3"},
    {"วุฒิสภา", "wu4t|t_hi4|sa2|p_ha:3", "wu4t|sa2|p_ha:3"},
    {"สรรพสินค้า", "sa2p|p_ha4|si1n|k_ha:4", "sa2p|si1n|k_ha:4"},
    {"เกียรตินิยม", "ki@2t|ti2|ni4|jo3m", "ki@2t|ni4|jo3m"},
    {"ธรรมรัตน์", "t_ha3m|ma4|ra4t", "t_ha3m|ra4t"},
    {"สุวรรณรัตน์", "su2|wa3n|na4|ra4t", "su2|wa3n|ra4t"},
    // not before a native word, nor before the linking consonant's own sound
    {"เพชรดี", "p_he4t|di:3", "p_he4t|di:3"},
    {"เพชรชัย", "p_he4t|tSha3j", "p_he4t|tSha3j"},
    // before a vowel sign the part's last consonant starts the vowel's syllable
    {"พัชรินทร์", "p_ha4t|tSha4|ri3n", "p_ha4t|ri3n"},
    {"ภัทรา", "p_ha4t|t_ha4|ra:3", "p_ha4t|ra:3"},
    // a final only Pali and Sanskrit spell links across the breaker's words
    {"รัฐพล", "ra4t|t_ha2|p_ho3n", "ra4t|p_ho3n"},
    // ทร as ทะ-ร, อร as ออ-ระ, ง after a first consonant, ว after a short i
    {"สุนทรี", "su1n|t_ha4|ri:3", "su1n|si:3"},
    {"อรพิน", "?O:3|ra4|p_hi3n", "?O:3n|p_hi3n"},
    {"พงศกร", "p_ho3N|sa2|kO:3n", "p_ha4|No4t|sa2|kO:3n"},
    {"ศิวกร", "si2|wa4|kO:3n", "si1w|kO:3n"},
    // names are not English loans
    {"กรรณิการ์", "ka3n|ni4|ka:3", "ka3n|ni4|ka:5"},
    // a high consonant between a closed syllable and น leads it unseen
    {"อัศนี", "?a2t|sa2|ni:1", "?a2t|sa2|ni:3"},
    // ศร and จร at the start before a vowel sign (จร in other words too), ชัย and ราช linking,
    // ทรัพย์ after a part
    {"ศรุต", "sa2|ru2t", "su2t"},
    {"จรัส", "tSa2|ra2t", "tSa2|ra2t"},
    {"ชัยพร", "tSha3j|ja4|p_hO:3n", "tSha3j|p_hO:3n"},
    {"ราชวัตร", "ra:5t|tSha4|wa4t", "ra:5t|wa4t"},
    {"ธนทรัพย์", "t_ha4|na4|sa4p", "t_ha4|na4|sa4p"},
};

TEST(ThaiNames, NamesLinkTheirPartsAndOtherWordsKeepTheirReading) {
    const TThaiFrontEnd reader;
    for (const TCase& c : kNames) {
        const QString written = QString::fromUtf8(c.written);
        EXPECT_EQ(S(reader.NamePhonemes(written)), c.asName) << c.written;
        EXPECT_EQ(S(reader.Phonemes(written)), c.asWord) << c.written;
    }
}

// The desk marks the name in its sentence: only the name's phonemes change, the title and the
// service point around it read as before.
TEST(ThaiNames, OnlyTheMarkedNameOfASentenceIsReadAsAName) {
    const TThaiFrontEnd reader;
    const QString title = QStringLiteral("ด.ช."), name = QStringLiteral("จักรวาล  ธรรมรัตน์");
    const QString sentence = CallByNameSentence(title, name, QStringLiteral("ห้องตรวจ 3"));
    const TThaiSpan span = CallByNameSentenceName(title, name);
    EXPECT_EQ(S(sentence.mid(span.start, span.length)), S(name));
    EXPECT_EQ(Syllables(reader.EngineInput(sentence, {span})),
              "[[ k_hO:1 tSh@:3n de2k tSha:3j tSa2k kra2 wa:3n t_ha3m ma4 ra4t t_hi:5 hO5N tru2@2t "
              "sa:1m k_ha5 ]]");
    EXPECT_EQ(Syllables(reader.EngineInput(sentence)),
              "[[ k_hO:1 tSh@:3n de2k tSha:3j tSa2k ra4 wa:3n t_ha3m ra4t t_hi:5 hO5N tru2@2t "
              "sa:1m k_ha5 ]]");
    // Spans past the text or overlapping are cut to fit.
    EXPECT_EQ(S(reader.EngineInput(sentence, {span, {span.start + 2, 1000}, {-5, 2}})),
              S(reader.EngineInput(sentence, {span})));
}

// A whole name in the hospital's list is read as listed; a part listed there links before
// another part of a name as the built-in parts do, and stays as listed in other words.
TEST(ThaiNames, TheHospitalsListWinsAndItsPartsLink) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thai-words.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("จักรวาล\ttSak2|wa:n3\nเดช\tde:t2\nสม\tsom1\nวาสนา\twa:t5|sa2|na:3\nศรุต\tsut2\n");
    file.close();
    TThaiFrontEnd reader;
    reader.UseExceptionFile(path);
    EXPECT_EQ(S(reader.NamePhonemes(QStringLiteral("จักรวาล"))), "tSa2k|wa:3n");
    EXPECT_EQ(S(reader.NamePhonemes(QStringLiteral("จักรพงษ์"))), "tSa2k|kra2|p_ho3N");
    EXPECT_EQ(S(reader.NamePhonemes(QStringLiteral("เดชพล"))), "de:2t|tSha4|p_ho3n");
    EXPECT_EQ(S(reader.Phonemes(QStringLiteral("เดชพล"))), "de:2t|p_ho3n");
    // The list wins over the rules of names too.
    EXPECT_EQ(S(reader.NamePhonemes(QStringLiteral("วาสนา"))), "wa:5t|sa2|na:3");
    EXPECT_EQ(S(reader.NamePhonemes(QStringLiteral("ศรุต"))), "su2t");
    // A part whose final never links is read as listed.
    EXPECT_EQ(S(reader.NamePhonemes(QStringLiteral("สมชาย"))), "so1m|tSha:3j");
}

} // namespace

// Text helpers of the data module: quoting, classification, colon fields, dates, padding,
// escaping, GUIDs and the Thai single-byte codec.
#include "data/SqlText.h"
#include "data/TextHelpers.h"
#include "platform/ThaiCodec.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Converts to std::string so that EXPECT_EQ can compare against plain literals and print readable
// values when a case fails.
std::string S(const QString& text) {
    return text.toStdString();
}

// Each case expects true when the text, after leading spaces, tabs, line breaks and control bytes,
// starts with update, insert, delete, drop, create or alter in any case. UPDATEX and INSERTED_ROWS
// also count, because only the start of the text is matched. A leading parenthesis, a leading
// comment, replace, set, lock or an empty or blank text gives false.
TEST(StatementClassification, WritesArePrefixesOfSixWords) {
    struct Case {
        const char* statement;
        bool write;
    } cases[] = {
        {"UPDATE ovst SET oqueue=1", true},
        {"   \t\r\n update ovst set oqueue=1", true},
        {"\x01\x02insert into serial values ('a',1)", true},
        {"Delete from serial", true},
        {"drop table x", true},
        {"create table x (a int)", true},
        {"alter table x add b int", true},
        {"UPDATEX anything", true}, // a prefix test, as the hospital's other tools do it
        {"INSERTED_ROWS", true},
        {"select * from patient", false},
        {"replace into serial values ('a',1)", false},
        {"set names tis620", false},
        {"lock tables serial write", false},
        {"  (select 1)", false},
        {"", false},
        {"   ", false},
        {"-- update\nselect 1", false},
    };
    for (const Case& c : cases) {
        // Streaming the statement after the check names the failing case in the output.
        EXPECT_EQ(IsWriteStatement(QString::fromUtf8(c.statement)), c.write) << c.statement;
    }
}

// Worked case: in "^^^" the first caret pair becomes one double quote and the lone third caret
// stays, giving "\"^". Text that already uses single quotes comes back unchanged.
TEST(NormalizeQuotes, DoubleQuotesBecomeSingleAndCaretPairsBecomeDoubleQuotes) {
    EXPECT_EQ(S(NormalizeQuotes(QStringLiteral("select * from patient where hn=\"123\""))),
              "select * from patient where hn='123'");
    EXPECT_EQ(S(NormalizeQuotes(QStringLiteral("select \"say ^^hi^^\""))), "select 'say \"hi\"'");
    EXPECT_EQ(S(NormalizeQuotes(QStringLiteral("^^^"))), "\"^");
    EXPECT_EQ(S(NormalizeQuotes(QStringLiteral("'already'"))), "'already'");
}

// In "aaaa", "aa" is matched at 0 and at 2, so the result is "aa" and not "a": replaced output is
// never scanned again, which is also why "b" to "bb" ends. An empty pattern leaves the text
// unchanged, matching is case-sensitive, and multi-character Thai patterns are replaced whole.
TEST(ReplaceAll, LeftToRightWithoutRescanning) {
    EXPECT_EQ(S(ReplaceAll(QStringLiteral("aaaa"), QStringLiteral("aa"), QStringLiteral("a"))),
              "aa");
    EXPECT_EQ(S(ReplaceAll(QStringLiteral("abc"), QStringLiteral("b"), QStringLiteral("bb"))),
              "abbc");
    EXPECT_EQ(S(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x"))), "abc");
    EXPECT_EQ(S(ReplaceAll(QStringLiteral("aBc"), QStringLiteral("b"), QStringLiteral("x"))),
              "aBc");
    EXPECT_EQ(
        S(ReplaceAll(QStringLiteral("ด.ช. ด.ช."), QStringLiteral("ด.ช."), QStringLiteral("x"))),
        "x x");
}

// Parts are counted from 1. The table shows "" for a missing part of an empty or colonless text,
// but a single space for part 0, for a part past the last colon of a text that has colons, and for
// part 21 of a 22-part text, even though that part exists. An empty part that does exist, as after
// a trailing colon, comes back as "".
TEST(ColonField, PartsAndTheSingleSpaceRule) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    } cases[] = {
        {"srv:db:user:pw", 1, "srv"},
        {"srv:db:user:pw", 2, "db"},
        {"srv:db:user:pw", 3, "user"},
        {"srv:db:user:pw", 4, "pw"},
        {"srv:db:user:pw", 5, " "},
        {"plain", 1, "plain"},
        {"plain", 2, ""},
        {"", 1, ""},
        {"", 4, ""},
        {"a:b", 4, " "},  // one colon, part 4
        {"a::", 3, " "},  // three characters, two colons, part 3: n not below the length
        {":a:b", 1, "a"}, // a leading colon is dropped
        {":a:b", 2, "b"},
        {"srv:db:user:", 4, ""}, // an empty part that exists is empty
        {"a:b", 0, " "},
        {"a:b:c:d:e:f:g:h:i:j:k:l:m:n:o:p:q:r:s:t:u:v", 20, "t"},
        {"a:b:c:d:e:f:g:h:i:j:k:l:m:n:o:p:q:r:s:t:u:v", 21, " "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(ColonField(QString::fromUtf8(c.text), c.n)), c.expected)
            << '"' << c.text << "\" n=" << c.n;
    }
}

// The cases differ from ColonField in these ways: a one-character text gives a single space even
// for part 1, and an empty text gives a space for every part. In an 11-part text, part 11 already
// gives a space, so only the first ten parts can be returned.
TEST(ShortColonField, DiffersFromColonFieldOnShortAndColonlessTexts) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    } cases[] = {
        {"a", 1, " "},   // one character: a single space even for part 1
        {"ab", 1, "ab"}, // no colon: the whole text is part 1
        {"abc", 2, " "},
        {"", 1, " "}, // where ColonField gives ""
        {"", 3, " "},
        {"01:นาย:สมชาย", 2, "นาย"},
        {"01:นาย:สมชาย", 3, "สมชาย"},
        {"a:b:c:d:e:f:g:h:i:j:k", 10, "j"},
        {"a:b:c:d:e:f:g:h:i:j:k", 11, " "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(ShortColonField(QString::fromUtf8(c.text), c.n)), c.expected)
            << '"' << c.text << "\" n=" << c.n;
    }
    // The null QString here gives "", the contrast with the single space ShortColonField returns
    // for an empty text.
    EXPECT_EQ(S(ColonField(QString(), 1)), "");
}

// dd, mm and yyyy are the Gregorian day, month and year. eeee is the Buddhist-era year (2025 + 543
// = 2568), and ee is its last two digits. Any other text, Thai included, is copied as it stands.
TEST(FormatDateText, GregorianAndBuddhistEraPatterns) {
    const QDate date(2025, 3, 18);
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"dd-mm-eeee", "18-03-2568"}, {"ee", "68"},         {"yyyy-mm-dd", "2025-03-18"},
        {"yyyymmdd", "20250318"},     {"yyyy", "2025"},     {"dd-mm-", "18-03-"},
        {"eeeemmdd", "25680318"},     {"วันที่ dd", "วันที่ 18"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(FormatDateText(QString::fromUtf8(c.pattern), date)), c.expected) << c.pattern;
    }
    // 2057 + 543 = 2600, so the two-digit Buddhist-era year wraps to "00".
    EXPECT_EQ(S(FormatDateText(QStringLiteral("ee"), QDate(2057, 1, 1))), "00");
    // The QDateTime form uses only the date, so 23:59 does not move the result to the next day.
    EXPECT_EQ(S(FormatDateText(QStringLiteral("yyyy-mm-dd"), QDateTime(date, QTime(23, 59)))),
              "2025-03-18");
}

// Texts shorter than the width get zeros on the left. Texts of that width or longer are kept as
// they are, a null text becomes all zeros, and a zero or negative width leaves the text unchanged.
TEST(ZeroPadLeft, PadsOnlyShortTexts) {
    EXPECT_EQ(S(ZeroPadLeft(QStringLiteral("123"), 7)), "0000123");
    EXPECT_EQ(S(ZeroPadLeft(QStringLiteral("12345678"), 7)), "12345678");
    EXPECT_EQ(S(ZeroPadLeft(QStringLiteral("1234567"), 7)), "1234567");
    EXPECT_EQ(S(ZeroPadLeft(QString(), 3)), "000");
    EXPECT_EQ(S(ZeroPadLeft(QStringLiteral("5"), 0)), "5");
    EXPECT_EQ(S(ZeroPadLeft(QStringLiteral("5"), -2)), "5");
}

TEST(EscapeSqlText, BackslashesFirstThenQuotes) {
    // Worked order: the input is a backslash and a quote. Doubling the backslash first and then
    // escaping the quote gives three backslashes and a quote. The other order would double the
    // quote's new backslash as well, leaving four backslashes and an unescaped quote.
    EXPECT_EQ(S(EscapeSqlText(QStringLiteral("\\'"))), "\\\\\\'");
    EXPECT_EQ(S(EscapeSqlText(QStringLiteral("a\"b"))), "a\\\"b");
    // Thai text passes through with no escapes added.
    EXPECT_EQ(S(EscapeSqlText(QStringLiteral("สมชาย"))), "สมชาย");
}

TEST(NewGuidText, RegistryFormUpperCaseAndFresh) {
    const QRegularExpression form(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString guid = NewGuidText();
        // 38 is 32 hex digits, four hyphens and two braces.
        EXPECT_EQ(guid.size(), 38);
        EXPECT_TRUE(form.match(guid).hasMatch()) << S(guid);
        seen.insert(guid);
    }
    // All 100 calls must give distinct values.
    EXPECT_EQ(seen.size(), 100);
}

TEST(SplitAtPlaceholders, QuestionMarksInsideQuotesAreText) {
    // n placeholders give n + 1 pieces. A question mark inside single quotes or backticks stays in
    // the text of its piece.
    EXPECT_EQ(
        SplitAtPlaceholders(QStringLiteral("select ? as a, '?' as b, `c?` as c, ? as d")),
        (QStringList{QStringLiteral("select "), QStringLiteral(" as a, '?' as b, `c?` as c, "),
                     QStringLiteral(" as d")}));
    // The backslash-escaped quote does not close the string, so only the last question mark splits
    // the text, giving two pieces.
    EXPECT_EQ(SplitAtPlaceholders(QStringLiteral("select 'it\\'s ?' , ?")).size(), 2);
    // With no placeholder the whole statement is the single piece.
    EXPECT_EQ(SplitAtPlaceholders(QStringLiteral("select 1")).size(), 1);
}

TEST(ThaiCodec, Tis620RoundTripsThaiAndRefusesWhatItCannotHold) {
    const QString thai = QStringLiteral("ด.ช. สมชาย  ใจดี ๑๒๓ ฿");
    bool ok = false;
    // TIS-620 from its table: a Thai letter at U+0E01 + n is the byte 0xA1 + n.
    const QByteArray tis620 = QByteArray::fromHex("B42EAA2E20CAC1AAD2C22020E3A8B4D520F1F2F320DF");
    const QByteArray bytes = EncodeTis620(thai, &ok);
    EXPECT_TRUE(ok);
    // Comparing upper-case hex shows both byte strings readably when they differ.
    EXPECT_EQ(bytes.toHex().toUpper().toStdString(), tis620.toHex().toUpper().toStdString());
    EXPECT_EQ(S(DecodeTis620(tis620)), S(thai));

    // An accented Latin letter, curly quotes and a four-byte UTF-8 character must each clear ok.
    // The bytes returned for them are not checked.
    for (const QString& foreign :
         {QStringLiteral("é"), QStringLiteral("“x”"), QString::fromUtf8("\xF0\x9F\x98\x80")}) {
        EncodeTis620(foreign, &ok);
        EXPECT_FALSE(ok) << S(foreign);
    }
    // Code page 874 holds the curly quotes and the euro sign that TIS-620 lacks.
    const QString punctuation = QStringLiteral("“ก”€…");
    const QByteArray cp874 = QByteArray::fromHex("93A1948085");
    // Encoding and decoding with code page 874 must round-trip the same punctuation that TIS-620
    // refuses.
    EXPECT_EQ(EncodeCp874(punctuation, &ok).toHex().toUpper().toStdString(),
              cp874.toHex().toUpper().toStdString());
    EXPECT_TRUE(ok);
    EXPECT_EQ(S(DecodeCp874(cp874)), S(punctuation));
}

} // namespace

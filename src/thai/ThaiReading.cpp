#include "thai/ThaiReading.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <string>

namespace {

struct TAbbreviation {
    QStringView written; // with every dot, no spaces
    QStringView read;
};

constexpr TAbbreviation kAbbreviations[] = {
    {u"ด.ช.", u"เด็กชาย"},       {u"ด.ญ.", u"เด็กหญิง"},
    {u"น.ส.", u"นางสาว"},       {u"นพ.", u"นายแพทย์"},
    {u"พญ.", u"แพทย์หญิง"},       {u"ทพ.", u"ทันตแพทย์"},
    {u"ทพญ.", u"ทันตแพทย์หญิง"},   {u"ทพ.ญ.", u"ทันตแพทย์หญิง"},
    {u"ภก.", u"เภสัชกร"},        {u"ภญ.", u"เภสัชกรหญิง"},
    {u"ดร.", u"ด็อกเตอร์"},       {u"ผศ.", u"ผู้ช่วยศาสตราจารย์"},
    {u"รศ.", u"รองศาสตราจารย์"}, {u"ร.พ.", u"โรงพยาบาล"},
    {u"รพ.", u"โรงพยาบาล"},     {u"รพ.สต.", u"โรงพยาบาลส่งเสริมสุขภาพตำบล"},
};

constexpr QStringView kDigitWords[] = {u"ศูนย์", u"หนึ่ง", u"สอง", u"สาม", u"สี่",
                                       u"ห้า",  u"หก",  u"เจ็ด", u"แปด", u"เก้า"};
// By place within a group of six: units, tens, hundreds, thousands, ten thousands, hundred
// thousands. Millions start the next group.
constexpr QStringView kPlaceWords[] = {u"", u"สิบ", u"ร้อย", u"พัน", u"หมื่น", u"แสน"};

// Longer runs are identifiers, read digit by digit.
constexpr qsizetype kMaxNumberDigits = 7;

bool HasDotInside(QStringView written) {
    return written.indexOf(u'.') < written.size() - 1;
}

bool ContinuesAWord(QChar c) {
    return c.isLetter() || c.isMark();
}

struct TReader {
    QRegularExpression pattern;
    QHash<QString, QStringView> abbreviations;
};

// Built once, compiled before first use so that threads only ever read it.
const TReader& Reader() {
    static const TReader reader = [] {
        TReader r;
        QStringList alternatives;
        for (const TAbbreviation& a : kAbbreviations) {
            r.abbreviations.insert(a.written.toString(), a.read);
            const bool dotInside = HasDotInside(a.written);
            QString p;
            for (qsizetype i = 0; i < a.written.size(); ++i) {
                const QChar c = a.written[i];
                if (c != u'.') {
                    p += QRegularExpression::escape(QString(c));
                } else if (i + 1 < a.written.size()) {
                    p += QStringLiteral(" *\\. *");
                } else if (dotInside) {
                    p += QStringLiteral("(?: *\\.|(?=\\s|$))");
                } else {
                    p += QStringLiteral(" *\\.");
                }
            }
            alternatives.append(p);
        }
        // The longest first, so "รพ.สต." is not taken as "รพ." and a name.
        std::stable_sort(alternatives.begin(), alternatives.end(),
                         [](const QString& x, const QString& y) { return x.size() > y.size(); });
        const QString digit = QStringLiteral("[0-9\\x{0E50}-\\x{0E59}]");
        r.pattern.setPattern(QStringLiteral("(?<abbr>(?:%1)(?!\\p{L}\\.))"
                                            "|(?<grouped>%2{1,3}(?:,%2{3})+(?!%2))"
                                            "|(?<digits>%2+)")
                                 .arg(alternatives.join(u'|'), digit));
        r.pattern.optimize();
        Q_ASSERT(r.pattern.isValid());
        return r;
    }();
    return reader;
}

int DigitValue(QChar c) {
    return c.unicode() >= u'๐' ? c.unicode() - u'๐' : c.unicode() - u'0';
}

// Up to six digits. A final 1 is "เอ็ด" once anything above it in the whole number is set:
// 11 สิบเอ็ด, 101 หนึ่งร้อยเอ็ด, 1000001 หนึ่งล้านเอ็ด.
void AppendBelowAMillion(QString& out, std::u16string_view digits, bool higherSet) {
    for (size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[i] - u'0';
        const size_t place = digits.size() - 1 - i;
        if (d == 0) {
            continue;
        }
        if (place == 0) {
            out += (d == 1 && higherSet) ? u"เอ็ด" : kDigitWords[d];
        } else if (place == 1) {
            if (d == 2) {
                out += u"ยี่";
            } else if (d != 1) {
                out += kDigitWords[d];
            }
            out += kPlaceWords[1];
        } else {
            out += kDigitWords[d];
            out += kPlaceWords[place];
        }
        higherSet = true;
    }
}

// Digits 0-9 without leading zeros, at least one.
void AppendWhole(QString& out, std::u16string_view digits) {
    if (digits.size() > 6) {
        AppendWhole(out, digits.substr(0, digits.size() - 6));
        out += u"ล้าน";
        AppendBelowAMillion(out, digits.substr(digits.size() - 6), true);
    } else {
        AppendBelowAMillion(out, digits, false);
    }
}

QString NumberReading(QStringView written) {
    std::u16string digits;
    for (QChar c : written) {
        if (c != u',') {
            digits += char16_t(u'0' + DigitValue(c));
        }
    }
    const bool grouped = digits.size() != size_t(written.size());
    if (!grouped && qsizetype(digits.size()) > kMaxNumberDigits) {
        QStringList words;
        for (char16_t d : digits) {
            words.append(kDigitWords[d - u'0'].toString());
        }
        return words.join(u' ');
    }
    const size_t first = digits.find_first_not_of(u'0');
    if (first == std::u16string::npos) {
        return kDigitWords[0].toString();
    }
    QString out;
    AppendWhole(out, std::u16string_view(digits).substr(first));
    return out;
}

} // namespace

QString ThaiReadingOf(const QString& sentence) {
    const TReader& reader = Reader();
    QString out;
    out.reserve(sentence.size() * 2);
    qsizetype copied = 0;
    for (auto it = reader.pattern.globalMatch(sentence); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        QString reading;
        if (m.hasCaptured(u"abbr")) {
            QString written = m.captured(u"abbr").remove(u' ');
            if (!written.endsWith(u'.')) {
                written += u'.';
            }
            // Where a word goes on to the left, a title without a dot inside may be the end of
            // some longer abbreviation; the desk glues titles to its calling word, though.
            const bool inWord = start > 0 && ContinuesAWord(sentence[start - 1]) &&
                                !QStringView(sentence).first(start).endsWith(u"เชิญ");
            if (inWord && !HasDotInside(written)) {
                continue;
            }
            reading = reader.abbreviations.value(written).toString();
        } else {
            reading = NumberReading(m.capturedView());
        }
        out += QStringView(sentence).sliced(copied, start - copied);
        out += reading;
        copied = m.capturedEnd();
    }
    out += QStringView(sentence).sliced(copied);
    return out;
}

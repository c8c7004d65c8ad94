#include "thai/ThaiLetters.h"

#include <utility>

namespace ThaiReader {

const TLetter kLetters[] = {
    {TClass::Mid, "k", "k", false},    // ก
    {TClass::High, "k_h", "k", false}, // ข
    {TClass::High, "k_h", "k", false}, // ฃ
    {TClass::Low, "k_h", "k", false},  // ค
    {TClass::Low, "k_h", "k", false},  // ฅ
    {TClass::Low, "k_h", "k", false},  // ฆ
    {TClass::Low, "N", "N", true},     // ง
    {TClass::Mid, "tS", "t", false},   // จ
    {TClass::High, "tSh", "t", false}, // ฉ
    {TClass::Low, "tSh", "t", false},  // ช
    {TClass::Low, "s", "t", false},    // ซ
    {TClass::Low, "tSh", "t", false},  // ฌ
    {TClass::Low, "j", "n", true},     // ญ
    {TClass::Mid, "d", "t", false},    // ฎ
    {TClass::Mid, "t", "t", false},    // ฏ
    {TClass::High, "t_h", "t", false}, // ฐ
    {TClass::Low, "t_h", "t", false},  // ฑ
    {TClass::Low, "t_h", "t", false},  // ฒ
    {TClass::Low, "n", "n", true},     // ณ
    {TClass::Mid, "d", "t", false},    // ด
    {TClass::Mid, "t", "t", false},    // ต
    {TClass::High, "t_h", "t", false}, // ถ
    {TClass::Low, "t_h", "t", false},  // ท
    {TClass::Low, "t_h", "t", false},  // ธ
    {TClass::Low, "n", "n", true},     // น
    {TClass::Mid, "b", "p", false},    // บ
    {TClass::Mid, "p", "p", false},    // ป
    {TClass::High, "p_h", "", false},  // ผ
    {TClass::High, "f", "", false},    // ฝ
    {TClass::Low, "p_h", "p", false},  // พ
    {TClass::Low, "f", "p", false},    // ฟ
    {TClass::Low, "p_h", "p", false},  // ภ
    {TClass::Low, "m", "m", true},     // ม
    {TClass::Low, "j", "j", true},     // ย
    {TClass::Low, "r", "n", true},     // ร
    {TClass::Low, "r", "", false},     // ฤ (not used as a letter)
    {TClass::Low, "l", "n", true},     // ล
    {TClass::Low, "l", "", false},     // ฦ (not used as a letter)
    {TClass::Low, "w", "w", true},     // ว
    {TClass::High, "s", "t", false},   // ศ
    {TClass::High, "s", "t", false},   // ษ
    {TClass::High, "s", "t", false},   // ส
    {TClass::High, "h", "", false},    // ห
    {TClass::Low, "l", "n", true},     // ฬ
    {TClass::Mid, "?", "", false},     // อ
    {TClass::Low, "h", "", false},     // ฮ
};

// A closed syllable of a Pali or Sanskrit word repeats its final consonant as the start of a
// short "a" before the next consonant (รัตนา rat-ta-na:, ราชการ, คุณภาพ, นพดล): the letters
// that native words never end in, and ข จ ช พ ส, which end few. ล links after a short vowel
// only (ชลบุรี, มลพิษ; กาลเวลา does not).
bool Links(char16_t c) {
    switch (c) {
    case u'ต':
    case u'ท':
    case u'ธ':
    case u'ถ':
    case u'ฒ':
    case u'ฐ':
    case u'ฑ':
    case u'ฎ':
    case u'ฏ':
    case u'ษ':
    case u'ศ':
    case u'ภ':
    case u'ฆ':
    case u'ฬ':
    case u'ณ':
    case u'ข':
    case u'จ':
    case u'ช':
    case u'พ':
    case u'ส':
        return true;
    default:
        return false;
    }
}

bool LearnedFinal(char16_t c) {
    switch (c) {
    case u'ฐ':
    case u'ฒ':
    case u'ฑ':
    case u'ฎ':
    case u'ฏ':
    case u'ธ':
    case u'ถ':
    case u'ภ':
    case u'ฆ':
    case u'ฬ':
    case u'ษ':
    case u'ศ':
        return true;
    default:
        return false;
    }
}

bool IsSibilant(char16_t c) {
    return c == u'ศ' || c == u'ษ' || c == u'ส';
}

// ราษฎร, ทฤษฎี, ปราศจาก, มหัศจรรย์, พัสดุ: ษ before ฎ, ศ before จ and ส before ด link
// although made in the same place (ษฐ in เศรษฐี does not; สวัสดี is listed).
bool SibilantLinks(char16_t c, char16_t next) {
    return (c == u'ษ' && next == u'ฎ') || (c == u'ศ' && next == u'จ') ||
           (c == u'ส' && next == u'ด');
}

// กร, ปล, ขว...: two consonants read together before one vowel.
bool TrueCluster(char16_t c, char16_t c2) {
    const bool withR = c2 == u'ร', withL = c2 == u'ล', withW = c2 == u'ว';
    switch (c) {
    case u'ก':
    case u'ข':
    case u'ค':
        return withR || withL || withW;
    case u'ป':
    case u'พ':
    case u'บ':
    case u'ฟ':
        return withR || withL;
    case u'ผ':
        return withL;
    case u'ต':
    case u'ด':
        return withR;
    default:
        return false;
    }
}

// ชาติ, เหตุ, ภูมิ: the consonants whose last ิ or ุ may go unread.
bool SilentFinalVowel(char16_t c) {
    switch (c) {
    case u'ต':
    case u'ท':
    case u'ธ':
    case u'ม':
    case u'ฏ':
    case u'ฒ':
    case u'ฐ':
    case u'ศ':
    case u'ษ':
    case u'ส':
    case u'ช':
    case u'จ':
        return true;
    default:
        return false;
    }
}

// บัณฑิต, สันติ: a final and a next stop made in the same place are read together (a nasal
// after it is not: รัตนา links).
bool SameGroup(char16_t a, char16_t b) {
    const auto group = [](char16_t c) {
        if ((c >= u'ฎ' && c <= u'ณ') || c == u'ษ') {
            return 1;
        }
        if ((c >= u'ด' && c <= u'น') || c == u'ส') {
            return 2;
        }
        if (c >= u'บ' && c <= u'ม') {
            return 3;
        }
        if (c >= u'ก' && c <= u'ง') {
            return 4;
        }
        if ((c >= u'จ' && c <= u'ญ') || c == u'ศ') {
            return 5;
        }
        return 0;
    };
    const bool nasal = b == u'ณ' || b == u'น' || b == u'ม' || b == u'ง' || b == u'ญ';
    return a == b || (!nasal && group(a) != 0 && group(a) == group(b));
}

QString Normalised(const QString& text) {
    QString s = text.normalized(QString::NormalizationForm_C);
    s.replace(QStringLiteral("\u0E4D\u0E32"), QStringLiteral("\u0E33"));
    s.replace(QStringLiteral("\u0E40\u0E40"), QStringLiteral("\u0E41"));
    // A tone mark typed before its vowel sign.
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (IsToneMark(s[i].unicode()) && IsAboveBelowVowel(s[i + 1].unicode())) {
            std::swap(s[i], s[i + 1]);
        }
    }
    return s;
}

} // namespace ThaiReader

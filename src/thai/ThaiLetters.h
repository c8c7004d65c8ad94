#pragma once

#include <QString>

// The Thai letters as the reader sees them: each consonant's class and sounds, which signs
// belong to which syllable, which letters link, cluster or go unread in a word, and the one
// spelling of a text the rest of the reader works on.
namespace ThaiReader {

enum class TClass : char { Mid, High, Low };

struct TLetter {
    TClass cls;
    const char* onset; // espeak-ng mnemonic as a syllable's first consonant
    const char* coda;  // as a final: p t k m n N j w, or "" when it never closes a syllable
    bool sonorant;     // a low sonorant: takes the class of a leading high or mid consonant
};

constexpr char16_t kKoKai = u'ก', kHoNokHuk = u'ฮ';
constexpr char16_t kRue = u'ฤ', kLue = u'ฦ';
constexpr char16_t kRoRua = u'ร', kWoWaen = u'ว', kYoYak = u'ย', kOAng = u'อ', kHoHip = u'ห',
                   kThoThahan = u'ท';

// ก (U+0E01) to ฮ (U+0E2E), in order. ฤ and ฦ are vowels here and read apart.
extern const TLetter kLetters[kHoNokHuk - kKoKai + 1];

inline bool IsConsonant(char16_t c) {
    return c >= kKoKai && c <= kHoNokHuk && c != kRue && c != kLue;
}
inline const TLetter& Letter(char16_t c) {
    return kLetters[c - kKoKai];
}
inline bool IsLeadingVowel(char16_t c) {
    return c >= u'เ' && c <= u'ไ';
}
inline bool IsAboveBelowVowel(char16_t c) {
    return c == u'ั' || (c >= u'ิ' && c <= u'ู') || c == u'็';
}
inline bool IsToneMark(char16_t c) {
    return c >= u'่' && c <= u'๋';
}
inline bool CanClose(char16_t c) {
    return IsConsonant(c) && *Letter(c).coda;
}
// Signs that belong to the syllable before them: none of them starts one.
inline bool IsDependent(char16_t c) {
    return IsAboveBelowVowel(c) || IsToneMark(c) || c == u'ะ' || c == u'า' || c == u'ำ' ||
           c == u'์' || c == u'ๅ' || c == u'ฺ' || c == u'ํ';
}

// A final read again to start the linking syllable of a Pali or Sanskrit word (รัตนา).
bool Links(char16_t c);
// A final only Pali and Sanskrit words spell (ฐ ฒ ภ ศ...): a native Thai word never ends in
// it, so in a name it links the next part even where the breaker ends a word.
bool LearnedFinal(char16_t c);
// ศ ษ ส.
bool IsSibilant(char16_t c);
// A hissing final that links although the next letter is made in the same place (ราษฎร).
bool SibilantLinks(char16_t c, char16_t next);
// Two consonants read together before one vowel (กร, ปล, ขว).
bool TrueCluster(char16_t c, char16_t c2);
// A final whose ิ or ุ after it may go unread (ชาติ).
bool SilentFinalVowel(char16_t c);
// A final and a next stop made in the same place, read together (บัณฑิต).
bool SameGroup(char16_t a, char16_t b);

// The letters, vowels and signs of Thai words: not ฯ, ๆ, the baht sign nor the Thai digits.
inline bool IsThaiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0E01 && u <= 0x0E3A && u != 0x0E2F) ||
           (u >= 0x0E40 && u <= 0x0E4E && u != 0x0E46);
}

// NFC, the sara am typed as two signs joined, เเ as แ, a tone mark typed before its vowel sign
// put after it.
QString Normalised(const QString& text);

} // namespace ThaiReader

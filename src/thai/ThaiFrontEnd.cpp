#include "thai/ThaiFrontEnd.h"

#include "thai/ThaiError.h"
#include "thai/ThaiReading.h"
#include "thai/ThaiWords.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <thai/thbrk.h>
#include <thai/thwbrk.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------- letters

enum class TClass : char { Mid, High, Low };

struct TLetter {
    TClass cls;
    const char* onset; // espeak-ng mnemonic as a syllable's first consonant
    const char* coda;  // as a final: p t k m n N j w, or "" when it never closes a syllable
    bool sonorant;     // a low sonorant: takes the class of a leading high or mid consonant
};

// ก (U+0E01) to ฮ (U+0E2E). ฤ and ฦ are vowels here and read apart.
constexpr TLetter kLetters[] = {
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

constexpr char16_t kKoKai = u'ก', kHoNokHuk = u'ฮ';
constexpr char16_t kRue = u'ฤ', kLue = u'ฦ';
constexpr char16_t kRoRua = u'ร', kWoWaen = u'ว', kYoYak = u'ย', kOAng = u'อ', kHoHip = u'ห',
                   kThoThahan = u'ท';

bool IsConsonant(char16_t c) {
    return c >= kKoKai && c <= kHoNokHuk && c != kRue && c != kLue;
}
const TLetter& Letter(char16_t c) {
    return kLetters[c - kKoKai];
}
bool IsLeadingVowel(char16_t c) {
    return c >= u'เ' && c <= u'ไ';
}
bool IsAboveBelowVowel(char16_t c) {
    return c == u'ั' || (c >= u'ิ' && c <= u'ู') || c == u'็';
}
bool IsToneMark(char16_t c) {
    return c >= u'่' && c <= u'๋';
}
bool CanClose(char16_t c) {
    return IsConsonant(c) && *Letter(c).coda;
}
// Signs that belong to the syllable before them: none of them starts one.
bool IsDependent(char16_t c) {
    return IsAboveBelowVowel(c) || IsToneMark(c) || c == u'ะ' || c == u'า' || c == u'ำ' ||
           c == u'์' || c == u'ๅ' || c == u'ฺ' || c == u'ํ';
}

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

bool IsSibilant(char16_t c) {
    return c == u'ศ' || c == u'ษ' || c == u'ส';
}

// ราษฎร, ทฤษฎี, ปราศจาก, มหัศจรรย์: ษ before ฎ and ศ before จ link although made in the same
// place (ษฐ in เศรษฐี does not).
bool SibilantLinks(char16_t c, char16_t next) {
    return (c == u'ษ' && next == u'ฎ') || (c == u'ศ' && next == u'จ');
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

// ------------------------------------------------------------------------------ syllables

struct TSyllable {
    QString onset;
    TClass cls = TClass::Mid;
    bool sonorantOnset = false; // a single low sonorant letter
    QString vowel;              // a, a:, i@ ...
    bool longVowel = false;
    QString coda;
    int mark = 0;           // 0, or 1 to 4 for ่ ้ ๊ ๋
    bool implicitA = false; // an unwritten short a: may lead the next syllable's class
    int tone = 3;           // espeak-ng digit
    bool wordStart = false;
    bool link = false;  // the linking syllable of a compound
    bool loanR = false; // followed by a silenced ร (ร์)
    bool loanO = false; // ็อ, a short o that only English loans spell
    QString literal;    // the phonemes of a whole word from an exception list
};

struct TCandidate {
    int end = 0;
    int cost = 0;
    std::vector<TSyllable> syllables;
};

struct TOnset {
    QString phonemes;
    TClass cls;
    bool sonorant = false;
    int next = 0;
    int cost = 0;
    bool prefixed = false; // a leading consonant read as its own short a before the vowel
    TSyllable prefix;
    bool silentR = false;
};

// What ends one syllable: vowel, whether it may or must take a final consonant.
struct TNucleus {
    QString vowel;
    bool longVowel = false;
    QString coda; // fixed by the vowel (ำ am, ไ aj, เา aw)
    int next = 0;
    bool mayClose = true;
    bool mustClose = false;
    int cost = 0;
};

constexpr int kSyllableCost = 10;
constexpr int kImplicitACost = 1;
constexpr int kImplicitAFinalCost = 5;
constexpr int kImplicitOCost = 3;
constexpr int kLeadingBonus = 3;
// A syllable across a boundary of the word breaker (whose dictionary does not know every name).
constexpr int kCrossCost = 10;
constexpr int kLongestException = 40;
// A consonant between a leading vowel and the consonant it belongs to.
constexpr int kSplitCost = 4;
constexpr int kSplitLeadingCost = -1;
// A linking syllable: slightly preferred to a plain closed one.
constexpr int kLinkCost = -1;
// ร closing a syllable with a written vowel inside a word.
constexpr int kInnerFinalRCost = 20;

// Reads a run of Thai letters: the cheapest way to cut it into syllables the rules allow, where
// syllables that stay inside the words the breaker found and words of the exception lists
// cost least.
class TRunReader {
public:
    using TLookup = std::function<bool(const QString&, QString&, bool)>;

    TRunReader(const QString& run, const std::vector<bool>& boundaries, const TLookup& lookup)
        : s_(run.toStdU16String()), n_(int(s_.size())), run_(run), boundaries_(boundaries),
          lookup_(lookup) {}

    std::vector<TSyllable> Read() {
        std::vector<int> best(size_t(n_) + 1, INT_MAX);
        std::vector<TCandidate> via(size_t(n_) + 1);
        best[0] = 0;
        std::vector<TCandidate> candidates;
        for (int i = 0; i < n_; ++i) {
            if (best[size_t(i)] == INT_MAX) {
                continue;
            }
            candidates.clear();
            Exceptions(i, candidates);
            Candidates(i, candidates);
            if (candidates.empty()) {
                // A sign without its consonant: left out.
                candidates.push_back({i + 1, 100, {}});
            }
            for (TCandidate& candidate : candidates) {
                if (candidate.end <= i) {
                    continue;
                }
                int cost = best[size_t(i)] + candidate.cost;
                for (int b = i + 1; b < candidate.end; ++b) {
                    if (boundaries_[size_t(b)]) {
                        cost += kCrossCost;
                    }
                }
                const size_t end = size_t(candidate.end);
                if (cost < best[end]) {
                    best[end] = cost;
                    if (!candidate.syllables.empty()) {
                        candidate.syllables.front().wordStart = boundaries_[size_t(i)];
                    }
                    via[end] = std::move(candidate);
                    via[end].end = i; // where it starts, for the way back
                }
            }
        }
        std::vector<std::vector<TSyllable>*> parts;
        for (int at = n_; at > 0 && best[size_t(at)] != INT_MAX;) {
            parts.push_back(&via[size_t(at)].syllables);
            at = via[size_t(at)].end;
        }
        std::vector<TSyllable> syllables;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            syllables.insert(syllables.end(), (*part)->begin(), (*part)->end());
        }
        return syllables;
    }

private:
    char16_t At(int i) const { return i >= 0 && i < n_ ? s_[size_t(i)] : u'\0'; }

    void Onsets(int j, bool leadingVowel, std::vector<TOnset>& out) const {
        const char16_t c = At(j);
        if (!IsConsonant(c)) {
            return;
        }
        const TLetter& first = Letter(c);
        out.push_back({first.onset, first.cls, first.sonorant, j + 1, 0, false, {}});
        const char16_t c2 = At(j + 1);
        if (!IsConsonant(c2)) {
            return;
        }
        const TLetter& second = Letter(c2);
        const bool withR = c2 == kRoRua;
        const bool cluster = TrueCluster(c, c2);
        if (cluster) {
            out.push_back({QString::fromLatin1(first.onset) + QString::fromLatin1(second.onset),
                           first.cls,
                           false,
                           j + 2,
                           leadingVowel ? -1 : 0,
                           false,
                           {}});
        }
        if (c == kHoHip && second.sonorant) {
            out.push_back({second.onset, TClass::High, false, j + 2, 0, false, {}});
        }
        // อยู่, อย่า, อย่าง, อยาก: the four words อ leads.
        const char16_t after = At(j + 2);
        if (c == kOAng && c2 == kYoYak && (after == u'า' || after == u'่' || after == u'ู')) {
            out.push_back({QStringLiteral("j"), TClass::Mid, false, j + 2, 0, false, {}});
        }
        // จริง, สร้าง, ศรี, เสริม: ร unread, before a written vowel only.
        if (withR && (c == u'จ' || c == u'ศ' || c == u'ส')) {
            TOnset silent{first.onset, first.cls, false, j + 2, 0, false, {}};
            silent.silentR = true;
            out.push_back(std::move(silent));
        }
        if (withR && c == kThoThahan) {
            out.push_back({QStringLiteral("s"), TClass::Low, false, j + 2, 1, false, {}});
        }
        // ปริญญา pa-rin-, ปริมาณ, ปริยาย: the Sanskrit pari- before more of the word.
        if (withR && c == u'ป' && !leadingVowel && At(j + 2) == u'ิ' && IsConsonant(At(j + 3)) &&
            j + 4 < n_) {
            TOnset pari{QStringLiteral("r"), TClass::Low, false, j + 2, -1, true, {}};
            pari.prefix.onset = QStringLiteral("p");
            pari.prefix.cls = TClass::Mid;
            pari.prefix.vowel = QStringLiteral("a");
            pari.prefix.implicitA = true;
            pari.prefix.link = true; // it leads no class
            out.push_back(std::move(pari));
        }
        // เสนอ sa-n@:, เจริญ: the first consonant is read with a short a and the vowel around
        // it belongs to the second.
        if (leadingVowel && c != kHoHip) {
            TOnset split{
                second.onset, second.cls, second.sonorant, j + 2, kSyllableCost + kSplitCost,
                true,         {}};
            if (second.sonorant && first.cls != TClass::Low) {
                split.cost = kSyllableCost + kSplitLeadingCost;
            }
            split.prefix.onset = first.onset;
            split.prefix.cls = first.cls;
            split.prefix.sonorantOnset = first.sonorant;
            split.prefix.vowel = QStringLiteral("a");
            split.prefix.implicitA = true;
            out.push_back(std::move(split));
        }
    }

    // The vowel after an onset ending at k, for a syllable with or without a leading vowel.
    void Nuclei(char16_t lead, int k, int& mark, std::vector<TNucleus>& out) const {
        char16_t sign = 0;
        if (IsAboveBelowVowel(At(k))) {
            sign = At(k++);
        }
        if (IsToneMark(At(k))) {
            mark = At(k++) - u'่' + 1;
        }
        const char16_t c = At(k);
        const auto add = [&out](const char* vowel, bool isLong, int next, bool mayClose = true,
                                bool mustClose = false, const char* coda = "", int cost = 0) {
            out.push_back({QString::fromLatin1(vowel), isLong, QString::fromLatin1(coda), next,
                           mayClose, mustClose, cost});
        };
        switch (lead) {
        case 0:
            switch (sign) {
            case 0:
                if (c == u'ะ') {
                    add("a", false, k + 1, false);
                } else if (c == u'า') {
                    add("a:", true, k + 1);
                } else if (c == u'ำ') {
                    add("a", false, k + 1, false, false, "m");
                } else if (c == kOAng) {
                    add("O:", true, k + 1);
                } else if (c == kWoWaen && CanClose(At(k + 1))) {
                    add("u@", true, k + 1, true, true, "", 1);
                } else if (c == kRoRua && At(k + 1) == kRoRua) {
                    if (CanClose(At(k + 2)) && !IsDependent(At(k + 3))) {
                        add("a", false, k + 2, true, true);
                    }
                    // ธรรมะ tham-ma, วรรณะ: a nasal final is read again with the vowel after it.
                    const bool nasal = At(k + 2) == u'ม' || At(k + 2) == u'ณ' || At(k + 2) == u'น';
                    if (nasal && IsDependent(At(k + 3)) && At(k + 3) != u'์') {
                        out.push_back({QStringLiteral("a"), false,
                                       QString::fromLatin1(Letter(At(k + 2)).coda), k + 2, false,
                                       false, 0});
                    }
                    add("a", false, k + 2, false, false, "n");
                } else if (c == kRoRua && !IsDependent(At(k + 1))) {
                    add("O:", true, k + 1, false, false, "n", 2);
                    // ทรมาน thO:-ra-, มรดก, ธรณี, นรชาติ: at the start of a word these read ร
                    // as a syllable of its own before another consonant.
                    const char16_t first = At(k - 1);
                    const bool ora = first == u'ท' || first == u'ธ' || first == u'ม' ||
                                     first == u'น' || first == u'บ';
                    if (ora && boundaries_[size_t(k - 1)] && IsConsonant(At(k + 1)) &&
                        At(k + 1) != kRoRua && At(k + 1) != kWoWaen && At(k + 1) != kOAng &&
                        At(k + 1) != u'ง' && k + 2 < n_) {
                        add("O:", true, k, false, false, "", -10);
                    }
                }
                // An unwritten o never closes with ว or ย (those spell other vowels).
                if (CanClose(c) && c != kWoWaen && c != kYoYak) {
                    add("o", false, k, true, true, "", kImplicitOCost);
                }
                break;
            case u'ั':
                if (c == kWoWaen) {
                    if (At(k + 1) == u'ะ') {
                        add("u@", false, k + 2, false);
                    } else {
                        add("u@", true, k + 1);
                    }
                } else {
                    add("a", false, k, true, true);
                }
                break;
            case u'ิ':
                add("i", false, k);
                break;
            case u'ี':
                add("i:", true, k);
                break;
            case u'ึ':
                add("W", false, k);
                break;
            case u'ื':
                if (c == kOAng) {
                    add("W:", true, k + 1);
                } else {
                    add("W:", true, k, true, true);
                }
                break;
            case u'ุ':
                add("u", false, k);
                break;
            case u'ู':
                add("u:", true, k);
                break;
            case u'็':
                if (c == kOAng) {
                    add("O", false, k + 1, true, true);
                }
                break;
            default:
                break;
            }
            break;
        case u'เ':
            switch (sign) {
            case 0:
                if (c == u'ะ') {
                    add("e", false, k + 1, false);
                } else if (c == u'า') {
                    if (At(k + 1) == u'ะ') {
                        add("O", false, k + 2, false);
                    } else {
                        add("a", false, k + 1, false, false, "w");
                    }
                } else if (c == kOAng) {
                    if (At(k + 1) == u'ะ') {
                        add("@", false, k + 2, false);
                    } else {
                        add("@:", true, k + 1);
                    }
                } else if (c == kYoYak) {
                    add("@:", true, k + 1, false, false, "j");
                }
                add("e:", true, k);
                break;
            case u'็':
                add("e", false, k, true, true);
                break;
            case u'ิ':
                add("@:", true, k);
                break;
            case u'ี':
                if (c == kYoYak) {
                    if (At(k + 1) == u'ะ') {
                        add("i@", false, k + 2, false);
                    } else {
                        add("i@", true, k + 1);
                    }
                }
                break;
            case u'ื':
                if (c == kOAng) {
                    if (At(k + 1) == u'ะ') {
                        add("W@", false, k + 2, false);
                    } else {
                        add("W@", true, k + 1);
                    }
                }
                break;
            default:
                break;
            }
            break;
        case u'แ':
            if (sign == u'็') {
                add("E", false, k, true, true);
            } else if (sign == 0) {
                if (c == u'ะ') {
                    add("E", false, k + 1, false);
                } else {
                    add("E:", true, k);
                }
            }
            break;
        case u'โ':
            if (sign == 0) {
                if (c == u'ะ') {
                    add("o", false, k + 1, false);
                } else {
                    add("o:", true, k);
                }
            }
            break;
        case u'ใ':
        case u'ไ':
            if (sign == 0) {
                // ไทย, ไชย: ย after ไ is not read.
                if (c == kYoYak && !IsDependent(At(k + 1))) {
                    add("a", false, k + 1, false, false, "j");
                }
                add("a", false, k, false, false, "j");
            }
            break;
        default:
            break;
        }
    }

    // Letters left silent at the end of a syllable: ์ with the one or two consonants (and a
    // vowel ิ or ุ) before it.
    int SilentTail(int e, bool closed, bool fixedCoda) const {
        for (;;) {
            if (!IsConsonant(At(e))) {
                return e;
            }
            if (At(e + 1) == u'์') {
                e += 2;
            } else if ((At(e + 1) == u'ิ' || At(e + 1) == u'ุ') && At(e + 2) == u'์') {
                e += 3;
            } else if (closed && IsConsonant(At(e + 1)) && At(e + 2) == u'์' &&
                       (!Letter(At(e)).sonorant || fixedCoda)) {
                e += 3;
            } else {
                return e;
            }
        }
    }

    void Candidates(int i, std::vector<TCandidate>& out) const {
        const char16_t first = At(i);
        if (first == kRue || first == kLue) {
            ReadRue(i, out);
            return;
        }
        char16_t lead = 0;
        int j = i;
        if (IsLeadingVowel(first)) {
            lead = first;
            ++j;
        }
        std::vector<TOnset> onsets;
        Onsets(j, lead != 0, onsets);
        for (const TOnset& onset : onsets) {
            // A stop + ฤ: กฤษ krit, พฤกษ phrWk, คฤหาสน์; others read their own a (นฤมล).
            const bool stopFirst =
                At(j) == u'ก' || At(j) == u'ต' || At(j) == u'ท' || At(j) == u'ป' || At(j) == u'พ';
            if (!lead && !onset.prefixed && onset.next == j + 1 && At(j + 1) == kRue && stopFirst) {
                const bool ri =
                    onset.phonemes == QLatin1String("k") || onset.phonemes == QLatin1String("t") ||
                    onset.phonemes == QLatin1String("p") || onset.phonemes == QLatin1String("t_h");
                TSyllable syllable;
                syllable.onset = onset.phonemes + QLatin1Char('r');
                syllable.cls = onset.cls;
                syllable.vowel = QLatin1String(ri ? "i" : "W");
                AddWithCoda(syllable, j + 2, true, false, kSyllableCost, onset, out);
            }
            int mark = 0;
            std::vector<TNucleus> nuclei;
            Nuclei(lead, onset.next, mark, nuclei);
            for (const TNucleus& nucleus : nuclei) {
                if (onset.silentR && nucleus.vowel == QLatin1String("o") && nucleus.mustClose) {
                    continue;
                }
                TSyllable syllable;
                syllable.onset = onset.phonemes;
                syllable.cls = onset.cls;
                syllable.sonorantOnset = onset.sonorant;
                syllable.vowel = nucleus.vowel;
                syllable.longVowel = nucleus.longVowel;
                syllable.coda = nucleus.coda;
                syllable.mark = mark;
                syllable.loanO = !lead && nucleus.vowel == QLatin1String("O");
                AddWithCoda(syllable, nucleus.next, nucleus.mayClose, nucleus.mustClose,
                            kSyllableCost + nucleus.cost, onset, out);
            }
            // An unwritten short a: สบาย sa-ba:j, the leading syllable of ขนม.
            if (!lead && !onset.prefixed && onset.next == j + 1 && !IsDependent(At(j + 1))) {
                TSyllable syllable;
                syllable.onset = onset.phonemes;
                syllable.cls = onset.cls;
                syllable.sonorantOnset = onset.sonorant;
                syllable.vowel = QStringLiteral("a");
                syllable.implicitA = true;
                int cost = kSyllableCost + kImplicitACost;
                if (j + 1 >= n_ || boundaries_[size_t(j + 1)]) {
                    cost = kSyllableCost + kImplicitAFinalCost;
                } else if (onset.cls != TClass::Low && IsConsonant(At(j + 1)) &&
                           Letter(At(j + 1)).sonorant) {
                    cost -= kLeadingBonus;
                }
                out.push_back({j + 1, cost, {syllable}});
            }
        }
    }

    void AddWithCoda(const TSyllable& base, int k, bool mayClose, bool mustClose, int cost,
                     const TOnset& onset, std::vector<TCandidate>& out) const {
        const auto push = [&](TSyllable syllable, int end, int extra) {
            TCandidate candidate{
                SilentTail(end, !syllable.coda.isEmpty(), !base.coda.isEmpty()), cost + extra, {}};
            syllable.loanR = candidate.end >= end + 2 && At(end) == kRoRua && At(end + 1) == u'์';
            candidate.cost += onset.cost;
            if (onset.prefixed) {
                candidate.syllables.push_back(onset.prefix);
            }
            candidate.syllables.push_back(std::move(syllable));
            out.push_back(std::move(candidate));
        };
        if (!mustClose) {
            push(base, k, 0);
        }
        if (!mayClose || !base.coda.isEmpty()) {
            return;
        }
        // การ์ด ka:t, ฟิล์ม: a silenced letter before the final.
        while (IsConsonant(At(k)) && At(k + 1) == u'์' && IsConsonant(At(k + 2))) {
            k += 2;
        }
        const char16_t c = At(k);
        if (!CanClose(c) || IsDependent(At(k + 1))) {
            // ชาติ cha:t, ประวัติ, เหตุ: a last ิ or ุ after a closing consonant is not read.
            if (SilentFinalVowel(c) && (At(k + 1) == u'ิ' || At(k + 1) == u'ุ') &&
                ((base.longVowel && base.vowel != QLatin1String("i:")) ||
                 base.vowel == QLatin1String("a") || base.vowel == QLatin1String("u"))) {
                TSyllable syllable = base;
                syllable.coda = QString::fromLatin1(Letter(c).coda);
                if (boundaries_[size_t(std::min(k + 2, n_))]) {
                    push(std::move(syllable), k + 2, 1);
                } else if (IsConsonant(At(k + 2))) {
                    // ประวัติศาสตร์ -wat-ti-, ชาติพันธุ์: inside a compound the consonant is
                    // read twice, closing the syllable and starting one with its own vowel.
                    push(std::move(syllable), k, 0);
                }
            }
            return;
        }
        // อริย, ชีวประวัติ: ย does not close an i, nor ว a long one; they start the next syllable.
        if ((c == kYoYak && base.vowel.startsWith(QLatin1Char('i'))) ||
            (c == kWoWaen && base.vowel == QLatin1String("i:"))) {
            return;
        }
        TSyllable syllable = base;
        syllable.coda = QString::fromLatin1(Letter(c).coda);
        // เล่น, เส้น: a tone mark shortens เ before a final other than ว; แน่น, แบ่ง: ไม้เอก
        // shortens แ (แห้ง, แจ้ง stay long); ห้อง, ค่อน, กล่อม: and อ, unless the tone is high
        // (น้อง, ร้อน stay long) or ไม้โท stands before น (ก้อน, ป้อน).
        const bool shortens =
            (base.vowel == QLatin1String("e:") && syllable.coda != QLatin1String("w")) ||
            (base.vowel == QLatin1String("E:") && syllable.coda != QLatin1String("w") &&
             base.mark == 1) ||
            (base.vowel == QLatin1String("O:") && !(base.cls == TClass::Low && base.mark == 2) &&
             !(base.mark == 2 && syllable.coda == QLatin1String("n")));
        // ก๊อก, เจ๊ง, แก๊ง, แจ๋ว: ไม้ตรี and ไม้จัตวา shorten all three before any final.
        const bool markedShort =
            (base.mark == 3 || base.mark == 4) &&
            (base.vowel == QLatin1String("e:") || base.vowel == QLatin1String("E:") ||
             base.vowel == QLatin1String("O:"));
        if ((shortens && (base.mark == 1 || base.mark == 2)) || markedShort) {
            syllable.vowel.chop(1);
            syllable.longVowel = false;
        }
        // สุรชัย su-ra-, ธีรพงษ์: ร after a written vowel starts a syllable of its own rather
        // than closing one, inside a word.
        const bool innerR = c == kRoRua && syllable.vowel != QLatin1String("o") && k + 1 < n_ &&
                            !boundaries_[size_t(k + 1)];
        push(syllable, k + 1, innerR ? kInnerFinalRCost : 0);
        // บัตร, สูตร, จักร, เพชร: ร after a final ต, or after another stop closing a written
        // vowel, is not read (นคร and อากร read ร as -O:n).
        const bool stop = syllable.coda == QLatin1String("t") ||
                          syllable.coda == QLatin1String("k") ||
                          syllable.coda == QLatin1String("p");
        const bool written = syllable.vowel != QLatin1String("o");
        const bool silencesR = c == u'ต' || c == u'ท' || c == u'ช' || c == u'จ' ||
                               ((c == u'ก' || c == u'ค') && base.vowel == QLatin1String("a"));
        // After ต, also before another consonant (เนตรนารี, บัตรประชาชน).
        const bool rEnds = boundaries_[size_t(std::min(k + 2, n_))] ||
                           (c == u'ต' && IsConsonant(At(k + 2)) && !IsDependent(At(k + 3)));
        if (stop && written && silencesR && (c == u'ต' || !base.longVowel) && At(k + 1) == kRoRua &&
            rEnds) {
            push(syllable, k + 2, 2);
        }
        // ยุทธ, พุทธ: a second stop made in the same place ends a word unread.
        if (stop && IsConsonant(At(k + 1)) && SameGroup(c, At(k + 1)) &&
            boundaries_[size_t(std::min(k + 2, n_))]) {
            push(syllable, k + 2, 1);
        }
        // พุทธรูป phut-tha-, ยุทธศาสตร์: before another consonant of the run it is read with
        // a linking a (not a doubled letter, ทุพพล, nor a velar, คางคก, after a written vowel).
        const char16_t second = At(k + 1);
        if (stop && IsConsonant(second) && SameGroup(c, second) && IsConsonant(At(k + 2)) &&
            second != c && syllable.coda != QLatin1String("k") &&
            syllable.vowel != QLatin1String("o")) {
            TCandidate candidate{k + 2, cost + onset.cost, {}};
            if (onset.prefixed) {
                candidate.syllables.push_back(onset.prefix);
            }
            candidate.syllables.push_back(syllable);
            TSyllable link;
            link.onset = QString::fromLatin1(Letter(second).onset);
            link.cls = Letter(second).cls;
            link.vowel = QStringLiteral("a");
            link.implicitA = true;
            link.link = true;
            candidate.syllables.push_back(std::move(link));
            out.push_back(std::move(candidate));
        }
        // สุพัตรา -phat-tra:, อัตรา, ศัตรู, จิตรา: after a short vowel ต before ร both closes
        // the syllable and starts the next.
        if (c == u'ต' && !base.longVowel && syllable.vowel != QLatin1String("o") &&
            At(k + 1) == kRoRua && !boundaries_[size_t(k + 1)]) {
            push(syllable, k, kLinkCost);
        }
        // The linking syllable of a compound: the final is read again with a short a. Not before
        // ทร, read as one consonant (กระดาษทราย), nor between two hissing letters.
        const char16_t next = At(k + 1);
        // Nor from ท before ร (ทะเลทราย, พุทรา), nor before a letter with the same sound
        // (คุณนาย).
        const bool beforeS = (next == kThoThahan && At(k + 2) == kRoRua) ||
                             (IsSibilant(c) && IsSibilant(next)) ||
                             (c == kThoThahan && next == kRoRua) ||
                             (IsConsonant(next) &&
                              QLatin1String(Letter(c).onset) == QLatin1String(Letter(next).onset));
        // กรรมการ kam-ma-, พรรณนา: after รร any final links.
        const bool afterRoHan = At(k - 1) == kRoRua && At(k - 2) == kRoRua;
        // Nor before a syllable with a tone mark: Pali and Sanskrit words carry none (คุณค่า).
        const bool nextMarked =
            IsToneMark(At(k + 2)) || (IsAboveBelowVowel(At(k + 2)) && IsToneMark(At(k + 3)));
        if ((Links(c) || afterRoHan || (c == u'ล' && !base.longVowel)) && k + 1 < n_ &&
            !boundaries_[size_t(k + 1)] && IsConsonant(next) &&
            (!SameGroup(c, next) || SibilantLinks(c, next)) && !TrueCluster(c, next) && !beforeS &&
            !nextMarked) {
            TCandidate candidate{k + 1, cost + kLinkCost, {}};
            candidate.cost += onset.cost;
            if (onset.prefixed) {
                candidate.syllables.push_back(onset.prefix);
            }
            candidate.syllables.push_back(syllable);
            TSyllable link;
            link.onset = QString::fromLatin1(Letter(c).onset);
            link.cls = Letter(c).cls;
            link.vowel = QStringLiteral("a");
            link.implicitA = true;
            link.link = true;
            candidate.syllables.push_back(std::move(link));
            out.push_back(std::move(candidate));
        }
    }

    // ฤ: rW at the start of a word (ฤดู), ri after some consonants (handled with them); ฤๅ and
    // ฤา rW:.
    void ReadRue(int i, std::vector<TCandidate>& out) const {
        TSyllable syllable;
        syllable.onset = QLatin1String(At(i) == kRue ? "r" : "l");
        syllable.cls = TClass::Low;
        if (At(i + 1) == u'ๅ' || At(i + 1) == u'า') { // ฤๅษี is also written ฤาษี
            syllable.vowel = QStringLiteral("W:");
            syllable.longVowel = true;
            out.push_back({i + 2, kSyllableCost, {syllable}});
            return;
        }
        syllable.vowel = QStringLiteral("W");
        TOnset none{};
        AddWithCoda(syllable, i + 1, true, false, kSyllableCost, none, out);
    }

    // Words of the exception lists from a word boundary to a later one.
    // Words of the exception lists, wherever they start a syllable: they always win.
    void Exceptions(int i, std::vector<TCandidate>& out) const {
        QString phonemes;
        for (int e = i + 1; e <= n_ && e - i <= kLongestException; ++e) {
            if (lookup_(run_.mid(i, e - i), phonemes, e < n_)) {
                TSyllable literal;
                literal.literal = phonemes;
                out.push_back({e, 0, {literal}});
            }
        }
    }

    std::u16string s_;
    int n_;
    QString run_;
    const std::vector<bool>& boundaries_;
    const TLookup& lookup_;
};

int Tone(const TSyllable& s) {
    const bool live = (s.longVowel && s.coda.isEmpty()) || s.coda == QLatin1String("m") ||
                      s.coda == QLatin1String("n") || s.coda == QLatin1String("N") ||
                      s.coda == QLatin1String("j") || s.coda == QLatin1String("w");
    constexpr int kMid = 3, kLow = 2, kFalling = 5, kHigh = 4, kRising = 1;
    switch (s.mark) {
    case 1:
        return s.cls == TClass::Low ? kFalling : kLow;
    case 2:
        return s.cls == TClass::Low ? kHigh : kFalling;
    case 3:
        return kHigh;
    case 4:
        return kRising;
    default:
        break;
    }
    if (live) {
        return s.cls == TClass::High ? kRising : kMid;
    }
    if (s.cls != TClass::Low) {
        return kLow;
    }
    return s.longVowel ? kFalling : kHigh;
}

void AssignTones(std::vector<TSyllable>& syllables) {
    for (size_t i = 0; i < syllables.size(); ++i) {
        TSyllable& s = syllables[i];
        if (!s.literal.isEmpty()) {
            continue;
        }
        if (i > 0) {
            const TSyllable& before = syllables[i - 1];
            // อ leads only a marked syllable (อร่อย): อนุ and อเนก keep their own class.
            const bool leads = before.implicitA && !before.link && before.cls != TClass::Low &&
                               (before.onset != QLatin1String("?") || s.mark != 0);
            if (leads && s.sonorantOnset) {
                s.cls = before.cls;
            }
        }
        s.tone = Tone(s);
        // บล็อก, ล็อก: a loan's short dead o is high whatever its class.
        if (s.loanO && s.mark == 0) {
            s.tone = 4;
        }
        // มอเตอร์, ออร์เดอร์: an English loan ending in a silenced ร falls on its last syllable.
        const bool wordEnd = i + 1 == syllables.size() || syllables[i + 1].wordStart;
        if (s.loanR && wordEnd && s.tone == 3) {
            s.tone = 5;
        }
        // โซเดียม, แคลเซียม: the -ium of a chemical element falls too, at the end of its run
        // (not the native เทียม, เตรียม, nor ธรรมเนียม).
        const bool ium = i > 0 && s.vowel == QLatin1String("i@") && s.coda == QLatin1String("m") &&
                         s.onset != QLatin1String("t_h") &&
                         syllables[i - 1].coda != QLatin1String("m");
        if (ium && i + 1 == syllables.size() &&
            !(s.onset.size() > 1 && s.onset.endsWith(QLatin1Char('r'))) && s.tone == 3) {
            s.tone = 5;
        }
    }
}

QString Write(const std::vector<TSyllable>& syllables) {
    QString out;
    for (const TSyllable& s : syllables) {
        if (!out.isEmpty()) {
            out += QLatin1Char(s.wordStart ? ' ' : '|');
        }
        if (!s.literal.isEmpty()) {
            out += s.literal;
            continue;
        }
        out += s.onset;
        out += s.vowel;
        out += QString::number(s.tone);
        out += s.coda;
    }
    return out;
}

// ------------------------------------------------------------------------------ normalise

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

// "som1" as the engine needs it, "so1m": a tone digit written after a syllable's final
// consonants goes after its vowel.
QString ToneAfterVowel(const QString& phonemes) {
    static const QRegularExpression late(
        QStringLiteral("([aeiouEOW@:])([^aeiouEOW@:0-9| ]+)([1-6])(?=$|[| ])"));
    QString out = phonemes.simplified();
    out.replace(late, QStringLiteral("\\1\\3\\2"));
    return out;
}

bool IsThaiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0E01 && u <= 0x0E3A && u != 0x0E2F) ||
           (u >= 0x0E40 && u <= 0x0E4E && u != 0x0E46);
}

} // namespace

// --------------------------------------------------------------------------------- reader

struct TThaiFrontEnd::TImpl {
    mutable std::shared_mutex exceptionsMutex;
    QHash<QString, QString> builtIn;
    QHash<QString, QString> compoundParts; // before more of a run only
    QHash<QString, QString> added;         // AddException, LoadExceptions
    QHash<QString, QString> fromFile;      // UseExceptionFile
    QString filePath;
    QDateTime fileStamp;
    qint64 fileSize = -1;

    mutable std::mutex breakerMutex;
    ThBrk* breaker = nullptr;

    TImpl() {
        for (const TThaiWord& word : kThaiWords) {
            builtIn.insert(QString::fromUtf8(word.word),
                           ToneAfterVowel(QString::fromUtf8(word.phonemes)));
        }
        for (const TThaiWord& word : kThaiCompoundParts) {
            compoundParts.insert(QString::fromUtf8(word.word),
                                 ToneAfterVowel(QString::fromUtf8(word.phonemes)));
        }
        breaker = th_brk_new(nullptr);
    }
    ~TImpl() {
        if (breaker) {
            th_brk_delete(breaker);
        }
    }

    // A word of the exception lists; followed by more of its run, a word may read as the first
    // part of a compound.
    bool Exception(const QString& word, QString& phonemes, bool beforeMore = false) const {
        static const QHash<QString, QString> none;
        std::shared_lock lock(exceptionsMutex);
        for (const QHash<QString, QString>* list :
             {&added, &fromFile, beforeMore ? &compoundParts : &none, &builtIn}) {
            const auto found = list->constFind(word);
            if (found != list->constEnd()) {
                phonemes = *found;
                return true;
            }
        }
        return false;
    }

    // Where libthai's words start in a run of Thai letters, and its end.
    std::vector<bool> Boundaries(const QString& run) const {
        std::vector<bool> boundaries(size_t(run.size()) + 1, false);
        boundaries.front() = boundaries.back() = true;
        if (!breaker) {
            return boundaries;
        }
        std::vector<thwchar_t> wide(size_t(run.size()) + 1, 0);
        for (qsizetype i = 0; i < run.size(); ++i) {
            wide[size_t(i)] = thwchar_t(run[i].unicode());
        }
        std::vector<int> breaks(size_t(run.size()) + 1);
        int count = 0;
        {
            std::lock_guard lock(breakerMutex);
            count = th_brk_wc_find_breaks(breaker, wide.data(), breaks.data(), breaks.size());
        }
        for (int k = 0; k < count; ++k) {
            if (breaks[size_t(k)] > 0 && breaks[size_t(k)] < run.size()) {
                boundaries[size_t(breaks[size_t(k)])] = true;
            }
        }
        return boundaries;
    }

    // A run of Thai letters: its words apart by spaces, their syllables joined by "|".
    QString ThaiRun(const QString& run) const {
        QString phonemes;
        if (Exception(run, phonemes)) {
            return phonemes;
        }
        // A consonant on its own is its name: ก kO:, ข k_hO:1 (a room or a row named by letter).
        if (run.size() == 1 && IsConsonant(run[0].unicode())) {
            const TLetter& letter = Letter(run[0].unicode());
            return QString::fromLatin1(letter.onset) +
                   QLatin1String(letter.cls == TClass::High ? "O:1" : "O:3");
        }
        const std::vector<bool> boundaries = Boundaries(run);
        const TRunReader::TLookup lookup = [this](const QString& word, QString& found,
                                                  bool beforeMore) {
            return Exception(word, found, beforeMore);
        };
        std::vector<TSyllable> syllables = TRunReader(run, boundaries, lookup).Read();
        AssignTones(syllables);
        return Write(syllables);
    }

    // Calls thai(words) for each Thai run and other(text) for what lies between.
    template <typename Thai, typename Other>
    void Split(const QString& text, Thai thai, Other other) const {
        const QString s = Normalised(ThaiReadingOf(text));
        QStringList words;
        QString between;
        qsizetype i = 0;
        while (i < s.size()) {
            if (IsThaiLetter(s[i])) {
                qsizetype j = i;
                while (j < s.size() && IsThaiLetter(s[j])) {
                    ++j;
                }
                if (!between.isEmpty()) {
                    if (!between.trimmed().isEmpty()) {
                        if (!words.isEmpty()) {
                            thai(words);
                            words.clear();
                        }
                        other(between);
                    }
                    between.clear();
                }
                words.append(ThaiRun(s.mid(i, j - i)));
                i = j;
            } else if (s[i] == QChar(0x0E46)) { // ๆ
                // The last word of the run before it.
                if (!words.isEmpty()) {
                    const QString& last = words.last();
                    words.append(last.mid(last.lastIndexOf(QLatin1Char(' ')) + 1));
                }
                ++i;
            } else {
                between += s[i];
                ++i;
            }
        }
        if (!words.isEmpty()) {
            thai(words);
        }
        if (!between.trimmed().isEmpty()) {
            other(between);
        }
    }
};

TThaiFrontEnd::TThaiFrontEnd() : impl_(std::make_unique<TImpl>()) {}
TThaiFrontEnd::~TThaiFrontEnd() = default;

TThaiFrontEnd& TThaiFrontEnd::Shared() {
    static TThaiFrontEnd reader;
    return reader;
}

void TThaiFrontEnd::AddException(const QString& word, const QString& phonemes) {
    const QString key = Normalised(word);
    const QString value = ToneAfterVowel(phonemes);
    std::unique_lock lock(impl_->exceptionsMutex);
    impl_->added.insert(key, value);
}

namespace {

// The words of an exception file. A line without phonemes is an error when strict, else
// skipped.
QHash<QString, QString> ReadExceptionFile(QFile& file, bool strict) {
    const QString path = QDir::toNativeSeparators(file.fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        throw EThaiError(QStringLiteral("The Thai word list %1 cannot be read: %2")
                             .arg(path, file.errorString()));
    }
    static const QRegularExpression space(QStringLiteral("\\s"));
    QHash<QString, QString> words;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n].trimmed();
        if (n == 0 && line.startsWith(QChar(0xFEFF))) {
            line = line.mid(1).trimmed(); // the byte order mark Notepad writes
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype gap = line.indexOf(space);
        const QString phonemes = gap < 0 ? QString() : line.mid(gap).trimmed();
        if (phonemes.isEmpty()) {
            if (strict) {
                throw EThaiError(QStringLiteral("The Thai word list %1, line %2, has no phonemes.")
                                     .arg(path)
                                     .arg(n + 1));
            }
            continue;
        }
        words.insert(Normalised(line.left(gap)), ToneAfterVowel(phonemes));
    }
    return words;
}

} // namespace

int TThaiFrontEnd::LoadExceptions(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return 0;
    }
    const QHash<QString, QString> words = ReadExceptionFile(file, true);
    std::unique_lock lock(impl_->exceptionsMutex);
    impl_->added.insert(words);
    return int(words.size());
}

void TThaiFrontEnd::UseExceptionFile(const QString& path) {
    const QFileInfo info(path);
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    {
        std::shared_lock lock(impl_->exceptionsMutex);
        if (impl_->filePath == path && impl_->fileStamp == stamp && impl_->fileSize == size) {
            return;
        }
    }
    QHash<QString, QString> words;
    if (info.exists()) {
        QFile file(path);
        try {
            words = ReadExceptionFile(file, false);
        } catch (const EThaiError&) {
            // Unreadable for now: the rules read every word until it can be read.
        }
    }
    std::unique_lock lock(impl_->exceptionsMutex);
    impl_->fromFile = std::move(words);
    impl_->filePath = path;
    impl_->fileStamp = stamp;
    impl_->fileSize = size;
}

QString TThaiFrontEnd::Phonemes(const QString& text) const {
    QStringList all;
    impl_->Split(
        text,
        [&all](const QStringList& words) {
            for (const QString& word : words) {
                all.append(QString(word).replace(QLatin1Char(' '), QLatin1Char('|')));
            }
        },
        [](const QString&) {});
    return all.join(QLatin1Char(' '));
}

QString TThaiFrontEnd::EngineInput(const QString& sentence) const {
    QString out;
    impl_->Split(
        sentence,
        [&out](const QStringList& words) {
            if (!out.isEmpty()) {
                out += QLatin1Char(' ');
            }
            out += QStringLiteral("[[ ") + ThaiEnginePhonemes(words.join(QLatin1Char(' '))) +
                   QStringLiteral(" ]]");
        },
        [&out](const QString& text) {
            if (!out.isEmpty()) {
                out += QLatin1Char(' ');
            }
            out += text.trimmed();
        });
    return out;
}

QString ThaiEnginePhonemes(const QString& phonemes) {
    static const QRegularExpression diphthong(QStringLiteral("([iWu])@([1-6])"));
    QString out = phonemes;
    out.replace(diphthong, QStringLiteral("\\1\\2@\\2"));
    return out;
}

#include "thai/ThaiSyllables.h"

#include <algorithm>
#include <climits>
#include <string>

namespace ThaiReader {

namespace {

struct TCandidate {
    int end = 0;
    int cost = 0;
    std::vector<TSyllable> syllables;
    bool listed = false; // a word of the exception lists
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
// In a name: an unwritten a before ง, which rarely starts a syllable of a name (พงศกร).
constexpr int kNameABeforeNgCost = 5;
// In a name: ทร read ทะ-ร before a vowel sign after a closed syllable (สุนทรี).
constexpr int kNameThaRCost = -2;
constexpr int kNameListedCost = -1;
// In a name: ศร and จร at the start read sa-r, tSa-r before a vowel sign (ศรุต, จรูญ).
constexpr int kNameSplitRCost = -2;
constexpr int kNameOraCost = -16;
// A syllable across a boundary of the word breaker, in a name.
constexpr int kNameCrossCost = 7;

// The search of ReadSyllables over one run.
class TRunReader {
public:
    TRunReader(const QString& run, const std::vector<bool>& boundaries, const TLookup& lookup,
               bool name)
        : s_(run.toStdU16String()), n_(int(s_.size())), run_(run), boundaries_(boundaries),
          lookup_(lookup), name_(name) {}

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
                // The breaker's dictionary knows few names: in a name a listed word may cross
                // its words.
                for (int b = i + 1; b < candidate.end && !(name_ && candidate.listed); ++b) {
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
        // บัณฑิต ban-dit, ปัณฑุ: ฑ after ณ before ิ or ุ is a ด.
        if (c == u'ฑ' && At(j - 1) == u'ณ' && (At(j + 1) == u'ิ' || At(j + 1) == u'ุ')) {
            out.push_back({QStringLiteral("d"), TClass::Mid, false, j + 1, 0, false, {}});
            return;
        }
        out.push_back({first.onset, first.cls, first.sonorant, j + 1, 0, false, {}});
        const char16_t c2 = At(j + 1);
        if (!IsConsonant(c2)) {
            return;
        }
        const TLetter& second = Letter(c2);
        const bool withR = c2 == kRoRua;
        const bool cluster = TrueCluster(c, c2);
        // เรียบร้อย ri@p-rO:j, เดือดร้อน: after a diphthong the first consonant rather closes
        // its syllable.
        const bool afterDiphthong =
            (At(j - 1) == kYoYak && At(j - 2) == u'ี') || (At(j - 1) == kOAng && At(j - 2) == u'ื');
        // รูปร่าง ru:p-ra:N, รีบร้อน: after ี or ู, before a tone mark, the first consonant
        // rather closes the syllable before (not ตากล้อง).
        const bool closesBefore =
            (At(j - 1) == u'ี' || At(j - 1) == u'ู') && CanClose(c) &&
            (IsToneMark(At(j + 2)) || (IsAboveBelowVowel(At(j + 2)) && IsToneMark(At(j + 3))));
        // ผลิต pha-lit, ผลึก: ผล before ิ or ึ closed by a final is no cluster (ผลิ is).
        const bool phaL = c == u'ผ' && c2 == u'ล' && (At(j + 2) == u'ิ' || At(j + 2) == u'ึ') &&
                          CanClose(At(j + 3)) && !IsDependent(At(j + 4));
        if (cluster) {
            out.push_back({QString::fromLatin1(first.onset) + QString::fromLatin1(second.onset),
                           first.cls,
                           false,
                           j + 2,
                           phaL ? kInnerFinalRCost
                                : (leadingVowel ? -1 : (afterDiphthong || closesBefore ? 1 : 0)),
                           false,
                           {}});
        }
        // โหล lo:, แหล: after a leading vowel ห leads ล rather than take it as a final.
        if (c == kHoHip && second.sonorant) {
            out.push_back({second.onset,
                           TClass::High,
                           false,
                           j + 2,
                           leadingVowel && c2 == u'ล' ? -1 : 0,
                           false,
                           {}});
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
        // ศรุต sa-rut, จรูญ tSa-ru:n: a name starting ศร or จร before a vowel other than ี
        // reads the first with its own a, leading ร.
        const char16_t rVowel = At(j + 2);
        // Other words read จร so too (จรวด, จริต, จริยา), but จริง.
        const bool wordCaR = !name_ && c == u'จ' && !(rVowel == u'ิ' && At(j + 3) == u'ง') &&
                             (IsAboveBelowVowel(rVowel) || rVowel == kWoWaen);
        if (((name_ && (c == u'จ' || c == u'ศ') && rVowel != u'ี' &&
              (IsAboveBelowVowel(rVowel) || rVowel == u'า')) ||
             wordCaR) &&
            withR && !leadingVowel && boundaries_[size_t(j)]) {
            TOnset split{second.onset, second.cls, true, j + 2, kNameSplitRCost, true, {}};
            split.prefix.onset = first.onset;
            split.prefix.cls = first.cls;
            split.prefix.vowel = QStringLiteral("a");
            split.prefix.implicitA = true;
            out.push_back(std::move(split));
        }
        if (withR && c == kThoThahan) {
            out.push_back({QStringLiteral("s"), TClass::Low, false, j + 2, 1, false, {}});
            // ทรอมโบน, อิเล็กทรอนิกส์: before อ, which native ทร (ซ) never takes, an English tr.
            // So before ัส and ัม (ทรัสต์, ทรัมป์; not ทรัพย์).
            const bool trO = At(j + 2) == kOAng || (At(j + 2) == u'็' && At(j + 3) == kOAng) ||
                             (At(j + 2) == u'ั' && (At(j + 3) == u'ส' || At(j + 3) == u'ม'));
            if (!name_ && trO) {
                out.push_back({QStringLiteral("t_hr"), TClass::Low, false, j + 2, 0, false, {}});
            }
            // สุนทรี sun-tha-ri:: in a name, after a closed syllable and before a vowel sign.
            const char16_t vowel = At(j + 2);
            // Not ทรัพย์ (มีทรัพย์, ธนทรัพย์), whose ทร stays s.
            if (name_ && !leadingVowel && IsConsonant(At(j - 1)) && vowel != u'ั' &&
                (IsAboveBelowVowel(vowel) || vowel == u'า')) {
                TOnset thaR{QStringLiteral("r"), TClass::Low, true, j + 2, kNameThaRCost, true, {}};
                thaR.prefix.onset = QStringLiteral("t_h");
                thaR.prefix.cls = TClass::Low;
                thaR.prefix.vowel = QStringLiteral("a");
                thaR.prefix.implicitA = true;
                thaR.prefix.link = true;
                out.push_back(std::move(thaR));
            }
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
        // Not into เ-า outside names (เดลาแวร์, กัวเตมาลา, เสนา keep their long e; เฉพาะ
        // splits, and so does the name เสลา).
        const bool intoAw = !name_ && At(j - 1) == u'เ' && At(j + 2) == u'า' && At(j + 3) != u'ะ';
        if (leadingVowel && c != kHoHip && !intoAw) {
            TOnset split{
                second.onset, second.cls, second.sonorant, j + 2, kSyllableCost + kSplitCost,
                true,         {}};
            // แมลง ma-lE:N, แพนง, เชลย cha-l@:j: a low first consonant too, before แ closed by
            // a nasal and before เ-ย (เวลา, เซรามิก keep their long e; แฮมสเตอร์ its แฮม).
            const bool lowSplit = (At(j - 1) == u'แ' && QStringView(u"งนม").contains(At(j + 2)) &&
                                   !IsDependent(At(j + 3))) ||
                                  (At(j - 1) == u'เ' && At(j + 2) == kYoYak);
            if (second.sonorant && (first.cls != TClass::Low || lowSplit)) {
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
                    // ราชวงศ์ ra:t-tcha-woN: a consonant after า that may link rather closes it.
                    const bool mayLink = At(k - 2) == u'า' && Links(At(k - 1));
                    add("u@", true, k + 1, true, true, "", mayLink ? 4 : 1);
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
                    // ทรมาน thO:-ra-, มรดก, ธรณี, นรชาติ, หรดี: at the start of a word these read ร
                    // as a syllable of its own before another consonant.
                    const char16_t first = At(k - 1);
                    // So do กร and ปร (กรณี, ปรมาณู, กรกนก), and อร in names (อรพิน, อรวรรณ).
                    const bool nameOra =
                        (name_ && first == kOAng) || first == u'ก' || first == u'ป';
                    const bool ora = first == u'ท' || first == u'ธ' || first == u'ม' ||
                                     first == u'น' || first == u'บ' || first == u'ว' ||
                                     first == u'ห' || first == u'ส' || first == u'ฆ' ||
                                     first == u'ภ' || nameOra;
                    if (ora && boundaries_[size_t(k - 1)] && IsConsonant(At(k + 1)) &&
                        At(k + 1) != kRoRua && (At(k + 1) != kWoWaen || first == kOAng) &&
                        At(k + 1) != kOAng && At(k + 1) != u'ง' && k + 2 < n_) {
                        // The breaker often ends a name's word after that ร.
                        add("O:", true, k, false, false, "", name_ ? kNameOraCost : -10);
                    }
                }
                // An unwritten o never closes with ว or ย (those spell other vowels).
                // อคติ ?a-kha-ti: อ before ค at the start of a word is the Pali negating a-; no
                // Thai word closes its o with ค.
                if (CanClose(c) && c != kWoWaen && c != kYoYak &&
                    !(At(k - 1) == kOAng && c == u'ค' && k >= 1 && boundaries_[size_t(k - 1)] &&
                      IsConsonant(At(k + 1)))) {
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
                // ลึกลับ lWk-lap: an open ึ ends a word only (อึ).
                add("W", false, k, true, k < n_ && !boundaries_[size_t(k)]);
                break;
            case u'ื':
                // ือ is always open (ชื่อสกุล).
                if (c == kOAng) {
                    add("W:", true, k + 1, false);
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
                syllable.beforeLeading = IsLeadingVowel(At(j + 1));
                // That ป leads no class (สถาปนิก -pa-nik).
                syllable.link =
                    At(j) == u'ป' && At(j + 1) == u'น' && (At(j - 1) == u'า' || At(j - 1) == u'ี');
                int cost = kSyllableCost + kImplicitACost;
                if (j + 1 >= n_ || boundaries_[size_t(j + 1)]) {
                    cost = kSyllableCost + kImplicitAFinalCost;
                } else if (onset.cls != TClass::Low && IsConsonant(At(j + 1)) &&
                           Letter(At(j + 1)).sonorant) {
                    cost -= kLeadingBonus;
                }
                // หกล้ม hok-lom, อบรม, ลบล้าง: at the start of a word, before a cluster, an
                // unwritten a rather reads an unwritten o closed by the cluster's first consonant
                // (but สกรู, สปริง, and not before ว: อควอเรียม).
                if (!name_ && boundaries_[size_t(j)] && !IsSibilant(At(j)) &&
                    IsConsonant(At(j + 1)) && At(j + 2) != kWoWaen &&
                    TrueCluster(At(j + 1), At(j + 2))) {
                    cost += kImplicitOCost;
                }
                if (name_ && At(j + 1) == u'ง') {
                    cost += kNameABeforeNgCost;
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
            // Names are not English loans: กรรณิการ์ keeps its mid tone.
            syllable.loanR =
                !name_ && candidate.end >= end + 2 && At(end) == kRoRua && At(end + 1) == u'์';
            syllable.silencedY =
                candidate.end >= end + 2 && At(end) == kYoYak && At(end + 1) == u'์';
            // ซีรีส์, สปีชีส์: a silenced ส is an English plural; the word is a loan.
            syllable.loanSign = syllable.loanSign || (!name_ && candidate.end >= end + 2 &&
                                                      At(end) == u'ส' && At(end + 1) == u'์');
            // ไบต์, มินต์, เกาต์: an English final stop written and silenced after ไ, เา, or an
            // i or e closed by a sonorant (not the Sanskrit มนต์, กานต์, nor ปอนด์, แลนด์).
            const QString& v = syllable.vowel;
            const bool aiAu = v == QLatin1String("a") && (syllable.coda == QLatin1String("j") ||
                                                          syllable.coda == QLatin1String("w"));
            const bool front = v == QLatin1String("i") || v == QLatin1String("e") ||
                               v == QLatin1String("i:") || v == QLatin1String("o:");
            syllable.loanStop = !name_ && !syllable.coda.isEmpty() &&
                                !QStringView(u"ptk").contains(syllable.coda) && (aiAu || front) &&
                                At(end + 1) == u'์' && QStringView(u"ตดทกซฟ").contains(At(end));
            // ดัตช์, ยีสต์, โปสต์: a stop final followed by a silenced ต ช or ซ is an English one,
            // high (not โบสถ์, ศาสตร์, สัตว์, nor ลูกบาศก์, ฟิสิกส์).
            if (!name_ && !syllable.coda.isEmpty() && QStringView(u"ptk").contains(syllable.coda) &&
                At(end + 1) == u'์' && QStringView(u"ตชซ").contains(At(end))) {
                // เอกซ์, เวสต์: with the English short e, a or o (ซอฟต์ keeps its long o).
                if (!syllable.loanFinal && (syllable.vowel == QLatin1String("e:") ||
                                            syllable.vowel == QLatin1String("E:") ||
                                            syllable.vowel == QLatin1String("O:"))) {
                    syllable.vowel.chop(1);
                    syllable.longVowel = false;
                }
                syllable.loanFinal = true;
            }
            // ฟอนต์, แคมป์, แบงค์, เคนต์: after เ, แ or อ closed by a sonorant, a silenced ต ท ป
            // ค or ซ marks an English loan too, read short (not ปอนด์, แลนด์).
            const bool mid = v == QLatin1String("e:") || v == QLatin1String("E:") ||
                             v == QLatin1String("O:") || v == QLatin1String("O");
            if (!name_ && mid && base.mark == 0 && !syllable.coda.isEmpty() &&
                !QStringView(u"ptk").contains(syllable.coda) && At(end + 1) == u'์' &&
                QStringView(u"ตทปคซ").contains(At(end))) {
                syllable.loanStop = true;
                syllable.vowel = syllable.vowel.left(1);
                syllable.longVowel = false;
            }
            // ดีไซน์, ปาเลสไตน์: ไ before a silenced น is the English long i.
            if (!name_ && v == QLatin1String("a") && syllable.coda == QLatin1String("j") &&
                At(end) == u'น' && At(end + 1) == u'์' && At(end - 2) == u'ไ') {
                syllable.vowel = QStringLiteral("a:");
                syllable.longVowel = true;
            }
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
        bool silencedBefore = false;
        while (IsConsonant(At(k)) && At(k + 1) == u'์' && IsConsonant(At(k + 2))) {
            silencedBefore = true;
            k += 2;
        }
        const char16_t c = At(k);
        if (!CanClose(c) || IsDependent(At(k + 1))) {
            // ประพฤติ -phrWt-ti, ยุติธรรม jut-ti-: ต with ิ after ฤ or ุ also closes that
            // syllable.
            if ((c == u'ต' || c == u'ฐ') && At(k + 1) == u'ิ' && base.coda.isEmpty() &&
                (At(k - 1) == kRue || At(k - 1) == u'ุ')) {
                TSyllable syllable = base;
                syllable.coda = QStringLiteral("t");
                push(std::move(syllable), k, kLinkCost);
            }
            // ชาติ cha:t, ประวัติ, เหตุ: a last ิ or ุ after a closing consonant is not read.
            if (SilentFinalVowel(c) && (At(k + 1) == u'ิ' || At(k + 1) == u'ุ') &&
                ((base.longVowel && base.vowel != QLatin1String("i:")) ||
                 base.vowel == QLatin1String("a") || base.vowel == QLatin1String("u"))) {
                TSyllable syllable = base;
                syllable.coda = QString::fromLatin1(Letter(c).coda);
                // อาทิ, สมาธิ, ซูชิ, อสุจิ: at the end of a word the ิ of ท ธ ฐ ช and จ is read;
                // after ั the consonant is read twice (อัฐิ at-thi).
                const bool readI = At(k + 1) == u'ิ' && QStringView(u"ทธฐชจ").contains(c);
                if (boundaries_[size_t(std::min(k + 2, n_))]) {
                    if (!readI) {
                        push(std::move(syllable), k + 2, 1);
                    } else if (At(k - 1) == u'ั') {
                        push(std::move(syllable), k, 0);
                    }
                } else if (IsConsonant(At(k + 2))) {
                    // ประวัติศาสตร์ -wat-ti-, ชาติพันธุ์: inside a compound the consonant is
                    // read twice, closing the syllable and starting one with its own vowel.
                    push(std::move(syllable), k, 0);
                }
            }
            return;
        }
        // อริย, ชีวประวัติ: ย does not close an i, nor ว a long one; they start the next syllable.
        // In names not a short i either (ศิวกร si-wa-).
        // Nor ว อ (ยานอวกาศ).
        if ((c == kYoYak && base.vowel.startsWith(QLatin1Char('i'))) ||
            (c == kWoWaen && base.vowel == QLatin1String("O:")) ||
            (c == kWoWaen &&
             (base.vowel == QLatin1String("i:") || (name_ && base.vowel == QLatin1String("i"))))) {
            return;
        }
        TSyllable syllable = base;
        syllable.coda = QString::fromLatin1(Letter(c).coda);
        syllable.loanFinal = !name_ && (c == u'ฟ' || c == u'ซ');
        // เฟซบุ๊ก, ลาปาซ: a final ซ keeps its s (not one written again, พิซซา).
        if (!name_ && c == u'ซ' && base.mark == 0 && At(k + 1) != u'ซ') {
            syllable.coda = QStringLiteral("s");
        }
        // พลาสติก, บิสกิต, วาสลีน: ส closing a written vowel inside a word, before a stop, a
        // sonorant or ซ that Pali and Sanskrit do not put after it, is an English s, kept, and the
        // syllable high. Not ศาสตร์ nor คริสตศก, whose ต reads with ร or its own a, nor อิสลาม,
        // nor after a tone mark, ร or a diphthong, where ส starts a word (ล้าสมัย, เสียสละ), nor
        // before ม (พิสมัย).
        // Also before a leading vowel (ดิสโก, ปาเลสไตน์), but for ซ (รัสเซีย); after อ there
        // even before ตร (ออสเตรีย).
        const int sNext = IsLeadingVowel(At(k + 1)) ? k + 2 : k + 1;
        const char16_t afterS = At(sNext);
        const bool loanS =
            !name_ && c == u'ส' && base.vowel != QLatin1String("o") && !boundaries_[size_t(k)] &&
            (sNext + 1 < n_ || sNext == k + 2) && sNext < n_ &&
            QStringView(sNext == k + 1 ? u"กคตบปพฟลซ" : u"กคตบปพฟล").contains(afterS) &&
            At(sNext + 1) != u'์' &&
            !(afterS == u'ต' && (At(sNext + 1) == kRoRua || IsConsonant(At(sNext + 1))) &&
              !(sNext == k + 2 && base.vowel == QLatin1String("O:"))) &&
            !(afterS == u'ล' && !base.longVowel) && base.mark == 0 && At(k - 1) != kRoRua &&
            !base.vowel.endsWith(QLatin1Char('@'));
        // ดิสนีย์, บิสมัท: and a mid consonant's ิ before ม or น (not พิสมัย).
        const bool loanSi = !name_ && c == u'ส' && base.vowel == QLatin1String("i") &&
                            base.cls == TClass::Mid && base.mark == 0 &&
                            (At(k + 1) == u'ม' || At(k + 1) == u'น') && !IsToneMark(At(k + 3)) &&
                            k + 2 < n_;
        if (loanS || loanSi) {
            syllable.coda = QStringLiteral("s");
            syllable.loanFinal = true;
        }
        // รถบัส, ไซปรัส, บีเทลจุส: ส closing a mid consonant's written short a, i or u at the
        // end of a word is an English -us or -is, high (not a high one's: รหัส, สัมผัส).
        if (!name_ && c == u'ส' && base.mark == 0 && base.cls == TClass::Mid &&
            base.onset != QLatin1String("?") && (k + 1 >= n_ || boundaries_[size_t(k + 1)]) &&
            (base.vowel == QLatin1String("a") || base.vowel == QLatin1String("i") ||
             base.vowel == QLatin1String("u")) &&
            (At(k - 1) == u'ั' || At(k - 1) == u'ิ' || At(k - 1) == u'ุ')) {
            syllable.loanFinal = true;
        }
        // แอปเปิล, ชอปปิ้ง, ลอตเตอรี่: a stop closing a written long vowel and written again to
        // start the next syllable inside a word is an English double letter: short and high (not
        // ก, which native compounds double: ปากกา, ลูกแก้ว; เมตตา is listed).
        const bool doubled = At(k + 1) == c || (IsLeadingVowel(At(k + 1)) && At(k + 2) == c);
        const bool loanDouble = !name_ && doubled && k + 1 < n_ && !boundaries_[size_t(k + 1)] &&
                                base.longVowel && base.mark == 0;
        const bool shortPair = base.vowel == QLatin1String("e:") ||
                               base.vowel == QLatin1String("E:") ||
                               base.vowel == QLatin1String("O:");
        if (loanDouble && QStringView(u"คตทปพบด").contains(c) && base.vowel != QLatin1String("o")) {
            syllable.loanFinal = true;
            if (shortPair) {
                syllable.vowel.chop(1);
                syllable.longVowel = false;
            }
        }
        // คอมมิวนิสต์, เทนนิส: and before ม or น, which stays mid.
        if (loanDouble && shortPair && (c == u'ม' || c == u'น')) {
            syllable.vowel.chop(1);
            syllable.longVowel = false;
            syllable.loanSign = true;
        }
        syllable.writtenOn = !name_ && c == u'น' && base.vowel == QLatin1String("O:") &&
                             base.mark == 0 && At(k - 1) == u'อ';
        syllable.silencedBefore = !name_ && silencedBefore;
        // ไบเบิล, ซิงเกิล: เ-ิล is an English -le, read short.
        syllable.loanLe = !name_ && c == u'ล' && base.vowel == QLatin1String("@:");
        // กอลลัม, แพลทินัม: a last -ัม is an English or Latin -um (not the Sanskrit -รัมย์).
        syllable.loanUm = !name_ && c == u'ม' && At(k - 1) == u'ั' && At(k + 1) != kYoYak;
        if (syllable.loanLe) {
            syllable.vowel = QStringLiteral("@");
            syllable.longVowel = false;
        }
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
        // บอล, ไอดอล: อ closed by ล spells only English loans, read short.
        const bool loanOl = !name_ && base.vowel == QLatin1String("O:") && c == u'ล';
        // เทคโนโลยี, เนคไท, แบคทีเรีย: เ or แ closed by ค, which native words do not end them
        // with, is an English short e or a, high.
        const bool loanEk =
            !name_ && c == u'ค' && base.mark == 0 && syllable.longVowel &&
            (base.vowel == QLatin1String("e:") || base.vowel == QLatin1String("E:"));
        if (loanEk) {
            syllable.loanFinal = true;
        }
        // หอย, ฝอย, ถอย: unmarked, a high consonant's อ closed by ย reads short too (คอย, ลอย
        // stay long).
        const bool highOy = base.vowel == QLatin1String("O:") && base.mark == 0 && c == kYoYak &&
                            base.cls == TClass::High;
        if ((shortens && (base.mark == 1 || base.mark == 2)) || markedShort || loanOl || highOy ||
            loanEk) {
            syllable.vowel.chop(1);
            syllable.longVowel = false;
        }
        // คาราเมล, เซลล์, อิสราเอล, แอล: เ or แ closed by ล spells an English or European -el,
        // whose l is kept.
        // มอลต์, มอลโดวา, เวิลด์: so do อ and เ-ิ closed by ล before another consonant (not บอล,
        // ดอลลาร์).
        const bool olBefore =
            (base.vowel == QLatin1String("O:") || base.vowel == QLatin1String("@:")) &&
            IsConsonant(At(k + 1)) && At(k + 1) != u'ล' && k + 1 < n_;
        if (!name_ &&
            (base.vowel == QLatin1String("e:") || base.vowel == QLatin1String("E:") || olBefore) &&
            c == u'ล') {
            syllable.coda = QStringLiteral("l");
        }
        // เซลฟี, เดลตา: so does เ closed by ล before another consonant.
        syllable.loanSign = syllable.loanSign || loanOl ||
                            (!name_ && base.vowel == QLatin1String("e:") && c == u'ล' &&
                             IsConsonant(At(k + 1)) && At(k + 2) != u'์' && k + 1 < n_);
        // เทป, เอป, บิชอป: Thai closes เ แ and อ with บ; ป there spells an English p, high.
        if (!name_ && c == u'ป' && base.mark == 0 &&
            (base.vowel == QLatin1String("e:") || base.vowel == QLatin1String("E:") ||
             base.vowel == QLatin1String("O:"))) {
            syllable.loanFinal = true;
        }
        // ทิชชู, คัปปุชชีโน: ช closing ิ or ุ and written again spells an English sh or ch
        // (Pali doubles it after ั, อลัชชี, and before า, วิชชา).
        if (!name_ && c == u'ช' && At(k + 1) == u'ช' && At(k + 2) != u'า' &&
            (At(k - 1) == u'ิ' || At(k - 1) == u'ุ')) {
            syllable.loanSign = true;
        }
        // สุรชัย su-ra-, ธีรพงษ์: ร after a written vowel starts a syllable of its own rather
        // than closing one, inside a word.
        // Not before a syllable with a tone mark or a leading ห, which Pali and Sanskrit words
        // carry none of (สารส้ม, สารหนู).
        const bool markedAfter =
            IsToneMark(At(k + 2)) || (IsAboveBelowVowel(At(k + 2)) && IsToneMark(At(k + 3))) ||
            (IsLeadingVowel(At(k + 1)) && IsToneMark(At(k + 3))) ||
            (At(k + 1) == kHoHip && IsConsonant(At(k + 2)) && Letter(At(k + 2)).sonorant);
        // Nor after เ-ีย, which ร only closes (เสถียรภาพ, วิเชียรมาศ).
        const bool innerR = c == kRoRua && syllable.vowel != QLatin1String("o") &&
                            syllable.vowel != QLatin1String("i@") && k + 1 < n_ &&
                            !boundaries_[size_t(k + 1)] && !markedAfter;
        // งูสวัด, หอสมุด, ปากีสถาน, โอสถ: inside a word, ส after a long vowel other than า
        // starts the next syllable rather than close one (วาสนา, ศาสนา link; ซอส, ยีสต์ end).
        const bool sAfterLong =
            !name_ && c == u'ส' && !loanS && base.longVowel && base.vowel != QLatin1String("a:") &&
            base.vowel != QLatin1String("e:") && base.vowel != QLatin1String("E:") &&
            IsConsonant(At(k + 1)) && At(k + 1) != u'ส' && At(k + 1) != u'ซ' && At(k + 2) != u'์' &&
            At(k + 2) != kRoRua && k + 1 < n_ && !boundaries_[size_t(k + 1)];
        // สถาปนา, ขีปนาวุธ, ฌาปนกิจ: ป after า or ี before น starts a syllable of its own.
        const bool paNa =
            c == u'ป' && At(k + 1) == u'น' && (At(k - 1) == u'า' || At(k - 1) == u'ี') && k + 1 < n_;
        // บุกรุก, รุกราน: ก after ุ before ร with a vowel sign of its own closes the u rather
        // than start a cluster (สุกร, อนุกรม, whose ร has none, keep กร).
        const bool ukR = c == u'ก' && At(k - 1) == u'ุ' && At(k + 1) == kRoRua &&
                         (At(k + 2) == u'ุ' || At(k + 2) == u'า') && base.mark == 0;
        push(syllable, k + 1,
             innerR || sAfterLong || paNa ? kInnerFinalRCost : (ukR ? kLinkCost : 0));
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
        // the syllable and starts the next; after า before รา too (มาตรา, ยาตรา; not ราตรี).
        const bool atra = base.vowel == QLatin1String("a:") && At(k + 2) == u'า';
        if (c == u'ต' && (!base.longVowel || atra) && syllable.vowel != QLatin1String("o") &&
            At(k + 1) == kRoRua && (name_ || !boundaries_[size_t(k + 1)])) {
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
        // A name's parts link across the breaker's words after a final only Pali and Sanskrit
        // spell (รัฐพล, ศุภโชค).
        // So does ล after ุ or ิ, which the breaker's words end with (จุล|ภาค, นิล|กาฬ).
        const bool inside = !boundaries_[size_t(std::min(k + 1, n_))] ||
                            (name_ && LearnedFinal(c) && !base.longVowel) ||
                            (c == u'ล' && (At(k - 1) == u'ุ' || At(k - 1) == u'ิ'));
        // พลเมือง, นพเคราะห์, กาฬโรค, วัณโรค: before a leading vowel too, after an unwritten o
        // or a final only Pali and Sanskrit spell, but ไ and ใ (not จิตใจ, กลไก, nor the loan
        // ลัตเวีย).
        const bool beforeLead = IsLeadingVowel(next) && next != u'ไ' && next != u'ใ' &&
                                IsConsonant(At(k + 2)) && !IsToneMark(At(k + 3)) &&
                                !IsToneMark(At(k + 4)) &&
                                (base.vowel == QLatin1String("o") || LearnedFinal(c) || c == u'ณ');
        const char16_t linkNext = beforeLead ? At(k + 2) : next;
        // อัลมอนด์, อัลกุรอาน: the Arabic and English al- at the start of a word does not link.
        const bool al = c == u'ล' && At(k - 1) == u'ั' && At(k - 2) == kOAng && k >= 2 &&
                        boundaries_[size_t(k - 2)];
        // อัยการ ?aj-ja-, อัยกี: the ย of อัย links.
        const bool aiYa = c == kYoYak && At(k - 1) == u'ั' && At(k - 2) == kOAng;
        // อัปยศ ?ap-pa-, อัปมงคล, อัปลักษณ์: the Pali apa- at the start of a word links before a
        // consonant (not ร, whose cluster it starts: อัปรีย์; อัปเดต, อัปโหลด stay English).
        const bool apa = c == u'ป' && At(k - 1) == u'ั' && At(k - 2) == kOAng && k >= 2 &&
                         boundaries_[size_t(k - 2)] && next != kRoRua && next != kHoHip;
        if ((Links(c) || afterRoHan || aiYa || apa || (c == u'ล' && !base.longVowel)) && !loanS &&
            !loanSi && !al && !sAfterLong && k + 1 < n_ && (inside || apa) &&
            IsConsonant(linkNext) && (!SameGroup(c, linkNext) || SibilantLinks(c, linkNext)) &&
            !TrueCluster(c, linkNext) && !beforeS && (beforeLead || !nextMarked)) {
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

    // Words of the exception lists, wherever they start a syllable: they always win.
    void Exceptions(int i, std::vector<TCandidate>& out) const {
        QString phonemes;
        const QStringView run(run_);
        for (int e = i + 1; e <= n_ && e - i <= kLongestException; ++e) {
            const int read = lookup_(run_.mid(i, e - i), run.mid(e), phonemes);
            if (read > 0) {
                TSyllable literal;
                literal.literal = phonemes;
                // In a name a listed word also wins a tie with the rules (สุพจน์ su-phot).
                out.push_back({i + read, name_ ? kNameListedCost : 0, {literal}, true});
            }
        }
    }

    std::u16string s_;
    int n_;
    QString run_;
    const std::vector<bool>& boundaries_;
    const TLookup& lookup_;
    bool name_;
};

} // namespace

std::vector<TSyllable> ReadSyllables(const QString& run, const std::vector<bool>& boundaries,
                                     const TLookup& lookup, bool name) {
    return TRunReader(run, boundaries, lookup, name).Read();
}

} // namespace ThaiReader

#include "thai/ThaiTones.h"

namespace ThaiReader {

namespace {

// By class, tone mark, a live or dead ending and the length of the vowel.
int Tone(const TSyllable& s) {
    const bool live = (s.longVowel && s.coda.isEmpty()) || s.coda == QLatin1String("m") ||
                      s.coda == QLatin1String("n") || s.coda == QLatin1String("N") ||
                      s.coda == QLatin1String("l") || s.coda == QLatin1String("j") ||
                      s.coda == QLatin1String("w");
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

} // namespace

void AssignTones(std::vector<TSyllable>& syllables, bool name) {
    // A loan shows in the spelling of any of its syllables.
    bool loanWord = false;
    for (const TSyllable& s : syllables) {
        loanWord = loanWord || s.loanO || s.loanFinal || s.loanR || s.loanLe || s.loanStop ||
                   s.silencedBefore || s.loanSign;
    }
    for (size_t i = 0; i < syllables.size(); ++i) {
        TSyllable& s = syllables[i];
        if (!s.literal.isEmpty()) {
            continue;
        }
        if (i > 0) {
            const TSyllable& before = syllables[i - 1];
            // อ leads only a marked syllable (อร่อย): อนุ and อเนก keep their own class.
            // Nor a consonant written before a leading vowel (สโลแกน, ขโมย).
            const bool leads = before.implicitA && !before.link && !before.beforeLeading &&
                               before.cls != TClass::Low &&
                               (before.onset != QLatin1String("?") || s.mark != 0);
            // วาสนา wa:t-sa-na:, ทักษิณา thak-si-na:: in a name, a high consonant read with a
            // short vowel after a syllable closed by a stop leads น ณ ม ย unseen; in other words
            // only a last open long a (ศาสนา, ริษยา; not อาสนะ).
            const bool lastA = (i + 1 == syllables.size() || syllables[i + 1].wordStart) &&
                               s.vowel == QLatin1String("a:") && s.coda.isEmpty();
            const bool hidden = (name || lastA) && i > 1 && syllables[i - 2].literal.isEmpty() &&
                                QStringView(u"ptk").contains(syllables[i - 2].coda) &&
                                !syllables[i - 2].coda.isEmpty() && before.literal.isEmpty() &&
                                before.coda.isEmpty() && !before.longVowel &&
                                before.cls == TClass::High &&
                                (before.link || before.vowel == QLatin1String("i") ||
                                 before.vowel == QLatin1String("u")) &&
                                (s.onset == QLatin1String("n") || s.onset == QLatin1String("m") ||
                                 s.onset == QLatin1String("j"));
            // สลิปเปอร์, สวิตเซอร์แลนด์: the s of an English s-cluster leads nothing.
            const bool sCluster =
                loanWord && i == 1 && before.implicitA && before.onset == QLatin1String("s");
            if ((leads || hidden) && s.sonorantOnset && !sCluster) {
                s.cls = before.cls;
            }
        }
        s.tone = Tone(s);
        // ช็อกโกแลต, แทรกเตอร์: in a loan, เ แ or อ closed by a stop (and falling by class) are
        // the English short e, a and o, high. Not after a silenced letter (คอร์ด) nor before
        // a loan's own final (เชฟ).
        if (loanWord && s.mark == 0 && s.tone == 5 && QStringView(u"ptk").contains(s.coda) &&
            !s.coda.isEmpty() && !s.loanFinal && !s.silencedBefore &&
            (s.vowel == QLatin1String("e:") || s.vowel == QLatin1String("E:") ||
             s.vowel == QLatin1String("O:"))) {
            s.tone = 4;
            s.vowel.chop(1);
            s.longVowel = false;
        }
        // สเกต, สเต็ก, นักสเก็ต: after an s written before the leading vowel, the English
        // s-cluster's e or a closed by a stop is short and high (not เสด็จ, whose เ comes first).
        if (i > 0 && s.mark == 0 && s.cls == TClass::Mid && syllables[i - 1].beforeLeading &&
            syllables[i - 1].implicitA && syllables[i - 1].onset == QLatin1String("s") &&
            QStringView(u"ptk").contains(s.coda) && !s.coda.isEmpty() &&
            (s.vowel.startsWith(QLatin1Char('e')) || s.vowel.startsWith(QLatin1Char('E')))) {
            s.vowel = s.vowel.left(1);
            s.longVowel = false;
            s.tone = 4;
        }
        // ฮอกกี้, ฮอตดอก, เฮก: ฮ, a letter of loans, before เ แ or อ closed by a stop spells the
        // English short e, a or o, high.
        if (!name && s.mark == 0 && !s.loanFinal && s.onset == QLatin1String("h") &&
            s.cls == TClass::Low && QStringView(u"ptk").contains(s.coda) && !s.coda.isEmpty() &&
            (s.vowel == QLatin1String("e:") || s.vowel == QLatin1String("E:") ||
             s.vowel == QLatin1String("O:"))) {
            s.vowel.chop(1);
            s.longVowel = false;
            s.tone = 4;
        }
        // บล็อก, ล็อก: a loan's short dead o is high whatever its class; so is a syllable
        // closed by a final only loans write (กราฟ, ยีราฟ, ซอฟต์), and a live one before a
        // silenced English stop (ไบต์, มินต์).
        if (s.mark == 0 &&
            (s.loanO || s.loanFinal || (s.loanStop && (s.tone == 3 || s.tone == 1)))) {
            s.tone = 4;
        }
        // ชาร์จ, ฮาร์ป: a low one with a long vowel too, not falling.
        if (s.silencedBefore && s.mark == 0 && s.tone == 5) {
            s.tone = 4;
        }
        // ไบเบิล, ซิงเกิล: an English -le falls.
        if (s.loanLe && s.mark == 0 && s.tone == 3) {
            s.tone = 5;
        }
        // มอเตอร์, ออร์เดอร์: an English loan ending in a silenced ร falls on its last syllable.
        const bool wordEnd = i + 1 == syllables.size() || syllables[i + 1].wordStart;
        // A loan of one syllable keeps its mid tone (บาร์, เบียร์).
        const bool alone = (i == 0 || s.wordStart) && wordEnd;
        // พาสตา, แคปปา, เบอร์รี: a run another syllable of which shows an English loan falls on
        // a last open long vowel too (not on -ia: เซอร์เบีย, nor on the English -ay written
        // เ-ย์: นอร์เวย์, เอ็กซ์เรย์).
        if (loanWord && i > 0 && i + 1 == syllables.size() && s.coda.isEmpty() && s.longVowel &&
            s.mark == 0 && s.tone == 3 && !s.loanR && s.vowel != QLatin1String("i@") &&
            !(s.silencedY && s.vowel == QLatin1String("e:"))) {
            s.tone = 5;
        }
        // แองโกลา, มินนิโซตา, มอนแทนา: a last open า after an open โ or แ that does not start
        // the word falls too; Pali, Sanskrit and Thai words do not put those vowels there.
        if (!name && i > 1 && wordEnd && s.vowel == QLatin1String("a:") && s.coda.isEmpty() &&
            s.mark == 0 && s.tone == 3) {
            const TSyllable& before = syllables[i - 1];
            if (before.literal.isEmpty() && !before.wordStart && before.coda.isEmpty() &&
                before.mark == 0 &&
                (before.vowel == QLatin1String("o:") || before.vowel == QLatin1String("E:"))) {
                s.tone = 5;
            }
        }
        // Not after ี, เ-ีย, แ or โ (คัมภีร์, ฮาร์ดแวร์, สิงคโปร์).
        const bool fallingR = s.vowel == QLatin1String("@:") || s.vowel == QLatin1String("a:") ||
                              s.vowel == QLatin1String("O:");
        // บีเวอร์, โทเนอร์: -เอร์ is English however the breaker cut the run, alone only when
        // the run is.
        const bool aloneR = s.vowel == QLatin1String("@:") ? i == 0 && wordEnd : alone;
        if (s.loanR && fallingR && wordEnd && !aloneR && s.tone == 3) {
            s.tone = 5;
        }
        // ซิลิคอน, แซลมอน, โบรอน, ไอออน: a last -อน after ค ล ม ร บ or อ on its own is an
        // English -on, short and falling (not นอน, ทอน, พอน, ตะกอน, nor กลอน).
        const QString& o = s.onset;
        if (s.writtenOn && wordEnd && !alone && s.tone == 3 &&
            (o == QLatin1String("k_h") || o == QLatin1String("l") || o == QLatin1String("m") ||
             o == QLatin1String("r") || o == QLatin1String("b") || o == QLatin1String("?"))) {
            s.vowel = QStringLiteral("O");
            s.longVowel = false;
            s.tone = 5;
        }
        // กอลลัม, แพลทินัม: so does a last -ัม of a loan.
        if (s.loanUm && wordEnd && !alone && s.tone == 3) {
            s.tone = 5;
        }
        // โซเดียม, แคลเซียม: the -ium of a chemical element falls too, at the end of its run
        // (not the native เทียม, เตรียม, nor ธรรมเนียม).
        // ลิเทียม, โพรมีเทียม: -เทียม after an open i is the element's too (not ขาเทียม).
        const bool afterI = i > 0 && syllables[i - 1].coda.isEmpty() &&
                            syllables[i - 1].vowel.startsWith(QLatin1Char('i')) &&
                            syllables[i - 1].vowel != QLatin1String("i@");
        const bool ium = i > 0 && s.vowel == QLatin1String("i@") && s.coda == QLatin1String("m") &&
                         (s.onset != QLatin1String("t_h") || afterI) &&
                         syllables[i - 1].coda != QLatin1String("m");
        if (ium && i + 1 == syllables.size() &&
            !(s.onset.size() > 1 && s.onset.endsWith(QLatin1Char('r'))) && s.tone == 3) {
            s.tone = 5;
        }
    }
}

} // namespace ThaiReader

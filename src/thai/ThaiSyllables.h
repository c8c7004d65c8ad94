#pragma once

#include "thai/ThaiLetters.h"

#include <QString>

#include <functional>
#include <vector>

namespace ThaiReader {

// A syllable as read: its sounds, and what the tone rules need of its spelling.
struct TSyllable {
    QString onset;
    TClass cls = TClass::Mid;
    bool sonorantOnset = false; // a single low sonorant letter
    QString vowel;              // a, a:, i@ ...
    bool longVowel = false;
    QString coda;
    int mark = 0;               // 0, or 1 to 4 for ่ ้ ๊ ๋
    bool implicitA = false;     // an unwritten short a: may lead the next syllable's class
    bool beforeLeading = false; // written before a leading vowel (สโลแกน): leads nothing
    int tone = 3;               // espeak-ng digit
    bool wordStart = false;
    bool link = false;      // the linking syllable of a compound
    bool loanR = false;     // followed by a silenced ร (ร์)
    bool loanO = false;     // ็อ, a short o that only English loans spell
    bool loanFinal = false; // closed by ฟ or ซ, letters only loans end a syllable with
    bool loanLe = false;    // เ-ิล, an English -le (ไบเบิล): short and falling
    bool loanUm = false; // closed by ม after ั (กอลลัม): falling at the end of a word
    bool loanSign = false; // spelled as only English loans are (บอล, เซลฟี): the word is a loan
    bool silencedBefore = false; // a silenced letter before the final (ชาร์จ, การ์ด)
    bool loanStop = false; // a live final followed by a silenced stop (ไบต์, เซนต์)
    bool writtenOn = false; // -อน, the English -on of a loan's last syllable (เบคอน, โบรอน)
    bool silencedY = false; // followed by a silenced ย (นอร์เวย์, คอสเพลย์)
    QString literal; // the phonemes of a whole word from an exception list
};

// A word of the exception lists starting a part of the run (the first argument), with the rest of
// the run after it: the number of its letters read by the phonemes given, 0 when it is not
// listed. Followed by more of the run, a word may read as the first part of a compound; a name
// part before a vowel sign leaves its last consonant to start the next syllable.
using TLookup = std::function<int(const QString&, QStringView, QString&)>;

// Reads a run of Thai letters: the cheapest way to cut it into syllables the rules allow, where
// syllables that stay inside the words the breaker found (boundaries: one a letter and one for
// the end, true where a word starts) and words of the exception lists cost least. The tones are
// left to AssignTones. A name (name true) is read by the rules of names too: its Pali and
// Sanskrit parts link across the breaker's words, ทร may read ทะ-ร, ว does not close a short i,
// ศร at its start reads ศ with its own a (จร does so in any word). Outside names, spellings only
// English loans use mark a syllable (the loan flags of TSyllable), and with it the whole run.
std::vector<TSyllable> ReadSyllables(const QString& run, const std::vector<bool>& boundaries,
                                     const TLookup& lookup, bool name = false);

} // namespace ThaiReader

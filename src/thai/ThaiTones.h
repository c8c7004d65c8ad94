#pragma once

#include "thai/ThaiSyllables.h"

#include <vector>

namespace ThaiReader {

// Gives each syllable read by rule its tone, from its class (a leading consonant's for a low
// sonorant after an unwritten a), its tone mark, live or dead ending and vowel length, with the
// loanwords' own tones. Syllables of the exception lists keep theirs. In a name (name true) a
// high consonant read between a closed syllable and a sonorant also leads it (วาสนา).
void AssignTones(std::vector<TSyllable>& syllables, bool name = false);

} // namespace ThaiReader

#pragma once

#include "thai/ThaiError.h"

#include <QList>
#include <QString>

#include <memory>

// Where a name stands in a text: its first character and its length, in characters (UTF-16
// code units) of the text as given. Spans that overlap one before them or reach past the text
// are cut to fit.
struct TThaiSpan {
    qsizetype start = 0;
    qsizetype length = 0;
};

// Reads Thai text as espeak-ng phoneme input for the Thai voice (the Shan phoneme table with
// tone digits after each vowel: 3 mid, 2 low, 5 falling, 4 high, 1 rising).
//
// The stages: normalise (NFC, the split sara am joined, ThaiReadingOf's titles and numbers),
// break each Thai run into words with libthai, read each word from the exception lists or by
// rule (syllables, unwritten vowels, clusters and leading consonants, silent letters, tones),
// and write the phonemes, syllables joined by "|", words apart by a space.
//
// Exceptions: a built-in list of words the rules get wrong (the fixed words of the sentences,
// titles, common name parts and loanwords), and words added from a file at run time. Either
// matches a whole Thai run or a word libthai found in it.
//
// Names: a patient's name is read by the rules of names as well, above all the linking syllables
// of compound Pali and Sanskrit parts (จักรวาล tSak-kra-wa:n, ภูมิพล phu:-mi-phon), which other
// words keep to a few. A caller marks where the name stands in its sentence, by characters of
// the sentence as given (not after titles or numbers are spelled out):
//
//     const QString sentence = CallByNameSentence(title, name, point);
//     reader.EngineInput(sentence, {CallByNameSentenceName(title, name)});
//
// or, for a name alone, NamePhonemes(name). The sentence's text is not changed; only what the
// engine is given differs. A word of the exception file that is a name part links like the
// built-in parts (ThaiWords.h); a whole name listed there is read as listed.
//
// One reader is safe to use from several threads once its exception file has been loaded.
class TThaiFrontEnd {
public:
    TThaiFrontEnd();
    ~TThaiFrontEnd();
    TThaiFrontEnd(const TThaiFrontEnd&) = delete;
    TThaiFrontEnd& operator=(const TThaiFrontEnd&) = delete;

    // Adds the words of an exception file: UTF-8 lines "word<TAB>phonemes" (or spaces in place
    // of the TAB); blank lines and lines starting with "#" are skipped. A word in the file
    // wins over the built-in list. Returns the number of words read; a missing file reads none.
    // Throws EThaiError when the file is there but cannot be read, or a line has a word
    // without phonemes.
    int LoadExceptions(const QString& path);
    // Adds one word with its phonemes.
    void AddException(const QString& word, const QString& phonemes);
    // The hospital's own list (thai-words.txt beside the settings file), in the format of
    // LoadExceptions: read again whenever the path, the file's time or its size changed since
    // the last call, so a word added takes effect at the next announcement. Lines without
    // phonemes are skipped; a file that is missing or cannot be read gives no words. Its words
    // win over the built-in list; those of AddException and LoadExceptions win over it.
    void UseExceptionFile(const QString& path);

    // The phonemes of the Thai in a text, as the scorer and the exception file write them: every
    // syllable apart by "|" (the breaker's words too), a centring diphthong with one tone digit
    // ("mi@4"). Characters other than Thai letters separate runs, apart by a space, and are
    // left out.
    QString Phonemes(const QString& text) const;
    // The same with the names in the text read as names.
    QString Phonemes(const QString& text, const QList<TThaiSpan>& names) const;
    // The whole text read as a name.
    QString NamePhonemes(const QString& name) const;

    // What the engine is given for a sentence, with espeakPHONEMES: each Thai run as phonemes
    // between "[[ " and " ]]" (a centring diphthong with its tone on both halves, as the Shan
    // table needs), everything else as text, for the voice's own reading (Latin letters are
    // read by its English rules).
    QString EngineInput(const QString& sentence) const;
    // The same with the names in the sentence read as names.
    QString EngineInput(const QString& sentence, const QList<TThaiSpan>& names) const;

    // The reader the speech provider uses.
    static TThaiFrontEnd& Shared();

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// "mi@4" written as the Shan table needs it, "mi4@4".
QString ThaiEnginePhonemes(const QString& phonemes);

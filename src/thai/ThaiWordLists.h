#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <shared_mutex>

namespace ThaiReader {

// The words read from a list rather than by rule, their phonemes with each tone digit after its
// vowel. Looked up first to last: words added (Add, Load), the hospital's file (Use), in a name
// the name parts (before another part only) and the name words, the first parts of compounds
// (before more of a run only), the built-in list (ThaiWords.h). Safe to read from several
// threads while one changes it.
class TWordLists {
public:
    TWordLists();

    // The phonemes of a word; followed by more of its run, a word may read as the first part
    // of a compound.
    bool Find(const QString& word, QString& phonemes, bool beforeMore = false,
              bool name = false) const;
    // A word where it starts a part of a run, rest being the run after it: the number of its
    // letters the phonemes read, 0 when it is not listed. In a name, a part of kThaiNameParts,
    // or one added or in the hospital's file that ends as they do (a final that links, ิ or ุ
    // after a final, a silent ร), takes its linking syllable before another part; before a
    // vowel sign it leaves its last consonant to the next syllable.
    int FindInRun(const QString& word, QStringView rest, QString& phonemes, bool name) const;

    void Add(const QString& word, const QString& phonemes);
    // The words of a file, as TThaiFrontEnd::LoadExceptions describes it.
    int Load(const QString& path);
    // The hospital's file, read again when it changed, as TThaiFrontEnd::UseExceptionFile
    // describes it.
    void Use(const QString& path);

private:
    // Find, with mutex_ held.
    bool FindLocked(const QString& word, QString& phonemes, bool beforeMore, bool name) const;

    mutable std::shared_mutex mutex_;
    QHash<QString, QString> builtIn_;
    QHash<QString, QString> compoundParts_;
    QHash<QString, QString> nameParts_;
    QHash<QString, QString> nameWords_;
    QStringList nativeNameEnds_;
    QHash<QString, QString> added_;
    QHash<QString, QString> fromFile_;
    QString filePath_;
    QDateTime fileStamp_;
    qint64 fileSize_ = -1;
};

} // namespace ThaiReader

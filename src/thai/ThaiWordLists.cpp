#include "thai/ThaiWordLists.h"

#include "thai/ThaiError.h"
#include "thai/ThaiLetters.h"
#include "thai/ThaiWords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <mutex>
#include <utility>

namespace ThaiReader {

namespace {

// "som1" as the engine needs it, "so1m": a tone digit written after a syllable's final
// consonants goes after its vowel.
QString ToneAfterVowel(const QString& phonemes) {
    static const QRegularExpression late(
        QStringLiteral("([aeiouEOW@:])([^aeiouEOW@:0-9| ]+)([1-6])(?=$|[| ])"));
    QString out = phonemes.simplified();
    out.replace(late, QStringLiteral("\\1\\3\\2"));
    return out;
}

template <size_t N> QHash<QString, QString> BuiltIn(const TThaiWord (&words)[N]) {
    QHash<QString, QString> list;
    for (const TThaiWord& word : words) {
        list.insert(QString::fromUtf8(word.word), ToneAfterVowel(QString::fromUtf8(word.phonemes)));
    }
    return list;
}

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

TWordLists::TWordLists()
    : builtIn_(BuiltIn(kThaiWords)), compoundParts_(BuiltIn(kThaiCompoundParts)) {}

bool TWordLists::Find(const QString& word, QString& phonemes, bool beforeMore) const {
    static const QHash<QString, QString> none;
    std::shared_lock lock(mutex_);
    for (const QHash<QString, QString>* list :
         {&added_, &fromFile_, beforeMore ? &compoundParts_ : &none, &builtIn_}) {
        const auto found = list->constFind(word);
        if (found != list->constEnd()) {
            phonemes = *found;
            return true;
        }
    }
    return false;
}

void TWordLists::Add(const QString& word, const QString& phonemes) {
    const QString key = Normalised(word);
    const QString value = ToneAfterVowel(phonemes);
    std::unique_lock lock(mutex_);
    added_.insert(key, value);
}

int TWordLists::Load(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return 0;
    }
    const QHash<QString, QString> words = ReadExceptionFile(file, true);
    std::unique_lock lock(mutex_);
    added_.insert(words);
    return int(words.size());
}

void TWordLists::Use(const QString& path) {
    const QFileInfo info(path);
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    {
        std::shared_lock lock(mutex_);
        if (filePath_ == path && fileStamp_ == stamp && fileSize_ == size) {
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
    std::unique_lock lock(mutex_);
    fromFile_ = std::move(words);
    filePath_ = path;
    fileStamp_ = stamp;
    fileSize_ = size;
}

} // namespace ThaiReader

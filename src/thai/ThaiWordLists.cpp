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

// The consonant sound a syllable starts with: "t_h" of "t_ha4".
QStringView OnsetOf(QStringView syllable) {
    qsizetype i = 0;
    while (i < syllable.size() && !QStringView(u"aeiouEOW@").contains(syllable[i])) {
        ++i;
    }
    return syllable.left(i);
}

// A part read alone, as a part before another: its last consonant read again with a short a,
// or with its unread ิ or ุ (วุฒิ wut-thi, ภูมิ phu:-mi, where a sonorant moves rather than
// doubles), a silent ร after a stop read too when they cluster (จักร tSak-kra); the tone by
// the consonant's class. Empty when the part does not end as a linking part does.
QString LinkedPart(const QString& word, const QString& alone) {
    qsizetype last = word.size() - 1;
    QString vowel = QStringLiteral("a");
    if (last > 0 && (word[last] == u'ิ' || word[last] == u'ุ')) {
        vowel = word[last] == u'ิ' ? QStringLiteral("i") : QStringLiteral("u");
        --last;
    }
    if (last < 1 || !IsConsonant(word[last].unicode())) {
        return {};
    }
    char16_t c = word[last].unicode();
    QString onset = QString::fromLatin1(Letter(c).onset);
    TClass cls = Letter(c).cls;
    const char16_t before = word[last - 1].unicode();
    const bool afterRoHan = last >= 3 && word[last - 1] == kRoRua && word[last - 2] == kRoRua;
    if (c == kRoRua && vowel == QLatin1String("a") && IsConsonant(before) && before != kRoRua) {
        onset = QString::fromLatin1(Letter(before).onset);
        cls = Letter(before).cls;
        if (TrueCluster(before, c)) {
            onset += QLatin1Char('r');
        }
        c = before;
    } else if (vowel == QLatin1String("a") && !Links(c) && !afterRoHan) {
        return {};
    }
    const QString link = onset + vowel + QLatin1Char(cls == TClass::Low ? '4' : '2');
    if (alone.endsWith(QLatin1Char('|') + link)) {
        return alone; // the list gives the linking syllable already
    }
    QString first = alone;
    const QString coda = QString::fromLatin1(Letter(c).coda);
    if (vowel != QLatin1String("a") && Letter(c).sonorant && first.endsWith(coda)) {
        first.chop(coda.size());
    }
    return first + QLatin1Char('|') + link;
}

} // namespace

TWordLists::TWordLists()
    : builtIn_(BuiltIn(kThaiWords)), compoundParts_(BuiltIn(kThaiCompoundParts)),
      nameParts_(BuiltIn(kThaiNameParts)), nameWords_(BuiltIn(kThaiNameWords)) {
    for (const char* word : kThaiNativeNameEnds) {
        nativeNameEnds_.append(QString::fromUtf8(word));
    }
}

bool TWordLists::Find(const QString& word, QString& phonemes, bool beforeMore, bool name) const {
    std::shared_lock lock(mutex_);
    return FindLocked(word, phonemes, beforeMore, name);
}

bool TWordLists::FindLocked(const QString& word, QString& phonemes, bool beforeMore,
                            bool name) const {
    static const QHash<QString, QString> none;
    for (const QHash<QString, QString>* list : {&added_, &fromFile_, name ? &nameWords_ : &none,
                                                beforeMore ? &compoundParts_ : &none, &builtIn_}) {
        const auto found = list->constFind(word);
        if (found != list->constEnd()) {
            phonemes = *found;
            return true;
        }
    }
    return false;
}

int TWordLists::FindInRun(const QString& word, QStringView rest, QString& phonemes,
                          bool name) const {
    const int letters = int(word.size());
    const char16_t tail = word.back().unicode();
    std::shared_lock lock(mutex_);
    if (!name || rest.isEmpty() || !(IsConsonant(tail) || tail == u'ิ' || tail == u'ุ')) {
        return FindLocked(word, phonemes, !rest.isEmpty(), name) ? letters : 0;
    }
    const char16_t next = rest[0].unicode();
    const bool beforeVowel =
        IsConsonant(tail) && (IsAboveBelowVowel(next) || next == u'า' || next == u'ะ');
    if (!beforeVowel && IsDependent(next)) {
        return FindLocked(word, phonemes, true, true) ? letters : 0;
    }
    QString linked;
    for (const QHash<QString, QString>* list : {&added_, &fromFile_}) {
        const auto found = list->constFind(word);
        if (found != list->constEnd()) {
            linked = LinkedPart(word, *found);
            if (linked.isEmpty()) {
                phonemes = *found; // listed as it is: it does not link
                return letters;
            }
            break;
        }
    }
    if (linked.isEmpty()) {
        linked = nameParts_.value(word);
    }
    if (!linked.isEmpty()) {
        const qsizetype bar = linked.lastIndexOf(QLatin1Char('|'));
        const QStringView lastSyllable = QStringView(linked).mid(bar + 1);
        if (beforeVowel) {
            // ภัทรา phat-tha-ra:: the syllable of the last consonant gives way to the vowel's,
            // unless that leaves one open syllable (อรุณี is not ?O:-ru-). After a long vowel
            // the final only starts the vowel's syllable (ราชา ra:-tcha:).
            const QLatin1String own(Letter(tail).onset);
            const QString before =
                bar >= 0 && OnsetOf(lastSyllable) == own ? linked.left(bar) : linked;
            const bool oneLong = !before.contains(QLatin1Char('|')) && before.contains(u':');
            if (!oneLong && (before.contains(QLatin1Char('|')) || !before.back().isDigit())) {
                phonemes = before;
                return letters - 1;
            }
        } else {
            // Not before a native word (เพชรดี), nor before its own sound again (เพชรชัย).
            bool native = false;
            for (const QString& end : nativeNameEnds_) {
                if (rest.startsWith(end) &&
                    (rest.size() == end.size() || !IsDependent(rest[end.size()].unicode()))) {
                    native = true;
                    break;
                }
            }
            const char16_t consonant =
                IsLeadingVowel(next) && rest.size() > 1 ? rest[1].unicode() : next;
            const bool same = IsConsonant(consonant) &&
                              OnsetOf(lastSyllable) == QLatin1String(Letter(consonant).onset);
            // Nor its short a before อ (ชัยอนันต์ tchaj-?a-nan); วุฒิ's i stays.
            const QStringView vowel = lastSyllable.mid(OnsetOf(lastSyllable).size());
            const bool beforeO = consonant == kOAng && vowel.startsWith(u'a') && vowel.size() > 1 &&
                                 vowel[1].isDigit();
            if (!native && !same && !beforeO) {
                phonemes = linked;
                return letters;
            }
        }
    }
    return FindLocked(word, phonemes, true, true) ? letters : 0;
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

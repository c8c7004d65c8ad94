#include "thai/ThaiFrontEnd.h"

#include "thai/ThaiLetters.h"
#include "thai/ThaiReading.h"
#include "thai/ThaiSyllables.h"
#include "thai/ThaiTones.h"
#include "thai/ThaiWordBreaker.h"
#include "thai/ThaiWordLists.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

using namespace ThaiReader;

namespace {

// The phonemes of a run's syllables: a syllable that starts a word apart by a space, others
// joined by "|".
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

} // namespace

struct TThaiFrontEnd::TImpl {
    TWordLists lists;
    TWordBreaker breaker;

    // A run of Thai letters: its words apart by spaces, their syllables joined by "|". A run of
    // a name is read by the rules of names too.
    QString ThaiRun(const QString& run, bool name) const {
        QString phonemes;
        if (lists.Find(run, phonemes, false, name)) {
            return phonemes;
        }
        // A consonant on its own is its name: ก kO:, ข k_hO:1 (a room or a row named by letter).
        if (run.size() == 1 && IsConsonant(run[0].unicode())) {
            const TLetter& letter = Letter(run[0].unicode());
            return QString::fromLatin1(letter.onset) +
                   QLatin1String(letter.cls == TClass::High ? "O:1" : "O:3");
        }
        const std::vector<bool> boundaries = breaker.Boundaries(run);
        const TLookup lookup = [this, name](const QString& word, QStringView rest, QString& found) {
            return lists.FindInRun(word, rest, found, name);
        };
        std::vector<TSyllable> syllables = ReadSyllables(run, boundaries, lookup, name);
        AssignTones(syllables, name);
        return Write(syllables);
    }

    // Calls thai(words) for each Thai run and other(text) for what lies between. The names'
    // spans are read apart from the rest, each as a name: a run ends where a name starts or
    // ends.
    template <typename Thai, typename Other>
    void Split(const QString& text, const QList<TThaiSpan>& names, Thai thai, Other other) const {
        QStringList words;
        QString between;
        qsizetype from = 0;
        for (const TThaiSpan& span : Ordered(text, names)) {
            Scan(Normalised(ThaiReadingOf(text.mid(from, span.start - from))), false, words,
                 between, thai, other);
            Scan(Normalised(ThaiReadingOf(text.mid(span.start, span.length))), true, words, between,
                 thai, other);
            from = span.start + span.length;
        }
        Scan(Normalised(ThaiReadingOf(text.mid(from))), false, words, between, thai, other);
        if (!words.isEmpty()) {
            thai(words);
        }
        if (!between.trimmed().isEmpty()) {
            other(between);
        }
    }

    // The spans inside the text, in order, none overlapping the one before.
    static QList<TThaiSpan> Ordered(const QString& text, QList<TThaiSpan> names) {
        std::sort(names.begin(), names.end(),
                  [](const TThaiSpan& a, const TThaiSpan& b) { return a.start < b.start; });
        QList<TThaiSpan> ordered;
        qsizetype end = 0;
        for (TThaiSpan span : names) {
            span.start = std::clamp<qsizetype>(span.start, end, text.size());
            span.length = std::clamp<qsizetype>(span.length, 0, text.size() - span.start);
            if (span.length > 0) {
                ordered.append(span);
                end = span.start + span.length;
            }
        }
        return ordered;
    }

    // One piece of the text: its Thai runs added to words, what lies between them to between.
    template <typename Thai, typename Other>
    void Scan(const QString& s, bool name, QStringList& words, QString& between, Thai& thai,
              Other& other) const {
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
                words.append(ThaiRun(s.mid(i, j - i), name));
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
    }
};

TThaiFrontEnd::TThaiFrontEnd() : impl_(std::make_unique<TImpl>()) {}
TThaiFrontEnd::~TThaiFrontEnd() = default;

TThaiFrontEnd& TThaiFrontEnd::Shared() {
    static TThaiFrontEnd reader;
    return reader;
}

void TThaiFrontEnd::AddException(const QString& word, const QString& phonemes) {
    impl_->lists.Add(word, phonemes);
}

int TThaiFrontEnd::LoadExceptions(const QString& path) {
    return impl_->lists.Load(path);
}

void TThaiFrontEnd::UseExceptionFile(const QString& path) {
    impl_->lists.Use(path);
}

QString TThaiFrontEnd::Phonemes(const QString& text) const {
    return Phonemes(text, {});
}

QString TThaiFrontEnd::Phonemes(const QString& text, const QList<TThaiSpan>& names) const {
    QStringList all;
    impl_->Split(
        text, names,
        [&all](const QStringList& words) {
            for (const QString& word : words) {
                all.append(QString(word).replace(QLatin1Char(' '), QLatin1Char('|')));
            }
        },
        [](const QString&) {});
    return all.join(QLatin1Char(' '));
}

QString TThaiFrontEnd::NamePhonemes(const QString& name) const {
    return Phonemes(name, {{0, name.size()}});
}

QString TThaiFrontEnd::EngineInput(const QString& sentence) const {
    return EngineInput(sentence, {});
}

QString TThaiFrontEnd::EngineInput(const QString& sentence, const QList<TThaiSpan>& names) const {
    QString out;
    impl_->Split(
        sentence, names,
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

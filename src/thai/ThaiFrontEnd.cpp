#include "thai/ThaiFrontEnd.h"

#include "thai/ThaiLetters.h"
#include "thai/ThaiReading.h"
#include "thai/ThaiSyllables.h"
#include "thai/ThaiTones.h"
#include "thai/ThaiWordBreaker.h"
#include "thai/ThaiWordLists.h"

#include <QRegularExpression>
#include <QStringList>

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

    // A run of Thai letters: its words apart by spaces, their syllables joined by "|".
    QString ThaiRun(const QString& run) const {
        QString phonemes;
        if (lists.Find(run, phonemes)) {
            return phonemes;
        }
        // A consonant on its own is its name: ก kO:, ข k_hO:1 (a room or a row named by letter).
        if (run.size() == 1 && IsConsonant(run[0].unicode())) {
            const TLetter& letter = Letter(run[0].unicode());
            return QString::fromLatin1(letter.onset) +
                   QLatin1String(letter.cls == TClass::High ? "O:1" : "O:3");
        }
        const std::vector<bool> boundaries = breaker.Boundaries(run);
        const TLookup lookup = [this](const QString& word, QString& found, bool beforeMore) {
            return lists.Find(word, found, beforeMore);
        };
        std::vector<TSyllable> syllables = ReadSyllables(run, boundaries, lookup);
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
    impl_->lists.Add(word, phonemes);
}

int TThaiFrontEnd::LoadExceptions(const QString& path) {
    return impl_->lists.Load(path);
}

void TThaiFrontEnd::UseExceptionFile(const QString& path) {
    impl_->lists.Use(path);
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

#include "board/NameMask.h"

namespace {

bool IsThaiConsonant(QChar c) {
    return c.unicode() >= 0x0E01 && c.unicode() <= 0x0E2E;
}
bool IsThaiLetter(QChar c) {
    return c.unicode() >= 0x0E01 && c.unicode() <= 0x0E5B;
}

// The letter that stands for the last name: its first Thai consonant, or for a name in other
// letters its first letter.
QString Initial(const QString& lastName) {
    for (QChar c : lastName) {
        if (IsThaiConsonant(c)) {
            return QString(c);
        }
    }
    for (qsizetype i = 0; i < lastName.size(); ++i) {
        const QChar c = lastName.at(i);
        if (c.isLetter() && !IsThaiLetter(c)) {
            // A letter outside the basic plane comes as two halves.
            return c.isHighSurrogate() ? lastName.mid(i, 2) : QString(c).toUpper();
        }
    }
    return {};
}

} // namespace

QString BoardName(const QString& firstName, const QString& lastName, TNameMode mode) {
    const QString first = firstName.trimmed();
    const QString last = lastName.trimmed();
    if (mode == TNameMode::None || first.isEmpty()) {
        return {};
    }
    if (mode == TNameMode::Full) {
        return last.isEmpty() ? first : first + QLatin1Char(' ') + last;
    }
    const QString initial = Initial(last);
    return initial.isEmpty() ? first : first + QLatin1Char(' ') + initial + QLatin1Char('.');
}

#include "data/SqlText.h"

namespace {

bool IsBlankOrControl(QChar c) {
    return c.unicode() <= 0x20 || c.unicode() == 0x7F;
}

} // namespace

// Shared body of ColonField and ShortColonField: the part count cap and whether a text
// without colons is a rule of its own are what differ.
QString ColonPart(const QString& text, int n, int maxParts, bool wholeTextWithoutColon) {
    const int colons = static_cast<int>(text.count(QLatin1Char(':')));
    if (wholeTextWithoutColon && colons == 0) {
        return n == 1 ? text : QString();
    }
    const QString missing = QStringLiteral(" ");
    if (text.isEmpty() || n < 1 || n > maxParts || n >= text.size() || colons < n - 1) {
        return missing;
    }
    QString rest = text.startsWith(QLatin1Char(':')) ? text.mid(1) : text;
    QStringList parts = rest.split(QLatin1Char(':'));
    if (parts.size() > maxParts) {
        parts.resize(maxParts);
    }
    return n <= parts.size() ? parts.at(n - 1) : missing;
}

QString NormalizeQuotes(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('"'), QLatin1Char('\''));
    return ReplaceAll(result, QStringLiteral("^^"), QStringLiteral("\""));
}

QString ReplaceAll(const QString& text, const QString& search, const QString& replacement) {
    if (search.isEmpty()) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(search, from); at >= 0; at = text.indexOf(search, from)) {
        result.append(QStringView(text).mid(from, at - from));
        result.append(replacement);
        from = at + search.size();
    }
    result.append(QStringView(text).mid(from));
    return result;
}

bool IsWriteStatement(const QString& statement) {
    qsizetype begin = 0;
    while (begin < statement.size() && IsBlankOrControl(statement.at(begin))) {
        ++begin;
    }
    const QStringView head = QStringView(statement).mid(begin);
    static const char* const kWriteWords[] = {"UPDATE", "DROP",   "CREATE",
                                              "ALTER",  "DELETE", "INSERT"};
    for (const char* word : kWriteWords) {
        if (head.startsWith(QLatin1String(word), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// The parts are the pieces between colons, a leading colon dropped. A text without colons is
// itself for n = 1 and empty otherwise. Any other text gives a single space unless it is not
// empty, n <= 20, n is below the text's length and the text holds at least n - 1 colons;
// parts past the last read as a single space too.
QString ColonField(const QString& text, int n) {
    return ColonPart(text, n, 20, true);
}

QString FormatDateText(const QString& pattern, const QDate& date) {
    const int year = date.year();
    const int buddhistYear = year + 543;
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QStringView rest = QStringView(pattern).mid(i);
        if (rest.startsWith(u"yyyy", Qt::CaseInsensitive)) {
            out += QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
            i += 4;
        } else if (rest.startsWith(u"eeee", Qt::CaseInsensitive)) {
            out += QString::number(buddhistYear);
            i += 4;
        } else if (rest.startsWith(u"ee", Qt::CaseInsensitive)) {
            out += QStringLiteral("%1").arg(buddhistYear % 100, 2, 10, QLatin1Char('0'));
            i += 2;
        } else if (rest.startsWith(u"mm", Qt::CaseInsensitive)) {
            out += QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0'));
            i += 2;
        } else if (rest.startsWith(u"dd", Qt::CaseInsensitive)) {
            out += QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
            i += 2;
        } else {
            out += pattern.at(i);
            ++i;
        }
    }
    return out;
}

QString FormatDateText(const QString& pattern, const QDateTime& dateTime) {
    return FormatDateText(pattern, dateTime.date());
}

QStringList SplitAtPlaceholders(const QString& statement) {
    QStringList pieces;
    QString current;
    QChar quote; // the quote character of the literal or name being read, if any
    for (qsizetype i = 0; i < statement.size(); ++i) {
        const QChar c = statement.at(i);
        if (!quote.isNull()) {
            current.append(c);
            if (c == QLatin1Char('\\') && quote != QLatin1Char('`') && i + 1 < statement.size()) {
                current.append(statement.at(++i));
            } else if (c == quote) {
                quote = QChar();
            }
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
            current.append(c);
        } else if (c == QLatin1Char('?')) {
            pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    pieces.append(current);
    return pieces;
}

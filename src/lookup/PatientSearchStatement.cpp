/*
 * Builds the patient search pop-up's statement from the typed text, with no window involved. For()
 * first turns spaces into colons. It then picks one of four conditions: an empty text, an HN list,
 * a first-name prefix, or first-name and last-name prefixes. Every typed part goes into values as
 * a "?" parameter, and the row limit is always the last value. LikePrefix escapes each name part
 * so that it only matches as a prefix.
 */
#include "lookup/PatientSearchStatement.h"

#include "data/SqlText.h"
#include "data/TextHelpers.h"

#include <QRegularExpression>

namespace {

const QString kSelect = QStringLiteral(
    "select hn as code,concat(pname,\" \",fname,\"  \",lname) as ptname,  hn from patient where ");
const QString kOrder = QStringLiteral(" order by fname,lname ");

// A whole number the way the pop-up reads one: digits only, within 32 bits. A sign makes it a
// name (a negative number is searched as a name).
bool ReadsAsHn(const QString& text) {
    // The pattern has no sign, so "-5" or "+5" fails here and is searched as a name.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) {
        return false;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Digits beyond 32 bits, such as "99999999999", fail here and fall through to the name search.
    return ok && value <= 2147483647LL;
}

} // namespace

QString LikePrefix(const QString& text) {
    QString pattern;
    pattern.reserve(text.size() + 4);
    for (const QChar c : text) {
        // For example, "50%" becomes "50\%%" and "a_b" becomes "a\_b%".
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) {
            pattern += QLatin1Char('\\');
        }
        pattern += c;
    }
    return pattern + QLatin1Char('%');
}

TPatientSearchStatement TPatientSearchStatement::For(const QString& typed, int hnLength,
                                                     int rowLimit, const QDate& today) {
    TPatientSearchStatement statement;
    QString t = typed;
    // One leading space before a word: a last name only (the first word becomes empty).
    if (t.size() >= 2 && t.at(0) == QLatin1Char(' ') && t.at(1) != QLatin1Char(' ')) {
        t.prepend(QLatin1Char(' '));
    }
    // After this, words are colon parts, so ShortColonField(t, 1) and (t, 2) are the first two
    // words.
    t = ReplaceAll(t, QStringLiteral(" "), QStringLiteral(":"));
    if (typed.isEmpty()) {
        // This fixed condition takes no value, so the only value is the row limit added below.
        statement.condition = QStringLiteral("fname = \"XXX\"");
    } else if (ReadsAsHn(t)) {
        QStringList candidates;
        if (t.size() < hnLength) {
            const QString padded = ZeroPadLeft(t, hnLength - 2);
            candidates << QStringLiteral("00") + padded;
            // For example, with hnLength 9, "123" and a year text of "67", the candidates are
            // "000000123", then "67"…"48" each followed by "0000123", then "000000123". That makes
            // 22 values in total.
            const int year = FormatDateText(QStringLiteral("ee"), today).toInt();
            for (int i = 1; i <= 20; ++i) {
                candidates << ZeroPadLeft(QString::number(year - i + 1), 2) + padded;
            }
            candidates << ZeroPadLeft(t, hnLength);
        } else {
            // An HN of full length or longer is listed twice as it was typed, so the in-list still
            // has two places.
            candidates << t << t;
        }
        QStringList places;
        for (const QString& candidate : candidates) {
            places << QStringLiteral("?");
            statement.values << candidate;
        }
        statement.condition =
            QStringLiteral("hn in (") + places.join(QLatin1Char(',')) + QStringLiteral(") ");
    } else if (!t.contains(QLatin1Char(':'))) {
        statement.condition = QStringLiteral("fname like ?");
        statement.values << LikePrefix(t);
    } else {
        statement.condition = QStringLiteral("fname like ? and lname like ?");
        statement.values << LikePrefix(ShortColonField(t, 1)) << LikePrefix(ShortColonField(t, 2));
    }
    statement.text = kSelect + statement.condition + kOrder + QStringLiteral(" limit ?");
    statement.values << rowLimit;
    return statement;
}

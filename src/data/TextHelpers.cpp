/*
 * Small text and lookup helpers the windows share: a count query for a patient's HN, a short colon
 * split, zero padding, SQL literal escaping and a new upper-case GUID.
 */
#include "data/TextHelpers.h"

#include "data/DSDMu.h"

#include <QUuid>

bool PatientExists(TDSDM& dm, const QString& hn) {
    const QVariant count =
        dm.QueryMainValue(QStringLiteral("select count(*) as cc from patient where hn=?"), {hn});
    return count.toLongLong() > 0;
}

QString ShortColonField(const QString& text, int n) {
    return ColonPart(text, n, 10, false);
}

QString ZeroPadLeft(const QString& text, int width) {
    if (width <= 0 || text.size() >= width) {
        return text;
    }
    // For example, "123" with width 7 gets four zeros: "0000123".
    return QString(width - text.size(), QLatin1Char('0')) + text;
}

QString EscapeSqlText(const QString& text) {
    // Backslashes go first, so the backslashes added for quotes below are not doubled again.
    QString result = ReplaceAll(text, QStringLiteral("\\"), QStringLiteral("\\\\"));
    result = ReplaceAll(result, QStringLiteral("'"), QStringLiteral("\\'"));
    return ReplaceAll(result, QStringLiteral("\""), QStringLiteral("\\\""));
}

QString NewGuidText() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

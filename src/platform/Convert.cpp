/*
 * Parses stored text into an int or a QTime, throwing EConvertError that quotes the text as given.
 */
#include "platform/Convert.h"

#include "platform/Errors.h"

#include <QRegularExpression>

int StrToInt(const QString& text) {
    bool ok = false;
    // toInt also fails on values outside int's range, which then throw.
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    return value;
}

QTime StrToTime(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\d{1,2})(?::(\d{1,2})(?::(\d{1,2}))?)?\s*(AM|PM|am|pm)?\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (match.hasMatch()) {
        int hour = match.captured(1).toInt();
        const int minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        const int second = match.captured(3).isEmpty() ? 0 : match.captured(3).toInt();
        const QString half = match.captured(4).toUpper();
        bool ok = true;
        // With AM/PM the hour must be 1 to 12 and becomes hour % 12, plus 12 for PM: "12 AM" gives
        // 0:00, "1:30 pm" 13:30, "13 PM" throws.
        if (!half.isEmpty()) {
            ok = hour >= 1 && hour <= 12;
            hour = hour % 12 + (half == QLatin1String("PM") ? 12 : 0);
        }
        // QTime rejects out-of-range parts, so "24:00" or "9:75" throws.
        const QTime time(hour, minute, second);
        if (ok && time.isValid()) {
            return time;
        }
    }
    throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
}

/*
 * Builds the bytes a statement is sent as, and reads facts from a statement's text. Compose cuts
 * the fixed text at its '?' places with SplitAtPlaceholders, encodes each piece in the session's
 * character set with Encode, and puts between them one literal per value from Literal, which
 * escapes text through mysql_real_escape_string on the session's handle. FirstWord,
 * IsReadStatement and SetNamesCharset look only at the text and need no connection.
 */
#include "data/DbStatementText.h"

#include "data/SqlText.h"
#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

namespace DbSessionDetail {

// The character set picks the encoder. For TIS-620 the encoder reports an unmappable character
// through ok, and the error quotes at most the first 200 characters of the text. Any set not named
// here is sent as UTF-8.
QByteArray Encode(const QString& text, Charset charset) {
    switch (charset) {
    case Charset::Tis620: {
        bool ok = true;
        QByteArray bytes = EncodeTis620(text, &ok);
        if (!ok) {
            throw EDatabaseError(
                QStringLiteral("Text holds a character that the Thai character set (TIS-620) "
                               "cannot store: \"%1\"")
                    .arg(text.left(200)));
        }
        return bytes;
    }
    case Charset::Latin1:
        return text.toLatin1();
    default:
        return text.toUtf8();
    }
}

namespace {

// A null value of any type becomes the bare word NULL, before its type is looked at.
QByteArray Literal(MYSQL* mysql, Charset charset, const QVariant& value) {
    if (value.isNull()) {
        return QByteArrayLiteral("NULL");
    }
    auto quoted = [mysql](const QByteArray& raw) {
        // Sized for the worst case: every byte escaped to two, plus the terminator the client
        // library writes. The result is then cut to the length the library returns.
        QByteArray escaped(raw.size() * 2 + 1, Qt::Uninitialized);
        const unsigned long n =
            mysql_real_escape_string(mysql, escaped.data(), raw.constData(), raw.size());
        escaped.truncate(static_cast<qsizetype>(n));
        return '\'' + escaped + '\'';
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QByteArray::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QByteArray::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) {
            throw EDatabaseError(QStringLiteral("A number that is not finite cannot be stored"));
        }
        // 17 significant digits let the number read back as the same double; 0.1 is written as
        // 0.10000000000000001.
        return QByteArray::number(d, 'g', 17);
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Bytes go as a hex literal, so bytes 0x41 0x00 give X'4100'. An empty array gives ''.
        return bytes.isEmpty() ? QByteArrayLiteral("''") : "X'" + bytes.toHex() + '\'';
    }
    case QMetaType::QDate:
        // Dates and times are written as quoted text in the server's yyyy-MM-dd and HH:mm:ss
        // forms.
        return quoted(value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1());
    case QMetaType::QTime:
        return quoted(value.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1());
    case QMetaType::QDateTime:
        return quoted(
            value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1());
    default:
        // Any other type, strings included, goes through toString and then Encode, so it can throw
        // for a character the set cannot store.
        return quoted(Encode(value.toString(), charset));
    }
}

} // namespace

QByteArray Compose(MYSQL* mysql, Charset charset, const QString& fixedText,
                   const QVariantList& values) {
    // n places give n + 1 pieces: "a=? and b=?" gives "a=", " and b=" and an empty last piece, so
    // it needs exactly two values.
    const QStringList pieces = SplitAtPlaceholders(fixedText);
    if (pieces.size() - 1 != values.size()) {
        throw EDatabaseError(QStringLiteral("The statement has %1 value places but %2 values "
                                            "were given: %3")
                                 .arg(pieces.size() - 1)
                                 .arg(values.size())
                                 .arg(fixedText.left(200)));
    }
    QByteArray statement = Encode(pieces.first(), charset);
    for (qsizetype i = 0; i < values.size(); ++i) {
        statement += Literal(mysql, charset, values.at(i));
        statement += Encode(pieces.at(i + 1), charset);
    }
    return statement;
}

// Blanks and '(' are skipped, so " (select 1)" gives SELECT. The word stops at the first
// non-letter, so "select*" also gives SELECT. A text with no letter first gives an empty word.
QString FirstWord(const QString& statement) {
    qsizetype i = 0;
    while (i < statement.size() &&
           (statement.at(i).isSpace() || statement.at(i) == QLatin1Char('('))) {
        ++i;
    }
    qsizetype j = i;
    while (j < statement.size() && statement.at(j).isLetter()) {
        ++j;
    }
    return statement.mid(i, j - i).toUpper();
}

// An exact match on the word FirstWord returns; it is not a prefix test.
bool IsReadStatement(const QString& word) {
    return word == QLatin1String("SELECT") || word == QLatin1String("SHOW") ||
           word == QLatin1String("DESC") || word == QLatin1String("DESCRIBE") ||
           word == QLatin1String("EXPLAIN");
}

// The pattern must cover the whole statement, so "SET NAMES 'tis620';" gives "tis620". "set names
// x; select 1" gives an empty result.
QByteArray SetNamesCharset(const QString& statement) {
    static const QRegularExpression setNames(
        QStringLiteral("^\\s*set\\s+names\\s+'?([A-Za-z0-9_]+)'?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = setNames.match(statement);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

} // namespace DbSessionDetail

#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Text helpers of the data module: statement quoting and classification, colon-separated
// fields and date patterns.

// Callers write SQL string literals between double quotes and spell a double quote inside
// them "^^": every '"' becomes '\'', then every "^^" becomes '"'.
QString NormalizeQuotes(const QString& text);

// Replaces every non-overlapping occurrence, left to right, case-sensitive; the replacement
// is not scanned again. An empty search text leaves the text unchanged.
QString ReplaceAll(const QString& text, const QString& search, const QString& replacement);

// A statement is a write when, upper-cased and trimmed of blanks and control characters, it
// begins with UPDATE, DROP, CREATE, ALTER, DELETE or INSERT. A plain prefix test: "UPDATEX"
// counts as a write too.
bool IsWriteStatement(const QString& statement);

// The n-th colon-separated part (n from 1, at most 20 parts). See the notes in the source.
QString ColonField(const QString& text, int n);

// Body shared with ShortColonField.
QString ColonPart(const QString& text, int n, int maxParts, bool wholeTextWithoutColon);

// Formats with the patterns "yyyy", "mm", "dd" and the Buddhist-era year "eeee" / "ee";
// every other character is copied.
QString FormatDateText(const QString& pattern, const QDate& date);
QString FormatDateText(const QString& pattern, const QDateTime& dateTime);

// Cuts a statement at its value placeholders: '?' outside quoted text and backquoted names.
// n placeholders give n + 1 pieces.
QStringList SplitAtPlaceholders(const QString& statement);

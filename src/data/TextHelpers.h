#pragma once

#include <QString>

class TDSDM;

// Small helpers the windows share.

// True when table patient has a row with this HN.
bool PatientExists(TDSDM& dm, const QString& hn);

// As ColonField, for short texts: at most 10 parts, n <= 10, a text without colons is one
// part, and the length test holds for every text (a one-character text gives " " for n = 1).
QString ShortColonField(const QString& text, int n);

// Zeros in front up to width; longer texts and widths <= 0 leave the text as it is.
QString ZeroPadLeft(const QString& text, int width);

// Escapes a text for a SQL string literal: backslashes doubled, then ' and " preceded by a
// backslash.
QString EscapeSqlText(const QString& text);

// A new random GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case.
QString NewGuidText();

#pragma once

#include <QDate>
#include <QString>
#include <QVariantList>

// The patient search pop-up's statement for a typed text, without a window.
//
// A text of digits is an HN: shorter than the hospital's HN length it is looked for under "00"
// and the two-digit Buddhist-era prefixes of this year and the 19 before, and padded to the
// full length; otherwise as typed. Any other text is a name: one word is the beginning of a
// first name, two words the beginnings of first and last name (words after the second are not
// used), and a text typed with one leading space a last name only. An empty text finds nobody.
//
// The typed text is data: it reaches the server only as values passed beside the fixed text,
// and a name's "%" and "_" match themselves, not any text or any character.
struct TPatientSearchStatement {
    QString text;        // fixed text with '?' for each value, double-quoted literals
    QVariantList values; // the values, the row limit last
    QString condition;   // the where clause's fixed text, for tests and for reading

    static TPatientSearchStatement For(const QString& typed, int hnLength, int rowLimit,
                                       const QDate& today);
};

// A LIKE pattern for the values that begin with text: its own "\", "%" and "_" escaped.
QString LikePrefix(const QString& text);

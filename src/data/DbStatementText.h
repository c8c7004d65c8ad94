#pragma once

// The text of a statement as the server receives it: the fixed text with its values in place,
// in the session's character set, each text value escaped by the client library; and what a
// statement's text says about it. Internal to the database session.

#include "data/DbResultReading.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <mysql.h>

namespace DbSessionDetail {

// Text in the session's character set. Throws EDatabaseError for a character that TIS-620
// cannot store.
QByteArray Encode(const QString& text, Charset charset);

// The fixed text with values in place of its '?' places. Throws EDatabaseError when the
// counts differ or a value cannot be written.
QByteArray Compose(MYSQL* mysql, Charset charset, const QString& fixedText,
                   const QVariantList& values);

// The first word of a statement, upper-cased, past blanks and opening brackets.
QString FirstWord(const QString& statement);

// SELECT, SHOW and the like, by the statement's first word.
bool IsReadStatement(const QString& word);

// "set names x": the character set a fresh connection must get again; empty for any other
// statement.
QByteArray SetNamesCharset(const QString& statement);

} // namespace DbSessionDetail

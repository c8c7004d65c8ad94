#pragma once

#include <QByteArray>
#include <QString>

// Thai single-byte encodings. TIS-620 is what the hospital database stores; Windows code
// page 874 is TIS-620 plus a few punctuation marks in 0x80..0xA0.

// Encodes text as TIS-620. Returns false in *ok (when given) if a character has no TIS-620
// byte; such characters become '?'.
QByteArray EncodeTis620(const QString& text, bool* ok = nullptr);
QString DecodeTis620(const QByteArray& bytes);

QByteArray EncodeCp874(const QString& text, bool* ok = nullptr);
QString DecodeCp874(const QByteArray& bytes);

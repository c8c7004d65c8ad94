#pragma once

#include <QString>
#include <QTime>

// Conversions of stored text that fail with EConvertError in the words an operator knows.

// A decimal integer, blanks around it allowed: "'abc' is not a valid integer value".
int StrToInt(const QString& text);

// A time of day as the workstation writes it: H, H:mm or H:mm:ss (24-hour), or the same
// followed by AM/PM: "'abc' is not a valid time".
QTime StrToTime(const QString& text);

#pragma once

#include "board/BoardSettings.h"

#include <QString>

// A patient's name as the board shows it: null for none; for masked the first name, a space,
// the first consonant of the last name and a dot ("สมชาย ส."; a leading vowel such as เ or ไ
// is skipped, "สมชาย ศ." for "เศรษฐี"); for full the first name, a space and the last name.
// Spaces around each part are dropped; a missing last name leaves the first name alone, and no
// first name gives null.
QString BoardName(const QString& firstName, const QString& lastName, TNameMode mode);

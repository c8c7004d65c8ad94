#pragma once

#include "data/SystemCheck.h"
#include "platform/Checklist.h"

// The desk's system check (varnel --check, and the status bar's "System check" window): the
// settings file, the hospital database, speech, MOPH when it is set up, and the call log when
// calls are logged. Runs on the calling thread and takes seconds at most on a working set-up;
// progress gets each item as it is done. Writes nothing to the hospital database but one call
// log row inside a transaction that is rolled back. Prints no password, token or patient data.

// The settings file the desk reads, found as the desk finds it (the program folder, or the
// user's folder when the program folder cannot be written), and where that is.
TSettingsFileFound DeskSettingsFile();
// A settings file at a path: in the program folder, the user's folder, or elsewhere (a file
// named on the command line).
TSettingsFileFound DeskSettingsFileAt(const QString& path);

TChecklist RunDeskCheck(const TSettingsFileFound& settings, TChecklist::TProgress progress = {});

// The sentence the check synthesises.
QString DeskCheckSentence();

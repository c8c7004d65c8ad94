#pragma once

#include <QString>

// The folder of the running program file, without a trailing separator.
QString ProgramFolder();

// Where the settings and form-state files live: the program folder when the user can write
// there, otherwise the user's own configuration folder (created when missing).
QString FilesFolder();
// Puts the files in another folder (tests, and a second desk run from one program folder).
void SetFilesFolder(const QString& folder);

// The user's temporary folder with a trailing separator.
QString TempFolderPath();

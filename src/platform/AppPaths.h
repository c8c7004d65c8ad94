#pragma once

#include <QString>

// The folder of the running program file, without a trailing separator.
QString ProgramFolder();

// Where the settings and form-state files live: the program folder when the user can write
// there, otherwise the user's own configuration folder (created when missing).
QString FilesFolder();
// Puts the files in another folder (tests, and a second desk run from one program folder).
// ReadableFilePath and WritableFilePath then both give a file there. Empty puts them back.
void SetFilesFolder(const QString& folder);

// The file to read a settings or form-state file from. When the program folder cannot be
// written, the user's copy wins; without one, the file that IT staff placed in the program
// folder is read; without either, the user's path (a first run). Otherwise the program
// folder's file.
QString ReadableFilePath(const QString& fileName);
// The file to write it to: the user's copy when the program folder cannot be written (the
// folder is created when missing). When the user has no copy yet but the program folder has
// the file, it is copied there first, so the keys placed there stay. Otherwise the program
// folder's file. Throws EVarnelError, in Thai and English, when the folder cannot be made or
// the file not copied.
QString WritableFilePath(const QString& fileName);

// For tests, which run as root (who may write everywhere): a program folder, and whether it
// counts as writable; an empty folder puts the real one back.
void SetProgramFolderForTest(const QString& folder, bool writable);
// For tests: the user's configuration folder; empty puts the real one back.
void SetUserFolderForTest(const QString& folder);

// The user's temporary folder with a trailing separator.
QString TempFolderPath();

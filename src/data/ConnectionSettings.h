#pragma once

#include <QString>

// The database connection of this workstation, section "SECURITY" of the settings file. Read
// by the data module to open its sessions and by the connection settings dialog; written by
// the dialog only.
struct TConnectionSettings {
    QString host = QStringLiteral("127.0.0.1");
    QString database = QStringLiteral("hos");
    QString user = QStringLiteral("sa");
    QString password; // as typed: stored protected
    int port = 3306;  // also when the stored value is not a number
    QString urlApi;
    QString hnLength = QStringLiteral("7"); // edited by hand only; never written
};

// Every key with its default when missing; the password decrypted. Throws EVarnelError when
// the file is there but cannot be read.
TConnectionSettings ReadConnectionSettings(const QString& settingsFile);

// Writes host, user, database, the protected password, port and folder, in that order, in one
// write of the whole file; the file's other sections and keys stay. Throws EVarnelError, with
// the file as it was, when the password holds a character that cannot be stored, or the file
// cannot be read or written.
void WriteConnectionSettings(const QString& settingsFile, const TConnectionSettings& settings);

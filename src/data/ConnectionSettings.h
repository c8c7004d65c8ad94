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

// Every key with its default when missing; the password decrypted.
TConnectionSettings ReadConnectionSettings(const QString& settingsFile);

// Writes host, user, database, the protected password, port and folder, in that order, each
// on disk at once. Throws EVarnelError at the key that cannot be written; keys before it
// stay written.
void WriteConnectionSettings(const QString& settingsFile, const TConnectionSettings& settings);

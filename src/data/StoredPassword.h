#pragma once

#include <QString>

// The database password as the settings file keeps it: Base64 of the password's code page 874
// bytes encrypted with RC4 under the SHA-1 digest of a passphrase that every installation
// shares. An empty password is an empty value. Throws EVarnelError, naming the characters, when
// the password holds a character that code page 874 has no byte for.
QString EncryptPassword(const QString& password);
// A value that is not Base64 gives the empty password (the connection then fails with the
// server's own message).
QString DecryptPassword(const QString& stored);

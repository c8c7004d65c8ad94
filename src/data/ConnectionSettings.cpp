/*
 * Reads and writes the SECURITY section of a settings file as a TConnectionSettings, passing the
 * password through DecryptPassword on read and EncryptPassword on write.
 */
#include "data/ConnectionSettings.h"

#include "data/StoredPassword.h"
#include "platform/IniFile.h"

namespace {
const QString kSection = QStringLiteral("SECURITY");
}

TConnectionSettings ReadConnectionSettings(const QString& settingsFile) {
    const TIniFile ini(settingsFile);
    TConnectionSettings settings;
    // Each key falls back to the struct's own default when missing.
    auto read = [&ini](const char* key, const QString& fallback) {
        return ini.ReadString(kSection, QString::fromLatin1(key), fallback);
    };
    settings.host = read("host_tavix", settings.host);
    settings.database = read("db_tavix", settings.database);
    settings.user = read("user_tavix", settings.user);
    settings.password = DecryptPassword(read("password_tavix", QString()));
    bool portOk = false;
    const int port = read("port_tavix", QString()).toInt(&portOk);
    // A port text that does not parse as an integer, such as "abc", keeps the default 3306.
    settings.port = portOk ? port : settings.port;
    settings.urlApi = read("url_api", QString());
    // The HN length is read here but is not among the keys written.
    settings.hnLength = read("hn_length", settings.hnLength);
    return settings;
}

void WriteConnectionSettings(const QString& settingsFile, const TConnectionSettings& settings) {
    // Before the file is touched: a password that cannot be stored changes nothing.
    const QString password = EncryptPassword(settings.password);
    TIniFile ini(settingsFile);
    // Writes these six keys in one call; the port goes out as its decimal text, so 3306 becomes
    // "3306".
    ini.WriteValues(kSection, {
                                  {QStringLiteral("host_tavix"), settings.host},
                                  {QStringLiteral("user_tavix"), settings.user},
                                  {QStringLiteral("db_tavix"), settings.database},
                                  {QStringLiteral("password_tavix"), password},
                                  {QStringLiteral("port_tavix"), QString::number(settings.port)},
                                  {QStringLiteral("url_api"), settings.urlApi},
                              });
}

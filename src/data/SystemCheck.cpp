/*
 * Runs the start-up checks of the settings file and the database account as named entries of a
 * TChecklist. Each check is a lambda given to list.Run: it returns the text shown for a pass, or
 * throws a TCheckFailure holding the problem and the advice in Thai and in English.
 * CheckSettingsFile and CheckDatabaseReachable return false when their first check fails, and then
 * run none of their later checks. CheckTables and CheckGrants query information_schema through the
 * session, passing names as '?' values. TDbGrants collects the privileges of the account's grantee
 * and of its role, if it has one.
 */
#include "data/SystemCheck.h"

#include "data/DbSession.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

// UnknownSettingsKeys compares section and key names with this table without regard to case. Any
// key missing from the table is reported as unknown, so a new settings key must be added here too.
const QHash<QString, QStringList>& KnownSettingsKeys() {
    static const QHash<QString, QStringList> known = {
        {QStringLiteral("SECURITY"),
         {QStringLiteral("host_tavix"), QStringLiteral("db_tavix"), QStringLiteral("user_tavix"),
          QStringLiteral("password_tavix"), QStringLiteral("port_tavix"), QStringLiteral("url_api"),
          QStringLiteral("hn_length")}},
        {QStringLiteral("SPEECH"),
         {QStringLiteral("output"), QStringLiteral("device"), QStringLiteral("chime"),
          QStringLiteral("repeat")}},
        {QStringLiteral("MOPH"),
         {QStringLiteral("token_host"), QStringLiteral("alert_host"),
          QStringLiteral("picture_host"), QStringLiteral("summary_picture_host"),
          QStringLiteral("hash_key"), QStringLiteral("ca_file")}},
        // The desk's keys, then the board server's: one file may serve both.
        {QStringLiteral("BOARD"),
         {QStringLiteral("log_calls"), QStringLiteral("desk"), QStringLiteral("listen"),
          QStringLiteral("poll_ms"), QStringLiteral("names"), QStringLiteral("speak"),
          QStringLiteral("repeat"), QStringLiteral("max_pages"), QStringLiteral("voice"),
          QStringLiteral("font"), QStringLiteral("font_bold")}},
        {QStringLiteral("STATS"), {QStringLiteral("listen"), QStringLiteral("thresholds")}},
        {QStringLiteral("LOG"),
         {QStringLiteral("level"), QStringLiteral("max_kb"), QStringLiteral("files")}},
    };
    return known;
}

// A section not in the table is reported once as "[name]" and its keys are not listed. In a known
// section, each key missing from its list gives "[section] key". For example "[Speech] volume" is
// reported, while "[security] Host_Tavix" passes.
QStringList UnknownSettingsKeys(const TIniFile& ini) {
    const QHash<QString, QStringList>& known = KnownSettingsKeys();
    QStringList unknown;
    for (const QString& section : ini.Sections()) {
        QString knownName;
        // The whole table is searched for each section, because QHash has no case-insensitive
        // lookup.
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            if (it.key().compare(section, Qt::CaseInsensitive) == 0) {
                knownName = it.key();
            }
        }
        if (knownName.isEmpty()) {
            unknown.append(QStringLiteral("[%1]").arg(section));
            continue;
        }
        for (const QString& key : ini.Keys(section)) {
            if (!known.value(knownName).contains(key, Qt::CaseInsensitive)) {
                unknown.append(QStringLiteral("[%1] %2").arg(section, key));
            }
        }
    }
    return unknown;
}

bool CheckSettingsFile(TChecklist& list, const TSettingsFileFound& found,
                       const QStringList& unusable) {
    const QString shown = QDir::toNativeSeparators(found.path);
    const bool read = list.Run(
        QStringLiteral("settings.file"), QStringLiteral("Settings"),
        {QStringLiteral("ไฟล์ตั้งค่า"), QStringLiteral("Settings file")},
        [&] {
            // A missing file is told apart first so it gets its own advice. Any other reading
            // failure comes from the TIniFile constructor.
            if (!QFileInfo::exists(found.path)) {
                throw TCheckFailure{
                    {QStringLiteral("ไม่มีไฟล์ตั้งค่าที่ %1").arg(shown),
                     QStringLiteral("There is no settings file at %1").arg(shown)},
                    {QStringLiteral("เปิดโปรแกรมแล้วตั้งค่าการเชื่อมต่อ หรือวางไฟล์ตั้งค่าไว้ที่นั่น"),
                     QStringLiteral("Start the program and set up the connection, or place a "
                                    "settings file there")}};
            }
            const TIniFile ini(found.path); // a file that cannot be read throws
            // The text shown for a pass: the path, then where it was found, in both languages.
            return shown + QStringLiteral(" (") + found.where.th + QStringLiteral(" / ") +
                   found.where.en + QLatin1Char(')');
        },
        {QStringLiteral("ตรวจสิทธิ์การอ่านไฟล์ และให้เป็นไฟล์ธรรมดา"),
         QStringLiteral("Make it a plain file this user may read")});
    // Without a readable file there is nothing for the two later checks to read.
    if (!read) {
        return false;
    }
    list.Run(QStringLiteral("settings.values"), QStringLiteral("Settings"),
             {QStringLiteral("ค่าที่ใช้ได้"), QStringLiteral("Usable values")}, [&] {
                 // The list of unusable values is supplied by the caller; this check only reports
                 // it.
                 if (!unusable.isEmpty()) {
                     const QString named = unusable.join(QStringLiteral("; "));
                     throw TCheckFailure{
                         {QStringLiteral("ใช้ค่าเหล่านี้ไม่ได้: %1").arg(named),
                          QStringLiteral("These values cannot be used: %1").arg(named)},
                         {QStringLiteral("แก้ค่าในไฟล์ตั้งค่าตามคู่มือ (README)"),
                          QStringLiteral("Correct them in the settings file as the README says")}};
                 }
                 return QStringLiteral("every key can be used");
             });
    list.Run(QStringLiteral("settings.unknown"), QStringLiteral("Settings"),
             {QStringLiteral("ชื่อหัวข้อและชื่อค่า"), QStringLiteral("Known sections and keys")}, [&] {
                 // The file is read again here; the earlier read served only as a test.
                 const QStringList unknown = UnknownSettingsKeys(TIniFile(found.path));
                 if (!unknown.isEmpty()) {
                     const QString named = unknown.join(QStringLiteral("; "));
                     throw TCheckFailure{
                         {QStringLiteral("โปรแกรมไม่อ่านค่าเหล่านี้: %1").arg(named),
                          QStringLiteral("Varnel reads none of these: %1").arg(named)},
                         {QStringLiteral("ตรวจการสะกด หรือลบออก"),
                          QStringLiteral("Check their spelling, or remove them")},
                         TCheckState::Warn};
                 }
                 return QStringLiteral("none unknown");
             });
    // True once the file could be read, even if the values check or the names check did not pass.
    return true;
}

namespace {

// Gives user@host:port/database, for example "opd@dbhost:3306/hos".
QString Endpoint(const TConnectionSettings& connection) {
    return QStringLiteral("%1@%2:%3/%4")
        .arg(connection.user, connection.host)
        .arg(connection.port)
        .arg(connection.database);
}

// Why a connection failed, in words IT staff act on, with the client library's own text.
TCheckFailure ConnectFailure(const EDatabaseError& e, const TConnectionSettings& connection) {
    // Carriage returns in the client library's text become spaces, so it joins the message as one
    // line.
    const QString own = QString(e.Message()).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString at = Endpoint(connection);
    // The server's error code picks the advice. 1045 means the user or password was refused. 1044
    // and 1049 mean the database cannot be opened. Every other code, a network failure included,
    // falls through to the "cannot be reached" advice.
    switch (e.Code()) {
    case 1045:
        return {{QStringLiteral("เซิร์ฟเวอร์ไม่รับชื่อผู้ใช้หรือรหัสผ่าน (%1): %2").arg(at, own),
                 QStringLiteral("The server refused the user or password (%1): %2").arg(at, own)},
                {QStringLiteral("ใส่ชื่อผู้ใช้และรหัสผ่านใหม่ที่เมนู Connection Setting บนแถบสถานะ"),
                 QStringLiteral("Type the user and password again in the status bar's "
                                "\"Connection Setting\"")}};
    case 1044:
    case 1049:
        return {{QStringLiteral("เปิดฐานข้อมูลไม่ได้ (%1): %2").arg(at, own),
                 QStringLiteral("The database cannot be opened (%1): %2").arg(at, own)},
                {QStringLiteral("ตรวจชื่อฐานข้อมูล และสิทธิ์ของผู้ใช้บนฐานข้อมูลนั้น"),
                 QStringLiteral("Check the database name and the user's rights on it")}};
    default:
        break;
    }
    return {{QStringLiteral("ติดต่อเซิร์ฟเวอร์ฐานข้อมูลไม่ได้ (%1): %2").arg(at, own),
             QStringLiteral("The database server cannot be reached (%1): %2").arg(at, own)},
            {QStringLiteral("ตรวจว่าเซิร์ฟเวอร์ทำงานอยู่ และ host กับ port ในไฟล์ตั้งค่าถูกต้อง"),
             QStringLiteral("Check that the server runs, and the host and port in the settings "
                            "file")}};
}

} // namespace

bool CheckDatabaseReachable(TChecklist& list, TDbSession& session,
                            const TConnectionSettings& connection) {
    const bool reached = list.Run(
        QStringLiteral("database.reachable"), QStringLiteral("Database"),
        {QStringLiteral("เชื่อมต่อฐานข้อมูล"), QStringLiteral("Database reachable")}, [&] {
            // The settings are applied before Connect, and the timer measures only the connection.
            session.UseConnection(connection);
            QElapsedTimer timer;
            timer.start();
            try {
                session.Connect();
            } catch (const EDatabaseError& e) {
                // Only database errors are turned into IT-worded failures; any other exception
                // reaches Run unchanged.
                throw ConnectFailure(e, connection);
            }
            return Endpoint(connection) + QStringLiteral(", ") + DurationText(timer.elapsed());
        });
    // Without a connection the version query would fail too, so it is skipped.
    if (!reached) {
        return false;
    }
    // The pass text reads "version (comment)". A failure here does not change the result.
    list.Run(QStringLiteral("database.version"), QStringLiteral("Database"),
             {QStringLiteral("รุ่นของเซิร์ฟเวอร์"), QStringLiteral("Server version")}, [&] {
                 TDataPacket packet;
                 session.Execute(QStringLiteral("select version(), @@version_comment"), {},
                                 &packet);
                 return packet.Value(0, 0).toString() + QStringLiteral(" (") +
                        packet.Value(0, 1).toString() + QLatin1Char(')');
             });
    return true;
}

namespace {

// Gives comma-joined marks: a count of 3 gives "?,?,?".
QString Placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) {
        marks << QStringLiteral("?");
    }
    return marks.join(QLatin1Char(','));
}

} // namespace

void CheckTables(TChecklist& list, TDbSession& session, const QString& database,
                 const QList<TTableNeed>& needs) {
    list.Run(
        QStringLiteral("database.tables"), QStringLiteral("Database"),
        {QStringLiteral("ตารางและคอลัมน์"), QStringLiteral("Tables and columns")}, [&] {
            // The schema comes first and then each table in order, matching the "table_schema=?"
            // mark and then the marks of the in list.
            QVariantList values{database};
            for (const TTableNeed& need : needs) {
                values << need.table;
            }
            TDataPacket packet;
            session.Execute(QStringLiteral("select lower(table_name), lower(column_name) from "
                                           "information_schema.columns where table_schema=? and "
                                           "table_name in (") +
                                Placeholders(needs.size()) + QLatin1Char(')'),
                            values, &packet);
            // Both names are lower-cased in the query, and the needs are lower-cased before
            // lookup, so the spelling's case in the needs does not matter.
            QHash<QString, QSet<QString>> found;
            for (int row = 0; row < packet.RowCount(); ++row) {
                found[packet.Value(row, 0).toString()].insert(packet.Value(row, 1).toString());
            }
            QStringList missing;
            int columns = 0;
            for (const TTableNeed& need : needs) {
                const auto table = found.constFind(need.table.toLower());
                // A missing table is reported by its name alone. Its columns are neither listed
                // nor counted.
                if (table == found.cend()) {
                    missing << need.table;
                    continue;
                }
                // For example, a need of table t with columns a and b, where t holds only a,
                // counts 2 columns and reports "t.b".
                for (const QString& column : need.columns) {
                    ++columns;
                    if (!table->contains(column.toLower())) {
                        missing << need.table + QLatin1Char('.') + column;
                    }
                }
            }
            if (!missing.isEmpty()) {
                const QString named = missing.join(QStringLiteral(", "));
                throw TCheckFailure{
                    {QStringLiteral("ไม่มีในฐานข้อมูล %1 (หรือผู้ใช้นี้มองไม่เห็น): %2").arg(database, named),
                     QStringLiteral("Missing from the database %1 (or hidden from this user): %2")
                         .arg(database, named)},
                    {QStringLiteral("ตรวจว่าเป็นฐานข้อมูลของโรงพยาบาลที่ถูกต้อง หรือสร้างตารางตามคู่มือ"),
                     QStringLiteral("Check that this is the hospital's database, or create the "
                                    "table as the README says")}};
            }
            // The table count is the number of needs; the column count covers only tables that
            // were found.
            return QStringLiteral("%1 tables, %2 columns").arg(needs.size()).arg(columns);
        });
}

TDbGrants TDbGrants::Read(TDbSession& session, const QString& database) {
    TDbGrants grants;
    // The grantees as information_schema writes them: 'user'@'host', and the role's.
    TDataPacket who;
    // current_user() is split at '@' into the 'user'@'host' form, so "opd@%" becomes "'opd'@'%'".
    session.Execute(
        QStringLiteral("select concat(\"'\", substring_index(current_user(), \"@\", 1), \"'@'\", "
                       "substring_index(current_user(), \"@\", -1), \"'\")"),
        {}, &who);
    QVariantList grantees{who.Value(0, 0).toString()};
    // MariaDB's role; MySQL 5 has none (and no such function).
    try {
        session.Execute(QStringLiteral("select current_role()"), {}, &who);
        if (const QString role = who.Value(0, 0).toString();
            !role.isEmpty() && role != QLatin1String("NONE")) {
            grantees << QStringLiteral("'%1'").arg(role) << QStringLiteral("'%1'@''").arg(role);
        }
    } catch (const EDatabaseError&) {
    }
    // One in clause serves all three queries, with one mark per grantee: 1 without a role, 3 with
    // one.
    const QString in =
        QStringLiteral(" grantee in (") + Placeholders(grantees.size()) + QStringLiteral(")");
    TDataPacket packet;
    // Global privileges go into wide_, which counts for every table.
    session.Execute(QStringLiteral("select privilege_type from "
                                   "information_schema.user_privileges where") +
                        in,
                    grantees, &packet);
    for (int row = 0; row < packet.RowCount(); ++row) {
        grants.wide_.insert(packet.Value(row, 0).toString());
    }
    // A database grant may be a pattern ("hos\_%"): matched as the server matches it.
    session.Execute(QStringLiteral("select privilege_type from "
                                   "information_schema.schema_privileges where") +
                        in + QStringLiteral(" and ? like table_schema"),
                    QVariantList(grantees) << database, &packet);
    for (int row = 0; row < packet.RowCount(); ++row) {
        grants.wide_.insert(packet.Value(row, 0).toString());
    }
    // Table grants are kept by lower-cased table name, the form Has looks up.
    session.Execute(QStringLiteral("select lower(table_name), privilege_type from "
                                   "information_schema.table_privileges where") +
                        in + QStringLiteral(" and table_schema = ?"),
                    QVariantList(grantees) << database, &packet);
    for (int row = 0; row < packet.RowCount(); ++row) {
        grants.tables_[packet.Value(row, 0).toString()].insert(packet.Value(row, 1).toString());
    }
    return grants;
}

// A global or database-wide privilege wins first. A table grant is consulted only when a table is
// named. The privilege name is compared with case, so it must be spelled as information_schema
// writes it, as in "SELECT".
bool TDbGrants::Has(const QString& privilege, const QString& table) const {
    if (wide_.contains(privilege)) {
        return true;
    }
    return !table.isEmpty() && tables_.value(table.toLower()).contains(privilege);
}

void CheckGrants(TChecklist& list, TDbSession& session, const TConnectionSettings& connection,
                 const QList<TGrantNeed>& needs) {
    list.Run(
        QStringLiteral("database.grants"), QStringLiteral("Database"),
        {QStringLiteral("สิทธิ์ของผู้ใช้ฐานข้อมูล"), QStringLiteral("Account's grants")}, [&] {
            // The grants are read once and then tested against every need.
            const TDbGrants grants = TDbGrants::Read(session, connection.database);
            QStringList missing;
            QStringList statements;
            QSet<QString> tables;
            for (const TGrantNeed& need : needs) {
                if (!need.table.isEmpty()) {
                    // Distinct named tables are counted for the pass text, whether or not their
                    // grants are present.
                    tables.insert(need.table);
                }
                if (grants.Has(need.privilege, need.table)) {
                    continue;
                }
                // An empty table means a grant on the whole database, written db.*; otherwise
                // db.table.
                const QString on = need.table.isEmpty()
                                       ? connection.database + QStringLiteral(".*")
                                       : connection.database + QLatin1Char('.') + need.table;
                missing << QStringLiteral("%1 on %2 (%3)").arg(need.privilege, on, need.why);
                // The host is left as '...' for the administrator to fill in, since only the user
                // name comes from the settings.
                statements << QStringLiteral("GRANT %1 ON %2 TO '%3'@'...';")
                                  .arg(need.privilege, on, connection.user);
            }
            if (!missing.isEmpty()) {
                const QString named = missing.join(QStringLiteral("; "));
                const QString grant = statements.join(QLatin1Char(' '));
                throw TCheckFailure{
                    {QStringLiteral("ผู้ใช้ %1 ไม่มีสิทธิ์: %2").arg(connection.user, named),
                     QStringLiteral("The user %1 lacks: %2").arg(connection.user, named)},
                    {QStringLiteral("ให้ผู้ดูแลฐานข้อมูลให้สิทธิ์: %1").arg(grant),
                     QStringLiteral("Have the database administrator grant them: %1").arg(grant)}};
            }
            // The pass text counts the needs and the distinct tables they name.
            return QStringLiteral("%1 privileges on %2 tables")
                .arg(needs.size())
                .arg(tables.size());
        });
}

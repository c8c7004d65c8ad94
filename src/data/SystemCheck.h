#pragma once

#include "data/ConnectionSettings.h"
#include "platform/Checklist.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class TDbSession;
class TIniFile;

// What the desk's and the board server's system checks share: the settings file's keys and the
// database account, read from the server's own catalogue. Nothing here writes to the database.

// The sections and keys Varnel's programs read, by section; a name Varnel does not read is
// probably mistyped. Names are compared without regard to case, as the file is read.
const QHash<QString, QStringList>& KnownSettingsKeys();
// "[SECTION]" or "[SECTION] key" for each section or key of the file that no program reads.
QStringList UnknownSettingsKeys(const TIniFile& ini);

// Where a settings file was found, for the checklist's first line.
struct TSettingsFileFound {
    QString path;
    TBilingual where; // "the program folder", "the user's folder", "given on the command line"
};

// The settings file items: read and where; unusable keys (unusable, names of the keys that
// cannot be used, empty when none); unknown keys as a warning. Returns false when the file
// cannot be read at all (nothing else can then be checked).
bool CheckSettingsFile(TChecklist& list, const TSettingsFileFound& found,
                       const QStringList& unusable);

// The database items every program has: reachable (and in how long) and the server's version.
// Returns false when the server cannot be reached.
bool CheckDatabaseReachable(TChecklist& list, TDbSession& session,
                            const TConnectionSettings& connection);

// A table and the columns a program reads or writes in it.
struct TTableNeed {
    QString table;
    QStringList columns;
};
// Fails naming every table and column missing from the database.
void CheckTables(TChecklist& list, TDbSession& session, const QString& database,
                 const QList<TTableNeed>& needs);

// A privilege on a table ("SELECT", "INSERT", "UPDATE"), or on the database itself when table is
// empty ("LOCK TABLES"), with what it is needed for.
struct TGrantNeed {
    QString privilege;
    QString table;
    QString why;
};
// The account's privileges from information_schema: global, database (wildcard grants
// included) and table grants of the current user and its role.
class TDbGrants {
public:
    static TDbGrants Read(TDbSession& session, const QString& database);
    bool Has(const QString& privilege, const QString& table) const;

private:
    QSet<QString> wide_; // global and database privileges
    QHash<QString, QSet<QString>> tables_;
};
// Fails naming each privilege missing, what it is needed for and the GRANT that gives it.
void CheckGrants(TChecklist& list, TDbSession& session, const TConnectionSettings& connection,
                 const QList<TGrantNeed>& needs);

/*
 * Runs the workstation's desk check: it reads the settings file, then fills one TChecklist with
 * items for the settings keys, the database, speech, the MOPH hosts and the call log, in that
 * order. RunDeskCheck drives the sequence, and each Check function adds one or more items through
 * TChecklist::Run, whose lambda returns a detail text on success or throws a TCheckFailure or
 * error on failure. The database items share one TDbSession, which is disconnected before the
 * speech items run. The call log item opens its own session from the same connection settings.
 * Items depend on earlier ones: nothing runs after an unusable settings file, the database items
 * need a reachable server, and the call log row needs a database item that did not fail.
 */
#include "calling/DeskCheck.h"

#include "calling/CallLog.h"
#include "calling/Sentences.h"
#include "data/ConnectionSettings.h"
#include "data/DbSession.h"
#include "lookup/PatientSearchStatement.h"
#include "lookup/VisitList.h"
#include "moph/MophServices.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "platform/Https.h"
#include "platform/IniFile.h"
#include "platform/Speech.h"
#include "platform/SpeechEngine.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <cmath>

namespace {

const QString kSettingsName = QStringLiteral("Varnel-WIN32.ini");
// The clock check fails when the workstation and server clocks are more than this many seconds
// apart; the failure texts state the same 60 s.
constexpr double kMostClockSkewSeconds = 60;
// The MOPH hosts are asked for a handshake only: a host that does not answer soon is as bad as
// one that does not answer at all.
constexpr std::chrono::seconds kMophConnectTimeout{10};

// Group names for the checklist items, one per part of the desk the items belong to.
const QString kDatabase = QStringLiteral("Database");
const QString kSpeech = QStringLiteral("Speech");
const QString kMoph = QStringLiteral("MOPH");
const QString kBoard = QStringLiteral("Board");

// Builds a failure from a Thai and English reason and a Thai and English remedy; callers add the
// detail afterwards where they have one.
TCheckFailure Failure(const QString& whyTh, const QString& whyEn, const QString& doTh,
                      const QString& doEn) {
    return {{whyTh, whyEn}, {doTh, doEn}};
}

// The keys whose values the desk cannot use, each named with its section; a password's value is
// never shown.
QStringList UnusableDeskKeys(const TIniFile& ini) {
    // Empty means every checked key is either absent or holds a value the desk can use; each entry
    // names the section, the key and, except for the password, the value read.
    QStringList unusable;
    // Reads a key trimmed, with empty standing for both an absent key and one set to nothing.
    const auto value = [&ini](const char* section, const char* key) {
        return ini.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), QString())
            .trimmed();
    };
    // Tells an absent key from one written with no value: the default comes back only when the key
    // is not in the file, so a present but empty key reads as an empty string instead.
    const auto present = [&ini](const char* section, const char* key) {
        const QString absent(1, QChar(0x1)); // no value read from a file holds it
        return ini.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), absent) !=
               absent;
    };
    const auto name = [&value](const char* section, const char* key) {
        return QStringLiteral("[%1] %2=%3")
            .arg(QString::fromLatin1(section), QString::fromLatin1(key), value(section, key));
    };
    // An empty value passes, so the desk's default applies; anything else must be a whole number
    // within low..high, e.g. repeat=0 or repeat=abc is listed with its allowed range.
    const auto number = [&](const char* section, const char* key, int low, int high) {
        const QString text = value(section, key);
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!text.isEmpty() && (!ok || n < low || n > high)) {
            unusable << name(section, key) + QStringLiteral(" (%1..%2)").arg(low).arg(high);
        }
    };
    // Like number, an empty value passes; otherwise the text must match one allowed value exactly,
    // so "1 " after trimming passes but "yes" does not.
    const auto oneOf = [&](const char* section, const char* key, const QStringList& allowed) {
        const QString text = value(section, key);
        if (!text.isEmpty() && !allowed.contains(text)) {
            unusable << name(section, key) + QStringLiteral(" (%1)").arg(allowed.join(u'/'));
        }
    };

    // A host key that is present but empty is listed, while an absent one is left to the
    // connection defaults.
    if (present("SECURITY", "host_tavix") && value("SECURITY", "host_tavix").isEmpty()) {
        unusable << QStringLiteral("[SECURITY] host_tavix (empty)");
    }
    // Once present, the port must parse and fall in 1..65535; an empty value fails toInt and is
    // listed too.
    if (present("SECURITY", "port_tavix")) {
        const QString text = value("SECURITY", "port_tavix");
        bool ok = false;
        const int port = text.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            unusable << name("SECURITY", "port_tavix") + QStringLiteral(" (1..65535)");
        }
    }
    // number lets an empty value pass, so a present but empty hn_length needs its own entry here.
    if (present("SECURITY", "hn_length")) {
        number("SECURITY", "hn_length", 1, 20);
        if (value("SECURITY", "hn_length").isEmpty()) {
            unusable << QStringLiteral("[SECURITY] hn_length (empty)");
        }
    }
    // The stored password must decode as strict Base64; text with the replacement character is
    // rejected as well, and the entry never includes the value.
    if (const QString stored = value("SECURITY", "password_tavix"); !stored.isEmpty()) {
        const auto decoded = QByteArray::fromBase64Encoding(
            stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || stored.contains(QChar(0xFFFD))) {
            // Named, never shown.
            unusable << QStringLiteral("[SECURITY] password_tavix (not a stored password: set it "
                                       "through \"Connection Setting\")");
        }
    }
    oneOf("SPEECH", "chime", {QStringLiteral("0"), QStringLiteral("1")});
    number("SPEECH", "repeat", 1, kMaxRepeat);
    oneOf("BOARD", "log_calls", {QStringLiteral("0"), QStringLiteral("1")});
    // 64 characters is also how much of the desk name the call log row keeps, see CheckCallLogRow.
    if (value("BOARD", "desk").size() > 64) {
        unusable << QStringLiteral("[BOARD] desk (more than 64 characters)");
    }
    for (const char* key : {"token_host", "alert_host", "picture_host", "summary_picture_host"}) {
        const QString text = value("MOPH", key);
        const QUrl url(text);
        if (!text.isEmpty() && (url.scheme() != QLatin1String("https") || url.host().isEmpty())) {
            unusable << name("MOPH", key) + QStringLiteral(" (https://host)");
        }
    }
    if (const QString key = value("MOPH", "hash_key"); !key.isEmpty() && key.size() != 10) {
        unusable << QStringLiteral("[MOPH] hash_key (10 characters)");
    }
    if (const QString file = value("MOPH", "ca_file");
        !file.isEmpty() && !QFileInfo(file).isReadable()) {
        unusable << name("MOPH", "ca_file") + QStringLiteral(" (no file that can be read)");
    }
    // The level is compared in lower case, so "INFO" and "Debug" pass.
    if (const QString level = value("LOG", "level").toLower();
        !level.isEmpty() && level != QLatin1String("info") && level != QLatin1String("debug")) {
        unusable << name("LOG", "level") + QStringLiteral(" (info/debug)");
    }
    return unusable;
}

// The desk's statements, table by table: what the checks look for.
QList<TTableNeed> DeskTables(bool logCalls, bool moph) {
    // Position matters below: the MOPH branch extends needs[2], so vn_stat must stay third in this
    // list.
    QList<TTableNeed> needs = {
        {QStringLiteral("patient"),
         {QStringLiteral("hn"), QStringLiteral("pname"), QStringLiteral("fname"),
          QStringLiteral("lname"), QStringLiteral("birthday"), QStringLiteral("sex"),
          QStringLiteral("cid")}},
        {QStringLiteral("ovst"),
         {QStringLiteral("vn"), QStringLiteral("hn"), QStringLiteral("oqueue"),
          QStringLiteral("vstdate"), QStringLiteral("vsttime"), QStringLiteral("main_dep_queue"),
          QStringLiteral("pttype"), QStringLiteral("pttypeno"), QStringLiteral("spclty")}},
        {QStringLiteral("vn_stat"), {QStringLiteral("vn"), QStringLiteral("remain_money")}},
        {QStringLiteral("pttype"), {QStringLiteral("pttype"), QStringLiteral("name")}},
        {QStringLiteral("spclty"), {QStringLiteral("spclty"), QStringLiteral("name")}},
        {QStringLiteral("ptcardno"),
         {QStringLiteral("hn"), QStringLiteral("cardtype"), QStringLiteral("cardno")}},
        {QStringLiteral("opdconfig"), {QStringLiteral("hospitalcode")}},
        {QStringLiteral("sys_var"), {QStringLiteral("sys_name"), QStringLiteral("sys_value")}},
        {QStringLiteral("serial"), {QStringLiteral("name"), QStringLiteral("serial_no")}},
        {QStringLiteral("line_token_script"),
         {QStringLiteral("sqlno"), QStringLiteral("sqlname"), QStringLiteral("linetoken"),
          QStringLiteral("dayscript"), QStringLiteral("auto"), QStringLiteral("sqlscript"),
          QStringLiteral("note")}},
    };
    // The MOPH summary reads two more vn_stat columns.
    if (moph) {
        needs[2].columns << QStringLiteral("vstdate") << QStringLiteral("income");
    }
    // The call log table is needed only when calls are logged.
    if (logCalls) {
        needs.append(
            {QStringLiteral("varnel_call"),
             {QStringLiteral("id"), QStringLiteral("called_at"), QStringLiteral("desk"),
              QStringLiteral("service_point"), QStringLiteral("said"),
              QStringLiteral("queue_number"), QStringLiteral("vn"), QStringLiteral("hn")}});
    }
    return needs;
}

QList<TGrantNeed> DeskGrants(const QList<TTableNeed>& tables, bool logCalls, bool moph,
                             bool serialRowMissing) {
    // Every needed table gets a SELECT grant for the look-ups, then the writes each option adds.
    QList<TGrantNeed> needs;
    for (const TTableNeed& table : tables) {
        needs.append({QStringLiteral("SELECT"), table.table, QStringLiteral("look-ups")});
    }
    // The MOPH token handling writes line_token_script and serial under LOCK TABLES; INSERT on
    // serial is asked for only when its counter row is missing and would have to be created.
    if (moph) {
        const QString token = QStringLiteral("the MOPH token row");
        needs.append({QStringLiteral("INSERT"), QStringLiteral("line_token_script"), token});
        needs.append({QStringLiteral("UPDATE"), QStringLiteral("line_token_script"), token});
        needs.append({QStringLiteral("UPDATE"), QStringLiteral("serial"), token});
        if (serialRowMissing) {
            needs.append({QStringLiteral("INSERT"), QStringLiteral("serial"), token});
        }
        needs.append({QStringLiteral("LOCK TABLES"), QString(), token});
    }
    if (logCalls) {
        needs.append({QStringLiteral("INSERT"), QStringLiteral("varnel_call"),
                      QStringLiteral("the call log")});
    }
    return needs;
}

// Reads the server's now(3) between two local readings and compares it to their midpoint, so the
// round trip counts only half on each side.
void CheckClock(TChecklist& list, TDbSession& session) {
    list.Run(
        QStringLiteral("database.clock"), kDatabase,
        {QStringLiteral("นาฬิกาเครื่องนี้กับเซิร์ฟเวอร์"), QStringLiteral("Clock against the server's")},
        [&] {
            TDataPacket packet;
            const QDateTime before = QDateTime::currentDateTime();
            session.Execute(QStringLiteral("select cast(now(3) as char)"), {}, &packet);
            const QDateTime after = QDateTime::currentDateTime();
            // Both read as wall-clock times: "today" is the date each of them shows.
            const QDateTime server = QDateTime::fromString(
                packet.Value(0, 0).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            // A server answer that does not parse in this exact format, milliseconds included,
            // fails the item rather than counting as skew.
            if (!server.isValid()) {
                throw EVarnelError(QStringLiteral("the server's time cannot be read"));
            }
            // Example: before 10:00:00.000 and after 10:00:00.400 give here 10:00:00.200; a server
            // time of 10:01:05.200 is 65.0 s apart, above 60, so the item fails with that detail.
            const QDateTime here = before.addMSecs(before.msecsTo(after) / 2);
            const double apart = double(here.msecsTo(server)) / 1000.0;
            const QString detail = QStringLiteral("server %1, this workstation %2, %3 s apart")
                                       .arg(server.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                            here.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                       .arg(std::fabs(apart), 0, 'f', 1);
            if (std::fabs(apart) > kMostClockSkewSeconds) {
                TCheckFailure failure = Failure(
                    QStringLiteral("นาฬิกาของเครื่องนี้กับของเซิร์ฟเวอร์ต่างกันเกิน 60 วินาที: "
                                   "คิวของ \"วันนี้\" อาจหาไม่พบ"),
                    QStringLiteral("This workstation's clock and the server's are more than 60 s "
                                   "apart: \"today\" differs and today's queue numbers may not "
                                   "be found"),
                    QStringLiteral("ตั้งเวลาและเขตเวลาของเครื่องนี้และของเซิร์ฟเวอร์ให้ตรงกัน (NTP)"),
                    QStringLiteral("Set both clocks and time zones right (NTP)"));
                // The detail goes with the failure so the operator sees both times and the gap.
                failure.detail = detail;
                throw failure;
            }
            return detail;
        });
}

// One index a look-up needs: the table, the columns it must start with, and the look-up named in
// the message.
struct TIndexNeed {
    QString table;
    QStringList columns; // the index's first columns, in any order
    QString lookup;
};

// Lists the indexes the desk's look-ups rely on; the MOPH and call log entries are added only when
// those features are in use, matching DeskTables.
QList<TIndexNeed> DeskIndexes(bool logCalls, bool moph) {
    QList<TIndexNeed> needs = {
        {QStringLiteral("ovst"),
         {QStringLiteral("vstdate"), QStringLiteral("oqueue")},
         QStringLiteral("queue number")},
        {QStringLiteral("ovst"), {QStringLiteral("vn")}, QStringLiteral("VN")},
        {QStringLiteral("ovst"), {QStringLiteral("hn")}, QStringLiteral("visits of an HN")},
        {QStringLiteral("patient"), {QStringLiteral("hn")}, QStringLiteral("HN")},
        {QStringLiteral("patient"), {QStringLiteral("fname")}, QStringLiteral("name search")},
        {QStringLiteral("ptcardno"), {QStringLiteral("hn")}, QStringLiteral("card of an HN")},
        {QStringLiteral("vn_stat"), {QStringLiteral("vn")}, QStringLiteral("visit list")},
        {QStringLiteral("sys_var"), {QStringLiteral("sys_name")}, QStringLiteral("settings")},
        {QStringLiteral("serial"), {QStringLiteral("name")}, QStringLiteral("counters")},
    };
    if (moph) {
        needs.append({QStringLiteral("vn_stat"),
                      {QStringLiteral("vstdate")},
                      QStringLiteral("MOPH summary")});
    }
    if (logCalls) {
        needs.append(
            {QStringLiteral("varnel_call"), {QStringLiteral("id")}, QStringLiteral("call log")});
    }
    return needs;
}

// The index needs no index of the table meets: none whose first columns are exactly these.
QStringList MissingIndexes(TDbSession& session, const QString& database,
                           const QList<TIndexNeed>& needs) {
    // Reads every index column of the schema in key order, grouped by table and index name, with
    // table and column names lower-cased for matching.
    TDataPacket packet;
    session.Execute(QStringLiteral("select lower(table_name), index_name, lower(column_name) from "
                                   "information_schema.statistics where table_schema=? "
                                   "order by table_name, index_name, seq_in_index"),
                    {database}, &packet);
    // table -> index -> columns in order
    QHash<QString, QHash<QString, QStringList>> indexes;
    for (int row = 0; row < packet.RowCount(); ++row) {
        // Appending in seq_in_index order keeps each index's column list in key order.
        indexes[packet.Value(row, 0).toString()][packet.Value(row, 1).toString()].append(
            packet.Value(row, 2).toString());
    }
    QStringList missing;
    // An index meets a need when its first N columns, N being the need's column count, are the
    // same set; e.g. for ovst (vstdate, oqueue), an index on (oqueue, vstdate, hn) is found, one
    // on (vstdate) alone is not.
    for (const TIndexNeed& need : needs) {
        const QSet<QString> wanted(need.columns.cbegin(), need.columns.cend());
        bool found = false;
        for (const QStringList& columns : indexes.value(need.table)) {
            const QStringList leading = columns.mid(0, need.columns.size());
            if (QSet<QString>(leading.cbegin(), leading.cend()) == wanted) {
                found = true;
            }
        }
        // Each missing need is named as table(columns) and its look-up, e.g. "ovst(vstdate,oqueue)
        // for the queue number".
        if (!found) {
            missing << QStringLiteral("%1(%2) for the %3")
                           .arg(need.table, need.columns.join(u','), need.lookup);
        }
    }
    return missing;
}

// One real look-up of each kind the desk makes, on the newest visit; the values stay here.
QString TimeLookups(TDbSession& session) {
    // The newest visit by VN supplies real keys for the timed statements.
    TDataPacket packet;
    session.Execute(QStringLiteral("select vn, hn, oqueue, vstdate from ovst order by vn desc "
                                   "limit 1"),
                    {}, &packet);
    // With an empty ovst table the statements still run, on these placeholder keys, so the times
    // are still measured.
    QVariant vn = QStringLiteral("0");
    QVariant hn = QStringLiteral("0");
    QVariant queue = 0;
    QVariant day = QDate::currentDate().toString(Qt::ISODate);
    if (packet.RowCount() > 0) {
        vn = packet.Value(0, 0);
        hn = packet.Value(0, 1);
        queue = packet.Value(0, 2);
        // The visit date is sent as an ISO date text, the same form as today's fallback.
        day = packet.Value(0, 3).toDate().toString(Qt::ISODate);
    }
    session.Execute(QStringLiteral("select fname from patient where hn=?"), {hn}, &packet);
    // The name search uses the first two letters of the patient's first name, or a fixed
    // one-letter prefix when the HN has no patient row.
    const QString prefix =
        packet.RowCount() > 0 ? packet.Value(0, 0).toString().left(2) : QStringLiteral("ก");
    const TPatientSearchStatement search =
        TPatientSearchStatement::For(prefix, 7, 100, QDate::currentDate());
    struct TLookup {
        const char* name;
        QString statement;
        QVariantList values;
    };
    // One statement per kind of look-up the desk makes, each with the values above, so each time
    // reflects that look-up's real plan.
    const QList<TLookup> lookups = {
        {"queue", QStringLiteral("select vn from ovst where oqueue=? and vstdate=?"), {queue, day}},
        {"VN", QStringLiteral("select hn from ovst where vn=?"), {vn}},
        {"HN",
         QStringLiteral("select concat(fname,\"  \",lname) as name  from patient where hn=?"),
         {hn}},
        {"title", kTitleStatement, {hn}},
        {"name search", search.text, search.values},
        {"visit list", TVisitList::kVisitStatement, {hn}},
        {"card",
         QStringLiteral("select cardno from ptcardno where hn=? and cardtype=\"01\""),
         {hn}},
    };
    QStringList times;
    // Times each statement separately; e.g. 2 500 000 ns elapsed is shown as "queue 2.5 ms".
    for (const TLookup& lookup : lookups) {
        QElapsedTimer timer;
        timer.start();
        session.Execute(lookup.statement, lookup.values, &packet);
        times << QStringLiteral("%1 %2 ms")
                     .arg(QString::fromLatin1(lookup.name))
                     .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1);
    }
    // Clearing the packet drops the patient data read, so only the times leave this function.
    packet.Clear();
    return times.join(QStringLiteral(", "));
}

void CheckIndexes(TChecklist& list, TDbSession& session, const QString& database, bool logCalls,
                  bool moph) {
    list.Run(
        QStringLiteral("database.indexes"), kDatabase,
        {QStringLiteral("ดัชนีที่การค้นหาใช้"), QStringLiteral("Indexes of the look-ups")}, [&] {
            // The times are measured even when indexes are missing, so a failure carries them as
            // its detail.
            const QStringList missing =
                MissingIndexes(session, database, DeskIndexes(logCalls, moph));
            const QString times = TimeLookups(session);
            if (!missing.isEmpty()) {
                const QString named = missing.join(QStringLiteral("; "));
                TCheckFailure failure = Failure(
                    QStringLiteral("ไม่มีดัชนี: %1 การค้นหาจะช้าลงเมื่อข้อมูลมาก").arg(named),
                    QStringLiteral("No index on %1: the look-up reads the whole table").arg(named),
                    QStringLiteral("ให้ผู้ดูแลฐานข้อมูลสร้างดัชนีเหล่านี้"),
                    QStringLiteral("Have the database administrator create these indexes"));
                failure.detail = times;
                throw failure;
            }
            return times;
        });
}

// True when any character lies in the Thai Unicode block U+0E01..U+0E5B.
bool HasThai(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x0E01 && c.unicode() <= 0x0E5B) {
            return true;
        }
    }
    return false;
}

// Text that was decoded with the wrong character set: Latin-1 letters where Thai should be, or
// characters that could not be decoded at all.
bool LooksMisdecoded(const QString& text) {
    // U+FFFD marks bytes that could not be decoded; U+00A0..U+00FF are the Latin-1 letters Thai
    // bytes turn into when read as Latin-1.
    for (const QChar c : text) {
        if (c.unicode() == 0xFFFD || (c.unicode() >= 0x00A0 && c.unicode() <= 0x00FF)) {
            return true;
        }
    }
    return false;
}

void CheckThaiNames(TChecklist& list, TDbSession& session, const QString& database) {
    list.Run(
        QStringLiteral("database.thai"), kDatabase,
        {QStringLiteral("ชื่อเป็นภาษาไทย"), QStringLiteral("Names read as Thai")}, [&] {
            // The column's declared character set is read only for the detail; an empty answer is
            // shown as "?".
            TDataPacket packet;
            session.Execute(QStringLiteral("select character_set_name from "
                                           "information_schema.columns where table_schema=? and "
                                           "table_name=\"patient\" and column_name=\"fname\""),
                            {database}, &packet);
            const QString charset =
                packet.RowCount() > 0 ? packet.Value(0, 0).toString() : QString();
            // A Thai text through the column's character set and back.
            const QString probe = QStringLiteral("ทดสอบภาษาไทย");
            // Sends Thai text through tis620 and back; any change means the session's character
            // set loses Thai, and the item fails before any names are read.
            session.Execute(QStringLiteral("select convert(convert(? using tis620) using utf8mb4)"),
                            {probe}, &packet);
            if (packet.Value(0, 0).toString() != probe) {
                throw EVarnelError(QStringLiteral("Thai text does not survive the session's "
                                                  "character set"));
            }
            // Samples up to 50 patients; a row is counted as Thai when first or last name has Thai
            // letters, and as wrong when either looks misdecoded.
            session.Execute(QStringLiteral("select fname, lname from patient limit 50"), {},
                            &packet);
            int thai = 0;
            int wrong = 0;
            for (int row = 0; row < packet.RowCount(); ++row) {
                const QString name =
                    packet.Value(row, 0).toString() + packet.Value(row, 1).toString();
                thai += HasThai(name) ? 1 : 0;
                wrong += LooksMisdecoded(name) ? 1 : 0;
            }
            const int read = packet.RowCount();
            // The sampled names are dropped before the detail is built, which holds only counts.
            packet.Clear();
            const QString detail = QStringLiteral("patient.fname %1, %2 of %3 names in Thai")
                                       .arg(charset.isEmpty() ? QStringLiteral("?") : charset)
                                       .arg(thai)
                                       .arg(read);
            // One misdecoded name is enough to fail; names with no Thai at all do not fail the
            // item, they only lower the count shown.
            if (wrong > 0) {
                TCheckFailure failure = Failure(
                    QStringLiteral("ชื่อ %1 จาก %2 รายอ่านออกมาเป็นอักษรผิด "
                                   "(ชุดอักขระของคอลัมน์ไม่ตรงกับข้อมูล)")
                        .arg(wrong)
                        .arg(read),
                    QStringLiteral("%1 of %2 names read as wrong letters: the column's character "
                                   "set is not the one the text was stored in")
                        .arg(wrong)
                        .arg(read),
                    QStringLiteral("ให้ผู้ดูแลฐานข้อมูลตรวจชุดอักขระของตาราง patient (tis620)"),
                    QStringLiteral("Have the database administrator check the character set of "
                                   "the patient table (tis620)"));
                failure.detail = detail;
                throw failure;
            }
            return detail;
        });
}

// One call log row inside a transaction that is rolled back: the table takes it, and nothing
// stays. The session is dropped when the rollback cannot be sent, which rolls it back too.
void CheckCallLogRow(TChecklist& list, const TConnectionSettings& connection, const QString& desk) {
    list.Run(
        QStringLiteral("board.call_log"), kBoard,
        {QStringLiteral("ตารางบันทึกการเรียก รับแถวได้"), QStringLiteral("Call log takes a row")},
        [&] {
            // A session of its own, with a 5 s lock wait so a locked table fails the item instead
            // of stalling the check.
            TDbSession session(QStringLiteral("CheckCallLog"));
            session.UseConnection(connection);
            session.SetLockWaitSeconds(5);
            session.Execute(QStringLiteral("start transaction"));
            // The destructor rolls back when the lambda returns or throws, so the inserted row is
            // never committed.
            struct TRollback {
                TDbSession& session;
                ~TRollback() {
                    try {
                        session.Execute(QStringLiteral("rollback"));
                    } catch (const std::exception&) {
                        session.Disconnect();
                    }
                }
            } rollback{session};
            QElapsedTimer timer;
            timer.start();
            // Placeholder values for every column but the time; the desk name is cut to 64
            // characters, the limit the settings check enforces on [BOARD] desk.
            session.Execute(QStringLiteral("insert into varnel_call (called_at, desk, "
                                           "service_point, said, queue_number, vn, hn) values "
                                           "(now(3), ?, ?, ?, ?, ?, ?)"),
                            {desk.left(64), QStringLiteral("(system check)"),
                             QStringLiteral("number"), QStringLiteral("0"), QStringLiteral("0"),
                             QStringLiteral("0")});
            return QStringLiteral("a row written and rolled back in %1")
                .arg(DurationText(timer.elapsed()));
        },
        {QStringLiteral("ให้สิทธิ์ INSERT บน varnel_call และตรวจตารางตามคู่มือ"),
         QStringLiteral("Grant INSERT on varnel_call and check the table as the README says")});
}

void CheckSpeech(TChecklist& list, const QString& settingsFile) {
    // The options are read once and used by both the sentence and the output items.
    const TSpeechOptions options = SpeechOptionsFromSettings(settingsFile);
    // Set inside the voice item and read by the sentence item; -1 means no usable voice.
    int voice = -1;
    const bool found = list.Run(
        QStringLiteral("speech.voice"), kSpeech,
        {QStringLiteral("ข้อมูล espeak-ng และเสียงที่เลือก"),
         QStringLiteral("espeak-ng data and the chosen voice")},
        [&] {
            const TEspeakInfo info = EspeakInfo();
            const QStringList voices = EspeakVoiceDescriptions();
            // The default voice position among the installed voices must describe a Thai voice,
            // shown by "[th" in its description.
            voice = DefaultVoicePosition(int(voices.size()));
            const QString chosen = voice >= 0 ? voices.at(voice) : QString();
            if (!chosen.contains(QStringLiteral("[th"))) {
                voice = -1;
                throw Failure(
                    QStringLiteral("espeak-ng ไม่มีเสียงภาษาไทย (ข้อมูลที่ %1)").arg(info.dataPath),
                    QStringLiteral("espeak-ng has no Thai voice in its data at %1; voice %2 would "
                                   "be %3")
                        .arg(info.dataPath)
                        .arg(voice < 0 ? 2 : voice)
                        .arg(chosen.isEmpty() ? QStringLiteral("none") : chosen),
                    QStringLiteral("ติดตั้งแพ็กเกจ espeak-ng-data ใหม่"),
                    QStringLiteral("Install the espeak-ng-data package again"));
            }
            return QStringLiteral("espeak-ng %1, %2; voice %3: %4")
                .arg(info.version, info.dataPath)
                .arg(voice)
                .arg(chosen);
        },
        {QStringLiteral("ติดตั้งแพ็กเกจ espeak-ng และ espeak-ng-data"),
         QStringLiteral("Install the espeak-ng and espeak-ng-data packages")});
    // A test sentence is made only when a Thai voice was found; the output item runs either way.
    if (found) {
        list.Run(QStringLiteral("speech.sentence"), kSpeech,
                 {QStringLiteral("สร้างเสียงประโยคทดสอบ"), QStringLiteral("Test sentence made")},
                 [&] {
                     // The Thai word exception file is loaded only when it exists, so a missing
                     // file does not fail synthesis.
                     if (QFileInfo::exists(options.thaiWordsFile)) {
                         TThaiFrontEnd::Shared().UseExceptionFile(options.thaiWordsFile);
                     }
                     QElapsedTimer timer;
                     timer.start();
                     const TAudio audio = SynthesizeAnnouncement(DeskCheckSentence(), voice);
                     const qint64 spent = timer.elapsed();
                     // Synthesis that returns no samples fails the item even without an error.
                     if (audio.samples.empty()) {
                         throw EVarnelError(QStringLiteral("espeak-ng made no sound"));
                     }
                     return QStringLiteral("%1 s of speech made in %2")
                         .arg(audio.Seconds(), 0, 'f', 1)
                         .arg(DurationText(spent));
                 });
    }
    list.Run(
        QStringLiteral("speech.output"), kSpeech,
        {QStringLiteral("อุปกรณ์เสียงหรือโฟลเดอร์เสียง"), QStringLiteral("Sound output")}, [&] {
            // The failure text depends on where sound goes: with no output folder set the device
            // failed to open, otherwise the folder could not be written.
            try {
                const QString name = ProbeSoundOutput(options);
                return options.outputFolder.isEmpty()
                           ? QStringLiteral("sound device %1 opens").arg(name)
                           : QStringLiteral("folder %1 can be written").arg(name);
            } catch (const ESpeechError& e) {
                if (options.outputFolder.isEmpty()) {
                    throw Failure(
                        QStringLiteral("เปิดอุปกรณ์เสียงไม่ได้ และไม่ได้ตั้งโฟลเดอร์เสียง: %1")
                            .arg(e.Message()),
                        QStringLiteral("No sound device opens and no [SPEECH] output folder is "
                                       "set: %1")
                            .arg(e.Message()),
                        QStringLiteral("ต่อลำโพงหรือตั้งค่าอุปกรณ์เสียง ([SPEECH] device) "
                                       "หรือตั้งโฟลเดอร์ [SPEECH] output"),
                        QStringLiteral("Connect the speakers or name the sound device ([SPEECH] "
                                       "device), or set a folder in [SPEECH] output"));
                }
                throw Failure(QStringLiteral("เขียนโฟลเดอร์เสียงไม่ได้: %1").arg(e.Message()),
                              QStringLiteral("The speech output folder cannot be written: %1")
                                  .arg(e.Message()),
                              QStringLiteral("ตั้ง [SPEECH] output เป็นโฟลเดอร์ที่ผู้ใช้นี้เขียนได้"),
                              QStringLiteral("Set [SPEECH] output to a folder this user may "
                                             "write"));
            }
        });
}

// The MOPH section is there: the desk sends alerts only where IT set it up.
bool MophConfigured(const TIniFile& ini) {
    // The section name is compared without case, so [moph] counts as configured.
    for (const QString& section : ini.Sections()) {
        if (section.compare(QStringLiteral("MOPH"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

void CheckMoph(TChecklist& list, const QString& settingsFile) {
    const TMophSettings settings = MophSettingsFromFile(settingsFile);
    // The token and alert hosts are probed once each, or once in total when they are the same
    // base.
    QStringList bases;
    for (const QString& base : {settings.token_host, settings.alert_host}) {
        if (!bases.contains(base)) {
            bases << base;
        }
    }
    THttpsOptions options = settings.Https();
    // Overrides the settings' own timeouts for the probes only.
    options.connectTimeout = kMophConnectTimeout;
    options.answerTimeout = kMophConnectTimeout;
    for (const QString& base : bases) {
        const QUrl url(base);
        const QString host = url.host();
        // The certificate item runs only for a host that resolved; an unresolved host gets one
        // failed item and no certificate item.
        const bool resolved = list.Run(
            QStringLiteral("moph.resolve"), kMoph,
            {QStringLiteral("หาที่อยู่ของ %1").arg(host), QStringLiteral("%1 resolves").arg(host)},
            [&] { return ResolveHost(host).join(QStringLiteral(", ")); },
            {QStringLiteral("ตรวจ DNS ของเครื่องนี้ และชื่อโฮสต์ในหัวข้อ [MOPH]"),
             QStringLiteral("Check this workstation's DNS, and the host in [MOPH]")});
        if (!resolved) {
            continue;
        }
        list.Run(QStringLiteral("moph.certificate"), kMoph,
                 {QStringLiteral("ใบรับรองของ %1").arg(host),
                  QStringLiteral("%1 certificate verifies").arg(host)},
                 [&] {
                     HttpsVerifyCertificate(base, options);
                     // The port shown is the URL's own, or 443 when it names none.
                     return QStringLiteral("%1:%2, trusted by %3")
                         .arg(host)
                         .arg(url.port(443))
                         .arg(options.caFile.isEmpty()
                                  ? QStringLiteral("the system's CAs")
                                  : QStringLiteral("the system's CAs and ") +
                                        QDir::toNativeSeparators(options.caFile));
                 },
                 {QStringLiteral("ตรวจวันเวลาของเครื่อง, proxy ของโรงพยาบาล และ ca_file ในหัวข้อ "
                                 "[MOPH]"),
                  QStringLiteral("Check this workstation's date, the hospital's proxy, and "
                                 "ca_file in [MOPH]")});
    }
}

} // namespace

QString DeskCheckSentence() {
    return CallByNumberSentence(QStringLiteral("12"), QStringLiteral("จุดซักประวัติ"));
}

TSettingsFileFound DeskSettingsFile() {
    return DeskSettingsFileAt(ReadableFilePath(kSettingsName));
}

TSettingsFileFound DeskSettingsFileAt(const QString& path) {
    TSettingsFileFound found;
    found.path = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(found.path).absolutePath();
    // The user's folder is taken as where ReadableFilePath finds the settings name by default.
    const QString user = QFileInfo(ReadableFilePath(kSettingsName)).absolutePath();
    // The program folder is tested first, so when it is also the user's folder the file is
    // reported as in the program folder.
    if (folder == QFileInfo(ProgramFolder()).absoluteFilePath()) {
        found.where = {QStringLiteral("โฟลเดอร์ของโปรแกรม"), QStringLiteral("the program folder")};
    } else if (folder == user) {
        found.where = {QStringLiteral("โฟลเดอร์ของผู้ใช้"),
                       QStringLiteral("the user's configuration folder")};
    } else {
        found.where = {QStringLiteral("ไฟล์ที่ระบุ"), QStringLiteral("the file named")};
    }
    return found;
}

TChecklist RunDeskCheck(const TSettingsFileFound& settings, TChecklist::TProgress progress) {
    // Every item below is added to this one list, which is returned whether or not items failed.
    TChecklist list(QStringLiteral("varnel"), settings.path, std::move(progress));

    QStringList unusable;
    bool moph = false;
    TCallLogSettings callLog;
    TConnectionSettings connection;
    // Any settings error leaves the defaults above; CheckSettingsFile reports the file's problem
    // itself.
    try {
        const TIniFile ini(settings.path);
        unusable = UnusableDeskKeys(ini);
        moph = MophConfigured(ini);
        callLog = CallLogSettingsFromSettings(settings.path);
        connection = ReadConnectionSettings(settings.path);
    } catch (const EVarnelError&) {
        // Said by the settings file's own item.
    }
    // Without a usable settings file no other item runs.
    if (!CheckSettingsFile(list, settings, unusable)) {
        return list;
    }

    TDbSession session(QStringLiteral("Check"));
    // All database items share this session and run only when the server is reachable.
    if (CheckDatabaseReachable(list, session, connection)) {
        CheckClock(list, session);
        const QList<TTableNeed> tables = DeskTables(callLog.logCalls, moph);
        CheckTables(list, session, connection.database, tables);
        bool serialRowMissing = false;
        // Whether serial has its counter row decides if INSERT on serial is asked for; when the
        // query fails the flag stays false.
        if (moph) {
            try {
                TDataPacket packet;
                session.Execute(QStringLiteral("select name from serial where name=\"sqlno\""), {},
                                &packet);
                serialRowMissing = packet.RowCount() == 0;
            } catch (const EDatabaseError&) {
                // The tables' item says what is missing.
            }
        }
        CheckGrants(list, session, connection,
                    DeskGrants(tables, callLog.logCalls, moph, serialRowMissing));
        CheckIndexes(list, session, connection.database, callLog.logCalls, moph);
        CheckThaiNames(list, session, connection.database);
    }
    // The shared session is closed before the slower speech and network items run.
    session.Disconnect();

    CheckSpeech(list, settings.path);
    if (moph) {
        CheckMoph(list, settings.path);
    }
    // The call log row is tried only when the database item exists and did not fail, since it
    // connects again with the same settings.
    if (callLog.logCalls && list.Find(QStringLiteral("database.reachable")) &&
        list.Find(QStringLiteral("database.reachable"))->state != TCheckState::Fail) {
        CheckCallLogRow(list, connection, callLog.desk);
    }
    return list;
}

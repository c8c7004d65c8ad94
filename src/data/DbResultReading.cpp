/*
 * Turns what the client library hands back for a statement into the program's own types. Server
 * character sets are mapped to a Charset, and Decode uses it to turn raw bytes into a QString.
 * Column metadata becomes TFieldDef entries and the rows become TPacketRow entries of a
 * TDataPacket. ReadResults is the entry point: it drains every result of the last statement sent
 * and lets FillPacket fill the packet from the first one only.
 */
#include "data/DbResultReading.h"

#include "data/DbHandles.h"
#include "platform/ThaiCodec.h"

#include <QByteArray>

namespace DbSessionDetail {

Charset CharsetFromName(const char* name) {
    // A null name becomes an empty string, and an empty or unknown name falls through to UTF-8.
    // Lowercasing first lets "UTF8MB4" and "utf8mb3" both match the "utf8" prefix.
    const QByteArray n = QByteArray(name ? name : "").toLower();
    if (n.startsWith("utf8")) {
        return Charset::Utf8;
    }
    if (n == "tis620") {
        return Charset::Tis620;
    }
    if (n == "latin1" || n == "ascii") {
        return Charset::Latin1;
    }
    if (n == "binary") {
        return Charset::Binary;
    }
    return Charset::Utf8;
}

QString Decode(const char* data, unsigned long length, Charset charset) {
    switch (charset) {
    case Charset::Tis620:
        // Binary has no case of its own here, so it decodes as UTF-8 through the default branch.
        return DecodeTis620(QByteArray::fromRawData(data, static_cast<qsizetype>(length)));
    case Charset::Latin1:
        return QString::fromLatin1(data, static_cast<qsizetype>(length));
    default:
        return QString::fromUtf8(data, static_cast<qsizetype>(length));
    }
}

namespace {

Charset CharsetFromNumber(unsigned number) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(number);
    return CharsetFromName(info ? info->csname : nullptr);
}

unsigned MaxBytesPerChar(unsigned number) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(number);
    // Falls back to 1 when the number is unknown or reports no width, so the division in
    // FillPacket never divides by zero.
    return info && info->char_maxlen > 0 ? info->char_maxlen : 1;
}

TFieldType TypeOf(const MYSQL_FIELD& field) {
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
        return TFieldType::Integer;
    case MYSQL_TYPE_LONGLONG:
        return TFieldType::LargeInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return TFieldType::Float;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return TFieldType::Decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return TFieldType::Date;
    case MYSQL_TYPE_TIME:
        return TFieldType::Time;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return TFieldType::DateTime;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return TFieldType::Blob;
    default:
        // Types not listed above are text unless the field's character set number is 63.
        return field.charsetnr == 63 ? TFieldType::Blob : TFieldType::String;
    }
}

void FillPacket(MYSQL_RES* result, TDataPacket& packet, Charset namesCharset) {
    // Cleared first so that fields and rows from an earlier statement never mix with this one.
    packet.Clear();
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD& f = fields[i];
        TFieldDef def;
        def.name = Decode(f.name, f.name_length, namesCharset);
        def.type = TypeOf(f);
        def.size = static_cast<int>(
            def.type == TFieldType::String ? f.length / MaxBytesPerChar(f.charsetnr) : f.length);
        def.inKey = (f.flags & PRI_KEY_FLAG) != 0;
        def.required = (f.flags & NOT_NULL_FLAG) != 0;
        def.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
        def.autoIncrement = (f.flags & AUTO_INCREMENT_FLAG) != 0;
        def.originTable = Decode(f.org_table, f.org_table_length, namesCharset);
        def.originColumn = Decode(f.org_name, f.org_name_length, namesCharset);
        // Binary and unknown character sets both get Utf8 here through the default branch.
        switch (CharsetFromNumber(f.charsetnr)) {
        case Charset::Tis620:
            def.encoding = TTextEncoding::Tis620;
            break;
        case Charset::Latin1:
            def.encoding = TTextEncoding::Latin1;
            break;
        default:
            def.encoding = TTextEncoding::Utf8;
        }
        packet.fields.append(def);
    }
    // mysql_num_rows gives the full count because the rows were already stored, so the list is
    // sized once.
    packet.rows.reserve(static_cast<qsizetype>(mysql_num_rows(result)));
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        packet.rows.append(TPacketRow(row, mysql_fetch_lengths(result), static_cast<int>(count)));
    }
}

} // namespace

// A failed mysql_store_result and a statement with no result set both return null.
// mysql_field_count tells them apart: it is non-zero only when columns were expected. A first
// result that has rows leaves affected at 0. Later results are only freed, by the TMysqlResult
// destructor, but they must still be read so the connection is ready for the next statement.
// mysql_next_result returns 0 when another result follows, -1 at the end and a positive value on
// error.
std::optional<quint64> ReadResults(MYSQL* mysql, TDataPacket* packet, Charset namesCharset) {
    quint64 affected = 0;
    bool first = true;
    for (;;) {
        if (const TMysqlResult result{mysql_store_result(mysql)}) {
            if (packet && first) {
                FillPacket(result.get(), *packet, namesCharset);
            }
        } else if (mysql_field_count(mysql) != 0) {
            return std::nullopt;
        } else if (first) {
            affected = mysql_affected_rows(mysql);
            if (packet) {
                packet->Clear();
            }
        }
        first = false;
        const int next = mysql_next_result(mysql);
        if (next > 0) {
            return std::nullopt;
        }
        if (next < 0) {
            return affected;
        }
    }
}

} // namespace DbSessionDetail

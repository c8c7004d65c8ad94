/*
 * Turns result rows into typed values and change rows into bound insert and update statements. A
 * server row is stored as its raw bytes and decoded only when a cell is read, using the cell's
 * TFieldDef for its type and text encoding. The statement builders share TargetTable and Writable,
 * so inserts and updates write only the columns of the first column's origin table. Their values
 * are appended in the same order as the '?' marks in the text.
 */
#include "data/DataPacket.h"

#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <charconv>
#include <cstring>

namespace {

// Wraps a name in backticks and doubles any backtick inside it, so a`b becomes `a``b`.
QString QuoteName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

// Computed columns have no origin table and are skipped. The first column that has one decides the
// table for every statement.
QString TargetTable(const TChangePacket& packet) {
    for (const TFieldDef& field : packet.fields) {
        if (!field.originTable.isEmpty()) {
            return field.originTable;
        }
    }
    throw EDatabaseError(QStringLiteral("Unable to resolve the table to write: no column of the "
                                        "result belongs to a table"));
}

// Columns that come from a joined table, and computed columns, are never written.
bool Writable(const TFieldDef& field, const QString& table) {
    return field.originTable == table && !field.originColumn.isEmpty();
}

} // namespace

// For example, two cells "12" and NULL give a 16-byte header holding (0,2) and (2,-1), then the
// two bytes "12". An empty string keeps length 0, so it stays apart from NULL.
TPacketRow::TPacketRow(const char* const* cells, const unsigned long* lengths, int count)
    : count_(count) {
    qsizetype total = 0;
    for (int i = 0; i < count; ++i) {
        total += cells[i] ? static_cast<qsizetype>(lengths[i]) : 0;
    }
    const qsizetype header = static_cast<qsizetype>(count) * 2 * sizeof(qint32);
    raw_.resize(header + total);
    auto* cellInfo = reinterpret_cast<qint32*>(raw_.data());
    char* data = raw_.data() + header;
    qint32 offset = 0;
    for (int i = 0; i < count; ++i) {
        const qint32 length = cells[i] ? static_cast<qint32>(lengths[i]) : -1;
        cellInfo[2 * i] = offset;
        cellInfo[2 * i + 1] = length;
        if (length > 0) {
            std::memcpy(data + offset, cells[i], static_cast<size_t>(length));
            offset += length;
        }
    }
}

// A null raw_ marks a row made in memory, whose values are held in values_.
int TPacketRow::Count() const {
    return raw_.isNull() ? static_cast<int>(values_.size()) : count_;
}

QVariant TPacketRow::Value(int column, const TFieldDef& field) const {
    if (raw_.isNull()) {
        return values_.value(column);
    }
    // A column outside the row reads as NULL instead of reading past the header.
    if (column < 0 || column >= count_) {
        return {};
    }
    const auto* cellInfo = reinterpret_cast<const qint32*>(raw_.constData());
    const qint32 length = cellInfo[2 * column + 1];
    if (length < 0) {
        return {};
    }
    const char* begin = raw_.constData() + static_cast<qsizetype>(count_) * 2 * sizeof(qint32) +
                        cellInfo[2 * column];
    const char* end = begin + length;
    // Numbers are parsed from the server's text. Text that does not parse leaves n at 0.
    switch (field.type) {
    case TFieldType::Integer:
    case TFieldType::LargeInt:
        if (field.isUnsigned) {
            qulonglong n = 0;
            std::from_chars(begin, end, n);
            return QVariant(n);
        } else {
            qlonglong n = 0;
            std::from_chars(begin, end, n);
            return QVariant(n);
        }
    case TFieldType::Float: {
        double d = 0;
        std::from_chars(begin, end, d);
        return QVariant(d);
    }
    case TFieldType::Blob:
        return QVariant(QByteArray(begin, length));
    default:
        break;
    }
    // Decimal, date and time columns reach this point and are returned as text.
    switch (field.encoding) {
    case TTextEncoding::Tis620:
        // fromRawData avoids a copy, which holds only because decoding finishes before this call
        // returns.
        return QVariant(DecodeTis620(QByteArray::fromRawData(begin, length)));
    case TTextEncoding::Latin1:
        return QVariant(QString::fromLatin1(begin, length));
    default:
        return QVariant(QString::fromUtf8(begin, length));
    }
}

QVariantList TPacketRow::Values(const QList<TFieldDef>& fields) const {
    if (raw_.isNull()) {
        return values_;
    }
    QVariantList values;
    values.reserve(count_);
    for (int i = 0; i < count_; ++i) {
        // A missing field definition defaults to String with UTF-8, so the cell decodes as text.
        values.append(Value(i, fields.value(i)));
    }
    return values;
}

int TDataPacket::IndexOf(const QString& name) const {
    for (int i = 0; i < fields.size(); ++i) {
        // The first name that matches, ignoring case, wins when two columns share a name.
        if (fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

TBoundStatement InsertStatementFor(const TChangePacket& packet, const TChangeRow& row) {
    const QString table = TargetTable(packet);
    TBoundStatement statement;
    QStringList columns;
    QStringList marks;
    for (int i = 0; i < packet.fields.size(); ++i) {
        const TFieldDef& field = packet.fields.at(i);
        // Columns the program never assigned are left out, so the server fills in its defaults.
        if (Writable(field, table) && row.assigned.value(i)) {
            columns << QuoteName(field.originColumn);
            marks << QStringLiteral("?");
            statement.values << row.current.value(i);
        }
    }
    statement.text =
        QStringLiteral("insert into %1 (%2) values (%3)")
            .arg(QuoteName(table), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    return statement;
}

TBoundStatement UpdateStatementFor(const TChangePacket& packet, const TChangeRow& row,
                                   bool byAllOriginalValues) {
    const QString table = TargetTable(packet);
    TBoundStatement statement;
    QStringList assignments;
    for (int i = 0; i < packet.fields.size(); ++i) {
        const TFieldDef& field = packet.fields.at(i);
        if (Writable(field, table) && row.assigned.value(i)) {
            assignments << QuoteName(field.originColumn) + QStringLiteral("=?");
            // Assigned values come first, then the condition values, in the order of the '?'
            // marks.
            statement.values << row.current.value(i);
        }
    }
    QStringList conditions;
    for (int i = 0; i < packet.fields.size(); ++i) {
        const TFieldDef& field = packet.fields.at(i);
        if (Writable(field, table) && (byAllOriginalValues || field.inKey)) {
            // `<=>` is NULL-safe, so an original NULL matches a stored NULL.
            conditions << QuoteName(field.originColumn) + QStringLiteral("<=>?");
            statement.values << row.original.value(i);
        }
    }
    if (conditions.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Unable to find record. No key specified"));
    }
    statement.text = QStringLiteral("update %1 set %2 where %3")
                         .arg(QuoteName(table), assignments.join(QLatin1Char(',')),
                              conditions.join(QStringLiteral(" and ")));
    // Matching by every value could hit duplicate rows, so at most one is changed.
    if (byAllOriginalValues) {
        statement.text += QStringLiteral(" limit 1");
    }
    return statement;
}

#include "data/DataPacket.h"

#include "platform/Errors.h"

namespace {

QString QuoteName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

QString TargetTable(const TChangePacket& packet) {
    for (const TFieldDef& field : packet.fields) {
        if (!field.originTable.isEmpty()) {
            return field.originTable;
        }
    }
    throw EDatabaseError(QStringLiteral("Unable to resolve the table to write: no column of the "
                                        "result belongs to a table"));
}

bool Writable(const TFieldDef& field, const QString& table) {
    return field.originTable == table && !field.originColumn.isEmpty();
}

} // namespace

int TDataPacket::IndexOf(const QString& name) const {
    for (int i = 0; i < fields.size(); ++i) {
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
        if (Writable(field, table) && row.assigned.value(i)) {
            columns << QuoteName(field.originColumn);
            marks << QStringLiteral("?");
            statement.values << row.current.value(i);
        }
    }
    statement.text = QStringLiteral("insert into %1 (%2) values (%3)")
                         .arg(QuoteName(table), columns.join(QLatin1Char(',')),
                              marks.join(QLatin1Char(',')));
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
            statement.values << row.current.value(i);
        }
    }
    QStringList conditions;
    for (int i = 0; i < packet.fields.size(); ++i) {
        const TFieldDef& field = packet.fields.at(i);
        if (Writable(field, table) && (byAllOriginalValues || field.inKey)) {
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
    if (byAllOriginalValues) {
        statement.text += QStringLiteral(" limit 1");
    }
    return statement;
}

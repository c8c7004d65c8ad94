#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// A complete query result with its column metadata. Values keep the server's text where a
// conversion could lose something: DECIMAL and date/time columns hold their text, integers
// are qlonglong (qulonglong when unsigned), floating columns double, binary columns
// QByteArray, text QString; NULL is a null QVariant.
enum class TFieldType { String, Integer, LargeInt, Float, Decimal, Date, Time, DateTime, Blob };

struct TFieldDef {
    QString name;           // the column's name in the result
    TFieldType type = TFieldType::String;
    int size = 0;           // characters for text, display digits otherwise
    bool inKey = false;     // part of the table's primary key
    bool required = false;  // NOT NULL
    bool isUnsigned = false;
    bool autoIncrement = false;
    QString originTable;    // the base table and column, empty for computed columns
    QString originColumn;
};

struct TDataPacket {
    QList<TFieldDef> fields;
    QList<QVariantList> rows;

    bool IsEmpty() const { return fields.isEmpty(); }
    void Clear() {
        fields.clear();
        rows.clear();
    }
    // Index of a column by name (case-insensitive), -1 when absent.
    int IndexOf(const QString& name) const;
};

// Rows that an in-memory table inserted or edited, each edited row with its original values.
struct TChangeRow {
    enum class Kind { Insert, Update };
    Kind kind = Kind::Insert;
    QVariantList original;  // as loaded; empty for an insert
    QVariantList current;
    QList<bool> assigned;   // the program set this column
};

struct TChangePacket {
    QList<TFieldDef> fields;
    QList<TChangeRow> rows;

    bool IsEmpty() const { return rows.isEmpty(); }
};

// A statement's fixed text with '?' where each value goes, and the values.
struct TBoundStatement {
    QString text;
    QVariantList values;
};

// Statements that write one change row to its table. The target table is the origin table of
// the first column that has one; only its columns are written. An insert names the columns
// the program assigned. An update sets the assigned columns and locates the row by its key
// columns or, with byAllOriginalValues, by every original value (NULL-safe, one row at most).
// Throws EDatabaseError when the row cannot be located (no table, or no key column).
TBoundStatement InsertStatementFor(const TChangePacket& packet, const TChangeRow& row);
TBoundStatement UpdateStatementFor(const TChangePacket& packet, const TChangeRow& row,
                                   bool byAllOriginalValues);

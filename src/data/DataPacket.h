#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// A complete query result with its column metadata. Values keep the server's text where a
// conversion could lose something: DECIMAL and date/time columns hold their text, integers
// are qlonglong (qulonglong when unsigned), floating columns double, binary columns
// QByteArray, text QString; NULL is a null QVariant.
enum class TFieldType { String, Integer, LargeInt, Float, Decimal, Date, Time, DateTime, Blob };

// How a column's text arrives from the server.
enum class TTextEncoding { Utf8, Tis620, Latin1 };

struct TFieldDef {
    QString name; // the column's name in the result
    TFieldType type = TFieldType::String;
    int size = 0;          // characters for text, display digits otherwise
    bool inKey = false;    // part of the table's primary key
    bool required = false; // NOT NULL
    bool isUnsigned = false;
    bool autoIncrement = false;
    QString originTable; // the base table and column, empty for computed columns
    QString originColumn;
    TTextEncoding encoding = TTextEncoding::Utf8;
};

// One row of a packet. A row from the server keeps the server's bytes and decodes a value
// when it is read, so a result costs one copy per row until someone looks at it; a row made
// in memory holds its values.
class TPacketRow {
public:
    TPacketRow() = default;
    TPacketRow(QVariantList values) : values_(std::move(values)) {}
    // Copies a row as the client library hands it over (a null pointer is NULL).
    TPacketRow(const char* const* cells, const unsigned long* lengths, int count);

    int Count() const;
    QVariant Value(int column, const TFieldDef& field) const;
    QVariantList Values(const QList<TFieldDef>& fields) const;

private:
    QByteArray raw_; // per cell (offset, length) as two int32, length -1 for NULL; then bytes
    int count_ = 0;
    QVariantList values_;
};

struct TDataPacket {
    QList<TFieldDef> fields;
    QList<TPacketRow> rows;

    bool IsEmpty() const { return fields.isEmpty(); }
    int RowCount() const { return static_cast<int>(rows.size()); }
    QVariant Value(int row, int column) const {
        return rows.at(row).Value(column, fields.at(column));
    }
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
    QVariantList original; // as loaded; empty for an insert
    QVariantList current;
    QList<bool> assigned; // the program set this column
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

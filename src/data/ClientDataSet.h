#pragma once

#include "data/DataPacket.h"

#include <QDate>
#include <QString>
#include <QVariant>

class TClientDataSet;

// One column of the current row of an in-memory table.
class TField {
public:
    TField(TClientDataSet* table, int index) : table_(table), index_(index) {}

    const TFieldDef& Def() const;
    QString FieldName() const { return Def().name; }
    QVariant Value() const;
    bool IsNull() const { return Value().isNull(); }
    // Conversions as the operator expects them: NULL reads "" and 0; a text that is not a
    // number raises EConvertError "'x' is not a valid integer value".
    QString AsString() const;
    qlonglong AsInteger() const;
    double AsFloat() const;
    QDate AsDate() const;

    // Only in edit or insert state.
    void SetValue(const QVariant& value);
    void SetAsString(const QString& text) { SetValue(text); }
    void Clear() { SetValue(QVariant()); }

private:
    TClientDataSet* table_;
    int index_;
};

// An in-memory table loaded from a data packet. It records the rows it inserted and edited,
// each edited row with its original values, and hands them out as a change packet.
class TClientDataSet {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    void SetData(const TDataPacket& packet);
    void Close();
    bool Active() const { return state_ != State::Inactive; }
    State GetState() const { return state_; }

    const QList<TFieldDef>& Fields() const { return fields_; }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    bool IsEmpty() const { return rows_.isEmpty(); }
    int RecNo() const { return current_; } // 0-based, -1 on an empty table

    void First();
    void Next();
    bool Eof() const;

    TField FieldByName(const QString& name);
    // nullopt-like: an invalid TField is never returned; -1 when absent.
    int FieldIndex(const QString& name) const;

    void Append();
    void Edit();
    void Post();
    void Cancel();

    int ChangeCount() const;
    TChangePacket Delta() const;

private:
    friend class TField;
    struct Row {
        TPacketRow source;   // as loaded
        QVariantList values; // filled once the row is edited or inserted
        QVariantList original;
        QList<bool> assigned;
        enum class Status { Unchanged, Inserted, Modified } status = Status::Unchanged;
    };
    void RequireActive() const;
    QVariant ValueAt(int index) const;
    QVariantList ValuesOf(const Row& row) const;
    void SetValueAt(int index, const QVariant& value);

    State state_ = State::Inactive;
    QList<TFieldDef> fields_;
    QList<Row> rows_;
    int current_ = -1;
    bool eof_ = true;
    Row buffer_; // the row being edited or inserted
};

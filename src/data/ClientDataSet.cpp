/*
 * Holds the rows of a data packet in memory and tracks the ones inserted or edited so they can be
 * returned as a change packet. TField is a cursor-bound handle that reads and writes through the
 * table's current row or its edit buffer. A row keeps its packet source until it is first edited
 * or inserted; from then on its values list is used instead. Writes need Edit or Append first and
 * become part of the table only on Post, and Delta then reports every row that is not unchanged.
 */
#include "data/ClientDataSet.h"

#include "platform/Errors.h"

namespace {

[[noreturn]] void ThrowConvert(const QString& text, const char* what) {
    throw EConvertError(
        QStringLiteral("'%1' is not a valid %2 value").arg(text, QLatin1String(what)));
}

} // namespace

const TFieldDef& TField::Def() const {
    return table_->fields_.at(index_);
}

QVariant TField::Value() const {
    return table_->ValueAt(index_);
}

QString TField::AsString() const {
    const QVariant v = Value();
    if (v.isNull()) {
        return {};
    }
    // Doubles print with 15 significant digits, so 0.1 reads "0.1" rather than a long binary
    // expansion; byte arrays are read as UTF-8.
    if (v.typeId() == QMetaType::Double) {
        return QString::number(v.toDouble(), 'g', 15);
    }
    if (v.typeId() == QMetaType::QByteArray) {
        return QString::fromUtf8(v.toByteArray());
    }
    return v.toString();
}

qlonglong TField::AsInteger() const {
    const QVariant v = Value();
    if (v.isNull()) {
        return 0;
    }
    // A double is truncated toward zero (2.9 gives 2); other values go through their trimmed text,
    // so " 12 " gives 12 and "abc" throws.
    if (v.typeId() == QMetaType::Double) {
        return static_cast<qlonglong>(v.toDouble());
    }
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (!ok) {
        ThrowConvert(v.toString(), "integer");
    }
    return n;
}

double TField::AsFloat() const {
    const QVariant v = Value();
    if (v.isNull()) {
        return 0;
    }
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok) {
        ThrowConvert(v.toString(), "floating point");
    }
    return d;
}

QDate TField::AsDate() const {
    const QVariant v = Value();
    if (v.isNull()) {
        return {};
    }
    const QString text = v.toString();
    // Only the first ten characters are parsed, so a datetime text also gives its date; a zero
    // date returns an invalid QDate without throwing.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid() && !text.startsWith(QLatin1String("0000-00-00"))) {
        ThrowConvert(text, "date");
    }
    return date;
}

void TField::SetValue(const QVariant& value) {
    table_->SetValueAt(index_, value);
}

void TClientDataSet::SetData(const TDataPacket& packet) {
    // Closing first drops earlier rows, fields and any unposted buffer.
    Close();
    fields_ = packet.fields;
    rows_.reserve(packet.rows.size());
    for (const TPacketRow& source : packet.rows) {
        Row row;
        row.source = source;
        rows_.append(std::move(row));
    }
    state_ = State::Browse;
    First();
}

void TClientDataSet::Close() {
    state_ = State::Inactive;
    fields_.clear();
    rows_.clear();
    current_ = -1;
    eof_ = true;
    buffer_ = Row();
}

void TClientDataSet::RequireActive() const {
    if (state_ == State::Inactive) {
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void TClientDataSet::First() {
    RequireActive();
    current_ = rows_.isEmpty() ? -1 : 0;
    eof_ = rows_.isEmpty();
}

void TClientDataSet::Next() {
    RequireActive();
    if (current_ + 1 < rows_.size()) {
        ++current_;
    } else {
        // At the last row the cursor stays put and only the end flag is set.
        eof_ = true;
    }
}

bool TClientDataSet::Eof() const {
    return eof_;
}

int TClientDataSet::FieldIndex(const QString& name) const {
    for (int i = 0; i < fields_.size(); ++i) {
        // Case-insensitive; with duplicate names the first definition wins.
        if (fields_.at(i).name.compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

TField TClientDataSet::FieldByName(const QString& name) {
    RequireActive();
    const int index = FieldIndex(name);
    if (index < 0) {
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    }
    return TField(this, index);
}

QVariant TClientDataSet::ValueAt(int index) const {
    // While editing or inserting, reads come from the buffer, so a field shows its unposted value.
    if (state_ == State::Edit || state_ == State::Insert) {
        return buffer_.values.value(index);
    }
    if (current_ < 0) {
        return {};
    }
    const Row& row = rows_.at(current_);
    // Rows never edited read lazily from their packet source.
    return row.values.isEmpty() ? row.source.Value(index, fields_.at(index))
                                : row.values.value(index);
}

QVariantList TClientDataSet::ValuesOf(const Row& row) const {
    return row.values.isEmpty() ? row.source.Values(fields_) : row.values;
}

void TClientDataSet::SetValueAt(int index, const QVariant& value) {
    if (state_ != State::Edit && state_ != State::Insert) {
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    buffer_.values[index] = value;
    // The assigned flag is what later lets Post mark an edited row as modified.
    buffer_.assigned[index] = true;
}

void TClientDataSet::Append() {
    RequireActive();
    // A pending edit or insert is posted before the new buffer starts with every field NULL and
    // unassigned.
    if (state_ != State::Browse) {
        Post();
    }
    buffer_ = Row();
    buffer_.values = QVariantList(fields_.size());
    buffer_.assigned = QList<bool>(fields_.size(), false);
    buffer_.status = Row::Status::Inserted;
    state_ = State::Insert;
}

void TClientDataSet::Edit() {
    RequireActive();
    if (state_ != State::Browse) {
        return;
    }
    // On an empty table Edit starts an insert instead.
    if (current_ < 0) {
        Append();
        return;
    }
    buffer_ = rows_.at(current_);
    buffer_.values = ValuesOf(buffer_);
    if (buffer_.assigned.isEmpty()) {
        buffer_.assigned = QList<bool>(fields_.size(), false);
    }
    state_ = State::Edit;
}

void TClientDataSet::Post() {
    if (state_ == State::Insert) {
        rows_.append(buffer_);
        current_ = static_cast<int>(rows_.size()) - 1;
        eof_ = false;
    } else if (state_ == State::Edit) {
        Row& row = rows_[current_];
        const bool anyAssigned = buffer_.assigned.contains(true);
        // Only the first change of an unchanged row captures its original values; a row already
        // modified keeps its earlier original, an inserted row stays inserted, and an edit with no
        // field assigned leaves the status unchanged.
        if (anyAssigned && row.status == Row::Status::Unchanged) {
            buffer_.original = ValuesOf(row);
            buffer_.status = Row::Status::Modified;
        }
        row = buffer_;
    } else {
        return;
    }
    buffer_ = Row();
    state_ = State::Browse;
}

void TClientDataSet::Cancel() {
    if (state_ == State::Edit || state_ == State::Insert) {
        buffer_ = Row();
        state_ = State::Browse;
    }
}

int TClientDataSet::ChangeCount() const {
    int count = 0;
    for (const Row& row : rows_) {
        count += row.status != Row::Status::Unchanged ? 1 : 0;
    }
    return count;
}

TChangePacket TClientDataSet::Delta() const {
    TChangePacket packet;
    packet.fields = fields_;
    for (const Row& row : rows_) {
        if (row.status == Row::Status::Unchanged) {
            continue;
        }
        TChangeRow change;
        // Every row not unchanged is reported, inserted rows as inserts and modified ones as
        // updates.
        change.kind = row.status == Row::Status::Inserted ? TChangeRow::Kind::Insert
                                                          : TChangeRow::Kind::Update;
        change.original = row.original;
        change.current = row.values;
        change.assigned = row.assigned;
        packet.rows.append(std::move(change));
    }
    return packet;
}

// The in-memory table: reading by column name, recording inserts and edits with their
// original values, and the statements a change packet becomes.
#include "data/ClientDataSet.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace {

// Builds one column definition. A non-empty table name makes the column come from that table's
// column of the same name; an empty one, as for "len", leaves both origin table and origin column
// empty, so the column has no origin. inKey marks the column that an update by key uses to find
// its row.
TFieldDef Field(const char* name, TFieldType type, const char* table, bool inKey) {
    TFieldDef field;
    field.name = QString::fromUtf8(name);
    field.type = type;
    field.inKey = inKey;
    field.originTable = QString::fromUtf8(table);
    field.originColumn = *table ? field.name : QString();
    return field;
}

// Two rows over three columns, with sys_name as the only key. The first row has every value set.
// The second has a name and NULL in both other columns, so the tests can check reading, conversion
// and NULLs.
TDataPacket SysVarPacket() {
    TDataPacket packet;
    packet.fields = {Field("sys_name", TFieldType::String, "sys_var", true),
                     Field("sys_value", TFieldType::String, "sys_var", false),
                     Field("len", TFieldType::LargeInt, "", false)};
    packet.rows = {QVariantList{QStringLiteral("hn_digit"), QStringLiteral("9"), 1LL},
                   QVariantList{QStringLiteral("empty"), QVariant(), QVariant()}};
    return packet;
}

// Lookups ignore case: "SYS_VALUE" finds sys_value. AsInteger turns the string "9" into 9 but
// throws on "hn_digit". On the second row a NULL reads as an empty string and as 0. A Next past
// the last row sets Eof.
TEST(ClientDataSet, ReadsByColumnNameWithOperatorConversions) {
    TClientDataSet table;
    table.SetData(SysVarPacket());
    ASSERT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName(QStringLiteral("SYS_VALUE")).AsString(), QStringLiteral("9"));
    EXPECT_EQ(table.FieldByName(QStringLiteral("sys_value")).AsInteger(), 9);
    EXPECT_THROW(table.FieldByName(QStringLiteral("sys_name")).AsInteger(), EConvertError);
    table.Next();
    EXPECT_FALSE(table.Eof());
    EXPECT_TRUE(table.FieldByName(QStringLiteral("sys_value")).IsNull());
    EXPECT_EQ(table.FieldByName(QStringLiteral("sys_value")).AsString(), QString());
    EXPECT_EQ(table.FieldByName(QStringLiteral("len")).AsInteger(), 0);
    table.Next();
    EXPECT_TRUE(table.Eof());
    // An unknown column name throws. A SetValue made here, with no Edit or Append open, throws
    // too.
    EXPECT_THROW(table.FieldByName(QStringLiteral("nope")), EDatabaseError);
    EXPECT_THROW(table.FieldByName(QStringLiteral("sys_value")).SetValue(1), EDatabaseError);
}

// The delta ends with two rows. The sys_value row was posted twice but stays one Update, with "9"
// as original and "11" as current. The append is one Insert. The empty edit and the cancelled
// append add nothing.
TEST(ClientDataSet, RecordsInsertsAndEditsWithOriginalValues) {
    TClientDataSet table;
    table.SetData(SysVarPacket());

    table.Edit(); // an edit that changes nothing is no change
    table.Post();
    EXPECT_EQ(table.ChangeCount(), 0);

    table.Edit();
    table.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("10"));
    table.Post();
    table.Edit(); // a second edit keeps the values first loaded as the original
    table.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("11"));
    table.Post();

    table.Append();
    table.FieldByName(QStringLiteral("sys_name")).SetValue(QStringLiteral("new_one"));
    table.Post();

    // Cancel drops this appended row, so it never reaches the delta.
    table.Append();
    table.FieldByName(QStringLiteral("sys_name")).SetValue(QStringLiteral("cancelled"));
    table.Cancel();

    const TChangePacket delta = table.Delta();
    ASSERT_EQ(delta.rows.size(), 2);
    EXPECT_EQ(delta.rows[0].kind, TChangeRow::Kind::Update);
    EXPECT_EQ(delta.rows[0].original.value(1), QVariant(QStringLiteral("9")));
    EXPECT_EQ(delta.rows[0].current.value(1), QVariant(QStringLiteral("11")));
    EXPECT_EQ(delta.rows[1].kind, TChangeRow::Kind::Insert);
    // The assigned flags follow field order. Only sys_name was set on the insert, so sys_value and
    // len stay unassigned.
    EXPECT_EQ(delta.rows[1].assigned, (QList<bool>{true, false, false}));
}

// Statements are built from the delta with ? placeholders and their values in a separate list. A
// quote in a value, as in "x'y", never enters the text.
TEST(ChangeStatements, InsertNamesAssignedColumnsUpdateLocatesByKeyOrAllOriginals) {
    TClientDataSet table;
    table.SetData(SysVarPacket());
    table.Edit();
    table.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("10"));
    table.Post();
    table.Append();
    table.FieldByName(QStringLiteral("sys_name")).SetValue(QStringLiteral("x'y"));
    table.Post();
    const TChangePacket delta = table.Delta();

    // The insert names only the assigned column.
    const TBoundStatement insert = InsertStatementFor(delta, delta.rows[1]);
    EXPECT_EQ(insert.text, QStringLiteral("insert into `sys_var` (`sys_name`) values (?)"));
    EXPECT_EQ(insert.values, (QVariantList{QStringLiteral("x'y")}));

    // By key, the row is found by its key column alone, using the NULL-safe <=> comparison with
    // its original value "hn_digit".
    const TBoundStatement byKey = UpdateStatementFor(delta, delta.rows[0], false);
    EXPECT_EQ(byKey.text,
              QStringLiteral("update `sys_var` set `sys_value`=? where `sys_name`<=>?"));
    EXPECT_EQ(byKey.values, (QVariantList{QStringLiteral("10"), QStringLiteral("hn_digit")}));

    // With all originals, the where clause compares the originals of sys_name and sys_value and
    // adds limit 1. len has no origin table and is not among them. The values follow: the new
    // "10", then "hn_digit" and "9".
    const TBoundStatement byAll = UpdateStatementFor(delta, delta.rows[0], true);
    EXPECT_EQ(byAll.text, QStringLiteral("update `sys_var` set `sys_value`=? where "
                                         "`sys_name`<=>? and `sys_value`<=>? limit 1"));
    EXPECT_EQ(byAll.values, (QVariantList{QStringLiteral("10"), QStringLiteral("hn_digit"),
                                          QStringLiteral("9")}));

    // With no column marked as key, an update by key has nothing to find its row with, and it
    // throws.
    TChangePacket keyless = delta;
    keyless.fields[0].inKey = false;
    EXPECT_THROW(UpdateStatementFor(keyless, keyless.rows[0], false), EDatabaseError);
}

} // namespace

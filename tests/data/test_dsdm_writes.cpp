// The writing helpers against the real server: change packets, named counters under their
// table lock, and system variables that create their own rows.
#include "DsdmFixture.h"

#include "platform/Errors.h"

#include <algorithm>
#include <thread>

namespace {

using ApplyMainDelta = DsdmTest;
using NextSerialNumber = DsdmTest;
using ReadSystemVariable = DsdmTest;

// Runs the statement with values bound to its placeholders and turns the packet into a client-side
// table. A test can then edit that table and hand its delta back with the same statement and
// values.
TClientDataSet Load(TDSDM& dm, const QString& statement, const QVariantList& values) {
    TDataPacket packet;
    dm.QueryMainData(statement, packet, values);
    TClientDataSet table;
    table.SetData(packet);
    return table;
}

TEST_F(ApplyMainDelta, WritesEditsAndInsertsThatSetOnlySomeColumns) {
    db.Exec("insert into sys_var (sys_name, sys_value) values ('hn_digit', '7')");
    const QString statement = QStringLiteral("select * from sys_var where sys_name=?");

    TClientDataSet edited = Load(dm, statement, {QStringLiteral("hn_digit")});
    edited.Edit();
    edited.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("9"));
    edited.Post();
    // The edit goes back with the same statement and parameter that loaded it. A result of 0 means
    // no row of the delta failed.
    EXPECT_EQ(dm.ApplyMainDelta(edited.Delta(), statement, {QStringLiteral("hn_digit")}), 0);

    // Only sys_name is set: the NOT NULL column with a default must be left to its default.
    TClientDataSet added = Load(dm, statement, {QStringLiteral("new_name")});
    added.Append();
    added.FieldByName(QStringLiteral("sys_name")).SetValue(QStringLiteral("new_name"));
    added.Post();
    EXPECT_EQ(dm.ApplyMainDelta(added.Delta(), statement, {QStringLiteral("new_name")}), 0);

    // Neither insert in this test sets sys_var_type, yet both rows read S. The edit turned 7 into
    // 9, and the new row's sys_value stays NULL.
    EXPECT_EQ(db.Rows("select sys_name, sys_value, sys_var_type from sys_var order by sys_name"),
              (QStringList{QStringLiteral("hn_digit|9|S"), QStringLiteral("new_name|NULL|S")}));
}

TEST_F(ApplyMainDelta, ARowThatViolatesAConstraintCountsOneAfterBothAttempts) {
    db.Exec("insert into sys_var (sys_name, sys_value) values ('taken', 'x')");
    const QString statement = QStringLiteral("select * from sys_var where sys_name=?");
    TClientDataSet table = Load(dm, statement, {QStringLiteral("taken")});
    table.Append();
    table.FieldByName(QStringLiteral("sys_name")).SetValue(QStringLiteral("taken"));
    table.Post();
    // The appended row repeats the sys_name 'taken', which the server refuses as a duplicate. The
    // result 1 counts that one failed row, and LastApplyError keeps the server's text.
    EXPECT_EQ(dm.ApplyMainDelta(table.Delta(), statement, {QStringLiteral("taken")}), 1);
    EXPECT_TRUE(dm.LastApplyError().contains(QStringLiteral("Duplicate")))
        << S(dm.LastApplyError());
    // The count is still 1, so the refused insert left no row behind.
    EXPECT_EQ(S(db.Scalar("select count(*) from sys_var")), "1");
}

TEST_F(ApplyMainDelta, RowsWrittenByTheFirstAttemptAreNotWrittenAgain) {
    // A table without a key, where writing a row twice would duplicate it.
    db.Exec("create table visit_note (hn varchar(9), note varchar(20) not null)");
    const QString statement = QStringLiteral("select * from visit_note where hn=?");
    TClientDataSet table = Load(dm, statement, {QStringLiteral("650000001")});
    table.Append();
    table.FieldByName(QStringLiteral("hn")).SetValue(QStringLiteral("650000001"));
    table.FieldByName(QStringLiteral("note")).SetValue(QStringLiteral("ok"));
    table.Post();
    table.Append();
    table.FieldByName(QStringLiteral("hn")).SetValue(QStringLiteral("650000001"));
    table.FieldByName(QStringLiteral("note")).SetValue(QVariant()); // violates NOT NULL
    table.Post();
    // The delta holds two inserts, and only the second, with its NULL note, fails. The single row
    // checked below shows the good insert was kept exactly once.
    EXPECT_EQ(dm.ApplyMainDelta(table.Delta(), statement, {QStringLiteral("650000001")}), 1);
    EXPECT_EQ(db.Rows("select hn, note from visit_note"), QStringList{"650000001|ok"});
}

TEST_F(ApplyMainDelta, SecondAttemptLocatesRowsByAllOriginalValues) {
    db.Exec("insert into sys_var (sys_name, sys_value) values ('a', 'same'), ('b', 'other')");
    // No key column in the result: the first attempt cannot locate the row, the second finds
    // it by every original value.
    const QString statement =
        QStringLiteral("select sys_value, sys_var_type from sys_var where sys_value=?");
    // Only row a is loaded, because the parameter selects sys_value 'same'.
    TClientDataSet table = Load(dm, statement, {QStringLiteral("same")});
    table.Edit();
    table.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("changed"));
    table.Post();
    EXPECT_EQ(dm.ApplyMainDelta(table.Delta(), statement, {QStringLiteral("same")}), 0);
    // Only a changed, although the result had no key column to locate it by. Row b, whose value
    // differs, is untouched.
    EXPECT_EQ(db.Rows("select sys_name, sys_value from sys_var order by sys_name"),
              (QStringList{QStringLiteral("a|changed"), QStringLiteral("b|other")}));

    // A row that someone else changed meanwhile is not found by its original values.
    TClientDataSet stale = Load(dm, statement, {QStringLiteral("other")});
    // This update runs after loading, so stale's original value 'other' no longer matches any row.
    // The result 1 and the unchanged 'moved' show the edit was dropped, not forced over the newer
    // value.
    db.Exec("update sys_var set sys_value='moved' where sys_name='b'");
    stale.Edit();
    stale.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("mine"));
    stale.Post();
    EXPECT_EQ(dm.ApplyMainDelta(stale.Delta(), statement, {QStringLiteral("other")}), 1);
    EXPECT_EQ(S(db.Scalar("select sys_value from sys_var where sys_name='b'")), "moved");
}

TEST_F(ApplyMainDelta, AnEditedRowDeletedMeanwhileFailsAndAFailingStatementRaises) {
    db.Exec("insert into sys_var (sys_name, sys_value) values ('gone', '1')");
    const QString statement = QStringLiteral("select * from sys_var where sys_name=?");
    TClientDataSet table = Load(dm, statement, {QStringLiteral("gone")});
    // Every row is deleted after loading, so the edit has no row to land on. It counts as one
    // failure while the table stays empty.
    db.Exec("delete from sys_var");
    table.Edit();
    table.FieldByName(QStringLiteral("sys_value")).SetValue(QStringLiteral("2"));
    table.Post();
    EXPECT_EQ(dm.ApplyMainDelta(table.Delta(), statement, {QStringLiteral("gone")}), 1);
    EXPECT_EQ(S(db.Scalar("select count(*) from sys_var")), "0");

    // A failing row only adds to the count. A statement the server cannot run at all is expected
    // to raise EDatabaseError instead.
    EXPECT_THROW(
        dm.ApplyMainDelta(table.Delta(), QStringLiteral("select * from no_such_table"), {}),
        EDatabaseError);
}

TEST_F(NextSerialNumber, NewNullAndConsecutiveValues) {
    // A name with no row starts at 1, and each later call adds one.
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("sqlno")), 1);
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("sqlno")), 2);
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("sqlno")), 3);

    // A row whose serial_no is NULL is expected to continue as if from 0, giving 1 and then 2.
    db.Exec("insert into serial (name, serial_no) values ('was_null', NULL)");
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("was_null")), 1);
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("was_null")), 2);

    // Names are values, never statement text; a Thai name survives the TIS-620 session.
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("it's:a \"name\"")), 1);
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("ลำดับ")), 1);
    // Each counter ends at the last value it handed out: sqlno at 3 after three calls, was_null at
    // 2.
    EXPECT_EQ(db.Rows("select name, serial_no from serial order by name"),
              (QStringList{QStringLiteral("it's:a \"name\"|1"), QStringLiteral("sqlno|3"),
                           QStringLiteral("was_null|2"), QStringLiteral("ลำดับ|1")}));
}

TEST_F(NextSerialNumber, TwoWorkstationsInterleavedGetDistinctConsecutiveValues) {
    // A second data module, opened from the same settings file, has sessions of its own but draws
    // from the same counter.
    TDSDM other;
    other.brenk_ini_file = dm.brenk_ini_file;
    other.CheckConnection_brenk();
    other.CheckConnection();
    QList<int> values;
    // Ten rounds of alternating calls give 20 values. They must run 1 to 20 in call order.
    for (int i = 0; i < 10; ++i) {
        values << dm.NextSerialNumber(QStringLiteral("sqlno"))
               << other.NextSerialNumber(QStringLiteral("sqlno"));
    }
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], i + 1);
    }

    // Truly side by side: two workstations on threads of their own, every value handed out
    // once.
    db.Exec("update serial set serial_no=0 where name='sqlno'");
    const QString settings = dm.brenk_ini_file;
    // Each thread builds its own TDSDM inside the lambda, so no data module or session is shared
    // between threads. Only the settings path is captured by reference, and it outlives both
    // joins.
    auto workstation = [&settings](QList<int>* out) {
        TDSDM station;
        station.brenk_ini_file = settings;
        station.CheckConnection_brenk();
        station.CheckConnection();
        for (int i = 0; i < 40; ++i) {
            out->append(station.NextSerialNumber(QStringLiteral("sqlno")));
        }
    };
    QList<int> first;
    QList<int> second;
    std::thread a(workstation, &first);
    std::thread b(workstation, &second);
    a.join();
    b.join();
    // The interleaving of the two threads is not fixed, so the values are sorted first. Eighty
    // sorted values equal to 1 through 80 mean none was given twice or skipped.
    QList<int> all = first + second;
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 80);
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], i + 1);
    }
}

TEST_F(NextSerialNumber, AFailureUnderTheLockReachesTheCallerAndReleasesTheLock) {
    // 2147483647 is the largest int, so the next number overflows the column and the server
    // reports Out of range.
    db.Exec("insert into serial (name, serial_no) values ('full', 2147483647)");
    try {
        dm.NextSerialNumber(QStringLiteral("full"));
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Out of range"))) << S(e.Message());
    }
    // Another workstation may write the table at once.
    db.Exec("set session lock_wait_timeout=2");
    db.Exec("update serial set serial_no=0 where name='full'");
    // After the reset to 0 the counter works again and gives 1.
    EXPECT_EQ(dm.NextSerialNumber(QStringLiteral("full")), 1);
}

TEST_F(ReadSystemVariable, AMissingNameGainsItsRowAndReadsEmpty) {
    // A missing name reads as an empty string and gains a row with a NULL value and type S.
    EXPECT_EQ(dm.ReadSystemVariable(QStringLiteral("staff_visit_new")), QString());
    EXPECT_EQ(db.Rows("select sys_name, sys_value, sys_var_type from sys_var"),
              QStringList{"staff_visit_new|NULL|S"});
    // The second read finds the row created above, so the count below stays 1.
    EXPECT_EQ(dm.ReadSystemVariable(QStringLiteral("staff_visit_new")), QString());
    db.Exec("update sys_var set sys_value='ผู้ดูแล' where sys_name='staff_visit_new'");
    EXPECT_EQ(S(dm.ReadSystemVariable(QStringLiteral("staff_visit_new"))), "ผู้ดูแล");
    EXPECT_EQ(S(db.Scalar("select count(*) from sys_var")), "1");
    // Neither the missing name nor the later reads show any message.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ReadSystemVariable, FailuresAreShownWithTheNameAndReadEmpty) {
    // With the table dropped the read fails. It must return an empty string and show exactly one
    // message, which starts with the name followed by a carriage return and also names sys_var.
    db.Exec("drop table sys_var");
    EXPECT_EQ(dm.ReadSystemVariable(QStringLiteral("hn_digit")), QString());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error : Get Variable hn_digit\r")))
        << S(messages[0]);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("sys_var"))) << S(messages[0]);
}

} // namespace

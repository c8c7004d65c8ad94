// Query helpers of the data module against the real server: classification, quoting, values
// passed beside the statement, nulls, metadata, nested calls and Thai text.
#include "DsdmFixture.h"

#include "data/TextHelpers.h"
#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <QTimer>

namespace {

using QueryMainData = DsdmTest;

// The statement starts with blanks, a newline, a tab and a lower-case "update", and it still runs
// as a write. The row goes from 5 to 6, and the packet passed in keeps its "kept" marker row. The
// double-quoted "q" reaches the server as a string literal.
TEST_F(QueryMainData, LowerCaseUpdateWithLeadingBlanksRunsAsWriteAndLeavesResultAlone) {
    db.Exec("insert into serial (name, serial_no) values ('q', 5)");
    TDataPacket result;
    result.fields.resize(1);
    result.fields[0].name = QStringLiteral("marker");
    result.rows = {QVariantList{QStringLiteral("kept")}};

    dm.QueryMainData(QStringLiteral("  \n\t update serial set serial_no=6 where name=\"q\""),
                     result);

    EXPECT_EQ(S(db.Scalar("select serial_no from serial where name='q'")), "6");
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_EQ(result.Value(0, 0), QVariant(QStringLiteral("kept")));
}

// replace and set are not treated as writes here. Both run as queries, and their empty answer
// replaces the marked packet. The replace still stores its row.
TEST_F(QueryMainData, StatementsOutsideTheSixWordsAreQueries) {
    // A write would leave the result as it was; a query replaces it with its (empty) answer.
    TDataPacket result;
    const auto markResult = [&result] {
        result.fields.resize(1);
        result.fields[0].name = QStringLiteral("marker");
        result.rows = {QVariantList{QStringLiteral("kept")}};
    };
    markResult();
    dm.QueryMainData(QStringLiteral("replace into serial (name, serial_no) values (\"r\", 1)"),
                     result);
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_EQ(S(db.Scalar("select serial_no from serial where name='r'")), "1");

    markResult();
    dm.QueryMainData(QStringLiteral("set @varnel_probe = 1"), result);
    EXPECT_TRUE(result.IsEmpty());
}

// NormalizeQuotes turns "..." into '...' and the ^^ pairs inside it into a double quote, giving
// 'say "hi"'. The bound value "^^" is a value, not statement text, so it comes back as "^^"
// unchanged. ComposedText shows the statement with its values put in.
TEST_F(QueryMainData, DoubleQuotesReachTheServerAsSingleAndCaretPairsAsDoubleQuotes) {
    const QString statement = QStringLiteral("select \"say ^^hi^^\" as v, ? as w");
    EXPECT_EQ(
        S(dm.DSDBConnection().ComposedText(NormalizeQuotes(statement), {QStringLiteral("^^")})),
        "select 'say \"hi\"' as v, '^^' as w");
    TDataPacket result;
    dm.QueryMainData(statement, result, {QStringLiteral("^^")});
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_EQ(result.Value(0, 0), QVariant(QStringLiteral("say \"hi\"")));
    EXPECT_EQ(result.Value(0, 1), QVariant(QStringLiteral("^^")));
}

// Each of these strings goes in only as a bound value. It must select back equal to itself and
// match no hn. It is also written into informname and read back unchanged.
TEST_F(QueryMainData, HostileValuesArriveAsExactlyTheIntendedLiteral) {
    db.Exec("insert into patient (hn, fname, lname) values ('650000001', 'สมชาย', 'ใจดี')");
    // A 100000-character value checks that long values travel whole.
    const QString longText(100000, QLatin1Char('x'));
    const QStringList hostile = {
        QStringLiteral("'"),
        QStringLiteral("\""),
        QStringLiteral("\\"),
        QStringLiteral("\\'"),
        QStringLiteral("^^"),
        QStringLiteral("\" or \"1\"=\"1"),
        QStringLiteral("' or '1'='1"),
        QStringLiteral("650000001'; drop table patient; --"),
        QStringLiteral("x'); delete from patient where ('1'='1"),
        QStringLiteral("?"),
        QString(QStringLiteral("a%1b")).arg(QChar(0)),
        QStringLiteral("line\nbreak\r\x1a"),
        QStringLiteral("ด.ช. \"สม'ชาย\""),
        longText,
    };
    for (const QString& value : hostile) {
        SCOPED_TRACE(S(value.left(40)));
        EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select ? as v"), {value}), QVariant(value));
        EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select count(*) as cc from patient where hn=?"),
                                    {value})
                      .toInt(),
                  0);
        EXPECT_FALSE(PatientExists(dm, value));
        // Written into a tis620 column and read back unchanged.
        TDataPacket untouched;
        // Values are cut to their first 200 characters before they are written. The same cut value
        // is expected back.
        dm.QueryMainData(QStringLiteral("update patient set informname=? where hn=\"650000001\""),
                         untouched, {value.left(200)});
        EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select informname from patient where hn=?"),
                                    {QStringLiteral("650000001")}),
                  QVariant(value.left(200)));
    }
    // The one inserted patient survived every value, and the table still holds only that row. So
    // no value ran as a statement of its own.
    EXPECT_EQ(S(db.Scalar("select count(*) from patient")), "1");
    EXPECT_TRUE(PatientExists(dm, QStringLiteral("650000001")));
    // Inside the one quoted literal, each quote of the value gets a backslash: 1' or '1'='1
    // becomes '1\' or \'1\'=\'1'.
    EXPECT_EQ(S(dm.DSDBConnection().ComposedText(
                  QStringLiteral("select count(*) as cc from patient where hn=?"),
                  {QStringLiteral("1' or '1'='1")})),
              "select count(*) as cc from patient where hn='1\\' or \\'1\\'=\\'1'");
}

// Each kind of QVariant is bound and read back. An int gives 12, an empty QVariant gives NULL, a
// QDate gives "2025-03-18" and a bool gives 1. A QDateTime gives "2025-03-18 08:30:05", 2.5 gives
// "2.5", and bytes with a zero and 0xff come back unchanged.
TEST_F(QueryMainData, ValuesOfEveryKindAndAWrongCountOfValues) {
    TDataPacket result;
    dm.QueryMainData(
        QStringLiteral("select ? as i, ? as n, ? as d, ? as b, ? as dt, ? as f, ? as bytes"),
        result,
        {12, QVariant(), QDate(2025, 3, 18), true, QDateTime(QDate(2025, 3, 18), QTime(8, 30, 5)),
         2.5, QByteArray("\x00\xff", 2)});
    ASSERT_EQ(result.rows.size(), 1);
    // Values(fields) returns the row's values in field order.
    const QVariantList row = result.rows[0].Values(result.fields);
    EXPECT_EQ(row[0].toLongLong(), 12);
    EXPECT_TRUE(row[1].isNull());
    EXPECT_EQ(row[2].toString(), QStringLiteral("2025-03-18"));
    EXPECT_EQ(row[3].toLongLong(), 1);
    EXPECT_EQ(row[4].toString(), QStringLiteral("2025-03-18 08:30:05"));
    EXPECT_EQ(row[5].toString(), QStringLiteral("2.5"));
    EXPECT_EQ(row[6].toByteArray(), QByteArray("\x00\xff", 2));

    // Too few values for the ?s throws, and so do values for a statement with no ?.
    EXPECT_THROW(dm.QueryMainValue(QStringLiteral("select ? as v, ? as w"), {1}), EDatabaseError);
    EXPECT_THROW(dm.QueryMainValue(QStringLiteral("select 1"), {1}), EDatabaseError);
}

// QueryMainValue gives a null QVariant in three cases: when no row matches, when the column is
// NULL, and for a write that returns no rows. A null reads as an empty string.
TEST_F(QueryMainData, NullsAndMissingRows) {
    db.Exec("insert into patient (hn, fname, birthday) values ('650000002', NULL, NULL)");
    const QVariant none =
        dm.QueryMainValue(QStringLiteral("select fname from patient where hn=\"nobody\""));
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.toString(), QString());
    EXPECT_TRUE(
        dm.QueryMainValue(QStringLiteral("select fname from patient where hn=\"650000002\""))
            .isNull());
    EXPECT_TRUE(dm.QueryMainValue(QStringLiteral("update patient set fname=NULL")).isNull());
}

// A failed statement throws EDatabaseError. Its Code() holds the server's error number, and its
// Message() holds the server's text, which names the missing table.
TEST_F(QueryMainData, ErrorsCarryTheDatabaseText) {
    try {
        dm.QueryMainValue(QStringLiteral("select nothing from nowhere"));
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Code(), 1146u);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("nowhere"))) << S(e.Message());
    }
    // The session goes on after an error.
    EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select 7")).toInt(), 7);
}

// The alias "code" still reports patient.hn as its origin, along with the key and required flags
// and size 9. fname has size 100 and is not a key. birthday is typed as a Date. A computed
// length() is an Integer with no origin table.
TEST_F(QueryMainData, PacketsCarryFullColumnMetadata) {
    db.Exec("insert into patient (hn, pname, fname, lname, birthday, sex) values "
            "('650000003', 'นาย', 'สมชาย', 'ใจดี', '2010-03-18', '1')");
    TDataPacket result;
    dm.QueryMainData(QStringLiteral("select hn as code, fname, birthday, length(fname) as n "
                                    "from patient where hn=?"),
                     result, {QStringLiteral("650000003")});
    ASSERT_EQ(result.fields.size(), 4);
    const TFieldDef& code = result.fields[0];
    EXPECT_EQ(S(code.name), "code");
    EXPECT_EQ(S(code.originTable), "patient");
    EXPECT_EQ(S(code.originColumn), "hn");
    EXPECT_TRUE(code.inKey);
    EXPECT_TRUE(code.required);
    EXPECT_EQ(code.size, 9);
    EXPECT_EQ(result.fields[1].size, 100);
    EXPECT_FALSE(result.fields[1].inKey);
    EXPECT_EQ(result.fields[2].type, TFieldType::Date);
    EXPECT_EQ(result.fields[3].type, TFieldType::Integer);
    EXPECT_TRUE(result.fields[3].originTable.isEmpty());

    // The same packet loaded into a TClientDataSet reads by name, with AsDate and AsInteger
    // conversions.
    TClientDataSet table;
    table.SetData(result);
    EXPECT_EQ(S(table.FieldByName(QStringLiteral("fname")).AsString()), "สมชาย");
    EXPECT_EQ(table.FieldByName(QStringLiteral("birthday")).AsDate(), QDate(2010, 3, 18));
    EXPECT_EQ(table.FieldByName(QStringLiteral("n")).AsInteger(), 5); // TIS-620: a byte a letter
}

// The timer is already due when QueryMainValue is called, and it fires inside that call before the
// outer statement is sent. Its handler runs a nested read, which sees 1, and an update. The outer
// read then sees 2.
TEST_F(QueryMainData, PendingEventsRunFirstAndMayQueryAgain) {
    db.Exec("insert into serial (name, serial_no) values ('e', 1)");
    QVariant nested;
    bool ranBeforeOuterStatement = false;
    QTimer::singleShot(0, [&] {
        nested = dm.QueryMainValue(QStringLiteral("select serial_no from serial where name=\"e\""));
        TDataPacket untouched;
        dm.QueryMainData(QStringLiteral("update serial set serial_no=2 where name=\"e\""),
                         untouched);
        ranBeforeOuterStatement = true;
    });
    QueryLock.lock(); // a caller already holding the lock does not block itself
    const QVariant outer =
        dm.QueryMainValue(QStringLiteral("select serial_no from serial where name=\"e\""));
    QueryLock.unlock();
    EXPECT_TRUE(ranBeforeOuterStatement);
    EXPECT_EQ(nested.toInt(), 1);
    EXPECT_EQ(outer.toInt(), 2);
}

// Thai text written through a delta is stored in the database as TIS-620 bytes and read back as
// Unicode. This holds in bound values, in quoted literals and on the counter session. Characters
// outside TIS-620 are refused on both sessions.
TEST_F(QueryMainData, ThaiTextIsStoredAsTis620AndReadBackAsUnicode) {
    const QString title = QStringLiteral("ด.ญ.");
    const QString first = QStringLiteral("กัลยาณี");
    const QString last = QStringLiteral("ศรีสุวรรณ์");
    TDataPacket packet;
    const QString rowStatement = QStringLiteral("select * from patient where hn=?");
    // No row has this hn yet. The empty answer still gives the packet every patient column, so
    // Append can fill them and the delta can become an insert.
    dm.QueryMainData(rowStatement, packet, {QStringLiteral("650000004")});
    TClientDataSet table;
    table.SetData(packet);
    table.Append();
    table.FieldByName(QStringLiteral("hn")).SetValue(QStringLiteral("650000004"));
    table.FieldByName(QStringLiteral("pname")).SetValue(title);
    table.FieldByName(QStringLiteral("fname")).SetValue(first);
    table.FieldByName(QStringLiteral("lname")).SetValue(last);
    table.Post();
    ASSERT_EQ(dm.ApplyMainDelta(table.Delta(), rowStatement, {QStringLiteral("650000004")}), 0);

    // On disk: one TIS-620 byte per letter.
    EXPECT_EQ(db.Scalar("select hex(fname) from patient where hn='650000004'"),
              QString::fromLatin1(EncodeTis620(first).toHex().toUpper()));
    // The two spaces inside a double-quoted literal survive, so the name joined on the server
    // matches the Unicode text joined here.
    EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select concat(fname,\"  \",lname) as name  from "
                                               "patient where hn=?"),
                                {QStringLiteral("650000004")}),
              QVariant(first + QStringLiteral("  ") + last));
    EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select hn from patient where fname=? and pname=?"),
                                {first, title}),
              QVariant(QStringLiteral("650000004")));
    EXPECT_EQ(dm.QueryMainValue(QStringLiteral("select if(1,\"ด.ช.\",\"คุณ\") as t")),
              QVariant(QStringLiteral("ด.ช.")));

    // The counter session speaks TIS-620 after CheckConnection, both ways.
    TDataPacket counterRead;
    dm.UniConnection_brenk().Execute(QStringLiteral("select lname from patient where fname=?"),
                                     {first}, &counterRead);
    EXPECT_EQ(S(dm.UniConnection_brenk().CharacterSetName()), "tis620");
    ASSERT_EQ(counterRead.rows.size(), 1);
    EXPECT_EQ(counterRead.Value(0, 0), QVariant(last));

    // What TIS-620 cannot hold is refused, not stored as something else.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_THROW(
        dm.QueryMainData(QStringLiteral("update patient set fname=? where hn=\"650000004\""),
                         packet, {emoji}),
        EDatabaseError);
    EXPECT_THROW(dm.UniConnection_brenk().Execute(QStringLiteral("select ?"), {emoji}),
                 EDatabaseError);
    // After both refused writes, the stored fname is still the value first inserted.
    EXPECT_EQ(S(db.Scalar("select fname from patient where hn='650000004'")), S(first));
}

} // namespace

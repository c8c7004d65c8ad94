// The patient search's statement for what is typed, run on the real server: names by first,
// first and last, or last name only; HNs under the year prefixes; the row limit; and typed text
// that never changes the statement's shape.
#include "../data/DsdmFixture.h"

#include "lookup/PatientSearchStatement.h"

namespace {

const QDate kToday(2026, 12, 12); // Buddhist-era year 2569: prefixes 69 down to 50

class PatientSearch : public DsdmTest {
protected:
    void SetUp() override {
        DsdmTest::SetUp();
        db.Exec("insert into patient (hn, pname, fname, lname) values "
                "('690000123', 'นาย', 'สมชาย', 'ใจดี'),"
                "('500000123', 'นาย', 'สมศักดิ์', 'ใจดีมาก'),"
                "('490000123', 'นาง', 'สมใจ', 'รักไทย'),"
                "('000000123', 'นาง', 'มาลี', 'ใจดี'),"
                "('690000456', 'นาย', '100%', 'เปอร์เซ็นต์'),"
                "('690000457', 'นาย', '1000', 'พัน'),"
                "('690000458', 'นาย', 'a_b', 'x'),"
                "('690000459', 'นาย', 'axb', 'x'),"
                "('690000460', 'นาง', 'โอ''ไบรอัน', 'ดี')");
    }

    // The HNs found, sorted (the server orders by name in its Thai collation).
    QStringList Found(const QString& typed, int limit = 20) {
        const auto statement = TPatientSearchStatement::For(typed, 9, limit, kToday);
        TDataPacket packet;
        dm.QueryMainData(statement.text, packet, statement.values);
        QStringList hns;
        for (int row = 0; row < packet.RowCount(); ++row) {
            hns << packet.Value(row, packet.IndexOf(QStringLiteral("code"))).toString();
        }
        hns.sort();
        return hns;
    }
};

TEST_F(PatientSearch, NamesByTheirBeginnings) {
    const struct {
        const char* typed;
        QStringList hns;
    } cases[] = {
        {"", {}},                                        // fname = "XXX": nobody
        {"สม", {"490000123", "500000123", "690000123"}}, // first names
        {"สมชาย", {"690000123"}},
        {"สม ใจดี", {"500000123", "690000123"}},            // first and last name
        {" ใจดี", {"000000123", "500000123", "690000123"}}, // leading space: last name only
        {"สมชาย ", {"690000123"}},                         // trailing space: any last name
        {"สม ใจดี ทิ้ง", {"500000123", "690000123"}},         // a third word is not used
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(Found(QString::fromUtf8(c.typed)), c.hns);
    }
}

TEST_F(PatientSearch, AnHnShorterThanTheLengthIsFoundUnderTheYearPrefixes) {
    // 00, then 69 down to 50 (twenty years); 49 is too old.
    EXPECT_EQ(Found(QStringLiteral("123")), (QStringList{"000000123", "500000123", "690000123"}));
    const auto statement = TPatientSearchStatement::For(QStringLiteral("123"), 9, 20, kToday);
    ASSERT_EQ(statement.values.size(), 23); // 22 candidates and the limit
    EXPECT_EQ(S(statement.values[0].toString()), "000000123");
    EXPECT_EQ(S(statement.values[1].toString()), "690000123");
    EXPECT_EQ(S(statement.values[20].toString()), "500000123");
    EXPECT_EQ(S(statement.values[21].toString()), "000000123");
    // Of full length or longer: as typed.
    EXPECT_EQ(Found(QStringLiteral("490000123")), QStringList{"490000123"});
    // A sign makes it a name.
    EXPECT_EQ(Found(QStringLiteral("-123")), QStringList{});
}

TEST_F(PatientSearch, TheRowLimitHolds) {
    EXPECT_EQ(Found(QStringLiteral("สม"), 2).size(), 2);
    EXPECT_EQ(Found(QStringLiteral("สม"), 1).size(), 1);
}

TEST_F(PatientSearch, TypedTextIsDataAndNeverChangesTheStatement) {
    const QString hostile[] = {
        QStringLiteral("\" or \"\"=\""),
        QStringLiteral("' or '1'='1"),
        QStringLiteral("\\"),
        QStringLiteral("x'; drop table patient; --"),
        QStringLiteral("^^"),
        QString(1000, QChar(0x0E01)),
        QStringLiteral("?"),
    };
    for (const QString& typed : hostile) {
        SCOPED_TRACE(S(typed.left(30)));
        // The same words of plain letters give the same statement: only the values differ.
        QString plain = typed;
        for (QChar& c : plain) {
            c = c == QLatin1Char(' ') ? c : QChar(0x0E01);
        }
        EXPECT_EQ(S(TPatientSearchStatement::For(typed, 9, 20, kToday).text),
                  S(TPatientSearchStatement::For(plain, 9, 20, kToday).text));
        EXPECT_EQ(Found(typed), QStringList{});
    }
    // "%" and "_" match themselves; a quote in a name is found.
    EXPECT_EQ(Found(QStringLiteral("100%")), QStringList{"690000456"});
    EXPECT_EQ(Found(QStringLiteral("a_")), QStringList{"690000458"});
    EXPECT_EQ(Found(QStringLiteral("%")), QStringList{});
    EXPECT_EQ(Found(QStringLiteral("โอ'")), QStringList{"690000460"});
    EXPECT_EQ(db.Scalar("select count(*) from patient"), QStringLiteral("9"));
}

} // namespace

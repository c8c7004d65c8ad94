// The calling desk's visit lookups on their own, without a window, against the real server:
// what each gives for a found visit, a missing one and one stored with NULLs, and that each
// lookup's statements go to the server in one go.
#include "../data/DsdmFixture.h"

#include "calling/VisitLookups.h"
#include "data/DbSession.h"
#include "platform/Errors.h"

#include <QTimer>

namespace {

class VisitLookups : public DsdmTest {
protected:
    void SetUp() override {
        DsdmTest::SetUp();
        db.Exec("insert into patient (hn, fname, lname, cid) values "
                "('650000012', 'สมชาย', 'ใจดี', '1100000000011')");
        db.Exec("insert into ovst (vn, hn, oqueue, vstdate, vsttime) values "
                "('691212000012', '650000012', 12, curdate(), '08:00:00'),"
                "('691211000012', '650000012', 13, curdate() - interval 1 day, '08:00:00'),"
                "('691212000030', NULL, 30, curdate(), '09:00:00')");
    }
    TVisitLookups lookups{dm};
};

TEST_F(VisitLookups, AQueueNumberOfTheDayGivesItsVisitAndHn) {
    const QDate today = QDate::currentDate();
    const auto found = lookups.VisitOfQueue(12, today);
    EXPECT_EQ(S(found.vn), "691212000012");
    EXPECT_TRUE(found.hnRead);
    EXPECT_EQ(S(found.hn), "650000012");

    // Another day's number, and a visit whose HN is NULL: no HN to write.
    const struct {
        qlonglong queue;
        QDate day;
        const char* vn;
    } empty[] = {{13, today, ""}, {12, today.addDays(-1), ""}, {30, today, "691212000030"}};
    for (const auto& c : empty) {
        SCOPED_TRACE(c.queue);
        const auto visit = lookups.VisitOfQueue(c.queue, c.day);
        EXPECT_EQ(S(visit.vn), c.vn);
        EXPECT_FALSE(visit.hnRead);
    }
}

TEST_F(VisitLookups, AVnGivesItsStoredFieldsAndAPatientHisNameAndCid) {
    const auto visit = lookups.VisitByVn(QStringLiteral("691212000012"));
    EXPECT_EQ(visit.count, 1);
    EXPECT_EQ(visit.queue.toInt(), 12);
    EXPECT_EQ(S(visit.hn.toString()), "650000012");
    EXPECT_EQ(S(visit.vn.toString()), "691212000012");
    const auto nullHn = lookups.VisitByVn(QStringLiteral("691212000030"));
    EXPECT_TRUE(nullHn.hn.isNull());
    EXPECT_THROW(TVisitLookups::StrictText(nullHn.hn), EVarnelError);
    EXPECT_EQ(lookups.VisitByVn(QStringLiteral("69121200001")).count, 0);

    const auto patient = lookups.Patient(QStringLiteral("650000012"));
    EXPECT_EQ(S(patient.name), "สมชาย  ใจดี");
    EXPECT_EQ(S(patient.cid), "1100000000011");
    const auto nobody = lookups.Patient(QStringLiteral("777"));
    EXPECT_EQ(S(nobody.name), "");
    EXPECT_EQ(S(nobody.cid), "");
}

TEST_F(VisitLookups, ALookupsStatementsFollowOneAnotherWithNoEventsBetween) {
    // A timer due before the lookup runs once, before its statements, never between them.
    QStringList order;
    TDbSession::SetStatementObserver([&order](const QString&, const QByteArray& statement) {
        order << QString::fromUtf8(statement).section(QLatin1Char(' '), 0, 1);
    });
    QTimer::singleShot(0, [&order] { order << QStringLiteral("event"); });
    lookups.VisitByVn(QStringLiteral("691212000012"));
    TDbSession::SetStatementObserver({});
    EXPECT_EQ(order,
              (QStringList{"event", "select count(*)", "select oqueue", "select hn", "select vn"}));
}

} // namespace

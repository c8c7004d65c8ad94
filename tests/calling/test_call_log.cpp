// The call log and the chime at the desk, on the calling desk's fresh hospital database with
// real espeak-ng speaking into an output folder: one row of varnel_call for each announcement
// (single calls and the five-slot window), nothing touching the table when the log is off,
// rows kept in order while the table cannot be written or a write is held behind a table lock,
// the status bar's one line meanwhile, and the chime and repeats in the output folder.
#include "CallingFixture.h"
#include "RootSession.h"
#include "StatementHook.h"

#include "calling/CallJournal.h"
#include "calling/CallLog.h"
#include "calling/call_queue_multiple_u.h"
#include "platform/Chime.h"
#include "platform/Diagnostics.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

const QString kDesk = QStringLiteral("โต๊ะ 1");
const QString kCalled7 = QStringLiteral("ขอเชิญหมายเลข 7  ที่ จุดซักประวัติ ค่ะ");
const QString kCalled3 = QStringLiteral("ขอเชิญหมายเลข 3  ที่ จุดซักประวัติ ค่ะ");
const QString kCalled4 = QStringLiteral("ขอเชิญหมายเลข 4  ที่ จุดซักประวัติ ค่ะ");
const QString kCalledSomchai = QStringLiteral("ขอเชิญด.ช.สมชาย  ใจดี ที่ จุดซักประวัติ ค่ะ");

// The log's columns in id order; called_at only as whether it has its milliseconds and lies
// within the last minute of the server's clock.
const QString kLogRows =
    QStringLiteral("select desk, service_point, said, queue_number, vn, hn, "
                   "called_at > now(3) - interval 1 minute and called_at <= now(3) "
                   "from varnel_call order by id");

QString Row(const QString& said, const QString& number, const QString& vn, const QString& hn,
            const QString& desk = kDesk) {
    return QStringList{desk, kPoint, said, number, vn, hn, QStringLiteral("1")}.join(u'|');
}

} // namespace

class CallLog : public Calling {
protected:
    void SetUp() override {
        Calling::SetUp();
        WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken,
                       QStringLiteral("[BOARD]"), QStringLiteral("log_calls=1"),
                       QStringLiteral("desk=") + kDesk});
    }

    // A call from the panel by queue number, or by name; true once it has been spoken.
    bool CallQueue(Tstart_f& desk, const QString& queue, bool byName = false) {
        const qsizetype before = Spoken().size();
        EnterQueue(desk, queue);
        if (byName) {
            desk.panel->call_api->setChecked(true);
        } else {
            desk.panel->call_api_q->setChecked(true);
        }
        Call(desk);
        return WaitUntil([&] { return Spoken().size() > before; });
    }

    QStringList LogRows() { return db.Rows(kLogRows); }

    std::unique_ptr<RootSession> Root() {
        const TestServer& server = TestServer::Get();
        return std::make_unique<RootSession>(server.host, server.port, server.rootPassword,
                                             db.Name());
    }
};

TEST_F(CallLog, EachAnnouncementIsOneRowWithWhatWasSaid) {
    Tstart_f& desk = Desk();
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("12")));
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("12"), true));

    // The five-slot window: one row for each slot, in slot order, with the number it shows.
    Tcall_queue_multiple_f multiple(desk.DSDM(), desk.Announcer());
    multiple.back_department_name = kPoint;
    multiple.show();
    for (const auto& [slot, queue] : {std::pair{0, "10"}, std::pair{2, "99"}, std::pair{4, "11"}}) {
        Tcall_queue_multiple_f::TSlot& filled = multiple.Slot(slot);
        filled.oqueue->selectAll();
        QTest::keyClicks(filled.oqueue, QString::fromUtf8(queue));
        QTest::keyClick(filled.oqueue, Qt::Key_Return);
    }
    multiple.call_api_q->setChecked(true);
    multiple.cxButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return Spoken().size() == 5 && multiple.Announcing() == 0; }));

    // The table has a row a moment before the desk hears it is in.
    ASSERT_TRUE(WaitUntil([&] { return LogRows().size() == 5 && desk.CallLog().Waiting() == 0; }))
        << S(LogRows().join('\n'));
    EXPECT_EQ(LogRows(), (QStringList{
                             Row("number", "7", "691212000012", "650000012"),
                             Row("name", "NULL", "691212000012", "650000012"),
                             Row("number", "10", "691212000010", "650000010"),
                             Row("number", "99", "691212000099", "650000099"),
                             Row("number", "11", "691212000011", "650000011"),
                         }));
    EXPECT_FALSE(desk.callLogText->isVisible());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(CallLog, WithoutTheSettingNoStatementTouchesTheTable) {
    WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken,
                   QStringLiteral("[BOARD]"), QStringLiteral("log_calls=0")});
    QStringList sent;
    std::mutex sentMutex;
    StatementHook hook([&](const QString& statement) {
        std::lock_guard lock(sentMutex);
        sent << statement;
    });
    Tstart_f& desk = Desk();
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("12")));
    Tcall_queue_multiple_f multiple(desk.DSDM(), desk.Announcer());
    multiple.back_department_name = kPoint;
    multiple.show();
    multiple.Slot(0).oqueue->setText(QStringLiteral("10"));
    QTest::keyClick(multiple.Slot(0).oqueue, Qt::Key_Return);
    multiple.cxButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return Spoken().size() == 2 && multiple.Announcing() == 0; }));
    QTest::qWait(300);

    std::lock_guard lock(sentMutex);
    EXPECT_GT(sent.size(), 5);
    for (const QString& statement : sent) {
        EXPECT_FALSE(statement.contains(QStringLiteral("varnel_call"), Qt::CaseInsensitive))
            << S(statement);
    }
    EXPECT_EQ(db.Scalar("select count(*) from varnel_call"), "0");
    // Nor does the desk keep a file of waiting rows, or its lock.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("call-log-waiting*")}, QDir::Files),
              QStringList());
}

TEST_F(CallLog, TheDeskIsNamedAfterItsHostWhenNotNamed) {
    WriteSettings({QStringLiteral("[BOARD]"), QStringLiteral("log_calls=1")});
    const TCallLogSettings settings =
        CallLogSettingsFromSettings(folder.filePath(QStringLiteral("Varnel-WIN32.ini")));
    EXPECT_TRUE(settings.logCalls);
    EXPECT_EQ(S(settings.desk), S(QSysInfo::machineHostName()));
    EXPECT_FALSE(settings.desk.isEmpty());
}

// Calls are spoken at once while their rows cannot be written: the table gone (renamed away),
// then held behind another session's write lock. The rows wait in order, the status bar says
// how many in one line, and once the table can be written they are all there, in order, once.
TEST_F(CallLog, RowsThatCannotBeWrittenWaitInOrderWhileCallsAreSpoken) {
    Tstart_f& desk = Desk();
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("12")));
    ASSERT_TRUE(WaitUntil([&] { return LogRows().size() == 1; }));

    db.Exec("rename table varnel_call to varnel_call_away");
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("10")));
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("11")));
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("12"), true));
    EXPECT_EQ(Spoken(), (QStringList{kCalled7, kCalled3, kCalled4, kCalledSomchai}));
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 3; }));
    EXPECT_TRUE(desk.callLogText->isVisible());
    EXPECT_EQ(S(desk.callLogText->text()), "กระดานเรียกคิว: รอบันทึก 3 รายการ");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    db.Exec("rename table varnel_call_away to varnel_call");
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0; }));
    EXPECT_FALSE(desk.callLogText->isVisible());

    // Held behind a write lock: the call is spoken while its row waits for the lock.
    auto locker = Root();
    locker->Exec("lock tables varnel_call write");
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("10")));
    ASSERT_TRUE(WaitUntil([&] { return desk.callLogText->isVisible(); }));
    EXPECT_EQ(S(desk.callLogText->text()), "กระดานเรียกคิว: รอบันทึก 1 รายการ");
    locker->Exec("unlock tables");
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0; }));
    EXPECT_FALSE(desk.callLogText->isVisible());

    EXPECT_EQ(LogRows(), (QStringList{
                             Row("number", "7", "691212000012", "650000012"),
                             Row("number", "3", "691212000010", "650000010"),
                             Row("number", "4", "691212000011", "650000011"),
                             Row("name", "NULL", "691212000012", "650000012"),
                             Row("number", "3", "691212000010", "650000010"),
                         }));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    // The diagnostics log: the first failed write with the server's code, once, and the rows
    // that waited written late.
    window.reset();
    QFile file(folder.filePath(QString::fromLatin1(Diagnostics::kFileName)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    EXPECT_EQ(log.count(QRegularExpression(
                  QStringLiteral("INFO calllog\\.waiting call=\\d+ waiting=1 code=1146 "))),
              1)
        << S(log);
    EXPECT_GE(log.count(QStringLiteral("INFO calllog.written_late call=")), 3) << S(log);
}

// Rows still waiting when the desk closes are kept in a file beside the settings and written
// by the next desk, first, dated when they were called rather than when they were written, so
// the board neither loses them nor speaks them as new calls.
TEST_F(CallLog, RowsWaitingWhenTheDeskClosesAreWrittenByTheNextDeskDatedWhenCalled) {
    Tstart_f& desk = Desk();
    db.Exec("rename table varnel_call to varnel_call_away");
    ASSERT_TRUE(CallQueue(desk, QStringLiteral("10")));
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 1; }));
    QElapsedTimer waited;
    waited.start();
    WaitUntil([&] { return waited.elapsed() >= 3000; });
    window.reset();
    const QString journal = TCallJournal::PathFor(folder.path(), kDesk);
    ASSERT_TRUE(QFile::exists(journal));

    db.Exec("rename table varnel_call_away to varnel_call");
    Tstart_f& next = Desk();
    ASSERT_TRUE(WaitUntil([&] { return next.CallLog().Waiting() == 0 && LogRows().size() == 1; }));
    EXPECT_EQ(LogRows(), QStringList{Row("number", "3", "691212000010", "650000010")});
    EXPECT_EQ(db.Rows("select timestampdiff(second, called_at, now(3)) >= 3 from varnel_call"),
              QStringList{QStringLiteral("1")});
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// A waiting-rows file that cannot be read is kept aside under a name of its own, never
// deleted; the status bar says once where it went, and calls are written as before.
TEST_F(CallLog, ACorruptWaitingFileIsKeptAsideAndTheStatusBarSaysWhere) {
    const QByteArray garbage = "[{\"desk\": \"\xe0\xb9\x82";
    QFile file(folder.filePath(QStringLiteral("call-log-waiting.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    file.close();

    Tstart_f& desk = Desk();
    const QStringList kept =
        QDir(folder.path()).entryList({QStringLiteral("call-log-waiting*.corrupt-*")});
    ASSERT_EQ(kept.size(), 1) << S(QDir(folder.path()).entryList().join(' '));
    QFile keptFile(folder.filePath(kept.first()));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), garbage);
    EXPECT_TRUE(desk.callLogText->isVisible());
    EXPECT_TRUE(desk.callLogText->text().contains(folder.filePath(kept.first())))
        << S(desk.callLogText->text());

    ASSERT_TRUE(CallQueue(desk, QStringLiteral("10")));
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0 && LogRows().size() == 1; }));
    EXPECT_FALSE(desk.callLogText->isVisible());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// The file the earlier version kept for every desk of the folder is taken in at start, so an
// upgrade loses none of its rows.
TEST_F(CallLog, TheEarlierVersionsWaitingFileIsTakenInAtStart) {
    const qint64 madeAt = QDateTime::currentMSecsSinceEpoch() - 5000;
    QFile file(folder.filePath(QStringLiteral("call-log-waiting.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("[{\"desk\":\"%1\",\"floor\":0,\"hn\":\"650000010\",\"made_at_ms\":%2,"
                       "\"queue_number\":\"3\",\"said\":\"number\",\"service_point\":\"%3\","
                       "\"unsure\":false,\"vn\":\"691212000010\"}]")
            .arg(kDesk)
            .arg(madeAt)
            .arg(kPoint)
            .toUtf8());
    file.close();

    Tstart_f& desk = Desk();
    ASSERT_TRUE(WaitUntil([&] { return desk.CallLog().Waiting() == 0 && LogRows().size() == 1; }));
    EXPECT_EQ(LogRows(), QStringList{Row("number", "3", "691212000010", "650000010")});
    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

// chime=1 and repeat=2: each announcement is the chime, then each of its sentences twice, in
// the output folder as numbered files of their own; the chime's WAV is the program's chime.
TEST_F(Calling, TheChimeAndRepeatsAreHeardInTheirOrderWithEachAnnouncement) {
    WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken,
                   QStringLiteral("chime=1"), QStringLiteral("repeat=2")});
    Tstart_f& desk = Desk();
    EnterQueue(desk, QStringLiteral("12"));
    Call(desk);
    EnterQueue(desk, QStringLiteral("10"));
    Call(desk);
    ASSERT_TRUE(WaitUntil([&] { return Spoken().size() == 6; })) << S(Spoken().join('\n'));
    const QString chime = QStringLiteral("(chime)");
    EXPECT_EQ(Spoken(), (QStringList{chime, kCalled7, kCalled7, chime, kCalled3, kCalled3}));
    QFile wav(QDir(spoken).filePath(QStringLiteral("0004.wav")));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(wav.readAll(), WavBytes(MakeChime()));
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

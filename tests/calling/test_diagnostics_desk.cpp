// The desk's diagnostics log, written by the real desk beside its settings file: every step of a
// call named by its counter, a sound output that fails, and no patient data anywhere in it after
// the calling, search, five-slot and MOPH paths have run on patients with distinctive names and
// numbers.
#include "../moph/MophFixture.h"

#include "ModalWatch.h"
#include "calling/CallLog.h"
#include "calling/call_queue_multiple_u.h"
#include "lookup/PatientSearchU.h"
#include "lookup/VNSelectU.h"
#include "platform/Diagnostics.h"

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>

namespace {

class FailingOutput : public TSpeechVoice {
public:
    QStringList Voices() const override { return {"a", "b", "c"}; }

protected:
    void SpeakLocked(const QString&, int) override {
        throw ESpeechError(QStringLiteral("No sound output (default): Device or resource busy"));
    }
};

} // namespace

class DiagnosticsDesk : public Moph {
protected:
    void SetUp() override {
        Moph::SetUp();
        const MophStandin& standin = MophStandin::Get();
        // Debug lines too: the scan covers everything the log can write.
        WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken,
                       QStringLiteral("[MOPH]"), QStringLiteral("token_host=") + standin.url,
                       QStringLiteral("alert_host=") + standin.url,
                       QStringLiteral("ca_file=") + standin.caFile, QStringLiteral("[BOARD]"),
                       QStringLiteral("log_calls=1"), QStringLiteral("desk=desk-a"),
                       QStringLiteral("[LOG]"), QStringLiteral("level=debug")});
    }

    // The desk closed (its log written to the end), then every file of its log, oldest first.
    QString ClosedDeskLog() {
        WaitUntil([this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window->Announcer().Pending() == 0 && !AnnouncementsPending() &&
                   window->CallLog().Waiting() == 0;
        });
        window.reset();
        QString text;
        const QDir dir(folder.path());
        QStringList files =
            dir.entryList({QString::fromLatin1(Diagnostics::kFileName) + QStringLiteral("*")});
        std::sort(files.begin(), files.end(), std::greater<>());
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }
};

TEST_F(DiagnosticsDesk, NoNameHnVnCidOrTokenReachesTheLog) {
    Tstart_f& desk = Desk();
    // A patient of the search path, with a name and numbers of its own.
    db.Exec("insert into patient (hn, pname, fname, lname, cid) values ('657321904', 'นาง', "
            "'วิลาวัลย์', 'ฉัตรเฉลิมกุล', '3840298765413')");
    db.Exec("insert into ovst (vn, hn, oqueue, vstdate, vsttime, main_dep_queue) values "
            "('691212734519', '657321904', 61, curdate(), '09:00:00', 6)");

    // The calling panel: by queue, then a queue number that is not one (its text is quoted in
    // the message the nurse reads).
    EnterQueue(desk, QStringLiteral("12"));
    ASSERT_EQ(S(desk.panel->HNEdit->text()), "650000012");
    Call(desk);
    EnterQueue(desk, QStringLiteral("650000016x"));

    // The patient search from the HN field, and its visit chosen and called.
    {
        ModalWatch<TPatientSearchForm> search([](TPatientSearchForm& dialog) {
            dialog.SimpleSearChEdit->setText(QStringLiteral("วิลาวัลย์"));
            QTest::keyClick(dialog.SimpleSearChEdit, Qt::Key_Return);
        });
        ModalWatch<TVNSelectForm> visits(
            [](TVNSelectForm& dialog) { dialog.SeSkinButton2->click(); });
        desk.panel->HNEdit->setFocus();
        QTest::keyClick(desk.panel->HNEdit, Qt::Key_Space);
        ASSERT_TRUE(search.done && visits.done);
        ASSERT_EQ(S(desk.panel->VNEdit->text()), "691212734519");
        Call(desk);
    }

    // The five-slot window: three slots called with one button.
    {
        auto multiple = std::make_unique<Tcall_queue_multiple_f>(desk.DSDM(), desk.Announcer());
        multiple->back_department_name = kPoint;
        multiple->show();
        for (const auto& [slot, queue] : QList<std::pair<int, QString>>{
                 {0, QStringLiteral("10")}, {1, QStringLiteral("11")}, {2, QStringLiteral("99")}}) {
            QLineEdit* field = multiple->Slot(slot).oqueue;
            field->setText(queue);
            QTest::keyClick(field, Qt::Key_Return);
        }
        ASSERT_EQ(S(multiple->Slot(2).hn->text()), "650000099");
        const int before = int(SpokenIn(spoken).size());
        multiple->cxButton2->click();
        ASSERT_TRUE(WaitUntil([&] { return int(SpokenIn(spoken).size()) >= before + 3; }, 30000));
    }

    // MOPH: a sign-in, then the queue alert with the patient's CID in its body; then a send that
    // the service answers 500.
    const QString user =
        MophStandin::Get().AddAccount(QStringLiteral("privacy"), QStringLiteral("pw-x7Q"));
    WindowWatch<Tmoph_account_center_login_f> signIn([&](Tmoph_account_center_login_f& login) {
        SignIn(login, user, QStringLiteral("pw-x7Q"));
    });
    {
        auto alert = Alert(true);
        alert->show();
        ASSERT_TRUE(WaitUntil([&] { return !Sends(user).isEmpty(); }));
    }
    const QString token = Token().ftoken_moph;
    ASSERT_FALSE(token.isEmpty());
    const QString failing =
        MophStandin::Get().AddAccount(QStringLiteral("privacy500"), QStringLiteral("pw"),
                                      QStringLiteral("ok"), QStringLiteral("500"));
    const QString failingToken = HoldToken(failing);
    {
        auto alert = Alert(true);
        alert->show();
        ASSERT_TRUE(WaitUntil([&] { return !Sends(failing).isEmpty(); }));
        WaitUntil([&] { return !messages.isEmpty(); }, 3000);
    }

    const QString log = ClosedDeskLog();
    ASSERT_FALSE(log.isEmpty());
    // The paths ran and were logged...
    for (const char* event :
         {"desk.start", "db.opened", "call.looked_up", "call.speech_started", "call.sound_done",
          "calllog.written", "moph.request ", "moph.request_failed", "ui.message", "desk.stop"}) {
        EXPECT_TRUE(log.contains(QLatin1String(event))) << event << "\n" << S(log);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("endpoint=") + MophStandin::Get().url +
                             QStringLiteral("/api/send-message/send-now status=200")))
        << S(log);
    // ... and none of the patients' data, nor the account's secrets, is in it.
    const QStringList secrets = {// names
                                 "สมชาย", "ใจดี", "สมศักดิ์", "รักไทย", "มาลี", "ศรีสุข", "น้อง", "ไม่ระบุ",
                                 "ประไพ", "ไร้วันเกิด", "วิลาวัลย์", "ฉัตรเฉลิมกุล",
                                 // HNs, VNs, CIDs
                                 "650000012", "650000016", "650000010", "650000011", "650000099",
                                 "657321904", "691212000012", "691212000010", "691212000011",
                                 "691212000099", "691212734519", "1100000000011", "1100000000033",
                                 "1100000000044", "1100000000055", "3840298765413",
                                 // the MOPH account's password and tokens
                                 "pw-x7Q", token, failingToken};
    for (const QString& secret : secrets) {
        EXPECT_FALSE(log.contains(secret)) << S(secret) << " is in the log:\n" << S(log);
    }
    // Every line: the local time with milliseconds, a level, an event name.
    static const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (INFO|DEBUG) [a-z_]+\\.[a-z_]+( |$)"));
    for (const QString& text : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.match(text).hasMatch()) << S(text);
    }
}

TEST_F(DiagnosticsDesk, ACallWhoseSoundFailsIsLoggedWithEachStepByItsCounter) {
    Tstart_f& desk = Desk();
    SetSpeechVoiceFactory([](const TSpeechOptions&) { return std::make_unique<FailingOutput>(); });
    EnterQueue(desk, QStringLiteral("12"));
    desk.panel->cxButton_call->click();
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }));
    SetSpeechVoiceFactory({});
    const QString log = ClosedDeskLog();
    static const QRegularExpression failed(
        QStringLiteral("INFO call.sound_failed call=(\\d+) ms=\\d+ error=\"No sound output "
                       "\\(default\\): Device or resource busy\""));
    const QRegularExpressionMatch match = failed.match(log);
    ASSERT_TRUE(match.hasMatch()) << S(log);
    const QString call = QStringLiteral("call=") + match.captured(1) + QLatin1Char(' ');
    // The same call, step by step; its row still goes to the call log, and the nurse's message.
    for (const char* step : {"call.looked_up ", "call.speech_started ", "calllog.written "}) {
        EXPECT_TRUE(log.contains(QLatin1String(step) + call)) << step << "\n" << S(log);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("ui.message text=\"No sound output (default)")))
        << S(log);
}

#pragma once

// A calling desk on a fresh hospital database with a handful of today's visits, speaking with
// real espeak-ng into an output folder.
#include "../app/StartFixture.h"

#include "calling/CallingPanel.h"
#include "calling/open_call_voice_u.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

inline const QString kPoint = QStringLiteral("จุดซักประวัติ");

// A handful of patients with today's visits (and one of yesterday's), as the calling tests know
// them; exec runs one statement as root on the hospital database.
inline void FillTodaysVisits(const std::function<void(const QString&)>& exec) {
    exec("insert into patient (hn, pname, fname, lname, cid, birthday, sex) values "
         "('650000012', 'ด.ช.', 'สมชาย', 'ใจดี', '1100000000011', curdate() - interval 15 "
         "year, '1'),"
         "('650000016', 'นาย', 'สมศักดิ์', 'รักไทย', '1100000000022', "
         " curdate() - interval 16 year - interval 1 day, '1'),"
         "('650000010', 'ด.ญ.', 'มาลี', 'ศรีสุข', '1100000000033', curdate() - interval 10 "
         "year, '2'),"
         "('650000011', NULL, 'น้อง', 'ไม่ระบุ', '1100000000044', curdate() - interval 10 "
         "year, NULL),"
         "('650000099', 'นาง', 'ประไพ', 'ไร้วันเกิด', '1100000000055', NULL, '2')");
    exec("insert into ovst (vn, hn, oqueue, vstdate, vsttime, main_dep_queue) values "
         "('691212000012', '650000012', 12, curdate(), '08:00:00', 7),"
         "('691212000016', '650000016', 16, curdate(), '08:05:00', NULL),"
         "('691212000010', '650000010', 10, curdate(), '08:10:00', 3),"
         "('691212000011', '650000011', 11, curdate(), '08:15:00', 4),"
         "('691212000099', '650000099', 99, curdate(), '08:20:00', 5),"
         "('691212000021', '650000011', 20, curdate(), '08:30:00', 9),"
         "('691212000020', '650000010', 20, curdate(), '08:25:00', 8),"
         "('691211000012', '650000016', 12, curdate() - interval 1 day, '08:00:00', 1)");
}

// Types a queue number over the queue field's text and presses Enter.
inline void EnterQueue(Tstart_f& desk, const QString& queue) {
    desk.panel->QEdit->selectAll();
    QTest::keyClicks(desk.panel->QEdit, queue);
    QTest::keyClick(desk.panel->QEdit, Qt::Key_Return);
}

inline bool AnnouncementsPending() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<Topen_call_voice_f*>(widget)) {
            return true;
        }
    }
    return false;
}

// The sentences written to a speech output folder, in order. A sentence counts once its sound
// file is there: its text file is made empty first and written a moment later.
inline QStringList SpokenIn(const QString& folder) {
    QStringList sentences;
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QString base = dir.filePath(QFileInfo(name).completeBaseName());
        QFile file(base + QStringLiteral(".txt"));
        if (QFile::exists(base + QStringLiteral(".wav")) && file.open(QIODevice::ReadOnly)) {
            // The first line: a second holds what a Thai voice was given.
            sentences << QString::fromUtf8(file.readAll()).section(QLatin1Char('\n'), 0, 0);
        }
    }
    return sentences;
}

class Calling : public StartTest {
protected:
    // Every call a test made ends with the test: its speech is waited for, so no announcement
    // window outlives the desk into the next test.
    void TearDown() override {
        if (window) {
            WaitUntil([this] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return window->Announcer().Pending() == 0 && !AnnouncementsPending();
            });
        }
        StartTest::TearDown();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<Topen_call_voice_f*>(widget)) {
                delete widget;
            }
        }
    }
    void SetUp() override {
        StartTest::SetUp();
        FillTodaysVisits([this](const QString& sql) { db.Exec(sql); });
        spoken = folder.filePath(QStringLiteral("spoken"));
        WriteSettings({QStringLiteral("[SPEECH]"), QStringLiteral("output=") + spoken});
    }

    Tstart_f& Desk() {
        SetSpeechVoiceFactory({});
        window = std::make_unique<Tstart_f>();
        window->show();
        EXPECT_TRUE(WaitReady()) << S(messages.join('\n'));
        return *window;
    }

    // Presses the call button and waits until every announcement has closed.
    void Call(Tstart_f& desk) {
        desk.panel->cxButton_call->click();
        ASSERT_TRUE(WaitUntil([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !AnnouncementsPending();
        }));
    }

    // The sentences written to the output folder, in order.
    QStringList Spoken() const { return SpokenIn(spoken); }

    QString spoken;
};

// A voice that takes its time and notes when each sentence began and ended.
class SlowVoice : public TSpeechVoice {
public:
    struct Said {
        QString text;
        QList<TThaiSpan> names;
        std::chrono::steady_clock::time_point begin;
        std::chrono::steady_clock::time_point end;
    };
    static inline std::mutex mutex;
    static inline QList<Said> said;
    static inline std::atomic<bool> speaking{false};

    QStringList Voices() const override { return {"a", "b", "c"}; }

protected:
    void SpeakLocked(const QString& text, int) override {
        speaking = true;
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::lock_guard lock(mutex);
        said.append({text, Names(), begin, std::chrono::steady_clock::now()});
        speaking = false;
    }
};

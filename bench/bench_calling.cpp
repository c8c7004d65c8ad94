// The desk's main job, measured on the hospital-sized demo database with the real main window
// on Qt's offscreen platform: Enter in the queue field to the name shown, against the very
// same statements sent back to back by a bare Connector/C loop; the call button to the first
// audio handed to the sound output; the real-time factor of synthesis; the window's thread
// while a long sentence is synthesised and written on another. Prints figures only.
//
// Environment: as for scripts/db-start; VARNEL_BENCH_DB (default hos_bench),
// VARNEL_BENCH_ROUNDS (default 3000).
#include "BareClient.h"
#include "BenchDesk.h"

#include "platform/AppPaths.h"
#include "app/VarnelApplication.h"
#include "app/start_u.h"
#include "calling/CallingPanel.h"
#include "calling/Sentences.h"
#include "calling/call_queue_multiple_u.h"
#include "calling/open_call_voice_u.h"
#include "data/DSDMu.h"
#include "data/StoredPassword.h"
#include "platform/Report.h"
#include "platform/Speech.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The longest gap, in ms, between two ticks of a 10 ms timer on this (the window's) thread
// while another thread speaks a long Thai sentence into the folder as the announcer does; on
// every tick the windows' voice calls are made: the list, then a choice.
double UiStallDuringSpeechMs(const QString& folder) {
    constexpr int kVoice = 2;
    TSpeechOptions options;
    options.outputFolder = folder;
    QString sentence;
    const char* const names[] = {"สมชาย  ใจดี", "ประภัสสรวรรณ  ศรีสุวรรณรัตนากุล", "วิไลวรรณ  แก้วมณี",
                                 "ธนากร  บุญประเสริฐ", "กิตติพัฒน์  วงศ์สวัสดิ์"};
    for (int i = 0; i < 5; ++i) {
        sentence += CallByNameSentence(QStringLiteral("คุณ"), QString::fromUtf8(names[i]),
                                       QStringLiteral("ห้องตรวจอายุรกรรม %1").arg(i + 1)) +
                    QLatin1Char(' ');
    }
    // Starts the engine and loads the Thai reader's dictionary, which are not the stall.
    const double seconds = MeasureSynthesis(sentence, kVoice).audioSeconds;
    std::printf("sentence spoken during the ticks: %.1f s of audio\n", seconds);

    QEventLoop loop;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    Clock::time_point last{};
    double longest = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (last != Clock::time_point{}) {
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        }
        last = now;
        std::unique_ptr<TSpeechVoice> voice = CreateSpeechVoice(options);
        voice->Voices();
        voice->SetVoice(kVoice);
    });
    std::exception_ptr failed;
    ticks.start();
    std::thread speaker([&] {
        try {
            std::unique_ptr<TSpeechVoice> voice = CreateSpeechVoice(options);
            voice->SetVoice(kVoice);
            voice->Speak(sentence);
        } catch (...) {
            failed = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    speaker.join();
    ticks.stop();
    if (failed) {
        std::rethrow_exception(failed);
    }
    return longest;
}

} // namespace

int main(int argc, char** argv) {
    BenchWindowsOffscreen();
    TVarnelApplication app(argc, argv);
    const QString database = Env("VARNEL_BENCH_DB", "hos_bench");
    // Fewer rounds scatter widely on a small machine.
    const int rounds = Env("VARNEL_BENCH_ROUNDS", "3000").toInt();

    try {
        BareClient bare(database);
        // The benchmark database keeps the visits of the day it was made; today's desk needs
        // visits dated today.
        if (bare.Column("select count(*) from ovst where vstdate=curdate()").value(0) == "0") {
            std::printf("moving the latest day's visits to today\n");
            bare.Run("update ovst set vstdate=curdate() where vstdate=(select d from (select "
                     "max(vstdate) as d from ovst) latest)");
        }
        bare.Run("select sum(length(fname)) from patient");
        const QList<QByteArray> queues =
            bare.Column("select oqueue from ovst where vstdate=curdate() and oqueue is not null "
                        "group by oqueue "
                        "having count(*)=1");
        std::printf("database %s: %lld queue numbers today; %d rounds\n", qPrintable(database),
                    static_cast<long long>(queues.size()), rounds);

        QTemporaryDir folder;
        SetFilesFolder(folder.path());
        WriteBenchSettings(folder.path(), database,
                           QStringLiteral("[SPEECH]\ndevice=file:'%1',raw\n")
                               .arg(folder.filePath(QStringLiteral("played.raw"))));

        Tstart_f desk;
        ShowReadyDesk(desk);
        QElapsedTimer wait;

        // Enter to the name shown; the statements the panel sent are replayed bare.
        QList<QByteArray> sent;
        TDbSession::SetStatementObserver(
            [&sent](const QString&, const QByteArray& statement) { sent << statement; });
        std::vector<double> panel;
        std::vector<double> plain;
        size_t statements = 0;
        for (int round = -50; round < rounds; ++round) {
            const QString queue = QString::fromLatin1(
                queues.at(QRandomGenerator::global()->bounded(static_cast<int>(queues.size()))));
            desk.panel->QEdit->setText(queue);
            sent.clear();
            const auto start = Clock::now();
            QTest::keyClick(desk.panel->QEdit, Qt::Key_Return);
            const auto shown = Clock::now();
            if (desk.panel->dxEdit3->text().isEmpty()) {
                throw std::runtime_error("no name shown for queue " + queue.toStdString());
            }
            const QList<QByteArray> replay = sent;
            const auto bareStart = Clock::now();
            for (const QByteArray& statement : replay) {
                bare.Run(statement);
            }
            const auto bareEnd = Clock::now();
            if (round >= 0) {
                panel.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
                plain.push_back(
                    std::chrono::duration<double, std::milli>(bareEnd - bareStart).count());
                statements = static_cast<size_t>(replay.size());
            }
        }
        TDbSession::SetStatementObserver({});

        // The call button to the first audio handed to the sound output.
        std::atomic<long long> firstAudio{0};
        SetFirstAudioObserver([&firstAudio] {
            firstAudio = std::chrono::duration_cast<std::chrono::microseconds>(
                             Clock::now().time_since_epoch())
                             .count();
        });
        std::vector<double> toAudio;
        desk.panel->call_api->setChecked(true);
        for (int call = 0; call < 15; ++call) {
            desk.panel->QEdit->setText(QString::fromLatin1(queues.at(call)));
            QTest::keyClick(desk.panel->QEdit, Qt::Key_Return);
            firstAudio = 0;
            const long long clicked = std::chrono::duration_cast<std::chrono::microseconds>(
                                          Clock::now().time_since_epoch())
                                          .count();
            desk.panel->cxButton_call->click();
            wait.restart();
            while (firstAudio == 0 && wait.elapsed() < 10000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            while (wait.elapsed() < 10000) { // let the announcement finish and close
                bool pending = false;
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    pending = pending || dynamic_cast<Topen_call_voice_f*>(widget) != nullptr;
                }
                if (!pending) {
                    break;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            if (firstAudio == 0) {
                throw std::runtime_error("no audio reached the sound output");
            }
            toAudio.push_back(static_cast<double>(firstAudio - clicked) / 1000.0 - 100.0);
        }
        SetFirstAudioObserver({});

        // Five slots called with one button, spoken into a folder: from the button to the last
        // sentence written, less the slots' half second and the sentences' own synthesis.
        const QString spokenFolder = folder.filePath(QStringLiteral("spoken"));
        WriteBenchSettings(folder.path(), database,
                           QStringLiteral("[SPEECH]\noutput=%1\n").arg(spokenFolder));
        std::vector<double> multiOverhead;
        {
            Tcall_queue_multiple_f multiple(desk.DSDM(), desk.Announcer());
            multiple.back_department_name = QStringLiteral("จุดซักประวัติ");
            multiple.show();
            multiple.call_api->setChecked(true);
            MeasureSynthesis(QStringLiteral("ขอเชิญ"), multiple.Voice());
            int written = 0;
            for (int round = 0; round < 12; ++round) {
                QStringList sentences;
                for (int i = 0; i < Tcall_queue_multiple_f::kSlots; ++i) {
                    Tcall_queue_multiple_f::TSlot& slot = multiple.Slot(i);
                    slot.oqueue->setText(
                        QString::fromLatin1(queues.at((round * 5 + i) % queues.size())));
                    QTest::keyClick(slot.oqueue, Qt::Key_Return);
                    const QString title =
                        desk.DSDM().QueryMainValue(kTitleStatement, {slot.hn->text()}).toString();
                    sentences << CallByNameSentence(title, slot.ptname->text(),
                                                    multiple.back_department_name);
                }
                const auto start = Clock::now();
                multiple.cxButton2->click();
                written += Tcall_queue_multiple_f::kSlots;
                const QString last =
                    QDir(spokenFolder)
                        .filePath(QStringLiteral("%1.wav").arg(written, 4, 10, QLatin1Char('0')));
                wait.restart();
                while (!QFile::exists(last) && wait.elapsed() < 20000) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                }
                const auto end = Clock::now();
                if (!QFile::exists(last)) {
                    throw std::runtime_error("the five slots were not all spoken");
                }
                while (multiple.Announcing() > 0 && wait.elapsed() < 20000) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                }
                double synthesisMs = 0;
                for (const QString& sentence : sentences) {
                    synthesisMs +=
                        MeasureSynthesis(sentence, multiple.Voice()).synthesisSeconds * 1000.0;
                }
                if (round >= 2) {
                    multiOverhead.push_back(
                        std::chrono::duration<double, std::milli>(end - start).count() - 500.0 -
                        synthesisMs);
                }
            }
        }

        const QString byName = CallByNameSentence(
            QStringLiteral("ด.ช."), QStringLiteral("สมชาย  ใจดี"), QStringLiteral("จุดซักประวัติ"));
        const QString byNumber =
            CallByNumberSentence(QStringLiteral("12"), QStringLiteral("จุดซักประวัติ"));
        MeasureSynthesis(byName, 2); // the engine's start-up is not synthesis
        double synthesis = 0;
        double audio = 0;
        for (int i = 0; i < 20; ++i) {
            for (const QString& sentence : {byName, byNumber}) {
                const TSynthesisTiming timing = MeasureSynthesis(sentence, 2);
                synthesis += timing.synthesisSeconds;
                audio += timing.audioSeconds;
            }
        }
        const double uiStall = UiStallDuringSpeechMs(folder.filePath(QStringLiteral("stall")));

        std::printf("statements per Enter: %zu\n", statements);
        std::printf("enter_to_name_p50_ms: %.3f\n", Percentile(panel, 0.5));
        std::printf("enter_to_name_p99_ms: %.3f\n", Percentile(panel, 0.99));
        std::printf("enter_to_name_bare_p50_ms: %.3f\n", Percentile(plain, 0.5));
        std::printf("enter_to_name_bare_p99_ms: %.3f\n", Percentile(plain, 0.99));
        std::printf("enter_to_name_ratio: %.3f\n", Percentile(panel, 0.5) / Percentile(plain, 0.5));
        std::printf("call_to_first_audio_ms: %.1f\n", Percentile(toAudio, 0.5));
        std::printf("synthesis_rtf: %.5f\n", synthesis / audio);
        std::printf("ui_stall_during_speech_ms: %.1f\n", uiStall);
        std::printf("multi_call_overhead_ms: %.1f\n", Percentile(multiOverhead, 0.5));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

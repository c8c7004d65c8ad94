// The desk's main job, measured on the hospital-sized demo database with the real main window
// on Qt's offscreen platform: Enter in the queue field to the name shown, against the very
// same statements sent back to back by a bare Connector/C loop; the call button to the first
// audio handed to the sound output; the real-time factor of synthesis; the window's thread
// while a long sentence is synthesised and written on another. Prints figures only.
//
// Before the Enter rounds the server is let settle after a load (purge, flushing, a buffer
// pool load) and the rows the rounds read are read through once; the desk and the bare client
// then take turns, in blocks that are done again when other programs took the processors. The
// ratio of the two is taken block by block.
//
// Environment: as for scripts/db-start; VARNEL_BENCH_DB (default hos_bench),
// VARNEL_BENCH_ROUNDS (default 3000).
#include "BareClient.h"
#include "BenchDesk.h"

#include "app/VarnelApplication.h"
#include "app/start_u.h"
#include "calling/CallingPanel.h"
#include "calling/Sentences.h"
#include "calling/call_queue_multiple_u.h"
#include "calling/open_call_voice_u.h"
#include "data/DSDMu.h"
#include "data/StoredPassword.h"
#include "platform/AppPaths.h"
#include "platform/Report.h"
#include "platform/Speech.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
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

long long StatusNumber(BareClient& bare, const char* name) {
    return bare
        .Column(QByteArray("select variable_value from information_schema.global_status "
                           "where variable_name='") +
                name + "'")
        .value(0)
        .toLongLong();
}

// The machine's processor time so far, in clock ticks (Linux): idle, all, and what tasks ran
// (user and system time; interrupts, which the loopback traffic of the rounds itself causes,
// and time taken by the host apart).
struct TProcessorTimes {
    long long idle = 0;
    long long all = 0;
    long long tasks = 0;
};

TProcessorTimes ProcessorTimes() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    // cpu user nice system idle iowait irq softirq steal guest guest_nice
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    TProcessorTimes times;
    for (qsizetype i = 1; i < fields.size() && i <= 8; ++i) {
        const long long ticks = fields.at(i).toLongLong();
        times.all += ticks;
        times.idle += i == 4 || i == 5 ? ticks : 0;
        times.tasks += i <= 3 ? ticks : 0;
    }
    return times;
}

QByteArray LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0) : QByteArray("?");
}

// Processor time, in clock ticks: the machine's (tasks' and all), this process's and the
// database server's.
struct TLoad {
    long long busy = 0;
    long long all = 0;
    long long own = 0;
    long long server = 0;
};

long long ProcessTicks(const QByteArray& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // After the name in parentheses: state, then utime and stime at 12th and 13th place.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// The server's process id when it runs on this machine (loopback), else empty.
QByteArray ServerPid(BareClient& bare) {
    QFile file(QString::fromUtf8(bare.Column("select @@pid_file").value(0)));
    const QByteArray pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    return !pid.isEmpty() && QFile::exists(QStringLiteral("/proc/%1").arg(QString::fromLatin1(pid)))
               ? pid
               : QByteArray();
}

TLoad MachineLoad(const QByteArray& serverPid) {
    const TProcessorTimes times = ProcessorTimes();
    return {times.tasks, times.all, ProcessTicks("self"),
            serverPid.isEmpty() ? 0 : ProcessTicks(serverPid)};
}

// Processors taken by other programs than this one and the server between two readings.
double OthersBetween(const TLoad& before, const TLoad& after) {
    const long long all = after.all - before.all;
    if (all <= 0) {
        return 0;
    }
    const long long others =
        (after.busy - before.busy) - (after.own - before.own) - (after.server - before.server);
    return double(std::max(0LL, others)) / double(all) * std::max(1, QThread::idealThreadCount());
}

// Waits, two minutes at most, until the server has done the work a load or an update left
// behind (no undo left to purge, no buffer pool load under way, no page flushed) and the
// machine has a processor's worth of time to spare, for two seconds running. Returns the
// seconds waited.
double SettleServer(BareClient& bare) {
    constexpr auto kPoll = std::chrono::milliseconds(250);
    constexpr int kQuietPolls = 8;
    const int processors = std::max(1, QThread::idealThreadCount());
    const auto start = Clock::now();
    long long flushed = StatusNumber(bare, "INNODB_BUFFER_POOL_PAGES_FLUSHED");
    auto times = ProcessorTimes();
    int quiet = 0;
    double spare = 0;
    while (quiet < kQuietPolls && Clock::now() - start < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(kPoll);
        const long long history = StatusNumber(bare, "INNODB_HISTORY_LIST_LENGTH");
        const long long nowFlushed = StatusNumber(bare, "INNODB_BUFFER_POOL_PAGES_FLUSHED");
        const bool loading =
            bare.Column("select variable_value from information_schema.global_status where "
                        "variable_name='INNODB_BUFFER_POOL_LOAD_STATUS'")
                .value(0)
                .startsWith("Loaded ");
        const auto nowTimes = ProcessorTimes();
        const long long all = nowTimes.all - times.all;
        spare = all > 0 ? double(nowTimes.idle - times.idle) / double(all) * processors : 1.0;
        quiet = history == 0 && nowFlushed == flushed && !loading && spare >= 0.9 ? quiet + 1 : 0;
        flushed = nowFlushed;
        times = nowTimes;
    }
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("server %s after %.1f s (history list %lld, dirty pages %lld; processors "
                "spare %.1f of %d, load average %s)\n",
                quiet >= kQuietPolls ? "settled" : "still busy", waited,
                StatusNumber(bare, "INNODB_HISTORY_LIST_LENGTH"),
                StatusNumber(bare, "INNODB_BUFFER_POOL_PAGES_DIRTY"), spare, processors,
                LoadAverage().constData());
    return waited;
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
        SettleServer(bare);
        // The tables the rounds read, read through: every patient row, and today's visits by
        // the index the queue lookup takes and then by their rows.
        bare.Run("select sum(length(fname)) from patient");
        bare.Run("select count(*), sum(length(hn)) from ovst force index (ix_ovst_vstdate_oqueue) "
                 "where vstdate=curdate()");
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
        const auto enter = [&desk, &sent](const QString& queue) {
            desk.panel->QEdit->setText(queue);
            sent.clear();
            const auto start = Clock::now();
            QTest::keyClick(desk.panel->QEdit, Qt::Key_Return);
            const auto shown = Clock::now();
            if (desk.panel->dxEdit3->text().isEmpty()) {
                throw std::runtime_error("no name shown for queue " + queue.toStdString());
            }
            return std::chrono::duration<double, std::milli>(shown - start).count();
        };
        const auto replay = [&bare](const QList<QByteArray>& statements) {
            const auto start = Clock::now();
            for (const QByteArray& statement : statements) {
                bare.Run(statement);
            }
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        std::vector<QString> chosen;
        for (int round = 0; round < rounds; ++round) {
            chosen.push_back(QString::fromLatin1(
                queues.at(QRandomGenerator::global()->bounded(static_cast<int>(queues.size())))));
        }
        // Each queue of the rounds once, desk and bare, untimed: the index entries and rows the
        // rounds read are in the server's cache before any round is timed, and the statements
        // each Enter sends are known, so the bare client may go first.
        QHash<QString, QList<QByteArray>> statementsOf;
        for (const QString& queue : chosen) {
            if (!statementsOf.contains(queue)) {
                enter(queue);
                statementsOf.insert(queue, sent);
                replay(sent);
            }
        }
        // The desk and the bare client take turns at going first on a queue, so neither is
        // always the one that meets the other's leftovers. The rounds go in blocks; a block
        // during which other programs took a share of the processors is done again (the desk
        // hands each statement to a thread of its own, and suffers more from a busy machine
        // than the bare loop), a few times at most.
        const QByteArray serverPid = ServerPid(bare);
        constexpr int kBlock = 100;
        constexpr double kOthersMax = 0.2; // processors
        const int blocks = std::max(1, rounds / kBlock);
        std::vector<double> panel;
        std::vector<double> plain;
        std::vector<double> disturbedPanel;
        std::vector<double> disturbedPlain;
        // Each block's desk median over its bare median: the two take turns within a block,
        // so a shift of the machine's speed that lasts seconds (it does, on a small virtual
        // machine) moves both sides of a block's ratio alike.
        std::vector<double> blockRatios;
        std::vector<double> disturbedRatios;
        size_t statements = 0;
        int differed = 0;
        int kept = 0;
        int disturbed = 0;
        for (int block = 0; kept < blocks && block < 3 * blocks; ++block) {
            std::vector<double> blockPanel;
            std::vector<double> blockPlain;
            const TLoad before = MachineLoad(serverPid);
            for (int i = 0; i < kBlock; ++i) {
                const QString& queue = chosen.at(size_t(block * kBlock + i) % chosen.size());
                const QList<QByteArray>& known = statementsOf.value(queue);
                if (i % 2 == 0) {
                    blockPanel.push_back(enter(queue));
                    blockPlain.push_back(replay(known));
                } else {
                    blockPlain.push_back(replay(known));
                    blockPanel.push_back(enter(queue));
                }
                differed += sent != known ? 1 : 0;
                statements = static_cast<size_t>(known.size());
            }
            const double others = OthersBetween(before, MachineLoad(serverPid));
            const bool quiet = serverPid.isEmpty() || others <= kOthersMax;
            std::vector<double>& toPanel = quiet ? panel : disturbedPanel;
            std::vector<double>& toPlain = quiet ? plain : disturbedPlain;
            toPanel.insert(toPanel.end(), blockPanel.begin(), blockPanel.end());
            toPlain.insert(toPlain.end(), blockPlain.begin(), blockPlain.end());
            (quiet ? blockRatios : disturbedRatios)
                .push_back(Percentile(blockPanel, 0.5) / Percentile(blockPlain, 0.5));
            if (quiet) {
                ++kept;
            } else {
                ++disturbed;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        std::printf("blocks of %d rounds: %d kept, %d done again as other programs took more "
                    "than %.1f processors%s\n",
                    kBlock, kept, disturbed, kOthersMax,
                    serverPid.isEmpty() ? " (server's process not found: none done again)" : "");
        if (kept * 2 < blocks) {
            std::printf("the machine stayed busy: the figures below include the busy blocks\n");
            panel.insert(panel.end(), disturbedPanel.begin(), disturbedPanel.end());
            plain.insert(plain.end(), disturbedPlain.begin(), disturbedPlain.end());
            blockRatios.insert(blockRatios.end(), disturbedRatios.begin(), disturbedRatios.end());
        }
        if (differed > 0) {
            std::printf("rounds whose statements differed from the first Enter: %d\n", differed);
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
        std::printf("enter_to_name_ratio: %.3f\n", Percentile(blockRatios, 0.5));
        std::printf("enter_to_name_ratio_blocks_p10_p90: %.3f %.3f\n", Percentile(blockRatios, 0.1),
                    Percentile(blockRatios, 0.9));
        std::printf("enter_to_name_ratio_of_medians: %.3f\n",
                    Percentile(panel, 0.5) / Percentile(plain, 0.5));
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

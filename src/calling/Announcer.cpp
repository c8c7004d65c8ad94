#include "calling/Announcer.h"

#include "calling/Sentences.h"
#include "data/DSDMu.h"
#include "platform/Diagnostics.h"
#include "platform/Report.h"
#include "platform/Threads.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Calls are named in the diagnostics log by this counter of the program's run, never by patient.
std::atomic<quint64> lastCall{0};

using SteadyClock = std::chrono::steady_clock;

} // namespace

struct TAnnouncer::TPlace {
    enum class State { Reserved, Ready, GivenUp };
    quint64 call = 0;
    SteadyClock::time_point readyAt; // its sentences were queued
    std::weak_ptr<TSpeaker> speaker;
    // Guarded by the speaker's mutex.
    State state = State::Reserved;
    // Written before the place becomes ready, read by the speaking thread after.
    QStringList sentences;
    QList<QList<TThaiSpan>> names; // of each sentence
    int voice = -1;
    TSpeechOptions options;
    std::function<void(const QString& error)> finished;
    std::optional<TCallLogRow> logRow;
};

struct TAnnouncer::TSpeaker {
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable finishedChanged;
    std::deque<std::shared_ptr<TPlace>> order;
    QObject* ui = nullptr; // where results are posted; null once the announcer is going away
    int pending = 0;       // places taken and not yet done with
    bool stop = false;
    bool started = false;
    bool finished = false;
    std::thread thread;

    void Loop() {
        for (;;) {
            std::shared_ptr<TPlace> head;
            bool ready = false;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] {
                    return stop ||
                           (!order.empty() && order.front()->state != TPlace::State::Reserved);
                });
                if (stop) {
                    break;
                }
                head = std::move(order.front());
                order.pop_front();
                ready = head->state == TPlace::State::Ready;
            }
            if (ready) {
                Speak(*head);
            }
            std::lock_guard lock(mutex);
            --pending;
        }
        std::lock_guard lock(mutex);
        finished = true;
        finishedChanged.notify_all();
    }

    void Speak(TPlace& place) {
        const SteadyClock::time_point started = SteadyClock::now();
        Diagnostics::Info("call.speech_started",
                          {{"call", place.call},
                           {"waited_ms", Diagnostics::Ms(started - place.readyAt)},
                           {"sentences", int(place.sentences.size())}});
        if (place.logRow) {
            // Logged as its speaking begins, so the waiting room sees it as it is heard. The
            // log's write is queued on the user-interface thread; speech never waits for it.
            std::lock_guard lock(mutex);
            if (ui) {
                QMetaObject::invokeMethod(
                    ui,
                    [announcer = static_cast<TAnnouncer*>(ui), row = *place.logRow] {
                        if (announcer->callLog_) {
                            announcer->callLog_->Add(row);
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
        QString error;
        try {
            std::unique_ptr<TSpeechVoice> voice = CreateSpeechVoice(place.options);
            voice->SetVoice(place.voice);
            if (place.options.chime && !place.sentences.isEmpty() && !Stopping()) {
                voice->Chime();
            }
            for (qsizetype s = 0; s < place.sentences.size(); ++s) {
                for (int i = 0; i < std::max(place.options.repeat, 1); ++i) {
                    if (Stopping()) {
                        // The program is ending: the rest of the call is dropped.
                        Diagnostics::Info("call.cut_short", {{"call", place.call}});
                        return;
                    }
                    voice->Speak(place.sentences[s], place.names.value(s));
                }
            }
        } catch (const std::exception& e) {
            error = ErrorText(e);
        }
        const long long speechMs = Diagnostics::Ms(SteadyClock::now() - started);
        if (error.isEmpty()) {
            Diagnostics::Info("call.sound_done", {{"call", place.call}, {"ms", speechMs}});
        } else {
            Diagnostics::Info("call.sound_failed",
                              {{"call", place.call},
                               {"ms", speechMs},
                               {"error", Diagnostics::WithoutPatientData(error)}});
        }
        std::lock_guard lock(mutex);
        if (ui && place.finished) {
            QMetaObject::invokeMethod(
                ui, [finished = std::move(place.finished), error] { finished(error); },
                Qt::QueuedConnection);
        }
    }

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stop;
    }

    void Start(const std::shared_ptr<TSpeaker>& self) {
        if (!started) {
            started = true;
            thread = std::thread([self] { self->Loop(); });
        }
    }
};

TAnnouncer::TPlaceHandle::TPlaceHandle(TPlaceHandle&& other) noexcept
    : place_(std::move(other.place_)) {}

TAnnouncer::TPlaceHandle& TAnnouncer::TPlaceHandle::operator=(TPlaceHandle&& other) noexcept {
    if (this != &other) {
        GiveUp();
        place_ = std::move(other.place_);
    }
    return *this;
}

TAnnouncer::TPlaceHandle::~TPlaceHandle() {
    GiveUp();
}

void TAnnouncer::TPlaceHandle::GiveUp() {
    if (!place_) {
        return;
    }
    if (std::shared_ptr<TSpeaker> speaker = place_->speaker.lock()) {
        std::lock_guard lock(speaker->mutex);
        if (place_->state == TPlace::State::Reserved) {
            place_->state = TPlace::State::GivenUp;
            speaker->changed.notify_all();
            Diagnostics::Info("call.given_up", {{"call", place_->call}});
        }
    }
    place_.reset();
}

TAnnouncer::TAnnouncer(TDSDM& dm, std::function<TSpeechOptions()> speechOptions, QObject* parent)
    : QObject(parent), dm_(dm), speechOptions_(std::move(speechOptions)),
      speaker_(std::make_shared<TSpeaker>()) {
    speaker_->ui = this;
}

TAnnouncer::~TAnnouncer() {
    TSpeaker& speaker = *speaker_;
    std::unique_lock lock(speaker.mutex);
    speaker.ui = nullptr;
    speaker.stop = true;
    speaker.changed.notify_all();
    if (!speaker.started) {
        return;
    }
    // A sound output that stalls must not hold up the program's end: the speaking thread owns
    // what it uses and is left to finish on its own.
    JoinOrLeave(speaker.thread, lock, speaker.finishedChanged, speaker.finished);
}

TAnnouncer::TPlaceHandle TAnnouncer::TakePlace() {
    auto place = std::make_shared<TPlace>();
    place->speaker = speaker_;
    place->call = ++lastCall;
    {
        std::lock_guard lock(speaker_->mutex);
        speaker_->order.push_back(place);
        ++speaker_->pending;
        speaker_->Start(speaker_);
    }
    TPlaceHandle handle;
    handle.place_ = std::move(place);
    return handle;
}

QStringList TAnnouncer::Sentences(const TCall& call, QList<QList<TThaiSpan>>* names) {
    return Compose(call, names, nullptr);
}

QStringList TAnnouncer::Compose(const TCall& call, QList<QList<TThaiSpan>>* names,
                                QString* spokenNumber) {
    const QString title = dm_.QueryMainValue(kTitleStatement, {call.hn}).toString();
    const QString number =
        call.numberGiven ? call.number
                         : dm_.QueryMainValue(kDepartmentQueueStatement, {call.vn}).toString();
    QStringList sentences;
    if (!call.hn.isEmpty()) {
        if (call.byName) {
            sentences << CallByNameSentence(title, call.name, call.servicePoint);
            if (names) {
                names->append(QList<TThaiSpan>{CallByNameSentenceName(title, call.name)});
            }
        }
        if (call.byNumber) {
            sentences << CallByNumberSentence(number, call.servicePoint);
            if (names) {
                names->append(QList<TThaiSpan>());
            }
        }
    }
    if (spokenNumber) {
        *spokenNumber = number;
    }
    return sentences;
}

void TAnnouncer::Announce(TPlaceHandle& place, const TCall& call, QObject* context,
                          std::function<void()> done,
                          std::function<void(const QString& error)> failed) {
    if (!place.place_) {
        throw EVarnelError(QStringLiteral("An announcement was made without its place."));
    }
    // The place as it is now: the handle may be handed another place while the statements
    // below wait and let events run, and that one belongs to another call.
    const std::shared_ptr<TPlace> target = place.place_;
    const TSpeechOptions options = speechOptions_();
    CreateSpeechVoice(options)->SetVoice(call.voice);
    QList<QList<TThaiSpan>> names;
    QString number;
    const SteadyClock::time_point lookupBegan = SteadyClock::now();
    QStringList sentences;
    try {
        sentences = Compose(call, &names, &number);
    } catch (const std::exception&) {
        Diagnostics::Info(
            "call.lookup_failed",
            {{"call", target->call}, {"ms", Diagnostics::Ms(SteadyClock::now() - lookupBegan)}});
        throw;
    }
    const SteadyClock::time_point lookedUp = SteadyClock::now();
    Diagnostics::Info("call.looked_up", {{"call", target->call},
                                         {"ms", Diagnostics::Ms(lookedUp - lookupBegan)},
                                         {"by_name", call.byName},
                                         {"by_number", call.byNumber},
                                         {"sentences", int(sentences.size())}});
    // One row for the whole call: the number when it was said (the board shows the number and
    // reads the masked name by the HN itself), else that the name was said.
    std::optional<TCallLogRow> logRow;
    if (callLog_ && !sentences.isEmpty()) {
        const TCallLogSettings logSettings = callLog_->Settings();
        if (logSettings.logCalls) {
            logRow.emplace();
            logRow->desk = logSettings.desk;
            logRow->servicePoint = call.servicePoint;
            logRow->byNumber = call.byNumber;
            logRow->number = call.byNumber ? number.trimmed() : QString();
            logRow->vn = call.vn;
            logRow->hn = call.hn;
            logRow->call = target->call;
        }
    }

    auto finished = [context = QPointer<QObject>(context), done = std::move(done),
                     failed = std::move(failed)](const QString& error) {
        if (!error.isEmpty()) {
            if (failed && context) {
                failed(error);
            } else {
                ShowMessage(error);
            }
        }
        if (context && done) {
            done();
        }
    };
    std::lock_guard lock(speaker_->mutex);
    // Each place is filled once: one given up meanwhile (its window went) speaks nothing, and
    // one already filled is never written again while the speaking thread may be reading it.
    if (target->state != TPlace::State::Reserved) {
        Diagnostics::Info("call.not_spoken", {{"call", target->call}});
        QMetaObject::invokeMethod(
            this, [finished = std::move(finished)] { finished(QString()); }, Qt::QueuedConnection);
        return;
    }
    target->sentences = std::move(sentences);
    target->names = std::move(names);
    target->voice = call.voice;
    target->options = options;
    target->logRow = std::move(logRow);
    target->finished = std::move(finished);
    target->readyAt = lookedUp;
    target->state = TPlace::State::Ready;
    speaker_->changed.notify_all();
}

int TAnnouncer::Pending() const {
    std::lock_guard lock(speaker_->mutex);
    return speaker_->pending;
}

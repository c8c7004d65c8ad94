#include "platform/PlaybackDeadline.h"

#include "platform/Threads.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> playbackMargin{kPlaybackMarginMilliseconds};

// One announcement handed to its playing thread, shared with it: when Speak gives up, the
// thread goes on owning the output, the audio and the text, however late it returns.
struct TPlayback {
    std::unique_ptr<TSoundOutput> output;
    TAudio audio;
    QString text;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
};

} // namespace

void PlayWithDeadline(std::unique_ptr<TSoundOutput> output, TAudio audio, const QString& text) {
    const std::chrono::milliseconds allowed(std::llround(audio.Seconds() * 1000) +
                                            playbackMargin.load());
    const long long seconds = (allowed.count() + 999) / 1000;
    const QString stalled =
        QStringLiteral("The sound output (%1) stopped answering: nothing was heard for %2 %3.")
            .arg(output->Name())
            .arg(seconds)
            .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
    auto playback = std::make_shared<TPlayback>();
    playback->output = std::move(output);
    playback->audio = std::move(audio);
    playback->text = text;

    std::thread player;
    try {
        player = std::thread([playback] {
            std::exception_ptr error;
            try {
                playback->output->Play(playback->audio, playback->text);
            } catch (...) {
                error = std::current_exception();
            }
            // Closed within the deadline, so the device is free once Speak returns.
            playback->output.reset();
            std::lock_guard lock(playback->mutex);
            playback->error = error;
            playback->done = true;
            playback->finished.notify_all();
        });
    } catch (const std::system_error& e) {
        throw ESpeechError(QStringLiteral("The sound output (%1) cannot be started: %2")
                               .arg(playback->output->Name(), QString::fromLocal8Bit(e.what())));
    }
    std::unique_lock lock(playback->mutex);
    // Past the deadline nothing waits for it again, not even the program's exit.
    if (!JoinOrLeave(player, lock, playback->finished, playback->done, allowed)) {
        throw ESpeechError(stalled);
    }
    if (playback->error) {
        std::rethrow_exception(playback->error);
    }
}

int SetPlaybackMargin(int milliseconds) {
    return playbackMargin.exchange(milliseconds);
}

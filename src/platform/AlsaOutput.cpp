#include "platform/AlsaOutput.h"

#include "platform/SpeechObservers.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>

namespace {

struct TClosePcm {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using TPcmHandle = std::unique_ptr<snd_pcm_t, TClosePcm>;

// An ALSA playback handle.
class TPcm {
public:
    explicit TPcm(const QString& device) : device_(device) {
        // Opened without waiting, so a device held by another program is reported as busy at
        // once instead of holding up the calling desk; writing then waits as usual.
        snd_pcm_t* opened = nullptr;
        int error = snd_pcm_open(&opened, device.toUtf8().constData(), SND_PCM_STREAM_PLAYBACK,
                                 SND_PCM_NONBLOCK);
        if (error < 0) {
            ThrowNoOutput(error);
        }
        pcm_.reset(opened);
        error = snd_pcm_nonblock(pcm_.get(), 0);
        if (error < 0) {
            ThrowNoOutput(error);
        }
    }
    TPcm(const TPcm&) = delete;
    TPcm& operator=(const TPcm&) = delete;

    void Play(const TAudio& audio) {
        int error =
            snd_pcm_set_params(pcm_.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               unsigned(audio.sampleRate), 1, kLatencyMicroseconds);
        if (error < 0) {
            ThrowNoOutput(error);
        }
        const int16_t* next = audio.samples.data();
        snd_pcm_uframes_t left = audio.samples.size();
        int failuresInARow = 0;
        NotifyFirstAudio();
        while (left > 0) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), next, left);
            if (written < 0) {
                // An underrun or a suspend is recovered; a device that keeps failing or has
                // gone is reported.
                if (++failuresInARow > kMaxFailuresInARow ||
                    snd_pcm_recover(pcm_.get(), int(written), 1) < 0) {
                    ThrowFailed(int(written));
                }
                continue;
            }
            failuresInARow = 0;
            next += written;
            left -= snd_pcm_uframes_t(written);
        }
        error = snd_pcm_drain(pcm_.get());
        if (error < 0) {
            ThrowFailed(error);
        }
    }

private:
    static constexpr unsigned kLatencyMicroseconds = 200000;
    static constexpr int kMaxFailuresInARow = 5;

    [[noreturn]] void ThrowNoOutput(int error) const {
        throw ESpeechError(QStringLiteral("No sound output (%1): %2")
                               .arg(device_, QString::fromUtf8(snd_strerror(error))));
    }
    [[noreturn]] void ThrowFailed(int error) const {
        throw ESpeechError(QStringLiteral("The sound output (%1) failed while speaking: %2")
                               .arg(device_, QString::fromUtf8(snd_strerror(error))));
    }

    QString device_;
    TPcmHandle pcm_; // closed on every way out, the constructor's throws included
};

class TAlsaOutput final : public TSoundOutput {
public:
    explicit TAlsaOutput(const QString& device)
        : device_(device.isEmpty() ? QStringLiteral("default") : device) {}
    // The device is opened here, on the playing thread, so a device that hangs while opening
    // is under the deadline too; it is closed before Play returns.
    void Play(const TAudio& audio, const QString&) override { TPcm(device_).Play(audio); }
    QString Name() const override { return device_; }

private:
    QString device_;
};

} // namespace

std::unique_ptr<TSoundOutput> CreateAlsaOutput(const QString& device) {
    return std::make_unique<TAlsaOutput>(device);
}

void ProbeAlsaDevice(const QString& device) {
    const TPcm opened(device);
}

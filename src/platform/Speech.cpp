/*
 * Connects the voice objects to their sound outputs and to the settings they are built from. Speak
 * and Chime take the process-wide announcement lock and hand over to the subclass; the espeak-ng
 * voice synthesises the text, makes a fresh output through CreateSoundOutput and plays it with a
 * deadline. Tests and benchmarks can swap the factories and observers at run time; each is copied
 * under its mutex and called once the mutex is released.
 */
#include "platform/Speech.h"

#include "platform/AlsaOutput.h"
#include "platform/Chime.h"
#include "platform/IniFile.h"
#include "platform/PlaybackDeadline.h"
#include "platform/SpeechEngine.h"
#include "platform/SpeechObservers.h"
#include "platform/WavFolderOutput.h"
#include "thai/ThaiFrontEnd.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <mutex>
#include <utility>

namespace {

// Held for a whole announcement, whichever voice object or thread speaks it. Taken before the
// espeak-ng library's own lock, never after it.
std::mutex announcementMutex;

// Guards both installed factories; CreateSpeechVoice and CreateSoundOutput copy one under it and
// call the copy unlocked, so a slow factory blocks no other caller.
std::mutex factoryMutex;
TSpeechVoiceFactory installedFactory;
TSoundOutputFactory installedOutputFactory;

// An observer that tests or benchmarks put in place and the speaking threads call.
class TObserverSlot {
public:
    // Swaps the new observer in and returns the one it replaced, so a test can put the old one
    // back afterwards.
    std::function<void()> Replace(std::function<void()> observer) {
        std::lock_guard lock(mutex_);
        std::swap(observer_, observer);
        return observer;
    }
    void Notify() {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called after it is released, so a running observer does
            // not hold the slot and cannot block Replace.
            observer = observer_;
        }
        if (observer) {
            observer();
        }
    }

private:
    std::mutex mutex_;
    std::function<void()> observer_;
};

// Never destroyed: a playback given up on may still reach them while the program ends.
TObserverSlot& FirstAudioSlot() {
    static TObserverSlot* slot = new TObserverSlot;
    return *slot;
}
TObserverSlot& SynthesisSlot() {
    static TObserverSlot* slot = new TObserverSlot;
    return *slot;
}

class TEspeakVoice final : public TSpeechVoice {
public:
    explicit TEspeakVoice(const TSpeechOptions& options) : options_(options) {}

    QStringList Voices() const override { return EspeakVoiceDescriptions(); }

protected:
    void SpeakLocked(const QString& text, int voice) override {
        // Whitespace-only text returns before synthesis or any output is made, so nothing is
        // played or written.
        if (text.trimmed().isEmpty()) {
            return;
        }
        if (!options_.thaiWordsFile.isEmpty()) {
            // Applied on every announcement, under the announcement lock, before synthesis reads
            // the text.
            TThaiFrontEnd::Shared().UseExceptionFile(options_.thaiWordsFile);
        }
        TAudio audio = SynthesizeAnnouncement(text, voice, Names());
        // A new output for every announcement; PlayWithDeadline takes ownership, so a stalled one
        // stays with its playing thread.
        std::unique_ptr<TSoundOutput> output = CreateSoundOutput(options_);
        if (!output) {
            throw ESpeechError(QStringLiteral("There is no sound output to speak through."));
        }
        PlayWithDeadline(std::move(output), std::move(audio), text);
    }

    void ChimeLocked() override {
        std::unique_ptr<TSoundOutput> output = CreateSoundOutput(options_);
        if (!output) {
            throw ESpeechError(QStringLiteral("There is no sound output to speak through."));
        }
        PlayWithDeadline(std::move(output), MakeChime(), QStringLiteral("(chime)"));
    }

private:
    TSpeechOptions options_;
};

} // namespace

void TSpeechVoice::SetVoice(int position) {
    // Counted on each call, so the position is checked against the list as it stands now; on
    // either throw voice_ is left unchanged.
    const qsizetype count = Voices().size();
    if (count == 0) {
        throw ESpeechError(QStringLiteral("No speech voices are installed."));
    }
    if (position < 0 || position >= count) {
        throw ESpeechError(
            QStringLiteral("There is no speech voice number %1; the voices are numbered 0 to %2.")
                .arg(position)
                .arg(count - 1));
    }
    voice_ = position;
}

void TSpeechVoice::Speak(const QString& text) {
    Speak(text, {});
}

void TSpeechVoice::Speak(const QString& text, const QList<TThaiSpan>& names) {
    std::lock_guard lock(announcementMutex);
    names_ = names;
    SpeakLocked(text, voice_);
}

void TSpeechVoice::Chime() {
    std::lock_guard lock(announcementMutex);
    ChimeLocked();
}

std::unique_ptr<TSpeechVoice> CreateSpeechVoice(const TSpeechOptions& options) {
    TSpeechVoiceFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedFactory;
    }
    return factory ? factory(options) : CreateEspeakVoice(options);
}

TSpeechVoiceFactory SetSpeechVoiceFactory(TSpeechVoiceFactory factory) {
    std::lock_guard lock(factoryMutex);
    std::swap(installedFactory, factory);
    return factory;
}

std::unique_ptr<TSpeechVoice> CreateEspeakVoice(const TSpeechOptions& options) {
    return std::make_unique<TEspeakVoice>(options);
}

int DefaultVoicePosition(int count) {
    if (count <= 0) {
        return -1;
    }
    const int position = count >= 2 ? 2 : 1;
    return position < count ? position : -1;
}

QString ProbeSoundOutput(const TSpeechOptions& options) {
    if (!options.outputFolder.isEmpty()) {
        ProbeFolderOutput(options.outputFolder);
        return QDir::toNativeSeparators(options.outputFolder);
    }
    // An empty device key falls back to ALSA's "default" device, which is also the name returned.
    const QString device = options.device.isEmpty() ? QStringLiteral("default") : options.device;
    ProbeAlsaDevice(device);
    return device;
}

TSpeechOptions SpeechOptionsFromSettings(const QString& settingsFile) {
    // A missing settings file reads as empty, so every option below keeps its default.
    const TIniFile settings(settingsFile);
    TSpeechOptions options;
    options.outputFolder =
        settings.ReadString(QStringLiteral("SPEECH"), QStringLiteral("output"), QString());
    options.device =
        settings.ReadString(QStringLiteral("SPEECH"), QStringLiteral("device"), QString());
    // Only exactly "1" after trimming turns the chime on; "yes" or "2" leave it off.
    options.chime =
        settings.ReadString(QStringLiteral("SPEECH"), QStringLiteral("chime"), QString())
            .trimmed() == QLatin1String("1");
    bool ok = false;
    const int repeat =
        settings.ReadString(QStringLiteral("SPEECH"), QStringLiteral("repeat"), QString())
            .trimmed()
            .toInt(&ok);
    // Unparsable or out-of-range values become 1: "3" gives 3, while "7", "0", "abc" or a missing
    // key give 1.
    options.repeat = ok && repeat >= 1 && repeat <= kMaxRepeat ? repeat : 1;
    // Set to this path whether or not the file exists there.
    options.thaiWordsFile =
        QFileInfo(settingsFile).dir().filePath(QStringLiteral("thai-words.txt"));
    return options;
}

std::unique_ptr<TSoundOutput> CreateSoundOutput(const TSpeechOptions& options) {
    TSoundOutputFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedOutputFactory;
    }
    return factory ? factory(options) : CreatePlatformSoundOutput(options);
}

std::unique_ptr<TSoundOutput> CreatePlatformSoundOutput(const TSpeechOptions& options) {
    // When a folder is set it takes precedence, and the device key is ignored.
    if (!options.outputFolder.isEmpty()) {
        return CreateFolderOutput(options.outputFolder);
    }
    return CreateAlsaOutput(options.device);
}

TSoundOutputFactory SetSoundOutputFactory(TSoundOutputFactory factory) {
    std::lock_guard lock(factoryMutex);
    std::swap(installedOutputFactory, factory);
    return factory;
}

TFirstAudioObserver SetFirstAudioObserver(TFirstAudioObserver observer) {
    return FirstAudioSlot().Replace(std::move(observer));
}

TSynthesisObserver SetSynthesisObserver(TSynthesisObserver observer) {
    return SynthesisSlot().Replace(std::move(observer));
}

void NotifyFirstAudio() {
    FirstAudioSlot().Notify();
}

void NotifySynthesis() {
    SynthesisSlot().Notify();
}

#include "platform/Speech.h"

#include "platform/IniFile.h"
#include "platform/Threads.h"
#include "thai/ThaiFrontEnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

#include <alsa/asoundlib.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Held for a whole announcement, whichever voice object or thread speaks it.
std::mutex announcementMutex;

std::mutex factoryMutex;
TSpeechVoiceFactory installedFactory;
TSoundOutputFactory installedOutputFactory;

std::atomic<int> playbackMargin{kPlaybackMarginMilliseconds};

// espeak-ng keeps its state in globals and is not thread-safe: every call to it is made with
// this lock held. Taken after announcementMutex, never before it.
std::mutex espeakMutex;

// The voice descriptions, published by the library once it has started and fixed from then on,
// so that listing and choosing voices never waits for espeakMutex, which a sentence's reading
// and synthesis hold. Taken after espeakMutex when both are.
struct TPublishedVoices {
    std::mutex mutex;
    bool published = false;
    QStringList descriptions;
};
TPublishedVoices publishedVoices;

// An observer that tests or benchmarks put in place and the speaking threads call.
class TObserverSlot {
public:
    std::function<void()> Replace(std::function<void()> observer) {
        std::lock_guard lock(mutex_);
        std::swap(observer_, observer);
        return observer;
    }
    void Notify() {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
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

void NotifyFirstAudio() {
    FirstAudioSlot().Notify();
}

struct TEspeakVoiceEntry {
    QString description;
    QByteArray name; // as espeak_ng_SetVoiceByName takes it: the identifier, then "+variant"
    bool thai = false;
};

// The Thai voices that open the list. Chosen from espeak-ng's variant files: no flutter (Thai
// tones are carried by pitch, and a wobbling pitch blurs them), no age setting, little echo.
// Position 2 is the one the calling desk starts with, and its sentences end with the female
// polite particle, so it is a female voice.
struct TThaiVoice {
    const char* variant; // nullptr: the language's own voice
    const char* description;
};
constexpr TThaiVoice kThaiVoices[] = {
    {"m3", "Thai, male voice"},
    {nullptr, "Thai, standard voice"},
    {"f2", "Thai, female voice"},
    {"f3", "Thai, second female voice"},
};

// espeak-ng's own message for a status, with the file or voice it concerns when it says one.
QString EspeakMessage(espeak_ng_STATUS status, espeak_ng_ERROR_CONTEXT context = nullptr) {
    char* text = nullptr;
    size_t size = 0;
    if (FILE* stream = open_memstream(&text, &size)) {
        espeak_ng_PrintStatusCodeMessage(status, stream, context);
        std::fclose(stream);
    }
    QString message = QString::fromUtf8(text, qsizetype(size)).trimmed();
    std::free(text);
    if (message.isEmpty()) {
        char buffer[512] = {};
        espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
        message = QString::fromUtf8(buffer).trimmed();
    }
    return message;
}

struct TCollector {
    std::vector<int16_t> samples;
    bool failed = false;
};

int CollectSamples(short* wav, int count, espeak_EVENT* events) {
    auto* collector = events ? static_cast<TCollector*>(events->user_data) : nullptr;
    if (!collector || !wav || count <= 0) {
        return 0;
    }
    try {
        collector->samples.insert(collector->samples.end(), wav, wav + count);
    } catch (...) {
        // Nothing may be thrown through espeak-ng: stop the synthesis and report it after.
        collector->failed = true;
        return 1;
    }
    return 0;
}

// The library, started once per process and stopped when the process ends. Used only with
// espeakMutex held.
class TEspeakLibrary {
public:
    static TEspeakLibrary& Instance() {
        // When starting fails, the next call tries again.
        static TEspeakLibrary library;
        return library;
    }
    ~TEspeakLibrary() { espeak_ng_Terminate(); }
    TEspeakLibrary(const TEspeakLibrary&) = delete;
    TEspeakLibrary& operator=(const TEspeakLibrary&) = delete;

    const std::vector<TEspeakVoiceEntry>& Voices() const { return voices_; }
    const QStringList& Descriptions() const { return descriptions_; }

    // What a voice is handed: the Thai voices get the Thai of the text as phonemes with their
    // tones, titles and numbers read out, from the desk's Thai reader (espeak-ng's own Thai
    // rules misread most words); other languages read the text themselves.
    QString ReadingFor(const QString& text, int voice) const {
        const bool thai = voice >= 0 && voice < static_cast<int>(voices_.size()) &&
                          voices_[static_cast<size_t>(voice)].thai;
        return thai ? TThaiFrontEnd::Shared().EngineInput(text) : text;
    }

    TAudio Synthesize(int voice, const QString& text) {
        LoadVoice(voice);
        const QByteArray utf8 = text.toUtf8();
        TCollector collector;
        const espeak_ng_STATUS status =
            espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8 | espeakPHONEMES, nullptr, &collector);
        if (status != ENS_OK) {
            throw ESpeechError(
                QStringLiteral("The text could not be synthesised: %1").arg(EspeakMessage(status)));
        }
        if (collector.failed) {
            throw ESpeechError(
                QStringLiteral("The text could not be synthesised: not enough memory."));
        }
        return {std::move(collector.samples), sampleRate_, {}};
    }

    QString Phonemes(int voice, const QString& text) {
        LoadVoice(voice);
        const QByteArray utf8 = text.toUtf8();
        const void* next = utf8.constData();
        QStringList clauses;
        // One clause per call; next becomes null after the last.
        while (next) {
            const char* phonemes = espeak_TextToPhonemes(&next, espeakCHARS_UTF8, 0);
            if (!phonemes) {
                break;
            }
            if (*phonemes) {
                clauses.append(QString::fromUtf8(phonemes));
            }
        }
        return clauses.join(u' ');
    }

private:
    TEspeakLibrary() {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        // Not espeak_Initialize: that one ends the process when the voice data is missing.
        // Note that espeak-ng switches LC_CTYPE to a UTF-8 locale here when it is not one.
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        if (status != ENS_OK) {
            const QString message = EspeakMessage(status, context);
            espeak_ng_ClearErrorContext(&context);
            throw ESpeechError(QStringLiteral("Speech is not available: %1").arg(message));
        }
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK) {
            espeak_ng_Terminate();
            throw ESpeechError(
                QStringLiteral("Speech is not available: %1").arg(EspeakMessage(status)));
        }
        espeak_SetSynthCallback(&CollectSamples);
        sampleRate_ = espeak_ng_GetSampleRate();
        ListVoices();
        std::lock_guard lock(publishedVoices.mutex);
        publishedVoices.descriptions = descriptions_;
        publishedVoices.published = true;
    }

    void LoadVoice(int voice) {
        if (voice < 0 || size_t(voice) >= voices_.size()) {
            throw ESpeechError(QStringLiteral("There is no speech voice number %1.").arg(voice));
        }
        const TEspeakVoiceEntry& entry = voices_[size_t(voice)];
        const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(entry.name.constData());
        if (status != ENS_OK) {
            // espeak-ng would otherwise go on speaking in the voice it had before.
            throw ESpeechError(QStringLiteral("The speech voice \"%1\" cannot be loaded: %2")
                                   .arg(entry.description, EspeakMessage(status)));
        }
        // Thai tones are pitch: at espeak-ng's usual range the five come out too close.
        espeak_SetParameter(espeakRANGE, entry.thai ? kThaiPitchRange : kUsualPitchRange, 0);
    }

    void ListVoices() {
        struct TLanguage {
            QByteArray identifier;
            QByteArray code;
            QString name;
        };
        // espeak_ListVoices reuses one array for every call: copy before asking again.
        std::vector<TLanguage> languages;
        for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
            // languages: a priority byte, then the language code.
            const char* code = (*voice)->languages ? (*voice)->languages + 1 : "";
            languages.push_back({QByteArray((*voice)->identifier), QByteArray(code),
                                 QString::fromUtf8((*voice)->name)});
        }
        std::set<QByteArray> variants;
        espeak_VOICE variantsOnly{};
        variantsOnly.languages = "variant";
        for (const espeak_VOICE** voice = espeak_ListVoices(&variantsOnly); voice && *voice;
             ++voice) {
            const QByteArray identifier((*voice)->identifier);
            if (identifier.startsWith("!v/")) {
                variants.insert(identifier.mid(3));
            }
        }

        const auto thai = std::find_if(languages.begin(), languages.end(),
                                       [](const TLanguage& l) { return l.code == "th"; });
        if (thai != languages.end()) {
            for (const TThaiVoice& choice : kThaiVoices) {
                // An unknown variant would silently give the standard voice.
                if (choice.variant && !variants.count(choice.variant)) {
                    continue;
                }
                QByteArray name = thai->identifier;
                QByteArray shown = thai->code;
                if (choice.variant) {
                    name += QByteArray("+") + choice.variant;
                    shown += QByteArray("+") + choice.variant;
                }
                Add(QStringLiteral("%1 [%2]").arg(QString::fromUtf8(choice.description),
                                                  QString::fromUtf8(shown)),
                    name, true);
            }
        }
        for (auto language = languages.begin(); language != languages.end(); ++language) {
            if (language != thai) {
                Add(QStringLiteral("%1 [%2]").arg(language->name,
                                                  QString::fromUtf8(language->code)),
                    language->identifier);
            }
        }
    }

    void Add(const QString& description, const QByteArray& name, bool thai = false) {
        voices_.push_back({description, name, thai});
        descriptions_.append(description);
    }

    static constexpr int kThaiPitchRange = 100;
    static constexpr int kUsualPitchRange = 50;

    int sampleRate_ = 0;
    std::vector<TEspeakVoiceEntry> voices_;
    QStringList descriptions_;
};

// An ALSA playback handle.
class TPcm {
public:
    explicit TPcm(const QString& device) : device_(device) {
        // Opened without waiting, so a device held by another program is reported as busy at
        // once instead of holding up the calling desk; writing then waits as usual.
        int error = snd_pcm_open(&pcm_, device.toUtf8().constData(), SND_PCM_STREAM_PLAYBACK,
                                 SND_PCM_NONBLOCK);
        if (error < 0) {
            pcm_ = nullptr;
            ThrowNoOutput(error);
        }
        error = snd_pcm_nonblock(pcm_, 0);
        if (error < 0) {
            snd_pcm_close(pcm_);
            ThrowNoOutput(error);
        }
    }
    ~TPcm() { snd_pcm_close(pcm_); }
    TPcm(const TPcm&) = delete;
    TPcm& operator=(const TPcm&) = delete;

    void Play(const TAudio& audio) {
        int error = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                       1, unsigned(audio.sampleRate), 1, kLatencyMicroseconds);
        if (error < 0) {
            ThrowNoOutput(error);
        }
        const int16_t* next = audio.samples.data();
        snd_pcm_uframes_t left = audio.samples.size();
        int failuresInARow = 0;
        NotifyFirstAudio();
        while (left > 0) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, next, left);
            if (written < 0) {
                // An underrun or a suspend is recovered; a device that keeps failing or has
                // gone is reported.
                if (++failuresInARow > kMaxFailuresInARow ||
                    snd_pcm_recover(pcm_, int(written), 1) < 0) {
                    ThrowFailed(int(written));
                }
                continue;
            }
            failuresInARow = 0;
            next += written;
            left -= snd_pcm_uframes_t(written);
        }
        error = snd_pcm_drain(pcm_);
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
    snd_pcm_t* pcm_ = nullptr;
};

QByteArray WavFile(const TAudio& audio) {
    const quint32 dataBytes = quint32(audio.samples.size() * sizeof(int16_t));
    QByteArray wav;
    wav.reserve(qsizetype(44 + dataBytes));
    const auto put32 = [&wav](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 4);
    };
    const auto put16 = [&wav](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 2);
    };
    wav.append("RIFF", 4);
    put32(36 + dataBytes);
    wav.append("WAVE", 4);
    wav.append("fmt ", 4);
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(quint32(audio.sampleRate));
    put32(quint32(audio.sampleRate) * 2);
    put16(2);
    put16(16);
    wav.append("data", 4);
    put32(dataBytes);
    for (int16_t sample : audio.samples) {
        put16(quint16(sample));
    }
    return wav;
}

void WriteAnnouncement(const QString& folder, const QString& text, const TAudio& audio) {
    const QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        throw ESpeechError(QStringLiteral("The speech output folder %1 cannot be created.")
                               .arg(QDir::toNativeSeparators(folder)));
    }
    // One past the highest number in the folder, so the files stay in the order spoken even
    // when some have been taken away.
    // Not static: a playback given up on may still run this while the program ends.
    const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.(wav|txt)$"));
    qint64 last = 0;
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch()) {
            last = std::max(last, match.captured(1).toLongLong());
        }
    }
    // Creating the text file only when it is new keeps two programs writing into one folder
    // from taking the same number.
    QString base;
    QFile textFile;
    for (qint64 number = last + 1;; ++number) {
        base = dir.filePath(QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0')));
        if (QFile::exists(base + QStringLiteral(".wav"))) {
            continue;
        }
        textFile.setFileName(base + QStringLiteral(".txt"));
        if (textFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            break;
        }
        if (!textFile.exists()) {
            throw ESpeechError(
                QStringLiteral("The announcement cannot be written to %1: %2")
                    .arg(QDir::toNativeSeparators(textFile.fileName()), textFile.errorString()));
        }
    }
    const auto fail = [&](const QString& path, const QString& why) {
        textFile.remove();
        throw ESpeechError(QStringLiteral("The announcement cannot be written to %1: %2")
                               .arg(QDir::toNativeSeparators(path), why));
    };
    QByteArray utf8 = text.toUtf8();
    if (!audio.input.isEmpty()) {
        utf8 += '\n' + audio.input.toUtf8();
    }
    if (textFile.write(utf8) != utf8.size() || !textFile.flush()) {
        fail(textFile.fileName(), textFile.errorString());
    }
    textFile.close();
    // The sound file appears whole, under its name, or not at all.
    QSaveFile wavFile(base + QStringLiteral(".wav"));
    if (!wavFile.open(QIODevice::WriteOnly)) {
        fail(wavFile.fileName(), wavFile.errorString());
    }
    const QByteArray wav = WavFile(audio);
    NotifyFirstAudio();
    wavFile.write(wav);
    if (!wavFile.commit()) {
        fail(wavFile.fileName(), wavFile.errorString());
    }
}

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

class TFolderOutput final : public TSoundOutput {
public:
    explicit TFolderOutput(const QString& folder) : folder_(folder) {}
    void Play(const TAudio& audio, const QString& text) override {
        WriteAnnouncement(folder_, text, audio);
    }
    QString Name() const override { return QDir::toNativeSeparators(folder_); }

private:
    QString folder_;
};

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

class TEspeakVoice final : public TSpeechVoice {
public:
    explicit TEspeakVoice(const TSpeechOptions& options) : options_(options) {}

    QStringList Voices() const override {
        {
            std::lock_guard lock(publishedVoices.mutex);
            if (publishedVoices.published) {
                return publishedVoices.descriptions;
            }
        }
        // Not started yet: starting it publishes the list.
        std::lock_guard lock(espeakMutex);
        return TEspeakLibrary::Instance().Descriptions();
    }

protected:
    void SpeakLocked(const QString& text, int voice) override {
        if (text.trimmed().isEmpty()) {
            return;
        }
        if (!options_.thaiWordsFile.isEmpty()) {
            TThaiFrontEnd::Shared().UseExceptionFile(options_.thaiWordsFile);
        }
        TAudio audio;
        {
            std::lock_guard lock(espeakMutex);
            TEspeakLibrary& library = TEspeakLibrary::Instance();
            const QString reading = library.ReadingFor(text, voice);
            audio = library.Synthesize(voice, reading);
            if (reading != text) {
                audio.input = reading;
            }
            SynthesisSlot().Notify();
        }
        std::unique_ptr<TSoundOutput> output = CreateSoundOutput(options_);
        if (!output) {
            throw ESpeechError(QStringLiteral("There is no sound output to speak through."));
        }
        PlayWithDeadline(std::move(output), std::move(audio), text);
    }

private:
    TSpeechOptions options_;
};

} // namespace

void TSpeechVoice::SetVoice(int position) {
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
    std::lock_guard lock(announcementMutex);
    SpeakLocked(text, voice_);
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

TSpeechOptions SpeechOptionsFromSettings(const QString& settingsFile) {
    const TIniFile settings(settingsFile);
    TSpeechOptions options;
    options.outputFolder =
        settings.ReadString(QStringLiteral("SPEECH"), QStringLiteral("output"), QString());
    options.device =
        settings.ReadString(QStringLiteral("SPEECH"), QStringLiteral("device"), QString());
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
    if (!options.outputFolder.isEmpty()) {
        return std::make_unique<TFolderOutput>(options.outputFolder);
    }
    return std::make_unique<TAlsaOutput>(options.device);
}

TSoundOutputFactory SetSoundOutputFactory(TSoundOutputFactory factory) {
    std::lock_guard lock(factoryMutex);
    std::swap(installedOutputFactory, factory);
    return factory;
}

int SetPlaybackMargin(int milliseconds) {
    return playbackMargin.exchange(milliseconds);
}

TFirstAudioObserver SetFirstAudioObserver(TFirstAudioObserver observer) {
    return FirstAudioSlot().Replace(std::move(observer));
}

TSynthesisObserver SetSynthesisObserver(TSynthesisObserver observer) {
    return SynthesisSlot().Replace(std::move(observer));
}

TSynthesisTiming MeasureSynthesis(const QString& text, int voice) {
    std::lock_guard lock(espeakMutex);
    TEspeakLibrary& library = TEspeakLibrary::Instance();
    const auto start = std::chrono::steady_clock::now();
    const TAudio audio = library.Synthesize(voice, library.ReadingFor(text, voice));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return {spent.count(), audio.Seconds()};
}

QString EspeakPhonemes(const QString& text, int voice) {
    std::lock_guard lock(espeakMutex);
    return TEspeakLibrary::Instance().Phonemes(voice, text);
}

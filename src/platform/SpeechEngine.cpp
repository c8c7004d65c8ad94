#include "platform/SpeechEngine.h"

#include "platform/SpeechObservers.h"
#include "thai/ThaiFrontEnd.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace {

// espeak-ng keeps its state in globals and is not thread-safe: every call to it is made with
// this lock held. Taken after the announcement lock, never before it.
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

struct TFree {
    void operator()(char* text) const { std::free(text); }
};
struct TCloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct TClearErrorContext {
    void operator()(espeak_ng_ERROR_CONTEXT context) const {
        espeak_ng_ClearErrorContext(&context);
    }
};
using TErrorContext = std::unique_ptr<espeak_ng_ERROR_CONTEXT_, TClearErrorContext>;

// espeak-ng's own message for a status, with the file or voice it concerns when it says one.
QString EspeakMessage(espeak_ng_STATUS status, espeak_ng_ERROR_CONTEXT context = nullptr) {
    char* written = nullptr;
    size_t size = 0;
    {
        // The text is complete once the stream is closed.
        const std::unique_ptr<FILE, TCloseFile> stream(open_memstream(&written, &size));
        if (stream) {
            espeak_ng_PrintStatusCodeMessage(status, stream.get(), context);
        }
    }
    const std::unique_ptr<char, TFree> text(written);
    QString message = QString::fromUtf8(text.get(), qsizetype(size)).trimmed();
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
    TEspeakLibrary(const TEspeakLibrary&) = delete;
    TEspeakLibrary& operator=(const TEspeakLibrary&) = delete;

    const QStringList& Descriptions() const { return descriptions_; }

    // What a voice is handed: the Thai voices get the Thai of the text as phonemes with their
    // tones, titles and numbers read out, from the desk's Thai reader (espeak-ng's own Thai
    // rules misread most words); other languages read the text themselves.
    QString ReadingFor(const QString& text, int voice, const QList<TThaiSpan>& names = {}) const {
        const bool thai = voice >= 0 && voice < static_cast<int>(voices_.size()) &&
                          voices_[static_cast<size_t>(voice)].thai;
        return thai ? TThaiFrontEnd::Shared().EngineInput(text, names) : text;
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
    // Stops espeak-ng when the library goes, and when starting fails once it has begun.
    struct TTerminate {
        TTerminate() = default;
        ~TTerminate() { espeak_ng_Terminate(); }
        TTerminate(const TTerminate&) = delete;
        TTerminate& operator=(const TTerminate&) = delete;
    };

    TEspeakLibrary() {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        // Not espeak_Initialize: that one ends the process when the voice data is missing.
        // Note that espeak-ng switches LC_CTYPE to a UTF-8 locale here when it is not one.
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        const TErrorContext contextOwner(context);
        if (status != ENS_OK) {
            throw ESpeechError(
                QStringLiteral("Speech is not available: %1").arg(EspeakMessage(status, context)));
        }
        started_.emplace();
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK) {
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

    std::optional<TTerminate> started_; // first in, last out
    int sampleRate_ = 0;
    std::vector<TEspeakVoiceEntry> voices_;
    QStringList descriptions_;
};

} // namespace

QStringList EspeakVoiceDescriptions() {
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

TAudio SynthesizeAnnouncement(const QString& text, int voice, const QList<TThaiSpan>& names) {
    std::lock_guard lock(espeakMutex);
    TEspeakLibrary& library = TEspeakLibrary::Instance();
    const QString reading = library.ReadingFor(text, voice, names);
    TAudio audio = library.Synthesize(voice, reading);
    if (reading != text) {
        audio.input = reading;
    }
    NotifySynthesis();
    return audio;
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

TEspeakInfo EspeakInfo() {
    std::lock_guard lock(espeakMutex);
    TEspeakLibrary::Instance();
    const char* path = nullptr;
    const char* version = espeak_Info(&path);
    return {QString::fromLocal8Bit(path ? path : ""), QString::fromLatin1(version ? version : "")};
}

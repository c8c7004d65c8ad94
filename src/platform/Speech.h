#pragma once

#include "platform/Errors.h"
#include "thai/ThaiFrontEnd.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Speech settings, from [SPEECH] in the settings file.
struct TSpeechOptions {
    // Key "output": when set, each announcement is written to this folder as the next numbered
    // WAV file (0001.wav, ...) with its text beside it (0001.txt, UTF-8: the text as given,
    // then, when the voice was given something else, a second line with it) and nothing is
    // played.
    QString outputFolder;
    // Key "device": the ALSA sound output; empty means "default".
    QString device;
    // Key "chime" (1): the chime (MakeChime) before each announcement.
    bool chime = false;
    // Key "repeat": each sentence of an announcement is said this many times, 1 to kMaxRepeat;
    // any other value reads as 1.
    int repeat = 1;
    // Not a key: thai-words.txt beside the settings file, the words the Thai voices read from
    // the hospital's own list (see TThaiFrontEnd::UseExceptionFile). Empty: none.
    QString thaiWordsFile = {};
};

constexpr int kMaxRepeat = 5;

// A voice that cannot be chosen, or an announcement that could not be synthesised, played or
// written. The message says which, with the sound system's own text.
class ESpeechError : public EVarnelError {
public:
    using EVarnelError::EVarnelError;
};

// One voice object. Voices are chosen by their position in Voices(); positions are handed
// around as plain numbers, so every voice object lists the same voices in the same order on
// every run.
//
// Speak holds one lock shared by every voice object in the process, so announcements never
// overlap, whichever object or thread speaks. A voice object itself is used by one thread at a
// time.
class TSpeechVoice {
public:
    virtual ~TSpeechVoice() = default;
    TSpeechVoice(const TSpeechVoice&) = delete;
    TSpeechVoice& operator=(const TSpeechVoice&) = delete;

    // Descriptions of the installed voices, in their fixed order.
    virtual QStringList Voices() const = 0;

    // Throws ESpeechError when the position names no voice; the voice stays as it was.
    void SetVoice(int position);
    int Voice() const { return voice_; }

    // Synchronous: returns once the text has been played, or written when an output folder is
    // set. Throws ESpeechError when it was not, or when the output has not finished by the
    // audio's length plus the playback margin; the next Speak then starts afresh.
    void Speak(const QString& text);
    // The same, names giving where patients' names stand in the text: a Thai voice reads them
    // by the rules of names (TThaiFrontEnd::EngineInput). The text is spoken and written as it is.
    void Speak(const QString& text, const QList<TThaiSpan>& names);
    // The chime, played as Speak plays a sentence (written to the output folder as its own
    // numbered WAV, its text "(chime)"). A voice without a sound output of its own plays none.
    void Chime();

protected:
    TSpeechVoice() = default;
    // Called with the announcement lock held.
    virtual void SpeakLocked(const QString& text, int voice) = 0;
    // The names of the text SpeakLocked is speaking.
    const QList<TThaiSpan>& Names() const { return names_; }
    virtual void ChimeLocked() {}

private:
    int voice_ = 0;
    QList<TThaiSpan> names_;
};

// The voice a desk starts with among count voices, -1 for none: position 2 (the Thai female
// voice its sentences are written for) for two or more voices, 1 for one; a position past the
// end is none.
int DefaultVoicePosition(int count);

// Opens the sound output the options name and lets it go, playing nothing: for the folder,
// creates it when missing and writes and removes a file there. Returns the output's name.
// Throws ESpeechError, with the sound system's text, when it cannot be used.
QString ProbeSoundOutput(const TSpeechOptions& options);

// The [SPEECH] keys of a settings file; missing keys are empty. Throws EVarnelError when the
// file is there but cannot be read.
TSpeechOptions SpeechOptionsFromSettings(const QString& settingsFile);

using TSpeechVoiceFactory =
    std::function<std::unique_ptr<TSpeechVoice>(const TSpeechOptions& options)>;

// A new voice object as the program makes them: espeak-ng, unless a test has put its own
// factory in place.
std::unique_ptr<TSpeechVoice> CreateSpeechVoice(const TSpeechOptions& options);

// Puts a factory behind CreateSpeechVoice; an empty one puts espeak-ng back. Returns the
// factory it replaces.
TSpeechVoiceFactory SetSpeechVoiceFactory(TSpeechVoiceFactory factory);

// The espeak-ng voice: Thai voices first (0 male, 1 standard, 2 female, 3 a second female),
// then every other installed language in espeak-ng's own order. Speech is synthesised in
// memory and played through ALSA, or written to the output folder, by a fresh
// CreateSoundOutput for each announcement. A blank text says nothing. The list is fixed once
// espeak-ng has started in the process; from then on listing and choosing voices never wait
// for an announcement being read or synthesised.
// The Thai voices are given TThaiFrontEnd's engine input for the text (its Thai as phonemes,
// titles and numbers read out, with the hospital's thai-words.txt when the options name one);
// the output folder's text file holds the text as given, then that input.
std::unique_ptr<TSpeechVoice> CreateEspeakVoice(const TSpeechOptions& options);

// Synthesised speech: mono, 16-bit.
struct TAudio {
    std::vector<int16_t> samples;
    int sampleRate = 0;
    // What the synthesizer was given when it was not the text itself (a Thai voice's phonemes).
    QString input;
    double Seconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0; }
};

// Where an espeak-ng announcement goes: the ALSA device, or the output folder. The voice makes
// a fresh output for each announcement and plays it on a thread of its own; Speak waits for it
// until the audio's length plus a margin has passed, then throws ESpeechError and leaves the
// output to finish (or never finish) on that thread, which owns it from then on.
class TSoundOutput {
public:
    TSoundOutput() = default;
    virtual ~TSoundOutput() = default;
    TSoundOutput(const TSoundOutput&) = delete;
    TSoundOutput& operator=(const TSoundOutput&) = delete;

    // Returns once the audio has been played or written. text is the announcement as given,
    // for the folder's text file. Throws ESpeechError when it could not be.
    virtual void Play(const TAudio& audio, const QString& text) = 0;
    // The output as the operator's messages name it: the device, or the folder.
    virtual QString Name() const = 0;
};

using TSoundOutputFactory =
    std::function<std::unique_ptr<TSoundOutput>(const TSpeechOptions& options)>;

// The output the program uses for these options: the folder when one is set, else the ALSA
// device; unless a test has put its own factory in place.
std::unique_ptr<TSoundOutput> CreateSoundOutput(const TSpeechOptions& options);
// The folder writer or the ALSA player, whatever factory is in place.
std::unique_ptr<TSoundOutput> CreatePlatformSoundOutput(const TSpeechOptions& options);
// Puts a factory behind CreateSoundOutput; an empty one puts the platform outputs back.
// Returns the factory it replaces.
TSoundOutputFactory SetSoundOutputFactory(TSoundOutputFactory factory);

// How long past the audio's own length an output may take before Speak gives up on it:
// opening the device, its buffer, draining.
constexpr int kPlaybackMarginMilliseconds = 3000;
// For tests: another margin. Returns the one it replaces.
int SetPlaybackMargin(int milliseconds);

// For benchmarks: called once in each espeak-ng announcement, on the thread that plays it, just
// before its first samples go to the ALSA device or to the WAV file; not called when nothing is
// said or synthesis fails, nor by an output a test put in place. It must neither speak nor
// throw. None by default; an empty one removes it. Returns the observer it replaces.
using TFirstAudioObserver = std::function<void()>;
TFirstAudioObserver SetFirstAudioObserver(TFirstAudioObserver observer);

// For tests: called once in each espeak-ng announcement that says something, on the thread that
// speaks it, once its audio has been synthesised and while that thread still holds espeak-ng,
// which every other call into espeak-ng waits for. It must not speak, synthesise or throw. None by
// default; an empty one removes it. Returns the observer it replaces.
using TSynthesisObserver = std::function<void()>;
TSynthesisObserver SetSynthesisObserver(TSynthesisObserver observer);

struct TSynthesisTiming {
    double synthesisSeconds = 0; // wall-clock time spent synthesising
    double audioSeconds = 0;     // length of the audio it made
};

// For benchmarks: synthesises a text in memory as an announcement in the espeak-ng voice at
// that position would be, reading front-end included, and plays nothing. The time excludes
// starting espeak-ng in the process. Does not wait for an announcement being played. Throws
// ESpeechError as Speak does.
TSynthesisTiming MeasureSynthesis(const QString& text, int voice);

// espeak-ng's phoneme mnemonics for a text as the voice at that position reads it, one clause
// after another, without the reading front-end. A switch to another language's rules shows as
// "(en)" before and "(th)" after. For tests and for finding out what the engine does with a
// word. Throws ESpeechError when the voice cannot be loaded.
QString EspeakPhonemes(const QString& text, int voice);

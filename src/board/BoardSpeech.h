#pragma once

#include "board/CallFeed.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>

// The sentence the board says for a call: the desk's own sentences (calling/Sentences).
QString BoardSentence(const TSpokenCall& call);

// From what is said to sound: the call's sentence read by the Thai reader and espeak-ng in the
// voice at that position, as a whole WAV file. The one place where a call becomes audio.
// Throws ESpeechError.
QByteArray CallSpeechWav(const TSpokenCall& call, int voice);

// The WAV of recent calls, made on first request and kept for the ones after it (a page plays
// a sentence repeat times; several pages ask for the same call).
class TSpeechCache {
public:
    explicit TSpeechCache(int voice) : voice_(voice) {}
    QByteArray Wav(std::uint64_t id, const TSpokenCall& call);

private:
    const int voice_;
    std::mutex mutex_;
    std::map<std::uint64_t, QByteArray> wavs_;
};

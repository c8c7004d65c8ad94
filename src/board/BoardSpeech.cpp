/*
 * Turns a call into the board's spoken WAV: BoardSentence picks the desk's name or number
 * sentence, CallSpeechWav synthesizes it, and TSpeechCache keeps the result by call id so repeated
 * requests reuse it.
 */
#include "board/BoardSpeech.h"

#include "calling/Sentences.h"
#include "platform/Chime.h"
#include "platform/SpeechEngine.h"

namespace {
constexpr std::size_t kCachedCalls = 64;
}

QString BoardSentence(const TSpokenCall& call) {
    if (call.Empty()) {
        return {};
    }
    return call.byName ? CallByNameSentence(call.title, call.name, call.point)
                       : CallByNumberSentence(call.number, call.point);
}

QByteArray CallSpeechWav(const TSpokenCall& call, int voice) {
    return WavBytes(SynthesizeAnnouncement(BoardSentence(call), voice));
}

QByteArray TSpeechCache::Wav(std::uint64_t id, const TSpokenCall& call) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = wavs_.find(id); found != wavs_.end()) {
            return found->second;
        }
    }
    // Made outside the lock: espeak-ng takes its own, and a cached call need not wait for it.
    QByteArray wav = CallSpeechWav(call, voice_);
    std::lock_guard lock(mutex_);
    wavs_[id] = wav;
    // The map is ordered by id, so eviction drops the lowest ids first and keeps the 64 highest.
    while (wavs_.size() > kCachedCalls) {
        wavs_.erase(wavs_.begin());
    }
    return wav;
}

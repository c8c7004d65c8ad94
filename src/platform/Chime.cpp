/*
 * Builds the chime sample by sample as the sum of two decaying bell tones, and WavBytes wraps any
 * TAudio's 16-bit mono samples in a 44-byte RIFF header at audio.sampleRate.
 */
#include "platform/Chime.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

TAudio MakeChime(int sampleRate) {
    struct TTone {
        double hz;
        double start;  // seconds from the chime's start
        double length; // seconds until it has died away
    };
    // A major third down (E6 to C6), the second tone starting while the first still rings.
    constexpr TTone tones[] = {{1318.5, 0.0, 0.9}, {1046.5, 0.45, 1.1}};
    constexpr double total = 1.55;
    constexpr double peak = 0.35 * 32767;
    constexpr double attack = 0.004; // a click-free start

    TAudio audio;
    // Rates below 8000 Hz are raised to 8000; at 22050 the 1.55 s chime is size_t(34177.5) = 34177
    // samples.
    audio.sampleRate = std::max(sampleRate, 8000);
    const auto count = size_t(total * audio.sampleRate);
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / audio.sampleRate;
        double value = 0;
        for (const TTone& tone : tones) {
            const double local = t - tone.start;
            if (local < 0 || local >= tone.length) {
                continue;
            }
            const double rise = std::min(1.0, local / attack);
            // An exponential fall times a linear ramp that reaches zero at length, so each tone
            // ends at silence instead of being cut off.
            const double decay = std::exp(-4.5 * local / tone.length) * (1.0 - local / tone.length);
            const double phase = 2 * std::numbers::pi * tone.hz * local;
            // A little of the octave above gives the bell its shine.
            value += rise * decay * (std::sin(phase) + 0.25 * std::sin(2 * phase));
        }
        // The clamp bounds the cast to int16_t at ±32767.
        audio.samples[i] = int16_t(std::clamp(value * peak, -32767.0, 32767.0));
    }
    return audio;
}

QByteArray WavBytes(const TAudio& audio) {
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
    // The RIFF size counts what follows this field: 36 bytes of WAVE, fmt chunk and data header
    // plus the samples, so 34177 samples give 36 + 68354 = 68390.
    put32(36 + dataBytes);
    wav.append("WAVE", 4);
    wav.append("fmt ", 4);
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(quint32(audio.sampleRate));
    // Byte rate is the rate times 2 bytes per mono 16-bit frame; the 2 below is that frame's block
    // align.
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

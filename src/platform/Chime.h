#pragma once

#include "platform/Speech.h"

#include <QByteArray>

// The chime before an announcement, at the desk and on the waiting-room board: two soft bell
// tones, high then low, made here rather than read from a sound file. Mono, 16-bit, at the
// sample rate given (espeak-ng's own rate, so it plays on the same output without resampling).
TAudio MakeChime(int sampleRate = 22050);

// The audio as a whole WAV file in memory: RIFF header, 16-bit mono PCM.
QByteArray WavBytes(const TAudio& audio);

#pragma once

#include "platform/Speech.h"

#include <QString>

#include <memory>

// Plays an announcement through an ALSA device (empty: "default"), which is opened when Play
// starts, on the playing thread, and closed before Play returns.
std::unique_ptr<TSoundOutput> CreateAlsaOutput(const QString& device);

// Opens the ALSA playback device and closes it again. Throws ESpeechError, with ALSA's text, when
// it cannot be opened (none, busy, not allowed).
void ProbeAlsaDevice(const QString& device);

#pragma once

#include "platform/Speech.h"

#include <QString>

#include <memory>

// Plays the audio through the output on a thread of its own and waits for it until the audio's
// length plus the playback margin (SetPlaybackMargin) has passed. Rethrows what the output
// threw; past the deadline throws ESpeechError and leaves the output to that thread, which owns
// it, the audio and the text from then on.
void PlayWithDeadline(std::unique_ptr<TSoundOutput> output, TAudio audio, const QString& text);

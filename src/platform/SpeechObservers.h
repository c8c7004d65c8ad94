#pragma once

// The observers that tests and benchmarks put in place (SetFirstAudioObserver,
// SetSynthesisObserver), called by the parts of the espeak-ng voice at their moments.

// Just before an announcement's first samples go to the ALSA device or to the WAV file.
void NotifyFirstAudio();
// Once an announcement's audio is synthesised, with espeak-ng still held.
void NotifySynthesis();

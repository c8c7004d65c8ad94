#pragma once

#include "platform/Speech.h"

#include <QString>
#include <QStringList>

// The espeak-ng library behind the espeak-ng voice (see CreateEspeakVoice): started once in the
// process, on first use, with its voice list; loading a voice, synthesis in memory, phonemes
// (MeasureSynthesis and EspeakPhonemes are here too). espeak-ng is not thread-safe, so every
// call into it is made under one lock, which a sentence holds through its reading and
// synthesis.

// The voices' descriptions in their fixed order. Starts espeak-ng when it has not started;
// from then on the list is read without waiting for the library. Throws ESpeechError when
// espeak-ng cannot start.
QStringList EspeakVoiceDescriptions();

// An announcement's audio in the voice at that position: the text read as that voice is given
// it, synthesised in memory; audio.input holds that reading when it is not the text. Calls the
// synthesis observer before giving up the library. Throws ESpeechError. A Thai voice reads the
// names' spans as names.
TAudio SynthesizeAnnouncement(const QString& text, int voice, const QList<TThaiSpan>& names = {});

// Where espeak-ng reads its data (voices, languages), and its version. Starts espeak-ng when it
// has not started; throws ESpeechError when it cannot.
struct TEspeakInfo {
    QString dataPath;
    QString version;
};
TEspeakInfo EspeakInfo();

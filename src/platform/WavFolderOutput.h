#pragma once

#include "platform/Speech.h"

#include <QString>

#include <memory>

// Writes each announcement into the folder, created when missing, as the next numbered WAV file
// with its text file beside it (see TSpeechOptions::outputFolder).
std::unique_ptr<TSoundOutput> CreateFolderOutput(const QString& folder);

// Makes the folder when missing, then writes a file there and removes it. Throws ESpeechError
// when either cannot be done.
void ProbeFolderOutput(const QString& folder);

#pragma once

#include "data/SystemCheck.h"
#include "platform/Checklist.h"

// The board server's system check (varnel-board --check): its settings file, its database
// account's SELECT grants on what it reads, its listeners' addresses and its fonts. Writes
// nothing anywhere and prints no password or patient data.
TChecklist RunBoardCheck(const TSettingsFileFound& settings, TChecklist::TProgress progress = {});

#pragma once

#include "board/BoardPage.h"

// The statistics page's files, embedded in the program at build time from src/board/stats-page/
// (listed in its files.txt): "/stats" is the page, its other files are under "/stats/".
const TPageFile* FindStatsPageFile(std::string_view path);

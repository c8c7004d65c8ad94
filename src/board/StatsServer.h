#pragma once

#include <httplib.h>

#include <functional>

class TStatsEngine;

// The statistics listener's answers, on a server of its own beside the board's:
//  GET /stats and the page's files under /stats/, the board's fonts under /font/,
//  GET /stats/data.json, /stats/summary.csv and /stats/calls.csv ?from=&to=&points=.
// Bad input is answered 400 with a plain-text reason, a database that cannot answer 503, every
// other method than GET (and HEAD) 405.
struct TStatsRoutes {
    TStatsEngine& engine;
    // The board's font file into the response: bold or regular.
    std::function<void(bool bold, httplib::Response& res)> font;
};
void AddStatsRoutes(httplib::Server& server, const TStatsRoutes& routes);

// The statistics page's Content-Security-Policy: the board's, with images from data: URLs for
// charts turned into pictures for printing.
extern const char* const kStatsContentSecurityPolicy;

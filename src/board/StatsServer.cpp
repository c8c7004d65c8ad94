/*
 * Serves the statistics web page and its data over HTTP. A pre-routing check turns away any method
 * but GET and HEAD, and any path, parameter count or value length outside fixed bounds, before a
 * route sees the request. The routes answer the JSON figures and the two CSV exports from the
 * shared engine, the fonts through the given callback, and the page's embedded files. Each
 * statistics answer runs through Answer, which lowers the handling thread's priority once and maps
 * input errors to 400 and database errors to 503.
 */
#include "board/StatsServer.h"

#include "board/HttpReplies.h"
#include "board/StatsEngine.h"
#include "board/StatsPage.h"
#include "platform/Errors.h"

#include <cstdio>
#include <regex>

// Allows only the page's own scripts, styles, fonts and connections, plus data: images;
// AddStatsRoutes sends it as a default header on every reply.
const char* const kStatsContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

namespace {

constexpr std::size_t kMostParameters = 8;
constexpr std::size_t kLongestValue = 2000; // bytes of one query value, decoded
constexpr std::size_t kLongestPath = 200;

// The query of a request, or 400 with the reason.
std::optional<TStatsQuery> Query(TStatsEngine& engine, const httplib::Request& req,
                                 httplib::Response& res) {
    // Today() asks the database server, so an empty date means the server's day; a database error
    // there is not caught here and reaches Answer's 503.
    try {
        return ParseStatsQuery(req.get_param_value("from"), req.get_param_value("to"),
                               req.get_param_value("points"), engine.Today());
    } catch (const EStatsInput& e) {
        Plain(res, 400, e.what());
    }
    // Reached only after a 400 has been written, so callers return without touching res.
    return std::nullopt;
}

// Runs an answer on a thread of low CPU priority; a database that cannot give it is 503 with
// its reason.
void Answer(httplib::Response& res, const std::function<void()>& answer) {
    // One flag per worker thread: LowerThreadPriority acts on the calling thread alone, so each
    // thread is lowered on its first statistics request and stays lowered.
    thread_local bool lowered = false;
    if (!lowered) {
        LowerThreadPriority();
        lowered = true;
    }
    try {
        answer();
    } catch (const EStatsInput& e) {
        Plain(res, 400, e.what());
    } catch (const EVarnelError& e) {
        std::fprintf(stderr, "varnel-board: statistics: %s\n", e.what());
        // Besides the 503, the failure is logged to stderr.
        res.set_header("Retry-After", "10");
        Plain(res, 503, e.what());
    }
}

void Csv(TStatsEngine& engine, const httplib::Request& req, httplib::Response& res,
         const char* name) {
    Answer(res, [&] {
        const std::optional<TStatsQuery> query = Query(engine, req, res);
        if (!query) {
            return;
        }
        // "summary" gives one row per point; any other name gives the per-call rows.
        const std::string text = std::string_view(name) == "summary" ? engine.SummaryCsv(*query)
                                                                     : engine.CallsCsv(*query);
        res.set_header("Cache-Control", "no-store");
        // The file name comes out as name-from-to.csv, with both dates as yyyy-MM-dd.
        res.set_header("Content-Disposition",
                       std::string("attachment; filename=\"") + name + "-" +
                           query->from.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "-" +
                           query->to.toString(QStringLiteral("yyyy-MM-dd")).toStdString() +
                           ".csv\"");
        res.set_content(text, "text/csv; charset=utf-8");
    });
}

} // namespace

void AddStatsRoutes(httplib::Server& server, const TStatsRoutes& routes) {
    TStatsEngine& engine = routes.engine;
    // The engine's own session thread is lowered too.
    engine.RunInBackground();
    server.set_default_headers({{"Content-Security-Policy", kStatsContentSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            Plain(res, 405, "only GET");
            return Handled::Handled;
        }
        // The page's files, the fonts and the statistics: a name of letters, digits, '.', '-'
        // and '_' under /stats/, never a way up.
        static const std::regex shape(
            R"(/(stats(/[A-Za-z0-9_-][A-Za-z0-9._-]*)?|font/[a-z-]+\.ttf)?)");
        if (req.path.size() > kLongestPath || !std::regex_match(req.path, shape) ||
            req.path.find("..") != std::string::npos) {
            Plain(res, 400, "not a file of the statistics page");
            return Handled::Handled;
        }
        if (req.params.size() > kMostParameters) {
            Plain(res, 400, "too many parameters");
            return Handled::Handled;
        }
        for (const auto& [name, value] : req.params) {
            if (name.size() > kLongestValue || value.size() > kLongestValue) {
                // Only the first 40 bytes of the name are echoed back.
                Plain(res, 400, "parameter too long: " + name.substr(0, 40));
                return Handled::Handled;
            }
        }
        // Unhandled lets the request go on to the routes below.
        return Handled::Unhandled;
    });
    SetPlainErrorHandlers(server, "varnel-board: statistics: ");

    server.Get("/",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/stats"); });
    server.Get("/stats/data.json", [&engine](const httplib::Request& req, httplib::Response& res) {
        Answer(res, [&] {
            if (const std::optional<TStatsQuery> query = Query(engine, req, res)) {
                const std::string body = engine.Data(*query).dump();
                res.set_header("Cache-Control", "no-store");
                res.set_content(body, "application/json; charset=utf-8");
            }
        });
    });
    server.Get("/stats/summary.csv",
               [&engine](const httplib::Request& req, httplib::Response& res) {
                   Csv(engine, req, res, "summary");
               });
    server.Get("/stats/calls.csv", [&engine](const httplib::Request& req, httplib::Response& res) {
        Csv(engine, req, res, "calls");
    });
    const auto font = routes.font;
    server.Get("/font/board.ttf",
               [font](const httplib::Request&, httplib::Response& res) { font(false, res); });
    server.Get("/font/board-bold.ttf",
               [font](const httplib::Request&, httplib::Response& res) { font(true, res); });
    // Registered after the data, CSV and font routes, so those paths reach their own handlers
    // first; any other path under /stats is looked up among the embedded files, with 404 when none
    // matches.
    server.Get(R"(/stats(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
        const TPageFile* file = FindStatsPageFile(req.path);
        if (!file) {
            Plain(res, 404, "not found");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(file->body.data(), file->body.size(),
                        std::string(file->contentType).c_str());
    });
}

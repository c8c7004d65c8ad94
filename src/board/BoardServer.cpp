#include "board/BoardServer.h"

#include "board/BoardPage.h"
#include "board/BoardSpeech.h"
#include "board/CallFeed.h"
#include "board/CallLogReader.h"
#include "board/ConnectionPool.h"
#include "board/HttpReplies.h"
#include "board/StatsEngine.h"
#include "board/StatsServer.h"
#include "platform/Chime.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QFile>

#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
    "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

constexpr auto kPingEvery = std::chrono::seconds(1);
constexpr auto kSpokenWithin = std::chrono::minutes(1);
constexpr auto kAudioKept = std::chrono::minutes(10);
constexpr std::size_t kLongestValue = 2000; // bytes of one query value, encoded
constexpr std::size_t kMostParameters = 32;
constexpr std::size_t kMostPoints = 100;
constexpr int kBacklog = 1024;
// A connection may be idle this long before it sends a request (or its next one), and a request
// may take this long from its first byte to its whole head; a page that stops reading holds its
// thread for the write time-out.
constexpr time_t kIdleSeconds = 2;
constexpr auto kRequestTime = std::chrono::seconds(5);
constexpr time_t kWriteSeconds = 5;
constexpr std::size_t kRequestsPerConnection = 100; // on one kept-alive connection
// Connections in the gate, and whole requests waiting for a thread, and how long they wait.
constexpr std::size_t kMostPending = 1024;
constexpr std::size_t kMostWaiting = 1024;
constexpr auto kLongestWait = std::chrono::seconds(10);
// Files beside the connections: the database, the fonts, espeak-ng's data, epoll, the listener.
constexpr int kOwnFiles = 64;
// Threads beside the request threads: main, the listener, the gate, the reader, Qt's, spare.
constexpr int kOwnThreads = 16;
// The statistics' listener: requests answered at once (they take turns on one database session),
// connections waiting for a request or a thread; its threads beside those: the listener, the
// gate, the session's, spare.
constexpr std::size_t kStatsThreads = 4;
constexpr std::size_t kStatsPending = 64;
constexpr int kStatsOwnThreads = 4;

// A last event id as a page sends it: digits only, and not so many that it cannot be an id.
std::optional<std::uint64_t> ParseLastId(const std::string& text) {
    if (text.empty() || text.size() > 15) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::set<QString> ParsePoints(const std::string& text) {
    std::set<QString> points;
    for (const QString& point : QString::fromUtf8(text).split(QLatin1Char(','))) {
        if (const QString trimmed = point.trimmed(); !trimmed.isEmpty()) {
            points.insert(trimmed);
        }
    }
    return points;
}

// The server's day, for the page to clear by (see TBoardDay); absent before the first read.
void AddDay(nlohmann::ordered_json& json, const TBoardDay& day) {
    if (!day.day.isEmpty()) {
        json["day"] = day.day.toStdString();
        json["keep_since"] = day.keepSince.toStdString();
    }
}

// The library's accept loop and its request parsing and routing; the connections, their threads
// and their time limits are the pool's. The library listens with a backlog of 5: every screen of
// a hall reconnecting at once, after a restart, would see its connection attempts dropped and
// retried seconds later.
class THttpServer final : public httplib::Server {
public:
    void WidenBacklog(int backlog) { ::listen(svr_sock_, backlog); }

    // Told of each connection accepted, on the listener's thread.
    std::function<void(int fd)> accepted;

    // Answers one request of the connection; true when it stays open for another.
    bool Serve(TConnection& connection) {
        bool closed = false;
        bool answered = false;
        {
            TConnectionStream stream(connection, std::chrono::seconds(read_timeout_sec_),
                                     std::chrono::seconds(write_timeout_sec_));
            ++connection.served;
            answered = process_request(stream, connection.served >= keep_alive_max_count_, closed,
                                       nullptr);
        }
        return answered && !closed && connection.served < keep_alive_max_count_ &&
               svr_sock_ != INVALID_SOCKET;
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        accepted(sock);
        return true;
    }
};

// The accept loop hands each connection on at once: the pool, not a queue of the library's,
// decides when it is served.
class TDirectQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The whole answer to a request that found no thread free in time.
std::string BusyResponse() {
    const std::string body = "busy: too many requests at once\n";
    return std::string("HTTP/1.1 503 Service Unavailable\r\n") +
           "Content-Type: text/plain; charset=utf-8\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" +
           "Connection: close\r\nRetry-After: 2\r\nCache-Control: no-store\r\n" +
           "Content-Security-Policy: " + kContentSecurityPolicy + "\r\n" +
           "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n\r\n" + body;
}

} // namespace

struct TBoardServer::Impl {
    explicit Impl(const TBoardSettings& settings)
        : settings(settings),
          feed(TCallFeed::TOptions{settings.speak, settings.repeat, settings.names}),
          reader(settings.connection, feed,
                 TCallLogReader::TOptions{std::chrono::milliseconds(settings.pollMs),
                                          std::chrono::milliseconds(1000),
                                          std::chrono::milliseconds(120000), settings.names,
                                          settings.speak, settings.voice}),
          speech(settings.voice), chime(WavBytes(MakeChime())) {
        if (!settings.statsHost.isEmpty()) {
            stats = std::make_unique<TStatsEngine>(settings.connection, settings.thresholds);
        }
    }

    void Routes();
    void StatsRoutes();
    void Listen(THttpServer& on, const QString& host, int wanted, int& port);
    void Events(const httplib::Request& req, httplib::Response& res);
    void Font(const QString& file, std::string& cached, httplib::Response& res);
    QByteArray Wav(const TBoardCall& call);

    const TBoardSettings settings;
    TCallFeed feed;
    TCallLogReader reader;
    TSpeechCache speech;
    const QByteArray chime;
    THttpServer server;
    std::unique_ptr<TConnectionPool> pool;
    std::thread listener;
    std::function<void()> listenerEnded;
    std::atomic<bool> stopping{false};
    int port = 0;
    bool started = false;
    // Calls whose WAV is being made for a request: the others asking wait for it.
    std::mutex makingMutex;
    std::map<std::uint64_t, std::shared_future<QByteArray>> making;
    std::atomic<int> pages{0};
    // For the diagnostics log, counted as they come and written a minute at a time.
    struct TCounts {
        std::atomic<std::uint64_t> connected{0}, dropped{0}, full{0}, badRequest{0}, notFound{0},
            wrongMethod{0}, failed{0};
    } counts;
    std::mutex minuteMutex;
    std::condition_variable minuteWake;
    std::thread minuteThread;
    void CountStatus(int status);
    void ReportMinutes();
    std::mutex fontMutex;
    std::string font, boldFont;
    // The statistics, when [STATS] listen is set.
    std::unique_ptr<TStatsEngine> stats;
    THttpServer statsServer;
    std::unique_ptr<TConnectionPool> statsPool;
    std::thread statsListener;
    int statsPort = 0;
};

namespace {

// The limits both listeners share; their connections are served by the pool, made at Start.
void ServeThrough(THttpServer& server, std::unique_ptr<TConnectionPool>& pool) {
    server.set_keep_alive_timeout(kIdleSeconds);
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_read_timeout(kIdleSeconds, 0);
    server.set_write_timeout(kWriteSeconds, 0);
    server.set_payload_max_length(4096);
    server.set_tcp_nodelay(true);
    server.new_task_queue = [] { return new TDirectQueue; };
    server.accepted = [&pool](int fd) { pool->Add(fd); };
}

} // namespace

void TBoardServer::Impl::Routes() {
    ServeThrough(server, pool);
    server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});

    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.params.size() > kMostParameters) {
            Plain(res, 400, "too many parameters");
            return httplib::Server::HandlerResponse::Handled;
        }
        for (const auto& [name, value] : req.params) {
            if (name.size() > kLongestValue || value.size() > kLongestValue) {
                Plain(res, 400, "parameter too long: " + name.substr(0, 40));
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    SetPlainErrorHandlers(server, "varnel-board: ");
    server.set_logger(
        [this](const httplib::Request&, const httplib::Response& res) { CountStatus(res.status); });

    for (const char* path : {"/", "/board.css", "/board.js"}) {
        const TPageFile* file = FindPageFile(path);
        if (!file) {
            continue;
        }
        server.Get(path, [file](const httplib::Request&, httplib::Response& res) {
            NoStore(res);
            res.set_content(file->body.data(), file->body.size(),
                            std::string(file->contentType).c_str());
        });
    }
    server.Get("/font/board.ttf", [this](const httplib::Request&, httplib::Response& res) {
        Font(settings.font, font, res);
    });
    server.Get("/font/board-bold.ttf", [this](const httplib::Request&, httplib::Response& res) {
        Font(settings.boldFont, boldFont, res);
    });
    server.Get("/chime.wav", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content(chime.constData(), std::size_t(chime.size()), "audio/wav");
    });
    server.Get(R"(/audio/([0-9]{1,15})\.wav)", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
        const std::optional<std::uint64_t> id = ParseLastId(req.matches[1]);
        const std::optional<TBoardCall> call = settings.speak && id ? feed.Find(*id) : std::nullopt;
        if (!call || call->spoken.Empty() || Clock::now() - call->calledAt > kAudioKept) {
            Plain(res, 404, "no such call to speak");
            return;
        }
        const QByteArray wav = Wav(*call);
        res.set_header("Cache-Control", "private, max-age=600");
        res.set_content(wav.constData(), std::size_t(wav.size()), "audio/wav");
    });
    server.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::ordered_json json;
        json["database"] = feed.DatabaseUp();
        json["last_id"] = feed.Watermark();
        json["pages"] = pages.load();
        NoStore(res);
        res.set_content(json.dump(), "application/json");
    });
    server.Get("/events",
               [this](const httplib::Request& req, httplib::Response& res) { Events(req, res); });
    // Nothing else: every other method is refused.
    const auto refuse = [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "GET, HEAD");
        Plain(res, 405, "only GET");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    server.Options(".*", refuse);
}

void TBoardServer::Impl::StatsRoutes() {
    ServeThrough(statsServer, statsPool);
    AddStatsRoutes(statsServer, {*stats, [this](bool bold, httplib::Response& res) {
                                     Font(bold ? settings.boldFont : settings.font,
                                          bold ? boldFont : font, res);
                                 }});
}

void TBoardServer::Impl::Listen(THttpServer& on, const QString& host, int wanted, int& port) {
    if (wanted == 0) {
        port = on.bind_to_any_port(host.toStdString());
    } else {
        port = on.bind_to_port(host.toStdString(), wanted) ? wanted : -1;
    }
    if (port <= 0) {
        throw EVarnelError(QStringLiteral("cannot listen on %1:%2").arg(host).arg(wanted));
    }
    on.WidenBacklog(kBacklog);
}

// The call's WAV: made by the reader before the call went out, else made here once however many
// pages ask for it at the same time.
QByteArray TBoardServer::Impl::Wav(const TBoardCall& call) {
    if (call.wav) {
        return *call.wav;
    }
    std::promise<QByteArray> made;
    std::shared_future<QByteArray> result;
    bool ours = false;
    {
        std::lock_guard lock(makingMutex);
        auto [found, added] = making.try_emplace(call.id);
        if (added) {
            found->second = made.get_future().share();
            ours = true;
        }
        result = found->second;
    }
    if (ours) {
        try {
            made.set_value(speech.Wav(call.id, call.spoken));
        } catch (...) {
            made.set_exception(std::current_exception());
        }
        std::lock_guard lock(makingMutex);
        making.erase(call.id);
    }
    return result.get(); // throws what the making threw
}

void TBoardServer::Impl::Font(const QString& file, std::string& cached, httplib::Response& res) {
    std::lock_guard lock(fontMutex);
    if (cached.empty()) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            Plain(res, 404, "no font");
            return;
        }
        cached = in.readAll().toStdString();
    }
    res.set_header("Cache-Control", "max-age=86400");
    res.set_content(cached, "font/ttf");
}

namespace {

// One page's event stream, as its content provider sees it.
struct TStream {
    TStream(TCallFeed& feed, std::set<QString> points, std::optional<std::uint64_t> last)
        : feed(feed), reader(feed, std::move(points), last) {}
    TCallFeed& feed;
    TCallFeed::TReader reader;
    bool greeted = false;
    bool readySent = false;
    Clock::time_point nextPing;
};

} // namespace

void TBoardServer::Impl::Events(const httplib::Request& req, httplib::Response& res) {
    const std::set<QString> points = ParsePoints(req.get_param_value("points"));
    if (points.size() > kMostPoints) {
        Plain(res, 400, "too many service points");
        return;
    }
    std::optional<std::uint64_t> last;
    if (req.has_header("Last-Event-ID")) {
        last = ParseLastId(req.get_header_value("Last-Event-ID"));
    } else if (req.has_param("last")) {
        last = ParseLastId(req.get_param_value("last"));
    }
    if (pages.fetch_add(1) >= settings.maxPages) {
        pages.fetch_sub(1);
        counts.full.fetch_add(1, std::memory_order_relaxed);
        res.set_header("Retry-After", "5");
        Plain(res, 503,
              "busy: the board serves at most " + std::to_string(settings.maxPages) + " pages");
        return;
    }
    NoStore(res);
    res.set_header("X-Accel-Buffering", "no");
    auto stream = std::make_shared<TStream>(feed, points, last);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
            std::string out;
            const Clock::time_point now = Clock::now();
            if (!stream->greeted) {
                stream->greeted = true;
                stream->nextPing = now + kPingEvery;
                out = "retry: 1000\n\n";
                return sink.write(out.data(), out.size());
            }
            if (stream->reader.WaitStart(stream->nextPing)) {
                // During the catch-up nothing waits; after it, until the next ping.
                for (const TCallFeed::TEntryPtr& entry :
                     stream->reader.Next(stream->readySent ? stream->nextPing : Clock::now())) {
                    const bool speak = Clock::now() - entry->call.calledAt < kSpokenWithin;
                    out += "event: call\nid: " + std::to_string(entry->mark) +
                           "\ndata: " + (speak ? entry->jsonSpeaking : entry->jsonQuiet) + "\n\n";
                }
                if (!stream->readySent && stream->reader.CatchUpDone()) {
                    stream->readySent = true;
                    nlohmann::ordered_json json;
                    json["speak"] = settings.speak;
                    json["repeat"] = settings.repeat;
                    json["names"] = NameModeText(settings.names).toStdString();
                    json["last_id"] = stream->reader.WatermarkSeen();
                    AddDay(json, feed.Day());
                    out += "event: ready\ndata: " + json.dump() + "\n\n";
                }
            }
            if (feed.Stopped()) {
                return false;
            }
            if (Clock::now() >= stream->nextPing) {
                nlohmann::ordered_json json = nlohmann::ordered_json::object();
                AddDay(json, feed.Day());
                out += "event: ping\ndata: " + json.dump() + "\n\n";
                stream->nextPing = Clock::now() + kPingEvery;
            }
            return out.empty() || sink.write(out.data(), out.size());
        },
        [this](bool) {
            pages.fetch_sub(1);
            counts.dropped.fetch_add(1, std::memory_order_relaxed);
        });
    counts.connected.fetch_add(1, std::memory_order_relaxed);
}

void TBoardServer::Impl::CountStatus(int status) {
    switch (status) {
    case 400:
        counts.badRequest.fetch_add(1, std::memory_order_relaxed);
        break;
    case 404:
        counts.notFound.fetch_add(1, std::memory_order_relaxed);
        break;
    case 405:
        counts.wrongMethod.fetch_add(1, std::memory_order_relaxed);
        break;
    default:
        if (status >= 500 && status != 503) { // 503: counted where the page was refused
            counts.failed.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Pages connected and dropped, and requests refused, a line a minute (none for a quiet minute)
// rather than a line an event: a hall of screens reconnecting after a network blip is one line.
void TBoardServer::Impl::ReportMinutes() {
    std::uint64_t busySeen = 0, cutSeen = 0;
    auto report = [&] {
        const std::uint64_t connected = counts.connected.exchange(0);
        const std::uint64_t dropped = counts.dropped.exchange(0);
        if (connected > 0 || dropped > 0) {
            Diagnostics::Info("board.pages", {{"connected", connected},
                                              {"dropped", dropped},
                                              {"open", pages.load()},
                                              {"per", "minute"}});
        }
        const std::uint64_t busy = pool ? pool->BusyAnswers() : 0;
        const std::uint64_t cut = pool ? pool->CutOff() : 0;
        const std::uint64_t full = counts.full.exchange(0);
        const std::uint64_t bad = counts.badRequest.exchange(0);
        const std::uint64_t missing = counts.notFound.exchange(0);
        const std::uint64_t method = counts.wrongMethod.exchange(0);
        const std::uint64_t failed = counts.failed.exchange(0);
        if (full + bad + missing + method + failed + (busy - busySeen) + (cut - cutSeen) > 0) {
            Diagnostics::Info("board.refused", {{"pages_full", full},
                                                {"busy", busy - busySeen},
                                                {"cut_off", cut - cutSeen},
                                                {"bad_request", bad},
                                                {"not_found", missing},
                                                {"method", method},
                                                {"failed", failed},
                                                {"per", "minute"}});
        }
        busySeen = busy;
        cutSeen = cut;
    };
    std::unique_lock lock(minuteMutex);
    while (
        !minuteWake.wait_for(lock, std::chrono::minutes(1), [this] { return stopping.load(); })) {
        lock.unlock();
        report();
        lock.lock();
    }
    lock.unlock();
    report(); // what the last minute held
}

TBoardServer::TBoardServer(const TBoardSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {
    impl_->Routes();
    if (impl_->stats) {
        impl_->StatsRoutes();
    }
}

TBoardServer::~TBoardServer() {
    Stop();
}

int TBoardServer::Start() {
    Impl& d = *impl_;
    d.Listen(d.server, d.settings.listenHost, d.settings.listenPort, d.port);
    if (d.stats) {
        d.Listen(d.statsServer, d.settings.statsHost, d.settings.statsPort, d.statsPort);
    }
    TConnectionPool::TLimits limits;
    limits.threads = std::size_t(d.settings.maxPages) + std::size_t(kShortThreads);
    limits.mostPending = kMostPending;
    limits.mostWaiting = kMostWaiting;
    limits.idle = std::chrono::seconds(kIdleSeconds);
    limits.request = kRequestTime;
    limits.wait = kLongestWait;
    d.pool = std::make_unique<TConnectionPool>(
        limits, [&d](TConnection& connection) { return d.server.Serve(connection); },
        BusyResponse());
    d.stopping = false;
    d.reader.Start();
    d.minuteThread = std::thread([&d] { d.ReportMinutes(); });
    d.listener = std::thread([&d] {
        d.server.listen_after_bind();
        if (!d.stopping && d.listenerEnded) {
            d.listenerEnded();
        }
    });
    if (d.stats) {
        TConnectionPool::TLimits statsLimits = limits;
        statsLimits.threads = kStatsThreads;
        statsLimits.mostPending = kStatsPending;
        statsLimits.mostWaiting = kStatsPending;
        d.statsPool = std::make_unique<TConnectionPool>(
            statsLimits, [&d](TConnection& connection) { return d.statsServer.Serve(connection); },
            BusyResponse());
        d.statsListener = std::thread([&d] {
            d.statsServer.listen_after_bind();
            if (!d.stopping && d.listenerEnded) {
                d.listenerEnded();
            }
        });
    }
    // A stop before the listener runs would be missed by the library and leave it accepting.
    while (!d.server.is_running() || (d.stats && !d.statsServer.is_running())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    d.started = true;
    return d.port;
}

void TBoardServer::Stop() {
    Impl& d = *impl_;
    if (!d.started) {
        return;
    }
    d.started = false;
    d.stopping = true;
    d.feed.Stop();
    d.server.stop();
    if (d.listener.joinable()) {
        d.listener.join();
    }
    if (d.stats) {
        d.statsServer.stop();
        if (d.statsListener.joinable()) {
            d.statsListener.join();
        }
        d.statsPool->Shutdown();
    }
    d.pool->Shutdown();
    d.reader.Stop();
    { std::lock_guard lock(d.minuteMutex); }
    d.minuteWake.notify_all();
    if (d.minuteThread.joinable()) {
        d.minuteThread.join();
    }
}

void TBoardServer::OnListenerEnd(std::function<void()> ended) {
    impl_->listenerEnded = std::move(ended);
}

int TBoardServer::MostThreads(int maxPages) {
    return maxPages + kShortThreads + kOwnThreads + int(kStatsThreads) + kStatsOwnThreads;
}

int TBoardServer::MostFiles(int maxPages) {
    return maxPages + kShortThreads + int(kMostPending + kMostWaiting) + kOwnFiles +
           int(kStatsThreads + 2 * kStatsPending) + kStatsOwnThreads;
}

int TBoardServer::Port() const {
    return impl_->port;
}
int TBoardServer::StatsPort() const {
    return impl_->statsPort;
}
int TBoardServer::Pages() const {
    return impl_->pages.load();
}
TCallFeed& TBoardServer::Feed() {
    return impl_->feed;
}

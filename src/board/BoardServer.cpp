#include "board/BoardServer.h"

#include "board/BoardPage.h"
#include "board/BoardSpeech.h"
#include "board/CallFeed.h"
#include "board/CallLogReader.h"
#include "platform/Chime.h"
#include "platform/Errors.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QFile>

#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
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
// Threads beyond the pages' own, for the page's files, /health, audio and the 503s.
constexpr std::size_t kSpareThreads = 16;
constexpr std::size_t kRejectThreads = 2;
constexpr std::size_t kLongestValue = 2000; // bytes of one query value, encoded
constexpr std::size_t kMostParameters = 32;
constexpr std::size_t kMostPoints = 100;
constexpr int kBacklog = 1024;
// A connection that sends no request, or a page that stops reading, holds a thread this long.
constexpr time_t kIdleSeconds = 2;
constexpr time_t kWriteSeconds = 5;

// Set on the threads that answer requests finding the pool full: they get a 503 at once.
thread_local bool tOverflow = false;

// The server's threads: one for each connection being served, up to a limit, made as they are
// needed. A connection that finds them all busy is answered 503 by one of a few threads kept
// for that, instead of waiting in a queue behind streams that never end.
class TConnectionPool final : public httplib::TaskQueue {
public:
    explicit TConnectionPool(std::size_t most) : most_(most) {
        for (std::size_t i = 0; i < kRejectThreads; ++i) {
            rejecters_.emplace_back([this] {
                tOverflow = true;
                Work(overflow_, idleRejecters_);
            });
        }
    }
    ~TConnectionPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        if (idle_ > jobs_.size() || threads_.size() < most_) {
            if (idle_ <= jobs_.size()) {
                threads_.emplace_back([this] { Work(jobs_, idle_); });
            }
            jobs_.push_back(std::move(fn));
            changed_.notify_all();
        } else {
            overflow_.push_back(std::move(fn));
            changed_.notify_all();
        }
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) {
                return;
            }
            shutdown_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        for (std::thread& thread : rejecters_) {
            thread.join();
        }
    }

private:
    void Work(std::deque<std::function<void()>>& queue, std::size_t& idle) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle;
            changed_.wait(lock, [&] { return shutdown_ || !queue.empty(); });
            --idle;
            if (queue.empty()) {
                return; // shut down
            }
            std::function<void()> job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> overflow_;
    std::list<std::thread> threads_;
    std::list<std::thread> rejecters_;
    std::size_t idle_ = 0; // pool threads waiting for a job
    std::size_t idleRejecters_ = 0;
    bool shutdown_ = false;
};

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

void NoStore(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
}

void Plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    NoStore(res);
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The library listens with a backlog of 5: every screen of a hall reconnecting at once, after
// a restart, would see its connection attempts dropped and retried seconds later.
class THttpServer final : public httplib::Server {
public:
    void WidenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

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
          speech(settings.voice), chime(WavBytes(MakeChime())) {}

    void Routes();
    void Events(const httplib::Request& req, httplib::Response& res);
    void Font(const QString& file, std::string& cached, httplib::Response& res);

    const TBoardSettings settings;
    TCallFeed feed;
    TCallLogReader reader;
    TSpeechCache speech;
    const QByteArray chime;
    THttpServer server;
    std::thread listener;
    int port = 0;
    bool started = false;
    std::atomic<int> pages{0};
    std::mutex fontMutex;
    std::string font, boldFont;
};

void TBoardServer::Impl::Routes() {
    server.set_keep_alive_timeout(kIdleSeconds);
    server.set_read_timeout(kIdleSeconds, 0);
    server.set_write_timeout(kWriteSeconds, 0);
    server.set_payload_max_length(4096);
    server.set_tcp_nodelay(true);
    const std::size_t threads = std::size_t(settings.maxPages) + kSpareThreads;
    server.new_task_queue = [threads] { return new TConnectionPool(threads); };
    server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});

    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (tOverflow) {
            res.set_header("Connection", "close");
            res.set_header("Retry-After", "2");
            Plain(res, 503, "busy: too many connections");
            return httplib::Server::HandlerResponse::Handled;
        }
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
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.is_chunked_content_provider_) {
            Plain(res, res.status, res.status == 404 ? "not found" : "refused");
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string text = "error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text = ErrorText(e).toStdString();
            } catch (...) {
            }
            std::fprintf(stderr, "varnel-board: %s\n", text.c_str());
            Plain(res, 500, text);
        });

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
        const QByteArray wav = speech.Wav(*id, call->spoken);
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
        [this](bool) { pages.fetch_sub(1); });
}

TBoardServer::TBoardServer(const TBoardSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {
    impl_->Routes();
}

TBoardServer::~TBoardServer() {
    Stop();
}

int TBoardServer::Start() {
    Impl& d = *impl_;
    if (d.settings.listenPort == 0) {
        d.port = d.server.bind_to_any_port(d.settings.listenHost.toStdString());
    } else {
        d.port = d.server.bind_to_port(d.settings.listenHost.toStdString(), d.settings.listenPort)
                     ? d.settings.listenPort
                     : -1;
    }
    if (d.port <= 0) {
        throw EVarnelError(QStringLiteral("cannot listen on %1:%2")
                               .arg(d.settings.listenHost)
                               .arg(d.settings.listenPort));
    }
    d.server.WidenBacklog(kBacklog);
    d.reader.Start();
    d.listener = std::thread([&d] { d.server.listen_after_bind(); });
    // A stop before the listener runs would be missed by the library and leave it accepting.
    while (!d.server.is_running()) {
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
    d.feed.Stop();
    d.server.stop();
    if (d.listener.joinable()) {
        d.listener.join();
    }
    d.reader.Stop();
}

int TBoardServer::Port() const {
    return impl_->port;
}
int TBoardServer::Pages() const {
    return impl_->pages.load();
}
TCallFeed& TBoardServer::Feed() {
    return impl_->feed;
}

// The local MOPH stand-in: the token service and the send-message service over HTTPS on
// loopback, for the tests, the demo and the benchmarks.
//
//   moph-standin --dir DIR [--port N] [--account LOGIN:PASSWORD]... [--hash-key KEY]
//
// DIR holds cert.pem and key.pem (made by the start script with openssl); the stand-in writes
// there its port ("port", once it listens), every request it gets, headers and body, as one
// JSON line each ("records.jsonl"), and the tokens it gave out ("tokens.tsv", read again at
// the next start). Port 0 takes any free port.
//
// Token service: POST /token?Action=get_moph_access_token with {"user", "password_hash",
// "hospital_code"}: the hash must be the upper-case hex HMAC-SHA256 of the account's password
// under the hash key; the answer is a token of 160 characters. Send-message service:
// POST /api/send-message/send-now with "Authorization: Bearer <a token it gave out>".
//
// For tests, on loopback as the rest:
//   POST /standin/accounts {"user", "password", "token": MODE, "send": MODE}
//     adds (or replaces) an account. MODE is "ok" (the default), "500", "401", "short" (token
//     service only: a token of 20 characters) or "silent" (no answer, ever).
//   POST /standin/tokens {"user", "token"}    a token the send-message service takes for user
//   GET  /standin/records?user=LOGIN          the requests of that account, one JSON line each
// Each test uses accounts of its own, so tests may share one stand-in.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

std::atomic<bool> stopping{false};

struct Account {
    std::string password;
    std::string tokenMode = "ok";
    std::string sendMode = "ok";
};

struct Record {
    std::string account;
    std::string line;
};

class Stand {
public:
    std::string hashKey = "$jwt@moph#";
    std::string recordsPath;
    // The tokens given out, kept across restarts so a desk that stored today's token finds it
    // still taken: one "token<TAB>login" line each.
    std::string tokensPath;

    void LoadTokens() {
        std::ifstream in(tokensPath);
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) {
                tokens_[line.substr(0, tab)] = line.substr(tab + 1);
            }
        }
    }

    void AddAccount(const std::string& user, Account account) {
        std::lock_guard lock(mutex_);
        accounts_[user] = std::move(account);
    }
    bool FindAccount(const std::string& user, Account& account) {
        std::lock_guard lock(mutex_);
        auto found = accounts_.find(user);
        if (found == accounts_.end()) {
            return false;
        }
        account = found->second;
        return true;
    }
    void AddToken(const std::string& token, const std::string& user) {
        std::lock_guard lock(mutex_);
        tokens_[token] = user;
        std::ofstream out(tokensPath, std::ios::app);
        out << token << '\t' << user << '\n';
    }
    std::string UserOfToken(const std::string& token) {
        std::lock_guard lock(mutex_);
        auto found = tokens_.find(token);
        return found == tokens_.end() ? std::string() : found->second;
    }
    void Remember(const std::string& account, const httplib::Request& request) {
        json headers = json::object();
        for (const auto& [name, value] : request.headers) {
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                headers[name] = value;
            }
        }
        json line = {{"at", std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()},
                     {"account", account},
                     {"method", request.method},
                     {"path", request.path},
                     {"query", Query(request)},
                     {"headers", headers},
                     {"body", request.body}};
        const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        records_.push_back({account, text});
        std::ofstream out(recordsPath, std::ios::app);
        out << text << '\n';
    }
    std::string RecordsOf(const std::string& account) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const Record& record : records_) {
            if (record.account == account) {
                text += record.line + '\n';
            }
        }
        return text;
    }

    static std::string Query(const httplib::Request& request) {
        std::string query;
        for (const auto& [name, value] : request.params) {
            query += (query.empty() ? "" : "&") + name + "=" + value;
        }
        return query;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> tokens_;
    std::vector<Record> records_;
};

std::string PasswordHash(const std::string& key, const std::string& password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest, &length);
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string NewToken(size_t length) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<unsigned char> random(length);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    std::string token = "eyJ";
    for (size_t i = 3; i < length; ++i) {
        token += alphabet[random[i] % 64];
    }
    return token;
}

// "silent": the request is read and never answered, until the stand-in stops.
void StaySilent() {
    for (int i = 0; i < 1200 && !stopping; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Answers as the mode says; false when the mode is "ok" and the service should go on.
bool AnswerByMode(const std::string& mode, httplib::Response& response) {
    if (mode == "500") {
        response.status = 500;
        response.set_content(R"({"status":500,"message":"internal error"})", "application/json");
        return true;
    }
    if (mode == "401") {
        response.status = 401;
        response.set_content(R"({"status":401,"message":"unauthorized"})", "application/json");
        return true;
    }
    if (mode == "silent") {
        StaySilent();
        response.status = 503;
        return true;
    }
    return false;
}

void Usage() {
    std::cerr << "usage: moph-standin --dir DIR [--port N] [--account LOGIN:PASSWORD]... "
                 "[--hash-key KEY]\n";
}

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    int port = 0;
    Stand stand;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--dir" && hasValue) {
            dir = argv[++i];
        } else if (arg == "--port" && hasValue) {
            port = std::stoi(argv[++i]);
        } else if (arg == "--hash-key" && hasValue) {
            stand.hashKey = argv[++i];
        } else if (arg == "--account" && hasValue) {
            const std::string account = argv[++i];
            const size_t colon = account.find(':');
            if (colon == std::string::npos) {
                Usage();
                return 2;
            }
            stand.AddAccount(account.substr(0, colon), {account.substr(colon + 1)});
        } else {
            Usage();
            return 2;
        }
    }
    if (dir.empty()) {
        Usage();
        return 2;
    }
    stand.recordsPath = dir + "/records.jsonl";
    stand.tokensPath = dir + "/tokens.tsv";
    stand.LoadTokens();

    httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
    if (!server.is_valid()) {
        std::cerr << "moph-standin: cannot load " << dir << "/cert.pem and key.pem\n";
        return 1;
    }
    // Silent answers hold a worker each; leave room for the others.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Answers go out at once rather than waiting on the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);

    server.Post("/token", [&stand](const httplib::Request& request, httplib::Response& response) {
        json body = json::parse(request.body, nullptr, false);
        const std::string user =
            body.is_object() && body.contains("user") && body["user"].is_string()
                ? body["user"].get<std::string>()
                : std::string();
        stand.Remember(user, request);
        if (request.get_param_value("Action") != "get_moph_access_token") {
            response.status = 404;
            return;
        }
        Account account;
        if (!stand.FindAccount(user, account)) {
            response.status = 401;
            response.set_content(R"({"status":401,"message":"unknown user"})", "application/json");
            return;
        }
        if (AnswerByMode(account.tokenMode, response)) {
            return;
        }
        const std::string hash = body.value("password_hash", std::string());
        if (hash != PasswordHash(stand.hashKey, account.password) ||
            !body.contains("hospital_code")) {
            response.status = 401;
            response.set_content(R"({"status":401,"message":"wrong password"})",
                                 "application/json");
            return;
        }
        const std::string token = NewToken(account.tokenMode == "short" ? 20 : 160);
        stand.AddToken(token, user);
        response.status = 200;
        response.set_content(token, "text/plain");
    });

    server.Post("/api/send-message/send-now", [&stand](const httplib::Request& request,
                                                       httplib::Response& response) {
        const std::string authorization = request.get_header_value("Authorization");
        const std::string bearer = "Bearer ";
        const std::string user = authorization.rfind(bearer, 0) == 0
                                     ? stand.UserOfToken(authorization.substr(bearer.size()))
                                     : std::string();
        stand.Remember(user, request);
        Account account;
        if (user.empty() || !stand.FindAccount(user, account)) {
            response.status = 401;
            response.set_content(R"({"status":401,"message":"invalid token"})", "application/json");
            return;
        }
        if (AnswerByMode(account.sendMode, response)) {
            return;
        }
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("datas") || !body.contains("messages")) {
            response.status = 400;
            response.set_content(R"({"status":400,"message":"bad body"})", "application/json");
            return;
        }
        response.status = 200;
        response.set_content(R"({"status":200,"message":"succeed"})", "application/json");
    });

    server.Post("/standin/accounts",
                [&stand](const httplib::Request& request, httplib::Response& response) {
                    json body = json::parse(request.body, nullptr, false);
                    if (!body.is_object() || !body.contains("user")) {
                        response.status = 400;
                        return;
                    }
                    stand.AddAccount(body["user"].get<std::string>(),
                                     {body.value("password", std::string()),
                                      body.value("token", "ok"), body.value("send", "ok")});
                    response.status = 201;
                });
    server.Post(
        "/standin/tokens", [&stand](const httplib::Request& request, httplib::Response& response) {
            json body = json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("user") || !body.contains("token")) {
                response.status = 400;
                return;
            }
            stand.AddToken(body["token"].get<std::string>(), body["user"].get<std::string>());
            response.status = 201;
        });
    server.Get("/standin/records",
               [&stand](const httplib::Request& request, httplib::Response& response) {
                   response.set_content(stand.RecordsOf(request.get_param_value("user")),
                                        "application/x-ndjson");
               });

    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "moph-standin: cannot listen on 127.0.0.1\n";
        return 1;
    }
    {
        std::ofstream out(dir + "/port.tmp");
        out << port << '\n';
    }
    std::rename((dir + "/port.tmp").c_str(), (dir + "/port").c_str());

    // Stopped by SIGTERM or SIGINT: a watcher ends the listening loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread watcher([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        stopping = true;
        server.stop();
    });
    watcher.detach();
    std::printf("moph-standin listening on https://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

#include "platform/Https.h"

#include "platform/UiLoop.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr auto kQuietWait = std::chrono::milliseconds(25);

// The host a message names: host, and the port when the address gives one.
QString HostOf(const QString& url) {
    const QUrl parsed(url);
    QString host = parsed.host();
    if (host.isEmpty()) {
        return url;
    }
    if (parsed.port() != -1) {
        host += QLatin1Char(':') + QString::number(parsed.port());
    }
    return host;
}

[[noreturn]] void ThrowFailed(const QString& url, const QString& why) {
    const QString host = HostOf(url);
    throw EHttpError(QStringLiteral("ติดต่อ %1 ไม่สำเร็จ\r"
                                    "The request to %1 failed: %2")
                         .arg(host, why));
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One libcurl easy handle and the header list it points at.
class TCurlEasy {
public:
    TCurlEasy() : handle_(curl_easy_init()) {}
    ~TCurlEasy() {
        if (headers_) {
            curl_slist_free_all(headers_);
        }
        if (handle_) {
            curl_easy_cleanup(handle_);
        }
    }
    TCurlEasy(const TCurlEasy&) = delete;
    TCurlEasy& operator=(const TCurlEasy&) = delete;

    CURL* Handle() const { return handle_; }
    void AddHeader(const QByteArray& line) {
        curl_slist* grown = curl_slist_append(headers_, line.constData());
        if (grown) {
            headers_ = grown;
        }
    }
    curl_slist* Headers() const { return headers_; }

private:
    CURL* handle_;
    curl_slist* headers_ = nullptr;
};

size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// The certificates a server is verified against: the system's CAs and the extra CA file, read
// once and kept while the file stays as it was (reading the system's bundle costs more than a
// whole request on loopback). Shared by every request; X509_STORE is reference-counted and
// safe to share between threads.
class TTrustStore {
public:
    ~TTrustStore() {
        if (store_) {
            X509_STORE_free(store_);
        }
    }
    // The store with a reference for the caller, or null with why it cannot be built.
    X509_STORE* Get(const QString& caFile, QString& error) {
        const QFileInfo info(caFile);
        const QDateTime stamp = caFile.isEmpty() ? QDateTime() : info.lastModified();
        const qint64 size = caFile.isEmpty() ? 0 : info.size();
        std::lock_guard lock(mutex_);
        if (!store_ || caFile != caFile_ || stamp != stamp_ || size != size_) {
            X509_STORE* store = X509_STORE_new();
            if (!store || X509_STORE_set_default_paths(store) != 1) {
                X509_STORE_free(store);
                error = QStringLiteral("the system's CA certificates cannot be read");
                return nullptr;
            }
            if (!caFile.isEmpty() &&
                X509_STORE_load_file(store, QFile::encodeName(caFile).constData()) != 1) {
                X509_STORE_free(store);
                error = QStringLiteral("the CA file %1 cannot be read").arg(caFile);
                return nullptr;
            }
            if (store_) {
                X509_STORE_free(store_);
            }
            store_ = store;
            caFile_ = caFile;
            stamp_ = stamp;
            size_ = size;
        }
        X509_STORE_up_ref(store_);
        return store_;
    }

private:
    std::mutex mutex_;
    X509_STORE* store_ = nullptr;
    QString caFile_;
    QDateTime stamp_;
    qint64 size_ = 0;
};

TTrustStore& Trust() {
    static TTrustStore trust;
    return trust;
}

// Puts the shared store in place of what the connection would load itself.
CURLcode UseTrustStore(CURL*, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Drops the caller's reference to the store.
struct TStoreRef {
    X509_STORE* store;
    ~TStoreRef() {
        if (store) {
            X509_STORE_free(store);
        }
    }
};

// Gives up when no byte went either way for the answer time-out. (libcurl's own low-speed
// limit averages over several seconds and would wait up to five seconds longer.)
struct TSilence {
    std::chrono::steady_clock::duration allowed;
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
    curl_off_t seen = 0;
    bool expired = false;
};

int WatchSilence(void* target, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* silence = static_cast<TSilence*>(target);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != silence->seen) {
        silence->seen = downloaded + uploaded;
        silence->lastByte = now;
        return 0;
    }
    if (now - silence->lastByte >= silence->allowed) {
        silence->expired = true;
        return 1;
    }
    return 0;
}

// The address, the verification that is always on and the shared trust store.
void SetVerifiedConnection(CURL* h, char* errorText, const QByteArray& url, X509_STORE* store,
                           const THttpsOptions& options) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The certificates come from the shared store alone; the connection loads none itself.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
}

struct TJob {
    // In
    QString url;
    THttpHeaders headers;
    QByteArray body;
    THttpsOptions options;
    // Out
    THttpResponse response;
    CURLcode code = CURLE_OK;
    QString error;
    UiLoop::TCompletion done;
};

void Perform(TJob& job) {
    TCurlEasy curl;
    CURL* h = curl.Handle();
    if (!h) {
        job.code = CURLE_OUT_OF_MEMORY;
        return;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = job.url.toUtf8();
    const TStoreRef trust{Trust().Get(
        job.options.caFile.isEmpty() ? QString() : QFileInfo(job.options.caFile).absoluteFilePath(),
        job.error)};
    if (!trust.store) {
        job.code = CURLE_SSL_CACERT_BADFILE;
        return;
    }
    for (const auto& [name, value] : job.headers) {
        curl.AddHeader(name + ": " + value);
    }
    // libcurl adds "Expect: 100-continue" to larger bodies; the services are not asked.
    curl.AddHeader("Expect:");

    SetVerifiedConnection(h, errorText, url, trust.store, job.options);
    TSilence silence{job.options.answerTimeout};
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchSilence);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &silence);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, job.body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.Headers());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &job.response.body);

    job.code = curl_easy_perform(h);
    if (job.code == CURLE_ABORTED_BY_CALLBACK && silence.expired) {
        job.error =
            QStringLiteral("no answer within %1 seconds")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(silence.allowed).count());
        return;
    }
    if (job.code != CURLE_OK) {
        job.error = QString::fromLocal8Bit(errorText[0] ? errorText : curl_easy_strerror(job.code));
        return;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    job.response.status = static_cast<int>(status);
}

} // namespace

void HttpsVerifyCertificate(const QString& url, const THttpsOptions& options) {
    InitCurlOnce();
    if (!options.caFile.isEmpty() && !QFileInfo(options.caFile).isReadable()) {
        ThrowFailed(url, QStringLiteral("the CA file %1 cannot be read").arg(options.caFile));
    }
    TCurlEasy curl;
    CURL* h = curl.Handle();
    if (!h) {
        ThrowFailed(url, QStringLiteral("not enough memory"));
    }
    QString error;
    const TStoreRef trust{Trust().Get(
        options.caFile.isEmpty() ? QString() : QFileInfo(options.caFile).absoluteFilePath(),
        error)};
    if (!trust.store) {
        ThrowFailed(url, error);
    }
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    SetVerifiedConnection(h, errorText, address, trust.store, options);
    // Connected and the handshake done, certificate verified; no request is sent.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        ThrowFailed(url,
                    QString::fromLocal8Bit(errorText[0] ? errorText : curl_easy_strerror(code)));
    }
}

THttpResponse HttpsPost(const QString& url, const THttpHeaders& headers, const QByteArray& body,
                        const THttpsOptions& options) {
    InitCurlOnce();
    if (!options.caFile.isEmpty() && !QFileInfo(options.caFile).isReadable()) {
        ThrowFailed(url, QStringLiteral("the CA file %1 cannot be read").arg(options.caFile));
    }
    // The worker shares the job; the wait below lasts until it is done, at most the two
    // time-outs.
    auto job = std::make_shared<TJob>();
    job->url = url;
    job->headers = headers;
    job->body = body;
    job->options = options;
    std::thread worker([job] {
        Perform(*job);
        job->done.Complete();
    });
    // A request on loopback or a near network answers within milliseconds: wait for it asleep,
    // leaving the processor to the worker (and a local server), for a time no one sees. A
    // slower one is waited for in the event loop, so the windows paint and tick meanwhile.
    job->done.WaitAsleep(kQuietWait);
    UiLoop::Await(job->done, QStringLiteral("กำลังรอ %1... / Waiting for %1...").arg(HostOf(url)));
    worker.join();

    if (job->code != CURLE_OK) {
        ThrowFailed(url, job->error);
    }
    if (job->response.status >= 500) {
        const QString host = HostOf(url);
        throw EHttpError(QStringLiteral("%1 ตอบกลับด้วยสถานะ %2\r"
                                        "The server %1 answered with status %2")
                             .arg(host)
                             .arg(job->response.status),
                         job->response.status);
    }
    return std::move(job->response);
}

QStringList ResolveHost(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (error != 0) {
        throw EHttpError(QStringLiteral("หาที่อยู่ของ %1 ไม่พบ\r"
                                        "The host %1 cannot be resolved: %2")
                             .arg(host, QString::fromLocal8Bit(gai_strerror(error))));
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    QStringList addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            entry->ai_family == AF_INET6
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        if (inet_ntop(entry->ai_family, address, text, sizeof text)) {
            const QString shown = QString::fromLatin1(text);
            if (!addresses.contains(shown)) {
                addresses.append(shown);
            }
        }
    }
    return addresses;
}

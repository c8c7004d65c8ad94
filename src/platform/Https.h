#pragma once

#include "platform/Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>

// A request that got no usable answer (no connection, a TLS failure, a time-out) or an answer
// with status 500 or more. The message names the host and what failed.
class EHttpError : public EVarnelError {
public:
    explicit EHttpError(const QString& message, int status = 0)
        : EVarnelError(message), status_(status) {}
    // The answer's status, 0 when none came.
    int Status() const noexcept { return status_; }

private:
    int status_;
};

struct THttpsOptions {
    // A CA certificate file (PEM) trusted beside the system's CAs; empty: the system's only.
    QString caFile;
    std::chrono::seconds connectTimeout{30};
    // Given up when no byte of the answer came for this long.
    std::chrono::seconds answerTimeout{30};
};

struct THttpResponse {
    int status = 0;
    QByteArray body;
};

using THttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// HTTPS POST over libcurl. The certificate is always verified; the hospital's proxy is taken
// from the environment as libcurl does (https_proxy, no_proxy). One attempt, no retry.
//
// To its caller a request is synchronous. On the user-interface thread it runs on a worker
// while the caller waits in a local event loop, so windows keep painting and timers keep
// ticking for as long as the server takes.
//
// Throws EHttpError for a transport failure or a status of 500 or more; any other status is
// returned with the body.
THttpResponse HttpsPost(const QString& url, const THttpHeaders& headers, const QByteArray& body,
                        const THttpsOptions& options = {});

// Connects to the address's host, verifies its certificate as HttpsPost does and sends nothing.
// Runs on the calling thread. Throws EHttpError, naming the host, when the connection or the
// verification fails.
void HttpsVerifyCertificate(const QString& url, const THttpsOptions& options = {});

// The addresses of a host name, as the system resolves it. Throws EHttpError when it cannot.
QStringList ResolveHost(const QString& host);

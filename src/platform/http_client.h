#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <stdexcept>

namespace kn {

// Every request to the backend, sending and receiving together, ends after this long.
inline constexpr std::chrono::milliseconds kHttpRequestTimeout{12'000};

// Header name and value pairs in the order they are sent.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The largest answer a request takes by default: backend answers are a few
// kilobytes (a batch upload asks for no rows back).
inline constexpr qint64 kHttpMaxResponseBytes = 4 * 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // A longer answer is aborted as it arrives and the request fails
    // (HttpTransportException): an endless or huge answer never fills the memory.
    qint64 maxResponseBytes = kHttpMaxResponseBytes;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// No usable answer arrived: no connection, name lookup, TLS, the time-out, a
// cancelled request, an answer larger than the request allows.
class HttpTransportException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An HTTP client that sends one request and yields the answer, whatever its
// status. Failures before an answer raise HttpTransportException.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

} // namespace kn

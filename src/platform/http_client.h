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

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// No answer arrived: no connection, name lookup, TLS, the time-out, a cancelled request.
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

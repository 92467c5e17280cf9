#pragma once

#include "platform/http_client.h"

#include <QObject>
#include <QSet>

class QNetworkAccessManager;
class QNetworkReply;

namespace kn {

// HttpClient on QNetworkAccessManager. Each request is bounded by one deadline
// that covers sending and receiving together. Destroying the client aborts the
// requests still running; their callers see HttpTransportException.
class QtHttpClient final : public QObject, public HttpClient {
    Q_OBJECT
public:
    explicit QtHttpClient(std::chrono::milliseconds timeout = kHttpRequestTimeout, QObject* parent = nullptr);
    ~QtHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    QNetworkAccessManager* m_network;
    std::chrono::milliseconds m_timeout;
    QSet<QNetworkReply*> m_running;
};

} // namespace kn

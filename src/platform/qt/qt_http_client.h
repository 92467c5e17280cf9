#pragma once

#include "platform/http_client.h"

#include <QObject>
#include <QSet>

class QNetworkAccessManager;
class QNetworkReply;

namespace kn {

// HttpClient on QNetworkAccessManager. Each request is bounded by one deadline
// that covers sending and receiving together. Closing (or destroying) the client
// aborts the requests still running; their callers see HttpTransportException,
// and every request made from then on is refused at once, so that a caller that
// reacts to the abort by sending again never starts a request on a dying client.
class QtHttpClient final : public QObject, public HttpClient {
    Q_OBJECT
public:
    explicit QtHttpClient(std::chrono::milliseconds timeout = kHttpRequestTimeout, QObject* parent = nullptr);
    ~QtHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    // Aborts the running requests and refuses new ones. Idempotent.
    void close();
    bool isClosing() const { return m_closing; }

    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    QNetworkAccessManager* m_network;
    std::chrono::milliseconds m_timeout;
    QSet<QNetworkReply*> m_running;
    bool m_closing = false;
};

} // namespace kn

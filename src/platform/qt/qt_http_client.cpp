/*
 * Sends HTTP requests as coroutines through one QNetworkAccessManager. Each send starts a reply,
 * records it in m_running so that close() can abort it, and waits on a SignalLatch for the reply's
 * finished signal. A size cap and a single deadline both abort the reply and set a flag, and after
 * the wait that flag picks the exception thrown. Otherwise the status and body become the
 * response. Replies are released with deleteLater(), because the coroutine resumes inside their
 * own finished emission.
 */
#include "platform/qt/qt_http_client.h"

#include "platform/qt/signal_latch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace kn {

namespace {

// Whole seconds print as seconds: 30000 gives "30 s", and 1500 gives "1500 ms".
QString durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duration.count() / 1000);
    return QStringLiteral("%1 ms").arg(duration.count());
}

} // namespace

QtHttpClient::QtHttpClient(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_timeout(timeout) {}

QtHttpClient::~QtHttpClient() {
    // Abort before the access manager deletes the replies, so that every waiting
    // request ends with an error instead of waiting forever.
    close();
}

void QtHttpClient::close() {
    // Set first: an abort resumes its caller right here, and a caller may send again.
    m_closing = true;
    // The set is swapped out before aborting, so the loop never walks a set that the resumed
    // senders touch.
    const QSet<QNetworkReply*> running = std::exchange(m_running, {});
    for (QNetworkReply* reply : running)
        reply->abort();
}

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    if (m_closing)
        throw HttpTransportException("the HTTP client is closing");
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // Credentials stay with the configured origin: a redirect elsewhere is
    // answered as its own status instead of being followed.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);

    // Only a GET without a body uses get(); every other request, including a GET with a body, goes
    // through sendCustomRequest().
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.body.isEmpty() && request.method == "GET"
            ? m_network->get(networkRequest)
            : m_network->sendCustomRequest(networkRequest, request.method, request.body));
    QNetworkReply* const raw = reply.get();
    m_running.insert(raw);
    // The client may be destroyed while this coroutine waits; the guard keeps it from touching
    // m_running afterwards.
    QPointer<QtHttpClient> self(this);
    const std::chrono::milliseconds timeout = m_timeout;

    // Judged as the answer arrives, from its announced length and from what came.
    const qint64 maxBytes = request.maxResponseBytes;
    bool tooLarge = false;
    // An announced length over the cap aborts before the body arrives. With maxBytes 1000 and a
    // Content-Length of 5000, the abort comes at metaDataChanged. tooLarge makes sure the reply is
    // aborted only once.
    const auto capAt = [&tooLarge, raw, maxBytes](qint64 received) {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!tooLarge &&
            (received > maxBytes || (announced.isValid() && announced.toLongLong() > maxBytes))) {
            tooLarge = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [capAt] { capAt(0); });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [capAt](qint64 received, qint64) { capAt(received); });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [capAt, raw] { capAt(raw->bytesAvailable()); });

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, [&timedOut, raw] {
        timedOut = true;
        raw->abort();
    });
    deadline.start(timeout);

    SignalLatch finished(raw, &QNetworkReply::finished);
    // A reply that has already finished will not emit again, so the wait is skipped.
    if (!raw->isFinished())
        co_await finished;
    deadline.stop();
    if (self)
        m_running.remove(raw);

    if (tooLarge)
        throw HttpTransportException(
            QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes).toStdString());
    if (timedOut)
        throw HttpTransportException(
            QStringLiteral("no answer within %1").arg(durationText(timeout)).toStdString());
    // Without an HTTP status no answer arrived at all, and an abort from close() or the cap shows
    // up as OperationCanceledError.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const QString why = raw->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("request cancelled")
                                : raw->errorString();
        throw HttpTransportException(why.toStdString());
    }
    QByteArray body = raw->readAll();
    // The whole body is checked once more, in case no signal reported a size over the cap before
    // the reply finished.
    if (body.size() > maxBytes)
        throw HttpTransportException(
            QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes).toStdString());
    co_return HttpResponse{status.toInt(), std::move(body)};
}

} // namespace kn

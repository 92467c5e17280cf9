#include "platform/closable_http_client.h"

namespace kn {

ClosableHttpClient::ClosableHttpClient(std::unique_ptr<HttpClient> inner) : m_inner(std::move(inner)) {}

ClosableHttpClient::~ClosableHttpClient() {
    close();
}

QCoro::Task<HttpResponse> ClosableHttpClient::send(HttpRequest request) {
    if (m_closed)
        throw HttpTransportException("request refused: the program is shutting down");
    co_return co_await m_inner->send(std::move(request));
}

void ClosableHttpClient::close() {
    if (m_closed)
        return;
    m_closed = true;
    // Destroying the inner client aborts its requests; their callers resume now.
    std::unique_ptr<HttpClient> inner = std::move(m_inner);
    inner.reset();
}

} // namespace kn

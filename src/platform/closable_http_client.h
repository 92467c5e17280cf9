#pragma once

#include "platform/http_client.h"

#include <memory>

namespace kn {

// An HttpClient that can be closed before the program ends. close() ends the
// requests still running (their callers see HttpTransportException while
// everything they report to still lives) and refuses every later request at
// once, so nothing is sent by a caller that is being torn down.
class ClosableHttpClient final : public HttpClient {
public:
    explicit ClosableHttpClient(std::unique_ptr<HttpClient> inner);
    ~ClosableHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close();
    bool isClosed() const { return m_closed; }

private:
    std::unique_ptr<HttpClient> m_inner;
    bool m_closed = false;
};

} // namespace kn

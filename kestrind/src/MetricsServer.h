#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/MetricsEndpoint.h"

struct mg_context;

// Serves the metrics as Prometheus text on /metrics over HTTP. The HTTP
// server's own threads answer; they only read the counters, which the
// serving processes keep as atomics, so the transfers never wait on a
// scrape.
class MetricsServer {
  public:
    using Render = std::function<std::string()>;

    // Starts serving on the endpoint; nullptr with the reason in strError
    // when it cannot (an address in use, one not of this machine).
    static std::unique_ptr<MetricsServer> Start(const kestrin::host::MetricsEndpoint& endpoint,
                                                Render render, std::string& strError);
    explicit MetricsServer(Render render) : m_render(std::move(render)) {}
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The TCP port it listens on (the one the kernel chose for port 0).
    std::uint16_t Port() const;

  private:
    static int OnRequest(struct mg_connection* pConnection, void* pSelf);

    Render m_render;
    mg_context* m_pContext = nullptr;
};

// kestrind's lines on standard error for the metrics endpoint: why it
// cannot be served, and where it is.
void PrintMetricsFailure(const kestrin::host::MetricsEndpoint& endpoint, const std::string& strWhy);
void PrintMetricsServed(const kestrin::host::MetricsEndpoint& endpoint, std::uint16_t nPort);

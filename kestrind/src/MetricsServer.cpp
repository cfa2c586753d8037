/*
 * Runs a small HTTP server that answers GET and HEAD on /metrics with the text its render callback
 * returns. Start brings up civetweb and registers OnRequest together with the object's address,
 * which is how a request finds its way back to m_render. If civetweb does not start, BindFailure
 * tries the same endpoint itself to learn the reason. The callback runs on civetweb's threads, of
 * which two handle requests, so it must bear being called twice at the same time.
 */
#include "MetricsServer.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstring>

#include "kestrin/platform/UniqueFd.h"

namespace {

// The length sent is that of strBody even when the body is held back, so a HEAD answer states the
// size a GET would bring. The headers must be complete before the send, and the body comes after
// it.
void Reply(mg_connection* pConnection, int nStatus, const char* pszType, const std::string& strBody,
           bool bWithBody) {
    mg_response_header_start(pConnection, nStatus);
    mg_response_header_add(pConnection, "Content-Type", pszType, -1);
    mg_response_header_add(pConnection, "Content-Length", std::to_string(strBody.size()).c_str(),
                           -1);
    // HTTP requires a 405 answer to name the methods that are allowed.
    if (nStatus == 405) {
        mg_response_header_add(pConnection, "Allow", "GET, HEAD", -1);
    }
    mg_response_header_send(pConnection);
    if (bWithBody) {
        mg_write(pConnection, strBody.data(), strBody.size());
    }
}

// Why the endpoint cannot be listened on, as the kernel says it; the HTTP
// server itself only says that it failed.
std::string BindFailure(const kestrin::host::MetricsEndpoint& endpoint) {
    sockaddr_storage addr{};
    socklen_t nLen = 0;
    if (endpoint.bIpv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(endpoint.nPort);
        ::inet_pton(AF_INET6, endpoint.strAddress.c_str(), &in6.sin6_addr);
        nLen = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(addr);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(endpoint.nPort);
        ::inet_pton(AF_INET, endpoint.strAddress.c_str(), &in4.sin_addr);
        nLen = sizeof in4;
    }
    // The probe socket closes when the function returns, so it does not keep the port.
    const platform::UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int nOn = 1;
    // The chain stops at the first call that fails, which leaves errno as that call set it.
    // SO_REUSEADDR keeps old connections in TIME_WAIT from being reported as a port in use.
    if (!fd || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn) != 0 ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), nLen) != 0 ||
        ::listen(fd.Get(), 1) != 0) {
        return errno == EADDRINUSE ? "the port is already in use by another program"
                                   : std::strerror(errno);
    }
    // Empty means the endpoint could be bound after all; Start then falls back on civetweb's own
    // message.
    return {};
}

}  // namespace

std::unique_ptr<MetricsServer> MetricsServer::Start(const kestrin::host::MetricsEndpoint& endpoint,
                                                    Render render, std::string& strError) {
    mg_init_library(0);
    constexpr unsigned kFeatureIpv6 = 8;
    if (endpoint.bIpv6 && mg_check_feature(kFeatureIpv6) == 0) {
        strError = "the HTTP library (civetweb) was built without IPv6; give an IPv4 address";
        return nullptr;
    }
    auto pServer = std::make_unique<MetricsServer>(std::move(render));
    // Needs a name of its own: the options array points into it until mg_start2 has returned.
    const std::string strPorts = endpoint.Text();
    // No document root: the server answers /metrics and nothing else, and
    // two threads are plenty for a scraper or two.
    const char* options[] = {"listening_ports",    strPorts.c_str(), "num_threads", "2",
                             "request_timeout_ms", "10000",          nullptr};
    mg_callbacks callbacks{};
    // The server's own log lines would go to standard error unasked.
    callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = pServer.get();
    init.configuration_options = options;
    char szError[256] = {};
    unsigned nCode = 0;
    mg_error_data error{&nCode, szError, sizeof szError};
    // The HTTP server's threads take none of the process's signals: those
    // are for the thread that waits for them (SIGCHLD of the workers,
    // SIGTERM), and the threads inherit the mask they start with.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pServer->m_pContext = mg_start2(&init, &error);
    // Put back whether or not the start worked, or the calling thread would go on with every
    // signal blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pServer->m_pContext == nullptr) {
        strError = BindFailure(endpoint);
        if (strError.empty()) {
            strError = szError[0] != '\0' ? szError : "the HTTP server did not start";
        }
        return nullptr;
    }
    // The $ ties the pattern to the end of the path, so /metrics/x does not match. The raw pointer
    // stays good when the unique_ptr is handed on, since the object itself does not move.
    mg_set_request_handler(pServer->m_pContext, "/metrics$", &MetricsServer::OnRequest,
                           pServer.get());
    return pServer;
}

MetricsServer::~MetricsServer() {
    // mg_stop waits for the server's threads, so no request can still be using m_render when the
    // members are destroyed. The context is null after a failed start.
    if (m_pContext != nullptr) {
        mg_stop(m_pContext);
    }
}

// Asks for one port, as the endpoint names one listener. RunMetrics takes a 0 as a failure to
// serve.
std::uint16_t MetricsServer::Port() const {
    mg_server_port port{};
    if (mg_get_server_ports(m_pContext, 1, &port) != 1) {
        return 0;
    }
    return static_cast<std::uint16_t>(port.port);
}

// The returned status tells civetweb that the request has been answered; 0 would make it go on
// handling it.
int MetricsServer::OnRequest(mg_connection* pConnection, void* pSelf) {
    const mg_request_info* pInfo = mg_get_request_info(pConnection);
    const bool bHead = std::strcmp(pInfo->request_method, "HEAD") == 0;
    if (!bHead && std::strcmp(pInfo->request_method, "GET") != 0) {
        Reply(pConnection, 405, "text/plain", "GET or HEAD only\n", true);
        return 405;
    }
    // Rendered for HEAD as well, because the length is needed.
    const std::string strBody = static_cast<MetricsServer*>(pSelf)->m_render();
    Reply(pConnection, 200, "text/plain; version=0.0.4; charset=utf-8", strBody, !bHead);
    return 200;
}

void PrintMetricsFailure(const kestrin::host::MetricsEndpoint& endpoint,
                         const std::string& strWhy) {
    std::fprintf(stderr,
                 "kestrind: cannot serve metrics on %s: %s; give another address or port with "
                 "--metrics\n",
                 endpoint.Text().c_str(), strWhy.c_str());
}

void PrintMetricsServed(const kestrin::host::MetricsEndpoint& endpoint, std::uint16_t nPort) {
    // Shows the port really bound: an endpoint given with port 0 is printed with the one the
    // kernel chose.
    kestrin::host::MetricsEndpoint bound = endpoint;
    bound.nPort = nPort;
    std::fprintf(stderr, "kestrind: metrics on http://%s/metrics\n", bound.Text().c_str());
}

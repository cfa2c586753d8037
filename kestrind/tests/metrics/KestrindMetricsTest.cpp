// kestrind's metrics, scraped over HTTP after a known set of transfers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "MetricSamples.h"
#include "RealClients.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The metrics' URL the server announced, once it has.
std::string MetricsUrl(const std::string& strMessages) {
    std::smatch match;
    // The newline is part of the pattern, so a line still being written does not match. Static, so
    // the pattern is compiled once.
    static const std::regex kLine("kestrind: metrics on (http://[^ ]+/metrics)\n");
    return std::regex_search(strMessages, match, kLine) ? match[1].str() : std::string();
}

// The samples of a scrape by name with labels; empty if it failed.
std::map<std::string, std::string> Scrape(const std::string& strUrl) {
    TempDir files;
    // --fail turns an HTTP error into a nonzero exit, so an error page is never parsed as samples.
    ChildProcess curl(TimeLimited(20, {"curl", "-sS", "--fail", "-o", files / "body", strUrl}),
                      ChildProcess::Streams{.strStderr = files / "err"});
    if (curl.Wait() != 0) {
        return {};
    }
    return MetricSamples(files.Read("body"));
}

// A client's transfer; its exit status.
int Transfer(RealClient eClient, Direction eDirection, std::uint16_t nPort,
             const std::string& strLocal, const std::string& strRemote) {
    ClientTransfer transfer;
    transfer.eDirection = eDirection;
    transfer.nPort = nPort;
    transfer.strLocal = strLocal;
    transfer.strRemote = strRemote;
    // Shorter than the 30 seconds below, so a client that gets no answer gives up by itself and
    // returns its own exit status, not that of the time limit.
    transfer.nGiveUpSeconds = 20;
    const ClientCommand command = RealClientCommand(eClient, transfer);
    return ChildProcess(TimeLimited(30, command.args), ChildProcess::Streams{}).Wait();
}

// One way to run the server: the row's name and the arguments added to the common ones.
struct ScrapeCase {
    const char* name;
    std::vector<std::string> extraArgs;
};

class Metrics : public ::testing::TestWithParam<ScrapeCase> {};

// Every count matches what the clients did; with --workers the workers'
// counts add up in the first process.
TEST_P(Metrics, AScrapeCountsTheTransfersAndRefusalsThatHappened) {
    TempDir root;
    TempDir client;
    // The byte counts rest on these sizes: three downloads of 70000 bytes make 210000 sent, and
    // the 15 characters of new.cfg are the bytes received.
    const std::string strImage(70000, 'm');
    root.Write("boot.img", strImage);
    root.Write("old.cfg", "kept");
    client.Write("new.cfg", "uploaded config");
    // With create, an upload may make a new file but not replace old.cfg, which gives the one
    // refusal for exists. Metrics port 0 lets the system choose a free port, so the URL has to be
    // read from the server's messages.
    std::vector<std::string> args{"--writes", "create", "--metrics", "0"};
    args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
    ServerProcess server(root.Path(), "0", args);
    ASSERT_NE(server.Port(), 0) << server.Messages();
    const std::string strUrl = MetricsUrl(server.Messages());
    ASSERT_FALSE(strUrl.empty()) << server.Messages();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(strUrl.rfind("http://127.0.0.1:", 0), 0U) << "a bare port serves loopback only";

    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(Transfer(RealClient::Curl, Direction::Download, server.Port(),
                           client / ("got" + std::to_string(n)), "boot.img"),
                  0);
    }
    // tftp-hpa's status does not tell a refusal; the count below does.
    Transfer(RealClient::TftpHpa, Direction::Download, server.Port(), client / "none",
             "missing.img");
    EXPECT_EQ(
        Transfer(RealClient::Curl, Direction::Upload, server.Port(), client / "new.cfg", "new.cfg"),
        0);
    EXPECT_NE(
        Transfer(RealClient::Curl, Direction::Upload, server.Port(), client / "new.cfg", "old.cfg"),
        0);

    // Six requests were made and two refused, for missing.img and old.cfg. A refused request
    // counts under its reason and not as started, so four transfers start, end and leave a
    // duration. A row expecting 0 also needs its name in the scrape, as a missing sample reads as
    // an empty string.
    const std::map<std::string, std::string> expected = {
        {R"(kestrin_transfers_started_total{direction="download"})", "3"},
        {R"(kestrin_transfers_started_total{direction="upload"})", "1"},
        {R"(kestrin_transfers_ended_total{direction="download",outcome="success"})", "3"},
        {R"(kestrin_transfers_ended_total{direction="upload",outcome="success"})", "1"},
        {R"(kestrin_transfers_ended_total{direction="download",outcome="timeout"})", "0"},
        {"kestrin_transfers_live", "0"},
        {"kestrin_window_memory_bytes", "0"},
        {"kestrin_sent_bytes_total", std::to_string(3 * strImage.size())},
        {"kestrin_received_bytes_total", "15"},
        {R"(kestrin_requests_refused_total{reason="not_found"})", "1"},
        {R"(kestrin_requests_refused_total{reason="exists"})", "1"},
        {R"(kestrin_requests_refused_total{reason="writes_off"})", "0"},
        {"kestrin_transfer_duration_seconds_count", "4"},
    };
    // A transfer is counted when the server has ended it, which may be just
    // after its client has.
    std::map<std::string, std::string> samples;
    // Each try replaces samples, so the checks below see the last scrape. After a failed one the
    // lookups yield empty strings and the wait goes on. Live at 0 covers the upload, which the
    // condition does not name. If time runs out, the checks below tell which counts differ.
    WaitFor(
        [&] {
            samples = Scrape(strUrl);
            return samples[R"(kestrin_transfers_ended_total{direction="download",outcome="success"})"] ==
                       "3" &&
                   samples["kestrin_transfers_live"] == "0";
        },
        10s);
    for (const auto& [strKey, strValue] : expected) {
        EXPECT_EQ(samples[strKey], strValue) << strKey;
    }
    // std::stol throws on an empty string, so a missing sample has to end the test here.
    ASSERT_FALSE(samples["process_open_fds"].empty());
    EXPECT_GT(std::stol(samples["process_open_fds"]), 0);
}

// Both rows share the expected counts, so a scrape must not depend on which process served a
// transfer.
INSTANTIATE_TEST_SUITE_P(Kestrind, Metrics,
                         ::testing::Values(ScrapeCase{"one_process", {}},
                                           ScrapeCase{"two_workers", {"--workers", "2"}}),
                         CaseName());

// The endpoint answers /metrics and nothing else.
TEST(MetricsEndpoint, OnlyMetricsIsServed) {
    TempDir root;
    root.Write("secret.cfg", "not over HTTP");
    ServerProcess server(root.Path(), "0", {"--metrics", "127.0.0.1:0"});
    const std::string strUrl = MetricsUrl(server.Messages());
    ASSERT_FALSE(strUrl.empty()) << server.Messages();
    // Only the word metrics is cut off; the slash before it stays, so the paths below can be
    // appended directly.
    const std::string strBase = strUrl.substr(0, strUrl.size() - std::string("metrics").size());
    for (const std::string strPath : {"", "secret.cfg", "metrics/x", "../secret.cfg"}) {
        TempDir files;
        // Without --fail curl exits with 0 on a 404 too, so its status only tells that an answer
        // came. The code is what -w writes to standard output, kept apart from the body.
        ChildProcess curl(TimeLimited(20, {"curl", "-s", "-o", files / "body", "-w", "%{http_code}",
                                           strBase + strPath}),
                          ChildProcess::Streams{.strStdout = files / "code"});
        EXPECT_EQ(curl.Wait(), 0);
        EXPECT_EQ(files.Read("code"), "404") << strPath;
        EXPECT_EQ(files.Read("body").find("not over HTTP"), std::string::npos) << strPath;
    }
}

// A port another program holds stops the start with one clear line and
// status 2, before anything is served.
TEST(MetricsEndpoint, ABusyPortStopsTheStartWithStatusTwo) {
    // Holds a loopback port while the servers try to start. sin_port stays 0, so bind takes a free
    // port and getsockname writes it back into addr. The descriptor closes on exec, so the servers
    // do not inherit it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    const std::string strPort = std::to_string(ntohs(addr.sin_port));

    // One process serves the metrics itself; with workers, a process of
    // its own does, started before any worker.
    for (const std::vector<std::string>& extraArgs :
         {std::vector<std::string>{}, std::vector<std::string>{"--workers", "2"}}) {
        TempDir root;
        TempDir files;
        // The TFTP port is 0, so only the metrics port can clash. That one is given bare, which is
        // why the message names 127.0.0.1.
        std::vector<std::string> command{KESTRIND_PATH, "--root",    root.Path(), "--port",
                                         "0",           "--metrics", strPort};
        command.insert(command.end(), extraArgs.begin(), extraArgs.end());
        ChildProcess server(TimeLimited(30, command),
                            ChildProcess::Streams{.strStderr = files / "err"});
        // A server that started anyway would run into the 30-second limit and end with another
        // status.
        EXPECT_EQ(server.Wait(), 2);
        const std::string strErr = files.Read("err");
        EXPECT_NE(strErr.find("kestrind: cannot serve metrics on 127.0.0.1:" + strPort +
                              ": the port is already in use by another program; give another "
                              "address or port with --metrics\n"),
                  std::string::npos)
            << strErr;
        EXPECT_EQ(strErr.find("on UDP port"), std::string::npos) << strErr;
    }
    ::close(fd);
}

}  // namespace

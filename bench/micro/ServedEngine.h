#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EnginePeer.h"
#include "Packets.h"
#include "TempDir.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/platform/EventLoop.h"

namespace bench {

// The engine in this process, serving a temporary root on a free loopback
// port from the real event loop and its real timers, and optionally a number
// of idle downloads: clients that asked for a file, got its first block and
// never acknowledge it, so their transfers stay live (their first timeout is
// seconds away) for as long as a benchmark runs.
class ServedEngine {
  public:
    // How often a benchmark's client runs the engine's loop for an answer
    // before it gives up: nothing waits for a packet that never comes.
    static constexpr int kClientPasses = 1000;

    ServedEngine() : m_pBroker(std::make_unique<CKestrinBroker>()) {
        m_pBroker->SetServicePort(0);
        m_bReady = m_pBroker->Setup() == CKestrinBroker::eSvcReady;
        m_pBroker->SetRoot(m_root.Path().c_str());
    }

    // The broker aborts every live transfer; the loop then closes their
    // handles.
    ~ServedEngine() {
        m_pBroker.reset();
        m_idle.clear();
        for (int nPass = 0; nPass < 10 && platform::PumpEventLoop(); ++nPass) {
        }
    }

    ServedEngine(const ServedEngine&) = delete;
    ServedEngine& operator=(const ServedEngine&) = delete;

    bool IsReady() const { return m_bReady; }
    std::uint16_t Port() const { return m_pBroker->GetServicePort(); }
    const kestrin::test::TempDir& Root() const { return m_root; }
    CKestrinBroker& Broker() { return *m_pBroker; }
    std::size_t LiveTransfers() const { return m_pBroker->GetLiveTransferCount(); }

    // Starts nCount idle downloads of the named file (which must exist under
    // the root); false if one did not start.
    bool StartIdleDownloads(std::size_t nCount, std::string_view name) {
        // Each costs three descriptors: the client's socket, the transfer's
        // socket and the file.
        RaiseDescriptorLimit(3 * (m_idle.size() + nCount) + 256);
        for (std::size_t i = 0; i < nCount; ++i) {
            auto pClient = std::make_unique<kestrin::test::EnginePeer>(kestrin::test::IpFamily::V4,
                                                                       kClientPasses);
            if (!pClient->IsOpen()) {
                return false;
            }
            pClient->SendTo(Port(), kestrin::test::Rrq(std::string(name)));
            const std::optional<kestrin::test::Bytes> first = pClient->Receive();
            if (!first || kestrin::test::Opcode(*first) != kestrin::test::kOpData) {
                return false;
            }
            m_idle.push_back(std::move(pClient));
        }
        return true;
    }

    // The idle clients, oldest first.
    const std::vector<std::unique_ptr<kestrin::test::EnginePeer>>& IdleClients() const {
        return m_idle;
    }

  private:
    static void RaiseDescriptorLimit(std::size_t nWanted) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= nWanted) {
            return;
        }
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > nWanted
                             ? static_cast<rlim_t>(nWanted)
                             : limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    kestrin::test::TempDir m_root;
    std::unique_ptr<CKestrinBroker> m_pBroker;
    bool m_bReady = false;
    std::vector<std::unique_ptr<kestrin::test::EnginePeer>> m_idle;
};

}  // namespace bench

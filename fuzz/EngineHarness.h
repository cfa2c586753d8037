#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "EnginePeer.h"
#include "Recorder.h"
#include "ScratchDir.h"
#include "VirtualTimeSource.h"
#include "kestrin/platform/EventLoop.h"
#include "src/TftpTransfer.h"
#include "src/TransferRegistry.h"

namespace kestrin::fuzz {

// An engine in this process on a free loopback port with the virtual clock,
// serving a small root that sits beside a canary file. Made once per
// process; after each input EndRun aborts what is left and checks that no
// transfer, timer or file is left behind and nothing outside the root moved.
class EngineHarness {
  public:
    static EngineHarness& Get() {
        static EngineHarness harness;
        return harness;
    }

    std::uint16_t ServicePort() const { return m_nPort; }

    // Whether a datagram from this loopback port can be this engine's: its
    // service port or a live transfer's. Other fuzzers run beside this one
    // on the same loopback, and a late datagram of theirs can reach a peer
    // socket that took over a port one of theirs had.
    bool IsEnginePort(std::uint16_t nPort) const {
        if (nPort == m_nPort) {
            return true;
        }
        for (const auto& pTransfer : m_broker.GetListener().GetTransfers().Listed()) {
            if (pTransfer->GetLocalPort() == nPort) {
                return true;
            }
        }
        return false;
    }
    test::VirtualTimeSource& Time() { return m_time; }
    test::RecordingBroker& Broker() { return m_broker; }

    std::string Read(const std::string& strName) const {
        std::ifstream in(m_root / strName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void Put(const std::string& strName, const std::string& strContent) const {
        std::ofstream(m_root / strName, std::ios::binary | std::ios::trunc) << strContent;
    }

    void EndRun() {
        m_broker.AbortAllClients();
        platform::PumpEventLoop();
        Require(m_broker.GetLiveTransferCount() == 0, "no transfer outlives the run");
        Require(m_time.PendingTimers() == 0, "no timer outlives its transfer");
        Require(Entries(m_root) == m_rootEntries, "the root holds the same names as before");
        Require(Entries(m_root.parent_path()) == m_baseEntries, "nothing appears beside the root");
        Require(Read("../canary") == kCanary, "the canary beside the root is untouched");
        m_log.clear();
    }

    static constexpr const char* kSmallFile = "small";
    static constexpr const char* kUploadFile = "up";
    static std::string SmallContent() { return "line one\nline two\r\nlast\r"; }
    // Three full blocks and a short one, with line ends to translate.
    static std::string LargeContent() {
        std::string content;
        for (int i = 0; content.size() < 1600; ++i) {
            content += "row " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
        }
        return content;
    }
    static std::string UploadContent() { return "old upload target"; }

  private:
    static constexpr const char* kCanary = "canary outside the root";

    EngineHarness() {
        const std::filesystem::path base = ScratchDir().Path();
        m_root = base / "root";
        std::filesystem::create_directories(m_root / "dir");
        std::ofstream(base / "canary", std::ios::binary) << kCanary;
        Put(kSmallFile, SmallContent());
        Put("large", LargeContent());
        Put("empty", "");
        Put("dir/inner", "inner file");
        Put(kUploadFile, UploadContent());
        m_rootEntries = Entries(m_root);
        m_baseEntries = Entries(base);

        m_broker.SetServicePort(0);
        // One dual-stack socket that answers from the arrival address: the
        // IPv6 paths, v4-mapped clients and the arrival address's replies are
        // fuzzed with everything else.
        kestrin::NetworkPolicy network;
        network.bDualStack = true;
        network.bReplyFromArrival = true;
        m_broker.SetNetworkPolicy(network);
        Require(m_broker.Setup() == CKestrinBroker::eSvcReady, "the engine opens its port");
        m_broker.SetRoot(m_root.c_str());
        m_nPort = m_broker.GetServicePort();
    }

    static std::set<std::string> Entries(const std::filesystem::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            names.insert(entry.path().lexically_relative(dir).string());
        }
        return names;
    }

    test::VirtualTimeSource m_time;
    test::CallLog m_log;
    std::filesystem::path m_root;
    std::set<std::string> m_rootEntries;
    std::set<std::string> m_baseEntries;
    test::RecordingBroker m_broker{m_log};
    std::uint16_t m_nPort = 0;
};

}  // namespace kestrin::fuzz

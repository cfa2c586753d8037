#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace kestrin::test {

// kestrind serving a directory on a free loopback-reachable port, its log
// and its messages kept in files of a directory of its own. An empty root
// gives no --root, for a root that comes from a configuration file.
//
// Uploads are served (--writes replace), as the tests of transfers need,
// unless extraArgs choose a write mode of their own or bKestrindDefaults
// asks for kestrind as an operator starts it.
//
// KESTRIN_SERVER_WRAPPER, when set, holds words put before the server's
// command, such as a memory checker and its options; every wait of the
// tests (WaitFor) then gets longer. launcher holds words put before all of
// that, such as those that run it in a network namespace.
class ServerProcess {
  public:
    explicit ServerProcess(const std::string& strRoot, const std::string& strPort = "0",
                           const std::vector<std::string>& extraArgs = {},
                           bool bKestrindDefaults = false,
                           const std::vector<std::string>& launcher = {}) {
        std::vector<std::string> command = launcher;
        const std::vector<std::string> wrapper = WrapperWords();
        command.insert(command.end(), wrapper.begin(), wrapper.end());
        command.emplace_back(KESTRIND_PATH);
        if (!strRoot.empty()) {
            command.insert(command.end(), {"--root", strRoot});
        }
        command.insert(command.end(), {"--port", strPort});
        if (!bKestrindDefaults) {
            command.insert(command.end(), {"--writes", "replace"});
        }
        command.insert(command.end(), extraArgs.begin(), extraArgs.end());
        m_pChild = std::make_unique<ChildProcess>(
            command,
            ChildProcess::Streams{.strStdout = m_files / "log", .strStderr = m_files / "messages"});
        // The server says on which port it serves once it does.
        WaitFor(
            [this] {
                const std::string strMessages = Messages();
                const auto nAt = strMessages.find("on UDP port ");
                if (nAt != std::string::npos && strMessages.find('\n', nAt) != std::string::npos) {
                    m_nPort = static_cast<std::uint16_t>(std::stoi(strMessages.substr(nAt + 12)));
                }
                return m_nPort != 0 || m_pChild->HasEnded();
            },
            std::chrono::seconds(5));
    }

    ~ServerProcess() { Stop(); }

    std::uint16_t Port() const { return m_nPort; }
    std::string Log() const { return m_files.Read("log"); }
    std::string Messages() const { return m_files.Read("messages"); }

    // Ends the server as an operator would; returns its exit status.
    int Stop() {
        m_pChild->Signal(SIGTERM);
        return m_pChild->Wait();
    }

    ChildProcess& Process() { return *m_pChild; }

  private:
    static std::vector<std::string> WrapperWords() {
        std::vector<std::string> words;
        const char* pszWrapper = std::getenv("KESTRIN_SERVER_WRAPPER");
        std::istringstream in(pszWrapper != nullptr ? pszWrapper : "");
        for (std::string word; in >> word;) {
            words.push_back(word);
        }
        return words;
    }

    TempDir m_files;
    std::unique_ptr<ChildProcess> m_pChild;
    std::uint16_t m_nPort = 0;
};

}  // namespace kestrin::test

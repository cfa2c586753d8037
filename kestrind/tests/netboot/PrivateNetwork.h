#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace kestrin::test {

// A network namespace of the test's own, with nothing in it but a loopback
// device until the test adds more. The constructing thread enters it, so
// that every program it starts afterwards (and every socket it opens) lives
// there; the destructor takes the thread back home. The namespace has no
// name and no file: it goes away by itself once its last program has ended
// and its last socket is closed, even when the test dies.
class PrivateNetwork {
  public:
    PrivateNetwork() {
        m_nHomeFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_nHomeFd < 0) {
            m_strError =
                std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            m_strError = std::string(
                             "cannot make a network namespace (it needs root, or "
                             "CAP_NET_ADMIN): ") +
                         std::strerror(errno);
            return;
        }
        m_bEntered = true;
        Ip({"link", "set", "lo", "up"});
    }

    ~PrivateNetwork() {
        if (m_bEntered) {
            ::setns(m_nHomeFd, CLONE_NEWNET);
        }
        if (m_nHomeFd >= 0) {
            ::close(m_nHomeFd);
        }
    }

    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Whether the thread is in the new namespace and every `ip` command so
    // far succeeded; else Error() says what failed.
    bool Ready() const { return m_bEntered && m_strError.empty(); }
    const std::string& Error() const { return m_strError; }

    // Runs iproute2's `ip` with these words inside the namespace; the first
    // failure is kept in Error(), with what `ip` said.
    void Ip(const std::vector<std::string>& words) {
        if (!m_strError.empty()) {
            return;
        }
        std::vector<std::string> command{"ip"};
        command.insert(command.end(), words.begin(), words.end());
        ChildProcess ip(TimeLimited(20, command), {.strStderr = m_files / "ip.err"});
        const int nExit = ip.Wait();
        if (nExit != 0) {
            m_strError = "ip";
            for (const std::string& word : words) {
                m_strError += " " + word;
            }
            m_strError +=
                " failed (status " + std::to_string(nExit) + "): " + m_files.Read("ip.err");
        }
    }

  private:
    TempDir m_files;
    int m_nHomeFd = -1;
    bool m_bEntered = false;
    std::string m_strError;
};

}  // namespace kestrin::test

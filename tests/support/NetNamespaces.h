#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kestrin::test {

// Two network namespaces of the test's own, a server's and a client's, joined
// by a veth pair, with documentation addresses: the server side holds
// 192.0.2.1, 192.0.2.2, 2001:db8::1 and 2001:db8::2, the client side
// 192.0.2.10, 192.0.2.11, 2001:db8::10 and 2001:db8::11. IPv6 addresses skip
// duplicate address detection, so they serve at once. Both namespaces, and
// the pair with them, are removed when the object goes, whatever the test's
// outcome; they have no route anywhere else.
class NetNamespaces {
  public:
    NetNamespaces()
        : m_strServer("kestrin-s" + std::to_string(::getpid())),
          m_strClient("kestrin-c" + std::to_string(::getpid())) {
        m_bReady = Run({"ip", "netns", "add", m_strServer}) &&
                   Run({"ip", "netns", "add", m_strClient}) &&
                   Run({"ip", "-n", m_strServer, "link", "add", "v0", "type", "veth", "peer",
                        "name", "v1", "netns", m_strClient}) &&
                   SetUp(m_strServer, "v0", "1", "2") && SetUp(m_strClient, "v1", "10", "11");
    }
    ~NetNamespaces() {
        Run({"ip", "netns", "del", m_strClient});
        Run({"ip", "netns", "del", m_strServer});
    }
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    bool Ready() const { return m_bReady; }
    const std::string& Server() const { return m_strServer; }
    const std::string& Client() const { return m_strClient; }

    // The words that run a command in a namespace.
    static std::vector<std::string> In(const std::string& strNs,
                                       const std::vector<std::string>& command = {}) {
        std::vector<std::string> args{"ip", "netns", "exec", strNs};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // While it lives, sockets this thread opens belong to the namespace.
    class Inside {
      public:
        explicit Inside(const std::string& strNs)
            : m_fdHome(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
            const int fd = ::open(("/run/netns/" + strNs).c_str(), O_RDONLY | O_CLOEXEC);
            m_bEntered = fd >= 0 && m_fdHome >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ~Inside() {
            if (m_bEntered) {
                ::setns(m_fdHome, CLONE_NEWNET);
            }
            if (m_fdHome >= 0) {
                ::close(m_fdHome);
            }
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool Entered() const { return m_bEntered; }

      private:
        int m_fdHome;
        bool m_bEntered = false;
    };

  private:
    static bool Run(const std::vector<std::string>& command) {
        ChildProcess child(TimeLimited(20, command), {});
        return child.Started() && child.Wait() == 0;
    }

    static bool SetUp(const std::string& strNs, const std::string& strDev, const std::string& strA,
                      const std::string& strB) {
        return Run({"ip", "-n", strNs, "link", "set", "lo", "up"}) &&
               Run({"ip", "-n", strNs, "addr", "add", "192.0.2." + strA + "/24", "dev", strDev}) &&
               Run({"ip", "-n", strNs, "addr", "add", "192.0.2." + strB + "/24", "dev", strDev}) &&
               Run({"ip", "-n", strNs, "addr", "add", "2001:db8::" + strA + "/64", "dev", strDev,
                    "nodad"}) &&
               Run({"ip", "-n", strNs, "addr", "add", "2001:db8::" + strB + "/64", "dev", strDev,
                    "nodad"}) &&
               Run({"ip", "-n", strNs, "link", "set", strDev, "up"});
    }

    std::string m_strServer;
    std::string m_strClient;
    bool m_bReady = false;
};

}  // namespace kestrin::test

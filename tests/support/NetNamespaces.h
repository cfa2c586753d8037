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
// device until the test adds more, and no route to anywhere else. It has no
// name and no file: it goes away by itself once the object is gone and the
// last program started in it has ended, even when the test dies. Made by
// the constructing thread, which stays where it was: only what runs Inside
// the namespace, or through In(), lives there.
class NetNamespace {
  public:
    NetNamespace() {
        const int fdHome = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fdHome < 0) {
            m_strError =
                std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            m_strError = std::string(
                             "cannot make a network namespace (it needs root, or "
                             "CAP_NET_ADMIN): ") +
                         std::strerror(errno);
        } else {
            m_fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (m_fd < 0) {
                m_strError =
                    std::string("cannot open the new network namespace: ") + std::strerror(errno);
            }
            ::setns(fdHome, CLONE_NEWNET);
        }
        ::close(fdHome);
        Ip({"link", "set", "lo", "up"});
    }
    ~NetNamespace() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Whether the namespace was made and every `ip` command so far
    // succeeded; else Error() says what failed.
    bool Ready() const { return m_fd >= 0 && m_strError.empty(); }
    const std::string& Error() const { return m_strError; }

    // The namespace as a path, for programs that take one: `ip link ...
    // netns PATH`, `nsenter --net=PATH`. It names the namespace while the
    // object lives.
    std::string Path() const {
        return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_fd);
    }

    // The words that run a command inside the namespace.
    std::vector<std::string> In(const std::vector<std::string>& command = {}) const {
        std::vector<std::string> args{"nsenter", "--net=" + Path(), "--"};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // Runs iproute2's `ip` with these words inside the namespace; the first
    // failure is kept in Error(), with what `ip` said.
    void Ip(const std::vector<std::string>& words) {
        if (!m_strError.empty()) {
            return;
        }
        std::vector<std::string> command{"ip"};
        command.insert(command.end(), words.begin(), words.end());
        const Inside inside(*this);
        if (!inside.Entered()) {
            m_strError = "cannot enter the network namespace to run ip";
            return;
        }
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

    // A veth pair inside the namespace: strName with these addresses
    // (192.0.2.10/24, 2001:db8::10/64; IPv6 ones serve at once, without
    // duplicate address detection) and its peer strName + "p" with none, both
    // up when bUp (a veth pair runs only with both ends up). A failure is
    // kept in Error().
    void AddInterface(const std::string& strName, const std::vector<std::string>& addresses,
                      bool bUp = true) {
        const std::string strPeer = strName + "p";
        Ip({"link", "add", strName, "type", "veth", "peer", "name", strPeer});
        for (const std::string& strAddress : addresses) {
            std::vector<std::string> words{"addr", "add", strAddress, "dev", strName};
            if (strAddress.find(':') != std::string::npos) {
                words.emplace_back("nodad");
            }
            Ip(words);
        }
        if (bUp) {
            Ip({"link", "set", strPeer, "up"});
            Ip({"link", "set", strName, "up"});
        }
    }

    // While it lives, this thread is inside the namespace: the programs it
    // starts and the sockets it opens belong to it.
    class Inside {
      public:
        explicit Inside(const NetNamespace& ns)
            : m_fdHome(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
            m_bEntered = ns.m_fd >= 0 && m_fdHome >= 0 && ::setns(ns.m_fd, CLONE_NEWNET) == 0;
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
    TempDir m_files;
    int m_fd = -1;
    std::string m_strError;
};

// Two network namespaces of the test's own, a server's and a client's, joined
// by a veth pair, with documentation addresses: the server side holds
// 192.0.2.1, 192.0.2.2, 2001:db8::1 and 2001:db8::2, the client side
// 192.0.2.10, 192.0.2.11, 2001:db8::10 and 2001:db8::11. IPv6 addresses skip
// duplicate address detection, so they serve at once.
class NetNamespaces {
  public:
    NetNamespaces() {
        m_server.Ip(
            {"link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", m_client.Path()});
        SetUp(m_server, "v0", "1", "2");
        SetUp(m_client, "v1", "10", "11");
    }

    bool Ready() const { return m_server.Ready() && m_client.Ready(); }
    // What failed first, when not Ready().
    const std::string& Error() const {
        return m_server.Error().empty() ? m_client.Error() : m_server.Error();
    }
    const NetNamespace& Server() const { return m_server; }
    const NetNamespace& Client() const { return m_client; }

  private:
    static void SetUp(NetNamespace& ns, const std::string& strDev, const std::string& strA,
                      const std::string& strB) {
        ns.Ip({"addr", "add", "192.0.2." + strA + "/24", "dev", strDev});
        ns.Ip({"addr", "add", "192.0.2." + strB + "/24", "dev", strDev});
        ns.Ip({"addr", "add", "2001:db8::" + strA + "/64", "dev", strDev, "nodad"});
        ns.Ip({"addr", "add", "2001:db8::" + strB + "/64", "dev", strDev, "nodad"});
        ns.Ip({"link", "set", strDev, "up"});
    }

    NetNamespace m_server;
    NetNamespace m_client;
};

}  // namespace kestrin::test

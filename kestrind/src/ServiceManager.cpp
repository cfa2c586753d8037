/*
 * Takes over a bound socket passed by systemd and sends state strings back over its notification
 * channel. The constructor reads the environment once, and every later message goes through Send,
 * which drops it when no channel was named. Ready comes first, since it records the count that
 * Status compares against.
 */
#include "ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string LiveText(std::uint64_t nLive) {
    return std::to_string(nLive) + (nLive == 1 ? " transfer" : " transfers") + " running";
}

}  // namespace

ActivatedSocket TakeActivatedSocket() {
    ActivatedSocket result;
    // Unsetting the variables keeps a restarted worker, or anything this
    // process starts, from serving a socket it was not handed.
    const int nFds = sd_listen_fds(1);
    if (nFds < 0) {
        result.strError = std::string("cannot take the sockets the service manager passed: ") +
                          std::strerror(-nFds);
        return result;
    }
    if (nFds == 0) {
        return result;
    }
    if (nFds > 1) {
        result.strError = "the service manager passed " + std::to_string(nFds) +
                          " sockets; kestrind serves one: give its socket unit a single "
                          "ListenDatagram=";
        // Passed descriptors are numbered consecutively from SD_LISTEN_FDS_START, so all of them
        // are closed here and fd stays -1 beside the error.
        for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + nFds; ++fd) {
            ::close(fd);
        }
        return result;
    }
    result.fd = SD_LISTEN_FDS_START;
    return result;
}

ServiceNotifier::ServiceNotifier() {
    const char* pszSocket = std::getenv("NOTIFY_SOCKET");
    m_bOn = pszSocket != nullptr && *pszSocket != '\0';
    std::uint64_t nUsec = 0;
    if (m_bOn && sd_watchdog_enabled(0, &nUsec) > 0 && nUsec > 0) {
        // Microseconds to milliseconds, halved: 30000000 becomes 15000, two pings per interval.
        // The floor of 1 keeps a tiny interval from turning into 0, which Serve reads as no
        // watchdog.
        m_nWatchdogMs = static_cast<unsigned>(std::max<std::uint64_t>(nUsec / 2000, 1));
    }
}

void ServiceNotifier::Send(const std::string& strState) const {
    if (m_bOn) {
        sd_notify(0, strState.c_str());
    }
}

void ServiceNotifier::Ready(std::uint64_t nLive) {
    m_nLastLive = nLive;
    Send("READY=1\nSTATUS=" + LiveText(nLive));
}

void ServiceNotifier::Status(std::uint64_t nLive) {
    if (nLive != m_nLastLive) {
        m_nLastLive = nLive;
        Send("STATUS=" + LiveText(nLive));
    }
}

void ServiceNotifier::Watchdog() const {
    Send("WATCHDOG=1");
}

void ServiceNotifier::Stopping() const {
    Send("STOPPING=1\nSTATUS=stopping: aborting the running transfers");
}

#pragma once

#include <cstdint>
#include <string>

// What kestrind takes from systemd, or any service manager that speaks its
// protocol: a service socket bound for it (socket activation), and a
// channel to say it is ready, how it is doing, and that it is alive.

// The socket handed over, if any.
struct ActivatedSocket {
    int fd = -1;           // -1: none was handed over
    std::string strError;  // why the handover cannot be served
};

// Takes the service socket socket activation passed (LISTEN_FDS for this
// process), and clears those variables so that no worker or child takes
// it for its own. One socket is served; more are an error of the unit.
ActivatedSocket TakeActivatedSocket();

// The notifications of a Type=notify service. Without NOTIFY_SOCKET, as
// when started by hand, each call does nothing.
class ServiceNotifier {
  public:
    // Only the process the manager started (the first of --workers) talks
    // to it; construct this there before forking.
    ServiceNotifier();

    bool IsOn() const { return m_bOn; }
    // Half the watchdog interval the manager asks for, when it asks.
    unsigned WatchdogIntervalMs() const { return m_nWatchdogMs; }

    void Ready(std::uint64_t nLive);
    // Sends the live transfer count when it differs from the last one sent.
    void Status(std::uint64_t nLive);
    void Watchdog() const;
    void Stopping() const;

  private:
    void Send(const std::string& strState) const;

    bool m_bOn = false;
    unsigned m_nWatchdogMs = 0;
    std::uint64_t m_nLastLive = 0;
};

// How often the live count is looked at for STATUS=: often enough for an
// operator at systemctl status, rare enough to cost nothing.
constexpr unsigned kStatusIntervalMs = 1000;

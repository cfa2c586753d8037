#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "NegotiatedTransfer.h"
#include "TransferCore.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/TransferFacts.h"
#include "kestrin/platform/DatagramSocket.h"

class CMonitorClient;
class CTftpFile;

namespace kestrin {
class TransferRegistry;

// Where a transfer runs: its client, the local address its request arrived
// at, and the port it answers from.
struct TransferEndpoint {
    // The client in its plain form (an IPv4 client as IPv4).
    platform::SocketAddress peer;
    // The address the request was sent to; empty: the wildcard of the
    // client's family.
    platform::Arrival local;
    // In single-port mode, the service socket the transfer shares;
    // nullptr: a socket of its own.
    platform::DatagramSocket* pServiceSocket = nullptr;
    // The range its own socket's port is taken from; 0, 0: any free port.
    std::uint16_t nPortLow = 0;
    std::uint16_t nPortHigh = 0;
    // Strangers on its port get ERROR 5.
    bool bAnswerStrangers = false;
};
}  // namespace kestrin
namespace platform {
class TimeSource;
}

// One client's transfer on a socket of its own. The protocol lives in its
// core; this shell receives the client's datagrams and the timer's expiries,
// hands them to the core with the time, and carries out what the core
// returns: packets sent, the monitor told, the timer set, the end reported to
// the broker and the monitor. Its registry owns it and destroys it when it
// ends.
class CTftpTransfer : public platform::DatagramSocket {
  public:
    using Status = CKestrinBroker::eClientFinishStatus;

    explicit CTftpTransfer(kestrin::TransferRegistry& registry);
    ~CTftpTransfer() override;

    // Takes the file; 0, or the negative errno of a socket that cannot be
    // created. With a negotiation, the transfer runs under the option policy.
    // strRequested is the file name as the client sent it.
    int Init(const kestrin::TransferEndpoint& endpoint, std::unique_ptr<CTftpFile> pFile,
             bool bRead, CKestrinBroker* pBroker, const std::string& strRequested,
             const kestrin::core::Negotiation* pNegotiation = nullptr);
    void Start();

    enum class EventKind { Packet, Timeout };
    // A failed allocation on the way ends this transfer alone.
    void HandleEvent(EventKind eKind, const unsigned char* pPacket, int nLen);
    // A datagram the service socket received for this transfer (single-port
    // mode) or its own socket did: the client's goes to the core, a
    // stranger's is answered or ignored.
    void OnDatagram(const platform::SocketAddress& from, const unsigned char* pPacket, int nLen);
    // Ends the transfer. Asked for from inside one of this transfer's own
    // notifications (a host that aborts it from OnSendBlock, say), the end
    // comes as soon as that notification returns, and nothing more is sent.
    void Finish(Status eStatus);
    // Finish was called and the transfer has not yet left its registry.
    bool IsEnding() const { return m_oPendingEnd.has_value() || m_bEnded; }

    const platform::SocketAddress& GetPeer() const { return m_addrPeer; }
    const CTftpFile& GetFile() const { return *m_pFile; }
    bool IsRead() const { return m_bRead; }
    CMonitorClient* GetMonitor() const { return m_pMonitor; }
    unsigned GetTimerId() const { return m_nTimerId; }
    const kestrin::TransferFacts& GetFacts() const { return m_Facts; }

    // Where the registry holds this transfer, so that leaving it costs O(1).
    std::list<std::unique_ptr<CTftpTransfer>>::iterator m_itRegistry;

  protected:
    void OnReceive(int nErrorCode) override;

  private:
    friend void TransferTimerProc(void* pContext, unsigned nIdEvent);

    void NotifyStart();
    // What HandleEvent does, where an allocation may fail.
    void Handle(EventKind eKind, const unsigned char* pPacket, int nLen);
    // Ends the transfer after an allocation failed in one of its steps.
    void EndForLackOfMemory();
    // Tells the client of a file that failed (an errno) with an ERROR.
    void SendFileError(int nError);
    int OpenSocket(const kestrin::TransferEndpoint& endpoint);
    // Opens the transfer's socket on this address, at a port of the range.
    int Bind(platform::SocketAddress local, const kestrin::TransferEndpoint& endpoint);
    void Send(const void* pData, std::size_t nLen);
    void AnswerStranger(const platform::SocketAddress& stranger);
    // What a step answers, which tells whether what it sends is sent again.
    enum class Cause { Start, Datagram, Timeout };
    void Carry(const kestrin::core::Step& step, Cause eCause);
    // Counts what a step sends into the facts.
    void CountSent(std::span<const unsigned char> packet, bool bAgain);
    void CountNewBlock(std::uint64_t nTotal);
    void SendBurst(const kestrin::core::Burst& burst);
    bool ArmTimer(unsigned nMilliseconds);
    void StopTimer();
    void End(Status eStatus);

    kestrin::TransferRegistry& m_registry;
    platform::TimeSource& m_time;
    platform::SocketAddress m_addrPeer;
    std::string m_strPeerText;
    // Single-port mode: the service socket this transfer sends through, and
    // the address to send from.
    platform::DatagramSocket* m_pServiceSocket = nullptr;
    platform::Arrival m_local;
    bool m_bAnswerStrangers = false;
    std::unique_ptr<CTftpFile> m_pFile;
    bool m_bRead = true;
    CMonitorClient* m_pMonitor = nullptr;
    CKestrinBroker* m_pBroker = nullptr;
    bool m_bTimerActive = false;
    unsigned m_nTimerId = 0;
    // The base protocol's core, or the option policy's.
    std::variant<std::monostate, kestrin::core::TransferCore, kestrin::core::NegotiatedTransfer>
        m_Core;
    // Set while the transfer calls out to the host, which may ask for its end.
    bool m_bInStep = false;
    std::optional<Status> m_oPendingEnd;
    bool m_bEnded = false;
    kestrin::TransferFacts m_Facts;
    // The packets of the window being sent, which stay in the core's slots;
    // kept to be reused, as large as the window.
    std::vector<platform::Datagram> m_burst;
    std::vector<platform::FileDatagram> m_fileBurst;
};

// The transfers' timer callback: the context is the transfer whose timer it is.
void TransferTimerProc(void* pContext, unsigned nIdEvent);

#include "TftpTransfer.h"

#include <arpa/inet.h>

#include <cerrno>
#include <new>
#include <random>

#include "Options.h"
#include "TransferRegistry.h"
#include "kestrin/MonitorClient.h"
#include "kestrin/TftpFile.h"
#include "platform/TimeSource.h"

namespace {

using kestrin::core::Ending;

// The smallest block that a window sent from a file's mapping splices from
// the page cache instead of having it copied: from 16 KiB on, a datagram's
// three system calls cost less than the copy they spare (2,259 against
// 1,856 MB/s for 16 KiB blocks between two sockets; 4,794 against 2,830
// for 64 KiB ones).
constexpr std::uint16_t kSplicedBlockMin = 16384;

// The core's endings keep the broker's numbers, so one converts to the other.
static_assert(static_cast<int>(Ending::Success) == CKestrinBroker::eFinishSuccess);
static_assert(static_cast<int>(Ending::StateError) == CKestrinBroker::eFinishStateError);
static_assert(static_cast<int>(Ending::SyncError) == CKestrinBroker::eFinishSyncError);
static_assert(static_cast<int>(Ending::Timeout) == CKestrinBroker::eFinishTimeout);
static_assert(static_cast<int>(Ending::FileError) == CKestrinBroker::eFinishFileError);
static_assert(static_cast<int>(Ending::SizeQuery) == CKestrinBroker::eFinishSizeQuery);

// A negotiated block of up to 65464 bytes arrives whole; a datagram longer
// than what the transfer takes is dropped.
unsigned char s_receiveBuffer[65536];

CKestrinBroker::eClientFinishStatus StatusOf(Ending eEnding) {
    return static_cast<CKestrinBroker::eClientFinishStatus>(eEnding);
}

// The transfer's file as its core reads and writes it.
class FileBlocks final : public kestrin::core::BlockFile {
  public:
    explicit FileBlocks(CTftpFile& file) : m_file(file) {}
    unsigned short ReadBlock(char* pBuffer) override { return m_file.Read(pBuffer); }
    std::span<const unsigned char> Mapped() override { return m_file.MapForSending(); }
    std::size_t ReadBlocks(std::span<char* const> buffers, std::span<unsigned short> lens,
                           unsigned short) override {
        return m_file.ReadBlocks(buffers.data(), buffers.size(), lens.data());
    }
    bool WriteBlock(const char* pData, unsigned short nLen) override {
        return m_file.Write(pData, nLen);
    }
    bool Commit() override { return m_file.Commit(); }
    int Error() const override { return m_file.GetError(); }

  private:
    CTftpFile& m_file;
};

// Tells the host of an end that has happened. A notification that fails for
// lack of memory loses the host that one note, not the other notes nor the
// server.
template <typename Notification>
void Tell(const Notification& notify) {
    try {
        notify();
    } catch (const std::bad_alloc&) {
        // The transfer is over all the same.
    }
}

}  // namespace

CTftpTransfer::CTftpTransfer(kestrin::TransferRegistry& registry)
    : m_registry(registry), m_time(platform::Time()) {}

CTftpTransfer::~CTftpTransfer() {
    // The file goes first (an unfinished upload is discarded with it), then
    // the timer, then the socket.
    m_pFile.reset();
    StopTimer();
    Close();
}

int CTftpTransfer::Init(const kestrin::TransferEndpoint& endpoint, std::unique_ptr<CTftpFile> pFile,
                        bool bRead, CKestrinBroker* pBroker, const std::string& strRequested,
                        const kestrin::core::Negotiation* pNegotiation) {
    m_addrPeer = endpoint.peer;
    // The broker and the monitor are told the address as text at the start
    // and at the end; it is written once.
    m_strPeerText = m_addrPeer.Text();
    m_pFile = std::move(pFile);
    m_bRead = bRead;
    m_pBroker = pBroker;
    m_bAnswerStrangers = endpoint.bAnswerStrangers;
    const bool bNetascii = m_pFile->GetTransferMode() == kestrin::eModeNetascii;
    if (pNegotiation == nullptr) {
        m_Core.emplace<kestrin::core::TransferCore>(bRead, bNetascii,
                                                    static_cast<std::uint32_t>(m_pFile->GetSize()));
        m_Facts.options = kestrin::core::OptionsInForce({});
    } else {
        const auto& core = m_Core.emplace<kestrin::core::NegotiatedTransfer>(
            bRead, bNetascii, m_pFile->GetSize(), *pNegotiation);
        m_pFile->SetBlockSize(core.BlockSize());
        const kestrin::core::GrantedOptions& granted = pNegotiation->granted;
        m_Facts.bOack = granted.Any();
        m_Facts.nBlksize = core.BlockSize();
        m_Facts.nWindowsize = core.WindowSize();
        // The timeout's bounds keep it within 255 seconds.
        if (granted.timeout) {
            m_Facts.oTimeoutS = static_cast<unsigned>(*granted.timeout);
        }
        m_Facts.oTsize = granted.tsize;
        m_Facts.options = kestrin::core::OptionsInForce(granted);
    }
    m_Facts.strClientAddress = m_strPeerText;
    m_Facts.nClientPort = m_addrPeer.Port();
    m_Facts.strRequested = strRequested;
    m_Facts.strResolved = m_pFile->GetName();
    m_Facts.bRead = bRead;
    m_Facts.bNetascii = bNetascii;
    if (const int nError = OpenSocket(endpoint); nError != 0) {
        return nError;
    }
    // The arrival address when known, rather than the wildcard the socket
    // may be bound to.
    platform::SocketAddress local =
        m_pServiceSocket != nullptr ? m_pServiceSocket->GetLocalAddress() : GetLocalAddress();
    if (!m_local.local.IsEmpty()) {
        const std::uint16_t nPort = local.Port();
        local = m_local.local;
        local.SetPort(nPort);
    }
    m_Facts.strServerAddress = local.Text();
    m_Facts.nServerPort = local.Port();
    return 0;
}

int CTftpTransfer::OpenSocket(const kestrin::TransferEndpoint& endpoint) {
    if (endpoint.pServiceSocket != nullptr) {
        m_pServiceSocket = endpoint.pServiceSocket;
        m_local = endpoint.local;
        return 0;
    }
    // An IPv6 client needs an IPv6 socket also when nothing else is asked:
    // one that came through a dual-stack socket whose arrival address is not
    // read (a socket handed over, --reply-from-any).
    if (endpoint.local.local.IsEmpty() && endpoint.nPortLow == 0 && !m_addrPeer.IsIpv6()) {
        return Create(0);  // the engine as it always was
    }
    // The family of the request, and its arrival address when known.
    const platform::SocketAddress any = platform::SocketAddress::Any(m_addrPeer.Family(), 0);
    if (endpoint.local.local.IsEmpty()) {
        return Bind(any, endpoint);
    }
    const int nResult = Bind(endpoint.local.local, endpoint);
    // A request sent to a broadcast address cannot be answered from it; the
    // wildcard answers as it always did.
    return nResult == -EADDRNOTAVAIL ? Bind(any, endpoint) : nResult;
}

int CTftpTransfer::Bind(platform::SocketAddress local, const kestrin::TransferEndpoint& endpoint) {
    if (endpoint.nPortLow == 0) {
        local.SetPort(0);
        return Create(local, {});
    }
    // A random start spreads the transfers of several workers, and of a
    // restarted server, over the range instead of all trying its first port.
    static std::minstd_rand s_random(std::random_device{}());
    const unsigned nCount = static_cast<unsigned>(endpoint.nPortHigh - endpoint.nPortLow) + 1;
    const unsigned nStart = std::uniform_int_distribution<unsigned>(0, nCount - 1)(s_random);
    for (unsigned i = 0; i < nCount; ++i) {
        local.SetPort(static_cast<std::uint16_t>(endpoint.nPortLow + (nStart + i) % nCount));
        const int nResult = Create(local, {});
        if (nResult != -EADDRINUSE) {
            return nResult;
        }
    }
    return -EADDRINUSE;
}

void CTftpTransfer::Send(const void* pData, std::size_t nLen) {
    if (m_pServiceSocket != nullptr) {
        m_pServiceSocket->SendFrom(pData, nLen, m_addrPeer, m_local);
    } else {
        SendTo(pData, nLen, m_addrPeer);
    }
}

void CTftpTransfer::NotifyStart() {
    m_pMonitor = m_pBroker->OnNewClientRequest(
        m_strPeerText.c_str(), m_pFile->GetTransferMode() == kestrin::eModeNetascii, m_bRead,
        m_pFile->GetName().c_str(), m_pFile->GetSize());
    m_pBroker->OnTransferStart(m_Facts);
    if (m_pMonitor != nullptr && !m_oPendingEnd) {
        m_pMonitor->m_pFacts = &m_Facts;
        m_pMonitor->OnStart();
    }
}

void CTftpTransfer::Start() {
    m_Facts.nStartedMs = static_cast<std::int64_t>(m_time.NowMs());
    m_bInStep = true;
    try {
        NotifyStart();
        if (m_oPendingEnd) {
            m_bInStep = false;
            End(*m_oPendingEnd);
            return;
        }
        FileBlocks file(*m_pFile);
        if (auto* pCore = std::get_if<kestrin::core::TransferCore>(&m_Core)) {
            Carry(pCore->Start(file, m_time.Now()), Cause::Start);
        } else {
            Carry(std::get<kestrin::core::NegotiatedTransfer>(m_Core).Start(file, m_time.NowMs()),
                  Cause::Start);
        }
    } catch (const std::bad_alloc&) {
        EndForLackOfMemory();
    }
}

void CTftpTransfer::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        return;
    }
    const auto* pNegotiated = std::get_if<kestrin::core::NegotiatedTransfer>(&m_Core);
    unsigned char* buffer = s_receiveBuffer;
    platform::SocketAddress from;
    const int nLen = ReceiveFrom(
        buffer, pNegotiated != nullptr ? pNegotiated->ReceiveSize() : kestrin::kMaxDatagram, &from);
    if (nLen < 1) {
        return;
    }
    OnDatagram(from, buffer, nLen);
}

void CTftpTransfer::OnDatagram(const platform::SocketAddress& from, const unsigned char* pPacket,
                               int nLen) {
    if (!(from == m_addrPeer)) {
        // A stranger: neither the transfer nor its timer is touched.
        if (m_bAnswerStrangers) {
            AnswerStranger(from);
        }
        return;
    }
    HandleEvent(EventKind::Packet, pPacket, nLen);
}

void CTftpTransfer::AnswerStranger(const platform::SocketAddress& stranger) {
    if (!m_registry.MayAnswerStranger(m_time.NowMs())) {
        return;
    }
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const std::size_t nLen = kestrin::BuildErrorPacket(
        packet, sizeof packet, kestrin::kErrUnknownTransfer, "Unknown transfer ID");
    if (m_pServiceSocket != nullptr) {
        m_pServiceSocket->SendFrom(packet, nLen, stranger, m_local);
    } else {
        SendTo(packet, nLen, stranger);
    }
}

void CTftpTransfer::HandleEvent(EventKind eKind, const unsigned char* pPacket, int nLen) {
    try {
        Handle(eKind, pPacket, nLen);
    } catch (const std::bad_alloc&) {
        EndForLackOfMemory();
    }
}

void CTftpTransfer::EndForLackOfMemory() {
    // An allocation failed in a step of this transfer, in the shell or in a
    // host's notification (the core ends a transfer whose window it cannot
    // make by itself). The step was left half done: the transfer ends, and
    // its client is told as of a file that failed.
    m_bInStep = false;
    if (m_oPendingEnd) {
        End(*m_oPendingEnd);
        return;
    }
    SendFileError(ENOMEM);
    End(CKestrinBroker::eFinishFileError);
}

void CTftpTransfer::SendFileError(int nError) {
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const std::size_t nLen = kestrin::BuildFileErrorPacket(packet, sizeof packet, nError);
    CountSent({packet, nLen}, false);
    Send(packet, nLen);
}

void CTftpTransfer::Handle(EventKind eKind, const unsigned char* pPacket, int nLen) {
    m_bInStep = true;
    FileBlocks file(*m_pFile);
    const auto nLength = static_cast<std::size_t>(nLen);
    const bool bTimeout = eKind == EventKind::Timeout;
    const Cause eCause = bTimeout ? Cause::Timeout : Cause::Datagram;
    if (bTimeout) {
        ++m_Facts.nTimeouts;
    } else if (nLength >= kestrin::kHeaderSize && kestrin::Get16(pPacket) == kestrin::kOpError) {
        m_Facts.oErrorReceived = kestrin::Get16(pPacket + 2);
    }
    if (auto* pCore = std::get_if<kestrin::core::TransferCore>(&m_Core)) {
        Carry(bTimeout ? pCore->OnTimeout(m_time.Now())
                       : pCore->OnDatagram(file, pPacket, nLength, m_time.Now()),
              eCause);
        return;
    }
    auto& core = std::get<kestrin::core::NegotiatedTransfer>(m_Core);
    Carry(bTimeout ? core.OnTimeout(m_time.NowMs())
                   : core.OnDatagram(file, pPacket, nLength, m_time.NowMs()),
          eCause);
}

void CTftpTransfer::SendBurst(const kestrin::core::Burst& burst) {
    const auto& core = std::get<kestrin::core::NegotiatedTransfer>(m_Core);
    platform::DatagramSocket& socket =
        m_pServiceSocket != nullptr ? *m_pServiceSocket : static_cast<DatagramSocket&>(*this);
    const platform::Arrival* pFrom = m_pServiceSocket != nullptr ? &m_local : nullptr;
    const std::uint64_t nEnd = burst.nFirst + burst.nCount;
    // A file cut short by another program: a short block would pass for the
    // end of a file that is not the one the client asked for.
    const auto endCutShort = [this] {
        SendFileError(EIO);
        m_oPendingEnd = CKestrinBroker::eFinishFileError;
    };
    if (core.SendsFromMapping() && core.BlockSize() >= kSplicedBlockMin &&
        core.BlockSize() <= platform::DatagramSocket::FileDatagramMax()) {
        // Large blocks pass from the page cache to their datagrams by
        // reference; their place in the file is where they lie in the
        // mapping. They are read from the file itself, which tells where it
        // ends now.
        const std::span<const unsigned char> mapping = m_pFile->MapForSending();
        m_fileBurst.clear();
        for (std::uint64_t nBlock = burst.nFirst; nBlock < nEnd; ++nBlock) {
            const kestrin::core::PacketParts packet = core.WindowPacket(nBlock);
            m_fileBurst.push_back({packet.head,
                                   static_cast<std::uint64_t>(packet.body.data() - mapping.data()),
                                   packet.body.size()});
        }
        if (socket.SendFileBatch(m_pFile->GetReadDescriptor(), m_fileBurst, m_addrPeer, pFrom) ==
            -ENODATA) {
            endCutShort();
            return;
        }
    } else {
        // Blocks past a cut file's new end are gone from the mapping.
        if (core.SendsFromMapping() && m_pFile->ShrankSinceMapped()) {
            endCutShort();
            return;
        }
        // The window leaves in as few system calls as the socket can.
        m_burst.clear();
        for (std::uint64_t nBlock = burst.nFirst; nBlock < nEnd; ++nBlock) {
            const kestrin::core::PacketParts packet = core.WindowPacket(nBlock);
            m_burst.push_back({packet.head, packet.body});
        }
        socket.SendBatch(m_burst, m_addrPeer, pFrom);
    }
    // The monitor hears of the window's new blocks once they are all out.
    for (std::uint64_t nBlock = burst.nFirst; nBlock < nEnd; ++nBlock) {
        if (nBlock < burst.nFirstNew) {
            ++m_Facts.nRetransmissions;
            continue;
        }
        const kestrin::core::BlockNote note = core.NoteFor(nBlock);
        CountNewBlock(note.dwTotal);
        if (m_pMonitor != nullptr) {
            m_pMonitor->OnSendBlock(note.wBlock, note.dwTotal, note.dwRemaining);
            if (m_oPendingEnd) {
                return;  // the host ended the transfer from its notification
            }
        }
    }
}

void CTftpTransfer::Carry(const kestrin::core::Step& step, Cause eCause) {
    if (step.note) {
        CountNewBlock(step.note->dwTotal);
    }
    if (step.note && !step.note->bSent && m_pMonitor != nullptr) {
        m_pMonitor->OnRecvBlock(step.note->wBlock, step.note->dwTotal);
    }
    if (!m_oPendingEnd && !step.send.empty()) {
        // Past the start, a DATA or ACK that carries no new block repeats
        // one already sent.
        CountSent(step.send, eCause == Cause::Timeout || (eCause == Cause::Datagram && !step.note));
        Send(step.send.data(), step.send.size());
    }
    if (!m_oPendingEnd && step.burst) {
        SendBurst(*step.burst);
    }
    if (!m_oPendingEnd && step.note && step.note->bSent && m_pMonitor != nullptr) {
        m_pMonitor->OnSendBlock(step.note->wBlock, step.note->dwTotal, step.note->dwRemaining);
    }
    m_bInStep = false;
    // Nothing the host does from here on can reach this step.
    if (m_oPendingEnd) {
        End(*m_oPendingEnd);
        return;
    }
    if (step.oEnd) {
        End(StatusOf(*step.oEnd));
        return;
    }
    if (step.oRearmMs) {
        StopTimer();
        // Without a timer no timeout could ever end the transfer.
        if (!ArmTimer(*step.oRearmMs)) {
            End(CKestrinBroker::eFinishTimeout);
        }
    }
}

void CTftpTransfer::CountSent(std::span<const unsigned char> packet, bool bAgain) {
    if (packet.size() < kestrin::kHeaderSize) {
        return;
    }
    const std::uint16_t nOpcode = kestrin::Get16(packet.data());
    if (nOpcode == kestrin::kOpError) {
        m_Facts.oErrorSent = kestrin::Get16(packet.data() + 2);
    } else if (bAgain && (nOpcode == kestrin::kOpData || nOpcode == kestrin::kOpAck)) {
        ++m_Facts.nRetransmissions;
    }
}

void CTftpTransfer::CountNewBlock(std::uint64_t nTotal) {
    ++m_Facts.nBlocks;
    m_Facts.nBytes = nTotal;
}

bool CTftpTransfer::ArmTimer(unsigned nMilliseconds) {
    m_nTimerId = m_time.SetTimer(nMilliseconds, &TransferTimerProc, this);
    m_bTimerActive = m_nTimerId != 0;
    return m_bTimerActive;
}

void CTftpTransfer::StopTimer() {
    m_bTimerActive = false;
    if (m_nTimerId != 0) {
        m_time.KillTimer(m_nTimerId);
    }
    m_nTimerId = 0;
}

void CTftpTransfer::Finish(Status eStatus) {
    if (IsEnding()) {
        return;
    }
    if (m_bInStep) {
        m_oPendingEnd = eStatus;
        return;
    }
    End(eStatus);
}

void CTftpTransfer::End(Status eStatus) {
    m_bEnded = true;
    StopTimer();
    // Out of the registry before the host hears of it: an abort from these
    // notifications cannot reach this transfer again. Its destruction at the
    // end of this function closes the file, then the socket.
    const std::unique_ptr<CTftpTransfer> pSelf = m_registry.Unlink(*this);
    m_Facts.nEndedMs = static_cast<std::int64_t>(m_time.NowMs());
    if (const auto* pNegotiated = std::get_if<kestrin::core::NegotiatedTransfer>(&m_Core)) {
        if (const auto measured = pNegotiated->MeasuredRoundTrip()) {
            m_registry.GetRoundTrips().Remember(m_addrPeer, *measured, m_time.NowMs());
        }
    }
    // The window's memory goes back before the host hears of the end: what
    // the host reads of it then no longer counts this transfer.
    m_Core.emplace<std::monostate>();
    if (m_pMonitor != nullptr) {
        Tell([&] { m_pMonitor->OnStop(eStatus); });
        // A monitor shared by several transfers shows the newest one's facts.
        if (m_pMonitor->m_pFacts == &m_Facts) {
            m_pMonitor->m_pFacts = nullptr;
        }
    }
    Tell([&] { m_pBroker->OnTransferEnd(m_Facts, eStatus); });
    Tell([&] {
        m_pBroker->OnClientDone(m_strPeerText.c_str(),
                                m_pFile->GetTransferMode() == kestrin::eModeNetascii, m_bRead,
                                m_pFile->GetName().c_str(), eStatus, m_pMonitor);
    });
}

void TransferTimerProc(void* pContext, unsigned nIdEvent) {
    auto* pTransfer = static_cast<CTftpTransfer*>(pContext);
    // The id tells a current timer from one killed since; a killed timer
    // never fires, so this only guards against a source that fires late.
    if (pTransfer->m_nTimerId != nIdEvent) {
        return;
    }
    // The timer has fired: there is nothing left to kill.
    pTransfer->m_nTimerId = 0;
    pTransfer->m_bTimerActive = false;
    pTransfer->HandleEvent(CTftpTransfer::EventKind::Timeout, nullptr, 0);
}

#include "TftpTransfer.h"

#include <arpa/inet.h>

#include "../platform/TimeSource.h"
#include "TransferRegistry.h"
#include "kestrin/MonitorClient.h"
#include "kestrin/TftpFile.h"

namespace {

using kestrin::core::Ending;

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
    bool WriteBlock(const char* pData, unsigned short nLen) override {
        return m_file.Write(pData, nLen);
    }
    bool Commit() override { return m_file.Commit(); }
    int Error() const override { return m_file.GetError(); }

  private:
    CTftpFile& m_file;
};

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

bool CTftpTransfer::Init(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile, bool bRead,
                         CKestrinBroker* pBroker, const std::string& strRequested,
                         const kestrin::core::Negotiation* pNegotiation) {
    m_addrPeer = *pFrom;
    // The broker and the monitor are told the address as text at the start
    // and at the end; it is written once.
    inet_ntop(AF_INET, &m_addrPeer.sin_addr, m_szPeerText, sizeof m_szPeerText);
    m_pFile = std::move(pFile);
    m_bRead = bRead;
    m_pBroker = pBroker;
    const bool bNetascii = m_pFile->GetTransferMode() == CDispenser::eModeNetascii;
    if (pNegotiation == nullptr) {
        m_Core.emplace<kestrin::core::TransferCore>(bRead, bNetascii,
                                                    static_cast<std::uint32_t>(m_pFile->GetSize()));
    } else {
        const auto& core = m_Core.emplace<kestrin::core::NegotiatedTransfer>(
            bRead, bNetascii, m_pFile->GetSize(), *pNegotiation);
        m_pFile->SetBlockSize(core.BlockSize());
        const kestrin::core::GrantedOptions& granted = pNegotiation->granted;
        m_Facts.bOack = granted.Any();
        m_Facts.nBlksize = core.BlockSize();
        m_Facts.nWindowsize = core.WindowSize();
        m_Facts.oTimeoutS = granted.timeout;
        m_Facts.oTsize = granted.tsize;
    }
    m_Facts.strClientAddress = m_szPeerText;
    m_Facts.nClientPort = ntohs(m_addrPeer.sin_port);
    m_Facts.strRequested = strRequested;
    m_Facts.strResolved = m_pFile->GetName();
    m_Facts.bRead = bRead;
    m_Facts.bNetascii = bNetascii;
    if (Create(0) != 0) {
        return false;
    }
    const sockaddr_in local = GetLocalAddress();
    char szLocal[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, szLocal, sizeof szLocal);
    m_Facts.strServerAddress = szLocal;
    m_Facts.nServerPort = ntohs(local.sin_port);
    return true;
}

void CTftpTransfer::NotifyStart() {
    m_pMonitor = m_pBroker->OnNewClientRequest(
        m_szPeerText, m_pFile->GetTransferMode() == CDispenser::eModeNetascii, m_bRead,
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
}

void CTftpTransfer::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        return;
    }
    const auto* pNegotiated = std::get_if<kestrin::core::NegotiatedTransfer>(&m_Core);
    unsigned char* buffer = s_receiveBuffer;
    sockaddr_in from{};
    const int nLen = ReceiveFrom(
        buffer, pNegotiated != nullptr ? pNegotiated->ReceiveSize() : kestrin::kMaxDatagram, &from);
    if (nLen < 1) {
        return;
    }
    if (from.sin_addr.s_addr != m_addrPeer.sin_addr.s_addr ||
        from.sin_port != m_addrPeer.sin_port) {
        return;  // a stranger: neither the transfer nor its timer is touched
    }
    HandleEvent(EventKind::Packet, buffer, nLen);
}

void CTftpTransfer::HandleEvent(EventKind eKind, const unsigned char* pPacket, int nLen) {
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
    for (std::uint64_t nBlock = burst.nFirst; nBlock < burst.nFirst + burst.nCount; ++nBlock) {
        const std::span<const unsigned char> packet = core.WindowPacket(nBlock);
        SendTo(packet.data(), packet.size(), m_addrPeer);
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
        SendTo(step.send.data(), step.send.size(), m_addrPeer);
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
    if (m_pMonitor != nullptr) {
        m_pMonitor->OnStop(eStatus);
        // A monitor shared by several transfers shows the newest one's facts.
        if (m_pMonitor->m_pFacts == &m_Facts) {
            m_pMonitor->m_pFacts = nullptr;
        }
    }
    m_pBroker->OnTransferEnd(m_Facts, eStatus);
    m_pBroker->OnClientDone(m_szPeerText, m_pFile->GetTransferMode() == CDispenser::eModeNetascii,
                            m_bRead, m_pFile->GetName().c_str(), eStatus, m_pMonitor);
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

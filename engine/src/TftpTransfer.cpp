#include "TftpTransfer.h"

#include <arpa/inet.h>

#include <cerrno>

#include "../platform/TimeSource.h"
#include "TftpPacket.h"
#include "TransferRegistry.h"
#include "kestrin/MonitorClient.h"
#include "kestrin/TftpFile.h"

using kestrin::Get16;
using kestrin::Put16;

CTftpTransfer::CTftpTransfer() {
    m_StateTable.Set(kestrin::kOpData, kestrin::kOpAck, 2);
    m_StateTable.Set(kestrin::kOpData, kestrin::kOpError, 1);
    m_StateTable.Set(kestrin::kOpAck, kestrin::kOpData, 3);
    m_StateTable.Set(kestrin::kOpAck, kestrin::kOpError, 1);
    m_StateTable.Set(kestrin::kOpError, kestrin::kOpError, 1);
}

CTftpTransfer::~CTftpTransfer() {
    // The file goes first (an unfinished upload is discarded with it), then
    // the timer, then the socket.
    m_pFile.reset();
    if (m_nTimerId != 0) {
        platform::Time().KillTimer(m_nTimerId);
    }
    Close();
}

bool CTftpTransfer::Init(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile, bool bRead,
                         CKestrinBroker* pBroker) {
    m_addrPeer = *pFrom;
    // The broker and the monitor are told the address as text at the start
    // and at the end; it is written once.
    inet_ntop(AF_INET, &m_addrPeer.sin_addr, m_szPeerText, sizeof m_szPeerText);
    m_pFile = std::move(pFile);
    m_bRead = bRead;
    m_pBroker = pBroker;
    if (m_pFile->GetTransferMode() == CDispenser::eModeOctet) {
        m_dwRemaining = static_cast<std::uint32_t>(m_pFile->GetSize());
    }
    RetryTimerInit(&m_Timer);
    RetryTimerReset(&m_Timer);
    return Create(0) == 0;
}

void CTftpTransfer::NotifyStart() {
    m_pMonitor = m_pBroker->OnNewClientRequest(
        m_szPeerText, m_pFile->GetTransferMode() == CDispenser::eModeNetascii, m_bRead,
        m_pFile->GetName().c_str(), m_pFile->GetSize());
    if (m_pMonitor != nullptr) {
        m_pMonitor->OnStart();
    }
}

void CTftpTransfer::Start() {
    NotifyStart();
    int nOutcome;
    if (m_bRead) {
        m_wBlock = 0;
        m_nLastLen = 512;
        nOutcome = OnAck(0);
    } else {
        m_wBlock = 1;
        SendAck(0);
        nOutcome = kContinue;
    }
    if (nOutcome == kContinue && !ArmTimer()) {
        nOutcome = CKestrinBroker::eFinishTimeout;
    }
    if (nOutcome != kContinue) {
        Finish(static_cast<Status>(nOutcome));
    }
}

void CTftpTransfer::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        return;
    }
    unsigned char buffer[kestrin::kMaxDatagram];
    sockaddr_in from{};
    const int nLen = ReceiveFrom(buffer, sizeof buffer, &from);
    if (nLen < 1) {
        return;
    }
    if (from.sin_addr.s_addr != m_addrPeer.sin_addr.s_addr ||
        from.sin_port != m_addrPeer.sin_port) {
        return;  // a stranger: neither the transfer nor its timer is touched
    }
    // Too short to carry the opcode, or a DATA or ACK without its block
    // number: nothing can be read from it, so it is dropped like a stranger's.
    if (nLen < 2) {
        return;
    }
    const std::uint16_t nOpcode = Get16(buffer);
    if ((nOpcode == kestrin::kOpData || nOpcode == kestrin::kOpAck) &&
        nLen < static_cast<int>(kestrin::kHeaderSize)) {
        return;
    }
    HandleEvent(EventKind::Packet, buffer, nLen);
}

void CTftpTransfer::HandleEvent(EventKind eKind, const unsigned char* pPacket, int nLen) {
    // A repeated ACK of the block before asks for nothing: the DATA it
    // repeats for is out, and its timer must keep running. Restarting it at
    // each repeat would let a client that repeats faster than the timeout
    // keep a lost DATA from ever being sent again.
    if (eKind == EventKind::Packet && IsRepeatedAck(pPacket)) {
        return;
    }
    StopTimer();
    DispatchKind eDispatch;
    if (eKind == EventKind::Timeout) {
        eDispatch = RetryTimerExpired(&m_Timer) ? DispatchKind::GiveUp : DispatchKind::Retransmit;
    } else {
        RetryTimerAnswer(&m_Timer);
        eDispatch = DispatchKind::Packet;
    }
    int nOutcome = Dispatch(eDispatch, pPacket, nLen);
    if (nOutcome == kContinue && !ArmTimer()) {
        nOutcome = CKestrinBroker::eFinishTimeout;
    }
    if (nOutcome != kContinue) {
        Finish(static_cast<Status>(nOutcome));  // nothing touches the transfer after this
    }
}

int CTftpTransfer::Dispatch(DispatchKind eKind, const unsigned char* pPacket, int nLen) {
    switch (eKind) {
        case DispatchKind::Retransmit:
            SendTo(m_LastPacket, m_wLastPacketLen, m_addrPeer);
            return kContinue;
        case DispatchKind::GiveUp:
            return CKestrinBroker::eFinishTimeout;
        case DispatchKind::Packet:
            break;
    }
    const std::uint16_t nOpcode = Get16(pPacket);
    if (nOpcode == kestrin::kOpData) {
        if (m_StateTable.Get(m_nState, kestrin::kOpData) != 3) {
            return CKestrinBroker::eFinishStateError;
        }
        return OnData(Get16(pPacket + 2), pPacket + kestrin::kHeaderSize,
                      nLen - static_cast<int>(kestrin::kHeaderSize));
    }
    if (nOpcode == kestrin::kOpAck) {
        if (m_StateTable.Get(m_nState, kestrin::kOpAck) != 2) {
            return CKestrinBroker::eFinishStateError;
        }
        return OnAck(Get16(pPacket + 2));
    }
    return CKestrinBroker::eFinishStateError;
}

bool CTftpTransfer::IsBlockBefore(std::uint16_t b) const {
    return static_cast<std::uint16_t>(m_wBlock - b) == 1;
}

bool CTftpTransfer::IsRepeatedAck(const unsigned char* pPacket) const {
    return m_nState == kestrin::kOpData && Get16(pPacket) == kestrin::kOpAck &&
           IsBlockBefore(Get16(pPacket + 2));
}

int CTftpTransfer::OnAck(std::uint16_t b) {
    if (b == m_wBlock) {
        // The block is read straight into the packet that keeps it for
        // resending; the one it replaces has just been acknowledged.
        char* buffer = reinterpret_cast<char*>(m_LastPacket + kestrin::kHeaderSize);
        const unsigned short n = m_pFile->Read(buffer);
        if (m_pFile->GetError() != 0) {
            return FileFailed();
        }
        if (n > 0) {
            ++m_wBlock;
            m_nLastLen = static_cast<std::int16_t>(n);
            SendData(n, m_wBlock);
            return kContinue;
        }
        if (m_nLastLen == 512) {
            m_nLastLen = 0;
            ++m_wBlock;
            SendData(0, m_wBlock);
            return kContinue;
        }
        return CKestrinBroker::eFinishSuccess;
    }
    // An ACK of the block before never gets here: HandleEvent passes it over.
    return CKestrinBroker::eFinishSyncError;
}

int CTftpTransfer::OnData(std::uint16_t b, const unsigned char* pData, int n) {
    if (n > static_cast<int>(kestrin::kBlockSize)) {
        SendAck(b);
        return kContinue;
    }
    if (b == m_wBlock) {
        ++m_wBlock;
        if (!m_pFile->Write(reinterpret_cast<const char*>(pData), static_cast<unsigned short>(n))) {
            return FileFailed();
        }
        m_dwTotal += static_cast<std::uint32_t>(n);
        const bool bLast = n < static_cast<int>(kestrin::kBlockSize);
        // The upload replaces the old file before the last ACK tells the
        // client it arrived.
        if (bLast && !m_pFile->Commit()) {
            return FileFailed();
        }
        if (m_pMonitor != nullptr) {
            m_pMonitor->OnRecvBlock(b, m_dwTotal);
        }
        SendAck(b);
        return bLast ? CKestrinBroker::eFinishSuccess : kContinue;
    }
    if (IsBlockBefore(b)) {
        SendAck(b);
        return kContinue;
    }
    return CKestrinBroker::eFinishSyncError;
}

int CTftpTransfer::FileFailed() {
    // Unlike protocol errors, a file failure is told to the client: without
    // it a client would take a cut-short download for the whole file.
    SendError(m_pFile->GetError());
    return CKestrinBroker::eFinishFileError;
}

void CTftpTransfer::SendError(int nErrno) {
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const bool bFull = nErrno == ENOSPC || nErrno == EDQUOT;
    const std::size_t nLen = kestrin::BuildErrorPacket(
        packet, bFull ? CDispenser::eErrDiskFull : CDispenser::eErrNotDefined,
        bFull ? "Disk full or allocation exceeded" : "File Operation Error");
    SendTo(packet, nLen, m_addrPeer);
}

void CTftpTransfer::SendData(int n, std::uint16_t wBlock) {
    Put16(m_LastPacket, kestrin::kOpData);
    Put16(m_LastPacket + 2, wBlock);
    m_wLastPacketLen = static_cast<std::uint16_t>(n + kestrin::kHeaderSize);
    SendTo(m_LastPacket, m_wLastPacketLen, m_addrPeer);
    m_nState = kestrin::kOpData;
    m_dwTotal += static_cast<std::uint32_t>(n);
    if (m_pFile->GetTransferMode() == CDispenser::eModeOctet) {
        m_dwRemaining -= static_cast<std::uint32_t>(n);
    }
    if (m_pMonitor != nullptr) {
        m_pMonitor->OnSendBlock(wBlock, m_dwTotal, m_dwRemaining);
    }
}

void CTftpTransfer::SendAck(std::uint16_t wBlock) {
    Put16(m_LastPacket, kestrin::kOpAck);
    Put16(m_LastPacket + 2, wBlock);
    m_wLastPacketLen = kestrin::kHeaderSize;
    SendTo(m_LastPacket, m_wLastPacketLen, m_addrPeer);
    m_nState = kestrin::kOpAck;
}

bool CTftpTransfer::ArmTimer() {
    m_bTimerActive = true;
    const short nSeconds = RetryTimerNext(&m_Timer);
    m_nTimerId =
        platform::Time().SetTimer(static_cast<unsigned>(nSeconds) * 1000U, &TransferTimerProc);
    // Without a timer no timeout could ever end the transfer.
    m_bTimerActive = m_nTimerId != 0;
    return m_bTimerActive;
}

void CTftpTransfer::StopTimer() {
    m_bTimerActive = false;
    if (m_nTimerId != 0) {
        platform::Time().KillTimer(m_nTimerId);
    }
    m_nTimerId = 0;
}

void CTftpTransfer::Finish(Status eStatus) {
    if (m_pMonitor != nullptr) {
        m_pMonitor->OnStop(eStatus);
    }
    m_pBroker->OnClientDone(m_szPeerText, m_pFile->GetTransferMode() == CDispenser::eModeNetascii,
                            m_bRead, m_pFile->GetName().c_str(), eStatus, m_pMonitor);
    // Leaving the registry destroys the transfer: the file, then the timer,
    // then the socket.
    LiveTransfers().erase(m_itRegistry);
}

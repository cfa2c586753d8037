#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <memory>

#include "RetryTimer.h"
#include "TftpPacket.h"
#include "TftpStateTable.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/platform/DatagramSocket.h"

class CMonitorClient;
class CTftpFile;

// One client's transfer on a socket of its own: sends a file as DATA blocks
// or receives one, acknowledging each block, with one packet in flight and a
// one-shot retransmission timer. It reports to the broker and its monitor and
// destroys itself when it ends.
class CTftpTransfer : public platform::DatagramSocket {
  public:
    using Status = CKestrinBroker::eClientFinishStatus;

    CTftpTransfer();
    ~CTftpTransfer() override;

    // Takes the file; false if the transfer's socket cannot be created.
    bool Init(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile, bool bRead,
              CKestrinBroker* pBroker);
    void Start();

    enum class EventKind { Packet, Timeout };
    void HandleEvent(EventKind eKind, const unsigned char* pPacket, int nLen);
    void Finish(Status eStatus);

    const sockaddr_in& GetPeer() const { return m_addrPeer; }
    const CTftpFile& GetFile() const { return *m_pFile; }
    bool IsRead() const { return m_bRead; }
    CMonitorClient* GetMonitor() const { return m_pMonitor; }
    unsigned GetTimerId() const { return m_nTimerId; }

    // Where the registry holds this transfer, so that leaving it costs O(1).
    std::list<std::unique_ptr<CTftpTransfer>>::iterator m_itRegistry;

  protected:
    void OnReceive(int nErrorCode) override;

  private:
    // What an event leads to: go on, or end with a finish status.
    static constexpr int kContinue = 0;
    enum class DispatchKind { Retransmit, GiveUp, Packet };

    int Dispatch(DispatchKind eKind, const unsigned char* pPacket, int nLen);
    // b is the block before the current one, counted modulo 65536, so that
    // block 65535 comes before block 0.
    bool IsBlockBefore(std::uint16_t b) const;
    // An ACK of the block before the DATA that is out.
    bool IsRepeatedAck(const unsigned char* pPacket) const;
    int OnAck(std::uint16_t b);
    int OnData(std::uint16_t b, const unsigned char* pData, int n);
    int FileFailed();
    // Sends the n bytes already in place after m_LastPacket's header.
    void SendData(int n, std::uint16_t wBlock);
    void SendAck(std::uint16_t wBlock);
    void SendError(int nErrno);
    bool ArmTimer();
    void StopTimer();
    void NotifyStart();

    sockaddr_in m_addrPeer{};
    char m_szPeerText[INET_ADDRSTRLEN] = {};
    std::unique_ptr<CTftpFile> m_pFile;
    bool m_bRead = true;
    CMonitorClient* m_pMonitor = nullptr;
    CKestrinBroker* m_pBroker = nullptr;
    bool m_bTimerActive = false;
    unsigned m_nTimerId = 0;
    RetryTimer m_Timer{};
    int m_nState = 0;
    std::uint16_t m_wBlock = 0;
    std::int16_t m_nLastLen = 512;
    CTftpStateTable m_StateTable;
    std::uint32_t m_dwTotal = 0;
    std::uint32_t m_dwRemaining = 0;
    unsigned char m_LastPacket[kestrin::kHeaderSize + kestrin::kBlockSize] = {};
    std::uint16_t m_wLastPacketLen = 0;
};

#pragma once

#include <string>

#include "kestrin/Export.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/TransferFacts.h"

// A transfer the host expects: client address, mode, direction and the file's
// full path as the engine builds it. Register it with the broker and the
// matching transfer reports its start, every new block and its end to it.
// The host owns the object; it must live until OnStop has been called.
class KESTRIN_EXPORT CMonitorClient {
  public:
    CMonitorClient(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName);
    virtual ~CMonitorClient();

    const char* GetClientIP() const { return m_strClientIP.c_str(); }
    bool IsXferAscii() const { return m_bXferAscii; }
    bool IsXferReadReq() const { return m_bXferReadReq; }
    const char* GetFileName2Xfer() const { return m_strFileName2Xfer.c_str(); }

    // What the engine knows of the transfer reporting to this monitor (the
    // newest, if several share it): set from OnStart until OnStop returns,
    // nullptr otherwise. A host may read it at any time in between, on the
    // thread that runs the engine's loop.
    const kestrin::TransferFacts* GetFacts() const { return m_pFacts; }

    // Same address and path ignoring letter case, same mode and direction.
    bool Compare(const CMonitorClient* pOther) const;

    // The transfer is set up and about to send its first packet.
    virtual void OnStart();
    virtual void OnStop(CKestrinBroker::eClientFinishStatus eStatus);
    // A new in-sequence block of a write request was written; dwTotal counts
    // the data bytes received so far as carried on the wire.
    virtual void OnRecvBlock(unsigned long dwBlock, unsigned long dwTotal);
    // A new block of a read request was sent; dwRemaining is the file size
    // less the bytes sent in octet mode, 0 in netascii mode.
    virtual void OnSendBlock(unsigned long dwBlock, unsigned long dwTotal,
                             unsigned long dwRemaining);

  private:
    friend class CTftpTransfer;  // sets the facts of the transfer it runs

    std::string m_strClientIP;
    bool m_bXferAscii;
    bool m_bXferReadReq;
    std::string m_strFileName2Xfer;
    const kestrin::TransferFacts* m_pFacts = nullptr;
};

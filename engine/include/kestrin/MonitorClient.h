#pragma once

#include <string>

#include "kestrin/Export.h"
#include "kestrin/KestrinBroker.h"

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
    std::string m_strClientIP;
    bool m_bXferAscii;
    bool m_bXferReadReq;
    std::string m_strFileName2Xfer;
};

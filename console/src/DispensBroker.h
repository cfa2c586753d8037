#pragma once

#include <kestrin/KestrinBroker.h>

// The console's broker: writes a block into the log for each transfer that
// starts and each that ends, gives transfers nobody else watches to the
// transfers view, and every ended one to the history.
class CDispensBroker : public CKestrinBroker {
  public:
    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override;
    void OnTransferEnd(const kestrin::TransferFacts& facts, eClientFinishStatus eStatus) override;
    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override;
};

#pragma once

#include <kestrin/KestrinBroker.h>

// The console's broker: writes a block into the log for each transfer that
// starts and each that ends, and gives transfers nobody else watches to the
// transfers view.
class CDispensBroker : public CKestrinBroker {
  public:
    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override;
    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override;
};

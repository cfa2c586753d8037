#pragma once

#include <cstdio>

#include "kestrin/KestrinBroker.h"

// Writes the transfer log, a request block as each transfer starts and a
// done block as it ends, to a stream; each block is flushed whole.
class CKestrindBroker : public CKestrinBroker {
  public:
    explicit CKestrindBroker(std::FILE* pLog) : m_pLog(pLog) {}

    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override;
    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override;

    // The word the log gives a finish status; empty for unknown values.
    static const char* StatusWord(eClientFinishStatus eStatus);

  private:
    std::FILE* m_pLog;
};

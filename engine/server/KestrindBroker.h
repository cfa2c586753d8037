#pragma once

#include "Metrics.h"
#include "TransferLogFormat.h"
#include "kestrin/KestrinBroker.h"

// Writes the transfer log, a request block as each transfer starts and a
// done block as it ends, to a file descriptor. Each block goes out in one
// write, so the blocks of several worker processes sharing the log never
// interleave.
class CKestrindBroker : public CKestrinBroker {
  public:
    explicit CKestrindBroker(int fdLog) : m_fdLog(fdLog) {}

    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override;
    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override;
    void OnTransferStart(const kestrin::TransferFacts& facts) override;
    void OnTransferEnd(const kestrin::TransferFacts& facts, eClientFinishStatus eStatus) override;

    // Counts every transfer there from now on (nullptr: nowhere).
    void SetCounters(kestrin::host::MetricCounters* pCounters) { m_pCounters = pCounters; }

  private:
    void WriteBlock(const host::LogLines& lines) const;

    int m_fdLog;
    kestrin::host::MetricCounters* m_pCounters = nullptr;
};

#pragma once

#include "MetricCounters.h"
#include "TransferRecord.h"
#include "host/HostSettings.h"
#include "host/TransferLogFormat.h"
#include "kestrin/KestrinBroker.h"

// Writes the transfer log to a file descriptor: a request block as each
// transfer starts and a done block as it ends, or in the JSON format one
// record at each start and end and one per refusal (to the journal instead
// when the descriptor is the journal's stream). Each block or record goes
// out in one write, so that those of several worker processes sharing the
// log never interleave.
class CKestrindBroker : public CKestrinBroker {
  public:
    explicit CKestrindBroker(int fdLog,
                             kestrin::host::LogFormat eFormat = kestrin::host::LogFormat::Blocks);

    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override;
    void OnTransferStart(const kestrin::TransferFacts& facts) override;
    void OnTransferEnd(const kestrin::TransferFacts& facts, eClientFinishStatus eStatus) override;
    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override;

    // Counts every transfer there from now on (nullptr: nowhere).
    void SetCounters(kestrin::host::MetricCounters* pCounters) { m_pCounters = pCounters; }

    // A request refused for its file: a record in the JSON format, nothing
    // in the blocks (the refusal line on standard error tells it there).
    void OnRefusal(kestrin::ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                   const char* pszName) const;

  private:
    void WriteBlock(const host::LogLines& lines) const;
    void WriteWhole(const std::string& strText) const;
    void WriteRecord(const kestrin::host::Record& record) const;

    int m_fdLog;
    bool m_bJson;
    bool m_bJournal;
    kestrin::host::MetricCounters* m_pCounters = nullptr;
};

/*
 * Turns request, block and finish callbacks into lines of text appended to a log that the test
 * owns, so the order of lines across the broker and its monitors is the order of the calls. Both
 * classes keep a reference to that log, which therefore has to outlive them. The broker also keeps
 * the last status and the facts of each transfer in public members, which a test reads directly
 * instead of parsing lines.
 */
#pragma once

#include <string>
#include <vector>

#include "kestrin/KestrinBroker.h"
#include "kestrin/MonitorClient.h"
#include "kestrin/TransferFacts.h"

namespace kestrin::test {

// A broker and monitors that write every notification into one shared list
// of lines, so a test can check what was called, with what, in which order.
using CallLog = std::vector<std::string>;

class RecordingMonitor : public CMonitorClient {
  public:
    RecordingMonitor(CallLog& log, const char* pszIP, bool bAscii, bool bRead,
                     const std::string& strPath)
        : CMonitorClient(pszIP, bAscii, bRead, strPath.c_str()), m_log(log) {}

    void OnStart() override { m_log.push_back("OnStart"); }
    void OnStop(CKestrinBroker::eClientFinishStatus eStatus) override {
        // The status is logged as its number, so expected lines in tests depend on the
        // enumerators' values.
        m_log.push_back("OnStop " + std::to_string(eStatus));
    }
    void OnRecvBlock(unsigned long dwBlock, unsigned long dwTotal) override {
        m_log.push_back("OnRecvBlock " + std::to_string(dwBlock) + " " + std::to_string(dwTotal));
    }
    void OnSendBlock(unsigned long dwBlock, unsigned long dwTotal,
                     unsigned long dwRemaining) override {
        m_log.push_back("OnSendBlock " + std::to_string(dwBlock) + " " + std::to_string(dwTotal) +
                        " " + std::to_string(dwRemaining));
    }

  private:
    CallLog& m_log;
};

class RecordingBroker : public CKestrinBroker {
  public:
    explicit RecordingBroker(CallLog& log) : m_log(log) {}

    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override {
        m_log.push_back(std::string("OnNewClientRequest ") + pszClientIP + " " +
                        (bAscii ? "ascii " : "octet ") + (bReadReq ? "read " : "write ") +
                        pszFileName + " " + std::to_string(dwFileSize));
        // The request is logged before the base class answers it, and the base class's answer is
        // returned as it is; no RecordingMonitor is made here.
        return CKestrinBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName,
                                                  dwFileSize);
    }

    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override {
        // The last word is added only when a monitor was passed; the monitor itself is not used.
        m_log.push_back(std::string("OnClientDone ") + pszClientIP + " " +
                        (bAscii ? "ascii " : "octet ") + (bReadReq ? "read " : "write ") +
                        pszFileName + " " + std::to_string(eStatus) +
                        (pMonitor != nullptr ? " monitor" : ""));
        ++m_nDone;
        m_eLastStatus = eStatus;
    }

    // The facts are kept apart from the call log, whose lines tests compare.
    void OnTransferStart(const kestrin::TransferFacts& facts) override {
        m_started.push_back(facts);
    }
    void OnTransferEnd(const kestrin::TransferFacts& facts, eClientFinishStatus eStatus) override {
        // Both lists grow together, so m_endStatuses[i] belongs to m_ended[i].
        m_ended.push_back(facts);
        m_endStatuses.push_back(eStatus);
    }

    int m_nDone = 0;
    // Holds a zero value until the first OnClientDone, so it says something only once m_nDone is
    // above 0.
    eClientFinishStatus m_eLastStatus{};
    std::vector<kestrin::TransferFacts> m_started;
    std::vector<kestrin::TransferFacts> m_ended;
    std::vector<eClientFinishStatus> m_endStatuses;

  private:
    CallLog& m_log;
};

}  // namespace kestrin::test

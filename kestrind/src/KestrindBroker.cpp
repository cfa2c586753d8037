/*
 * Turns the broker's transfer callbacks into log output and metric updates. The format chosen at
 * construction decides which callbacks log: OnNewClientRequest and OnClientDone write the blocks,
 * while OnTransferStart, OnTransferEnd and OnRefusal write the JSON records. The counters are
 * updated in either format once SetCounters has supplied them. Text for the descriptor goes
 * through WriteWhole; a JSON record goes there only if the journal is not in use or did not take
 * it.
 */
#include "KestrindBroker.h"

#include <unistd.h>

#include <cerrno>
#include <string>

// m_bJournal reads m_bJson, so it must stay declared after it in the class. The journal is used
// for JSON on standard output alone.
CKestrindBroker::CKestrindBroker(int fdLog, kestrin::host::LogFormat eFormat)
    : m_fdLog(fdLog),
      m_bJson(eFormat == kestrin::host::LogFormat::Json),
      m_bJournal(m_bJson && fdLog == STDOUT_FILENO && kestrin::host::StdoutIsJournal()) {}

CMonitorClient* CKestrindBroker::OnNewClientRequest(const char* pszClientIP, bool bAscii,
                                                    bool bReadReq, const char* pszFileName,
                                                    unsigned long dwFileSize) {
    if (!m_bJson) {
        WriteBlock(host::RequestBlock(pszClientIP, bAscii, bReadReq, pszFileName));
    }
    // The base class still answers the request; this override just logs it first.
    return CKestrinBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName,
                                              dwFileSize);
}

void CKestrindBroker::OnTransferStart(const kestrin::TransferFacts& facts) {
    if (m_pCounters != nullptr) {
        m_pCounters->CountStart(facts);
        m_pCounters->SetWindowMemory(GetWindowMemoryReserved());
    }
    if (m_bJson) {
        WriteRecord(kestrin::host::TransferStartRecord(facts, kestrin::host::WallClock::now()));
    }
}

void CKestrindBroker::OnTransferEnd(const kestrin::TransferFacts& facts,
                                    eClientFinishStatus eStatus) {
    if (m_pCounters != nullptr) {
        m_pCounters->CountEnd(facts, eStatus);
        // The ending transfer's window is no longer counted.
        m_pCounters->SetWindowMemory(GetWindowMemoryReserved());
    }
    if (m_bJson) {
        WriteRecord(
            kestrin::host::TransferEndRecord(facts, eStatus, kestrin::host::WallClock::now()));
    }
}

void CKestrindBroker::OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                                   const char* pszFileName, eClientFinishStatus eStatus,
                                   CMonitorClient*) {
    if (!m_bJson) {
        WriteBlock(host::DoneBlock(pszClientIP, bAscii, bReadReq, pszFileName, eStatus));
    }
}

void CKestrindBroker::OnRefusal(kestrin::ServerPolicy::Refusal eWhy, const char* pszClientIP,
                                bool bRead, const char* pszName) const {
    if (m_bJson) {
        WriteRecord(kestrin::host::RefusalRecord(eWhy, pszClientIP, bRead, pszName,
                                                 kestrin::host::WallClock::now()));
    }
}

void CKestrindBroker::WriteRecord(const kestrin::host::Record& record) const {
    // A journal that cannot take the record leaves it to the stream.
    if (!m_bJournal || kestrin::host::SendToJournal(record) != 0) {
        WriteWhole(kestrin::host::JsonLine(record));
    }
}

void CKestrindBroker::WriteBlock(const host::LogLines& lines) const {
    // The lines are joined before writing, because a write for each line would let another
    // worker's output in between.
    std::string strBlock;
    for (const std::string& strLine : lines) {
        strBlock += strLine;
    }
    WriteWhole(strBlock);
}

void CKestrindBroker::WriteWhole(const std::string& strText) const {
    // A block is far below PIPE_BUF, so one write puts it whole into a pipe;
    // a log file shares its offset between the workers that inherited it.
    std::size_t nDone = 0;
    // A write may take just part of the text, so the loop goes on from the first byte not yet
    // written. After EINTR nothing was written and the same part is tried again.
    while (nDone < strText.size()) {
        const ssize_t n = ::write(m_fdLog, strText.data() + nDone, strText.size() - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a log reader that went away does not stop the server
        }
        nDone += static_cast<std::size_t>(n);
    }
}

#include "KestrindBroker.h"

#include <unistd.h>

#include <cerrno>
#include <string>

CMonitorClient* CKestrindBroker::OnNewClientRequest(const char* pszClientIP, bool bAscii,
                                                    bool bReadReq, const char* pszFileName,
                                                    unsigned long dwFileSize) {
    WriteBlock(host::RequestBlock(pszClientIP, bAscii, bReadReq, pszFileName));
    return CKestrinBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName,
                                              dwFileSize);
}

void CKestrindBroker::OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                                   const char* pszFileName, eClientFinishStatus eStatus,
                                   CMonitorClient*) {
    WriteBlock(host::DoneBlock(pszClientIP, bAscii, bReadReq, pszFileName, eStatus));
}

void CKestrindBroker::OnTransferStart(const kestrin::TransferFacts& facts) {
    if (m_pCounters != nullptr) {
        m_pCounters->CountStart(facts);
    }
}

void CKestrindBroker::OnTransferEnd(const kestrin::TransferFacts& facts,
                                    eClientFinishStatus eStatus) {
    if (m_pCounters != nullptr) {
        m_pCounters->CountEnd(facts, eStatus);
    }
}

void CKestrindBroker::WriteBlock(const host::LogLines& lines) const {
    std::string strBlock;
    for (const std::string& strLine : lines) {
        strBlock += strLine;
    }
    // A block is far below PIPE_BUF, so one write puts it whole into a pipe;
    // a log file shares its offset between the workers that inherited it.
    std::size_t nDone = 0;
    while (nDone < strBlock.size()) {
        const ssize_t n = ::write(m_fdLog, strBlock.data() + nDone, strBlock.size() - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a log reader that went away does not stop the server
        }
        nDone += static_cast<std::size_t>(n);
    }
}

#include "KestrindBroker.h"

#include <unistd.h>

#include <cerrno>

namespace {

const char* ModeWord(bool bAscii) {
    return bAscii ? "Ascii" : "Binary";
}
const char* OperationWord(bool bReadReq) {
    return bReadReq ? "RRQ" : "WRQ";
}

std::string ClientLines(const char* pszClientIP, bool bAscii, bool bReadReq,
                        const char* pszFileName) {
    return std::string("IP = ") + pszClientIP + " Mode = " + ModeWord(bAscii) + " Operation " +
           OperationWord(bReadReq) + "\nFile Name = " + pszFileName + "\n";
}

}  // namespace

const char* CKestrindBroker::StatusWord(eClientFinishStatus eStatus) {
    switch (eStatus) {
        case eFinishSuccess:
            return "Successful";
        case eFinishStateError:
            return "Failed ( State Error )";
        case eFinishSyncError:
            return "Failed ( Synchronization Error )";
        case eFinishTimeout:
            return "Failed ( Timeout Error )";
        case eFinishAborted:
            return "Aborted by user";
        case eFinishFileError:
            return "Failed ( File Error )";
    }
    return "";
}

CMonitorClient* CKestrindBroker::OnNewClientRequest(const char* pszClientIP, bool bAscii,
                                                    bool bReadReq, const char* pszFileName,
                                                    unsigned long dwFileSize) {
    WriteBlock("\nNew Client Request " + ClientLines(pszClientIP, bAscii, bReadReq, pszFileName));
    return CKestrinBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName,
                                              dwFileSize);
}

void CKestrindBroker::OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                                   const char* pszFileName, eClientFinishStatus eStatus,
                                   CMonitorClient*) {
    WriteBlock("Client Done " + ClientLines(pszClientIP, bAscii, bReadReq, pszFileName) +
               "Transfer Status = " + StatusWord(eStatus) + "\n");
}

void CKestrindBroker::WriteBlock(const std::string& strBlock) const {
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

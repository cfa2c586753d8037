#include "KestrindBroker.h"

namespace {

const char* ModeWord(bool bAscii) {
    return bAscii ? "Ascii" : "Binary";
}
const char* OperationWord(bool bReadReq) {
    return bReadReq ? "RRQ" : "WRQ";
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
    std::fprintf(m_pLog, "\nNew Client Request IP = %s Mode = %s Operation %s\n", pszClientIP,
                 ModeWord(bAscii), OperationWord(bReadReq));
    std::fprintf(m_pLog, "File Name = %s\n", pszFileName);
    std::fflush(m_pLog);
    return CKestrinBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName,
                                              dwFileSize);
}

void CKestrindBroker::OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                                   const char* pszFileName, eClientFinishStatus eStatus,
                                   CMonitorClient*) {
    std::fprintf(m_pLog, "Client Done IP = %s Mode = %s Operation %s\n", pszClientIP,
                 ModeWord(bAscii), OperationWord(bReadReq));
    std::fprintf(m_pLog, "File Name = %s\n", pszFileName);
    std::fprintf(m_pLog, "Transfer Status = %s\n", StatusWord(eStatus));
    std::fflush(m_pLog);
}

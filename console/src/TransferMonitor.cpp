#include "TransferMonitor.h"

namespace dispens {

TransferMonitor::TransferMonitor(const char* pszClientIP, bool bAscii, bool bReadReq,
                                 const char* pszFileName, unsigned long dwFileSize, QObject* parent)
    : QObject(parent),
      CMonitorClient(pszClientIP, bAscii, bReadReq, pszFileName),
      m_dwFileSize(bReadReq ? dwFileSize : 0) {}

void TransferMonitor::OnStop(CKestrinBroker::eClientFinishStatus /*eStatus*/) {
    m_bStopped = true;
    emit Stopped();
    deleteLater();
}

void TransferMonitor::OnRecvBlock(unsigned long /*dwBlock*/, unsigned long dwTotal) {
    m_dwBytes = dwTotal;
    emit Progressed();
}

void TransferMonitor::OnSendBlock(unsigned long /*dwBlock*/, unsigned long dwTotal,
                                  unsigned long /*dwRemaining*/) {
    m_dwBytes = dwTotal;
    emit Progressed();
}

}  // namespace dispens

/*
 * Turns the engine's start and stop callbacks into Qt signals, and schedules the object's own
 * deletion once the transfer has stopped.
 */
#include "TransferMonitor.h"

namespace dispens {

TransferMonitor::TransferMonitor(const char* pszClientIP, bool bAscii, bool bReadReq,
                                 const char* pszFileName, unsigned long dwFileSize, QObject* parent)
    : QObject(parent),
      CMonitorClient(pszClientIP, bAscii, bReadReq, pszFileName),
      m_dwFileSize(bReadReq ? dwFileSize : 0) {}

void TransferMonitor::OnStart() {
    emit Started();
}

void TransferMonitor::OnStop(CKestrinBroker::eClientFinishStatus /*eStatus*/) {
    // Set before the signal, so that slots already see IsStopped() as true.
    m_bStopped = true;
    emit Stopped();
    deleteLater();
}

}  // namespace dispens

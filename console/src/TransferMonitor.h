#pragma once

#include <QObject>

#include <kestrin/MonitorClient.h>

namespace dispens {

// Follows one transfer for the transfers view. The engine holds it from the
// transfer's start until OnStop; after that it deletes itself on the next
// turn of the event loop, since the engine still passes the pointer to the
// broker's OnClientDone.
class TransferMonitor : public QObject, public CMonitorClient {
    Q_OBJECT

  public:
    TransferMonitor(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                    unsigned long dwFileSize, QObject* parent);

    // The file size for a read request, 0 when unknown or for a write.
    unsigned long FileSize() const { return m_dwFileSize; }
    unsigned long BytesSoFar() const { return m_dwBytes; }
    bool IsStopped() const { return m_bStopped; }

    void OnStop(CKestrinBroker::eClientFinishStatus eStatus) override;
    void OnRecvBlock(unsigned long dwBlock, unsigned long dwTotal) override;
    void OnSendBlock(unsigned long dwBlock, unsigned long dwTotal,
                     unsigned long dwRemaining) override;

  signals:
    void Progressed();
    void Stopped();

  private:
    unsigned long m_dwFileSize;
    unsigned long m_dwBytes = 0;
    bool m_bStopped = false;
};

}  // namespace dispens

#pragma once

#include <QObject>

#include <kestrin/MonitorClient.h>
#include <kestrin/TransferFacts.h>

namespace dispens {

// Follows one transfer for the transfers view. The engine holds it from the
// transfer's start until OnStop; after that it deletes itself on the next
// turn of the event loop, since the engine still passes the pointer to the
// broker's OnClientDone.
//
// Nothing happens per block: the engine keeps the transfer's numbers in its
// facts, and the view reads them on a timer of its own.
class TransferMonitor : public QObject, public CMonitorClient {
    Q_OBJECT

  public:
    TransferMonitor(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                    unsigned long dwFileSize, QObject* parent);

    // The file size for a read request, 0 when unknown or for a write.
    unsigned long FileSize() const { return m_dwFileSize; }
    bool IsStopped() const { return m_bStopped; }

    // The engine's facts of the transfer while it runs, else nullptr (a
    // transfer that ends before it starts never has any).
    virtual const kestrin::TransferFacts* Facts() const { return GetFacts(); }

    void OnStart() override;
    void OnStop(CKestrinBroker::eClientFinishStatus eStatus) override;

  signals:
    // The engine set the transfer up; its facts are there from now on.
    void Started();
    // Emitted within OnStop, while the facts are still there to read.
    void Stopped();

  private:
    unsigned long m_dwFileSize;
    bool m_bStopped = false;
};

}  // namespace dispens

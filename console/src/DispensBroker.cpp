#include "DispensBroker.h"

#include "DispensApp.h"
#include "MainFrame.h"
#include "TransferMonitor.h"
#include "TransfersView.h"

// Every line of the log ends in "\n", the view's own line end. A request
// block starts with one, so each stands after an empty line (the very first
// one too); a done block follows the request block directly. Each line is
// handed over on its own, within one call, so a block always stays together.

namespace {

void AddLogText(const QString& text) {
    if (CMainFrame* frame = CDispensApp::GetMainFrame()) {
        frame->AddLogText(text);
    }
}

QString ClientLine(const char* pszWhat, const char* pszClientIP, bool bAscii, bool bReadReq) {
    return QString::fromLatin1(pszWhat) + QString::fromLocal8Bit(pszClientIP) +
           QStringLiteral(" Mode = ") +
           (bAscii ? QStringLiteral("Ascii") : QStringLiteral("Binary")) +
           QStringLiteral(" Operation ") +
           (bReadReq ? QStringLiteral("RRQ") : QStringLiteral("WRQ")) + QLatin1Char('\n');
}

QString FileNameLine(const char* pszFileName) {
    return QStringLiteral("File Name = ") + QString::fromLocal8Bit(pszFileName) + QLatin1Char('\n');
}

}  // namespace

CMonitorClient* CDispensBroker::OnNewClientRequest(const char* pszClientIP, bool bAscii,
                                                   bool bReadReq, const char* pszFileName,
                                                   unsigned long dwFileSize) {
    AddLogText(ClientLine("\nNew Client Request IP = ", pszClientIP, bAscii, bReadReq));
    AddLogText(FileNameLine(pszFileName));

    CMonitorClient* pMonitor =
        CKestrinBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName, dwFileSize);
    if (pMonitor != nullptr) {
        return pMonitor;
    }

    // The monitor belongs to the application, which outlives the broker:
    // the broker's destruction still stops the monitors of running
    // transfers after the window has gone.
    CDispensApp* pApp = CDispensApp::Instance();
    CMainFrame* pFrame = CDispensApp::GetMainFrame();
    dispens::TransfersView* pView = pFrame ? pFrame->GetTransfersView() : nullptr;
    if (pApp == nullptr || pView == nullptr) {
        return nullptr;
    }
    auto* pWatch =
        new dispens::TransferMonitor(pszClientIP, bAscii, bReadReq, pszFileName, dwFileSize, pApp);
    pView->AddTransfer(pWatch);
    return pWatch;
}

void CDispensBroker::OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                                  const char* pszFileName, eClientFinishStatus eStatus,
                                  CMonitorClient* /*pMonitor*/) {
    AddLogText(ClientLine("Client Done IP = ", pszClientIP, bAscii, bReadReq));
    AddLogText(FileNameLine(pszFileName));
    AddLogText(QStringLiteral("Transfer Status = ") + StatusWord(eStatus) + QLatin1Char('\n'));
}

QString CDispensBroker::StatusWord(eClientFinishStatus eStatus) {
    switch (eStatus) {
        case eFinishSuccess:
            return QStringLiteral("Successful");
        case eFinishStateError:
            return QStringLiteral("Failed ( State Error )");
        case eFinishSyncError:
            return QStringLiteral("Failed ( Synchronization Error )");
        case eFinishTimeout:
            return QStringLiteral("Failed ( Timeout Error )");
        case eFinishAborted:
            return QStringLiteral("Aborted by user");
        case eFinishFileError:
            return QStringLiteral("Failed ( File Error )");
    }
    return {};
}

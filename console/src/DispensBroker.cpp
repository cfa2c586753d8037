#include "DispensBroker.h"

#include <QDateTime>

#include "DispensApp.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "TransferMonitor.h"
#include "TransfersView.h"

#include "host/TransferLogFormat.h"

// Every line of the log ends in "\n", the view's own line end. A request
// block starts with one, so each stands after an empty line (the very first
// one too); a done block follows the request block directly. A block goes
// to the view in one piece: it always stays together, and the view lays out
// and scrolls once per block rather than once per line. Each line is
// decoded on its own, as a line of its own would be.

namespace {

void AddLogText(const host::LogLines& lines) {
    if (CMainFrame* frame = CDispensApp::GetMainFrame()) {
        QString block;
        for (const std::string& strLine : lines) {
            block += QString::fromLocal8Bit(strLine);
        }
        frame->AddLogText(block);
    }
}

}  // namespace

CMonitorClient* CDispensBroker::OnNewClientRequest(const char* pszClientIP, bool bAscii,
                                                   bool bReadReq, const char* pszFileName,
                                                   unsigned long dwFileSize) {
    AddLogText(host::RequestBlock(pszClientIP, bAscii, bReadReq, pszFileName));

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
    pView->Watch(pWatch);
    return pWatch;
}

void CDispensBroker::OnTransferEnd(const kestrin::TransferFacts& facts,
                                   eClientFinishStatus eStatus) {
    CMainFrame* pFrame = CDispensApp::GetMainFrame();
    if (dispens::HistoryView* pHistory = pFrame ? pFrame->GetHistoryView() : nullptr) {
        pHistory->Model().Add(facts, eStatus, QDateTime::currentDateTime());
    }
}

void CDispensBroker::OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                                  const char* pszFileName, eClientFinishStatus eStatus,
                                  CMonitorClient* /*pMonitor*/) {
    AddLogText(host::DoneBlock(pszClientIP, bAscii, bReadReq, pszFileName, eStatus));
}

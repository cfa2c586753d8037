/*
 * Keeps the client address, transfer mode, direction and file name of one transfer, and tells
 * whether two such records match. The event handlers have empty bodies.
 */
#include "kestrin/MonitorClient.h"

#include <strings.h>

// Null pointers become empty strings, as std::string must not be built from null.
CMonitorClient::CMonitorClient(const char* pszClientIP, bool bAscii, bool bReadReq,
                               const char* pszFileName)
    : m_strClientIP(pszClientIP ? pszClientIP : ""),
      m_bXferAscii(bAscii),
      m_bXferReadReq(bReadReq),
      m_strFileName2Xfer(pszFileName ? pszFileName : "") {}

CMonitorClient::~CMonitorClient() = default;

// pOther must not be null. Letter case is ignored, so "FW.BIN" matches "fw.bin".
bool CMonitorClient::Compare(const CMonitorClient* pOther) const {
    return strcasecmp(m_strClientIP.c_str(), pOther->m_strClientIP.c_str()) == 0 &&
           m_bXferAscii == pOther->m_bXferAscii && m_bXferReadReq == pOther->m_bXferReadReq &&
           strcasecmp(m_strFileName2Xfer.c_str(), pOther->m_strFileName2Xfer.c_str()) == 0;
}

void CMonitorClient::OnStart() {}
void CMonitorClient::OnStop(CKestrinBroker::eClientFinishStatus) {}
void CMonitorClient::OnRecvBlock(unsigned long, unsigned long) {}
void CMonitorClient::OnSendBlock(unsigned long, unsigned long, unsigned long) {}

#pragma once

#include <netinet/in.h>

#include <list>
#include <memory>
#include <string>

class CKestrinBroker;
class CMonitorClient;
class CTftpFile;
class CTftpTransfer;

// The live transfers of the process, newest first. A transfer is listed from
// its start until it finishes; leaving the list destroys it.
std::list<std::unique_ptr<CTftpTransfer>>& LiveTransfers();

// A live transfer from this very source (family, port and address) for the
// same path, byte for byte, in the same direction.
bool IsTransferLive(const sockaddr_in* pFrom, const std::string& strPath, bool bRead);
// Starts a transfer for an accepted request; it owns the file from now on.
void CreateTransfer(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile, bool bRead,
                    CKestrinBroker* pBroker);
// Aborts the newest live transfer that uses this monitor; true if one was.
bool AbortMonitoredTransfer(CMonitorClient* pMonitor);
// Aborts every live transfer, newest first.
void AbortAllTransfers();
// The transfers' timer callback.
void TransferTimerProc(unsigned nIdEvent);

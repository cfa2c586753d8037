#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "kestrin/Export.h"
#include "kestrin/platform/DatagramSocket.h"

class CKestrinBroker;

// The socket on the TFTP service port: checks read and write requests, builds
// the file's path under the root, opens the file and hands each accepted
// request to a transfer of its own. Requests it cannot serve are answered
// with an ERROR packet.
class KESTRIN_EXPORT CDispenser : public platform::DatagramSocket {
  public:
    enum eTftpMode : int {
        eModeNetascii = 0,
        eModeOctet = 1,
    };

    enum eTftpError : int {
        eErrNotDefined = 0,
        eErrFileNotFound = 1,
        eErrAccessViolation = 2,
        eErrDiskFull = 3,
        eErrIllegalOperation = 4,
    };

    enum eSetupStatus : int {
        eSetupOpen = 1,
        eSetupPortInUse = 2,
        eSetupFailed = 3,
    };

    CDispenser();
    ~CDispenser() override;

    eSetupStatus Setup(CKestrinBroker* pBroker);

    void SetServicePort(int nPort) { m_nServicePort = nPort; }
    void SetServicePortShared(bool bShared) { m_bSharePort = bShared; }
    int GetSetupError() const { return m_nSetupError; }

    void SetServerRoot(const char* pszRoot) { m_strServerRoot = pszRoot ? pszRoot : ""; }
    void GetServerRoot(std::string& strRoot) const { strRoot = m_strServerRoot; }
    const char* GetServerRoot() const { return m_strServerRoot.c_str(); }

    // The path a request for strName opens: the root, a "/" unless the root
    // ends with one, then the name with every backslash read as a "/".
    static std::string BuildPath(const std::string& strRoot, const std::string& strName);
    // True if a component of the name, split at "/" and "\", is "..".
    static bool LeavesRoot(const std::string& strName);

  protected:
    void OnReceive(int nErrorCode) override;

  private:
    void SendServerError(const sockaddr_in* pTo, eTftpError eCode, const char* pszMsg);

    std::string m_strServerRoot;
    CKestrinBroker* m_pBroker = nullptr;
    int m_nServicePort = -1;
    bool m_bSharePort = false;
    int m_nSetupError = 0;
};

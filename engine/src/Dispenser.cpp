#include "kestrin/Dispenser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "../platform/RootConfinement.h"
#include "TftpPacket.h"
#include "TransferRegistry.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/TftpFile.h"
#include "kestrin/platform/ServicePort.h"

namespace {

// The longest file name served; a longer one is dropped without reply.
constexpr std::size_t kMaxNameLength = 125;

// A burst of a thousand requests (devices booting together) fits.
constexpr int kServiceReceiveBuffer = 4 << 20;

bool EqualsIgnoringCase(const char* pszA, const char* pszB) {
    return strcasecmp(pszA, pszB) == 0;
}

}  // namespace

CDispenser::CDispenser() = default;

CDispenser::~CDispenser() = default;

CDispenser::eSetupStatus CDispenser::Setup(CKestrinBroker* pBroker) {
    int nPort = m_nServicePort;
    if (nPort < 0) {
        nPort = platform::TftpServicePort();
        if (nPort < 0) {
            m_nSetupError = nPort;
            return eSetupFailed;
        }
    }
    if (nPort > 65535) {
        m_nSetupError = -EINVAL;
        return eSetupFailed;
    }
    m_nSetupError = Create(static_cast<std::uint16_t>(nPort), INADDR_ANY, m_bSharePort);
    if (m_nSetupError != 0) {
        return m_nSetupError == -EADDRINUSE ? eSetupPortInUse : eSetupFailed;
    }
    // Requests from many clients at once wait here while the loop serves
    // the transfers; the default buffer holds only about a hundred.
    SetReceiveBufferSize(kServiceReceiveBuffer);
    m_pBroker = pBroker;
    return eSetupOpen;
}

std::string CDispenser::BuildPath(const std::string& strRoot, const std::string& strName) {
    std::string strPath = strRoot;
    if (strPath.empty() || strPath.back() != '/') {
        strPath += '/';
    }
    const std::size_t nStart = strPath.size();
    strPath += strName;
    std::replace(strPath.begin() + static_cast<std::ptrdiff_t>(nStart), strPath.end(), '\\', '/');
    return strPath;
}

bool CDispenser::LeavesRoot(const std::string& strName) {
    std::size_t nStart = 0;
    while (nStart <= strName.size()) {
        std::size_t nEnd = strName.find_first_of("/\\", nStart);
        if (nEnd == std::string::npos) {
            nEnd = strName.size();
        }
        if (nEnd - nStart == 2 && strName.compare(nStart, 2, "..") == 0) {
            return true;
        }
        nStart = nEnd + 1;
    }
    return false;
}

void CDispenser::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        return;
    }
    unsigned char buffer[kestrin::kMaxDatagram];
    sockaddr_in from{};
    const int nLen = ReceiveFrom(buffer, sizeof buffer, &from);
    if (nLen < 2) {
        return;  // a failed receive, or not even an opcode
    }
    const std::uint16_t nOpcode = kestrin::Get16(buffer);
    if (nOpcode == kestrin::kOpAck) {
        return;
    }
    if (nOpcode != kestrin::kOpRrq && nOpcode != kestrin::kOpWrq) {
        SendServerError(&from, eErrNotDefined, "Invalid TFTP Opcode");
        return;
    }

    // The name and the mode must each end with a zero byte inside the
    // datagram; a request cut short is dropped without reply.
    const char* pBegin = reinterpret_cast<const char*>(buffer) + 2;
    const char* pEnd = reinterpret_cast<const char*>(buffer) + nLen;
    const char* pNameEnd = std::find(pBegin, pEnd, '\0');
    if (pNameEnd == pEnd) {
        return;
    }
    const std::string strName(pBegin, pNameEnd);
    if (strName.size() > kMaxNameLength) {
        return;
    }
    const char* pModeEnd = std::find(pNameEnd + 1, pEnd, '\0');
    if (pModeEnd == pEnd) {
        return;
    }
    const std::string strMode(pNameEnd + 1, pModeEnd);
    eTftpMode eMode;
    if (EqualsIgnoringCase(strMode.c_str(), "netascii")) {
        eMode = eModeNetascii;
    } else if (EqualsIgnoringCase(strMode.c_str(), "octet")) {
        eMode = eModeOctet;
    } else {
        SendServerError(&from, eErrIllegalOperation, "Invalid TFTP File Transfer Mode");
        return;
    }

    const bool bRead = nOpcode == kestrin::kOpRrq;
    const std::string strPath = BuildPath(m_strServerRoot, strName);
    // A symbolic link inside the root could lead out of it as surely as a
    // parent component does, so where the path really leads counts too.
    if (LeavesRoot(strName) || !platform::ResolvesInsideRoot(m_strServerRoot, strPath, bRead)) {
        if (bRead) {
            SendServerError(&from, eErrFileNotFound, "File not found");
        } else {
            SendServerError(&from, eErrAccessViolation, "File cannot be created");
        }
        return;
    }
    if (IsTransferLive(&from, strPath, bRead)) {
        return;  // the client repeated its request; its transfer answers it
    }

    auto pFile = std::make_unique<CTftpFile>();
    switch (pFile->Setup(strPath, bRead, eMode)) {
        case CTftpFile::eFileOK:
            CreateTransfer(&from, std::move(pFile), bRead, m_pBroker);
            return;
        case CTftpFile::eFileNotFound:
            SendServerError(&from, eErrFileNotFound, "File not found");
            return;
        case CTftpFile::eFileCannotCreate:
            SendServerError(&from, eErrAccessViolation, "File cannot be created");
            return;
    }
    SendServerError(&from, eErrNotDefined, "File Operation Error");
}

void CDispenser::SendServerError(const sockaddr_in* pTo, eTftpError eCode, const char* pszMsg) {
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const std::size_t nLen =
        kestrin::BuildErrorPacket(packet, static_cast<std::uint16_t>(eCode), pszMsg);
    SendTo(packet, nLen, *pTo);
}

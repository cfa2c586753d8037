#include "kestrin/Dispenser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <variant>

#include "NegotiatedTransfer.h"
#include "RequestParser.h"
#include "TftpPacket.h"
#include "TransferRegistry.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/TftpFile.h"
#include "kestrin/platform/RootDir.h"
#include "kestrin/platform/ServicePort.h"

namespace {

// The protocol core names the error codes without the listener's header;
// both spell the same numbers.
static_assert(static_cast<int>(CDispenser::eErrNotDefined) == kestrin::kErrNotDefined);
static_assert(static_cast<int>(CDispenser::eErrFileNotFound) == kestrin::kErrFileNotFound);
static_assert(static_cast<int>(CDispenser::eErrAccessViolation) == kestrin::kErrAccessViolation);
static_assert(static_cast<int>(CDispenser::eErrDiskFull) == kestrin::kErrDiskFull);
static_assert(static_cast<int>(CDispenser::eErrIllegalOperation) == kestrin::kErrIllegalOperation);
static_assert(static_cast<int>(CDispenser::eErrFileExists) == kestrin::kErrFileExists);

// A burst of a thousand requests (devices booting together) fits.
constexpr int kServiceReceiveBuffer = 4 << 20;

// What a failed file set-up's errno says about the request.
kestrin::ServerPolicy::Refusal RefusalOf(int nError, bool bRead) {
    using enum kestrin::ServerPolicy::Refusal;
    switch (-nError) {
        case EXDEV:  // a step above the root, or a link to an absolute path
        case ELOOP:  // a magic link, or links without end
            return OutsideRoot;
        case EISDIR:
        case ENOTDIR:
            return NotRegularFile;
        case EBUSY:
            return InUse;
        case EEXIST:
            return Exists;
        case ENOENT:
        case EACCES:
            return NotFound;
        default:
            return bRead ? NotFound : CannotCreate;
    }
}

}  // namespace

CDispenser::CDispenser()
    : m_pRoot(std::make_unique<platform::RootDir>()),
      m_pTransfers(std::make_unique<kestrin::TransferRegistry>()) {}

CDispenser::~CDispenser() = default;

CDispenser::eSetupStatus CDispenser::Setup(CKestrinBroker* pBroker) {
    if (m_fdService >= 0) {
        // A service manager bound it and sized its buffer as its unit says;
        // the engine's own buffer request could only lower that.
        m_nSetupError = Adopt(std::exchange(m_fdService, -1));
        if (m_nSetupError != 0) {
            return eSetupFailed;
        }
        m_pBroker = pBroker;
        return eSetupOpen;
    }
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

void CDispenser::SetServerRoot(const char* pszRoot) {
    m_strServerRoot = pszRoot ? pszRoot : "";
    // A root that cannot be opened now serves nothing until it can.
    *m_pRoot = platform::RootDir();
    m_pRoot->Open(m_strServerRoot);
}

std::string CDispenser::BuildPath(const std::string& strRoot, const std::string& strName) {
    return kestrin::core::BuildPath(strRoot, strName);
}

bool CDispenser::LeavesRoot(const std::string& strName) {
    return kestrin::core::LeavesRoot(strName);
}

void CDispenser::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        return;
    }
    unsigned char buffer[kestrin::kMaxDatagram];
    sockaddr_in from{};
    const int nLen = ReceiveFrom(buffer, sizeof buffer, &from);
    if (nLen < 1) {
        return;
    }
    const kestrin::core::RequestVerdict verdict =
        kestrin::core::ParseRequest(buffer, static_cast<std::size_t>(nLen));
    if (const auto* pRefusal = std::get_if<kestrin::core::Refusal>(&verdict)) {
        Refuse(&from, *pRefusal);
        return;
    }
    const auto* pRequest = std::get_if<kestrin::core::Request>(&verdict);
    if (pRequest == nullptr) {
        return;
    }
    const bool bRead = pRequest->bRead;
    if (!bRead && m_Policy.eWrites == kestrin::ServerPolicy::WriteMode::Off) {
        ReportRefusal(from, kestrin::ServerPolicy::Refusal::WritesOff, *pRequest);
        SendServerError(&from, eErrAccessViolation, "Access violation");
        return;
    }
    const std::string strPath = BuildPath(m_strServerRoot, pRequest->strName);
    if (m_pTransfers->IsTransferLive(&from, strPath, bRead)) {
        return;  // the client repeated its request; its transfer answers it
    }

    auto pFile = std::make_unique<CTftpFile>();
    switch (SetupFile(*pFile, from, *pRequest, strPath)) {
        case CTftpFile::eFileOK:
            if (m_Policy.bOptions) {
                const kestrin::core::Negotiation negotiation =
                    Negotiate(from, pRequest->options, *pFile, bRead);
                // An upload whose announced size cannot be stored is refused
                // before any data; destroying the file removes its temporary.
                if (!bRead && negotiation.granted.tsize &&
                    !pFile->CanHold(*negotiation.granted.tsize)) {
                    ReportRefusal(from, kestrin::ServerPolicy::Refusal::TooLarge, *pRequest);
                    SendServerError(&from, eErrDiskFull, "Disk full or allocation exceeded");
                    return;
                }
                m_pTransfers->CreateTransfer(&from, std::move(pFile), bRead, m_pBroker,
                                             pRequest->strName, &negotiation);
            } else {
                m_pTransfers->CreateTransfer(&from, std::move(pFile), bRead, m_pBroker,
                                             pRequest->strName);
            }
            return;
        case CTftpFile::eFileNotFound:
        case CTftpFile::eFileCannotCreate:
            Refuse(&from, kestrin::core::CannotOpen(bRead));
            return;
        case CTftpFile::eFileExists:
            SendServerError(&from, eErrFileExists, "File already exists");
            return;
    }
    Refuse(&from, kestrin::core::FileOperationError());
}

kestrin::core::Negotiation CDispenser::Negotiate(const sockaddr_in& from,
                                                 const kestrin::core::RequestedOptions& asked,
                                                 const CTftpFile& file, bool bRead) const {
    kestrin::core::Negotiation negotiation;
    negotiation.nRtoMinMs = m_Policy.nRtoMinMs;
    negotiation.nRtoMaxMs = m_Policy.nRtoMaxMs;
    if (!asked.Any()) {
        return negotiation;
    }
    kestrin::core::OptionLimits limits{m_Policy.nBlksizeMax, m_Policy.nWindowsizeMax};
    if (asked.blksize) {
        // No DATA may be fragmented on its way: the block fits the path.
        const int nMtu = platform::DatagramSocket::PathMtu(from);
        if (nMtu > 0) {
            limits.nBlksizeMax = std::min(limits.nBlksizeMax, kestrin::core::BlksizeForMtu(nMtu));
        }
    }
    std::uint64_t nSize = 0;
    if (bRead && asked.tsize) {
        nSize = file.GetTransferMode() == eModeNetascii ? file.GetNetasciiSize() : file.GetSize();
    }
    negotiation.granted = kestrin::core::Negotiate(asked, limits, bRead, nSize);
    return negotiation;
}

int CDispenser::SetupFile(CTftpFile& file, const sockaddr_in& from,
                          const kestrin::core::Request& request, const std::string& strPath) {
    if (!m_pRoot->IsOpen()) {
        m_pRoot->Open(m_strServerRoot);
    }
    // Names are resolved beneath the root's descriptor by the kernel: a
    // link, or a directory swapped for one while the request runs, cannot
    // lead out of it.
    std::string strName = request.strName;
    std::replace(strName.begin(), strName.end(), '\\', '/');
    const CTftpFile::eSetupStatus eStatus =
        file.Setup(*m_pRoot, strName, strPath, request.bRead,
                   request.bNetascii ? eModeNetascii : eModeOctet, m_Policy);
    if (eStatus != CTftpFile::eFileOK) {
        ReportRefusal(from, RefusalOf(file.GetSetupError(), request.bRead), request);
    }
    return eStatus;
}

void CDispenser::ReportRefusal(const sockaddr_in& from, kestrin::ServerPolicy::Refusal eWhy,
                               const kestrin::core::Request& request) const {
    if (!m_Policy.onRefusal) {
        return;
    }
    char szClient[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, szClient, sizeof szClient);
    m_Policy.onRefusal(eWhy, szClient, request.bRead, request.strName.c_str());
}

void CDispenser::Refuse(const sockaddr_in* pTo, const kestrin::core::Refusal& refusal) {
    SendServerError(pTo, static_cast<eTftpError>(refusal.nCode), refusal.pszMessage);
}

void CDispenser::SendServerError(const sockaddr_in* pTo, eTftpError eCode, const char* pszMsg) {
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const std::size_t nLen =
        kestrin::BuildErrorPacket(packet, sizeof packet, static_cast<std::uint16_t>(eCode), pszMsg);
    SendTo(packet, nLen, *pTo);
}

#include "kestrin/Dispenser.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <variant>

#include "../platform/RootConfinement.h"
#include "NegotiatedTransfer.h"
#include "RequestParser.h"
#include "TftpPacket.h"
#include "TransferRegistry.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/TftpFile.h"
#include "kestrin/platform/ServicePort.h"

namespace {

// A burst of a thousand requests (devices booting together) fits.
constexpr int kServiceReceiveBuffer = 4 << 20;

}  // namespace

CDispenser::CDispenser() : m_pTransfers(std::make_unique<kestrin::TransferRegistry>()) {}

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
    const std::string strPath = BuildPath(m_strServerRoot, pRequest->strName);
    // A symbolic link inside the root could lead out of it as surely as a
    // parent component does, so where the path really leads counts too.
    if (!platform::ResolvesInsideRoot(m_strServerRoot, strPath, bRead)) {
        Refuse(&from, kestrin::core::CannotOpen(bRead));
        return;
    }
    if (m_pTransfers->IsTransferLive(&from, strPath, bRead)) {
        return;  // the client repeated its request; its transfer answers it
    }

    auto pFile = std::make_unique<CTftpFile>();
    switch (pFile->Setup(strPath, bRead, pRequest->bNetascii ? eModeNetascii : eModeOctet)) {
        case CTftpFile::eFileOK:
            if (m_Policy.bOptions) {
                const kestrin::core::Negotiation negotiation =
                    Negotiate(from, pRequest->options, *pFile, bRead);
                m_pTransfers->CreateTransfer(&from, std::move(pFile), bRead, m_pBroker,
                                             &negotiation);
            } else {
                m_pTransfers->CreateTransfer(&from, std::move(pFile), bRead, m_pBroker);
            }
            return;
        case CTftpFile::eFileNotFound:
        case CTftpFile::eFileCannotCreate:
            Refuse(&from, kestrin::core::CannotOpen(bRead));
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

void CDispenser::Refuse(const sockaddr_in* pTo, const kestrin::core::Refusal& refusal) {
    SendServerError(pTo, static_cast<eTftpError>(refusal.nCode), refusal.pszMessage);
}

void CDispenser::SendServerError(const sockaddr_in* pTo, eTftpError eCode, const char* pszMsg) {
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const std::size_t nLen =
        kestrin::BuildErrorPacket(packet, sizeof packet, static_cast<std::uint16_t>(eCode), pszMsg);
    SendTo(packet, nLen, *pTo);
}

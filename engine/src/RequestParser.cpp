#include "RequestParser.h"

#include <strings.h>

#include <algorithm>
#include <string_view>

#include "TftpPacket.h"

namespace kestrin::core {

// Messages are compared by text, not by address, and neither may be null.
bool operator==(const Refusal& a, const Refusal& b) {
    return a.nCode == b.nCode && std::string_view(a.pszMessage) == b.pszMessage;
}

Refusal CannotOpen(bool bRead) {
    return bRead ? Refusal{kErrFileNotFound, "File not found"}
                 : Refusal{kErrAccessViolation, "File cannot be created"};
}

Refusal FileOperationError() {
    return {kErrNotDefined, "File Operation Error"};
}

RequestVerdict ParseRequest(const unsigned char* pDatagram, std::size_t nLen) {
    if (nLen < 2) {
        return Drop{};  // a failed receive, or not even an opcode
    }
    const std::uint16_t nOpcode = Get16(pDatagram);
    // An ACK gets silence, while other opcodes that are not requests get a refusal.
    if (nOpcode == kOpAck) {
        return Drop{};
    }
    if (nOpcode != kOpRrq && nOpcode != kOpWrq) {
        return Refusal{kErrNotDefined, "Invalid TFTP Opcode"};
    }

    // The name and the mode must each end with a zero byte inside the
    // datagram; a request cut short is dropped without reply.
    const char* pBegin = reinterpret_cast<const char*>(pDatagram) + 2;
    const char* pEnd = reinterpret_cast<const char*>(pDatagram) + nLen;
    const char* pNameEnd = std::find(pBegin, pEnd, '\0');
    // A name of 125 bytes passes and one of 126 is dropped.
    if (pNameEnd == pEnd || static_cast<std::size_t>(pNameEnd - pBegin) > kMaxNameLength) {
        return Drop{};
    }
    const char* pModeEnd = std::find(pNameEnd + 1, pEnd, '\0');
    if (pModeEnd == pEnd) {
        return Drop{};
    }
    // What follows the mode's zero byte are options, which only a server
    // policy that negotiates them looks at.
    const char* pszMode = pNameEnd + 1;
    bool bNetascii;
    if (strcasecmp(pszMode, "netascii") == 0) {
        bNetascii = true;
    } else if (strcasecmp(pszMode, "octet") == 0) {
        bNetascii = false;
    } else {
        return Refusal{kErrIllegalOperation, "Invalid TFTP File Transfer Mode"};
    }

    Request request{nOpcode == kOpRrq, bNetascii, std::string(pBegin, pNameEnd),
                    ParseOptions(pModeEnd + 1, pEnd)};
    if (LeavesRoot(request.strName)) {
        return CannotOpen(request.bRead);
    }
    return request;
}

bool LeavesRoot(const std::string& strName) {
    std::size_t nStart = 0;
    // The bound includes size() so that an empty last component ends the loop normally. For "a/.."
    // the components are 0 to 1 and 2 to 4, and the second returns true; "a..b" is one component
    // and passes.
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

std::string NameUnderRoot(std::string_view strRoot, const std::string& strName) {
    while (strRoot.size() > 1 && strRoot.back() == '/') {
        strRoot.remove_suffix(1);
    }
    if (strRoot.size() < 2 || strRoot.front() != '/' || !strName.starts_with(strRoot) ||
        (strName.size() > strRoot.size() && strName[strRoot.size()] != '/')) {
        return strName;
    }
    return strName.substr(strRoot.size());
}

std::string BuildPath(const std::string& strRoot, const std::string& strName) {
    std::string strPath = strRoot;
    if (strPath.empty() || strPath.back() != '/') {
        strPath += '/';
    }
    // The log and the record show the path as the file system reads it: a
    // name's leading "/" (GRUB asks for "/boot/grub/...") and a doubled one
    // within add no "/" of their own.
    for (const char c : strName) {
        const char cPart = c == '\\' ? '/' : c;
        if (cPart != '/' || strPath.back() != '/') {
            strPath += cPart;
        }
    }
    return strPath;
}

}  // namespace kestrin::core

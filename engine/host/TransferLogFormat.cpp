/*
 * Builds the text blocks that open and close a transfer in the log, as lists of lines without any
 * output of its own. RequestBlock and DoneBlock share ClientLine and FileNameLine, so both
 * describe a transfer in the same layout, and DoneBlock adds the result from StatusWord. Nothing
 * is kept between calls.
 */
#include "TransferLogFormat.h"

namespace host {
namespace {

// Adding a null char pointer to a std::string is undefined, so the pointers from callers pass
// through here first.
const char* Text(const char* psz) {
    return psz != nullptr ? psz : "";
}

// No space is put between pszWhat and "IP", so pszWhat has to end in one.
std::string ClientLine(const char* pszWhat, const char* pszClientIP, bool bAscii, bool bReadReq) {
    return std::string(pszWhat) + "IP = " + Text(pszClientIP) +
           " Mode = " + (bAscii ? "Ascii" : "Binary") + " Operation " + (bReadReq ? "RRQ" : "WRQ") +
           "\n";
}

std::string FileNameLine(const char* pszFileName) {
    return std::string("File Name = ") + Text(pszFileName) + "\n";
}

}  // namespace

// Callers may hand over any value of the enumeration's type, hence the
// empty word after the switch.
const char* StatusWord(CKestrinBroker::eClientFinishStatus eStatus) {
    switch (eStatus) {
        case CKestrinBroker::eFinishSuccess:
            return "Successful";
        case CKestrinBroker::eFinishStateError:
            return "Failed ( State Error )";
        case CKestrinBroker::eFinishSyncError:
            return "Failed ( Synchronization Error )";
        case CKestrinBroker::eFinishTimeout:
            return "Failed ( Timeout Error )";
        case CKestrinBroker::eFinishAborted:
            return "Aborted by user";
        case CKestrinBroker::eFinishFileError:
            return "Failed ( File Error )";
        case CKestrinBroker::eFinishSizeQuery:
            return "Size query answered";
    }
    return "";
}

// The empty line is a "\n" at the front of the first element, not an element of its own: the block
// has two elements but prints as three lines.
LogLines RequestBlock(const char* pszClientIP, bool bAscii, bool bReadReq,
                      const char* pszFileName) {
    return {ClientLine("\nNew Client Request ", pszClientIP, bAscii, bReadReq),
            FileNameLine(pszFileName)};
}

LogLines DoneBlock(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                   CKestrinBroker::eClientFinishStatus eStatus) {
    return {ClientLine("Client Done ", pszClientIP, bAscii, bReadReq), FileNameLine(pszFileName),
            std::string("Transfer Status = ") + StatusWord(eStatus) + "\n"};
}

}  // namespace host

#include "host/TransferLogFormat.h"

#include "host/PrintableText.h"
#include "host/TransferOutcomes.h"

namespace host {
namespace {

const char* Text(const char* psz) {
    return psz != nullptr ? psz : "";
}

std::string ClientLine(const char* pszWhat, const char* pszClientIP, bool bAscii, bool bReadReq) {
    return std::string(pszWhat) + "IP = " + Text(pszClientIP) +
           " Mode = " + (bAscii ? "Ascii" : "Binary") + " Operation " + (bReadReq ? "RRQ" : "WRQ") +
           "\n";
}

// The name comes from the network: escaped, it cannot start a line that
// reads as another transfer's.
std::string FileNameLine(const char* pszFileName) {
    return "File Name = " +
           kestrin::host::PrintableText(Text(pszFileName), kestrin::host::Printable::Utf8) + "\n";
}

}  // namespace

// Callers may hand over any value of the enumeration's type, hence the
// empty word for one without a row.
const char* StatusWord(CKestrinBroker::eClientFinishStatus eStatus) {
    const kestrin::host::FinishStatusNames* pRow = kestrin::host::FindFinishStatus(eStatus);
    return pRow != nullptr ? pRow->pszLogWord : "";
}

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

#pragma once

#include <string>
#include <vector>

#include "kestrin/KestrinBroker.h"

// The text of the transfer log that both hosts write: a request block as a
// transfer starts and a done block as it ends. A block is a list of lines,
// each ending in "\n", so that a host that shows the log line by line hands
// over the same lines a host that writes whole blocks puts together. The
// client's address is copied as it is; the file name, which a client chose,
// is written with every byte outside printable ASCII, and the backslash, as
// \xNN, so that no name can forge a line of the log. A null pointer stands
// for an empty text.
namespace host {

using LogLines = std::vector<std::string>;

// The log's word for how a transfer ended ("Successful", "Failed ( Timeout
// Error )", ...); empty for a status the log does not know.
const char* StatusWord(CKestrinBroker::eClientFinishStatus eStatus);

// Starts with an empty line, so that each request block stands apart.
LogLines RequestBlock(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName);

// Follows its request block directly; the status line is left without a
// word for a status the log does not know.
LogLines DoneBlock(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                   CKestrinBroker::eClientFinishStatus eStatus);

}  // namespace host

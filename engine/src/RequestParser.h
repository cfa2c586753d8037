#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Options.h"

// What a datagram to the service port asks for, decided from its bytes
// alone: the shell that received it resolves the path and opens the file.
namespace kestrin::core {

// Dropped without a reply.
struct Drop {};

// Answered with an ERROR packet from the service port.
struct Refusal {
    std::uint16_t nCode;
    const char* pszMessage;

    friend bool operator==(const Refusal& a, const Refusal& b);
};

// A read or write request to serve.
struct Request {
    bool bRead;
    bool bNetascii;
    std::string strName;  // as received
    RequestedOptions options;
};

using RequestVerdict = std::variant<Drop, Refusal, Request>;

// The longest file name served; a longer one is dropped without reply.
constexpr std::size_t kMaxNameLength = 125;

// The refusal of a request whose file cannot be opened (or whose name leads
// out of the root): "File not found" for a read, "File cannot be created"
// for a write.
Refusal CannotOpen(bool bRead);
// A file set-up failure other than the two above.
Refusal FileOperationError();

RequestVerdict ParseRequest(const unsigned char* pDatagram, std::size_t nLen);

// True if a component of the name, split at "/" and "\", is "..".
bool LeavesRoot(const std::string& strName);

// A name that starts with the root's own absolute path, as configurations
// written for a server that served absolute paths name files
// ("/srv/tftp/pxelinux.0" under the root /srv/tftp): the rest of it, beneath
// the root. Any other name as it is: a leading "/" is the root's top.
std::string NameUnderRoot(std::string_view strRoot, const std::string& strName);

// The path a request for strName opens: the root, a "/" unless the root
// ends with one, then the name with every backslash read as a "/" and no
// "/" doubled.
std::string BuildPath(const std::string& strRoot, const std::string& strName);

}  // namespace kestrin::core

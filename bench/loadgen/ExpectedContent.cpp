/*
 * Supplies the bytes a download is checked against or an upload sends: one function loads a local
 * file whole, the other converts content to its transfer form.
 */
#include "ExpectedContent.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrin::bench {

std::string WireForm(std::string_view file, bool bNetascii) {
    if (!bNetascii) {
        return std::string(file);
    }
    std::string wire;
    wire.reserve(file.size() + file.size() / 16);
    for (const char c : file) {
        if (c == '\n') {
            wire += "\r\n";
        } else if (c == '\r') {
            // Appended one at a time, since a "\r\0" literal would end at its NUL. Bytes are
            // judged singly, so CR LF becomes CR NUL CR LF.
            wire += '\r';
            wire += '\0';
        } else {
            wire += c;
        }
    }
    return wire;
}

std::optional<std::string> ReadWholeFile(const std::string& strPath, std::string& strError) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        strError = "cannot open " + strPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        strError = "cannot read " + strPath;
        return std::nullopt;
    }
    return content;
}

}  // namespace kestrin::bench

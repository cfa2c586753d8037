/*
 * Supplies the bytes a transfer should carry: a local file is read whole in binary, then converted
 * only when netascii is asked for.
 */
#include "ExpectedContent.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Netascii.h"

namespace kestrin::bench {

std::string WireForm(std::string_view file, bool bNetascii) {
    return bNetascii ? kestrin::test::ToNetascii(file) : std::string(file);
}

std::optional<std::string> ReadWholeFile(const std::string& strPath, std::string& strError) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        strError = "cannot open " + strPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // An empty file yields an empty string, which is a valid result and not an error.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        strError = "cannot read " + strPath;
        return std::nullopt;
    }
    return content;
}

}  // namespace kestrin::bench

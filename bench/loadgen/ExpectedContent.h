#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::bench {

// The bytes of a file as a transfer carries them: unchanged in octet mode; in
// netascii mode every LF goes out as CR LF and every CR as CR NUL.
std::string WireForm(std::string_view file, bool bNetascii);

// A whole file's content, or nothing with the reason in strError.
std::optional<std::string> ReadWholeFile(const std::string& strPath, std::string& strError);

}  // namespace kestrin::bench

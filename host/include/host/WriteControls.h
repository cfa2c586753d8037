#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrin/ServerPolicy.h"

// The write controls as the hosts' flags spell them: --writes and
// --max-upload mean the same on kestrind and on the console.
namespace kestrin::host {

// "off", "create" or "replace".
std::optional<ServerPolicy::WriteMode> ParseWriteMode(std::string_view text);

// The word ParseWriteMode reads back.
std::string_view WriteModeName(ServerPolicy::WriteMode eMode);

// A size in bytes, with an optional K, M or G (powers of 1024, either case);
// at least 1.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace kestrin::host

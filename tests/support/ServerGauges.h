/*
 * Counts a process's open descriptors and reads its resident memory; a figure stays zero when its
 * /proc entry cannot be opened.
 */
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrin::test {

// What a running process holds, read from /proc.
struct ServerGauges {
    std::size_t nOpenDescriptors = 0;
    std::size_t nResidentKiB = 0;

    static ServerGauges Of(pid_t pid) {
        ServerGauges gauges;
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        std::error_code ec;
        for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end;
             it.increment(ec)) {
            ++gauges.nOpenDescriptors;
        }
        std::ifstream status(proc / "status");
        std::string strLine;
        while (std::getline(status, strLine)) {
            if (strLine.starts_with("VmRSS:")) {
                // The conversion skips the padding and stops at the unit: "VmRSS:   5124 kB" gives
                // 5124.
                gauges.nResidentKiB = std::stoul(strLine.substr(6));
            }
        }
        return gauges;
    }
};

}  // namespace kestrin::test

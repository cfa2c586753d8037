#pragma once

#include <QString>
#include <cstdint>

// Numbers as an operator reads them: sizes in powers of 1024 (KiB, MiB,
// GiB), rates in powers of 1000 (kB/s, MB/s, as network figures are quoted)
// and durations as m:ss (h:mm:ss past an hour).
namespace dispens {

QString FormatBytes(std::uint64_t nBytes);
QString FormatRate(double dBytesPerSecond);
QString FormatDuration(double dSeconds);

}  // namespace dispens

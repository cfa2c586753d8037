/*
 * Turns byte counts, rates and seconds into short texts. Sizes and rates share one scaler and
 * differ in step and unit names.
 */
#include "Units.h"

#include <array>
#include <cmath>

namespace dispens {
namespace {

// One decimal below 100 of a unit, none above: "9.8 MiB", "512 MiB".
QString Scaled(double dValue, double dStep, const std::array<const char*, 5>& units) {
    std::size_t i = 0;
    // Stops at the last unit, however large the value. 1536 with a step of 1024 becomes 1.5 in the
    // second unit, "1.5 KiB".
    while (dValue >= dStep && i + 1 < units.size()) {
        dValue /= dStep;
        ++i;
    }
    const int nDecimals = (i == 0 || dValue >= 100) ? 0 : 1;
    return QStringLiteral("%1 %2").arg(dValue, 0, 'f', nDecimals).arg(QLatin1String(units[i]));
}

}  // namespace

QString FormatBytes(std::uint64_t nBytes) {
    return Scaled(static_cast<double>(nBytes), 1024, {"B", "KiB", "MiB", "GiB", "TiB"});
}

QString FormatRate(double dBytesPerSecond) {
    // Written as a negation so that NaN ends here too.
    if (!(dBytesPerSecond > 0)) {
        return QStringLiteral("0 B/s");
    }
    return Scaled(dBytesPerSecond, 1000, {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"});
}

QString FormatDuration(double dSeconds) {
    if (!std::isfinite(dSeconds) || dSeconds < 0) {
        return {};
    }
    // Rounded before it is split, so 59.6 becomes 60 and reads "1:00", not "0:60".
    const auto nTotal = static_cast<long long>(std::llround(dSeconds));
    const long long nHours = nTotal / 3600;
    const long long nMinutes = nTotal / 60 % 60;
    const long long nSecs = nTotal % 60;
    if (nHours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(nHours)
            .arg(nMinutes, 2, 10, QLatin1Char('0'))
            .arg(nSecs, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(nMinutes).arg(nSecs, 2, 10, QLatin1Char('0'));
}

}  // namespace dispens

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace kestrin::core {

// A round trip as the estimator keeps it, in milliseconds.
struct RoundTrip {
    double dSrttMs = 0;
    double dRttVarMs = 0;
};

// The retransmission timeout of RFC 6298 at millisecond resolution: RTO =
// SRTT + 4 * RTTVAR within a floor and a ceiling, no sample from a resent
// packet (Karn's rule, the caller's part), doubled on every expiry and back
// to the estimate at the first fresh answer. A negotiated timeout fixes it.
// With a link floor, a measured timeout may go below the floor, down to
// twice the smoothed round trip and never below the link floor. Seeded with
// a round trip an earlier transfer measured to the same client or its
// neighbours, its first wait comes from that instead of the first 1 s
// (RFC 9040's sharing of a path's round trip between connections).
class RtoEstimator {
  public:
    RtoEstimator(unsigned nMinMs, unsigned nMaxMs, std::optional<unsigned> fixedMs,
                 unsigned nLinkFloorMs = 0)
        : m_nMinMs(nMinMs),
          m_nMaxMs(std::max(nMinMs, nMaxMs)),
          m_nLinkFloorMs(nLinkFloorMs),
          m_fixedMs(fixedMs) {
        m_nRtoMs = Clamp(kInitialMs);
    }

    unsigned TimeoutMs() const {
        if (m_fixedMs) {
            return *m_fixedMs;
        }
        return m_nBackedOffMs != 0 ? m_nBackedOffMs : m_nRtoMs;
    }

    void OnSample(std::uint64_t nRttMs) {
        const auto dRtt = static_cast<double>(nRttMs);
        if (!m_bSampled) {
            m_dSrtt = dRtt;
            m_dRttVar = dRtt / 2;
            m_bSampled = true;
        } else {
            m_dRttVar = 0.75 * m_dRttVar + 0.25 * std::abs(m_dSrtt - dRtt);
            m_dSrtt = 0.875 * m_dSrtt + 0.125 * dRtt;
        }
        m_nRtoMs = Clamp(m_dSrtt + std::max(1.0, 4 * m_dRttVar));
    }

    // The first wait from an earlier transfer's measurement, so that it fits
    // the path: never below the floor, for a client's first answer may take
    // its own set-up and an answer resent early (an OACK twice) aborts some
    // clients, and never above the first value for a path not measured, so
    // that a measurement can only shorten it. The transfer's own first
    // sample starts its estimate afresh.
    void Seed(const RoundTrip& measured) {
        if (m_fixedMs) {
            return;
        }
        const auto dMin = static_cast<double>(m_nMinMs);
        const double dHigh = std::max(dMin, std::min(static_cast<double>(m_nMaxMs), kInitialMs));
        m_nRtoMs = static_cast<unsigned>(
            std::clamp(measured.dSrttMs + std::max(1.0, 4 * measured.dRttVarMs), dMin, dHigh));
    }

    // The round trip this transfer measured, if it took a sample.
    std::optional<RoundTrip> Measured() const {
        if (!m_bSampled) {
            return std::nullopt;
        }
        return RoundTrip{m_dSrtt, m_dRttVar};
    }

    // A fresh answer came: the backed-off value is dropped.
    void OnAnswer() { m_nBackedOffMs = 0; }

    void OnExpiry() {
        const unsigned nNow = TimeoutMs();
        m_nBackedOffMs = std::min(m_nMaxMs, nNow * 2);
    }

  private:
    static constexpr double kInitialMs = 1000;

    double Floor() const {
        const auto dMin = static_cast<double>(m_nMinMs);
        if (m_nLinkFloorMs == 0 || !m_bSampled) {
            return dMin;
        }
        return std::min(dMin, std::max(static_cast<double>(m_nLinkFloorMs), 2 * m_dSrtt));
    }

    unsigned Clamp(double dMs) const {
        return static_cast<unsigned>(std::clamp(dMs, Floor(), static_cast<double>(m_nMaxMs)));
    }

    unsigned m_nMinMs;
    unsigned m_nMaxMs;
    unsigned m_nLinkFloorMs;
    std::optional<unsigned> m_fixedMs;
    bool m_bSampled = false;
    double m_dSrtt = 0;
    double m_dRttVar = 0;
    unsigned m_nRtoMs;
    unsigned m_nBackedOffMs = 0;
};

}  // namespace kestrin::core

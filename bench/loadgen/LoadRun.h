#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LoadOptions.h"
#include "TftpClient.h"

namespace kestrin::bench {

// What a run did. Bytes count the data of completed transfers only.
struct LoadSummary {
    std::uint64_t nCompleted = 0;
    std::map<TransferOutcome, std::uint64_t> failed;  // by outcome, Completed never
    std::uint64_t nUnfinished = 0;                    // still running when the time limit came
    std::uint64_t nBytes = 0;
    std::uint64_t nRetransmissions = 0;
    double dWallSeconds = 0;
    std::vector<double> latenciesMs;  // one per completed transfer

    std::uint64_t FailedCount() const;
    // Nearest-rank percentile of the latencies, 0 when there are none.
    double LatencyPercentile(double dPercent) const;
    // The key=value line that scripts parse.
    std::string ResultLine() const;
};

// Runs every client of the options in one epoll loop until each has done its
// transfers, or the time limit ends the run.
class LoadRun {
  public:
    // wire: the bytes every transfer carries (see TransferPlan).
    LoadRun(const LoadOptions& options, const std::string& wire);

    // onAllLive is called once, when every client's first transfer has been
    // answered by the server. Returns an error message instead of a summary
    // when the loop itself cannot run.
    LoadSummary Run(const std::function<void()>& onAllLive, std::string& strError);

  private:
    const LoadOptions& m_options;
    TransferPlan m_plan;
};

}  // namespace kestrin::bench

// kestrin-loadgen: concurrent TFTP clients against a server, for benchmarks
// and load tests.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "ExpectedContent.h"
#include "LoadOptions.h"
#include "LoadRun.h"

namespace {

// A thousand clients need a thousand sockets; the usual soft limit of 1024
// descriptors is too tight, the hard limit is what the system grants.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin::bench;
    const ParsedOptions parsed = ParseLoadOptions(argc, argv);
    if (parsed.bHelp) {
        std::fputs(kLoadUsage, stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr,
                     "kestrin-loadgen: %s\nTry 'kestrin-loadgen --help' for more information.\n",
                     parsed.strError.c_str());
        return 2;
    }
    const LoadOptions& options = *parsed.options;

    std::string strError;
    const auto content = ReadWholeFile(options.strLocal, strError);
    if (!content) {
        std::fprintf(stderr, "kestrin-loadgen: %s\n", strError.c_str());
        return 2;
    }
    const std::string wire = WireForm(*content, options.bNetascii);

    RaiseDescriptorLimit();
    LoadRun run(options, wire);
    const LoadSummary summary = run.Run(
        [&] {
            std::printf("live clients=%d\n", options.nClients);
            std::fflush(stdout);
        },
        strError);
    if (!strError.empty()) {
        std::fprintf(stderr, "kestrin-loadgen: %s\n", strError.c_str());
        return 2;
    }
    std::printf("%s\n", summary.ResultLine().c_str());
    return summary.FailedCount() == 0 && summary.nUnfinished == 0 ? 0 : 1;
}

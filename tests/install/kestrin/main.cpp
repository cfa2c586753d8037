// Opens a TFTP service on a free port through the installed engine.
#include <kestrin/kestrin.h>

#include <cstdio>

int main() {
    CKestrinBroker broker;
    broker.SetServicePort(0);
    if (broker.Setup() != CKestrinBroker::eSvcReady) {
        std::fprintf(stderr, "consumer: Setup failed (%d)\n", broker.GetSetupError());
        return 1;
    }
    broker.SetRoot(".");
    platform::PumpEventLoop();
    std::printf("serving on port %u\n", static_cast<unsigned>(broker.GetServicePort()));
    return broker.GetServicePort() != 0 ? 0 : 1;
}

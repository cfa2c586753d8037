#include <gtest/gtest.h>

#include "kestrin/platform/ServicePort.h"

namespace {

// netbase, which the project depends on, gives "tftp"/"udp" the registered
// port; a swapped byte order would read it as 17664.
TEST(ServicePort, TftpEntryInHostOrder) {
    EXPECT_EQ(platform::TftpServicePort(), 69);
}

}  // namespace

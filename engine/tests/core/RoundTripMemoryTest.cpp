// What ended transfers measured of their clients' round trips: kept by host
// (the port aside, as each file comes from a port of its own) and by subnet,
// forgotten with age, bounded, and off unless asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "src/RoundTripMemory.h"

namespace {

using kestrin::RoundTripMemory;
using kestrin::core::RoundTrip;
using platform::SocketAddress;

SocketAddress At(const char* pszAddress, std::uint16_t nPort) {
    return *SocketAddress::Parse(pszAddress, nPort);
}

TEST(RoundTripMemory, RecallsAHostsRoundTripFromAnyPortWithinItsAge) {
    RoundTripMemory memory;
    memory.SetMaxAge(600'000);
    memory.Remember(At("192.0.2.7", 2070), RoundTrip{2, 1}, 1'000);

    const auto fromAnotherPort = memory.Recall(At("192.0.2.7", 2071), 601'000);
    ASSERT_TRUE(fromAnotherPort.has_value());
    EXPECT_EQ(fromAnotherPort->dSrttMs, 2);
    EXPECT_EQ(fromAnotherPort->dRttVarMs, 1);
    // A dual-stack socket's form of the same IPv4 client.
    EXPECT_TRUE(memory.Recall(At("::ffff:192.0.2.7", 2072), 2'000).has_value());

    EXPECT_FALSE(memory.Recall(At("192.0.2.7", 2070), 601'001).has_value()) << "too old";

    memory.Remember(At("192.0.2.7", 2073), RoundTrip{9, 3}, 2'000);
    EXPECT_EQ(memory.Recall(At("192.0.2.7", 2070), 3'000)->dSrttMs, 9) << "the newest counts";
}

// A client never measured starts from its subnet's latest measurement, its
// own once it has one; a client elsewhere starts afresh.
TEST(RoundTripMemory, ANewClientStartsFromItsSubnets) {
    RoundTripMemory memory;
    memory.SetMaxAge(600'000);
    memory.Remember(At("192.0.2.7", 2070), RoundTrip{2, 1}, 1'000);
    memory.Remember(At("2001:db8:0:1::7", 2070), RoundTrip{4, 2}, 1'000);
    memory.Remember(At("192.0.2.9", 2070), RoundTrip{3, 1}, 1'500);

    const struct {
        const char* pszClient;
        std::optional<double> srtt;
    } kRows[] = {
        {"192.0.2.7", 2},             // its own, though a neighbour's is newer
        {"192.0.2.200", 3},           // the subnet's latest
        {"192.0.3.7", std::nullopt},  // another /24
        {"2001:db8:0:1::abcd", 4},    // the same /64
        {"2001:db8:0:2::7", std::nullopt},
    };
    for (const auto& row : kRows) {
        const auto recalled = memory.Recall(At(row.pszClient, 2071), 2'000);
        EXPECT_EQ(recalled ? std::optional(recalled->dSrttMs) : std::nullopt, row.srtt)
            << row.pszClient;
    }
}

TEST(RoundTripMemory, KeepsAndRecallsNothingWhenOff) {
    RoundTripMemory memory;
    memory.Remember(At("2001:db8::7", 2070), RoundTrip{2, 1}, 1'000);
    EXPECT_EQ(memory.Size(), 0U);
    memory.SetMaxAge(600'000);
    memory.Remember(At("2001:db8::7", 2070), RoundTrip{2, 1}, 1'000);
    memory.SetMaxAge(0);
    EXPECT_FALSE(memory.Recall(At("2001:db8::7", 2070), 1'000).has_value());
}

TEST(RoundTripMemory, AFullMemoryForgetsTheOldestFirst) {
    RoundTripMemory memory;
    memory.SetMaxAge(600'000);
    for (std::uint64_t n = 0; n < RoundTripMemory::kMaxClients; ++n) {
        // Each in a subnet of its own, so that no neighbour stands in.
        const std::string strAddress =
            "10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".1";
        memory.Remember(At(strAddress.c_str(), 2070), RoundTrip{2, 1}, 1'000 + n);
    }
    memory.Remember(At("192.0.2.7", 2070), RoundTrip{2, 1}, 10'000);
    EXPECT_EQ(memory.Size(), RoundTripMemory::kMaxClients);
    EXPECT_FALSE(memory.Recall(At("10.0.0.1", 2070), 10'000).has_value()) << "the oldest";
    EXPECT_TRUE(memory.Recall(At("10.0.1.1", 2070), 10'000).has_value());
    EXPECT_TRUE(memory.Recall(At("192.0.2.7", 2070), 10'000).has_value());
}

}  // namespace

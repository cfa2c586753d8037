// The relay itself: it presents a transfer port of its own to the client,
// keeps strangers out, and spoils traffic as told.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CaseName.h"
#include "LoopbackPeer.h"
#include "LossyRelay.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name
using std::chrono::milliseconds;

struct RelayCase {
    std::string name;
    WireFaults faults;
    int nCopies;  // how many of each datagram arrive
};

class RelayPath : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayPath, CarriesARequestAndTheTransferThatFollows) {
    const RelayCase& row = GetParam();
    LoopbackPeer service;   // the server's service port
    LoopbackPeer transfer;  // the server's port for the transfer
    LoopbackPeer client;
    LossyRelay relay({.nServerPort = service.Port(),
                      .toServer = row.faults,
                      .toClient = row.faults,
                      .nSeed = 7,
                      .nLifetimeSeconds = 30});
    ASSERT_NE(relay.Port(), 0);

    client.SendTo(relay.Port(), Rrq("f"));
    for (int i = 0; i < row.nCopies; ++i) {
        ASSERT_EQ(service.Receive(), Rrq("f")) << i;
    }
    EXPECT_FALSE(service.Receive(milliseconds(100)).has_value());
    if (row.nCopies == 0) {
        // Nothing went on, and the relay counted the request as lost.
        relay.Stop();
        EXPECT_EQ(relay.ToServer().nForwarded, 0U);
        EXPECT_EQ(relay.ToServer().nDropped, 1U);
        EXPECT_EQ(relay.ToClient().nForwarded, 0U);
        return;
    }
    const std::uint16_t nRelayUpstream = service.LastFromPort();
    transfer.SendTo(nRelayUpstream, Data(1, "x"));
    for (int i = 0; i < row.nCopies; ++i) {
        ASSERT_EQ(client.Receive(), Data(1, "x")) << i;
    }
    // Like a server, the relay answers from a port other than the one asked.
    const std::uint16_t nRelayTransfer = client.LastFromPort();
    EXPECT_NE(nRelayTransfer, relay.Port());

    client.Reply(Ack(1));
    for (int i = 0; i < row.nCopies; ++i) {
        ASSERT_EQ(transfer.Receive(), Ack(1)) << i;
        EXPECT_EQ(transfer.LastFromPort(), nRelayUpstream);
    }
    LoopbackPeer stranger;
    stranger.SendTo(nRelayTransfer, Ack(2));
    EXPECT_FALSE(transfer.Receive(milliseconds(100)).has_value());

    relay.Stop();
    EXPECT_EQ(relay.Sessions(), 1U);
    EXPECT_EQ(relay.ToServer().nForwarded, 2U * static_cast<unsigned>(row.nCopies));
    EXPECT_EQ(relay.ToClient().nForwarded, 1U * static_cast<unsigned>(row.nCopies));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RelayPath,
    ::testing::Values(RelayCase{"Clean", {}, 1},
                      RelayCase{"DelayedStillArrives", {.fDelay = 1, .nMaxDelayMs = 30}, 1},
                      RelayCase{"EveryDatagramTwice", {.fDuplicate = 1, .nMaxDelayMs = 5}, 2},
                      RelayCase{"EveryDatagramLost", {.fDrop = 1}, 0}),
    CaseName());

// Held-back datagrams are overtaken by later ones.
TEST(LossyRelay, DelayReordersDatagrams) {
    LoopbackPeer service;
    LoopbackPeer client;
    LossyRelay relay({.nServerPort = service.Port(),
                      .toServer = {.fDelay = 0.5, .nMaxDelayMs = 50},
                      .toClient = {},
                      .nSeed = 3,
                      .nLifetimeSeconds = 30});
    for (std::uint16_t nBlock = 1; nBlock <= 40; ++nBlock) {
        client.SendTo(relay.Port(), Ack(nBlock));
    }
    int nOutOfOrder = 0;
    std::uint16_t nPrevious = 0;
    for (int i = 0; i < 40; ++i) {
        const std::optional<Bytes> packet = service.Receive();
        ASSERT_TRUE(packet.has_value()) << i;
        nOutOfOrder += Block(*packet) < nPrevious ? 1 : 0;
        nPrevious = Block(*packet);
    }
    EXPECT_GT(nOutOfOrder, 0);
}

}  // namespace

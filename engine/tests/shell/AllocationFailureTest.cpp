// Allocations that fail, one at a time, at every allocation the engine
// makes while it serves a request or sends a window: that request or
// transfer ends with an ERROR to its client and a note to the host, nothing
// of it is left behind, and the server goes on serving the others.
//
// The program replaces the global operator new, which is why these tests
// have one of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "CaseName.h"
#include "EngineFixture.h"
#include "MemoryBlockFile.h"
#include "Packets.h"
#include "Recorder.h"
#include "src/NegotiatedTransfer.h"

namespace {

// Armed, the allocation of this number from then on (counted from 0) fails;
// -1: none does.
long g_nFailAt = -1;
bool g_bFailed = false;

void* Allocate(std::size_t nBytes) {
    if (g_nFailAt >= 0 && g_nFailAt-- == 0) {
        g_bFailed = true;
        throw std::bad_alloc();
    }
    // NOLINTNEXTLINE(bugprone-*): what operator new is made of
    if (void* p = std::malloc(nBytes == 0 ? 1 : nBytes)) {
        return p;
    }
    throw std::bad_alloc();
}

// Makes one allocation fail while it lives: the one of number nAt from now.
class FailingAllocation {
  public:
    explicit FailingAllocation(long nAt) {
        g_bFailed = false;
        g_nFailAt = nAt;
    }
    ~FailingAllocation() { g_nFailAt = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the allocation came, and failed.
    static bool Failed() { return g_bFailed; }
};

}  // namespace

void* operator new(std::size_t nBytes) {
    return Allocate(nBytes);
}
void* operator new[](std::size_t nBytes) {
    return Allocate(nBytes);
}
void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nBytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t nBytes, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nBytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using namespace kestrin::test;
using kestrin::core::Ending;

// A download whose window cannot be made, at each of its slots in turn:
// it ends as a file error with ERROR 0, and gives back all it took.
TEST(AllocationFailure, AWindowThatCannotBeMadeEndsItsTransfer) {
    int nFailures = 0;
    for (long nAt = 0; nAt < 100; ++nAt) {
        kestrin::core::WindowMemory memory;
        kestrin::core::Negotiation negotiation;
        negotiation.granted.blksize = 100;
        negotiation.granted.windowsize = 8;
        negotiation.pWindowMemory = &memory;
        MemoryBlockFile file(std::string(2000, 'w'));
        file.nBlockSize = 100;
        auto pCore =
            std::make_unique<kestrin::core::NegotiatedTransfer>(true, false, 2000, negotiation);
        pCore->Start(file, 1000);
        const Bytes ack = Ack(0);
        kestrin::core::Step step;
        bool bFailed = false;
        {
            const FailingAllocation failing(nAt);
            step = pCore->OnDatagram(file, ack.data(), ack.size(), 1000);
            bFailed = FailingAllocation::Failed();
        }
        if (!bFailed) {
            ASSERT_TRUE(step.burst.has_value());
            EXPECT_EQ(step.burst->nCount, 8U);
            break;
        }
        ++nFailures;
        EXPECT_EQ(step.oEnd, Ending::FileError) << nAt;
        EXPECT_FALSE(step.burst.has_value()) << nAt;
        EXPECT_EQ(Sent(step), Error(0, "File Operation Error")) << nAt;
        EXPECT_LE(memory.Held(), memory.Reserved());
        pCore.reset();
        EXPECT_EQ(memory.Held(), 0U);
        EXPECT_EQ(memory.Reserved(), 0U);
    }
    EXPECT_GE(nFailures, 8) << "each slot is an allocation of its own";
}

// Each row a request, or the first window of one, and the allocations the
// engine makes for it failing one at a time.
struct RequestCase {
    const char* name;
    bool bOptions;
    Bytes request;
    // The allocations fail while the download answers the OACK with its
    // first window; the request itself is served first.
    bool bFirstWindow = false;
    // A monitor that matches the transfer, notified of its start and blocks.
    bool bMonitor = false;
};

void PrintTo(const RequestCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class EveryAllocation : public EngineFixture, public ::testing::WithParamInterface<RequestCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        policy.bOptions = GetParam().bOptions;
        m_pBroker->SetPolicy(policy);
        m_root.Write("f.bin", std::string(3000, 'f'));
        m_root.Write("up.bin", "old");
        m_root.Write("other.bin", std::string(std::size_t{600} * 512, 'o'));
    }

    // How many transfers ended as file errors, as the host heard.
    std::size_t FileErrorEnds() const {
        std::size_t n = 0;
        for (const CKestrinBroker::eClientFinishStatus eStatus : m_pBroker->m_endStatuses) {
            n += eStatus == CKestrinBroker::eFinishFileError ? 1 : 0;
        }
        return n;
    }
};

TEST_P(EveryAllocation, FailsThatRequestAloneAndTellsItsClient) {
    const RequestCase& row = GetParam();
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f.bin"));
    if (row.bMonitor) {
        ASSERT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorAdded);
    }
    // Another client's download runs all along, a block each round.
    EnginePeer other;
    other.SendTo(m_nPort, Rrq("other.bin"));
    std::optional<Bytes> otherData = other.Receive();
    ASSERT_TRUE(otherData.has_value());
    const std::uint64_t nOtherWindow = m_pBroker->GetWindowMemoryReserved();

    std::size_t nFailures = 0;
    bool bDone = false;
    for (long nAt = 0; nAt < 500 && !bDone; ++nAt) {
        EnginePeer client;
        if (row.bFirstWindow) {
            client.SendTo(m_nPort, row.request);
            const std::optional<Bytes> oack = client.Receive();
            ASSERT_TRUE(oack.has_value()) << nAt;
            ASSERT_EQ(Opcode(*oack), 6) << nAt;
        }
        const Bytes ack = Ack(0);
        bool bFailed = false;
        {
            const FailingAllocation failing(nAt);
            if (row.bFirstWindow) {
                client.Reply(ack);
            } else {
                client.SendTo(m_nPort, row.request);
            }
            platform::PumpEventLoop();
            bFailed = FailingAllocation::Failed();
        }
        // What the client hears: at most a window of DATA, then, if an
        // allocation failed, an ERROR.
        std::optional<Bytes> last;
        for (int i = 0; i < 10; ++i) {
            std::optional<Bytes> reply = client.Receive();
            if (!reply) {
                break;
            }
            last = reply;
            if (Opcode(*last) == 5) {
                break;
            }
        }
        ASSERT_TRUE(last.has_value()) << nAt;
        if (!bFailed) {
            // Every allocation the request makes has had its turn.
            EXPECT_NE(Opcode(*last), 5) << nAt;
            client.Reply(Error(0, "enough"));
            EXPECT_TRUE(client.NothingArrives());
            bDone = true;
        } else {
            ++nFailures;
            EXPECT_EQ(Opcode(*last), 5) << nAt;
            EXPECT_EQ(kestrin::test::Block(*last), 0) << "ERROR 0, at allocation " << nAt;
            EXPECT_EQ(m_pBroker->GetListener().GetRefusalCount(
                          kestrin::ServerPolicy::Refusal::OutOfMemory) +
                          FileErrorEnds(),
                      nFailures)
                << "the host hears of each, at allocation " << nAt;
        }
        // Nothing of it is left: no transfer, no temporary file, and no
        // claim on its file (the next round's request would be refused).
        EXPECT_EQ(LiveTransfers().size(), 1U) << nAt;
        EXPECT_EQ(m_root.EntryCount(), 3U) << nAt;
        EXPECT_EQ(m_pBroker->GetWindowMemoryReserved(), nOtherWindow) << nAt;
        // The other transfer goes on.
        other.Reply(Ack(Block(*otherData)));
        const std::uint16_t nNext = Block(*otherData) + 1;
        otherData = other.Receive();
        ASSERT_TRUE(otherData.has_value()) << nAt;
        ASSERT_EQ(Block(*otherData), nNext) << nAt;
    }
    EXPECT_TRUE(bDone) << "an allocation failed at every try";
    EXPECT_GT(nFailures, 0U);
    // The other transfer ends whole.
    for (int i = 0; i < 700 && otherData && Payload(*otherData).size() == 512; ++i) {
        other.Reply(Ack(Block(*otherData)));
        otherData = other.Receive();
    }
    ASSERT_TRUE(otherData.has_value());
    other.Reply(Ack(Block(*otherData)));
    EXPECT_TRUE(other.NothingArrives());
    EXPECT_EQ(m_pBroker->m_endStatuses.back(), CKestrinBroker::eFinishSuccess);
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_root.Read("up.bin"), "old");
    m_pBroker->RemoveClientMonitor(&monitor);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EveryAllocation,
    ::testing::Values(
        RequestCase{"Download", false, Rrq("f.bin")},
        RequestCase{"DownloadWithAMonitor", false, Rrq("f.bin"), false, true},
        RequestCase{"Upload", false, Wrq("up.bin")},
        RequestCase{"DownloadWithOptions", true,
                    WithOptions(Rrq("f.bin"), OptionFields({"blksize", "1000", "windowsize", "4",
                                                            "tsize", "0"}))},
        RequestCase{"UploadWithOptions", true,
                    WithOptions(Wrq("up.bin"), OptionFields({"blksize", "1000", "windowsize", "4",
                                                             "tsize", "3000"}))},
        RequestCase{"FirstWindow", true,
                    WithOptions(Rrq("f.bin"), OptionFields({"blksize", "500", "windowsize", "4"})),
                    true},
        RequestCase{"FirstWindowWithAMonitor", true,
                    WithOptions(Rrq("f.bin"), OptionFields({"blksize", "500", "windowsize", "4"})),
                    true, true}),
    CaseName());

}  // namespace

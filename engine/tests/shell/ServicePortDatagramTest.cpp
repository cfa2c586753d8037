// Malformed and unusual datagrams to the service port: each gets the answer
// the listener gives such a request, byte for byte, or none at all; no
// transfer starts, no file appears, and a transfer already running goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using namespace std::string_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

const Bytes kInvalidOpcode = Error(0, "Invalid TFTP Opcode");
const Bytes kInvalidMode = Error(4, "Invalid TFTP File Transfer Mode");
const Bytes kNotFound = Error(1, "File not found");
const Bytes kCannotCreate = Error(2, "File cannot be created");

Bytes Raw(const std::string& strBytes) {
    return Bytes(strBytes.begin(), strBytes.end());
}

Bytes Concat(Bytes first, const std::string& strMore) {
    first.insert(first.end(), strMore.begin(), strMore.end());
    return first;
}

// A request padded after its mode to exactly nSize bytes.
Bytes PaddedTo(Bytes request, std::size_t nSize, unsigned char cPad = 'p') {
    request.resize(nSize, cPad);
    return request;
}

class ServicePort : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_root.Write("a.bin", "abc");
        m_root.Write("fence", "fence");
    }

    // Sends every datagram of the batch, then a request that always starts
    // a transfer; returns the service port's replies to the batch, in order.
    // The fence's DATA comes from the new transfer's own port and shows
    // that the listener has read the whole batch and still serves.
    std::vector<Bytes> RepliesTo(const std::vector<Bytes>& batch) {
        for (const Bytes& datagram : batch) {
            m_peer.SendTo(m_nPort, datagram);
        }
        m_peer.SendTo(m_nPort, Rrq("fence"));
        std::vector<Bytes> replies;
        // Each silent pass of Receive() lets the loop read many datagrams,
        // so this bound covers a batch that is dropped entirely.
        for (std::size_t nMisses = 0; nMisses < batch.size() + 10;) {
            std::optional<Bytes> reply = m_peer.Receive();
            if (!reply) {
                ++nMisses;
                continue;
            }
            if (m_peer.LastFromPort() != m_nPort) {
                EXPECT_EQ(*reply, Data(1, "fence"));
                m_peer.Reply(Ack(1));
                EXPECT_TRUE(m_peer.NothingArrives());
                EXPECT_TRUE(LiveTransfers().empty());
                return replies;
            }
            replies.push_back(std::move(*reply));
        }
        ADD_FAILURE() << "the listener never answered the fence";
        return replies;
    }

    // Runs the datagrams through in batches small enough for the sockets'
    // buffers and checks each reply against what the rule expects of it.
    template <class Expected>
    void ExpectEach(const std::vector<Bytes>& datagrams, Expected expected) {
        constexpr std::size_t kBatch = 128;
        const std::size_t nLogBefore = m_log.size();
        std::size_t nFailures = 0;
        for (std::size_t nFirst = 0; nFirst < datagrams.size() && nFailures < 5; nFirst += kBatch) {
            const std::vector<Bytes> batch(
                datagrams.begin() + static_cast<std::ptrdiff_t>(nFirst),
                datagrams.begin() +
                    static_cast<std::ptrdiff_t>(std::min(nFirst + kBatch, datagrams.size())));
            std::vector<Bytes> want;
            for (const Bytes& datagram : batch) {
                if (std::optional<Bytes> reply = expected(datagram)) {
                    want.push_back(*reply);
                }
            }
            const std::vector<Bytes> got = RepliesTo(batch);
            if (got != want) {
                ++nFailures;
                ADD_FAILURE() << "batch from datagram " << nFirst << ": " << got.size()
                              << " replies, expected " << want.size();
            }
        }
        EXPECT_EQ(m_log.size() - nLogBefore, 2 * ((datagrams.size() + kBatch - 1) / kBatch))
            << "only the fences may start transfers";
        EXPECT_EQ(m_root.EntryCount(), 2U) << "no file may appear in the root";
    }

    EnginePeer m_peer;
};

// Every value of a datagram's opcode, alone and ahead of a whole request for
// a file in a missing directory: ACKs are dropped, requests cut short are
// dropped, complete requests go to the file (which can neither be read nor
// created), and every other value is an invalid opcode.
TEST_F(ServicePort, EveryOpcodeAloneAndAheadOfARequest) {
    for (const std::string& strBody : {""s, "nodir/x\0octet\0"s}) {
        std::vector<Bytes> datagrams;
        for (unsigned nOpcode = 0; nOpcode <= 0xffff; ++nOpcode) {
            datagrams.push_back(Concat({static_cast<unsigned char>(nOpcode >> 8),
                                        static_cast<unsigned char>(nOpcode & 0xff)},
                                       strBody));
        }
        ExpectEach(datagrams, [&](const Bytes& datagram) -> std::optional<Bytes> {
            switch (Opcode(datagram)) {
                case 1:
                    return strBody.empty() ? std::nullopt : std::optional<Bytes>(kNotFound);
                case 2:
                    return strBody.empty() ? std::nullopt : std::optional<Bytes>(kCannotCreate);
                case 4:
                    return std::nullopt;
                default:
                    return kInvalidOpcode;
            }
        });
    }
}

// A request needs a zero byte after its name and another after its mode;
// up to five bytes there is no room for a valid mode, so a short request is
// either dropped (a text without its zero) or refused for its mode.
std::optional<Bytes> ShortRequestAnswer(const Bytes& datagram) {
    const auto itNameEnd = std::find(datagram.begin() + 2, datagram.end(), 0);
    if (itNameEnd == datagram.end() ||
        std::find(itNameEnd + 1, datagram.end(), 0) == datagram.end()) {
        return std::nullopt;
    }
    return kInvalidMode;
}

TEST_F(ServicePort, EveryDatagramOfUpToFourBytesAndShortRequests) {
    std::vector<Bytes> datagrams{{}};
    for (unsigned nByte = 0; nByte <= 0xff; ++nByte) {
        datagrams.push_back({static_cast<unsigned char>(nByte)});
    }
    for (const unsigned char cOpcode : {1, 2}) {
        for (unsigned nByte = 0; nByte <= 0xff; ++nByte) {
            datagrams.push_back({0, cOpcode, static_cast<unsigned char>(nByte)});
        }
        for (unsigned nPair = 0; nPair <= 0xffff; ++nPair) {
            datagrams.push_back({0, cOpcode, static_cast<unsigned char>(nPair >> 8),
                                 static_cast<unsigned char>(nPair & 0xff)});
        }
        // Five bytes: every mix of zero, ordinary, high and control bytes.
        const unsigned char kSamples[] = {0, 1, '.', 'a', 'o', 0x7f, 0x80, 0xff};
        for (const unsigned char c2 : kSamples) {
            for (const unsigned char c3 : kSamples) {
                for (const unsigned char c4 : kSamples) {
                    datagrams.push_back({0, cOpcode, c2, c3, c4});
                }
            }
        }
    }
    ExpectEach(datagrams, [](const Bytes& datagram) -> std::optional<Bytes> {
        if (datagram.size() < 2) {
            return std::nullopt;
        }
        return ShortRequestAnswer(datagram);
    });
}

// What a single datagram gets, while another client's download runs.
enum class Answer { Error, Nothing, Transfer };

struct DatagramCase {
    const char* name;
    Bytes datagram;
    Answer answer;
    Bytes reply = {};  // the ERROR packet, or the new transfer's first packet
};

class ServicePortCases : public ServicePort, public ::testing::WithParamInterface<DatagramCase> {};

TEST_P(ServicePortCases, AnswerAndNothingElseChanges) {
    const std::string content(600, 'r');
    m_root.Write("running", content);
    EnginePeer running;
    running.SendTo(m_nPort, Rrq("running"));
    ASSERT_EQ(running.Receive(), Data(1, content.substr(0, 512)));
    const std::size_t nEntries = m_root.EntryCount();

    m_peer.SendTo(m_nPort, GetParam().datagram);
    const std::optional<Bytes> reply = m_peer.Receive();
    switch (GetParam().answer) {
        case Answer::Nothing:
            EXPECT_FALSE(reply.has_value()) << reply->size();
            EXPECT_EQ(LiveTransfers().size(), 1U);
            break;
        case Answer::Error:
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(*reply, GetParam().reply);
            EXPECT_EQ(m_peer.LastFromPort(), m_nPort);
            EXPECT_EQ(LiveTransfers().size(), 1U);
            break;
        case Answer::Transfer:
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(*reply, GetParam().reply) << "no option acknowledgement, ever";
            EXPECT_NE(m_peer.LastFromPort(), m_nPort);
            EXPECT_EQ(LiveTransfers().size(), 2U);
            break;
    }
    EXPECT_TRUE(m_peer.NothingArrives());
    if (GetParam().answer != Answer::Transfer) {
        EXPECT_EQ(m_root.EntryCount(), nEntries);
    }

    // The download that was running carries on to its end, undisturbed.
    running.Reply(Ack(1));
    EXPECT_EQ(running.Receive(), Data(2, content.substr(512)));
    running.Reply(Ack(2));
    EXPECT_TRUE(running.NothingArrives());
    EXPECT_NE(std::find(m_log.begin(), m_log.end(),
                        "OnClientDone 127.0.0.1 octet read " + PathOf("running") + " 1"),
              m_log.end());
}

const std::string kName125(125, 'n');

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ServicePortCases,
    ::testing::Values(
        // Texts that lack their zero byte.
        DatagramCase{"NameAloneNoZero", Raw("\0\1a.bin"s), Answer::Nothing},
        DatagramCase{"WrqNameAloneNoZero", Raw("\0\2new.bin"s), Answer::Nothing},
        DatagramCase{"Name125NoZero", Concat({0, 1}, kName125), Answer::Nothing},
        DatagramCase{"ModeCutShort", Raw("\0\1a.bin\0oct"s), Answer::Nothing},
        DatagramCase{"NetasciiNoZero", Raw("\0\1a.bin\0netascii"s), Answer::Nothing},
        DatagramCase{"WrqModeNoZero", Raw("\0\2new.bin\0octet"s), Answer::Nothing},
        DatagramCase{"NameEndsTheDatagram", Raw("\0\1a.bin\0"s), Answer::Nothing},
        DatagramCase{"EmptyNameEmptyMode", Raw("\0\1\0\0"s), Answer::Error, kInvalidMode},
        // Modes that are almost right.
        DatagramCase{"ModePrefix", Rrq("a.bin", "octe"), Answer::Error, kInvalidMode},
        DatagramCase{"ModeTrailingSpace", Rrq("a.bin", "octet "), Answer::Error, kInvalidMode},
        DatagramCase{"ModeLeadingSpace", Rrq("a.bin", " octet"), Answer::Error, kInvalidMode},
        DatagramCase{"ModeHighBytes", Rrq("a.bin", "oct\xc3\xa9t"), Answer::Error, kInvalidMode},
        DatagramCase{"ModeBinaryWord", Rrq("a.bin", "binary"), Answer::Error, kInvalidMode},
        DatagramCase{"WrqMailMode", Wrq("new.bin", "mail"), Answer::Error, kInvalidMode},
        // Option extensions after the mode are ignored: DATA 1 or ACK 0, no OACK.
        DatagramCase{"BlksizeOption", Raw("\0\1a.bin\0octet\0blksize\0 1428\0"s), Answer::Transfer,
                     Data(1, "abc")},
        DatagramCase{"SeveralOptions",
                     Raw("\0\1a.bin\0octet\0blksize\0001428\0tsize\0000\0timeout\0001\0"s),
                     Answer::Transfer, Data(1, "abc")},
        DatagramCase{"WrqTsizeOption", Raw("\0\2new.bin\0octet\0tsize\000300\0"s), Answer::Transfer,
                     Ack(0)},
        DatagramCase{"OptionWithoutZero", Raw("\0\1a.bin\0netascii\0blksize"s), Answer::Transfer,
                     Data(1, "abc")},
        DatagramCase{"BinaryAfterMode", Raw("\0\1a.bin\0octet\0\xff\x00\x80\x01"s),
                     Answer::Transfer, Data(1, "abc")},
        DatagramCase{"OptionsAfterBadMode", Raw("\0\1a.bin\0mail\0blksize\0001428\0"s),
                     Answer::Error, kInvalidMode},
        // Sizes around the name limit and the receive buffer.
        DatagramCase{"Name126WithOptions", Concat(Rrq(std::string(126, 'n')), "blksize\0001428\0"s),
                     Answer::Nothing},
        DatagramCase{"Request1024", PaddedTo(Rrq("a.bin"), 1024), Answer::Transfer, Data(1, "abc")},
        DatagramCase{"Request1024ZeroPadded", PaddedTo(Rrq("a.bin"), 1024, 0), Answer::Transfer,
                     Data(1, "abc")},
        DatagramCase{"Request1025", PaddedTo(Rrq("a.bin"), 1025), Answer::Nothing},
        DatagramCase{"Request1500", PaddedTo(Rrq("a.bin"), 1500), Answer::Nothing},
        DatagramCase{"Name1000", Rrq(std::string(1000, 'n')), Answer::Nothing},
        DatagramCase{"Wrq1500", PaddedTo(Wrq("new.bin"), 1500), Answer::Nothing},
        // Packets that belong on a transfer's port.
        DatagramCase{"DataBlockZero", Data(0, ""), Answer::Error, kInvalidOpcode},
        DatagramCase{"FullData", Data(1, std::string(512, 'd')), Answer::Error, kInvalidOpcode},
        DatagramCase{"ErrorFromClient", Error(0, "go away"), Answer::Error, kInvalidOpcode},
        DatagramCase{"AckWithTrailingBytes", Concat(Ack(1), "junk"), Answer::Nothing},
        DatagramCase{"AckOfOneByte", Bytes{0, 4}, Answer::Nothing}),
    kestrin::test::CaseName());

}  // namespace

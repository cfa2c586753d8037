// kestrind's JSON transfer log, read back by a JSON parser and compared
// with what each transfer did on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "Packets.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using nlohmann::json;

// Splits the log at newlines and parses each line on its own, so an object spread over two lines,
// or two objects on one, makes json::parse throw and fails the test. An empty log gives an empty
// vector, which lets callers poll until enough records are there.
std::vector<json> Records(const std::string& strLog) {
    std::vector<json> records;
    std::istringstream in(strLog);
    for (std::string strLine; std::getline(in, strLine);) {
        records.push_back(json::parse(strLine));
    }
    return records;
}

TEST(KestrindRecords, EachTransferAndRefusalIsOneObjectPerLine) {
    TempDir root;
    // 1300 bytes at 512 a block are 512 + 512 + 276: three blocks, the last one short, so the
    // third ACK ends the download and no empty block follows.
    const std::string content(1300, 'r');
    root.Write("image.bin", content);
    ServerProcess server(root.Path().string(), "0", {"--log-format", "json"});
    ASSERT_NE(server.Port(), 0) << server.Messages();

    LoopbackPeer reader;
    reader.SendTo(server.Port(), Rrq("image.bin"));
    for (std::uint16_t nBlock = 1; nBlock <= 3; ++nBlock) {
        ASSERT_TRUE(reader.Receive().has_value());
        reader.Reply(Ack(nBlock));
    }
    // The data came from this port, and the end record must name it as server_port.
    const std::uint16_t nTransferPort = reader.LastFromPort();

    LoopbackPeer writer;
    // The quote must be escaped in JSON, while the two bytes of the accented letter are valid
    // UTF-8, so this name has to come back under "file" and not as hex.
    writer.SendTo(server.Port(), Wrq("up\"lo ad\xc3\xa9"));
    ASSERT_EQ(writer.Receive(), Ack(0));
    // Five bytes are less than a full block, so block 1 is also the last and its ACK completes the
    // upload.
    writer.Reply(Data(1, "short"));
    ASSERT_EQ(writer.Receive(), Ack(1));

    // The byte 0xff cannot occur in UTF-8, so the refusal has to carry the name as file_hex, two
    // digits a byte: the ending 0xff, quote and newline become ff220a.
    const std::string strMissing = "no-such\xff\"\n";
    LoopbackPeer prober;
    prober.SendTo(server.Port(), Rrq(strMissing));
    ASSERT_EQ(prober.Receive(), Error(1, "File not found"));

    // A client can hold its last packet before the server has written the record, hence the
    // bounded wait. Five records are due: a start and an end for each of the two transfers, and
    // one refusal, which has no start.
    ASSERT_TRUE(WaitFor([&] { return Records(server.Log()).size() >= 5; }, std::chrono::seconds(5)))
        << server.Log();
    const std::vector<json> records = Records(server.Log());
    // The wait accepts five or more; this exact count catches a surplus record, and it guards the
    // fixed indices below, which follow the order of the exchanges above.
    ASSERT_EQ(records.size(), 5U) << server.Log();

    const json& start = records[0];
    EXPECT_EQ(start["event"], "start");
    EXPECT_EQ(start["client_port"], reader.Port());
    EXPECT_EQ(start["file"], "image.bin");
    const json& end = records[1];
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["client"], "127.0.0.1");
    EXPECT_EQ(end["client_port"], reader.Port());
    EXPECT_EQ(end["server_port"], nTransferPort);
    EXPECT_EQ(end["file"], "image.bin");
    EXPECT_EQ(end["path"], (root.Path() / "image.bin").string());
    EXPECT_EQ(end["direction"], "download");
    EXPECT_EQ(end["mode"], "octet");
    EXPECT_EQ(end["oack"], false);
    EXPECT_EQ(end["blksize"], 512);
    EXPECT_EQ(end["bytes"], content.size());
    EXPECT_EQ(end["blocks"], 3);
    EXPECT_EQ(end["retransmissions"], 0);
    EXPECT_EQ(end["status"], "Successful");
    EXPECT_EQ(end["outcome"], "success");
    // The time is the server's own clock, so only its UTC ending is checked here.
    EXPECT_TRUE(end["time"].get<std::string>().ends_with("Z")) << end["time"];

    EXPECT_EQ(records[2]["event"], "start");
    EXPECT_EQ(records[3]["event"], "end");
    EXPECT_EQ(records[3]["file"], "up\"lo ad\xc3\xa9");
    EXPECT_EQ(records[3]["direction"], "upload");
    EXPECT_EQ(records[3]["bytes"], 5);
    EXPECT_EQ(records[3]["client_port"], writer.Port());
    EXPECT_EQ(root.Read("up\"lo ad\xc3\xa9"), "short");

    const json& refused = records[4];
    EXPECT_EQ(refused["event"], "refused");
    EXPECT_EQ(refused["outcome"], "not_found");
    EXPECT_EQ(refused["direction"], "download");
    EXPECT_EQ(refused["file_hex"], "6e6f2d73756368ff220a");
    EXPECT_EQ(server.Stop(), 0);
}

// The default stays the blocks, to the byte.
TEST(KestrindRecords, BlocksStayTheDefault) {
    TempDir root;
    root.Write("a", "a");
    ServerProcess server(root.Path().string(), "0", {"--log-format", "blocks"});
    ASSERT_NE(server.Port(), 0);
    LoopbackPeer reader;
    reader.SendTo(server.Port(), Rrq("a"));
    ASSERT_TRUE(reader.Receive().has_value());
    reader.Reply(Ack(1));
    const std::string strPath = (root.Path() / "a").string();
    // The whole log is compared, the leading newline included, so any other text before, between
    // or after the two blocks fails. File Name is the full path under the root, not the "a" that
    // was requested.
    const std::string strExpected =
        "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\nFile Name = " + strPath +
        "\nClient Done IP = 127.0.0.1 Mode = Binary Operation RRQ\nFile Name = " + strPath +
        "\nTransfer Status = Successful\n";
    EXPECT_TRUE(WaitFor([&] { return server.Log() == strExpected; }, std::chrono::seconds(5)))
        << server.Log();
}

// PXELINUX on a file whose size is a multiple of its block: once it holds
// the tsize bytes it says ERROR 0 "No error, file close" in place of the ACK
// that would ask for the empty last block. The file was delivered, and the
// log says so in both formats, with the path the file system reads.
TEST(KestrindRecords, APxelinuxEndingIsLoggedAsDelivered) {
    TempDir root;
    std::filesystem::create_directory(root.Path() / "boot");
    // 1024 bytes fill exactly two blocks of 512, so by the protocol an empty third block would
    // have to end the transfer.
    root.Write("boot/pxelinux.0", std::string(1024, 'p'));
    const std::string strPath = (root.Path() / "boot/pxelinux.0").string();
    for (const std::string strFormat : {"json", "blocks"}) {
        // Each format gets a server of its own, so its log starts empty and holds this one
        // transfer.
        ServerProcess server(root.Path().string(), "0", {"--log-format", strFormat});
        ASSERT_NE(server.Port(), 0) << server.Messages();
        LoopbackPeer pxelinux;
        pxelinux.SendTo(server.Port(), WithOptions(Rrq("/boot/pxelinux.0"),
                                                   OptionFields({"tsize", "0", "blksize", "512"})));
        // A tsize of 0 in a read request asks for the size, and the answer fills in 1024. The OACK
        // lists blksize first although the client named tsize first.
        ASSERT_EQ(pxelinux.Receive(), Oack(OptionFields({"blksize", "512", "tsize", "1024"})));
        for (std::uint16_t nBlock = 0; nBlock < 2; ++nBlock) {
            // Ack(0) accepts the OACK and brings block 1, Ack(1) brings block 2. The loop stops
            // there, so block 2 is never acknowledged and the ERROR below is the client's only
            // word on it.
            pxelinux.Reply(Ack(nBlock));
            const std::optional<Bytes> data = pxelinux.Receive();
            ASSERT_TRUE(data.has_value());
            ASSERT_EQ(Block(*data), nBlock + 1);
        }
        pxelinux.Reply(Error(0, "No error, file close"));
        if (strFormat == "json") {
            ASSERT_TRUE(
                WaitFor([&] { return Records(server.Log()).size() >= 2; }, std::chrono::seconds(5)))
                << server.Log();
            const json end = Records(server.Log())[1];
            EXPECT_EQ(end["outcome"], "success") << end;
            EXPECT_EQ(end["bytes"], 1024);
            // "file" keeps the leading slash as the client sent it, while "path" is the resolved
            // name under the root.
            EXPECT_EQ(end["file"], "/boot/pxelinux.0");
            EXPECT_EQ(end["path"], strPath);
        } else {
            EXPECT_TRUE(WaitFor(
                [&] {
                    // Only the tail is compared: the closing lines of the end block carry both the
                    // path and the verdict.
                    return server.Log().ends_with("File Name = " + strPath +
                                                  "\nTransfer Status = Successful\n");
                },
                std::chrono::seconds(5)))
                << server.Log();
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "host/TransferLogFormat.h"

namespace {

using host::LogLines;
using Status = CKestrinBroker::eClientFinishStatus;

struct KindCase {
    bool bAscii;
    bool bReadReq;
    const char* pszWords;  // what the client line says of them
};

const KindCase kKinds[] = {
    {true, true, "Mode = Ascii Operation RRQ"},
    {true, false, "Mode = Ascii Operation WRQ"},
    {false, true, "Mode = Binary Operation RRQ"},
    {false, false, "Mode = Binary Operation WRQ"},
};

struct StatusCase {
    int nStatus;
    const char* pszWord;
};

// Every finish status, and values outside the enumeration, which a caller
// may pass as well: their status line keeps its label and has no word.
const StatusCase kStatuses[] = {
    {1, "Successful"},
    {2, "Failed ( State Error )"},
    {3, "Failed ( Synchronization Error )"},
    {4, "Failed ( Timeout Error )"},
    {5, "Aborted by user"},
    {6, "Failed ( File Error )"},
    {7, "Size query answered"},
    {0, ""},
    {8, ""},
    {-1, ""},
    {1000, ""},
};

TEST(TransferLogFormat, RequestBlockOfEveryModeAndDirection) {
    for (const KindCase& kind : kKinds) {
        SCOPED_TRACE(kind.pszWords);
        EXPECT_EQ(
            host::RequestBlock("192.0.2.7", kind.bAscii, kind.bReadReq, "/srv/tftp/router.cfg"),
            (LogLines{"\nNew Client Request IP = 192.0.2.7 " + std::string(kind.pszWords) + "\n",
                      "File Name = /srv/tftp/router.cfg\n"}));
    }
}

TEST(TransferLogFormat, DoneBlockOfEveryStatusModeAndDirection) {
    for (const StatusCase& status : kStatuses) {
        for (const KindCase& kind : kKinds) {
            SCOPED_TRACE(std::to_string(status.nStatus) + ", " + kind.pszWords);
            EXPECT_EQ(host::DoneBlock("10.1.2.3", kind.bAscii, kind.bReadReq, "/srv/tftp/a.bin",
                                      static_cast<Status>(status.nStatus)),
                      (LogLines{"Client Done IP = 10.1.2.3 " + std::string(kind.pszWords) + "\n",
                                "File Name = /srv/tftp/a.bin\n",
                                "Transfer Status = " + std::string(status.pszWord) + "\n"}));
        }
    }
}

struct TextCase {
    const char* pszCase;
    const char* pszClientIP;
    const char* pszFileName;
    std::string strClientLine;  // of the request block
    std::string strFileLine;
};

// The address goes into the log as it came; the name, which a client chose,
// as it is where it is printable text (ASCII, or well-formed UTF-8), with
// every byte that could start or reorder a line, drive a terminal or read as
// an escape written as \xNN: no byte is dropped, and none stands on a line of
// its own.
const TextCase kTexts[] = {
    {"UTF-8", "127.0.0.1", "/srv/caf\xc3\xa9.bin",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/caf\xc3\xa9.bin\n"},
    {"UTF-8 line separator and bidirectional override", "127.0.0.1",
     "/srv/a\xe2\x80\xa8"
     "b\xe2\x80\xae"
     "c",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/a\\xe2\\x80\\xa8b\\xe2\\x80\\xaec\n"},
    {"UTF-8 C1 control and overlong slash", "127.0.0.1",
     "/srv/a\xc2\x85"
     "b\xc0\xaf"
     "c",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/a\\xc2\\x85b\\xc0\\xafc\n"},
    {"Latin-1 byte", "127.0.0.1", "/srv/caf\xe9.bin",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/caf\\xe9.bin\n"},
    {"UTF-8 cut short", "127.0.0.1", "/srv/\xe2\x82",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/\\xe2\\x82\n"},
    {"line break in the name", "127.0.0.1", "/srv/a\nb",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/a\\x0ab\n"},
    {"a forged done block", "127.0.0.1",
     "/srv/x\nTransfer Status = Successful\n\nNew Client Request IP = 10.6.6.6",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/x\\x0aTransfer Status = Successful\\x0a\\x0aNew Client Request IP = "
     "10.6.6.6\n"},
    {"carriage return, escape and backslash", "127.0.0.1", "/srv/a\rb\x1b[2Jc\\x0a",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/a\\x0db\\x1b[2Jc\\x5cx0a\n"},
    {"empty texts", "", "", "\nNew Client Request IP =  Mode = Binary Operation RRQ\n",
     "File Name = \n"},
    {"null pointers", nullptr, nullptr, "\nNew Client Request IP =  Mode = Binary Operation RRQ\n",
     "File Name = \n"},
};

TEST(TransferLogFormat, NamesEscapedAddressesAsTheyCame) {
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.pszCase);
        EXPECT_EQ(host::RequestBlock(text.pszClientIP, false, true, text.pszFileName),
                  (LogLines{text.strClientLine, text.strFileLine}));
        const LogLines done = host::DoneBlock(text.pszClientIP, false, true, text.pszFileName,
                                              Status::eFinishSuccess);
        ASSERT_EQ(done.size(), 3u);
        EXPECT_EQ(done[1], text.strFileLine);
    }
}

}  // namespace

namespace {

// Every byte value in a name: each line of the block ends where the block
// says, and the escapes read back to the name.
TEST(TransferLogFormat, NoByteOfANameBreaksALine) {
    std::string strName = "/srv/";
    for (int b = 1; b < 256; ++b) {
        strName += static_cast<char>(b);
    }
    const LogLines lines =
        host::DoneBlock("127.0.0.1", false, false, strName.c_str(), Status::eFinishSuccess);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& strLine : lines) {
        EXPECT_EQ(strLine.find_first_of("\r\n"), strLine.size() - 1) << strLine;
        for (const char c : strLine.substr(0, strLine.size() - 1)) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u != 0x7f) << "byte " << static_cast<int>(u);
        }
    }
    std::string strRead;
    const std::string strText = lines[1].substr(std::string("File Name = ").size());
    for (std::size_t i = 0; i + 1 < strText.size(); ++i) {
        if (strText[i] == '\\') {
            ASSERT_LT(i + 3, strText.size());
            strRead += static_cast<char>(std::stoi(strText.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            strRead += strText[i];
        }
    }
    EXPECT_EQ(strRead, strName);
}

}  // namespace

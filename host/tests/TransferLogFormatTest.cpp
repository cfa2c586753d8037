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

// The address and the name go into the log as they came: no byte is
// decoded, dropped or split off into a line of its own.
const TextCase kTexts[] = {
    {"Latin-1 byte", "127.0.0.1", "/srv/caf\xe9.bin",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/caf\xe9.bin\n"},
    {"UTF-8 cut short", "127.0.0.1", "/srv/\xe2\x82",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/\xe2\x82\n"},
    {"line break in the name", "127.0.0.1", "/srv/a\nb",
     "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n",
     "File Name = /srv/a\nb\n"},
    {"empty texts", "", "", "\nNew Client Request IP =  Mode = Binary Operation RRQ\n",
     "File Name = \n"},
    {"null pointers", nullptr, nullptr, "\nNew Client Request IP =  Mode = Binary Operation RRQ\n",
     "File Name = \n"},
};

TEST(TransferLogFormat, TextsAsTheyCame) {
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

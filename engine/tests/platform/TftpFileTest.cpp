/*
 * Runs CTftpFile against real files in a temporary directory, as a download (Setup for reading,
 * then Read or ReadBlocks) and as an upload (Setup for writing, Write, then Commit). The tests
 * cover netascii translation and its size count, octet transfers, batched reads, the status of
 * failed opens, and the exclusion between readers and writers. An upload reaches its target name
 * only through Commit, and a CTftpFile keeps its claim on the file until it is destroyed, so many
 * tests use inner scopes to decide when that happens.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "CaseName.h"
#include "TempDir.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kestrin/TftpFile.h"

namespace {

using kestrin::test::TempDir;
using namespace std::string_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

constexpr auto kNetascii = kestrin::eModeNetascii;
constexpr auto kOctet = kestrin::eModeOctet;

// The blocks a read request sends, up to and excluding the first empty one.
std::vector<std::string> ReadBlocks(CTftpFile& file) {
    std::vector<std::string> blocks;
    // Holds one block of the size Read uses when SetBlockSize has not been called, so this helper
    // does not suit files set to larger blocks.
    char buffer[512];
    // The bound turns a Read that never reports the end into a failed comparison instead of a
    // hang.
    for (int i = 0; i < 100000; ++i) {
        // Reading goes on after a short block, so Read must keep to its end: 600 octets give 512,
        // then 88, then 0.
        const unsigned short n = file.Read(buffer);
        if (n == 0) {
            break;
        }
        // The length is passed because a block may contain NUL bytes, at which a plain C string
        // would stop.
        blocks.emplace_back(buffer, n);
    }
    return blocks;
}

// The blocks are those ReadBlocks collects, without the empty one at the end, so an empty file has
// none.
struct NetasciiReadCase {
    const char* name;
    std::string content;
    std::vector<std::string> blocks;
};

class NetasciiRead : public ::testing::TestWithParam<NetasciiReadCase> {};

TEST_P(NetasciiRead, TranslatesLineEndsAcrossBlocks) {
    TempDir dir;
    dir.Write("f", GetParam().content);
    CTftpFile file;
    ASSERT_EQ(file.Setup(dir / "f", true, kNetascii), CTftpFile::eFileOK);
    EXPECT_EQ(ReadBlocks(file), GetParam().blocks);
    // ReadBlocks stops at a zero length whatever the cause; this check tells the true end from a
    // failed read.
    EXPECT_EQ(file.GetError(), 0);
}

// The split rows put the translated pair on the border: 511 letters and a line feed become 513
// bytes, so the CR is byte 512 of the first block and the LF is alone in the second. Literals with
// a NUL carry the s suffix, without which the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Files, NetasciiRead,
    ::testing::Values(
        NetasciiReadCase{.name = "LineFeedBecomesCrLf", .content = "A\nB", .blocks = {"A\r\nB"}},
        NetasciiReadCase{
            .name = "CarriageReturnBecomesCrNul", .content = "\r\n", .blocks = {"\r\0\r\n"s}},
        NetasciiReadCase{.name = "PairSplitAtBlockEnd",
                         .content = std::string(511, 'x') + "\n",
                         .blocks = {std::string(511, 'x') + "\r", "\n"}},
        NetasciiReadCase{.name = "CrNulSplitAtBlockEnd",
                         .content = std::string(511, 'x') + "\ry",
                         .blocks = {std::string(511, 'x') + "\r", "\0y"s}},
        NetasciiReadCase{.name = "ExactBlock",
                         .content = std::string(512, 'x'),
                         .blocks = {std::string(512, 'x')}},
        NetasciiReadCase{.name = "Empty", .content = "", .blocks = {}}),
    kestrin::test::CaseName());

// Each element of blocks is handed over in its own Write call, so a row can cut a pair in two.
struct NetasciiWriteCase {
    const char* name;
    std::vector<std::string> blocks;
    std::string stored;
};

class NetasciiWrite : public ::testing::TestWithParam<NetasciiWriteCase> {};

TEST_P(NetasciiWrite, StoresLocalLineEnds) {
    TempDir dir;
    {
        CTftpFile file;
        ASSERT_EQ(file.Setup(dir / "f", false, kNetascii), CTftpFile::eFileOK);
        // The translation has to remember a CR from one call to the next: after "a\r", only the
        // following "\nb" tells that the CR belongs to a line end.
        for (const std::string& block : GetParam().blocks) {
            ASSERT_TRUE(file.Write(block.data(), static_cast<unsigned short>(block.size())));
        }
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(dir.Read("f"), GetParam().stored);
}

// A CR is stored only when what follows settles its meaning. "\r\r\n" loses one CR and keeps
// "\r\n", and "ab\r" commits as "ab", since nothing follows its CR.
INSTANTIATE_TEST_SUITE_P(
    Blocks, NetasciiWrite,
    ::testing::Values(
        NetasciiWriteCase{.name = "CrLfBecomesLf", .blocks = {"A\r\nB"}, .stored = "A\nB"},
        NetasciiWriteCase{.name = "CrNulBecomesCr", .blocks = {"\r\0"s}, .stored = "\r"},
        NetasciiWriteCase{.name = "CrBeforeOtherByteIsDropped", .blocks = {"\rx"}, .stored = "x"},
        NetasciiWriteCase{.name = "CrCrLf", .blocks = {"\r\r\n"}, .stored = "\r\n"},
        NetasciiWriteCase{.name = "PairAcrossBlocks", .blocks = {"a\r", "\nb"}, .stored = "a\nb"},
        NetasciiWriteCase{.name = "TrailingLoneCrIsLost", .blocks = {"ab\r"}, .stored = "ab"},
        NetasciiWriteCase{.name = "EmptyBlock", .blocks = {""}, .stored = ""}),
    kestrin::test::CaseName());

// A netascii download's tsize: exactly what its reads send, so the count
// ends where they do, at the size the open found.
struct NetasciiSizeCase {
    const char* name;
    std::string content;
    std::string appended;  // after the open
    // Counted after translation and without the appended bytes.
    std::uint64_t nSize;
};

// gtest finds this by argument-dependent lookup in the row's own namespace and prints the case
// name instead of the fields.
void PrintTo(const NetasciiSizeCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class NetasciiSize : public ::testing::TestWithParam<NetasciiSizeCase> {};

TEST_P(NetasciiSize, IsWhatTheReadsSend) {
    TempDir dir;
    dir.Write("f", GetParam().content);
    CTftpFile file;
    ASSERT_EQ(file.Setup(dir / "f", true, kNetascii), CTftpFile::eFileOK);
    // The append falls between the open and the counting, and the stream closes with this block,
    // so the extra bytes are in the file before anything is counted or read.
    if (!GetParam().appended.empty()) {
        std::ofstream append(dir / "f", std::ios::binary | std::ios::app);
        append << GetParam().appended;
    }
    EXPECT_EQ(file.GetNetasciiSize(), GetParam().nSize);
    // The static count needs just a descriptor and a size, so it can run apart from the CTftpFile.
    // Both ways of counting must agree.
    const platform::UniqueFd fd = file.ShareDescriptor();
    ASSERT_TRUE(fd);
    EXPECT_EQ(CTftpFile::CountNetasciiSize(fd.Get(), file.GetOpened().nSize), GetParam().nSize);
    // The reads come after both counts, so a count that disturbed the download's position in the
    // file would show up here as a wrong total.
    std::uint64_t nSent = 0;
    for (const std::string& block : ReadBlocks(file)) {
        nSent += block.size();
    }
    EXPECT_EQ(nSent, GetParam().nSize);
}

// For "a\nb\r" the letters take one byte each and the two line-end bytes two each, which makes 6.
// In the growth row 600 letters and one line feed make 602, and the later "more\n" would have
// added 6.
INSTANTIATE_TEST_SUITE_P(
    Files, NetasciiSize,
    ::testing::Values(NetasciiSizeCase{.name = "LineEndsCountTwice",
                                       .content = "a\nb\r",
                                       .appended = "",
                                       .nSize = 6},
                      NetasciiSizeCase{.name = "GrowthAfterTheOpenIsNotCounted",
                                       .content = std::string(600, 'x') + "\n",
                                       .appended = "more\n",
                                       .nSize = 602},
                      NetasciiSizeCase{.name = "Empty", .content = "", .appended = "", .nSize = 0}),
    kestrin::test::CaseName());

// Nothing is counted of a file that cannot be read, nor once the count's
// requester has gone.
TEST(NetasciiSize, AFailedOrStoppedCountCountsNothing) {
    EXPECT_EQ(CTftpFile::CountNetasciiSize(-1, 100), std::nullopt);
    TempDir dir;
    dir.Write("f", "x\n");
    CTftpFile download;
    ASSERT_EQ(download.Setup(dir / "f", true, kNetascii), CTftpFile::eFileOK);
    const platform::UniqueFd fd = download.ShareDescriptor();
    const std::atomic<bool> bStop{true};
    // With 0 given as the size, the count still covers the file: one byte for "x" and two for the
    // line feed.
    EXPECT_EQ(CTftpFile::CountNetasciiSize(fd.Get(), 0), 3U);
    // A stopped count gives no value rather than 0, which would be the valid size of an empty
    // file.
    EXPECT_EQ(CTftpFile::CountNetasciiSize(fd.Get(), 0, &bStop), std::nullopt);
    CTftpFile upload;
    ASSERT_EQ(upload.Setup(dir / "g", false, kNetascii), CTftpFile::eFileOK);
    EXPECT_FALSE(upload.ShareDescriptor());  // only a download's file is counted
}

// The round trip can lose nothing because reading turns each CR into CR NUL and each LF into CR
// LF, so the writing side never meets a CR it would have to drop.
TEST(NetasciiRoundTrip, WriteOfReadIsTheIdentityOnAnyBytes) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    // The sizes lie just below, at and just above one block, and then span many blocks.
    // Translation lengthens the data, so pairs fall on block borders at varying places.
    for (const std::size_t nSize : {1UL, 511UL, 512UL, 513UL, 5000UL, 70000UL}) {
        std::string content(nSize, '\0');
        for (char& c : content) {
            // Line-end bytes often, so that pairs meet every block border.
            const unsigned nPick = random() % 8;
            c = nPick == 0   ? '\r'
                : nPick == 1 ? '\n'
                : nPick == 2 ? '\0'
                             : static_cast<char>(random());
        }
        TempDir dir;
        dir.Write("in", content);
        CTftpFile in;
        ASSERT_EQ(in.Setup(dir / "in", true, kNetascii), CTftpFile::eFileOK);
        CTftpFile out;
        ASSERT_EQ(out.Setup(dir / "out", false, kNetascii), CTftpFile::eFileOK);
        const auto blocks = ReadBlocks(in);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Every block but the last is full: a short one would end the file.
            if (i + 1 < blocks.size()) {
                ASSERT_EQ(blocks[i].size(), 512U) << "size " << nSize << " block " << i;
            }
            ASSERT_TRUE(out.Write(blocks[i].data(), static_cast<unsigned short>(blocks[i].size())));
        }
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(dir.Read("out"), content) << "size " << nSize;
    }
}

TEST(TftpFileOctet, ReadsWholeBlocksAndWritesThemUnchanged) {
    TempDir dir;
    // 1003 bytes in all, which makes one block of 512 and one of 491. The line-end bytes and the
    // NUL must come through octet mode untouched.
    const std::string content = std::string(1000, 'a') + "\r\n\0"s;
    dir.Write("f", content);
    CTftpFile in;
    ASSERT_EQ(in.Setup(dir / "f", true, kOctet), CTftpFile::eFileOK);
    EXPECT_EQ(in.GetSize(), content.size());
    EXPECT_EQ(in.GetName(), dir / "f");
    const auto blocks = ReadBlocks(in);
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0].size(), 512U);
    EXPECT_EQ(blocks[0] + blocks[1], content);
}

TEST(TftpFileOctet, ADownloadEndsAtTheSizeItsOpenFound) {
    // What grows the file after the open (a program that appends without
    // the server's claim) is not sent: the client was told that size.
    TempDir dir;
    dir.Write("f", std::string(1000, 'a'));
    CTftpFile in;
    ASSERT_EQ(in.Setup(dir / "f", true, kOctet), CTftpFile::eFileOK);
    {
        std::ofstream append(dir / "f", std::ios::binary | std::ios::app);
        append << std::string(600, 'b');
    }
    const auto blocks = ReadBlocks(in);
    // The 1000 bytes found by the open make blocks of 512 and 488. Had the growth been sent, 1600
    // bytes would have made four blocks.
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0] + blocks[1], std::string(1000, 'a'));
    EXPECT_EQ(in.GetError(), 0);
}

// Blocks read several at a time are the blocks read one at a time: whole
// but the last, which is short (empty when the size is a multiple of the
// block size), in either mode, whatever the batch's length.
struct BatchReadCase {
    const char* name;
    kestrin::eTftpMode eMode;
    std::size_t nSize;  // the file's bytes
    unsigned short nBlockSize;
    std::size_t nBatch;          // buffers handed to each call
    // Can be less than both nBatch and the blocks left in the file, so callers must not take a
    // short count for the end.
    std::size_t nFirstCallRead;  // blocks the first call reads
};

class BatchRead : public ::testing::TestWithParam<BatchReadCase> {};

TEST_P(BatchRead, ReadsTheBlocksOneReadWould) {
    const BatchReadCase& row = GetParam();
    TempDir dir;
    std::string content(row.nSize, '\0');
    std::minstd_rand random(7);
    for (char& c : content) {
        c = static_cast<char>(random() % 200 == 0 ? '\n' : 'a' + random() % 26);
    }
    dir.Write("f", content);
    // Two separate downloads of one file, each with its own position; the plain reads of the first
    // are the measure for the batches of the second.
    CTftpFile one;
    CTftpFile batched;
    ASSERT_EQ(one.Setup(dir / "f", true, row.eMode), CTftpFile::eFileOK);
    ASSERT_EQ(batched.Setup(dir / "f", true, row.eMode), CTftpFile::eFileOK);
    // The block size is set after Setup and before the first read, and alike on both, or the
    // blocks could not be compared.
    one.SetBlockSize(row.nBlockSize);
    batched.SetBlockSize(row.nBlockSize);
    std::vector<std::string> expected;
    std::vector<char> buffer(row.nBlockSize);
    for (int i = 0; i < 100000; ++i) {
        const unsigned short n = one.Read(buffer.data());
        // Unlike the ReadBlocks helper, this loop keeps the last block even when it is empty: 32
        // full blocks of 1468 bytes give 33 entries.
        expected.emplace_back(buffer.data(), n);
        if (n < row.nBlockSize) {
            break;
        }
    }
    std::vector<std::vector<char>> slots(row.nBatch, std::vector<char>(row.nBlockSize));
    std::vector<char*> buffers;
    buffers.reserve(slots.size());
    for (auto& slot : slots) {
        // The pointers stay valid because slots is not resized after this.
        buffers.push_back(slot.data());
    }
    std::vector<unsigned short> lens(row.nBatch);
    std::vector<std::string> got;
    for (int nCall = 0; nCall < 100000; ++nCall) {
        const std::size_t nRead = batched.ReadBlocks(buffers.data(), buffers.size(), lens.data());
        // A call made before the end was delivered returns at least one block, as the closing
        // empty block counts too. The check on got.back() below relies on it.
        ASSERT_GE(nRead, 1U);
        ASSERT_LE(nRead, row.nBatch);
        if (nCall == 0) {
            EXPECT_EQ(nRead, row.nFirstCallRead);
        }
        for (std::size_t i = 0; i < nRead; ++i) {
            // The slots are reused by every call, so only the first lens[i] bytes belong to this
            // block.
            got.emplace_back(slots[i].data(), lens[i]);
        }
        if (got.back().size() < row.nBlockSize) {
            break;
        }
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(batched.GetError(), 0);
}

// LargeBlocks holds three full blocks and one byte, so its first call fills 4 of 16 buffers.
// EmptyFile still yields 1, the empty block. SmallBlocksThroughTheBuffer yields 1 although 8
// buffers are offered and 41 blocks remain.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BatchRead,
    ::testing::Values(
        BatchReadCase{"WindowsOfFullBlocks", kOctet, std::size_t{16} * 1468 * 5 + 100, 1468, 16,
                      16},
        BatchReadCase{"AMultipleOfTheBlockSize", kOctet, std::size_t{1468} * 32, 1468, 16, 16},
        BatchReadCase{"ShorterThanABatch", kOctet, std::size_t{1468} * 3 + 5, 1468, 16, 4},
        BatchReadCase{"EmptyFile", kOctet, 0, 1468, 16, 1},
        BatchReadCase{"LargeBlocks", kOctet, std::size_t{65464} * 3 + 1, 65464, 16, 4},
        BatchReadCase{"SmallBlocksThroughTheBuffer", kOctet, std::size_t{512} * 40 + 3, 512, 8, 1},
        BatchReadCase{"Netascii", kNetascii, std::size_t{1468} * 20, 1468, 16, 16}),
    kestrin::test::CaseName());

struct SetupCase {
    const char* name;
    std::string path;  // relative to the test directory
    bool bRead;
    CTftpFile::eSetupStatus status;
};

class TftpFileSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(TftpFileSetup, ReportsWhyAFileCannotBeOpened) {
    TempDir dir;
    dir.Write("exists", "x");
    std::filesystem::create_directory(dir.Path() / "subdir");
    CTftpFile file;
    EXPECT_EQ(file.Setup(dir / GetParam().path, GetParam().bRead, kOctet), GetParam().status);
    // Only a successful download reports a size, here the single byte "x". An upload reports 0,
    // even over an existing file.
    EXPECT_EQ(file.GetSize(),
              GetParam().bRead && GetParam().status == CTftpFile::eFileOK ? 1U : 0U);
}

// The status follows the direction of the request, not the cause: a directory is not found when
// read and cannot be created when written.
INSTANTIATE_TEST_SUITE_P(
    Paths, TftpFileSetup,
    ::testing::Values(
        SetupCase{"ReadExisting", "exists", true, CTftpFile::eFileOK},
        SetupCase{"ReadMissing", "missing", true, CTftpFile::eFileNotFound},
        SetupCase{"ReadDirectory", "subdir", true, CTftpFile::eFileNotFound},
        SetupCase{"WriteNew", "new", false, CTftpFile::eFileOK},
        SetupCase{"WriteExisting", "exists", false, CTftpFile::eFileOK},
        SetupCase{"WriteIntoMissingDirectory", "nodir/new", false, CTftpFile::eFileCannotCreate},
        SetupCase{"WriteOverDirectory", "subdir", false, CTftpFile::eFileCannotCreate}),
    kestrin::test::CaseName());

struct SharingCase {
    const char* name;
    bool bFirstRead;
    bool bSecondRead;
    // A refusal looks like an ordinary failure: a blocked read gets eFileNotFound and a blocked
    // write gets eFileCannotCreate.
    CTftpFile::eSetupStatus second;
};

class TftpFileSharing : public ::testing::TestWithParam<SharingCase> {};

TEST_P(TftpFileSharing, ReadersShareAndAWriterHoldsTheFileAlone) {
    TempDir dir;
    dir.Write("f", "content");
    // The second open also goes through a link, so the claim has to hold for the file itself and
    // not just for the name it was opened by.
    std::filesystem::create_symlink(dir / "f", dir.Path() / "alias");
    CTftpFile first;
    ASSERT_EQ(first.Setup(dir / "f", GetParam().bFirstRead, kOctet), CTftpFile::eFileOK);
    for (const char* pszName : {"f", "alias"}) {
        // Lives for one pass only, so each name is tried against the first open alone.
        CTftpFile second;
        EXPECT_EQ(second.Setup(dir / pszName, GetParam().bSecondRead, kOctet), GetParam().second)
            << pszName;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Opens, TftpFileSharing,
    ::testing::Values(SharingCase{"ReadThenRead", true, true, CTftpFile::eFileOK},
                      SharingCase{"ReadThenWrite", true, false, CTftpFile::eFileCannotCreate},
                      SharingCase{"WriteThenRead", false, true, CTftpFile::eFileNotFound},
                      SharingCase{"WriteThenWrite", false, false, CTftpFile::eFileCannotCreate}),
    kestrin::test::CaseName());

// Neither upload finds an existing file at the target, so the exclusion cannot depend on a claim
// on an older one.
TEST(TftpFileSharing, TwoUploadsOfANewNameExcludeEachOther) {
    TempDir dir;
    CTftpFile first;
    ASSERT_EQ(first.Setup(dir / "new", false, kOctet), CTftpFile::eFileOK);
    CTftpFile second;
    EXPECT_EQ(second.Setup(dir / "new", false, kOctet), CTftpFile::eFileCannotCreate);
}

TEST(TftpFileSharing, AnUploadOfANewNameExcludesOneInAnotherProcess) {
    // As two workers of one server would: the child holds an upload of
    // "new" until told to let go.
    TempDir dir;
    // One pipe carries the child's status up, the other the word to let go down; together they fix
    // the order of steps without any sleeping.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    // The fork comes before any CTftpFile exists, so the child's claim is its own and not shared
    // with the parent.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CTftpFile held;
        const char cStatus =
            held.Setup(dir / "new", false, kOctet) == CTftpFile::eFileOK ? 'y' : 'n';
        char cGo = 0;
        // The child waits in this read with its upload still held. It then leaves by _exit, which
        // runs no destructors, so it does not destroy its copy of the parent's TempDir; its claim
        // ends with the process.
        const bool bOk = ::write(toParent[1], &cStatus, 1) == 1 && ::read(toChild[0], &cGo, 1) == 1;
        ::_exit(bOk ? 0 : 1);
    }
    char cStatus = 0;
    // Blocks until the child has finished Setup; trying the second upload any earlier would be a
    // race.
    ASSERT_EQ(::read(toParent[0], &cStatus, 1), 1);
    ASSERT_EQ(cStatus, 'y');
    {
        CTftpFile second;
        EXPECT_EQ(second.Setup(dir / "new", false, kOctet), CTftpFile::eFileCannotCreate);
    }
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int nStatus = 0;
    // The child must be gone before the last Setup, which expects the name to be free again.
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    EXPECT_EQ(nStatus, 0);
    CTftpFile after;
    EXPECT_EQ(after.Setup(dir / "new", false, kOctet), CTftpFile::eFileOK);
    for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
}

TEST(TftpFileLimits, AnAnnouncedSizeMustFitTheLimitAndTheFreeSpace) {
    // What an upload's announced size (its tsize) is checked against
    // before any data.
    TempDir dir;
    kestrin::ServerPolicy policy;
    policy.nMaxUpload = 4096;
    // An unconfined root lets the test pass full paths of its temporary directory.
    const platform::RootDir root = platform::RootDir::Unconfined();
    CTftpFile limited;
    ASSERT_EQ(limited.Setup(root, dir / "up", dir / "up", false, kOctet, policy),
              CTftpFile::eFileOK);
    // The limit is inclusive: 4096 bytes fit and 4097 do not.
    EXPECT_TRUE(limited.CanHold(0));
    EXPECT_TRUE(limited.CanHold(4096));
    EXPECT_FALSE(limited.CanHold(4097));
    CTftpFile unlimited;
    // The default policy accepts 4097, so it does not carry the limit above, and the refusal of
    // 2^62 bytes has to come from the free space.
    ASSERT_EQ(unlimited.Setup(root, dir / "other", dir / "other", false, kOctet, {}),
              CTftpFile::eFileOK);
    EXPECT_TRUE(unlimited.CanHold(4097));
    EXPECT_FALSE(unlimited.CanHold(std::uint64_t{1} << 62)) << "more than any disk holds";
}

TEST(TftpFileSharing, AClosedFileIsFreeAgain) {
    TempDir dir;
    dir.Write("f", "content");
    {
        // Nothing is committed here: destroying the object is enough to give up the claim.
        CTftpFile writer;
        ASSERT_EQ(writer.Setup(dir / "f", false, kOctet), CTftpFile::eFileOK);
    }
    CTftpFile reader;
    EXPECT_EQ(reader.Setup(dir / "f", true, kOctet), CTftpFile::eFileOK);
}

TEST(TftpFileUpload, TargetIsReplacedOnlyOnCommit) {
    TempDir dir;
    dir.Write("f", "old");
    ::chmod((dir / "f").c_str(), 0640);
    {
        CTftpFile file;
        ASSERT_EQ(file.Setup(dir / "f", false, kOctet), CTftpFile::eFileOK);
        ASSERT_TRUE(file.Write("new content", 11));
        // The bytes written so far must not be visible under the target name, so that other
        // readers of the file see either the old content or the complete new one.
        EXPECT_EQ(dir.Read("f"), "old");
        EXPECT_EQ(file.GetSize(), 0U);
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(dir.Read("f"), "new content");
    // The target is the only entry left, so Commit leaves no temporary behind.
    EXPECT_EQ(dir.EntryCount(), 1U);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    // The replaced file's permissions carry over to the new content. The mask removes the file
    // type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST(TftpFileUpload, UncommittedUploadLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    dir.Write("f", "old");
    {
        CTftpFile file;
        ASSERT_EQ(file.Setup(dir / "f", false, kOctet), CTftpFile::eFileOK);
        // The temporary string lives until the call has returned, so the pointer is good for the
        // whole Write. No Commit follows, and the end of the scope has to discard all 40000 bytes.
        ASSERT_TRUE(file.Write(std::string(40000, 'n').data(), 40000));
    }
    EXPECT_EQ(dir.Read("f"), "old");
    EXPECT_EQ(dir.EntryCount(), 1U);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CaseName.h"
#include "TempDir.h"
#include "vexlo/ImageObjList.h"
#include "vexlo/KelImageHdr.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::ReadFile;
using kestrin::test::TempDir;
using kestrin::test::WriteFile;

std::string Count(std::uint32_t n) {
    // Lowest byte first, whatever the byte order of the machine: 0x01020304 becomes 04 03 02 01.
    // The braces build a string of exactly four characters, zero bytes included.
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
            static_cast<char>(n >> 24)};
}

std::string Record(const char* fileName, std::uint32_t size = 0, std::uint16_t mode = 0) {
    std::string bytes(1940, '\0');
    std::memcpy(bytes.data(), fileName, std::strlen(fileName));
    // The mode takes bytes 1934 and 1935 and the size bytes 1936 to 1939, the last of the record.
    // Both are little endian, so mode 0x0506 is stored as 06 05.
    bytes[1934] = static_cast<char>(mode);
    bytes[1935] = static_cast<char>(mode >> 8);
    bytes.replace(1936, 4, Count(size));
    return bytes;
}

// Owns the records a test list loads.
struct OwnedList : CImageObjList {
    // The records are still reachable here because the base part of the list is destroyed after
    // this body. Anything added must come from new, and no other list may delete the same records.
    ~OwnedList() override {
        for (int i = 0; i < GetSize(); ++i) {
            delete GetObjectAt(i);
        }
    }
};

int LoadFrom(const std::string& path, CImageObjList& list) {
    FILE* stream = std::fopen(path.c_str(), "rb");
    const int result = list.Serialize(stream, 1);
    std::fclose(stream);
    return result;
}

TEST(ImageObjList, StoresTheCountAndTheRecordsLittleEndian) {
    TempDir dir;
    const std::string path = dir.File("catalogue");
    CImageObject a;
    a.SetFileName("a.bin");
    a.SetSize(0x01020304);
    a.SetCompressionMode(0x0506);
    CImageObject b;
    b.SetFileName("b.bin");
    CImageObjList list;

    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(list.Serialize(stream, 0), 1);
    std::fclose(stream);
    EXPECT_EQ(ReadFile(path), std::string(4, '\0'));

    // The list takes the addresses of local objects, which works only because a plain
    // CImageObjList does not delete its records.
    list.Add(&a);
    list.Add(&b);
    stream = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(list.Serialize(stream, 0), 1);
    std::fclose(stream);
    EXPECT_EQ(ReadFile(path), Count(2) + Record("a.bin", 0x01020304, 0x0506) + Record("b.bin"));
}

TEST(ImageObjList, LoadAppendsAfterTheRecordsItHolds) {
    TempDir dir;
    const std::string path =
        WriteFile(dir.File("catalogue"), Count(2) + Record("a.bin", 77, 1) + Record("b.bin"));
    CImageObject earlier;
    OwnedList list;
    // A heap copy is needed, as OwnedList deletes what it holds. Being there first, it keeps index
    // 0 and the loaded records start at 1.
    list.Add(new CImageObject(earlier));

    ASSERT_EQ(LoadFrom(path, list), 1);
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_STREQ(list.GetObjectAt(1)->GetFileName(), "a.bin");
    EXPECT_EQ(list.GetObjectAt(1)->GetSize(), 77u);
    EXPECT_EQ(list.GetObjectAt(1)->GetCompressionMode(), 1u);
    EXPECT_STREQ(list.GetObjectAt(2)->GetFileName(), "b.bin");
}

struct BadCatalogue {
    const char* name;
    std::string bytes;
};

class ImageObjListBadFile : public testing::TestWithParam<BadCatalogue> {};

TEST_P(ImageObjListBadFile, FailsBeforeReadingAnyRecord) {
    TempDir dir;
    const std::string path = WriteFile(dir.File("catalogue"), GetParam().bytes);
    OwnedList list;
    EXPECT_EQ(LoadFrom(path, list), 0);
    // The length is held against the count before a record is added, so a bad file leaves the list
    // as it was, unlike a read error halfway through.
    EXPECT_EQ(list.GetSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, ImageObjListBadFile,
    testing::Values(BadCatalogue{.name = "Empty", .bytes = ""},
                    BadCatalogue{.name = "ShortCount", .bytes = std::string(3, '\0')},
                    BadCatalogue{.name = "OneByteShort", .bytes = Count(1) + Record("a").substr(1)},
                    BadCatalogue{.name = "OneByteLong", .bytes = Count(1) + Record("a") + "x"},
                    BadCatalogue{.name = "CountAboveRecords", .bytes = Count(2) + Record("a")},
                    BadCatalogue{.name = "NegativeCount", .bytes = Count(0xFFFFFFFF)},
                    BadCatalogue{.name = "NegativeCountAndRecord",
                                 .bytes = Count(0xFFFFFFFF) + Record("a")}),
    kestrin::test::CaseName());

// A stream whose length agrees with its count but whose reads fail after a
// number of bytes, as a failing disk would.
struct FailingStream {
    std::string bytes;
    std::size_t readable;
    std::size_t position = 0;
};

// The stream keeps a pointer to the state, which must therefore outlive it. With no write or close
// function set, the stream can only be read, and closing it leaves the state alone.
FILE* OpenFailingStream(FailingStream& state) {
    cookie_io_functions_t functions{};
    functions.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
        auto& s = *static_cast<FailingStream*>(cookie);
        // Returning -1 reports an error, whereas 0 would look like an ordinary end of file. Up to
        // that point reads are cut to what is left of the readable part.
        if (s.position >= s.readable) {
            return -1;
        }
        const std::size_t n = std::min(size, s.readable - s.position);
        std::memcpy(buffer, s.bytes.data() + s.position, n);
        s.position += n;
        return static_cast<ssize_t>(n);
    };
    functions.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto& s = *static_cast<FailingStream*>(cookie);
        // The end is taken from all the bytes, not from the readable part, so with two records a
        // seek to the end gives 3884 and the length agrees with the count. The new position must
        // also be written back through offset, as fopencookie requires.
        const auto base = whence == SEEK_SET ? 0 : whence == SEEK_END ? s.bytes.size() : s.position;
        s.position = static_cast<std::size_t>(static_cast<off64_t>(base) + *offset);
        *offset = static_cast<off64_t>(s.position);
        return 0;
    };
    return fopencookie(&state, "rb", functions);
}

TEST(ImageObjList, StreamFailingMidRecordKeepsTheRecordsReadBefore) {
    // The readable 2944 bytes cover the count, the first record and 1000 bytes of the second.
    FailingStream state{.bytes = Count(2) + Record("a.bin") + Record("b.bin"),
                        .readable = 4 + 1940 + 1000};
    FILE* stream = OpenFailingStream(state);
    ASSERT_NE(stream, nullptr);
    // Without a buffer stdio does not read ahead, so the error comes up in the read of the second
    // record. This has to happen before any other use of the stream.
    setvbuf(stream, nullptr, _IONBF, 0);
    OwnedList list;
    EXPECT_EQ(list.Serialize(stream, 1), 0);
    std::fclose(stream);
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_STREQ(list.GetObjectAt(0)->GetFileName(), "a.bin");
}

TEST(ImageObjList, CopiesShareTheRecords) {
    CImageObject a;
    CImageObjList list;
    list.Add(&a);
    CImageObjList copy(list);
    CImageObjList assigned;
    assigned = list;
    // Only the pointers of this list go away; both copies still refer to the same local object.
    list.RemoveAll();
    EXPECT_EQ(copy.GetObjectAt(0), &a);
    EXPECT_EQ(assigned.GetObjectAt(0), &a);
}

TEST(ImageObject, RoundTripKeepsEveryHeaderByte) {
    TempDir dir;
    const std::string path = dir.File("record");
    CImageObject stored;
    stored.SetFileName("abc.bin");
    stored.SetImageName("image");
    stored.SetFamily("F1,F2");
    stored.SetVersion("12.0(3)");
    stored.SetMedia("flash");
    stored.SetSWFeature("IP");
    stored.SetFeatureDescription("IP routing");
    stored.SetSysDescription("desc");
    stored.SetSwitchModel("model");
    stored.SetCompressionMode(3);
    // The value is above 2147483647, so it survives only if the four bytes are treated as
    // unsigned.
    stored.SetSize(4000000000UL);
    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(stored.Serialize(stream, 0), 1);
    std::fclose(stream);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 1940u);

    CImageObject loaded;
    stream = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(loaded.Serialize(stream, 1), 1);
    // The first load used up the file, so this one fails. It must leave the object as it was,
    // since the checks below still expect the values loaded before.
    EXPECT_EQ(loaded.Serialize(stream, 1), 0);
    std::fclose(stream);
    EXPECT_STREQ(loaded.GetSwitchModel(), "model");
    EXPECT_EQ(loaded.GetSize(), 4000000000UL);
    CImageObject copy;
    copy = loaded;
    stream = std::fopen(path.c_str(), "wb");
    // Assignment and copy constructor are chained, so a byte lost by either shows up in the
    // comparison.
    ASSERT_EQ(CImageObject(copy).Serialize(stream, 0), 1);
    std::fclose(stream);
    EXPECT_EQ(ReadFile(path), bytes);
}

struct NameCase {
    const char* name;
    const char* fileName;
    const char* path;
    int expected;
};

class ImageObjectIsItMe : public testing::TestWithParam<NameCase> {};

TEST_P(ImageObjectIsItMe, ComparesTheTextAfterTheLastBackslash) {
    CImageObject record;
    record.SetFileName(GetParam().fileName);
    EXPECT_EQ(record.IsItMe(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, ImageObjectIsItMe,
                         testing::Values(NameCase{.name = "WindowsPath",
                                                  .fileName = "abc.bin",
                                                  .path = "C:\\images\\abc.bin",
                                                  .expected = 1},
                                         NameCase{.name = "OtherCase",
                                                  .fileName = "abc.bin",
                                                  .path = "ABC.BIN",
                                                  .expected = 0},
                                         NameCase{.name = "SlashIsNoSeparator",
                                                  .fileName = "abc.bin",
                                                  .path = "images/abc.bin",
                                                  .expected = 0},
                                         NameCase{.name = "SlashPathWhole",
                                                  .fileName = "images/abc.bin",
                                                  .path = "images/abc.bin",
                                                  .expected = 1},
                                         NameCase{.name = "TrailingBackslashUnsetName",
                                                  .fileName = "",
                                                  .path = "C:\\images\\",
                                                  .expected = 1},
                                         NameCase{.name = "TrailingBackslashSetName",
                                                  .fileName = "abc.bin",
                                                  .path = "C:\\images\\",
                                                  .expected = 0}),
                         kestrin::test::CaseName());

TEST(ImageObject, SettersCutLongTextsToTheirField) {
    CImageObject record;
    record.SetImageName("a much longer image name");
    // The shorter text must end properly and not show the rest of the longer one.
    record.SetImageName("short");
    EXPECT_STREQ(record.GetImageName(), "short");

    const std::string longText(2000, 'x');
    record.SetFamily(longText.c_str());
    record.SetSysDescription(longText.c_str());
    record.SetFileName(longText.c_str());
    EXPECT_EQ(std::string(record.GetFamily()), longText.substr(0, 64));
    EXPECT_EQ(std::string(record.GetSystemDescription()), longText.substr(0, 512));
    EXPECT_EQ(std::string(record.GetFileName()), longText.substr(0, 260));
    // Texts of 2000 characters were cut to 64, 512 and 260, and the fields not set with them must
    // not have been overwritten.
    EXPECT_STREQ(record.GetImageName(), "short");
    EXPECT_STREQ(record.GetVersion(), "");
}

TEST(ImageObject, FamilyListTakesAnyOfItsNames) {
    CImageObject record;
    record.SetFamily("C2900,C3500");
    EXPECT_NE(record.IsInFamilyList("C3500"), 0);
    EXPECT_NE(record.IsInFamilyList("C2900"), 0);
    // A name has to match as a whole; being the start of C2900 is not enough.
    EXPECT_EQ(record.IsInFamilyList("C29"), 0);
    EXPECT_EQ(record.IsInFamilyList("c3500"), 0);
}

TEST(ImageObject, UnreadableImageLeavesAnAllZeroHeader) {
    CImageObject record("/nonexistent/dir/abc.bin", ParseKelImageHdr);
    CImageObject zero;
    TempDir dir;
    const std::string a = dir.File("a");
    const std::string b = dir.File("b");
    FILE* stream = std::fopen(a.c_str(), "wb");
    record.Serialize(stream, 0);
    std::fclose(stream);
    stream = std::fopen(b.c_str(), "wb");
    zero.Serialize(stream, 0);
    std::fclose(stream);
    // Comparing the stored bytes covers the whole header: after the failed read not even the file
    // name is set.
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    EXPECT_EQ(record.ReadImageHeader("x", nullptr), 0);
}

}  // namespace

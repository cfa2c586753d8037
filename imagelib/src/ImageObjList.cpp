/*
 * Saves a catalogue of image records to a stream and loads it back: a four-byte count, then that
 * many records in list order. Serialize drives both directions and hands each record to
 * CImageObject::Serialize for its bytes. Loading measures the stream from start to end, so the
 * stream must be seekable and hold this catalogue and nothing else.
 */
#include "vexlo/ImageObjList.h"

#include <sys/types.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::int64_t kCountBytes = 4;
constexpr std::int64_t kRecordBytes = sizeof(_IMAGEHEADER);

// The count is a signed 32-bit little-endian number whatever the host.
bool WriteCount(FILE* stream, std::int32_t count) {
    // Going through unsigned keeps the shifts plain for negative numbers too; 258 is written as
    // the bytes 2, 1, 0, 0.
    const auto bits = static_cast<std::uint32_t>(count);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
        static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return std::fwrite(bytes, sizeof bytes, 1, stream) == 1;
}

bool ReadCount(FILE* stream, std::int32_t& count) {
    unsigned char bytes[4];
    if (std::fread(bytes, sizeof bytes, 1, stream) != 1) {
        return false;
    }
    const std::uint32_t bits = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                               (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    count = std::bit_cast<std::int32_t>(bits);
    return true;
}

// The stream's length by seeking, leaving it at its start; -1 when it cannot seek.
std::int64_t StreamLength(FILE* stream) {
    if (fseeko(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    const off_t length = ftello(stream);
    if (length < 0 || fseeko(stream, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

}  // namespace

CImageObjList::CImageObjList() = default;

CImageObjList::CImageObjList(const CImageObjList& other) = default;

CImageObjList& CImageObjList::operator=(const CImageObjList& other) = default;

CImageObjList::~CImageObjList() = default;

int CImageObjList::Serialize(FILE* pStream, int fLoad) {
    if (pStream == nullptr) {
        return 0;
    }
    if (fLoad == 0) {
        if (!WriteCount(pStream, GetSize())) {
            return 0;
        }
        for (int i = 0; i < GetSize(); ++i) {
            if (GetObjectAt(i)->Serialize(pStream, 0) == 0) {
                return 0;
            }
        }
        return 1;
    }

    // This also rewinds the stream, so the count is read from its first bytes wherever the caller
    // had left the position.
    const std::int64_t length = StreamLength(pStream);
    std::int32_t count = 0;
    if (length < 0 || !ReadCount(pStream, count)) {
        return 0;
    }
    // A negative count is no catalogue at all, not an empty one.
    if (count < 0 || length != kCountBytes + kRecordBytes * count) {
        // For three records the length must be exactly 4 + 3 * kRecordBytes; any other length is
        // refused before a record is added.
        return 0;
    }
    for (std::int32_t k = 0; k < count; ++k) {
        auto* record = new (std::nothrow) CImageObject;
        if (record == nullptr) {
            return 0;
        }
        // Add is reached only when the record was read in full. Until Add succeeds the record
        // belongs to this loop, which deletes it on failure; records added earlier stay in the
        // list.
        if (record->Serialize(pStream, 1) == 0 || Add(record) == 0) {
            delete record;
            return 0;
        }
    }
    return 1;
}

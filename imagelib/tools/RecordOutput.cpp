/*
 * Turns catalogue records into text for people or for programs. Both printers get a record's cells
 * through RowOf and then part ways: the table flattens line ends and tabs and pads the cells to
 * common widths, while the JSON output escapes them instead. The size is the last column in both,
 * and its position is what selects its separate treatment.
 */
#include "RecordOutput.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace vexlo::tool {

namespace {

constexpr std::size_t kColumns = 7;
using Row = std::array<std::string, kColumns>;

// The order here must match the table's header row and kKeys, which are paired with the cells by
// index.
Row RowOf(CImageObject& record) {
    return {record.GetFileName(),
            record.GetImageName(),
            record.GetFamily(),
            record.GetVersion(),
            record.GetMedia(),
            record.GetFeatureDescription(),
            std::to_string(record.GetSize())};
}

// Record texts may hold line ends; a table row must stay on one line.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
}

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x80) {
            // Bytes that are not ASCII are taken as Latin-1, so the output is always valid JSON.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

void PrintTable(std::FILE* out, const CImageObjList& records) {
    std::vector<Row> rows{Row{"FILE", "IMAGE", "FAMILY", "VERSION", "MEDIA", "FEATURES", "SIZE"}};
    for (int i = 0; i < records.GetSize(); ++i) {
        Row row = RowOf(*records.GetObjectAt(i));
        for (std::string& cell : row) {
            cell = OneLine(cell);
        }
        rows.push_back(row);
    }
    // The header row is measured too, and the widths come from the same cells that are padded
    // below, so those subtractions cannot go under zero.
    std::array<std::size_t, kColumns> widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            std::string cell = row[c];
            // The size is a number and lines up on the right.
            if (c + 1 == kColumns) {
                cell.insert(0, widths[c] - cell.size(), ' ');
            } else {
                // In a column of width 5, the cell "img" gets 5 - 3 + 2 = 4 spaces, so even the
                // widest cell is followed by two.
                cell.append(widths[c] - cell.size() + 2, ' ');
            }
            line += cell;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void PrintJson(std::FILE* out, const CImageObjList& records) {
    static const std::array<const char*, kColumns> kKeys = {
        "file", "image", "family", "version", "media", "features", "size"};
    std::fprintf(out, "[");
    for (int i = 0; i < records.GetSize(); ++i) {
        const Row row = RowOf(*records.GetObjectAt(i));
        // Putting the comma before a record, except the first, leaves no trailing comma, which
        // JSON forbids.
        std::fprintf(out, "%s\n  {", i == 0 ? "" : ",");
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::string value = c + 1 == kColumns ? row[c] : JsonString(row[c]);
            std::fprintf(out, "%s\"%s\": %s", c == 0 ? "" : ", ", kKeys[c], value.c_str());
        }
        std::fprintf(out, "}");
    }
    std::fprintf(out, "%s]\n", records.GetSize() == 0 ? "" : "\n");
}

}  // namespace vexlo::tool

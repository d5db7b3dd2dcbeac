// Files made in code for the image tests: each format's header and data, laid out as its
// writers lay them out, so that a test states only what it varies.
#pragma once

#include "picture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace files {

using picture::Bytes;

// A BMP of the given depth and colour count; rows given bottom row first, padded as the file
// format pads them.
inline Bytes Bmp(int width, int height, int bits, uint32_t colorsUsed, const std::vector<uint32_t>& table,
                 const std::vector<std::vector<uint8_t>>& rows, uint32_t compression = 0)
{
    // The fields up to here come to 54 bytes, 14 of file header and 40 of info header, and the
    // padding below relies on that sum. The file size field stays zero; the data offset is zero
    // too until it is patched.
    Bytes b;
    b.text("BM").le32(0).le32(0).le32(0);
    b.le32(40).le32(static_cast<uint32_t>(width)).le32(static_cast<uint32_t>(height)).le16(1).le16(bits);
    b.le32(compression).le32(0).le32(0).le32(0).le32(colorsUsed).le32(0);
    for (uint32_t c : table) {
        // An entry given as 0xRRGGBB is stored blue, green, red and a zero byte, so each takes
        // four bytes.
        b.u8(c & 0xff).u8((c >> 8) & 0xff).u8((c >> 16) & 0xff).u8(0);
    }
    uint32_t offBits = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; i++) {
        // The pixel offset at bytes 10 to 13 can only be filled in once the table is written: 54
        // without a table, 62 with two entries.
        b.b[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
    }
    for (const auto& row : rows) {
        b.b.insert(b.b.end(), row.begin(), row.end());
        // Padding counts from the start of the pixels, not of the file: a row of 9 bytes gets 3
        // zeros to reach 12.
        while ((b.size() - 54 - table.size() * 4) % 4) {
            b.u8(0);
        }
    }
    return b;
}

inline Bytes Pcx(int width, int height, int version = 5, int bitsPerPlane = 8, int planes = 3, int bytesPerLine = -1)
{
    Bytes b;
    // The last two numbers are the inclusive right and bottom edges, hence the minus one.
    b.u8(10).u8(version).u8(1).u8(bitsPerPlane).le16(0).le16(0).le16(width - 1).le16(height - 1);
    b.zeros(65 - b.size());
    // Planes must land at byte 65, with the line length after it. A negative bytesPerLine means
    // the width; zero is written as zero.
    b.u8(planes).le16(bytesPerLine < 0 ? width : bytesPerLine);
    b.zeros(128 - b.size());
    return b;
}

inline Bytes Tga(int mapType, int imageType, int width, int height, int depth, int descriptor = 0,
                 int mapLength = 0, int entryBits = 0, int firstEntry = 0)
{
    // Gives the 18 byte header alone, with an id length of 0, so a colour map or pixels can be
    // appended directly.
    Bytes b;
    b.u8(0).u8(mapType).u8(imageType).le16(firstEntry).le16(mapLength).u8(entryBits);
    b.le16(0).le16(0).le16(width).le16(height).u8(depth).u8(descriptor);
    return b;
}

inline Bytes SgiHeader(int storage, int width, int height, int channels, int bytesPerChannel = 1)
{
    Bytes b;
    b.be16(474).u8(storage).u8(bytesPerChannel).be16(3).be16(width).be16(height).be16(channels);
    // The fields take 12 bytes, all big-endian; zeros fill the header to 512, where the data
    // starts.
    b.zeros(512 - b.size());
    return b;
}

// Type 3 values are written as two bytes, type 4 as four and any other type as one.
struct Tag {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
};

// A TIFF of one directory; strips are placed after the directory and StripOffsets made for
// them. Numbers in the chosen byte order.
inline Bytes Tiff(bool bigEndian, std::vector<Tag> tags, const std::vector<std::vector<uint8_t>>& strips)
{
    auto u16 = [&](Bytes& b, uint32_t v) -> Bytes& { return bigEndian ? b.be16(v) : b.le16(v); };
    auto u32 = [&](Bytes& b, uint32_t v) -> Bytes& { return bigEndian ? b.be32(v) : b.le32(v); };
    std::vector<uint32_t> offsets;
    // Added empty before the sort and the size sum, because its offsets depend on a directory size
    // that must already count this entry.
    tags.push_back({273, 4, {}});
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    size_t dirSize = 2 + tags.size() * 12 + 4;
    // Values that do not fit an entry go after the directory, then the strips.
    size_t extra = 8 + dirSize;
    std::vector<size_t> valueAt(tags.size(), 0);
    size_t stripsAt = extra;
    for (size_t i = 0; i < tags.size(); i++) {
        // Tag 273 has no values yet, so its length is taken from the number of strips.
        size_t n = tags[i].tag == 273 ? strips.size() : tags[i].values.size();
        size_t bytes = n * (tags[i].type == 3 ? 2 : tags[i].type == 4 ? 4 : 1);
        // With the four entries of RgbTags and one strip, the directory is 66 bytes, so the three
        // 16-bit values of tag 258 go to 74 and the strip to 80.
        if (bytes > 4) {
            valueAt[i] = stripsAt;
            stripsAt += bytes;
        }
    }
    size_t at = stripsAt;
    for (const auto& s : strips) {
        offsets.push_back(static_cast<uint32_t>(at));
        at += s.size();
    }
    Bytes b;
    b.text(bigEndian ? "MM" : "II");
    u16(b, 42);
    u32(b, 8);
    u16(b, static_cast<uint32_t>(tags.size()));
    Bytes values;
    for (size_t i = 0; i < tags.size(); i++) {
        Tag& t = tags[i];
        if (t.tag == 273) {
            t.values = offsets;
        }
        u16(b, t.tag);
        u16(b, t.type);
        u32(b, static_cast<uint32_t>(t.values.size()));
        Bytes v;
        for (uint32_t x : t.values) {
            if (t.type == 3) {
                u16(v, x);
            } else if (t.type == 4) {
                u32(v, x);
            } else {
                v.u8(x);
            }
        }
        // Must agree with the test in the sizing pass, and values must be appended in the same tag
        // order, or the planned offsets point at the wrong bytes.
        if (v.size() > 4) {
            u32(b, static_cast<uint32_t>(valueAt[i]));
            values.b.insert(values.b.end(), v.b.begin(), v.b.end());
        } else {
            // Short values sit at the front of the four byte field in either byte order, so the
            // zeros follow them.
            v.zeros(4 - v.size());
            b.b.insert(b.b.end(), v.b.begin(), v.b.end());
        }
    }
    u32(b, 0);
    b.b.insert(b.b.end(), values.b.begin(), values.b.end());
    for (const auto& s : strips) {
        b.b.insert(b.b.end(), s.begin(), s.end());
    }
    return b;
}

// Leaves out tag 273, which Tiff adds itself. Extra tags may come in any order since Tiff sorts
// them, but one that repeats a tag here does not replace it.
inline std::vector<Tag> RgbTags(uint32_t width, uint32_t height, std::vector<Tag> more = {})
{
    std::vector<Tag> tags = {{256, 3, {width}}, {257, 4, {height}}, {258, 3, {8, 8, 8}}, {262, 3, {2}}};
    tags.insert(tags.end(), more.begin(), more.end());
    return tags;
}

} // namespace files

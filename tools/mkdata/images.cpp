// Writers of the image formats the engine reads: BMP, PCX, TGA, PPM, SGI, TIFF, IFF and 3DF.
// Each writes the common, standard form of its format, so other programs read the files too.
#include "mkdata.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// Turns in-memory pictures into complete image files, each returned as a byte buffer for the
// caller to store. Writers that take Picture work from RGB pixels, while those that take
// BytePicture work from palette indices and pass through FullPalette. An encoder writes its header
// first, then its pixel rows, and goes back to patch sizes or offsets it could not know in
// advance. The run-length and LZW coders keep no state between calls, so rows and strips decode
// independently. HalvePicture and MipChain prepare the level list that Encode3df writes. Format
// limits on picture width are checked with assert, so builds with NDEBUG do not enforce them.
constexpr uint32_t TIFF_SHORT = 3;
constexpr uint32_t TIFF_LONG = 4;
constexpr uint32_t TIFF_ASCII = 2;
constexpr uint32_t TIFF_RATIONAL = 5;

// A row of the picture's colour planes, red, green or blue.
uint8_t Channel(const Rgb& c, int channel)
{
    return channel == 0 ? c.r : channel == 1 ? c.g : c.b;
}

// Palette padded to 256 entries; a grey ramp when the picture has none.
std::vector<Rgb> FullPalette(const BytePicture& picture)
{
    // Works on a copy, so the caller's picture keeps its own palette. With no palette the ramp
    // maps each index to the grey of the same value.
    std::vector<Rgb> palette = picture.palette;
    if (palette.empty()) {
        for (int i = 0; i < 256; ++i) {
            palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        }
    }
    // Both callers write a colour table of fixed size, so the result must have exactly 256
    // entries. Short palettes gain black entries, and longer ones are cut.
    palette.resize(256, Rgb{0, 0, 0});
    return palette;
}

// Writes the 14-byte file header and the 40-byte info header; the caller must follow with exactly
// the palette and rows declared here. rowBytes has to be the stored row length, including any
// padding, because the file size is computed from it.
void BmpHeaders(ByteWriter& w, int width, int height, int bits, uint32_t colours, uint32_t rowBytes)
{
    // Each palette entry takes four bytes. With 0 colours the pixels start at 54, with 256 at 54 +
    // 1024 = 1078.
    uint32_t offBits = 14 + 40 + colours * 4;
    uint32_t imageSize = rowBytes * uint32_t(height);
    w.Text("BM");
    w.U32LE(offBits + imageSize);
    w.U32LE(0);
    w.U32LE(offBits);
    w.U32LE(40);
    w.U32LE(uint32_t(width));
    w.U32LE(uint32_t(height)); // positive: bottom row first
    w.U16LE(1);
    w.U16LE(uint32_t(bits));
    w.U32LE(0);
    w.U32LE(imageSize);
    w.U32LE(2835); // 72 dots per inch
    w.U32LE(2835);
    w.U32LE(colours);
    w.U32LE(colours);
}

// One TGA or SGI-style run-length row: packets of at most 128 (TGA) pixels.
void TgaRunLengthRow(ByteWriter& w, const Rgb* row, int width)
{
    int x = 0;
    while (x < width) {
        int run = 1;
        // The packet header has seven bits for the length minus one, hence the limit of 128. A run
        // also stops at the end of the row, so no packet spans two rows.
        while (x + run < width && run < 128 && row[x + run] == row[x]) {
            ++run;
        }
        if (run >= 2) {
            // The top bit marks a repeat packet. Five equal pixels give 0x84 followed by one pixel
            // in blue, green, red order.
            w.U8(0x80 | (run - 1));
            w.U8(row[x].b);
            w.U8(row[x].g);
            w.U8(row[x].r);
            x += run;
            continue;
        }
        // A raw packet up to the next pair of equal pixels.
        int n = 1;
        // The scan looks one pixel ahead so that a coming pair starts a repeat packet. For A B C C
        // it stops at n = 2, giving a raw packet of A B, and the next pass codes C C as a run. The
        // check against width keeps the lookahead inside the row.
        while (x + n < width && n < 128 && !(x + n + 1 < width && row[x + n] == row[x + n + 1])) {
            ++n;
        }
        w.U8(n - 1);
        for (int i = 0; i < n; ++i) {
            w.U8(row[x + i].b);
            w.U8(row[x + i].g);
            w.U8(row[x + i].r);
        }
        x += n;
    }
}

// SGI run-length row of one channel: count bytes with the top bit for literal runs.
void SgiRunLengthRow(Bytes& out, const uint8_t* values, int width)
{
    // Values 9 9 9 9 1 2 become 04 09 82 01 02 00. Counts stop at 127 because only seven bits hold
    // them, and runs shorter than three go into literals, where a pair costs no more than it would
    // as a run.
    int x = 0;
    while (x < width) {
        int run = 1;
        while (x + run < width && run < 127 && values[x + run] == values[x]) {
            ++run;
        }
        if (run >= 3) {
            out.push_back(uint8_t(run));
            out.push_back(values[x]);
            x += run;
            continue;
        }
        int n = 1;
        // The literal ends just before three equal values, the shortest run worth coding. Near the
        // row's end, where three values no longer fit, the rest joins the literal.
        while (x + n < width && n < 127 &&
               !(x + n + 2 < width && values[x + n] == values[x + n + 1] && values[x + n] == values[x + n + 2])) {
            ++n;
        }
        out.push_back(uint8_t(0x80 | n));
        out.insert(out.end(), values + x, values + x + n);
        x += n;
    }
    // A zero count ends the row. It is part of the packed size that EncodeSgi stores in its length
    // table.
    out.push_back(0);
}

// TIFF numbers in the file's byte order.
struct TiffWriter {
    ByteWriter w;
    bool big;

    void U16(uint32_t v) { big ? w.U16BE(v) : w.U16LE(v); }
    void U32(uint32_t v) { big ? w.U32BE(v) : w.U32LE(v); }
    // TIFF wants offsets to fall on even bytes, so call this before taking the offset of anything
    // that follows data of odd length.
    void Align()
    {
        if (w.Size() & 1) {
            w.U8(0);
        }
    }
};

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value; // the value itself (SHORT or LONG, count 1) or an offset
};

} // namespace

Bytes EncodeBmp24(const Picture& picture)
{
    uint32_t rowBytes = uint32_t(picture.width) * 3;
    assert(rowBytes % 4 == 0 && "24-bit BMP rows must need no padding");
    ByteWriter w;
    BmpHeaders(w, picture.width, picture.height, 24, 0, rowBytes);
    // The positive height in the header promises the bottom row first, so the rows are walked
    // backwards.
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgb& c = picture.At(x, y);
            w.U8(c.b);
            w.U8(c.g);
            w.U8(c.r);
        }
    }
    return w.bytes;
}

// Pixels are stored as palette indices, one byte each, so a row's byte count equals the width and
// the width must be a multiple of four.
Bytes EncodeBmp8(const BytePicture& picture)
{
    assert(picture.width % 4 == 0 && "8-bit BMP rows must need no padding");
    ByteWriter w;
    BmpHeaders(w, picture.width, picture.height, 8, 256, uint32_t(picture.width));
    for (const Rgb& c : FullPalette(picture)) {
        w.U8(c.b);
        w.U8(c.g);
        w.U8(c.r);
        // BMP palette entries are four bytes long, and the fourth is reserved.
        w.U8(0);
    }
    for (int y = picture.height - 1; y >= 0; --y) {
        w.Append(&picture.values[size_t(y) * size_t(picture.width)], size_t(picture.width));
    }
    return w.bytes;
}

Bytes EncodePcx(const Picture& picture)
{
    assert(picture.width % 2 == 0 && "PCX plane lines are padded to even lengths");
    ByteWriter w;
    w.U8(10); // ZSoft
    w.U8(5);  // version 3.0 with palette information
    w.U8(1);  // run-length encoded
    w.U8(8);  // bits per pixel per plane
    w.U16LE(0);
    w.U16LE(0);
    // PCX stores the last column and row, not the size, so a width of 320 is written as 319.
    w.U16LE(uint32_t(picture.width - 1));
    w.U16LE(uint32_t(picture.height - 1));
    w.U16LE(72);
    w.U16LE(72);
    w.Zeros(48); // 16-colour palette, unused at 24 bits
    w.U8(0);
    w.U8(3); // planes
    w.U16LE(uint32_t(picture.width));
    w.U16LE(1); // colour palette information
    w.U16LE(0);
    w.U16LE(0);
    w.Zeros(54);
    assert(w.Size() == 128);
    std::vector<uint8_t> line(size_t(picture.width));
    for (int y = 0; y < picture.height; ++y) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int x = 0; x < picture.width; ++x) {
                line[size_t(x)] = Channel(picture.At(x, y), plane);
            }
            // Runs stay inside their plane line, as every PCX reader expects.
            size_t x = 0;
            while (x < line.size()) {
                size_t run = 1;
                // The count shares its byte with the two marker bits, leaving six bits and a
                // maximum of 63.
                while (x + run < line.size() && run < 63 && line[x + run] == line[x]) {
                    ++run;
                }
                // A byte of 0xC0 or above would be read as a count, so even a single one needs a
                // count of 1 before it. A lone C8 becomes C1 C8, three 05 become C3 05, and a lone
                // 07 stays 07.
                if (run > 1 || line[x] >= 0xC0) {
                    w.U8(0xC0 | uint32_t(run));
                }
                w.U8(line[x]);
                x += run;
            }
        }
    }
    return w.bytes;
}

Bytes EncodeTga(const Picture& picture, bool runLength, bool topRowFirst)
{
    ByteWriter w;
    w.U8(0);                      // no ID field
    w.U8(0);                      // no colour map
    w.U8(runLength ? 10 : 2);     // true colour
    w.Zeros(5);                   // colour map: first entry, length, entry size
    w.U16LE(0);                   // x origin
    w.U16LE(0);                   // y origin
    w.U16LE(uint32_t(picture.width));
    w.U16LE(uint32_t(picture.height));
    w.U8(24);
    // Bit 0x20 tells readers that the first stored row is the top one. It must agree with the row
    // order chosen in the loop below.
    w.U8(topRowFirst ? 0x20 : 0x00);
    for (int i = 0; i < picture.height; ++i) {
        int y = topRowFirst ? i : picture.height - 1 - i;
        const Rgb* row = &picture.pixels[size_t(y) * size_t(picture.width)];
        if (runLength) {
            TgaRunLengthRow(w, row, picture.width);
        } else {
            for (int x = 0; x < picture.width; ++x) {
                w.U8(row[x].b);
                w.U8(row[x].g);
                w.U8(row[x].r);
            }
        }
    }
    return w.bytes;
}

Bytes EncodePpm(const Picture& picture, bool binary)
{
    // The line after the magic is a comment: readers of this world drop that line whole.
    char header[96];
    std::snprintf(header, sizeof header, "%s\n# kelvo-mkdata\n%d %d\n255\n", binary ? "P6" : "P3",
                  picture.width, picture.height);
    ByteWriter w;
    w.Text(header);
    if (binary) {
        for (const Rgb& c : picture.pixels) {
            w.U8(c.r);
            w.U8(c.g);
            w.U8(c.b);
        }
        return w.bytes;
    }
    for (int y = 0; y < picture.height; ++y) {
        std::string line;
        for (int x = 0; x < picture.width; ++x) {
            const Rgb& c = picture.At(x, y);
            char sample[16];
            std::snprintf(sample, sizeof sample, "%d %d %d", c.r, c.g, c.b);
            // Plain PPM lines should not exceed 70 characters. The extra 1 counts the joining
            // space, so a line holds at most 69 characters before its newline, and a pixel's three
            // samples are never split.
            if (!line.empty() && line.size() + std::strlen(sample) + 1 > 69) {
                w.Text(line + "\n");
                line.clear();
            }
            line += line.empty() ? sample : std::string(" ") + sample;
        }
        w.Text(line + "\n");
    }
    return w.bytes;
}

Bytes EncodeSgi(const Picture& picture, bool runLength)
{
    const int channels = 3;
    ByteWriter w;
    w.U16BE(474);
    w.U8(runLength ? 1 : 0);
    w.U8(1); // bytes per channel value
    w.U16BE(3);
    w.U16BE(uint32_t(picture.width));
    w.U16BE(uint32_t(picture.height));
    w.U16BE(channels);
    w.U32BE(0);   // pixmin
    w.U32BE(255); // pixmax
    w.U32BE(0);
    w.FixedText("kelvo-mkdata", 80);
    w.U32BE(0); // normal colour map
    // The SGI header is a fixed 512 bytes, so the filler is computed from what has been written so
    // far.
    w.Zeros(512 - w.Size());
    std::vector<uint8_t> values(size_t(picture.width));
    // Fills the shared values buffer with one channel of one row. Each call overwrites the last,
    // so the row must be written or packed before the next call.
    auto fillRow = [&](int channel, int fileRow) {
        int y = picture.height - 1 - fileRow; // SGI rows run from the bottom up
        for (int x = 0; x < picture.width; ++x) {
            values[size_t(x)] = Channel(picture.At(x, y), channel);
        }
    };
    if (!runLength) {
        // Channels are stored whole, one after another: all red rows, then all green, then all
        // blue.
        for (int c = 0; c < channels; ++c) {
            for (int row = 0; row < picture.height; ++row) {
                fillRow(c, row);
                w.Append(values.data(), values.size());
            }
        }
        return w.bytes;
    }
    size_t rows = size_t(channels) * size_t(picture.height);
    size_t tableStart = w.Size();
    // Reserves two tables of four-byte entries, one per row and channel. They are filled in as the
    // rows are packed, since packed sizes are not known earlier.
    w.Zeros(rows * 8); // start table, then length table
    for (int c = 0; c < channels; ++c) {
        for (int row = 0; row < picture.height; ++row) {
            fillRow(c, row);
            Bytes packed;
            SgiRunLengthRow(packed, values.data(), picture.width);
            size_t entry = size_t(c) * size_t(picture.height) + size_t(row);
            // The offset must be taken before the row is appended. With a height of 4 there are 12
            // entries per table; channel 1, row 2 is entry 6, so its start goes to 512 + 24 = 536
            // and its length to 512 + 72 = 584.
            w.PatchU32BE(tableStart + entry * 4, uint32_t(w.Size()));
            w.PatchU32BE(tableStart + (rows + entry) * 4, uint32_t(packed.size()));
            w.Append(packed);
        }
    }
    return w.bytes;
}

// Codes one block on its own, for both TIFF and IFF rows. The bytes 1 2 2 3 3 3 become 02 01 02 02
// FE 03: a literal of three, then a run of three. Empty input gives empty output.
Bytes PackBitsEncode(const uint8_t* data, size_t size)
{
    Bytes out;
    size_t i = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && data[i + run] == data[i]) {
            ++run;
        }
        // A pair is coded as a run only at the very end, where it takes two bytes instead of the
        // three a new literal needs. Elsewhere it opens a literal that may continue past it.
        if (run >= 3 || (run == 2 && i + run == size)) {
            // Runs of 2 to 128 give header bytes 255 down to 129. The value 128, which PackBits
            // decoders skip as a no-op, is never produced.
            out.push_back(uint8_t(257 - run)); // -(run - 1)
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t n = run;
        while (i + n < size && n < 128 &&
               !(i + n + 2 < size && data[i + n] == data[i + n + 1] && data[i + n] == data[i + n + 2])) {
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), data + i, data + i + n);
        i += n;
    }
    return out;
}

Bytes LzwEncode(const uint8_t* data, size_t size)
{
    // Codes as TIFF writes them: most significant bit first, clear first, end last, the width
    // growing one code earlier than the table strictly needs (the decoder lags one entry).
    constexpr int CLEAR = 256;
    constexpr int END = 257;
    constexpr int FIRST = 258;
    constexpr int LIMIT = 4094;
    constexpr int HASH_SIZE = 8192;
    struct Slot {
        int key;  // prefix code << 8 | byte, -1 when empty
        int code;
    };
    std::vector<Slot> table(HASH_SIZE);
    ByteWriter w;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    int width = 9;
    int next = FIRST;
    // Appends one code at the current width and writes out the full bytes. Fewer than 8 bits are
    // left over between calls, so at most 19 are pending with a 12-bit code; older bits above them
    // are masked off.
    auto put = [&](int code) {
        bitBuffer = (bitBuffer << width) | uint32_t(code);
        bitCount += width;
        while (bitCount >= 8) {
            w.U8((bitBuffer >> (bitCount - 8)) & 0xFF);
            bitCount -= 8;
        }
    };
    // Forgets all strings and returns to 9-bit codes. In grow the clear code has to be put first,
    // because the decoder still reads it at the old width.
    auto reset = [&]() {
        for (Slot& s : table) {
            s.key = -1;
        }
        next = FIRST;
        width = 9;
    };
    // Run after each new table entry. When code 511 has been assigned, next becomes 512 and the
    // following codes take 10 bits. At 4094 the table is cleared instead, so widths never pass 12
    // bits.
    auto grow = [&]() {
        ++next;
        if (next == LIMIT) {
            put(CLEAR);
            reset();
        } else if (next > (1 << width) - 1 && width < 12) {
            ++width;
        }
    };
    reset();
    put(CLEAR);
    if (size > 0) {
        int prefix = data[0];
        for (size_t i = 1; i < size; ++i) {
            // A string is identified by the code of its prefix and one more byte, so the table
            // never stores the bytes themselves.
            int key = (prefix << 8) | data[i];
            size_t h = (size_t(key) * 2654435761u) % HASH_SIZE;
            // Linear probing ends because the table is never full: codes 258 to 4093 fill at most
            // 3836 of the 8192 slots before a reset.
            while (table[h].key != -1 && table[h].key != key) {
                h = (h + 1) % HASH_SIZE;
            }
            if (table[h].key == key) {
                prefix = table[h].code;
                continue;
            }
            // The longest known string ends here. Its code goes out first, then the string
            // extended by data[i] is entered, and matching restarts from that byte alone.
            put(prefix);
            table[h].key = key;
            table[h].code = next;
            grow();
            prefix = data[i];
        }
        put(prefix);
        // The decoder adds an entry for this last code too, which may widen the end code or
        // fill the table.
        ++next;
        if (next == LIMIT) {
            put(CLEAR);
            // Only the end code follows, so the width is reset while the string table can be left
            // as it is.
            width = 9;
        } else if (next > (1 << width) - 1 && width < 12) {
            ++width;
        }
    }
    put(END);
    if (bitCount > 0) {
        // Shifts the remaining bits to the top of a last byte and fills the rest with zeros.
        w.U8((bitBuffer << (8 - bitCount)) & 0xFF);
    }
    return w.bytes;
}

Bytes EncodeTiff(const Picture& picture, TiffCompression compression, bool bigEndian)
{
    TiffWriter t{{}, bigEndian};
    t.w.Text(bigEndian ? "MM" : "II");
    t.U16(42);
    t.U32(0); // directory offset, patched below

    const uint32_t rowBytes = uint32_t(picture.width) * 3;
    // Aims at strips of about 8 KB of raw data, with at least one row each. A width of 100 gives
    // 300-byte rows and 27 rows per strip. The width must not be zero, as it is the divisor here.
    const uint32_t rowsPerStrip = rowBytes >= 8192 ? 1 : 8192 / rowBytes;
    std::vector<uint32_t> offsets, counts;
    std::vector<uint8_t> raw;
    for (int y0 = 0; y0 < picture.height; y0 += int(rowsPerStrip)) {
        int y1 = y0 + int(rowsPerStrip) < picture.height ? y0 + int(rowsPerStrip) : picture.height;
        raw.clear();
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const Rgb& c = picture.At(x, y);
                raw.push_back(c.r);
                raw.push_back(c.g);
                raw.push_back(c.b);
            }
        }
        Bytes strip;
        if (compression == TiffCompression::LZW) {
            strip = LzwEncode(raw.data(), raw.size());
        } else if (compression == TiffCompression::PACKBITS) {
            for (int y = 0; y < y1 - y0; ++y) { // PackBits packs each row on its own
                // Runs must not cross a row boundary in TIFF, so the rows are coded separately and
                // then joined.
                Bytes row = PackBitsEncode(&raw[size_t(y) * rowBytes], rowBytes);
                strip.insert(strip.end(), row.begin(), row.end());
            }
        } else {
            strip = raw;
        }
        // The padding goes in before the offset is recorded, so it belongs to no strip and the
        // byte counts hold packed data only.
        t.Align();
        offsets.push_back(uint32_t(t.w.Size()));
        counts.push_back(uint32_t(strip.size()));
        t.w.Append(strip);
    }

    t.Align();
    // Three shorts take six bytes and do not fit the four-byte value field of an entry, so they
    // are stored here and reached by offset.
    uint32_t bitsAt = uint32_t(t.w.Size());
    for (int i = 0; i < 3; ++i) {
        t.U16(8);
    }
    t.Align();
    uint32_t resolutionAt = uint32_t(t.w.Size());
    t.U32(72);
    t.U32(1);
    const char software[] = "kelvo-mkdata";
    uint32_t softwareAt = uint32_t(t.w.Size());
    // sizeof counts the closing zero, which TIFF text must include: 13 bytes in all, hence the
    // alignment after it.
    t.w.Append(software, sizeof software);
    t.Align();
    // One strip keeps its offset and count inside the entry itself.
    uint32_t stripCount = uint32_t(offsets.size());
    uint32_t offsetsAt = offsets[0];
    uint32_t countsAt = counts[0];
    if (stripCount > 1) {
        offsetsAt = uint32_t(t.w.Size());
        for (uint32_t v : offsets) {
            t.U32(v);
        }
        countsAt = uint32_t(t.w.Size());
        for (uint32_t v : counts) {
            t.U32(v);
        }
    }
    uint32_t compressionValue = compression == TiffCompression::LZW ? 5 : compression == TiffCompression::PACKBITS ? 32773 : 1;
    // TIFF requires directory entries in ascending tag order, so a new tag must be inserted at its
    // place. The count written before them follows from the array size.
    const TiffEntry entries[] = {
        {256, TIFF_LONG, 1, uint32_t(picture.width)},
        {257, TIFF_LONG, 1, uint32_t(picture.height)},
        {258, TIFF_SHORT, 3, bitsAt},
        {259, TIFF_SHORT, 1, compressionValue},
        {262, TIFF_SHORT, 1, 2}, // RGB
        {273, TIFF_LONG, stripCount, offsetsAt},
        {277, TIFF_SHORT, 1, 3},
        {278, TIFF_LONG, 1, rowsPerStrip},
        {279, TIFF_LONG, stripCount, countsAt},
        {282, TIFF_RATIONAL, 1, resolutionAt},
        {283, TIFF_RATIONAL, 1, resolutionAt},
        {284, TIFF_SHORT, 1, 1}, // interleaved samples
        {296, TIFF_SHORT, 1, 2}, // inches
        {305, TIFF_ASCII, uint32_t(sizeof software), softwareAt},
    };
    t.Align();
    uint32_t directoryAt = uint32_t(t.w.Size());
    t.U16(uint32_t(sizeof entries / sizeof entries[0]));
    for (const TiffEntry& e : entries) {
        t.U16(e.tag);
        t.U16(e.type);
        t.U32(e.count);
        // In a big-endian file, writing the short as a 32-bit number would leave it in the last
        // two bytes, where readers do not look.
        if (e.type == TIFF_SHORT && e.count == 1) {
            t.U16(e.value); // a short sits in the first two bytes of the field
            t.U16(0);
        } else {
            t.U32(e.value);
        }
    }
    t.U32(0); // no further directory
    // The directory comes after the data it points to, so the header's offset at byte 4 can only
    // be set now.
    bigEndian ? t.w.PatchU32BE(4, directoryAt) : t.w.PatchU32LE(4, directoryAt);
    return t.w.bytes;
}

// Builds a FORM holding a header, a palette and the pixel body. Planar output splits each row into
// eight bit planes, and otherwise the rows hold one index per byte.
Bytes EncodeIff(const BytePicture& picture, bool planar, bool compressed)
{
    assert(picture.width % (planar ? 16 : 2) == 0 && "IFF rows must need no padding");
    ByteWriter w;
    w.Text("FORM");
    w.U32BE(0);
    w.Text(planar ? "ILBM" : "PBM ");

    w.Text("BMHD");
    w.U32BE(20);
    w.U16BE(uint32_t(picture.width));
    w.U16BE(uint32_t(picture.height));
    w.U16BE(0);
    w.U16BE(0);
    w.U8(8); // planes
    w.U8(0); // no mask
    w.U8(compressed ? 1 : 0);
    w.U8(0);
    w.U16BE(0); // transparent colour
    w.U8(1);    // pixel aspect
    w.U8(1);
    w.U16BE(uint32_t(picture.width));
    w.U16BE(uint32_t(picture.height));

    w.Text("CMAP");
    w.U32BE(768);
    for (const Rgb& c : FullPalette(picture)) {
        w.U8(c.r);
        w.U8(c.g);
        w.U8(c.b);
    }

    w.Text("BODY");
    size_t bodySizeAt = w.Size();
    w.U32BE(0);
    size_t bodyStart = w.Size();
    // Packs each line separately, so a decoder can stop at each line's end; in planar files a line
    // is one plane of one row.
    auto putLine = [&](const uint8_t* line, size_t size) {
        if (compressed) {
            w.Append(PackBitsEncode(line, size));
        } else {
            w.Append(line, size);
        }
    };
    const int planeBytes = picture.width / 8;
    std::vector<uint8_t> line(size_t(planar ? planeBytes : picture.width));
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = &picture.values[size_t(y) * size_t(picture.width)];
        if (!planar) {
            putLine(row, size_t(picture.width));
            continue;
        }
        for (int plane = 0; plane < 8; ++plane) {
            // The line buffer is reused for each plane and bits are only ever set in it, so it
            // must be cleared first.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < picture.width; ++x) {
                // Plane 0 holds the lowest bit of the index and the leftmost pixel takes the top
                // bit of a byte. A value of 5 at x = 3 sets 0x10 in the first byte of planes 0 and
                // 2.
                if ((row[x] >> plane) & 1) {
                    line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                }
            }
            putLine(line.data(), line.size());
        }
    }
    // Measured before the pad byte, since an IFF chunk's size leaves its padding out. The FORM
    // size, taken afterwards, includes it and omits only its own 8-byte header.
    size_t bodySize = w.Size() - bodyStart;
    w.PatchU32BE(bodySizeAt, uint32_t(bodySize));
    if (bodySize & 1) {
        w.U8(0);
    }
    w.PatchU32BE(4, uint32_t(w.Size() - 8));
    return w.bytes;
}

// Expects square levels ordered from largest to smallest, as MipChain returns them for a square
// picture with power-of-two sides. The header names the smallest size first, though the pixel data
// starts with the largest level.
Bytes Encode3df(const std::vector<Picture>& levels)
{
    assert(!levels.empty());
    char header[128];
    std::snprintf(header, sizeof header, "3df v1.0\nrgb565\nlod range: %d %d\naspect ratio: 1 1\n",
                  levels.back().width, levels.front().width);
    ByteWriter w;
    w.Text(header);
    for (const Picture& level : levels) {
        assert(level.width == level.height);
        for (const Rgb& c : level.pixels) {
            // Drops the low bits to fit 5, 6 and 5 bits into one big-endian word. Red 255, green
            // 128, blue 8 gives F800 + 0400 + 0001 = FC01.
            w.U16BE((uint32_t(c.r >> 3) << 11) | (uint32_t(c.g >> 2) << 5) | uint32_t(c.b >> 3));
        }
    }
    return w.bytes;
}

Picture HalvePicture(const Picture& picture)
{
    // Odd sizes round down, so a width of 5 gives 2 and the last column is not sampled. A side of
    // 1 stays 1.
    Picture half(picture.width > 1 ? picture.width / 2 : 1, picture.height > 1 ? picture.height / 2 : 1);
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            int sx = x * 2 < picture.width - 1 ? x * 2 : picture.width - 1;
            int sy = y * 2 < picture.height - 1 ? y * 2 : picture.height - 1;
            // With a side of 1 there is no neighbour, so the same pixel is counted twice and the
            // divisor of 4 still holds.
            int sx1 = sx + 1 < picture.width ? sx + 1 : sx;
            int sy1 = sy + 1 < picture.height ? sy + 1 : sy;
            const Rgb* q[4] = {&picture.At(sx, sy), &picture.At(sx1, sy), &picture.At(sx, sy1), &picture.At(sx1, sy1)};
            int r = 0, g = 0, b = 0;
            for (const Rgb* c : q) {
                r += c->r;
                g += c->g;
                b += c->b;
            }
            // Adding 2 rounds to the nearest value: a sum of 10 gives 3. The largest sum, 1020,
            // gives 255, so the result fits a byte.
            half.At(x, y) = {uint8_t((r + 2) / 4), uint8_t((g + 2) / 4), uint8_t((b + 2) / 4)};
        }
    }
    return half;
}

std::vector<Picture> MipChain(const Picture& top)
{
    std::vector<Picture> levels{top};
    // Only the width ends the loop, so a picture taller than it is wide can finish with a height
    // above 1. A width of 256 gives nine levels, the unchanged top included.
    while (levels.back().width > 1) {
        levels.push_back(HalvePicture(levels.back()));
    }
    return levels;
}

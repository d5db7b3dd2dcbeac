// SGI image files: a 512-byte big-endian header, then channel planes stored verbatim or as
// run-length encoded rows found through a table of row offsets. Rows are stored bottom row
// first, as an RgbImage holds them. Channel c fills byte 2 - c of each pixel.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t HEADER_SIZE = 512;
constexpr uint16_t SGI_MAGIC = 474;

// Decodes one run-length row starting at offset; row points at the channel's byte of the
// first pixel of an RgbImage row.
void DecodeSgiRow(const uint8_t* data, size_t size, size_t offset, int32_t width,
                  uint8_t* row)
{
    ByteCursor c = MakeCursor(data, size);
    CursorSeek(&c, offset);
    int32_t x = 0;
    for (;;) {
        int b = CursorNextByte(&c);
        int32_t n = b & 0x7F;
        if (b < 0 || n == 0) {
            return;
        }
        // Runs that reach past the row's end are cut there.
        int32_t fit = n < width - x ? n : width - x;
        if (b & 0x80) {
            size_t avail = CursorRemaining(&c);
            int32_t take = static_cast<size_t>(n) < avail ? n : static_cast<int32_t>(avail);
            const uint8_t* in = CursorTake(&c, static_cast<size_t>(take));
            int32_t m = fit < take ? fit : take;
            for (int32_t i = 0; i < m; i++) {
                row[(x + i) * 3] = in[i];
            }
            if (take < n) {
                return;
            }
        } else {
            int v = CursorNextByte(&c);
            if (v < 0) {
                return;
            }
            for (int32_t i = 0; i < fit; i++) {
                row[(x + i) * 3] = static_cast<uint8_t>(v);
            }
        }
        x += fit;
        if (x >= width) {
            return;
        }
    }
}

} // namespace

int DecodeSgiRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    if (size < HEADER_SIZE) {
        return 0;
    }
    ByteCursor c = MakeCursor(data, size);
    uint16_t magic = CursorU16BE(&c);
    uint8_t storage = CursorU8(&c);
    uint8_t bytesPerChannel = CursorU8(&c);
    CursorSkip(&c, 2);
    int32_t width = CursorU16BE(&c);
    int32_t height = CursorU16BE(&c);
    int32_t channels = CursorU16BE(&c);
    // Two-byte channel values would be read as pairs of pixels; such files are refused.
    if (magic != SGI_MAGIC || bytesPerChannel != 1 || channels < 1 ||
        !ImageSizeAllowed(limits, width, height, 3)) {
        return 0;
    }
    // Channels beyond blue (an alpha channel) have no place in an RgbImage.
    int32_t used = channels < 3 ? channels : 3;
    bool rle = storage == 1;
    if (rle) {
        // The table of row starts must lie inside the file, and so must every start in it.
        uint64_t tableBytes = static_cast<uint64_t>(channels) * height * 4;
        if (tableBytes > size - HEADER_SIZE) {
            return 0;
        }
        CursorSeek(&c, HEADER_SIZE);
        for (uint64_t i = 0; i < static_cast<uint64_t>(used) * height; i++) {
            if (CursorU32BE(&c) >= size) {
                return 0;
            }
        }
    }
    if (!StartRows(rows, limits, width, height, nullptr, 0, 0)) {
        return 0;
    }
    for (int32_t y = 0; y < height; y++) {
        uint8_t* row = BeginRow(rows, y);
        // Verbatim planes follow one another; what the file does not hold stays black.
        const uint8_t* lines[3] = {nullptr, nullptr, nullptr};
        size_t have[3] = {0, 0, 0};
        for (int32_t ch = 0; ch < used; ch++) {
            size_t index = static_cast<size_t>(ch) * height + y;
            if (rle) {
                ByteCursor t = MakeCursor(data, size);
                CursorSeek(&t, HEADER_SIZE + index * 4);
                DecodeSgiRow(data, size, CursorU32BE(&t), width, row + (2 - ch));
                continue;
            }
            ByteCursor v = MakeCursor(data, size);
            if (CursorSeek(&v, HEADER_SIZE + index * static_cast<size_t>(width))) {
                have[ch] = CursorRemaining(&v) < static_cast<size_t>(width) ? CursorRemaining(&v) : width;
                lines[ch] = CursorTake(&v, have[ch]);
            }
        }
        if (!rle && used == 3 && have[2] == static_cast<size_t>(width)) {
            // Whole lines of all three: interleaved in one pass.
            for (int32_t x = 0; x < width; x++) {
                row[x * 3] = lines[2][x];
                row[x * 3 + 1] = lines[1][x];
                row[x * 3 + 2] = lines[0][x];
            }
        } else {
            for (int32_t ch = 0; ch < used; ch++) {
                for (size_t x = 0; x < have[ch]; x++) {
                    row[x * 3 + (2 - ch)] = lines[ch][x];
                }
            }
        }
        EndRow(rows, y);
    }
    return FinishRows(rows);
}

int DecodeSgi(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodeSgiRows, data, size, limits, out);
}

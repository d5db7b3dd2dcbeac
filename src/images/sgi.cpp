// SGI image files: a 512-byte big-endian header, then channel planes stored verbatim or as
// run-length encoded rows found through tables of row offsets and lengths. Rows are stored
// bottom row first, as an RgbImage holds them. Channel c fills byte 2 - c of each pixel; a
// picture of one channel (or two: grey and alpha) is grey.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t HEADER_SIZE = 512;
constexpr uint16_t SGI_MAGIC = 474;

// Decodes one run-length row of `size` bytes; row points at the channel's byte of the first
// pixel of an RgbImage row.
void DecodeSgiRow(const uint8_t* data, size_t size, int32_t width, uint8_t* row)
{
    ByteCursor c = MakeCursor(data, size);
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
        SetFailure(size >= 2 && data[0] == 0x01 && data[1] == 0xDA ? "SGI: the file ends inside the header"
                                                                  : "SGI: not an SGI image file");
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
    if (magic != SGI_MAGIC) {
        SetFailure("SGI: not an SGI image file (no 474 at its start)");
        return 0;
    }
    // Two-byte channel values would be read as pairs of pixels; such files are refused.
    if (bytesPerChannel != 1) {
        SetFailure("SGI: channels of %u bytes are not read, only of one", bytesPerChannel);
        return 0;
    }
    if (channels < 1 || !ImageSizeAllowed(limits, width, height, 3)) {
        if (channels < 1) {
            SetFailure("SGI: a picture of no channels");
        } else {
            RefuseSize("SGI", width, height, limits);
        }
        return 0;
    }
    // Channels beyond blue (an alpha channel) have no place in an RgbImage; a grey picture's
    // one channel fills all three.
    int32_t used = channels < 3 ? 1 : 3;
    bool rle = storage == 1;
    uint64_t planeRows = static_cast<uint64_t>(channels) * height;
    if (rle) {
        // Both tables, of row starts and of row lengths, must lie inside the file, and every row
        // the picture uses in turn.
        if (planeRows * 8 > size - HEADER_SIZE) {
            SetFailure("SGI: the file ends inside its tables of rows");
            return 0;
        }
        CursorSeek(&c, HEADER_SIZE);
        for (uint64_t i = 0; i < static_cast<uint64_t>(used) * height; i++) {
            if (CursorU32BE(&c) >= size) {
                SetFailure("SGI: row %llu starts beyond the end of the file", static_cast<unsigned long long>(i));
                return 0;
            }
        }
    } else if (!DataCanHold("SGI", width, height, static_cast<uint64_t>(used) * height * width,
                            size - HEADER_SIZE)) {
        return 0;
    }
    if (!StartRows(rows, limits, width, height, nullptr, 0, 0)) {
        return 0;
    }
    for (int32_t y = 0; y < height; y++) {
        uint8_t* row = BeginRow(rows, y);
        // Verbatim planes follow one another.
        const uint8_t* lines[3] = {nullptr, nullptr, nullptr};
        for (int32_t ch = 0; ch < used; ch++) {
            size_t index = static_cast<size_t>(ch) * height + y;
            if (rle) {
                // A row is read within its own length, cut at the end of the file.
                ByteCursor t = MakeCursor(data, size);
                CursorSeek(&t, HEADER_SIZE + index * 4);
                size_t start = CursorU32BE(&t);
                CursorSeek(&t, HEADER_SIZE + (planeRows + index) * 4);
                size_t length = CursorU32BE(&t);
                length = length < size - start ? length : size - start;
                DecodeSgiRow(data + start, length, width, row + (2 - ch));
                continue;
            }
            lines[ch] = data + HEADER_SIZE + index * static_cast<size_t>(width);
        }
        if (!rle && used == 3) {
            for (int32_t x = 0; x < width; x++) {
                row[x * 3] = lines[2][x];
                row[x * 3 + 1] = lines[1][x];
                row[x * 3 + 2] = lines[0][x];
            }
        } else if (!rle) {
            for (int32_t x = 0; x < width; x++) {
                row[x * 3 + 2] = lines[0][x];
            }
        }
        if (used == 1) {
            for (int32_t x = 0; x < width; x++) {
                row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2];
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

// TGA files: colour-mapped (types 1 and 9) and true-colour (2 and 10) pictures of 8, 16 or 24
// bits, raw or run-length encoded; runs may go on from one row into the next.
#include "images/images_local.h"

#include <cstring>

namespace {

// One pixel value of 2 (5-5-5), 3 or 4 bytes as blue, green, red.
inline void ReadPixelValue(const uint8_t* p, int bytes, uint8_t* out)
{
    if (bytes == 2) {
        uint32_t v = p[0] | (p[1] << 8);
        out[0] = static_cast<uint8_t>((v & 0x1F) << 3);
        out[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
        out[2] = static_cast<uint8_t>((v >> 7) & 0xF8);
    } else {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    }
}

struct TgaSource {
    ByteCursor* cursor;
    int valueBytes;          // bytes of one value in the pixel data
    const uint8_t* colorMap; // null on the true-colour path
    int entryBytes;
    uint32_t firstEntry;
    uint32_t entryCount;
};

// The colour of one value of the pixel data. An index outside the map has no colour of its
// own and shows black.
inline void ColorOf(const TgaSource* s, const uint8_t* value, uint8_t* bgr)
{
    if (!s->colorMap) {
        ReadPixelValue(value, s->valueBytes, bgr);
        return;
    }
    uint32_t index = value[0];
    if (index < s->firstEntry || index - s->firstEntry >= s->entryCount) {
        bgr[0] = bgr[1] = bgr[2] = 0;
    } else {
        ReadPixelValue(s->colorMap + (index - s->firstEntry) * s->entryBytes, s->entryBytes, bgr);
    }
}

} // namespace

int DecodeTgaRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    ByteCursor c = MakeCursor(data, size);
    uint8_t idLength = CursorU8(&c);
    uint8_t mapType = CursorU8(&c);
    uint8_t imageType = CursorU8(&c);
    uint16_t firstEntry = CursorU16LE(&c);
    uint16_t mapLength = CursorU16LE(&c);
    uint8_t entryBits = CursorU8(&c);
    CursorSkip(&c, 4);
    int32_t width = CursorU16LE(&c);
    int32_t height = CursorU16LE(&c);
    uint8_t depth = CursorU8(&c);
    uint8_t descriptor = CursorU8(&c);
    if (c.failed || (depth != 8 && depth != 16 && depth != 24) ||
        !ImageSizeAllowed(limits, width, height, 3)) {
        return 0;
    }
    CursorSkip(&c, idLength);
    TgaSource source = {&c, depth / 8, nullptr, 0, firstEntry, mapLength};
    bool rle;
    if (mapType != 0) {
        // 15-bit entries are stored in two bytes like 16-bit ones. Indices are single bytes.
        source.entryBytes = (entryBits + 7) / 8;
        if ((imageType != 1 && imageType != 9) || depth != 8 || source.entryBytes < 2 ||
            source.entryBytes > 4) {
            return 0;
        }
        source.colorMap = CursorTake(&c, static_cast<size_t>(mapLength) * source.entryBytes);
        rle = imageType == 9;
    } else {
        // A true-colour value is a 16- or 24-bit colour.
        if ((imageType != 2 && imageType != 10) || depth == 8) {
            return 0;
        }
        rle = imageType == 10;
    }
    if (c.failed) {
        return 0;
    }
    if (!StartRows(rows, limits, width, height, nullptr, 0, 0)) {
        return 0;
    }
    // Pixels in file order, first pixel first, rows bottom first unless the descriptor says
    // top first. A packet may go on from one row into the next and is cut at the picture's
    // end; data that ends early leaves the rest black.
    bool topFirst = (descriptor & 0x20) != 0;
    size_t valueBytes = static_cast<size_t>(source.valueBytes);
    size_t packetLeft = 0;  // pixels of the current run-length packet still to come
    bool run = false;
    uint8_t runColour[3] = {0, 0, 0};
    bool ended = false;
    for (int32_t k = 0; k < height && !ended; k++) {
        int32_t y = topFirst ? height - 1 - k : k;
        uint8_t* p = BeginRow(rows, y);
        for (int32_t x = 0; x < width;) {
            size_t n = static_cast<size_t>(width - x);
            if (rle) {
                if (packetLeft == 0) {
                    int h = CursorNextByte(&c);
                    const uint8_t* value = nullptr;
                    run = h >= 0 && (h & 0x80) != 0;
                    if (run) {
                        value = CursorTake(&c, valueBytes);
                        if (value) {
                            ColorOf(&source, value, runColour);
                        }
                    }
                    if (h < 0 || (run && !value)) {
                        ended = true;
                        break;
                    }
                    packetLeft = static_cast<size_t>(h & 0x7F) + 1;
                }
                n = n < packetLeft ? n : packetLeft;
                packetLeft -= n;
            }
            uint8_t* at = p + static_cast<size_t>(x) * 3;
            if (run) {
                for (size_t i = 0; i < n; i++, at += 3) {
                    at[0] = runColour[0];
                    at[1] = runColour[1];
                    at[2] = runColour[2];
                }
            } else {
                // As many whole values as the data still holds.
                size_t have = CursorRemaining(&c) / valueBytes;
                size_t m = n < have ? n : have;
                const uint8_t* values = CursorTake(&c, m * valueBytes);
                for (size_t i = 0; i < m; i++, at += 3) {
                    ColorOf(&source, values + i * valueBytes, at);
                }
                if (m < n) {
                    ended = true;
                    break;
                }
            }
            x += static_cast<int32_t>(n);
        }
        EndRow(rows, y);
    }
    return FinishRows(rows);
}

int DecodeTga(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodeTgaRows, data, size, limits, out);
}

// TGA files: colour-mapped (types 1 and 9) and true-colour (2 and 10) pictures of 8, 16 or 24
// bits, raw or run-length encoded; runs may go on from one row into the next.
#include "images/images_local.h"

#include <cstring>

namespace {

// One pixel value of 2 (5-5-5) or 3 bytes as blue, green, red in the low three bytes.
inline uint32_t ColourOfValue(const uint8_t* p, int bytes)
{
    if (bytes == 2) {
        uint32_t v = p[0] | (p[1] << 8);
        return ((v & 0x1F) << 3) | (((v >> 2) & 0xF8) << 8) | (((v >> 7) & 0xF8) << 16);
    }
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

struct TgaSource {
    int valueBytes;        // bytes of one value in the pixel data
    bool colourMapped;
    uint32_t mapped[256];  // the colour of each index; an index outside the map shows black
};

// count values of the pixel data as blue, green, red pixels.
void ValuesToBgr(const TgaSource* s, const uint8_t* values, size_t count, uint8_t* out)
{
    if (s->colourMapped) {
        IndicesToBgr(values, count, s->mapped, out);
    } else if (s->valueBytes == 3) {
        std::memcpy(out, values, count * 3);  // already blue, green, red
    } else {
        for (size_t i = 0; i < count; i++, out += 3) {
            uint32_t c = ColourOfValue(values + i * 2, 2);
            out[0] = static_cast<uint8_t>(c);
            out[1] = static_cast<uint8_t>(c >> 8);
            out[2] = static_cast<uint8_t>(c >> 16);
        }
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
    TgaSource source = {depth / 8, mapType != 0, {}};
    bool rle;
    if (mapType != 0) {
        // 15-bit entries are stored in two bytes like 16-bit ones. Indices are single bytes.
        int entryBytes = (entryBits + 7) / 8;
        if ((imageType != 1 && imageType != 9) || depth != 8 || entryBytes < 2 || entryBytes > 4) {
            return 0;
        }
        const uint8_t* map = CursorTake(&c, static_cast<size_t>(mapLength) * entryBytes);
        for (uint32_t i = firstEntry; map && i < 256 && i - firstEntry < mapLength; i++) {
            source.mapped[i] = ColourOfValue(map + (i - firstEntry) * entryBytes, entryBytes == 2 ? 2 : 3);
        }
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
    uint32_t runColour = 0;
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
                            ValuesToBgr(&source, value, 1, p + static_cast<size_t>(x) * 3);
                            const uint8_t* at = p + static_cast<size_t>(x) * 3;
                            runColour = at[0] | (at[1] << 8) | (at[2] << 16);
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
                // Stored 4 bytes wide 3 bytes apart while a fourth byte is still inside the row.
                size_t i = 0;
                for (; i < n && x + i + 1 < static_cast<size_t>(width); i++, at += 3) {
                    std::memcpy(at, &runColour, 4);
                }
                for (; i < n; i++, at += 3) {
                    at[0] = static_cast<uint8_t>(runColour);
                    at[1] = static_cast<uint8_t>(runColour >> 8);
                    at[2] = static_cast<uint8_t>(runColour >> 16);
                }
            } else {
                // As many whole values as the data still holds.
                size_t have = CursorRemaining(&c) / valueBytes;
                size_t m = n < have ? n : have;
                ValuesToBgr(&source, CursorTake(&c, m * valueBytes), m, at);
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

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

int DecodeTga(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    *out = DecodedImage{nullptr, 0, 0};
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
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!AcceptImage(limits, width, height)) {
        return 0;
    }
    uint8_t* rgb = static_cast<uint8_t*>(MemAlloc(count * 3));
    if (!rgb) {
        return 0;
    }
    // Pixels in file order, first pixel first; data that ends early leaves the rest black.
    uint8_t* p = rgb;
    size_t done = 0;
    size_t valueBytes = static_cast<size_t>(source.valueBytes);
    while (done < count) {
        size_t n = count - done;
        bool run = false;
        if (rle) {
            int h = CursorNextByte(&c);
            if (h < 0) {
                break;
            }
            n = static_cast<size_t>(h & 0x7F) + 1;
            n = n < count - done ? n : count - done;
            run = (h & 0x80) != 0;
        }
        if (run) {
            const uint8_t* value = CursorTake(&c, valueBytes);
            if (!value) {
                break;
            }
            uint8_t bgr[3];
            ColorOf(&source, value, bgr);
            for (size_t i = 0; i < n; i++, p += 3) {
                p[0] = bgr[0];
                p[1] = bgr[1];
                p[2] = bgr[2];
            }
        } else {
            // As many whole values as the data still holds.
            size_t have = CursorRemaining(&c) / valueBytes;
            size_t m = n < have ? n : have;
            const uint8_t* values = CursorTake(&c, m * valueBytes);
            for (size_t i = 0; i < m; i++, p += 3) {
                ColorOf(&source, values + i * valueBytes, p);
            }
            if (m < n) {
                break;
            }
        }
        done += n;
    }
    if (descriptor & 0x20) {
        FlipRows(24, width, height, rgb);
    }
    *out = DecodedImage{rgb, width, height};
    return 1;
}

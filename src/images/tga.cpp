// TGA files: colour-mapped (types 1 and 9), true-colour (2 and 10) and grey (3 and 11)
// pictures, raw or run-length encoded; runs may go on from one row into the next. Rows are
// stored bottom row first unless the descriptor says top first, each left to right unless it
// says right to left.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t HEADER_SIZE = 18;
constexpr uint8_t TOP_FIRST = 0x20;
constexpr uint8_t RIGHT_TO_LEFT = 0x10;

enum TgaKind { MAPPED, TRUE_COLOUR, GREY };

struct TgaSource {
    TgaKind kind;
    int valueBytes;        // bytes of one value in the pixel data
    int outBytes;          // 3, or 4 with alpha
    uint32_t mapped[256];  // the colour of each index; an index outside the map shows black
};

// A 2-byte value (5-5-5, the top bit passed over) or a 3-byte one as blue, green, red in the
// low three bytes.
inline uint32_t ColourOfValue(const uint8_t* p, int bytes)
{
    if (bytes == 2) {
        uint32_t v = p[0] | (p[1] << 8);
        return ((v & 0x1F) << 3) | (((v >> 2) & 0xF8) << 8) | (((v >> 7) & 0xF8) << 16);
    }
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

// One value of the pixel data as a pixel: blue, green, red, and alpha in the top byte.
inline uint32_t PixelOfValue(const TgaSource* s, const uint8_t* v)
{
    switch (s->kind) {
    case MAPPED: return s->mapped[v[0]];
    case GREY: return v[0] * 0x010101u;
    default: break;
    }
    if (s->valueBytes == 4) {
        return v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24);
    }
    return ColourOfValue(v, s->valueBytes);
}

inline void StoreOut(uint8_t* at, uint32_t pixel, int outBytes)
{
    at[0] = static_cast<uint8_t>(pixel);
    at[1] = static_cast<uint8_t>(pixel >> 8);
    at[2] = static_cast<uint8_t>(pixel >> 16);
    if (outBytes == 4) {
        at[3] = static_cast<uint8_t>(pixel >> 24);
    }
}

// count values of the pixel data as pixels.
void ValuesToPixels(const TgaSource* s, const uint8_t* values, size_t count, uint8_t* out)
{
    if (s->kind == MAPPED) {
        IndicesToBgr(values, count, s->mapped, out);
    } else if (s->kind == TRUE_COLOUR && s->valueBytes == 3) {
        std::memcpy(out, values, count * 3);  // already blue, green, red
    } else if (s->kind == TRUE_COLOUR && s->valueBytes == 4) {
        std::memcpy(out, values, count * 4);  // and alpha
    } else {
        for (size_t i = 0; i < count; i++, out += s->outBytes) {
            StoreOut(out, PixelOfValue(s, values + i * s->valueBytes), s->outBytes);
        }
    }
}

// A run of n pixels of one value.
void RunToPixels(uint32_t pixel, int outBytes, size_t n, bool roomAfter, uint8_t* at)
{
    size_t i = 0;
    if (outBytes == 3) {
        // Stored 4 bytes wide 3 bytes apart while a fourth byte is still inside the row.
        for (; i + (roomAfter ? 0 : 1) < n; i++, at += 3) {
            std::memcpy(at, &pixel, 4);
        }
    }
    for (; i < n; i++, at += outBytes) {
        StoreOut(at, pixel, outBytes);
    }
}

void MirrorRow(uint8_t* row, int32_t width, int bytes)
{
    for (int32_t a = 0, b = width - 1; a < b; a++, b--) {
        uint8_t t[4];
        std::memcpy(t, row + a * bytes, static_cast<size_t>(bytes));
        std::memcpy(row + a * bytes, row + b * bytes, static_cast<size_t>(bytes));
        std::memcpy(row + b * bytes, t, static_cast<size_t>(bytes));
    }
}

} // namespace

int DecodeTgaRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    if (size < HEADER_SIZE) {
        SetFailure("TGA: the file ends inside the header");
        return 0;
    }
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
    int baseType = imageType & ~8;
    if (imageType == 0 || imageType > 11 || baseType > 3) {
        SetFailure(imageType == 0 ? "TGA: the file holds no picture (image type 0)"
                                  : "TGA: image type %u is not read", imageType);
        return 0;
    }
    TgaSource source = {};
    source.kind = baseType == 1 ? MAPPED : baseType == 2 ? TRUE_COLOUR : GREY;
    source.valueBytes = (depth + 7) / 8;
    source.outBytes = 3;
    bool depthOk = source.kind == MAPPED ? depth == 8
                 : source.kind == GREY   ? depth == 8
                                         : depth == 15 || depth == 16 || depth == 24 || depth == 32;
    if (!depthOk) {
        SetFailure("TGA: %s pictures of %u bits a pixel are not read",
                   source.kind == MAPPED ? "colour-mapped" : source.kind == GREY ? "grey" : "true-colour", depth);
        return 0;
    }
    // 32-bit colours carry alpha.
    if (source.kind == TRUE_COLOUR && depth == 32) {
        source.outBytes = 4;
    }
    if (width < 1 || height < 1 || !ImageSizeAllowed(limits, width, height, source.outBytes)) {
        RefuseSize("TGA", width, height, limits);
        return 0;
    }
    CursorSkip(&c, idLength);
    // A colour map beside a picture that does not index it is passed over. 15-bit entries are
    // stored in two bytes like 16-bit ones; the fourth byte of 32-bit entries is not used.
    int entryBytes = (entryBits + 7) / 8;
    if (mapType != 0) {
        if (source.kind == MAPPED && (entryBytes < 2 || entryBytes > 4)) {
            SetFailure("TGA: colour map entries of %u bits are not read", entryBits);
            return 0;
        }
        const uint8_t* map = CursorTake(&c, static_cast<size_t>(mapLength) * entryBytes);
        for (uint32_t i = firstEntry; map && source.kind == MAPPED && i < 256 && i - firstEntry < mapLength; i++) {
            source.mapped[i] = ColourOfValue(map + (i - firstEntry) * entryBytes, entryBytes == 2 ? 2 : 3);
        }
    } else if (source.kind == MAPPED) {
        SetFailure("TGA: a colour-mapped picture without a colour map");
        return 0;
    }
    if (c.failed) {
        SetFailure("TGA: the file ends inside the image ID or the colour map");
        return 0;
    }
    bool rle = imageType >= 9;
    size_t valueBytes = static_cast<size_t>(source.valueBytes);
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t needed = rle ? PackedBytes(pixels, 128, 1 + valueBytes) : pixels * valueBytes;
    if (!DataCanHold("TGA", width, height, needed, CursorRemaining(&c)) ||
        !StartRows(rows, limits, width, height, nullptr, 0, 0, source.outBytes == 4)) {
        return 0;
    }
    // Pixels in file order, first pixel first. A packet may go on from one row into the next
    // and is cut at the picture's end; data that ends early leaves the rest black.
    bool topFirst = (descriptor & TOP_FIRST) != 0;
    bool rightToLeft = (descriptor & RIGHT_TO_LEFT) != 0;
    size_t packetLeft = 0;  // pixels of the current run-length packet still to come
    bool run = false;
    uint32_t runPixel = 0;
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
                            runPixel = PixelOfValue(&source, value);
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
            uint8_t* at = p + static_cast<size_t>(x) * source.outBytes;
            if (run) {
                RunToPixels(runPixel, source.outBytes, n, x + static_cast<int32_t>(n) < width, at);
            } else {
                // As many whole values as the data still holds.
                size_t have = CursorRemaining(&c) / valueBytes;
                size_t m = n < have ? n : have;
                ValuesToPixels(&source, CursorTake(&c, m * valueBytes), m, at);
                if (m < n) {
                    ended = true;
                    break;
                }
            }
            x += static_cast<int32_t>(n);
        }
        if (rightToLeft) {
            MirrorRow(p, width, source.outBytes);
        }
        EndRow(rows, y);
    }
    return FinishRows(rows);
}

int DecodeTga(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodeTgaRows, data, size, limits, out);
}

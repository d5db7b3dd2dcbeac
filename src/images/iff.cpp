// IFF pictures: a FORM of type "PBM " (one byte per pixel, rows padded to an even length) or
// "ILBM" (bit planes, each plane line padded to 16 bits, an optional mask plane after the
// colour planes), raw or ByteRun1-compressed. Pictures of up to 8 planes index a CMAP colour
// table and become 8-bit DibImages; "deep" pictures of 24 planes (8 each of red, green and
// blue) become 24-bit ones.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t FORM_HEADER = 12;
constexpr uint8_t MASK_PLANE = 1;  // BMHD masking value of a picture with a mask plane

inline bool IdIs(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// ByteRun1 into out[0, cap) as one stream across rows. Returns the bytes written.
size_t DecodeByteRun1(const uint8_t* data, size_t size, uint8_t* out, size_t cap)
{
    ByteCursor c = MakeCursor(data, size);
    size_t at = 0;
    while (at < cap) {
        int control = CursorNextByte(&c);
        if (control < 0) {
            break;
        }
        int8_t n = static_cast<int8_t>(control);
        if (n == -128) {
            continue;  // no operation
        }
        if (n > 0) {
            size_t want = static_cast<size_t>(n) + 1;
            size_t take = want < CursorRemaining(&c) ? want : CursorRemaining(&c);
            take = take < cap - at ? take : cap - at;
            std::memcpy(out + at, CursorTake(&c, take), take);
            at += take;
            if (take < want && at < cap) {
                break;
            }
        } else {
            int v = CursorNextByte(&c);
            if (v < 0) {
                break;
            }
            size_t count = static_cast<size_t>(1 - n);
            count = count < cap - at ? count : cap - at;
            std::memset(out + at, v, count);
            at += count;
        }
    }
    return at;
}

// SPREAD[b] holds bit 7 - i of b in the lowest bit of its byte i: eight pixels' bits of one
// plane, one per byte.
struct SpreadTable {
    uint64_t bits[256];
    constexpr SpreadTable() : bits()
    {
        for (int b = 0; b < 256; b++) {
            for (int i = 0; i < 8; i++) {
                bits[b] |= static_cast<uint64_t>((b >> (7 - i)) & 1) << (8 * i);
            }
        }
    }
};
constexpr SpreadTable SPREAD;

} // namespace

void PlanesToBytesReference(const uint8_t* lines, size_t lineBytes, int planes, int32_t width,
                            uint8_t* out, int stride)
{
    for (int32_t x = 0; x < width; x++) {
        uint8_t v = 0;
        for (int k = 0; k < planes; k++) {
            v = static_cast<uint8_t>(v | (((lines[k * lineBytes + (x >> 3)] >> (7 - (x & 7))) & 1) << k));
        }
        out[static_cast<size_t>(x) * stride] = v;
    }
}

void PlanesToBytes(const uint8_t* lines, size_t lineBytes, int planes, int32_t width, uint8_t* out,
                   int stride)
{
    // Eight pixels at a time: one table load per plane, then eight bytes out.
    for (int32_t x = 0; x < width; x += 8) {
        uint64_t v = 0;
        const uint8_t* column = lines + (x >> 3);
        for (int k = 0; k < planes; k++) {
            v |= SPREAD.bits[column[k * lineBytes]] << k;
        }
        int32_t n = width - x < 8 ? width - x : 8;
        if (n == 8 && stride == 1) {
            std::memcpy(out + x, &v, 8);
            continue;
        }
        for (int32_t i = 0; i < n; i++) {
            out[static_cast<size_t>(x + i) * stride] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
}

int DecodeIff(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib)
{
    *dib = nullptr;
    if (size < FORM_HEADER || !IdIs(data, "FORM")) {
        return 0;
    }
    bool planar = IdIs(data + 8, "ILBM");
    if (!planar && !IdIs(data + 8, "PBM ")) {
        return 0;
    }
    // The chunks up to BODY, in whatever order they come. A chunk that does not fit the file
    // ends the walk.
    const uint8_t* bmhd = nullptr;
    const uint8_t* cmap = nullptr;
    size_t cmapSize = 0;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    ByteCursor c = MakeCursor(data, size);
    CursorSeek(&c, FORM_HEADER);
    while (!body && CursorRemaining(&c) >= 8) {
        const uint8_t* id = CursorTake(&c, 4);
        uint32_t length = CursorU32BE(&c);
        const uint8_t* chunk = CursorTake(&c, length);
        if (!chunk) {
            break;
        }
        if (IdIs(id, "BMHD") && length >= 11) {
            bmhd = chunk;
        } else if (IdIs(id, "CMAP")) {
            cmap = chunk;
            cmapSize = length;
        } else if (IdIs(id, "BODY")) {
            body = chunk;
            bodySize = length;
        }
        if (length & 1) {
            CursorSkip(&c, 1);
        }
    }
    if (!bmhd || !body) {
        return 0;
    }
    int32_t width = (bmhd[0] << 8) | bmhd[1];
    int32_t height = (bmhd[2] << 8) | bmhd[3];
    int planes = bmhd[8];
    uint8_t masking = bmhd[9];
    bool compressed = bmhd[10] != 0;
    bool deep = planar && planes == 24;
    int pixelBytes = deep ? 3 : 1;
    if (!ImageSizeAllowed(limits, width, height, pixelBytes) ||
        (planar && !deep && (planes < 1 || planes > 8))) {
        return 0;
    }
    // The decoded body: PBM rows of an even length; ILBM rows of plane lines of whole 16-bit
    // words, one per colour plane and one for the mask.
    size_t lineBytes = planar ? ((static_cast<size_t>(width) + 15) / 16) * 2
                              : (static_cast<size_t>(width) + 1) & ~static_cast<size_t>(1);
    size_t linesPerRow = planar ? static_cast<size_t>(planes) + (masking == MASK_PLANE ? 1 : 0) : 1;
    size_t rowBytes = lineBytes * linesPerRow;
    size_t bodyCap = rowBytes * static_cast<size_t>(height);
    if (bodyCap > MAX_READER_ALLOCATION) {
        return 0;
    }
    uint32_t colors = deep ? 0 : static_cast<uint32_t>(cmapSize / 3);
    colors = colors > 256 ? 256 : colors;
    size_t tableBytes = deep ? 0 : (colors ? colors : 256) * 4;
    size_t pixelsAt = sizeof(DibImage) + tableBytes;
    size_t pixelRowBytes = static_cast<size_t>(width) * pixelBytes;
    if (!AcceptImage(limits, width, height)) {
        return 0;
    }
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(pixelsAt + pixelRowBytes * height));
    uint8_t* decoded = static_cast<uint8_t*>(MemAlloc(bodyCap));
    if (!block || !decoded) {
        MemFree(block);
        MemFree(decoded);
        return 0;
    }
    DibImage* out = reinterpret_cast<DibImage*>(block);
    out->biSize = sizeof(DibImage);
    out->biWidth = width;
    out->biHeight = height;
    out->biPlanes = 1;
    out->biBitCount = static_cast<uint16_t>(pixelBytes * 8);
    out->biClrUsed = colors;
    out->biClrImportant = colors;
    uint8_t* table = block + sizeof(DibImage);
    for (uint32_t i = 0; i < colors; i++) {
        table[i * 4] = cmap[i * 3 + 2];
        table[i * 4 + 1] = cmap[i * 3 + 1];
        table[i * 4 + 2] = cmap[i * 3];
    }

    // Data the body does not hold stays 0.
    if (compressed) {
        DecodeByteRun1(body, bodySize, decoded, bodyCap);
    } else {
        std::memcpy(decoded, body, bodySize < bodyCap ? bodySize : bodyCap);
    }
    uint8_t* pixels = block + pixelsAt;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* in = decoded + static_cast<size_t>(y) * rowBytes;
        // The file's top row first, the DibImage's bottom row first.
        uint8_t* row = pixels + static_cast<size_t>(height - 1 - y) * pixelRowBytes;
        if (!planar) {
            std::memcpy(row, in, static_cast<size_t>(width));
            continue;
        }
        // Up to 8 planes make an index; 24 are 8 each of red, green and blue, stored blue,
        // green, red.
        if (deep) {
            for (int channel = 0; channel < 3; channel++) {
                PlanesToBytes(in + static_cast<size_t>(channel) * 8 * lineBytes, lineBytes, 8, width,
                              row + 2 - channel, 3);
            }
        } else {
            PlanesToBytes(in, lineBytes, planes, width, row, 1);
        }
    }
    MemFree(decoded);
    *dib = out;
    return 1;
}

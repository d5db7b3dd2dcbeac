// BMP files: the 14-byte file header, then a BITMAPINFOHEADER (or one of its longer forms:
// the version 4 and 5 headers), the colour table and the pixel rows, which in the file are
// padded to 4 bytes each. Pictures of 1, 4 and 8 bits index the colour table (8 and 4 bits
// also run-length encoded); those of 16 and 32 bits have their channels where their masks say.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t FILE_HEADER_SIZE = 14;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t V3_MASKS_HEADER_SIZE = 52;  // BITMAPINFOHEADER and the three colour masks
constexpr uint32_t V3_ALPHA_HEADER_SIZE = 56;  // and the alpha mask
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_JPEG = 4;
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

// One channel of a 16- or 32-bit pixel: where its bits lie and how many there are. A narrow
// channel is widened to 8 bits by repeating its bits (5 bits abcde become abcdeabc), so that
// its largest value is 255; a wide one keeps its top 8 bits.
struct Channel {
    uint32_t mask;
    int shift;
    int bits;
    uint8_t widened[256];  // for masks of up to 8 bits
};

Channel MakeChannel(uint32_t mask)
{
    Channel c = {mask, mask ? __builtin_ctz(mask) : 0, 0, {}};
    // Bits above a gap in the mask are not the channel's.
    uint32_t value = mask >> c.shift;
    while (c.bits < 32 && (value >> c.bits) & 1) {
        c.bits++;
    }
    for (uint32_t v = 0; c.bits > 0 && c.bits <= 8 && v < (1u << c.bits); v++) {
        uint32_t out = 0;
        for (int at = 8 - c.bits; at > -c.bits; at -= c.bits) {
            out |= at >= 0 ? v << at : v >> -at;
        }
        c.widened[v] = static_cast<uint8_t>(out);
    }
    return c;
}

inline uint8_t ChannelOf(const Channel& c, uint32_t pixel)
{
    if (c.bits == 0) {
        return 0;
    }
    uint32_t v = (pixel >> c.shift) & (c.bits < 32 ? (1u << c.bits) - 1 : ~0u);
    return c.bits <= 8 ? c.widened[v] : static_cast<uint8_t>(v >> (c.bits - 8));
}

struct BmpLayout {
    int bits;
    bool rle;
    bool topFirst;
    bool alpha;
    bool plainBytes;   // 32 bits with blue, green, red (and alpha) in bytes 0, 1, 2 (and 3)
    Channel red, green, blue, alphaChannel;
};

// Run-length encoded rows of 8 or 4 bits, bottom row first as stored. Pixels the data skips
// or does not reach keep index 0.
void DecodeRle(const uint8_t* data, size_t size, int bits, PictureRows* rows)
{
    ByteCursor c = MakeCursor(data, size);
    int32_t width = rows->width;
    int32_t height = rows->height;
    int32_t x = 0;
    int32_t y = 0;
    uint8_t* row = BeginRow(rows, 0);
    while (y < height) {
        int count = CursorNextByte(&c);
        int value = CursorNextByte(&c);
        if (value < 0) {
            break;
        }
        if (count > 0) {
            // Writers make runs of one pixel of every pixel that has no neighbour alike. A
            // 4-bit run alternates the two indices of its byte.
            int n = count < width - x ? count : width - x;
            if (bits == 4) {
                uint8_t pair[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 15)};
                for (int i = 0; i < n; i++) {
                    row[x + i] = pair[i & 1];
                }
            } else if (n <= 8) {
                for (int i = 0; i < n; i++) {
                    row[x + i] = static_cast<uint8_t>(value);
                }
            } else {
                std::memset(row + x, value, static_cast<size_t>(n));
            }
            x += n;
        } else if (value == 0 || value == 2) {  // end of the row, or a move right and up
            int dx = 0;
            int dy = 1;
            if (value == 2) {
                dx = CursorNextByte(&c);
                dy = CursorNextByte(&c);
                if (dy < 0) {
                    break;
                }
            }
            if (dy > 0) {
                EndRow(rows, y);
                y += dy;
                row = y < height ? BeginRow(rows, y) : nullptr;
            }
            // Moves past the row's end go no further than it.
            x = value == 0 ? 0 : (x + dx < width ? x + dx : width);
        } else if (value == 1) {  // end of the picture
            break;
        } else {  // value literal pixels, their bytes padded to a 16-bit boundary
            size_t bytes = bits == 4 ? static_cast<size_t>(value + 1) / 2 : static_cast<size_t>(value);
            const uint8_t* in = CursorTake(&c, bytes + (bytes & 1));
            if (!in) {
                break;
            }
            int n = value < width - x ? value : width - x;
            if (bits == 4) {
                for (int i = 0; i < n; i++) {
                    row[x + i] = static_cast<uint8_t>(i & 1 ? in[i / 2] & 15 : in[i / 2] >> 4);
                }
            } else {
                std::memcpy(row + x, in, static_cast<size_t>(n));
            }
            x += n;
        }
    }
    if (y < height) {
        EndRow(rows, y);
    }
}

// One stored row of a 16- or 32-bit picture as blue, green, red (and alpha).
void MaskedRow(const BmpLayout* l, const uint8_t* in, int32_t width, uint8_t* out)
{
    int bytes = l->bits / 8;
    int outBytes = l->alpha ? 4 : 3;
    if (l->plainBytes) {
        for (int32_t x = 0; x < width; x++, in += 4, out += outBytes) {
            std::memcpy(out, in, static_cast<size_t>(outBytes));
        }
        return;
    }
    for (int32_t x = 0; x < width; x++, in += bytes, out += outBytes) {
        uint32_t v = bytes == 2 ? static_cast<uint32_t>(in[0] | (in[1] << 8))
                                : static_cast<uint32_t>(in[0] | (in[1] << 8) | (in[2] << 16)) |
                                      (static_cast<uint32_t>(in[3]) << 24);
        out[0] = ChannelOf(l->blue, v);
        out[1] = ChannelOf(l->green, v);
        out[2] = ChannelOf(l->red, v);
        if (l->alpha) {
            out[3] = ChannelOf(l->alphaChannel, v);
        }
    }
}

// True when any pixel of the stored rows has a non-zero top byte.
bool AnyAlphaByte(const uint8_t* pixels, size_t fileRowBytes, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * fileRowBytes;
        for (int32_t x = 0; x < width; x++) {
            if (row[x * 4 + 3]) {
                return true;
            }
        }
    }
    return false;
}

const char* CompressionName(uint32_t compression)
{
    switch (compression) {
    case BI_JPEG: return "JPEG-compressed";
    case BI_PNG: return "PNG-compressed";
    default: return nullptr;
    }
}

} // namespace

int DecodeBmpRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    ByteCursor c = MakeCursor(data, size);
    if (size < 2 || CursorU16LE(&c) != 0x4D42) {
        SetFailure("BMP: not a BMP file (no \"BM\" at its start)");
        return 0;
    }
    CursorSkip(&c, 8);
    uint32_t offBits = CursorU32LE(&c);
    DibImage header;
    if (!CursorCopy(&c, &header, sizeof header)) {
        SetFailure(size < FILE_HEADER_SIZE + 4 ? "BMP: the file ends inside the header"
                                               : "BMP: the file ends inside the header (or has the 12-byte OS/2 header, which is not read)");
        return 0;
    }
    if (header.biSize < INFO_HEADER_SIZE || header.biSize > size - FILE_HEADER_SIZE) {
        if (header.biSize == 12) {
            SetFailure("BMP: OS/2 bitmaps (12-byte header) are not read");
        } else {
            SetFailure("BMP: a header of %u bytes does not fit the file", header.biSize);
        }
        return 0;
    }
    BmpLayout l = {};
    l.bits = header.biBitCount;
    uint32_t compression = header.biCompression;
    if (header.biPlanes != 1) {
        SetFailure("BMP: pictures of %u planes are not read", header.biPlanes);
        return 0;
    }
    if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32) {
        SetFailure("BMP: %u-bit pictures are not read", header.biBitCount);
        return 0;
    }
    bool masked = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    l.rle = (compression == BI_RLE8 && l.bits == 8) || (compression == BI_RLE4 && l.bits == 4);
    if (!(compression == BI_RGB || l.rle || (masked && (l.bits == 16 || l.bits == 32)))) {
        const char* name = CompressionName(compression);
        if (name) {
            SetFailure("BMP: %s pictures are not read", name);
        } else {
            SetFailure("BMP: compression %u is not read for %d-bit pictures", compression, l.bits);
        }
        return 0;
    }
    if (header.biHeight == INT32_MIN || (header.biHeight < 0 && l.rle)) {
        SetFailure("BMP: a height of %d is not read", header.biHeight);
        return 0;
    }
    l.topFirst = header.biHeight < 0;
    int32_t width = header.biWidth;
    int32_t height = l.topFirst ? -header.biHeight : header.biHeight;
    bool indexed = l.bits <= 8;
    if (!ImageSizeAllowed(limits, width, height, indexed ? 1 : 4)) {
        RefuseSize("BMP", width < 0 ? static_cast<uint32_t>(width) : width, height, limits);
        return 0;
    }
    // The colour masks: inside the longer headers, else right after the 40-byte one.
    size_t tableOffset = FILE_HEADER_SIZE + header.biSize;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (masked) {
        size_t maskCount = compression == BI_ALPHABITFIELDS ? 4 : 3;
        ByteCursor m = MakeCursor(data, size);
        CursorSeek(&m, FILE_HEADER_SIZE + INFO_HEADER_SIZE);
        for (size_t i = 0; i < 4; i++) {
            bool stored = i < maskCount || header.biSize >= V3_ALPHA_HEADER_SIZE;
            masks[i] = stored ? CursorU32LE(&m) : 0;
        }
        if (header.biSize < V3_MASKS_HEADER_SIZE) {
            tableOffset += maskCount * 4;
        }
        if (m.failed || tableOffset > size) {
            SetFailure("BMP: the file ends inside the colour masks");
            return 0;
        }
        if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
            SetFailure("BMP: colour masks that are all 0");
            return 0;
        }
    } else if (l.bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (l.bits == 32) {
        // A plain 32-bit picture's top byte is alpha only under the short header.
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        masks[3] = header.biSize == INFO_HEADER_SIZE ? 0xFF000000 : 0;
    }
    l.red = MakeChannel(masks[0]);
    l.green = MakeChannel(masks[1]);
    l.blue = MakeChannel(masks[2]);
    l.alphaChannel = MakeChannel(masks[3]);
    l.alpha = masks[3] != 0;

    uint32_t colors = 0;
    if (indexed) {
        colors = header.biClrUsed ? header.biClrUsed : 1u << l.bits;
        if (colors > 256) {
            SetFailure("BMP: a colour table of %u entries (at most 256)", colors);
            return 0;
        }
    }
    size_t tableBytes = colors * 4;
    if (tableBytes > size - tableOffset) {
        SetFailure("BMP: the file ends inside the colour table");
        return 0;
    }
    // The rows start at bfOffBits when it points past the header into the file; else they
    // follow the table.
    size_t pixelOffset = tableOffset + tableBytes;
    if (offBits >= FILE_HEADER_SIZE + header.biSize && offBits < size) {
        pixelOffset = offBits;
    }
    const uint8_t* pixels = data + pixelOffset;
    size_t available = size - pixelOffset;
    uint64_t storedRowBytes = (static_cast<uint64_t>(width) * l.bits + 7) / 8;
    uint64_t fileRowBytes = (storedRowBytes + 3) & ~static_cast<uint64_t>(3);
    // Every stored row must be in the file (the last one's padding may be missing); runs make
    // at most 255 pixels of two bytes.
    uint64_t needed = l.rle ? PackedBytes(static_cast<uint64_t>(width) * height, 255, 2)
                            : fileRowBytes * (static_cast<uint64_t>(height) - 1) + storedRowBytes;
    if (!DataCanHold("BMP", width, height, needed, available)) {
        return 0;
    }
    if (l.alpha && compression == BI_RGB && !AnyAlphaByte(pixels, fileRowBytes, width, height)) {
        l.alpha = false;  // a top byte that is 0 throughout is unused, not transparent
    }
    l.plainBytes = l.bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                   (!l.alpha || masks[3] == 0xFF000000);

    // In memory the rows follow a DibImage header (the file's own, adjusted to what the rows
    // are) and, for index rows, the file's table.
    size_t headBytes = header.biSize + tableBytes;
    const uint8_t* table = indexed ? data + tableOffset : nullptr;
    if (!StartRows(rows, limits, width, height, table, colors, headBytes, l.alpha)) {
        return 0;
    }
    if (rows->block) {
        std::memcpy(rows->block, data + FILE_HEADER_SIZE, header.biSize);
        std::memcpy(rows->block + header.biSize, data + tableOffset, tableBytes);
        DibImage* out = reinterpret_cast<DibImage*>(rows->block);
        out->biHeight = height;
        out->biCompression = BI_RGB;
        out->biBitCount = static_cast<uint16_t>(indexed ? 8 : l.alpha ? 32 : 24);
        if (indexed && l.bits < 8) {
            out->biClrUsed = colors;
        }
    }
    if (l.rle) {
        DecodeRle(pixels, available, l.bits, rows);
        return FinishRows(rows);
    }
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * fileRowBytes;
        int32_t to = l.topFirst ? height - 1 - y : y;
        uint8_t* out = BeginRow(rows, to);
        if (l.bits == 8 || l.bits == 24) {
            std::memcpy(out, in, static_cast<size_t>(storedRowBytes));
        } else if (indexed) {
            UnpackBits(in, l.bits, width, out);
        } else {
            MaskedRow(&l, in, width, out);
        }
        EndRow(rows, to);
    }
    return FinishRows(rows);
}

int DecodeBmp(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib)
{
    return DecodeToDib(DecodeBmpRows, data, size, limits, dib);
}

int ReadBmpFile(const char* name, DibImage** dib)
{
    ClearFailure();
    *dib = nullptr;
    size_t size = 0;
    const uint8_t* data = MapPictureFile(name, &size);
    if (!data) {
        return 0;
    }
    constexpr ImageLimits MAPS = {MAX_MAP_SIDE, MAX_MAP_SIDE, nullptr, nullptr};
    int ok = DecodeBmp(data, size, &MAPS, dib);
    DataFileUnmap(data, size);
    return ok;
}

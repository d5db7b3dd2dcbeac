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

// ByteRun1 as one stream across rows: a packet may go on from one row into the next.
struct ByteRun1 {
    ByteCursor in;
    size_t literal;  // bytes of a literal packet still to copy
    size_t repeat;   // bytes of a run still to write
    int value;       // the run's byte
    bool ended;      // the data ended
};

// The next n bytes of the stream into out; false when the data ends first.
bool ReadByteRun1(ByteRun1* s, uint8_t* out, size_t n)
{
    size_t at = 0;
    while (at < n && !s->ended) {
        if (s->literal > 0) {
            size_t take = s->literal < n - at ? s->literal : n - at;
            take = take < CursorRemaining(&s->in) ? take : CursorRemaining(&s->in);
            std::memcpy(out + at, CursorTake(&s->in, take), take);
            at += take;
            s->literal -= take;
            s->ended = s->literal > 0 && at < n;
        } else if (s->repeat > 0) {
            size_t count = s->repeat < n - at ? s->repeat : n - at;
            std::memset(out + at, s->value, count);
            at += count;
            s->repeat -= count;
        } else {
            int control = CursorNextByte(&s->in);
            int8_t c = static_cast<int8_t>(control);
            if (control < 0) {
                s->ended = true;
            } else if (c >= 0) {
                s->literal = static_cast<size_t>(c) + 1;
            } else if (c != -128) {  // -128 is no operation
                s->value = CursorNextByte(&s->in);
                s->repeat = static_cast<size_t>(1 - c);
                s->ended = s->value < 0;
            }
        }
    }
    return at == n;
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

int DecodeIffRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    if (size < FORM_HEADER || !IdIs(data, "FORM")) {
        SetFailure(size >= 4 && IdIs(data, "FORM") ? "IFF: the file ends inside the FORM header"
                                                  : "IFF: not an IFF file (no FORM at its start)");
        return 0;
    }
    bool planar = IdIs(data + 8, "ILBM");
    if (!planar && !IdIs(data + 8, "PBM ")) {
        char type[5] = {};
        for (int i = 0; i < 4; i++) {
            type[i] = data[8 + i] >= 32 && data[8 + i] < 127 ? static_cast<char>(data[8 + i]) : '?';
        }
        SetFailure("IFF: a FORM of type \"%s\" is not read, only ILBM and PBM pictures", type);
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
        SetFailure(!bmhd ? "IFF: no picture header (BMHD chunk)" : "IFF: no picture data (BODY chunk)");
        return 0;
    }
    int32_t width = (bmhd[0] << 8) | bmhd[1];
    int32_t height = (bmhd[2] << 8) | bmhd[3];
    int planes = bmhd[8];
    uint8_t masking = bmhd[9];
    bool compressed = bmhd[10] != 0;
    bool deep = planar && planes == 24;
    int pixelBytes = deep ? 3 : 1;
    if (planar && !deep && (planes < 1 || planes > 8)) {
        SetFailure("IFF: pictures of %d bit planes are not read", planes);
        return 0;
    }
    if (!ImageSizeAllowed(limits, width, height, pixelBytes)) {
        RefuseSize("IFF", width, height, limits);
        return 0;
    }
    // The decoded body: PBM rows of an even length; ILBM rows of plane lines of whole 16-bit
    // words, one per colour plane and one for the mask.
    size_t lineBytes = planar ? ((static_cast<size_t>(width) + 15) / 16) * 2
                              : (static_cast<size_t>(width) + 1) & ~static_cast<size_t>(1);
    size_t linesPerRow = planar ? static_cast<size_t>(planes) + (masking == MASK_PLANE ? 1 : 0) : 1;
    size_t rowBytes = lineBytes * linesPerRow;
    // Its size is held to one allocation's, like every picture's, and to what the body can
    // hold: ByteRun1 makes at most 128 bytes of two.
    uint64_t bodyBytes = static_cast<uint64_t>(rowBytes) * height;
    if (bodyBytes > MAX_READER_ALLOCATION) {
        RefuseSize("IFF", width, height, limits);
        return 0;
    }
    if (!DataCanHold("IFF", width, height, compressed ? PackedBytes(bodyBytes, 128, 2) : bodyBytes, bodySize)) {
        return 0;
    }
    uint32_t colors = deep ? 0 : static_cast<uint32_t>(cmapSize / 3);
    colors = colors > 256 ? 256 : colors;
    uint8_t table[256 * 4] = {};
    for (uint32_t i = 0; i < colors; i++) {
        table[i * 4] = cmap[i * 3 + 2];
        table[i * 4 + 1] = cmap[i * 3 + 1];
        table[i * 4 + 2] = cmap[i * 3];
    }
    size_t tableBytes = deep ? 0 : (colors ? colors : 256) * 4;
    if (!StartRows(rows, limits, width, height, deep ? nullptr : table, colors,
                   sizeof(DibImage) + tableBytes)) {
        return 0;
    }
    uint8_t* line = static_cast<uint8_t*>(MemAlloc(rowBytes));
    if (!line) {
        SetFailure("IFF: no memory for a row of %zu bytes", rowBytes);
        return DropRows(rows);
    }
    if (rows->block) {
        // In memory the rows follow a DibImage header and the table.
        DibImage* out = reinterpret_cast<DibImage*>(rows->block);
        out->biSize = sizeof(DibImage);
        out->biWidth = width;
        out->biHeight = height;
        out->biPlanes = 1;
        out->biBitCount = static_cast<uint16_t>(pixelBytes * 8);
        out->biClrUsed = colors;
        out->biClrImportant = colors;
        std::memcpy(rows->block + sizeof(DibImage), table, tableBytes);
    }
    // Data the body does not hold is 0.
    ByteRun1 stream = {MakeCursor(body, bodySize), 0, 0, 0, false};
    bool ended = false;
    for (int32_t y = 0; y < height && !ended; y++) {
        std::memset(line, 0, rowBytes);
        if (compressed) {
            ended = !ReadByteRun1(&stream, line, rowBytes);
        } else {
            size_t at = static_cast<size_t>(y) * rowBytes;
            size_t n = at < bodySize ? (bodySize - at < rowBytes ? bodySize - at : rowBytes) : 0;
            std::memcpy(line, body + at, n);
            ended = n < rowBytes;
        }
        // The file's top row first.
        uint8_t* row = BeginRow(rows, height - 1 - y);
        if (!planar) {
            std::memcpy(row, line, static_cast<size_t>(width));
        } else if (deep) {
            // 24 planes are 8 each of red, green and blue, stored blue, green, red.
            for (int channel = 0; channel < 3; channel++) {
                PlanesToBytes(line + static_cast<size_t>(channel) * 8 * lineBytes, lineBytes, 8, width,
                              row + 2 - channel, 3);
            }
        } else {
            // Up to 8 planes make an index.
            PlanesToBytes(line, lineBytes, planes, width, row, 1);
        }
        EndRow(rows, height - 1 - y);
    }
    MemFree(line);
    return FinishRows(rows);
}

int DecodeIff(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib)
{
    return DecodeToDib(DecodeIffRows, data, size, limits, dib);
}

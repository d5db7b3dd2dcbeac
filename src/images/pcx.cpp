// PCX files, run-length encoded: 24 bits in three planes, 8-bit indices into the 256-colour
// palette at the end of the file, and 1 to 4 bit planes indexing the header's 16 colours (or,
// for one plane whose two colours are alike, black and white). One run state lives across the whole picture, so a run may go on from
// one plane line into the next and from row to row.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t HEADER_SIZE = 128;
constexpr size_t PALETTE_SIZE = 769;  // 0x0C and 256 entries of red, green, blue
constexpr uint8_t PALETTE_MARK = 0x0C;
constexpr size_t HEADER_PALETTE = 16;

// The run-length stream: a byte of 0xC0 or above repeats the next byte its low six bits
// times; any other byte is a value of its own.
struct PcxRuns {
    ByteCursor in;
    int run;
    int value;
};

// The next n values into out; false when the data ends first.
bool ReadRuns(PcxRuns* s, uint8_t* out, size_t n)
{
    size_t at = 0;
    while (at < n) {
        if (s->run == 0) {
            int b = CursorNextByte(&s->in);
            if (b < 0) {
                return false;
            }
            if (b >= 0xC0) {
                s->run = b & 0x3F;
                s->value = CursorNextByte(&s->in);
                if (s->value < 0) {
                    s->run = 0;
                    return false;
                }
                continue;  // a run of 0 carries no values
            }
            out[at++] = static_cast<uint8_t>(b);
            continue;
        }
        size_t take = static_cast<size_t>(s->run) < n - at ? static_cast<size_t>(s->run) : n - at;
        std::memset(out + at, s->value, take);
        at += take;
        s->run -= static_cast<int>(take);
    }
    return true;
}

// The fewest bytes that make `values` values: runs of 63 in two bytes, a last one of one value
// in a byte of its own.
uint64_t LeastRunBytes(uint64_t values)
{
    uint64_t rest = values % 63;
    return values / 63 * 2 + (rest > 1 ? 2 : rest);
}

// Pictures of indices: each row's plane lines decoded whole, then made into index rows.
int DecodeIndexedPcx(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows,
                     int32_t width, int32_t height, int bits, int planes, size_t lineLength)
{
    // 8-bit pictures index the palette at the end (which is no pixel data); bit planes the
    // header's colours, or black and white for a single plane. Each index's blue, green, red.
    uint32_t map[256] = {};
    size_t end = size;
    const uint8_t* palette = data + 16;
    uint32_t colours = HEADER_PALETTE;
    if (bits == 8) {
        if (size < HEADER_SIZE + PALETTE_SIZE || data[size - PALETTE_SIZE] != PALETTE_MARK) {
            SetFailure("PCX: an 8-bit picture without its 256-colour palette at the end of the file");
            return 0;
        }
        end = size - PALETTE_SIZE;
        palette = data + end + 1;
        colours = 256;
    } else if (planes == 1 && std::memcmp(palette, palette + 3, 3) == 0) {
        // Writers that leave a single plane's two colours alike (often all black) mean black
        // and white.
        palette = nullptr;
        map[1] = 0xFFFFFF;
    }
    for (uint32_t i = 0; palette && i < colours; i++) {
        const uint8_t* e = palette + i * 3;
        map[i] = static_cast<uint32_t>(e[2]) | (static_cast<uint32_t>(e[1]) << 8) | (static_cast<uint32_t>(e[0]) << 16);
    }
    size_t rowBytes = lineLength * static_cast<size_t>(planes);
    if (!DataCanHold("PCX", width, height, LeastRunBytes(static_cast<uint64_t>(rowBytes) * height), end - HEADER_SIZE)) {
        return 0;
    }
    // The plane lines, then the row's indices.
    uint8_t* line = static_cast<uint8_t*>(MemAlloc(rowBytes + static_cast<size_t>(width)));
    if (!line) {
        SetFailure("PCX: no memory for a row of %zu bytes", rowBytes);
        return 0;
    }
    uint8_t* indices = line + rowBytes;
    if (!StartRows(rows, limits, width, height, nullptr, 0, 0)) {
        MemFree(line);
        return 0;
    }
    PcxRuns runs = {MakeCursor(data + HEADER_SIZE, end - HEADER_SIZE), 0, 0};
    bool ended = false;
    for (int32_t y = 0; y < height && !ended; y++) {
        std::memset(line, 0, rowBytes);
        ended = !ReadRuns(&runs, line, rowBytes);
        // The file's first row is the picture's top row.
        if (bits == 8) {
            std::memcpy(indices, line, static_cast<size_t>(width));
        } else {
            PlanesToBytes(line, lineLength, planes, width, indices, 1);
        }
        IndicesToBgr(indices, static_cast<size_t>(width), map, BeginRow(rows, height - 1 - y));
        EndRow(rows, height - 1 - y);
    }
    MemFree(line);
    return FinishRows(rows);
}

} // namespace

int DecodePcxRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    if (size < HEADER_SIZE) {
        SetFailure("PCX: the file ends inside the header");
        return 0;
    }
    ByteCursor c = MakeCursor(data, size);
    CursorSkip(&c, 1);
    uint8_t version = CursorU8(&c);
    CursorSkip(&c, 1);
    uint8_t bitsPerPlane = CursorU8(&c);
    int32_t xmin = CursorU16LE(&c);
    int32_t ymin = CursorU16LE(&c);
    int32_t xmax = CursorU16LE(&c);
    int32_t ymax = CursorU16LE(&c);
    CursorSeek(&c, 65);
    uint8_t planes = CursorU8(&c);
    int32_t bytesPerLine = CursorU16LE(&c);
    int32_t width = xmax - xmin + 1;
    int32_t height = ymax - ymin + 1;
    // 24 bits are three planes of 8-bit values, however the header splits them.
    bool colour = bitsPerPlane * planes == 24;
    bool mapped = bitsPerPlane == 8 && planes == 1;
    bool bitPlanes = bitsPerPlane == 1 && planes >= 1 && planes <= 4;
    if (!colour && !mapped && !bitPlanes) {
        SetFailure("PCX: pictures of %u plane%s of %u bits are not read", planes, planes == 1 ? "" : "s",
                   bitsPerPlane);
        return 0;
    }
    // The 256-colour palette and 24 bits came with version 5; bit planes are older.
    if (version != 5 && !(bitPlanes && version < 5 && version != 1)) {
        SetFailure("PCX: version %u files are not read for pictures of %u bits", version,
                   bitsPerPlane * planes);
        return 0;
    }
    if (!ImageSizeAllowed(limits, width, height, 3)) {
        RefuseSize("PCX", width, height, limits);
        return 0;
    }
    // Plane lines are as long as the header says (writers pad them to an even length); only
    // the first width values of each are pixels.
    if (!colour) {
        size_t least = bitPlanes ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width);
        size_t lineLength = static_cast<size_t>(bytesPerLine) > least ? static_cast<size_t>(bytesPerLine) : least;
        return DecodeIndexedPcx(data, size, limits, rows, width, height, bitsPerPlane, planes, lineLength);
    }
    int32_t lineLength = bytesPerLine > width ? bytesPerLine : width;
    if (!DataCanHold("PCX", width, height, LeastRunBytes(static_cast<uint64_t>(lineLength) * 3 * height), size - HEADER_SIZE) ||
        !StartRows(rows, limits, width, height, nullptr, 0, 0)) {
        return 0;
    }
    CursorSeek(&c, HEADER_SIZE);
    int run = 0;
    int value = 0;
    bool ended = false;
    for (int32_t row = 0; row < height && !ended; row++) {
        // The file's first row is the picture's top row.
        uint8_t* pixels = BeginRow(rows, height - 1 - row);
        for (int plane = 0; plane < 3 && !ended; plane++) {
            uint8_t* sample = pixels + (2 - plane);  // red, green, blue to bytes 2, 1, 0
            for (int32_t x = 0; x < lineLength;) {
                // Bytes below 0xC0 are values of their own, the most common case in detailed
                // pictures: taken one after another while no run is pending.
                if (run == 0 && c.pos < c.size && c.data[c.pos] < 0xC0) {
                    if (x < width) {
                        sample[x * 3] = c.data[c.pos];
                    }
                    c.pos++;
                    x++;
                    continue;
                }
                // A run byte of 0xC0 carries no values; its value byte is used up all the same.
                while (run == 0) {
                    int b = CursorNextByte(&c);
                    if (b < 0) {
                        break;
                    }
                    if (b >= 0xC0) {
                        run = b & 0x3F;
                        value = CursorNextByte(&c);
                        if (value < 0) {
                            run = 0;
                            break;
                        }
                    } else {
                        run = 1;
                        value = b;
                    }
                }
                if (run == 0) {
                    ended = true;
                    break;
                }
                // As much of the run as this plane line takes; values past width are padding.
                int32_t n = run < lineLength - x ? run : lineLength - x;
                int32_t end = x + n < width ? x + n : width;
                for (int32_t i = x; i < end; i++) {
                    sample[i * 3] = static_cast<uint8_t>(value);
                }
                x += n;
                run -= n;
            }
        }
        EndRow(rows, height - 1 - row);
    }
    return FinishRows(rows);
}

int DecodePcx(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodePcxRows, data, size, limits, out);
}

// 3DF texture files: four text lines (signature and version, texel format, lod range, aspect
// ratio) and then the mip levels, largest first, each top row first, texels of one byte or of
// two big-endian bytes holding alpha, red, green and blue from the top bit down.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr int ALPHA = 0, RED = 1, GREEN = 2, BLUE = 3;

// The bytes of the line starting at c's position, without its line end (a line feed, or a
// carriage return and a line feed); the cursor moves past the line feed. Null when the file
// ends before one.
const uint8_t* TakeLine(ByteCursor* c, size_t* length)
{
    const uint8_t* start = c->data + c->pos;
    const void* end = std::memchr(start, '\n', CursorRemaining(c));
    if (!end) {
        return nullptr;
    }
    *length = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
    CursorSkip(c, *length + 1);
    if (*length > 0 && start[*length - 1] == '\r') {
        --*length;
    }
    return start;
}

// The line as printable text for a reason, cut to fit.
void LineText(const uint8_t* line, size_t length, char* out, size_t size)
{
    size_t n = length < size - 1 ? length : size - 1;
    for (size_t i = 0; i < n; i++) {
        out[i] = line[i] >= 32 && line[i] < 127 ? static_cast<char>(line[i]) : '?';
    }
    out[n] = '\0';
}

// "label: a b": the two numbers after the colon and its space.
bool ParsePairLine(const uint8_t* line, size_t length, int32_t* a, int32_t* b)
{
    const void* colon = std::memchr(line, ':', length);
    if (!colon) {
        return false;
    }
    size_t i = static_cast<size_t>(static_cast<const uint8_t*>(colon) - line) + 1;
    int32_t* out[2] = {a, b};
    for (int k = 0; k < 2; k++) {
        if (i >= length || line[i] != ' ') {
            return false;
        }
        i++;
        int64_t v = 0;
        size_t digits = 0;
        while (i < length && line[i] >= '0' && line[i] <= '9' && digits < 9) {
            v = v * 10 + (line[i] - '0');
            i++;
            digits++;
        }
        if (digits == 0) {
            return false;
        }
        *out[k] = static_cast<int32_t>(v);
    }
    return true;
}

bool IsPowerOfTwo(int32_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

} // namespace

int Parse3dfHeader(const uint8_t* data, size_t size, const ImageLimits* limits, Header3df* header)
{
    *header = Header3df{};
    ByteCursor c = MakeCursor(data, size);
    size_t length;
    const uint8_t* line = TakeLine(&c, &length);
    if (!line || length < 4 || std::memcmp(line, "3df ", 4) != 0) {
        SetFailure(size >= 4 && std::memcmp(data, "3df ", 4) == 0 ? "3DF: the file ends inside the header"
                                                                 : "3DF: not a 3DF file (no \"3df \" at its start)");
        return 0;
    }
    // The format: letters mark channels in the order met, digits give the widths of the
    // channels that have none yet, in that order.
    line = TakeLine(&c, &length);
    if (!line) {
        SetFailure("3DF: the file ends inside the header");
        return 0;
    }
    char text[40];
    LineText(line, length, text, sizeof text);
    int order[4];
    int present = 0;
    int widthsGiven = 0;
    bool seen[4] = {false, false, false, false};
    for (size_t i = 0; i < length; i++) {
        uint8_t ch = line[i];
        int channel = ch == 'a' ? ALPHA : ch == 'r' ? RED : ch == 'g' ? GREEN : ch == 'b' ? BLUE : -1;
        if (channel >= 0) {
            if (seen[channel]) {
                SetFailure("3DF: the texel format \"%s\" names a channel twice", text);
                return 0;
            }
            seen[channel] = true;
            order[present++] = channel;
        } else if (ch >= '1' && ch <= '8') {
            if (widthsGiven >= present) {
                SetFailure("3DF: the texel format \"%s\" has more widths than channels", text);
                return 0;
            }
            header->channelBits[order[widthsGiven++]] = ch - '0';
        } else {
            SetFailure("3DF: the texel format \"%s\" is not read", text);
            return 0;
        }
    }
    int bits = 0;
    for (int k = 0; k < 4; k++) {
        bits += header->channelBits[k];
    }
    if (widthsGiven != present || !(seen[RED] || seen[GREEN] || seen[BLUE]) || bits > 16) {
        SetFailure("3DF: the texel format \"%s\" is not read", text);
        return 0;
    }
    header->texelBytes = (bits + 7) / 8;
    int32_t aspectW, aspectH;
    line = TakeLine(&c, &length);
    if (!line || !ParsePairLine(line, length, &header->smallestLod, &header->largestLod)) {
        SetFailure("3DF: no \"lod range: SMALLEST LARGEST\" line in the header");
        return 0;
    }
    line = TakeLine(&c, &length);
    if (!line || !ParsePairLine(line, length, &aspectW, &aspectH)) {
        SetFailure("3DF: no \"aspect ratio: W H\" line in the header");
        return 0;
    }
    if (!IsPowerOfTwo(header->smallestLod) || !IsPowerOfTwo(header->largestLod) ||
        header->smallestLod > header->largestLod || header->largestLod > MAX_IMAGE_SIDE) {
        SetFailure("3DF: a lod range of %d to %d is not read", header->smallestLod, header->largestLod);
        return 0;
    }
    if (aspectW < 1 || aspectH < 1) {
        SetFailure("3DF: an aspect ratio of %d to %d is not read", aspectW, aspectH);
        return 0;
    }
    header->width = header->largestLod / aspectW;
    header->height = header->largestLod / aspectH;
    header->dataOffset = c.pos;
    if (!ImageSizeAllowed(limits, header->width, header->height, 3)) {
        RefuseSize("3DF", header->width, header->height, limits);
        return 0;
    }
    return 1;
}

int Plan3dfLevels(const Header3df* header, size_t fileSize, uint32_t minTextureDim,
                  int maxLevels, Level3df* levels)
{
    int32_t width = header->width;
    int32_t height = header->height;
    size_t offset = header->dataOffset;
    int count = 0;
    while (count < maxLevels) {
        size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) *
                       static_cast<size_t>(header->texelBytes);
        if (offset > fileSize || bytes > fileSize - offset) {
            break;
        }
        levels[count++] = Level3df{width, height, offset};
        int32_t larger = width > height ? width : height;
        offset += bytes;
        width /= 2;
        height /= 2;
        if (larger <= header->smallestLod || width < 1 || height < 1 ||
            static_cast<uint32_t>(width) < minTextureDim ||
            static_cast<uint32_t>(height) < minTextureDim) {
            break;
        }
    }
    return count;
}

namespace {

// The texels of one level's row as blue, green, red.
void TexelsToRgb(const uint8_t* in, int32_t width, const Header3df* header, uint8_t* out)
{
    int r = header->channelBits[RED];
    int g = header->channelBits[GREEN];
    int b = header->channelBits[BLUE];
    uint32_t rMask = (1u << r) - 1, gMask = (1u << g) - 1, bMask = (1u << b) - 1;
    for (int32_t x = 0; x < width; x++, out += 3) {
        uint32_t t = in[0];
        if (header->texelBytes == 2) {
            t = (t << 8) | in[1];
        }
        in += header->texelBytes;
        out[2] = static_cast<uint8_t>(((t >> (g + b)) & rMask) << (8 - r));
        out[1] = static_cast<uint8_t>(((t >> b) & gMask) << (8 - g));
        out[0] = static_cast<uint8_t>((t & bMask) << (8 - b));
    }
}

// The level's texels, or null when they do not all lie inside the file.
const uint8_t* LevelTexels(const uint8_t* data, size_t size, const Header3df* header,
                           const Level3df* level)
{
    ByteCursor c = MakeCursor(data, size);
    return CursorSeek(&c, level->offset)
               ? CursorTake(&c, static_cast<size_t>(level->width) * level->height * header->texelBytes)
               : nullptr;
}

} // namespace

int Decode3dfLevel(const uint8_t* data, size_t size, const Header3df* header,
                   const Level3df* level, uint8_t* rgb)
{
    const uint8_t* in = LevelTexels(data, size, header, level);
    if (!in) {
        return 0;
    }
    size_t inRow = static_cast<size_t>(level->width) * header->texelBytes;
    for (int32_t y = 0; y < level->height; y++) {
        // The file's top row first, the RgbImage's bottom row first.
        TexelsToRgb(in + y * inRow, level->width, header,
                    rgb + static_cast<size_t>(level->height - 1 - y) * level->width * 3);
    }
    return 1;
}

int Decode3dfLevelRows(const uint8_t* data, size_t size, const Header3df* header,
                       const Level3df* level, PictureRows* rows)
{
    const uint8_t* in = LevelTexels(data, size, header, level);
    if (!in || !StartRows(rows, &ANY_IMAGE_SIZE, level->width, level->height, nullptr, 0, 0)) {
        return 0;
    }
    size_t inRow = static_cast<size_t>(level->width) * header->texelBytes;
    for (int32_t y = 0; y < level->height; y++) {
        int32_t to = level->height - 1 - y;
        TexelsToRgb(in + y * inRow, level->width, header, BeginRow(rows, to));
        EndRow(rows, to);
    }
    return FinishRows(rows);
}

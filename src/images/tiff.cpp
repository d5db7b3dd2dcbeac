// TIFF files of either byte order holding an RGB or a colour-mapped picture with 8-bit samples
// in strips: uncompressed, PackBits or LZW, with or without horizontal differencing. Only the
// first image directory is read.
#include "images/images_local.h"

#include <cmath>
#include <cstring>

namespace {

enum TiffTag : uint16_t {
    TAG_NEW_SUBFILE_TYPE = 254,
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_PLANAR_CONFIGURATION = 284,
    TAG_RESOLUTION_UNIT = 296,
    TAG_TRANSFER_FUNCTION = 301,
    TAG_PREDICTOR = 317,
    TAG_COLOR_MAP = 320,
};

constexpr uint32_t COMPRESSION_NONE = 1;
constexpr uint32_t COMPRESSION_LZW = 5;
constexpr uint32_t COMPRESSION_PACKBITS = 32773;
constexpr uint32_t PHOTOMETRIC_RGB = 2;
constexpr uint32_t PHOTOMETRIC_PALETTE = 3;
constexpr int LEVELS = 256;  // sample values of 8 bits

// Tags that are accepted without being looked at.
bool IsIgnoredTag(uint16_t tag)
{
    return tag == 255 || (tag >= 263 && tag <= 266) || (tag >= 269 && tag <= 272) || tag == 274 ||
           tag == 280 || tag == 281 || (tag >= 285 && tag <= 293) || tag == 297 || tag == 305 ||
           tag == 306 || (tag >= 315 && tag <= 319);
}

// The file's bytes in its byte order. Written by DecodeTiff for the one file it reads.
struct TiffReader {
    const uint8_t* data;
    size_t size;
    bool bigEndian;
};

uint16_t ReadU16(const TiffReader* r, size_t at)
{
    ByteCursor c = MakeCursor(r->data, r->size);
    CursorSeek(&c, at);
    return r->bigEndian ? CursorU16BE(&c) : CursorU16LE(&c);
}

uint32_t ReadU32(const TiffReader* r, size_t at)
{
    ByteCursor c = MakeCursor(r->data, r->size);
    CursorSeek(&c, at);
    return r->bigEndian ? CursorU32BE(&c) : CursorU32LE(&c);
}

// Value i of a numeric entry whose value lies at `at`: bytes, 16-bit or 32-bit numbers.
uint32_t EntryNumber(const TiffReader* r, const TiffEntry* e, size_t at, uint32_t i)
{
    switch (e->type) {
    case 1: return r->data[at + i];
    case 3: return ReadU16(r, at + static_cast<size_t>(i) * 2);
    default: return ReadU32(r, at + static_cast<size_t>(i) * 4);
    }
}

// Where a numeric array lives and how long it is.
struct TiffArray {
    TiffEntry entry;
    size_t at;
    uint32_t count;
    bool present;
};

// The tag values of the one image being read.
struct TiffImage {
    uint32_t width;
    uint32_t height;
    uint32_t compression;
    uint32_t photometric;
    uint32_t samplesPerPixel;
    uint32_t rowsPerStrip;
    uint32_t planar;
    uint32_t predictor;
    TiffArray bitsPerSample;
    TiffArray stripOffsets;
    TiffArray transfer;
    TiffArray colorMap;
};

// v -> floor((T[v] / 65535)^(1 / 2.2) * 255 + 0.5), where T is the channel's transfer table:
// the file's own, or the gamma-2.2 curve TIFF assumes without one. With that curve every 8-bit
// value maps to itself except 1, which becomes 0.
void BuildTransferStep(const TiffReader* r, const TiffImage* img, int channel, uint8_t* step)
{
    const TiffArray* t = &img->transfer;
    int tables = t->present ? (t->count == 3u * LEVELS ? 3 : (t->count == LEVELS ? 1 : 0)) : 0;
    for (int v = 0; v < LEVELS; v++) {
        double table;
        if (tables > 0) {
            int which = tables == 3 ? channel : 0;
            table = EntryNumber(r, &t->entry, t->at, static_cast<uint32_t>(which * LEVELS + v));
        } else {
            table = v == 0 ? 0.0 : std::floor(std::pow(v / 255.0, 2.2) * 65535.0 + 0.5);
        }
        double out = std::floor(std::pow(table / 65535.0, 1.0 / 2.2) * 255.0 + 0.5);
        step[v] = static_cast<uint8_t>(out > 255.0 ? 255.0 : out);
    }
}

// PackBits into out[0, cap); the run state runs on across pixels and samples. Returns the
// bytes written.
size_t DecodePackBits(const uint8_t* data, size_t size, uint8_t* out, size_t cap)
{
    ByteCursor c = MakeCursor(data, size);
    size_t at = 0;
    while (at < cap) {
        int control = CursorNextByte(&c);
        if (control < 0) {
            break;
        }
        int8_t n = static_cast<int8_t>(control);
        if (n >= 0) {
            size_t want = static_cast<size_t>(n) + 1;
            size_t avail = CursorRemaining(&c);
            size_t take = want < avail ? want : avail;
            take = take < cap - at ? take : cap - at;
            std::memcpy(out + at, CursorTake(&c, take), take);
            at += take;
            if (take < want && at < cap) {
                break;
            }
        } else if (n != -128) {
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

// Each sample was stored as its difference from the same sample one pixel left.
void UndoDifferencing(uint8_t* row, size_t pixels, uint32_t spp)
{
    if (spp == 1) {
        for (size_t i = 1; i < pixels; i++) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
        }
        return;
    }
    // Three running sums, one per channel, so that no byte waits for the one before it.
    uint8_t red = 0, green = 0, blue = 0;
    for (size_t x = 0; x < pixels; x++, row += 3) {
        red = static_cast<uint8_t>(red + row[0]);
        green = static_cast<uint8_t>(green + row[1]);
        blue = static_cast<uint8_t>(blue + row[2]);
        row[0] = red;
        row[1] = green;
        row[2] = blue;
    }
}

// Reads the first directory into img. 0 refuses the file.
int ReadDirectory(const TiffReader* r, TiffImage* img)
{
    *img = TiffImage{};
    img->compression = COMPRESSION_NONE;
    img->planar = 1;
    img->predictor = 1;
    size_t dir = ReadU32(r, 4);
    if (dir > r->size - 2) {
        return 0;
    }
    uint32_t count = ReadU16(r, dir);
    if (static_cast<uint64_t>(count) * 12 > r->size - dir - 2) {
        return 0;
    }
    for (uint32_t i = 0; i < count; i++) {
        size_t at = dir + 2 + static_cast<size_t>(i) * 12;
        TiffEntry e = {ReadU16(r, at), ReadU16(r, at + 2), ReadU32(r, at + 4), at};
        size_t valueAt;
        size_t valueSize;
        if (!TiffEntryValue(&e, r->data, r->size, &valueAt, &valueSize)) {
            return 0;
        }
        bool numeric = e.type == 1 || e.type == 3 || e.type == 4;
        uint32_t first = numeric && e.count > 0 ? EntryNumber(r, &e, valueAt, 0) : 0;
        TiffArray array = {e, valueAt, e.count, true};
        switch (e.tag) {
        case TAG_IMAGE_WIDTH: img->width = first; break;
        case TAG_IMAGE_LENGTH: img->height = first; break;
        case TAG_BITS_PER_SAMPLE: img->bitsPerSample = array; break;
        case TAG_COMPRESSION: img->compression = first; break;
        case TAG_PHOTOMETRIC:
            if (first != PHOTOMETRIC_RGB && first != PHOTOMETRIC_PALETTE) {
                return 0;
            }
            img->photometric = first;
            break;
        case TAG_STRIP_OFFSETS: img->stripOffsets = array; break;
        case TAG_SAMPLES_PER_PIXEL: img->samplesPerPixel = first; break;
        case TAG_ROWS_PER_STRIP: img->rowsPerStrip = first; break;
        case TAG_PLANAR_CONFIGURATION: img->planar = first; break;
        case TAG_TRANSFER_FUNCTION: img->transfer = array; break;
        case TAG_PREDICTOR: img->predictor = first; break;
        case TAG_COLOR_MAP: img->colorMap = array; break;
        case TAG_NEW_SUBFILE_TYPE:
        case TAG_STRIP_BYTE_COUNTS:
        case TAG_X_RESOLUTION:
        case TAG_Y_RESOLUTION:
        case TAG_RESOLUTION_UNIT:
            break;
        default:
            if (!IsIgnoredTag(e.tag)) {
                return 0;
            }
        }
        // The arrays read later must hold numbers.
        if ((e.tag == TAG_BITS_PER_SAMPLE || e.tag == TAG_STRIP_OFFSETS ||
             e.tag == TAG_TRANSFER_FUNCTION || e.tag == TAG_COLOR_MAP) && !numeric) {
            return 0;
        }
    }
    return img->photometric != 0;
}

} // namespace

int TiffEntryValue(const TiffEntry* entry, const uint8_t* file, size_t fileSize,
                   size_t* valueOffset, size_t* valueSize)
{
    uint64_t size;
    bool inside;
    switch (entry->type) {
    case 1:
    case 2: size = entry->count; inside = entry->count <= 4; break;
    case 3: size = static_cast<uint64_t>(entry->count) * 2; inside = entry->count <= 2; break;
    case 4: size = static_cast<uint64_t>(entry->count) * 4; inside = entry->count <= 1; break;
    case 5: size = 8; inside = false; break;
    default: return 0;
    }
    size_t field = entry->entryOffset + 8;
    uint64_t at;
    if (inside) {
        at = field;
    } else {
        bool bigEndian = file[0] == 'M';
        ByteCursor c = MakeCursor(file, fileSize);
        CursorSeek(&c, field);
        at = bigEndian ? CursorU32BE(&c) : CursorU32LE(&c);
        if (c.failed) {
            return 0;
        }
    }
    if (at > fileSize || size > fileSize - at) {
        return 0;
    }
    *valueOffset = static_cast<size_t>(at);
    *valueSize = static_cast<size_t>(size);
    return 1;
}

int DecodeTiffRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        return 0;
    }
    TiffReader r = {data, size, data[0] == 'M'};
    TiffImage img;
    if (ReadU16(&r, 2) != 42 || !ReadDirectory(&r, &img)) {
        return 0;
    }
    bool palette = img.photometric == PHOTOMETRIC_PALETTE;
    uint32_t spp = palette ? 1 : 3;
    // Only what can be read as it stands: 8-bit samples, interleaved, of the expected count,
    // with a compression and a predictor the reader knows.
    if (!img.bitsPerSample.present || img.bitsPerSample.count < 1) {
        return 0;
    }
    for (uint32_t i = 0; i < img.bitsPerSample.count && i < spp; i++) {
        if (EntryNumber(&r, &img.bitsPerSample.entry, img.bitsPerSample.at, i) != 8) {
            return 0;
        }
    }
    if ((img.samplesPerPixel != 0 && img.samplesPerPixel != spp) || img.planar != 1 ||
        (img.compression != COMPRESSION_NONE && img.compression != COMPRESSION_LZW &&
         img.compression != COMPRESSION_PACKBITS) ||
        (img.predictor != 1 && img.predictor != 2) || !img.stripOffsets.present ||
        img.stripOffsets.count == 0 || (palette && (!img.colorMap.present ||
                                                    img.colorMap.count < 3u * LEVELS)) ||
        !ImageSizeAllowed(limits, img.width, img.height, 3)) {
        return 0;
    }
    int32_t width = static_cast<int32_t>(img.width);
    int32_t height = static_cast<int32_t>(img.height);
    uint32_t rowsPerStrip = img.rowsPerStrip == 0 || img.rowsPerStrip > img.height ? img.height
                                                                                   : img.rowsPerStrip;
    uint32_t strips = (img.height + rowsPerStrip - 1) / rowsPerStrip;
    if (strips > img.stripOffsets.count) {
        strips = img.stripOffsets.count;  // rows without a strip stay black
    }
    for (uint32_t s = 0; s < strips; s++) {
        if (EntryNumber(&r, &img.stripOffsets.entry, img.stripOffsets.at, s) >= size) {
            return 0;
        }
    }

    uint8_t step[3][LEVELS];
    for (int ch = 0; ch < 3; ch++) {
        BuildTransferStep(&r, &img, ch, step[ch]);
    }
    // The colour map's entries, top 8 bits, already through their channel's step, as blue,
    // green, red in the low three bytes.
    uint32_t map[LEVELS];
    if (palette) {
        for (uint32_t i = 0; i < LEVELS; i++) {
            map[i] = 0;
            for (uint32_t ch = 0; ch < 3; ch++) {
                uint32_t v = EntryNumber(&r, &img.colorMap.entry, img.colorMap.at, ch * LEVELS + i);
                map[i] |= static_cast<uint32_t>(step[ch][(v >> 8) & 0xff]) << (8 * (2 - ch));
            }
        }
    }
    // Without a table of its own the file gets the step of the assumed curve, which only turns
    // 1 into 0; rows then need no table.
    bool onlyOnes = true;
    for (int ch = 0; ch < 3; ch++) {
        for (int v = 0; v < LEVELS; v++) {
            onlyOnes = onlyOnes && step[ch][v] == (v == 1 ? 0 : v);
        }
    }

    size_t rowBytes = static_cast<size_t>(width) * spp;
    if (!StartRows(rows, limits, width, height, nullptr, 0, 0)) {
        return 0;
    }
    // Each strip is decoded into a buffer of its rows, top row first, samples as stored;
    // uncompressed samples that need no undoing are read where they lie.
    bool inPlace = img.compression == COMPRESSION_NONE && img.predictor == 1;
    uint8_t* strip = inPlace ? nullptr : static_cast<uint8_t*>(MemAlloc(rowBytes * rowsPerStrip));
    if ((!inPlace && !strip) || (img.compression == COMPRESSION_LZW && !LzwStart(12))) {
        MemFree(strip);
        return DropRows(rows);
    }
    for (uint32_t s = 0; s < strips; s++) {
        uint32_t firstRow = s * rowsPerStrip;
        uint32_t stripRows = img.height - firstRow < rowsPerStrip ? img.height - firstRow : rowsPerStrip;
        size_t cap = rowBytes * stripRows;
        size_t offset = EntryNumber(&r, &img.stripOffsets.entry, img.stripOffsets.at, s);
        size_t done;
        const uint8_t* samples = strip;
        if (inPlace) {
            samples = data + offset;
            done = size - offset < cap ? size - offset : cap;
        } else if (img.compression == COMPRESSION_PACKBITS) {
            done = DecodePackBits(data + offset, size - offset, strip, cap);
        } else if (img.compression == COMPRESSION_LZW) {
            uint8_t* at = strip;
            LzwDecodeStrip(&at, strip + cap, data + offset, size - offset, &done);
        } else {
            ByteCursor c = MakeCursor(data + offset, size - offset);
            done = CursorRemaining(&c) < cap ? CursorRemaining(&c) : cap;
            CursorCopy(&c, strip, done);
        }
        // Whole pixels only; what the strip did not deliver stays black.
        size_t pixels = done / spp;
        for (uint32_t y = 0; y < stripRows && pixels > 0; y++) {
            const uint8_t* in = samples + y * rowBytes;
            size_t n = pixels < static_cast<size_t>(width) ? pixels : static_cast<size_t>(width);
            pixels -= n;
            if (img.predictor == 2) {
                UndoDifferencing(strip + y * rowBytes, n, spp);
            }
            int32_t to = height - 1 - static_cast<int32_t>(firstRow + y);
            uint8_t* p = BeginRow(rows, to);
            if (palette) {
                IndicesToBgr(in, n, map, p);
            } else {
                RgbToBgr(in, n, p);
                if (onlyOnes) {
                    ClearOnes(p, n * 3);
                } else {
                    for (size_t x = 0; x < n * 3; x += 3) {
                        p[x] = step[2][p[x]];
                        p[x + 1] = step[1][p[x + 1]];
                        p[x + 2] = step[0][p[x + 2]];
                    }
                }
            }
            EndRow(rows, to);
        }
    }
    if (img.compression == COMPRESSION_LZW) {
        LzwEnd();
    }
    MemFree(strip);
    return FinishRows(rows);
}

int DecodeTiff(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodeTiffRows, data, size, limits, out);
}

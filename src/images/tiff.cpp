// TIFF files of either byte order holding an RGB, a grey or a colour-mapped picture with 8-bit
// samples in strips, with or without an alpha sample: uncompressed, PackBits, LZW or Deflate,
// with or without horizontal differencing, bits in either fill order. Only the first image
// directory is read. Every strip is read within its own byte count.
#include "images/images_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

enum TiffTag : uint16_t {
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_FILL_ORDER = 266,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_PLANAR_CONFIGURATION = 284,
    TAG_TRANSFER_FUNCTION = 301,
    TAG_PREDICTOR = 317,
    TAG_COLOR_MAP = 320,
    TAG_TILE_WIDTH = 322,
    TAG_TILE_BYTE_COUNTS = 325,
    TAG_EXTRA_SAMPLES = 338,
    TAG_SAMPLE_FORMAT = 339,
};

constexpr uint32_t COMPRESSION_NONE = 1;
constexpr uint32_t COMPRESSION_LZW = 5;
constexpr uint32_t COMPRESSION_DEFLATE = 8;
constexpr uint32_t COMPRESSION_PACKBITS = 32773;
constexpr uint32_t COMPRESSION_OLD_DEFLATE = 32946;
constexpr uint32_t PHOTOMETRIC_WHITE_IS_ZERO = 0;
constexpr uint32_t PHOTOMETRIC_RGB = 2;
constexpr uint32_t PHOTOMETRIC_PALETTE = 3;
constexpr uint32_t EXTRA_ASSOCIATED_ALPHA = 1;
constexpr int LEVELS = 256;  // sample values of 8 bits
// A decoded strip is held whole (LZW and Deflate refer back into it); one larger than this is
// not read.
constexpr size_t MAX_STRIP_BYTES = 64u * 1024 * 1024;
// The most bytes a format can make of one compressed byte: PackBits 128 of 2; LZW strings of
// at most 3839 bytes from codes of at least 9 bits; deflate 258 bytes from two 1-bit codes.
constexpr uint64_t LZW_BEST = 3413;
constexpr uint64_t DEFLATE_BEST = 1032;

// The file's bytes in its byte order. Written by DecodeTiffRows for the one file it reads.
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

uint32_t ArrayNumber(const TiffReader* r, const TiffArray* a, uint32_t i)
{
    return EntryNumber(r, &a->entry, a->at, i);
}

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
    uint32_t fillOrder;
    bool hasPhotometric;
    TiffArray bitsPerSample;
    TiffArray stripOffsets;
    TiffArray stripByteCounts;
    TiffArray transfer;
    TiffArray colorMap;
    TiffArray extraSamples;
    TiffArray sampleFormat;
};

const char* CompressionName(uint32_t compression)
{
    switch (compression) {
    case 2: return "CCITT modified Huffman";
    case 3: return "CCITT Group 3 fax";
    case 4: return "CCITT Group 4 fax";
    case 6:
    case 7: return "JPEG";
    case 34712: return "JPEG 2000";
    case 34925: return "LZMA";
    case 50000: return "Zstandard";
    case 50001: return "WebP";
    default: return nullptr;
    }
}

const char* PhotometricName(uint32_t photometric)
{
    switch (photometric) {
    case 4: return "transparency-mask";
    case 5: return "CMYK";
    case 6: return "YCbCr";
    case 8:
    case 9:
    case 10: return "CIE L*a*b*";
    default: return nullptr;
    }
}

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
            table = ArrayNumber(r, t, static_cast<uint32_t>(which * LEVELS + v));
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

bool IsReadTag(uint16_t tag)
{
    switch (tag) {
    case TAG_IMAGE_WIDTH:
    case TAG_IMAGE_LENGTH:
    case TAG_BITS_PER_SAMPLE:
    case TAG_COMPRESSION:
    case TAG_PHOTOMETRIC:
    case TAG_FILL_ORDER:
    case TAG_STRIP_OFFSETS:
    case TAG_SAMPLES_PER_PIXEL:
    case TAG_ROWS_PER_STRIP:
    case TAG_STRIP_BYTE_COUNTS:
    case TAG_PLANAR_CONFIGURATION:
    case TAG_TRANSFER_FUNCTION:
    case TAG_PREDICTOR:
    case TAG_COLOR_MAP:
    case TAG_EXTRA_SAMPLES:
    case TAG_SAMPLE_FORMAT:
        return true;
    default:
        return false;
    }
}

// Reads the first directory into img. 0 refuses the file.
int ReadDirectory(const TiffReader* r, TiffImage* img)
{
    *img = TiffImage{};
    img->compression = COMPRESSION_NONE;
    img->planar = 1;
    img->predictor = 1;
    img->fillOrder = 1;
    size_t dir = ReadU32(r, 4);
    if (dir > r->size - 2) {
        SetFailure("TIFF: the image directory at %zu lies outside the file", dir);
        return 0;
    }
    uint32_t count = ReadU16(r, dir);
    if (static_cast<uint64_t>(count) * 12 > r->size - dir - 2) {
        SetFailure("TIFF: the image directory's %u entries run past the end of the file", count);
        return 0;
    }
    for (uint32_t i = 0; i < count; i++) {
        size_t at = dir + 2 + static_cast<size_t>(i) * 12;
        TiffEntry e = {ReadU16(r, at), ReadU16(r, at + 2), ReadU32(r, at + 4), at};
        size_t valueAt = 0;
        size_t valueSize = 0;
        // Values of types the reader does not know, or outside the file, only matter for the
        // tags it reads.
        bool located = TiffEntryValue(&e, r->data, r->size, &valueAt, &valueSize) != 0;
        bool numeric = located && (e.type == 1 || e.type == 3 || e.type == 4);
        if (!located && IsReadTag(e.tag)) {
            if (e.type >= 1 && e.type <= 5) {
                SetFailure("TIFF: the value of tag %u lies outside the file", e.tag);
            } else {
                SetFailure("TIFF: tag %u has a type (%u) the reader does not know", e.tag, e.type);
            }
            return 0;
        }
        uint32_t first = numeric && e.count > 0 ? EntryNumber(r, &e, valueAt, 0) : 0;
        TiffArray array = {e, valueAt, e.count, numeric};
        switch (e.tag) {
        case TAG_IMAGE_WIDTH: img->width = first; break;
        case TAG_IMAGE_LENGTH: img->height = first; break;
        case TAG_BITS_PER_SAMPLE: img->bitsPerSample = array; break;
        case TAG_COMPRESSION: img->compression = first; break;
        case TAG_PHOTOMETRIC:
            img->photometric = first;
            img->hasPhotometric = numeric;
            break;
        case TAG_FILL_ORDER: img->fillOrder = first; break;
        case TAG_STRIP_OFFSETS: img->stripOffsets = array; break;
        case TAG_SAMPLES_PER_PIXEL: img->samplesPerPixel = first; break;
        case TAG_ROWS_PER_STRIP: img->rowsPerStrip = first; break;
        case TAG_STRIP_BYTE_COUNTS: img->stripByteCounts = array; break;
        case TAG_PLANAR_CONFIGURATION: img->planar = first; break;
        case TAG_TRANSFER_FUNCTION: img->transfer = array; break;
        case TAG_PREDICTOR: img->predictor = first; break;
        case TAG_COLOR_MAP: img->colorMap = array; break;
        case TAG_EXTRA_SAMPLES: img->extraSamples = array; break;
        case TAG_SAMPLE_FORMAT: img->sampleFormat = array; break;
        default:
            // Tiles store the picture in another layout; every other tag leaves the strips as
            // they are and is passed over.
            if (e.tag >= TAG_TILE_WIDTH && e.tag <= TAG_TILE_BYTE_COUNTS) {
                SetFailure("TIFF: tiled pictures are not read, only pictures in strips");
                return 0;
            }
        }
        // What the reader reads must be numbers.
        if (IsReadTag(e.tag) && !numeric) {
            SetFailure("TIFF: tag %u does not hold numbers", e.tag);
            return 0;
        }
    }
    if (!img->hasPhotometric) {
        SetFailure("TIFF: the file does not say how its samples make colours (no PhotometricInterpretation)");
        return 0;
    }
    return 1;
}

// How the pixels of a strip row become picture pixels.
struct SampleLayout {
    uint32_t samples;       // per pixel, as stored
    uint32_t colours;       // colour samples: 1 (grey or index) or 3
    bool alpha;             // the sample after the colours is alpha
    bool associated;        // and the colours were multiplied by it
    bool palette;
    bool invert;            // grey with white as zero
};

// Checks the tags against what the reader can show; 0 refuses with the reason.
int CheckLayout(const TiffReader* r, const TiffImage* img, SampleLayout* layout)
{
    uint32_t photometric = img->photometric;
    if (photometric > PHOTOMETRIC_PALETTE) {
        const char* name = PhotometricName(photometric);
        if (name) {
            SetFailure("TIFF: %s pictures are not read", name);
        } else {
            SetFailure("TIFF: PhotometricInterpretation %u is not read", photometric);
        }
        return 0;
    }
    layout->palette = photometric == PHOTOMETRIC_PALETTE;
    layout->invert = photometric == PHOTOMETRIC_WHITE_IS_ZERO;
    layout->colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    uint32_t extra = img->extraSamples.present ? img->extraSamples.count : 0;
    uint32_t samples = img->samplesPerPixel != 0 ? img->samplesPerPixel : layout->colours + extra;
    if (samples < layout->colours || samples > layout->colours + 8) {
        SetFailure("TIFF: %u samples a pixel do not make %s picture", samples,
                   layout->palette ? "a colour-mapped" : photometric == PHOTOMETRIC_RGB ? "an RGB" : "a grey");
        return 0;
    }
    layout->samples = samples;
    // The first sample beyond the colours is alpha, whatever ExtraSamples calls it; a colour-
    // mapped picture keeps the opacity of its map.
    layout->alpha = samples > layout->colours && !layout->palette;
    layout->associated = layout->alpha && extra > 0 && ArrayNumber(r, &img->extraSamples, 0) == EXTRA_ASSOCIATED_ALPHA;
    if (!img->bitsPerSample.present || img->bitsPerSample.count < 1) {
        SetFailure("TIFF: the file does not say how many bits a sample has (no BitsPerSample)");
        return 0;
    }
    for (uint32_t i = 0; i < samples; i++) {
        uint32_t bits = ArrayNumber(r, &img->bitsPerSample, i < img->bitsPerSample.count ? i : 0);
        if (bits != 8) {
            SetFailure("TIFF: %u-bit samples are not read, only 8-bit ones", bits);
            return 0;
        }
    }
    for (uint32_t i = 0; img->sampleFormat.present && i < img->sampleFormat.count && i < samples; i++) {
        uint32_t format = ArrayNumber(r, &img->sampleFormat, i);
        if (format != 1) {
            SetFailure("TIFF: samples stored as %s (SampleFormat %u) are not read, only unsigned integers",
                       format == 2 ? "signed integers" : format == 3 ? "floating point" : "undefined data", format);
            return 0;
        }
    }
    if (img->planar != 1) {
        SetFailure("TIFF: pictures stored as separate planes are not read");
        return 0;
    }
    uint32_t c = img->compression;
    if (c != COMPRESSION_NONE && c != COMPRESSION_LZW && c != COMPRESSION_PACKBITS &&
        c != COMPRESSION_DEFLATE && c != COMPRESSION_OLD_DEFLATE) {
        const char* name = CompressionName(c);
        if (name) {
            SetFailure("TIFF: %s compression is not read", name);
        } else {
            SetFailure("TIFF: compression %u is not read", c);
        }
        return 0;
    }
    if (img->predictor != 1 && img->predictor != 2) {
        SetFailure("TIFF: predictor %u is not read", img->predictor);
        return 0;
    }
    if (!img->stripOffsets.present || img->stripOffsets.count == 0) {
        SetFailure("TIFF: the file has no strips (no StripOffsets)");
        return 0;
    }
    if (layout->palette && (!img->colorMap.present || img->colorMap.count < 3u * LEVELS)) {
        SetFailure("TIFF: a colour-mapped picture without its colour map");
        return 0;
    }
    return 1;
}

// Where each strip's bytes lie: its offset and its byte count, clamped to the file. Without
// StripByteCounts a strip reaches to the next strip's start (or the end of the file). 0 refuses
// the file: an offset outside it, or strips that overlap. order has room for the strips.
int LocateStrips(const TiffReader* r, const TiffImage* img, uint32_t strips, size_t* offsets,
                 size_t* counts, uint32_t* order)
{
    for (uint32_t s = 0; s < strips; s++) {
        offsets[s] = ArrayNumber(r, &img->stripOffsets, s);
        if (offsets[s] >= r->size) {
            SetFailure("TIFF: strip %u starts at %zu, beyond the end of the file", s, offsets[s]);
            return 0;
        }
        order[s] = s;
    }
    // The strips by their start, for the ends of those without a count.
    std::sort(order, order + strips, [offsets](uint32_t a, uint32_t b) { return offsets[a] < offsets[b]; });
    uint64_t total = 0;
    for (uint32_t k = 0; k < strips; k++) {
        uint32_t s = order[k];
        size_t left = r->size - offsets[s];
        if (img->stripByteCounts.present && s < img->stripByteCounts.count) {
            size_t claimed = ArrayNumber(r, &img->stripByteCounts, s);
            counts[s] = claimed < left ? claimed : left;
        } else {
            uint32_t next = k + 1;
            while (next < strips && offsets[order[next]] == offsets[s]) {
                next++;
            }
            counts[s] = (next < strips ? offsets[order[next]] : r->size) - offsets[s];
        }
        total += counts[s];
    }
    // Strips that share their bytes would make a small file decode without end.
    if (total > r->size) {
        SetFailure("TIFF: the strips' byte counts add up to %llu, more than the file's %zu bytes: strips overlap",
                   static_cast<unsigned long long>(total), r->size);
        return 0;
    }
    return 1;
}

// The rows of a strip buffer as picture rows.
struct RowMaker {
    SampleLayout layout;
    int32_t width;
    uint32_t map[LEVELS];   // colour-mapped or grey: each value's blue, green, red
    uint8_t step[3][LEVELS];
    bool onlyOnes;          // the steps only turn 1 into 0
};

// Colours multiplied by alpha, back to themselves, as ImageMagick reads them.
inline uint8_t Unmultiply(uint8_t v, uint8_t alpha)
{
    if (alpha == 0) {
        return v == 0 ? 0 : 255;
    }
    uint32_t out = static_cast<uint32_t>(v) * 255 / alpha;
    return static_cast<uint8_t>(out > 255 ? 255 : out);
}

void MakeRow(const RowMaker* m, const uint8_t* in, size_t n, uint8_t* p)
{
    const SampleLayout& l = m->layout;
    if (l.colours == 1 && l.samples == 1) {
        IndicesToBgr(in, n, m->map, p);
        return;
    }
    if (l.colours == 3 && l.samples == 3) {
        RgbToBgr(in, n, p);
        if (m->onlyOnes) {
            ClearOnes(p, n * 3);
        } else {
            for (size_t x = 0; x < n * 3; x += 3) {
                p[x] = m->step[2][p[x]];
                p[x + 1] = m->step[1][p[x + 1]];
                p[x + 2] = m->step[0][p[x + 2]];
            }
        }
        return;
    }
    int out = l.alpha ? 4 : 3;
    for (size_t x = 0; x < n; x++, in += l.samples, p += out) {
        uint8_t alpha = l.alpha ? in[l.colours] : 255;
        uint8_t r, g, b;
        if (l.colours == 1) {
            uint32_t c = m->map[l.associated ? Unmultiply(in[0], alpha) : in[0]];
            b = static_cast<uint8_t>(c);
            g = static_cast<uint8_t>(c >> 8);
            r = static_cast<uint8_t>(c >> 16);
        } else {
            r = l.associated ? Unmultiply(in[0], alpha) : in[0];
            g = l.associated ? Unmultiply(in[1], alpha) : in[1];
            b = l.associated ? Unmultiply(in[2], alpha) : in[2];
            r = m->step[0][r];
            g = m->step[1][g];
            b = m->step[2][b];
        }
        p[0] = b;
        p[1] = g;
        p[2] = r;
        if (l.alpha) {
            p[3] = alpha;
        }
    }
}

void MakeRowMaker(const TiffReader* r, const TiffImage* img, const SampleLayout& layout, RowMaker* m)
{
    m->layout = layout;
    m->width = static_cast<int32_t>(img->width);
    for (int ch = 0; ch < 3; ch++) {
        BuildTransferStep(r, img, ch, m->step[ch]);
    }
    // Map entries and grey levels already through their channel's step, as blue, green, red in
    // the low three bytes; a colour map gives the top 8 bits of its 16-bit entries.
    for (uint32_t i = 0; i < LEVELS; i++) {
        m->map[i] = 0;
        for (uint32_t ch = 0; ch < 3; ch++) {
            uint32_t v = layout.invert ? 255 - i : i;
            if (layout.palette) {
                v = (ArrayNumber(r, &img->colorMap, ch * LEVELS + i) >> 8) & 0xff;
            }
            m->map[i] |= static_cast<uint32_t>(m->step[ch][v]) << (8 * (2 - ch));
        }
    }
    // Without a table of its own the file gets the step of the assumed curve, which only turns
    // 1 into 0; rows then need no table.
    m->onlyOnes = true;
    for (int ch = 0; ch < 3; ch++) {
        for (int v = 0; v < LEVELS; v++) {
            m->onlyOnes = m->onlyOnes && m->step[ch][v] == (v == 1 ? 0 : v);
        }
    }
}

// The least bytes the strips could hold a picture of `decoded` bytes in.
uint64_t LeastStripBytes(uint32_t compression, uint64_t decoded)
{
    switch (compression) {
    case COMPRESSION_NONE: return decoded;
    case COMPRESSION_PACKBITS: return PackedBytes(decoded, 128, 2);
    case COMPRESSION_LZW: return PackedBytes(decoded, LZW_BEST, 1);
    default: return PackedBytes(decoded, DEFLATE_BEST, 1);
    }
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
        SetFailure("TIFF: not a TIFF file (no \"II\" or \"MM\" byte order mark)");
        return 0;
    }
    TiffReader r = {data, size, data[0] == 'M'};
    if (ReadU16(&r, 2) != 42) {
        SetFailure("TIFF: not a TIFF file (no 42 after the byte order mark)");
        return 0;
    }
    TiffImage img;
    SampleLayout layout;
    if (!ReadDirectory(&r, &img) || !CheckLayout(&r, &img, &layout)) {
        return 0;
    }
    if (!ImageSizeAllowed(limits, img.width, img.height, layout.alpha ? 4 : 3)) {
        RefuseSize("TIFF", img.width, img.height, limits);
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
    size_t rowBytes = static_cast<size_t>(width) * layout.samples;
    size_t stripBytes = rowBytes * rowsPerStrip;
    // Uncompressed samples that need no undoing are read where they lie (or in the strip's
    // reversed copy).
    bool inPlace = img.compression == COMPRESSION_NONE && img.predictor == 1;
    if (!inPlace && stripBytes > MAX_STRIP_BYTES) {
        SetFailure("TIFF: strips of %zu MiB are not read (at most %zu MiB a strip)", stripBytes >> 20,
                   MAX_STRIP_BYTES >> 20);
        return 0;
    }
    size_t* offsets = static_cast<size_t*>(MemAlloc(static_cast<size_t>(strips) * (2 * sizeof(size_t) + sizeof(uint32_t))));
    if (!offsets) {
        SetFailure("TIFF: no memory for the table of %u strips", strips);
        return 0;
    }
    size_t* counts = offsets + strips;
    uint32_t* order = reinterpret_cast<uint32_t*>(counts + strips);
    // The strips must be able to hold every row, those without a strip too.
    uint64_t stripTotal = 0;
    int ok = LocateStrips(&r, &img, strips, offsets, counts, order);
    for (uint32_t s = 0; ok && s < strips; s++) {
        stripTotal += counts[s];
    }
    ok = ok && DataCanHold("TIFF", width, height, LeastStripBytes(img.compression, static_cast<uint64_t>(rowBytes) * img.height),
                           stripTotal);
    RowMaker maker;
    MakeRowMaker(&r, &img, layout, &maker);
    if (!ok || !StartRows(rows, limits, width, height, nullptr, 0, 0, layout.alpha)) {
        MemFree(offsets);
        return 0;
    }
    // Each strip is decoded into a buffer of its rows, top row first, samples as stored. Bits
    // stored least significant first are turned round in a copy of the strip first.
    size_t largest = 0;
    for (uint32_t s = 0; img.fillOrder == 2 && s < strips; s++) {
        largest = counts[s] > largest ? counts[s] : largest;
    }
    uint8_t* strip = inPlace ? nullptr : static_cast<uint8_t*>(MemAlloc(stripBytes));
    uint8_t* reversed = largest ? static_cast<uint8_t*>(MemAlloc(largest)) : nullptr;
    LzwDecoder lzw = {0, 0, nullptr, -1};
    if ((!inPlace && !strip) || (largest && !reversed) ||
        (img.compression == COMPRESSION_LZW && !LzwStart(&lzw, 12))) {
        SetFailure("TIFF: no memory to decode strips of %zu bytes", stripBytes);
        MemFree(strip);
        MemFree(reversed);
        MemFree(offsets);
        return DropRows(rows);
    }
    bool delivered = false;
    char fault[160] = "";
    uint32_t faultStrip = 0;
    for (uint32_t s = 0; s < strips; s++) {
        uint32_t firstRow = s * rowsPerStrip;
        uint32_t stripRows = img.height - firstRow < rowsPerStrip ? img.height - firstRow : rowsPerStrip;
        size_t cap = rowBytes * stripRows;
        const uint8_t* in = data + offsets[s];
        size_t inSize = counts[s];
        if (reversed) {
            std::memcpy(reversed, in, inSize);
            ReverseBits(reversed, inSize);
            in = reversed;
        }
        size_t done;
        const uint8_t* samples = strip;
        char stripFault[128] = "";
        if (inPlace) {
            samples = in;
            done = inSize < cap ? inSize : cap;
        } else if (img.compression == COMPRESSION_PACKBITS) {
            done = DecodePackBits(in, inSize, strip, cap);
        } else if (img.compression == COMPRESSION_LZW) {
            uint8_t* at = strip;
            LzwDecodeStrip(&lzw, &at, strip + cap, in, inSize, &done);
            if (lzw.badCode >= 0) {
                std::snprintf(stripFault, sizeof stripFault, "LZW code %lld beyond the table",
                              static_cast<long long>(lzw.badCode));
            }
        } else if (img.compression == COMPRESSION_NONE) {
            done = inSize < cap ? inSize : cap;
            std::memcpy(strip, in, done);
        } else {
            done = InflateZlib(in, inSize, strip, cap, stripFault, sizeof stripFault);
        }
        if (stripFault[0] && !fault[0]) {
            CopyString(fault, sizeof fault, stripFault);
            faultStrip = s;
        }
        // Whole pixels only; what the strip did not deliver stays black.
        size_t pixels = done / layout.samples;
        delivered = delivered || pixels > 0;
        for (uint32_t y = 0; y < stripRows && pixels > 0; y++) {
            const uint8_t* rowIn = samples + y * rowBytes;
            size_t n = pixels < static_cast<size_t>(width) ? pixels : static_cast<size_t>(width);
            pixels -= n;
            if (img.predictor == 2) {
                UndoDifferencing(strip + y * rowBytes, n, layout.samples);
            }
            int32_t to = height - 1 - static_cast<int32_t>(firstRow + y);
            MakeRow(&maker, rowIn, n, BeginRow(rows, to));
            EndRow(rows, to);
        }
    }
    LzwEnd(&lzw);
    MemFree(strip);
    MemFree(reversed);
    MemFree(offsets);
    // A file of which not one pixel could be decoded is refused rather than shown black.
    if (!delivered) {
        if (fault[0]) {
            SetFailure("TIFF: %s in strip %u", fault, faultStrip);
        } else {
            SetFailure("TIFF: no strip holds any picture data");
        }
        return DropRows(rows);
    }
    return FinishRows(rows);
}

int DecodeTiff(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodeTiffRows, data, size, limits, out);
}

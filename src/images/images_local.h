// Image loading, inside the subsystem: the format decoders as pure functions from a file's
// bytes to a picture, which the readers, the tests, the fuzz targets and the benchmarks share.
//
// Every decoder reads through one ByteCursor and checks the whole header, the size limits
// included, before it allocates anything. Damaged data behaves alike in every format:
// - a header that does not describe a picture this reader can show, or an offset of a table
//   that points outside the file, refuses the file (0);
// - pixel data that ends early, or a run or code that cannot be decoded, ends the decoding:
//   the picture keeps what was decoded and the rest stays black.
#pragma once

#include "base/base.h"
#include "images/images.h"

#include <cstddef>
#include <cstdint>

// What a decoder may make: pictures up to maxWidth x maxHeight. When accept is set, it is called
// with the picture's size once the header is checked and before any pixel is allocated; false
// refuses the picture. The texture readers create their texture level there, so that a picture
// the device cannot hold is refused before its pixels exist.
struct ImageLimits {
    int32_t maxWidth;
    int32_t maxHeight;
    bool (*accept)(void* context, int32_t width, int32_t height);
    void* context;
};

// Limits of pictures that only the fixed caps bound (height maps, tests, tools).
constexpr ImageLimits ANY_IMAGE_SIZE = {MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, nullptr, nullptr};

// True when a width x height picture of bytesPerPixel fits the limits and one allocation.
bool ImageSizeAllowed(const ImageLimits* limits, int64_t width, int64_t height,
                      int bytesPerPixel);
// The accept step, for a size ImageSizeAllowed passed.
bool AcceptImage(const ImageLimits* limits, int32_t width, int32_t height);

// An RgbImage with its size. rgb is a MemAlloc block the receiver frees.
struct DecodedImage {
    uint8_t* rgb;
    int32_t width;
    int32_t height;
};

// ---- Picture rows --------------------------------------------------------------------------
// Decoders hand their pictures over one row at a time, rows counted from the bottom as in an
// RgbImage. A row holds blue, green, red per pixel (an RgbImage row, or a 24-bit DibImage
// row) or one index per pixel into a colour table of blue, green, red, reserved entries (an
// 8-bit DibImage row). The rows go into memory, or straight into a locked surface, converted
// as ConvertRgbToPixels would convert the same picture as an RgbImage.

// A locked surface as the conversion sees it.
struct PixelTarget {
    uint8_t* pixels;
    int32_t pitch;
    uint32_t width;
    uint32_t height;
    uint32_t bitCount;
    uint32_t redMask, greenMask, blueMask, alphaMask;
};

// A surface's pixel value for each value of each channel, and for each colour table entry.
struct PixelConversion {
    uint32_t red[256];
    uint32_t green[256];
    uint32_t blue[256];
    uint32_t entry[256];  // key and alpha applied
    uint64_t key;         // the keyed colour's pixel value; above 32 bits when there is no key
    uint32_t alphaMask;
    uint32_t bitCount;
    bool wholeBytes;      // 32 bits with red, green, blue in bytes 2, 1, 0
};

struct PictureRows {
    // Set by the caller. Without lockSurface the rows go into one MemAlloc block: headBytes
    // (a DibImage header and table, for the decoder to fill), then the rows, bottom first. With
    // it, into the surface it locks once the picture is accepted; false refuses the picture.
    bool (*lockSurface)(void* context, PixelTarget* target);
    void* context;
    uint32_t colorKey;
    // Written by StartRows; valid until FinishRows or DropRows.
    int32_t width;
    int32_t height;
    size_t rowBytes;
    size_t headBytes;
    uint8_t* block;       // memory
    PixelTarget target;   // surface
    uint8_t* scratch;     // surface: the row being filled, then one flag per row: converted
    bool indexed;
    PixelConversion conversion;
};

// Rows into memory.
constexpr PictureRows MEMORY_ROWS = {nullptr, nullptr, COLOR_KEY_NONE, 0, 0, 0, 0, nullptr, {},
                                     nullptr, false, {}};

// Starts a picture whose header is checked: the accept step, then the memory for its rows or
// the surface and its conversion. table (tableCount entries; those beyond are black) makes
// the rows indices, else they are colours. False, with nothing left, refuses the picture.
bool StartRows(PictureRows* p, const ImageLimits* limits, int32_t width, int32_t height,
               const uint8_t* table, uint32_t tableCount, size_t headBytes);
// Row y (0 the bottom), all 0, to be filled and then ended. Each row is begun at most once,
// and ended before the next is begun.
uint8_t* BeginRow(PictureRows* p, int32_t y);
void EndRow(PictureRows* p, int32_t y);
// The picture is complete; rows never begun are all 0 (black, or index 0). Returns 1.
int FinishRows(PictureRows* p);
// The picture is given up after StartRows: its memory is freed. Returns 0.
int DropRows(PictureRows* p);

// A format's decoder: 1 with the picture's rows finished, 0 when the file is refused.
typedef int (*RowDecoder)(const uint8_t* data, size_t size, const ImageLimits* limits,
                          PictureRows* rows);
// A decoder's picture as an RgbImage, or (for the decoders that fill a DibImage header) as a
// DibImage.
int DecodeToImage(RowDecoder decode, const uint8_t* data, size_t size, const ImageLimits* limits,
                  DecodedImage* out);
int DecodeToDib(RowDecoder decode, const uint8_t* data, size_t size, const ImageLimits* limits,
                DibImage** dib);

// The table entries of an index row, or the channels of a colour row, as surface pixels.
void MakePixelConversion(const PixelTarget* target, uint32_t colorKey, const uint8_t* table,
                         uint32_t tableCount, PixelConversion* c);
void ConvertRowToPixels(const PixelConversion* c, const uint8_t* row, bool indexed, uint32_t width,
                        uint8_t* out);
// The same through the channel tables alone: what ConvertRowToPixels is checked against.
void ConvertRowToPixelsReference(const PixelConversion* c, const uint8_t* row, bool indexed,
                                 uint32_t width, uint8_t* out);

// The next byte of an inner loop, or -1 (and the cursor failed) at the end.
inline int CursorNextByte(ByteCursor* c)
{
    if (c->failed || c->pos >= c->size) {
        c->failed = true;
        return -1;
    }
    return c->data[c->pos++];
}

// ---- Decoders: 1 with a picture, 0 when the file is refused ------------------------------
// BMP: the whole file, "BM" header first; the DibImage is normalised to unpadded rows, bottom
// row first.
int DecodeBmp(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib);
int DecodePcx(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeTga(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodePpm(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeSgi(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeTiff(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeIff(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib);
// Each of the above fills memory through its row decoder here, which the texture readers point
// at a surface instead. In memory the BMP and IFF row decoders also fill a DibImage header and
// table; their rows are indices for 8-bit pictures.
int DecodeBmpRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodePcxRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeTgaRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodePpmRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeSgiRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeTiffRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeIffRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);

// Up to count decimal samples of a "P3" raster from the cursor into out, in the file's order,
// each its value's low 8 bits (a token that is not a number reads as 0; the rest of every token
// is skipped); returns how many the file held.
size_t ReadPlainSamples(ByteCursor* c, uint8_t* out, size_t count);
// The same one sample at a time: what ReadPlainSamples is checked against.
size_t ReadPlainSamplesReference(ByteCursor* c, uint8_t* out, size_t count);

// Bit-plane lines to one byte per pixel: bit k of pixel x's byte is bit 7 - x % 8 of byte x / 8
// of plane line k (lines lineBytes apart, at most 8 of them). Pixel x goes to out[x * stride].
void PlanesToBytes(const uint8_t* lines, size_t lineBytes, int planes, int32_t width, uint8_t* out,
                   int stride);
// The same one bit at a time: what PlanesToBytes is checked against.
void PlanesToBytesReference(const uint8_t* lines, size_t lineBytes, int planes, int32_t width,
                            uint8_t* out, int stride);

// 3DF: the text header, then one level at a time.
struct Header3df {
    int channelBits[4];   // alpha, red, green, blue; 0 when absent
    int texelBytes;       // 1 or 2
    int32_t smallestLod;  // side of the smallest and the largest level the file holds
    int32_t largestLod;
    int32_t width;        // level 0
    int32_t height;
    size_t dataOffset;    // first texel of level 0
};
int Parse3dfHeader(const uint8_t* data, size_t size, const ImageLimits* limits, Header3df* header);

// The levels a texture takes from a 3DF file: level 0, then each half the size of the one
// before, until a side would fall below minTextureDim (or to 0), the file's smallest level was
// taken, maxLevels are planned, or the next level's texels would not all lie inside the file.
struct Level3df {
    int32_t width;
    int32_t height;
    size_t offset;  // first texel in the file
};
int Plan3dfLevels(const Header3df* header, size_t fileSize, uint32_t minTextureDim,
                  int maxLevels, Level3df* levels);
// Decodes one planned level of the file into an RgbImage of the level's size; 0 (nothing
// written) when the level's texels do not all lie inside the file.
int Decode3dfLevel(const uint8_t* data, size_t size, const Header3df* header,
                   const Level3df* level, uint8_t* rgb);
// The same level as rows (accepted whatever its size: the texture level exists already).
int Decode3dfLevelRows(const uint8_t* data, size_t size, const Header3df* header,
                       const Level3df* level, PictureRows* rows);

// ---- TIFF pieces ---------------------------------------------------------------------------
// One 12-byte directory entry, its numbers already in host order.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    size_t entryOffset;   // of the entry itself within the file
};
// Where an entry's value lies in the file and how many bytes it takes: 1, or 0 for a type the
// reader does not know or a value that does not lie inside the file.
int TiffEntryValue(const TiffEntry* entry, const uint8_t* file, size_t fileSize,
                   size_t* valueOffset, size_t* valueSize);

// LZW as TIFF defines it. LzwStart allocates the code table for codes up to maxCodeWidth bits
// (9 to 16; the TIFF reader passes 12); LzwEnd frees it. LzwDecodeStrip decodes one strip into
// [*out, outEnd), advancing *out and reporting the bytes written: 1 when the end code was met or
// the output is full, 0 at an invalid code or when the data ends first.
int LzwStart(int maxCodeWidth);
// Output past the reported bytes, up to outEnd, may be overwritten.
int LzwDecodeStrip(uint8_t** out, uint8_t* outEnd, const uint8_t* data, size_t size,
                   size_t* length);
// The same reading a byte and copying a string at a time: what LzwDecodeStrip is checked
// against. It writes nothing past the reported bytes.
int LzwDecodeStripReference(uint8_t** out, uint8_t* outEnd, const uint8_t* data, size_t size,
                            size_t* length);
void LzwEnd();

// ---- Pixel conversion ----------------------------------------------------------------------
// Pixels of red, green, blue into blue, green, red (the rows may not overlap).
void RgbToBgr(const uint8_t* in, size_t pixels, uint8_t* out);
// Indices into pixels of blue, green, red: the low three bytes of their map entries.
void IndicesToBgr(const uint8_t* in, size_t pixels, const uint32_t* map, uint8_t* out);
// TIFF's horizontal differencing undone: each of the row's samples (samples to a pixel) was
// stored as its difference from the same sample of the pixel before.
void UndoDifferencing(uint8_t* row, size_t pixels, uint32_t samples);
// Every byte of value 1 becomes 0: TIFF's transfer step for files without a table of their own.
void ClearOnes(uint8_t* bytes, size_t count);
void ConvertRgbToPixels(const uint8_t* rgb, int32_t width, int32_t height,
                        const PixelTarget* target, uint32_t colorKey);
void MergeAlphaPixels(const uint8_t* alpha, int32_t width, int32_t height,
                      const PixelTarget* target);

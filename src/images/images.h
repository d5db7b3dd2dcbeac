// Image loading: the decoded image forms, the readers that make them, and the decoders beneath
// them: pure functions from a file's bytes to a picture, which the readers, the loader table,
// the tests, the fuzz targets and the benchmarks share.
#pragma once

#include "base/base.h"

#include <cstddef>
#include <cstdint>

// ---- Decoded image forms ------------------------------------------------------------------
// A packed device-independent bitmap in one MemAlloc block: this header, then for 8-bit images
// biClrUsed colour table entries (256 when 0) of blue, green, red, reserved starting at biSize,
// then the pixel rows: bottom row first, each exactly biWidth * biBitCount / 8 bytes, no
// padding. 24-bit images (blue, green, red) and 32-bit ones (blue, green, red, alpha) have no
// table; their rows start at biSize. Little-endian throughout.
struct DibImage {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(DibImage) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(offsetof(DibImage, biPlanes) == 12 && offsetof(DibImage, biBitCount) == 14 &&
                  offsetof(DibImage, biClrUsed) == 32,
              "DibImage has the BITMAPINFOHEADER layout");

// Number of colour table entries of an 8-bit DibImage (biClrUsed, 256 when 0).
uint32_t DibColorCount(const DibImage* dib);
const uint8_t* DibColorTable(const DibImage* dib);
// The first pixel row (the picture's bottom row).
uint8_t* DibPixels(DibImage* dib);
const uint8_t* DibPixels(const DibImage* dib);

// An RgbImage is a plain MemAlloc block of width * height * 3 bytes, blue, green, red per pixel,
// bottom row first, no row padding; its size travels beside it. A picture with an alpha
// channel takes 4 bytes a pixel, blue, green, red, alpha, in the same order.

// colorKey: below COLOR_KEY_NONE its low 24 bits are a key colour 0xRRGGBB made fully
// transparent; otherwise there is no key. A top byte of 1 to 8 asks the BMP and IFF readers for
// that many alpha bits.
constexpr uint32_t COLOR_KEY_NONE = 0x1000000;

// A new RgbImage from index bytes through a table of 256 blue, green, red, reserved entries;
// null when memory runs out.
uint8_t* ExpandPalettedToRgb(int32_t width, int32_t height, const uint8_t* table,
                             const uint8_t* indices);
// Reverses the order of the rows in place.
void FlipRows(int bitsPerPixel, int32_t width, int32_t height, uint8_t* buffer);

// ---- Readers ------------------------------------------------------------------------------
// DataFileMap of a reader's whole file, with the reason set when it cannot be had.
const uint8_t* MapPictureFile(const char* name, size_t* size);

// Height and alpha maps are read whole into memory: up to this side.
constexpr int32_t MAX_MAP_SIDE = 8192;

// A BMP file (a height or alpha map, of at most MAX_MAP_SIDE a side) as a DibImage (the caller
// frees it): 1, or 0 with the reason set. Pictures of up to 8 bits come as 8-bit ones through
// their colour table, the others as 24-bit ones, or as 32-bit ones when they carry alpha.
int ReadBmpFile(const char* name, DibImage** dib);

// ---- Decoding from bytes -------------------------------------------------------------------
// Every decoder reads through one ByteCursor and checks the whole header, the size limits
// included, before it allocates anything: a picture is refused unless the file's bytes can
// hold it (stored as it is: exactly; compressed: at the best the format can pack). Damaged
// data behaves alike in every format:
// - a header that does not describe a picture the reader can show, or an offset of a table
//   that points outside the file, refuses the file (0, with the reason set);
// - pixel data that ends early, or a run or code that cannot be decoded, ends the decoding:
//   the picture keeps what was decoded and the rest stays black.
// The Decode* functions clear the failure reason first; the row decoders leave it to their
// caller.

// What a decoder may make: pictures up to maxWidth x maxHeight. When accept is set, it is
// called with the size the picture will have (after any fitting, see PictureRows) once the
// header is checked and before any pixel is allocated; false refuses the picture. The texture
// readers create their texture level there.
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

// A picture in memory: an RgbImage, or with alpha set its 4-byte form. rgb is a MemAlloc block
// the receiver frees.
struct DecodedImage {
    uint8_t* rgb;
    int32_t width;
    int32_t height;
    bool alpha;
};

// ---- Picture rows --------------------------------------------------------------------------
// Decoders hand their pictures over one row at a time, rows counted from the bottom as in an
// RgbImage, begun in order upwards or downwards. A row holds blue, green, red per pixel (an
// RgbImage row, or a 24-bit DibImage row), blue, green, red, alpha (a picture with alpha), or
// one index per pixel into a colour table of blue, green, red, reserved entries (an 8-bit
// DibImage row). The rows go into memory, or straight into a locked surface, converted as
// ConvertImageToPixels would convert the same picture in memory.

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
    uint32_t alpha[256];
    uint32_t entry[256];  // key and alpha applied
    uint64_t key;         // the keyed colour's pixel value; above 32 bits when there is no key
    uint32_t alphaMask;
    uint32_t bitCount;
    bool wholeBytes;      // 32 bits with red, green, blue in bytes 2, 1, 0
};

struct RowScaler;

struct PictureRows {
    // Set by the caller. Without lockSurface the rows go into one MemAlloc block: headBytes
    // (a DibImage header and table, for the decoder to fill), then the rows, bottom first. With
    // it, into the surface it locks once the picture is accepted; false refuses the picture.
    // A picture wider than fitWidth or taller than fitHeight (when they are set) goes into the
    // surface box-filtered down to fit.
    bool (*lockSurface)(void* context, PixelTarget* target);
    void* context;
    uint32_t colorKey;
    int32_t fitWidth;
    int32_t fitHeight;
    // Written by StartRows; valid until FinishRows or DropRows.
    int32_t width;        // the picture's size, as the decoder delivers it
    int32_t height;
    int32_t channels;     // bytes a pixel: 1 (indices), 3 or 4
    size_t rowBytes;
    size_t headBytes;
    uint8_t* block;       // memory
    PixelTarget target;   // surface
    uint8_t* scratch;     // surface: the row being filled, then one flag per row: converted
    RowScaler* scaler;    // surface, when the picture is fitted
    PixelConversion conversion;
};

// Rows into memory.
constexpr PictureRows MEMORY_ROWS = {nullptr, nullptr, COLOR_KEY_NONE, 0, 0, 0, 0, 0, 0, 0,
                                     nullptr, {}, nullptr, nullptr, {}};

// Starts a picture whose header is checked: the accept step, then the memory for its rows or
// the surface and its conversion. table (tableCount entries; those beyond are black) makes
// the rows indices; else they are colours, with alpha when alpha is set. False, with nothing
// left, refuses the picture.
bool StartRows(PictureRows* p, const ImageLimits* limits, int32_t width, int32_t height,
               const uint8_t* table, uint32_t tableCount, size_t headBytes, bool alpha = false);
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
// A decoder's picture in memory, or (for the decoders that fill a DibImage header) as a
// DibImage. Both clear the failure reason first.
int DecodeToImage(RowDecoder decode, const uint8_t* data, size_t size, const ImageLimits* limits,
                  DecodedImage* out);
int DecodeToDib(RowDecoder decode, const uint8_t* data, size_t size, const ImageLimits* limits,
                DibImage** dib);

// ---- Decoders: 1 with a picture, 0 (and the reason) when the file is refused ---------------
// BMP: the whole file, "BM" header first; the DibImage is normalised to unpadded rows, bottom
// row first. PPM: every Netpbm picture, "P1" to "P6". IFF: a DibImage of 8 or 24 bits.
int DecodeBmp(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib);
int DecodePcx(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeTga(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodePpm(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeSgi(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeTiff(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out);
int DecodeIff(const uint8_t* data, size_t size, const ImageLimits* limits, DibImage** dib);
// Each of the above fills memory through its row decoder here, which the texture readers point
// at a surface instead. In memory the BMP and IFF row decoders also fill a DibImage header and
// table; their rows are indices for pictures of up to 8 bits.
int DecodeBmpRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodePcxRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeTgaRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodePpmRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeSgiRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeTiffRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);
int DecodeIffRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows);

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

// ---- Pictures into surface pixels ----------------------------------------------------------
// A picture in memory of 3 (blue, green, red) or 4 (and alpha) bytes a pixel into a locked
// surface: image row y to surface row y, keyed pixels 0, the others with their alpha (fully
// opaque without an alpha channel). Pixels outside the picture are left alone.
void ConvertImageToPixels(const uint8_t* pixels, int32_t channels, int32_t width, int32_t height,
                          const PixelTarget* target, uint32_t colorKey);
void ConvertRgbToPixels(const uint8_t* rgb, int32_t width, int32_t height,
                        const PixelTarget* target, uint32_t colorKey);
// Only the alpha bits replaced, by an 8-bit map.
void MergeAlphaPixels(const uint8_t* alpha, int32_t width, int32_t height,
                      const PixelTarget* target);

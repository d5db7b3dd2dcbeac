// Image loading: data-directory file access, the loader table and the image readers.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Data file access ---------------------------------------------------------------------
// Every run-time file is reached by a bare name inside the data directory, "./KelvoData/".
// Names resolve as on the original platform: case-insensitively, with '\' and '/' both
// separators. A name with a ".." component resolves to nothing, so no data file can reach
// outside the data directory.

// The data directory ends in a separator. Tools and tests may point it elsewhere; null or ""
// restores the default.
void SetDataDirectory(const char* path);
const char* GetDataDirectory();
// A name in the data directory as a path the user can find (absolute, "./" left out), for
// messages; 0 when it does not fit.
int DataFileDisplayPath(const char* name, char* out, size_t size);

// Resolves name to a host path inside the data directory; false when there is no such file.
bool ResolveDataFileName(const char* name, char* path, size_t size);

int DataFileExists(const char* name);
int DataFileOpen(const char* name);                    // handle or -1
int DataFileRead(int handle, void* buffer, int count); // bytes read, 0 at the end, -1 on error
// One text line without its line end; returns its length, or size when the line did not fit:
// then the buffer holds its first size - 1 characters and the rest of it is skipped.
int DataFileReadLine(int handle, char* buffer, int size);
int DataFileReadByte(int handle);     // 0..255; 0 at the end
float DataFileReadFloat(int handle);  // little-endian IEEE single; 0 when fewer than 4 bytes remain
int64_t DataFileSeek(int handle, int32_t offset, int origin); // new position or -1
int DataFileAtEnd(int handle);        // 1 at the end, 0 not, -1 not open
int DataFileClose(int handle);        // 0, or -1 not open

// The whole-file pattern of the image readers: the file's bytes in one MemAlloc block, or null
// when the file is missing, unreadable or larger than maxSize. *size receives the byte count.
uint8_t* DataFileReadAll(const char* name, size_t maxSize, size_t* size);
// The same bytes mapped read-only from the page cache, without a copy: null in the same
// cases; DataFileUnmap releases them. The file must not shrink while it is mapped.
const uint8_t* DataFileMap(const char* name, size_t maxSize, size_t* size);
void DataFileUnmap(const uint8_t* data, size_t size);

// ---- Decoded image forms ------------------------------------------------------------------
// A packed device-independent bitmap in one MemAlloc block: this header, then for 8-bit images
// biClrUsed colour table entries (256 when 0) of blue, green, red, reserved starting at biSize,
// then the pixel rows: bottom row first, each exactly biWidth * biBitCount / 8 bytes, no
// padding. 24-bit images have no table; their rows start at biSize. Little-endian throughout.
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
// bottom row first, no row padding; its size travels beside it.

// ---- Texture-from-file --------------------------------------------------------------------
// colorKey: below COLOR_KEY_NONE its low 24 bits are a key colour 0xRRGGBB made fully
// transparent; otherwise there is no key. A top byte of 1 to 8 asks the BMP and IFF readers for
// that many alpha bits.
constexpr uint32_t COLOR_KEY_NONE = 0x1000000;

// The preferred texture depth and the alpha bits textures ask for. Written once at start-up by
// the shell (from the display depth and the "alpha" option) or by a tool before it loads
// anything; read by every reader.
extern int32_t TextureBitDepth;
extern int32_t DefaultAlphaBits;

// A reader of one file format: (file name with extension, colorKey) -> texture slot or -1.
typedef int (*ImageLoader)(const char* path, uint32_t colorKey);

struct ImageLoaderRow {
    char extension[8];
    ImageLoader loader;
};

// The readers by extension, in search order, ending with a row whose loader is null.
extern const ImageLoaderRow ImageLoaderTable[];

// The texture of that name: a slot already loaded under its base name (one more use), else
// the first existing file of the base name with an extension of the table, through its reader.
// -1 when there is no such file or its reader fails.
int LoadTextureFile(const char* name, uint32_t colorKey);

// While a hook is set, every texture level made from a file is offered to it, with its size,
// before its pixels are allocated; false refuses it and the reader fails. The world loader
// counts pictures against its memory budget this way.
typedef bool (*PictureChargeHook)(int32_t width, int32_t height);
void SetPictureChargeHook(PictureChargeHook hook);

// A texture of one level from an 8- or 24-bit DibImage, which stays the caller's.
int TextureFromDib(const DibImage* dib, uint32_t colorKey);
// A texture of one level from an RgbImage, which is freed on every path.
int UploadRgbImage(uint8_t* rgb, int32_t width, int32_t height, int32_t alphaBits,
                   uint32_t colorKey);
// Writes the image into a locked surface: image row y to surface row y, keyed pixels 0, the
// others fully opaque. Pixels outside the image are left alone. Returns 1.
struct DDSURFACEDESC;
int ConvertRgbToSurface(const uint8_t* rgb, int32_t width, int32_t height,
                        const DDSURFACEDESC* desc, uint32_t colorKey);
// Replaces the alpha bits of a texture level by an 8-bit map of exactly the surface's size.
// 1, or 0 (texture unchanged) for an invalid level, a size mismatch or a refused lock.
int MergeAlphaMap(int slot, int level, const uint8_t* alpha, int32_t width, int32_t height);
// A new RgbImage from index bytes through a table of 256 blue, green, red, reserved entries;
// null when memory runs out.
uint8_t* ExpandPalettedToRgb(int32_t width, int32_t height, const uint8_t* table,
                             const uint8_t* indices);
// Reverses the order of the rows in place.
void FlipRows(int bitsPerPixel, int32_t width, int32_t height, uint8_t* buffer);

// ---- Readers ------------------------------------------------------------------------------
// An 8- or 24-bit uncompressed BMP file as a DibImage (the caller frees it): 1, or 0.
int ReadBmpFile(const char* name, DibImage** dib);
// An 8-bit BMP whose colour table's blue values become the alpha bits of a texture level of
// the same size. 1, or 0 with the texture unchanged.
int LoadAlphaMapFile(const char* name, int slot, int level);

int Load3dfTexture(const char* path, uint32_t colorKey);
int LoadBmpTexture(const char* path, uint32_t colorKey);
int LoadIffTexture(const char* path, uint32_t colorKey);
int LoadPcxTexture(const char* path, uint32_t colorKey);
int LoadPpmTexture(const char* path, uint32_t colorKey);
int LoadSgiTexture(const char* path, uint32_t colorKey);
int LoadTgaTexture(const char* path, uint32_t colorKey);
int LoadTiffTexture(const char* path, uint32_t colorKey);

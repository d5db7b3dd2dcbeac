// Image loading, inside the subsystem: the pieces the decoders share and the optimised steps
// with the plain versions they are checked against.
#pragma once

#include "base/base.h"
#include "images/images.h"

#include <cstddef>
#include <cstdint>

// The next byte of an inner loop, or -1 (and the cursor failed) at the end.
inline int CursorNextByte(ByteCursor* c)
{
    if (c->failed || c->pos >= c->size) {
        c->failed = true;
        return -1;
    }
    return c->data[c->pos++];
}

// Sets the reason for a size ImageSizeAllowed refused.
void RefuseSize(const char* format, int64_t width, int64_t height, const ImageLimits* limits);

// A claimed picture against the data there is to make it from: false, with the reason, when
// `available` bytes cannot hold the `needed` bytes that the best packing of the format would
// take for a width x height picture.
bool DataCanHold(const char* format, int32_t width, int32_t height, uint64_t needed,
                 uint64_t available);
// ceil(units / perPacket) packets of packetBytes each.
uint64_t PackedBytes(uint64_t units, uint64_t perPacket, uint64_t packetBytes);

// Up to count decimal samples of a plain Netpbm raster from the cursor into out, in the
// file's order; returns how many the file held. With maxValue up to 255 each is its value's
// low 8 bits (a token that is not a number reads as 0; the rest of every token is skipped);
// see ReadPlainNumbers for wider ones.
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
// Pixels of bitsPerPixel (1, 2 or 4) packed most significant first into one byte each.
void UnpackBits(const uint8_t* in, int bitsPerPixel, int32_t width, uint8_t* out);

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

// LZW as TIFF defines it. LzwStart allocates the decoder's code table for codes up to
// maxCodeWidth bits (9 to 16; the TIFF reader passes 12); LzwEnd frees it. LzwDecodeStrip
// decodes one strip into [*out, outEnd), advancing *out and reporting the bytes written: 1
// when the end code was met or the output is full, 0 at an invalid code (kept in badCode) or
// when the data ends first.
struct LzwEntry;
struct LzwDecoder {
    int maxWidth;
    uint32_t size;      // 2^maxWidth entries
    LzwEntry* entries;
    int64_t badCode;    // the code the last strip stopped at, or -1
};
int LzwStart(LzwDecoder* d, int maxCodeWidth);
// Output past the reported bytes, up to outEnd, may be overwritten.
int LzwDecodeStrip(LzwDecoder* d, uint8_t** out, uint8_t* outEnd, const uint8_t* data, size_t size,
                   size_t* length);
// The same reading a byte and copying a string at a time: what LzwDecodeStrip is checked
// against. It writes nothing past the reported bytes.
int LzwDecodeStripReference(LzwDecoder* d, uint8_t** out, uint8_t* outEnd, const uint8_t* data,
                            size_t size, size_t* length);
void LzwEnd(LzwDecoder* d);

// A zlib stream (RFC 1950 around RFC 1951 deflate) into out[0, cap): the bytes written. The
// output is the window, so nothing but the stream's own bytes is read. On a damaged stream
// it stops and, when reason is given, describes the fault there (left empty otherwise).
size_t InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t cap, char* reason,
                   size_t reasonSize);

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
// Each byte with its bits in the reverse order.
void ReverseBits(uint8_t* bytes, size_t count);

// The table entries of an index row, or the channels of a colour row, as surface pixels.
void MakePixelConversion(const PixelTarget* target, uint32_t colorKey, const uint8_t* table,
                         uint32_t tableCount, PixelConversion* c);
// A row of `channels` bytes a pixel (1: indices) into surface pixels.
void ConvertRowToPixels(const PixelConversion* c, const uint8_t* row, int32_t channels,
                        uint32_t width, uint8_t* out);
// The same through the channel tables alone: what ConvertRowToPixels is checked against.
void ConvertRowToPixelsReference(const PixelConversion* c, const uint8_t* row, int32_t channels,
                                 uint32_t width, uint8_t* out);

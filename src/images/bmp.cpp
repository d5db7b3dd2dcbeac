// BMP files: the 14-byte file header, then a BITMAPINFOHEADER (or one of its longer forms),
// the colour table and the pixel rows, which in the file are padded to 4 bytes each.
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr size_t FILE_HEADER_SIZE = 14;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;

// Run-length encoded 8-bit rows, bottom row first as stored. Pixels the data skips or does
// not reach keep index 0.
void DecodeRle8(const uint8_t* data, size_t size, PictureRows* rows)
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
            // Writers make runs of one pixel of every pixel that has no neighbour alike.
            int n = count < width - x ? count : width - x;
            if (n <= 8) {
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
        } else {  // value literal bytes, padded to a 16-bit boundary
            const uint8_t* in = CursorTake(&c, static_cast<size_t>(value + (value & 1)));
            if (!in) {
                break;
            }
            int n = value < width - x ? value : width - x;
            std::memcpy(row + x, in, static_cast<size_t>(n));
            x += n;
        }
    }
    if (y < height) {
        EndRow(rows, y);
    }
}

} // namespace

int DecodeBmpRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    ByteCursor c = MakeCursor(data, size);
    if (CursorU16LE(&c) != 0x4D42 || !CursorSkip(&c, FILE_HEADER_SIZE - 2)) {
        return 0;
    }
    DibImage header;
    if (!CursorCopy(&c, &header, sizeof header)) {
        return 0;
    }
    // The colour table starts at biSize, so a header that claims more than the file holds, or
    // less than the fields read, cannot be used. Besides plain rows only run-length encoded
    // 8-bit rows are understood; other compressions would be read as pixels and make nonsense.
    bool rle = header.biCompression == BI_RLE8 && header.biBitCount == 8 && header.biHeight > 0;
    if (header.biSize < INFO_HEADER_SIZE || header.biSize > size - FILE_HEADER_SIZE ||
        header.biPlanes != 1 || (header.biBitCount != 8 && header.biBitCount != 24) ||
        (header.biCompression != BI_RGB && !rle) || header.biHeight == INT32_MIN) {
        return 0;
    }
    bool topFirst = header.biHeight < 0;
    int32_t width = header.biWidth;
    int32_t height = topFirst ? -header.biHeight : header.biHeight;
    int bytesPerPixel = header.biBitCount / 8;
    if (!ImageSizeAllowed(limits, width, height, bytesPerPixel)) {
        return 0;
    }
    uint32_t colors = 0;
    if (header.biBitCount == 8) {
        colors = header.biClrUsed ? header.biClrUsed : 256;
        if (colors > 256) {
            return 0;
        }
    }
    size_t tableOffset = FILE_HEADER_SIZE + header.biSize;
    size_t tableBytes = colors * 4;
    if (tableBytes > size - tableOffset) {
        return 0;
    }
    size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
    size_t fileRowBytes = (rowBytes + 3) & ~static_cast<size_t>(3);
    size_t pixelBytes = rowBytes * static_cast<size_t>(height);
    size_t headBytes = header.biSize + tableBytes;
    if (headBytes + pixelBytes > MAX_READER_ALLOCATION) {
        return 0;
    }
    const uint8_t* table = header.biBitCount == 8 ? data + tableOffset : nullptr;
    if (!StartRows(rows, limits, width, height, table, colors, headBytes)) {
        return 0;
    }
    if (rows->block) {
        // In memory the rows follow a DibImage header and the file's table.
        std::memcpy(rows->block, data + FILE_HEADER_SIZE, headBytes);
        DibImage* out = reinterpret_cast<DibImage*>(rows->block);
        out->biHeight = height;
        out->biCompression = BI_RGB;
    }
    const uint8_t* pixels = data + tableOffset + tableBytes;
    size_t available = size - tableOffset - tableBytes;
    if (rle) {
        DecodeRle8(pixels, available, rows);
        return FinishRows(rows);
    }
    // Rows the file does not hold stay black.
    ByteCursor r = MakeCursor(pixels, available);
    for (int32_t y = 0; y < height && CursorSeek(&r, static_cast<size_t>(y) * fileRowBytes); y++) {
        size_t n = CursorRemaining(&r) < rowBytes ? CursorRemaining(&r) : rowBytes;
        int32_t to = topFirst ? height - 1 - y : y;
        CursorCopy(&r, BeginRow(rows, to), n);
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
    *dib = nullptr;
    size_t size = 0;
    const uint8_t* data = DataFileMap(name, MAX_READER_ALLOCATION, &size);
    if (!data) {
        return 0;
    }
    int ok = DecodeBmp(data, size, &ANY_IMAGE_SIZE, dib);
    DataFileUnmap(data, size);
    return ok;
}

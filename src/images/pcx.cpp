// PCX files of 24 bits in three planes, run-length encoded. One run state lives across the
// whole picture, so a run may go on from one plane line into the next and from row to row.
#include "images/images_local.h"

namespace {

constexpr size_t HEADER_SIZE = 128;

} // namespace

int DecodePcxRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    if (size < HEADER_SIZE) {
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
    if (version != 5 || bitsPerPlane * planes != 24 || !ImageSizeAllowed(limits, width, height, 3)) {
        return 0;
    }
    // Plane lines are as long as the header says (writers pad them to an even length); only
    // the first width values of each are pixels.
    int32_t lineLength = bytesPerLine > width ? bytesPerLine : width;
    if (!StartRows(rows, limits, width, height, nullptr, 0, 0)) {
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

// Pictures handed over row by row: the size limits, into memory or straight into a locked
// surface, box-filtered down when the surface cannot hold the picture at its own size.
#include "images/images_local.h"

#include <cstring>

bool ImageSizeAllowed(const ImageLimits* limits, int64_t width, int64_t height,
                      int bytesPerPixel)
{
    if (width < 1 || height < 1 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        width > limits->maxWidth || height > limits->maxHeight) {
        return false;
    }
    uint64_t bytes;
    return CheckedProduct3(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                           static_cast<uint64_t>(bytesPerPixel), &bytes) &&
           bytes <= MAX_READER_ALLOCATION;
}

void RefuseSize(const char* format, int64_t width, int64_t height, const ImageLimits* limits)
{
    int32_t maxWidth = limits->maxWidth < MAX_IMAGE_SIDE ? limits->maxWidth : MAX_IMAGE_SIDE;
    int32_t maxHeight = limits->maxHeight < MAX_IMAGE_SIDE ? limits->maxHeight : MAX_IMAGE_SIDE;
    if (width < 1 || height < 1) {
        SetFailure("%s: a picture of %lld x %lld has no pixels", format, static_cast<long long>(width),
                   static_cast<long long>(height));
    } else if (width > maxWidth || height > maxHeight) {
        SetFailure("%s: a picture of %lld x %lld is larger than the %d x %d that is read", format,
                   static_cast<long long>(width), static_cast<long long>(height), maxWidth, maxHeight);
    } else {
        SetFailure("%s: a picture of %lld x %lld is larger than the %llu MiB that is read", format,
                   static_cast<long long>(width), static_cast<long long>(height),
                   static_cast<unsigned long long>(MAX_READER_ALLOCATION >> 20));
    }
}

bool AcceptImage(const ImageLimits* limits, int32_t width, int32_t height)
{
    return !limits->accept || limits->accept(limits->context, width, height);
}

uint64_t PackedBytes(uint64_t units, uint64_t perPacket, uint64_t packetBytes)
{
    return (units / perPacket + (units % perPacket != 0)) * packetBytes;
}

bool DataCanHold(const char* format, int32_t width, int32_t height, uint64_t needed,
                 uint64_t available)
{
    if (needed <= available) {
        return true;
    }
    SetFailure("%s: the file's %llu bytes of picture data cannot hold the %d x %d picture its "
               "header claims (that takes at least %llu)",
               format, static_cast<unsigned long long>(available), width, height,
               static_cast<unsigned long long>(needed));
    return false;
}

// A picture box-filtered into a smaller one as its rows arrive. Input row y belongs to output
// row y * outHeight / height and column x to output column x * outWidth / width, so every
// output pixel averages a box of at least one input pixel. Rows arrive in order, so only the
// output row being summed (the band) is kept; a row whose band was already written is dropped.
struct RowScaler {
    int32_t outWidth;
    int32_t outHeight;
    int32_t channels;      // of the averaged colours: 3, or 4 with alpha
    int32_t band;          // output row being summed; -1 before the first
    int64_t bandRows;      // input rows added to it
    uint8_t blank[4];      // the colour of a pixel never written: index 0's for index rows
    uint32_t* sums;        // outWidth * channels
    uint32_t* firstColumn; // the first input column of each output column, and the width after
    uint32_t* columnCount; // input columns of each output column
    uint8_t* out;          // the averaged output row
    uint8_t* converted;    // one flag per output row
    uint8_t table[256 * 3];// blue, green, red of each index, for index rows
};

namespace {

// The first input row of output row band.
int64_t FirstRowOf(const PictureRows* p, int64_t band)
{
    int64_t outH = p->scaler->outHeight;
    return (band * p->height + outH - 1) / outH;
}

RowScaler* MakeScaler(PictureRows* p, int32_t outWidth, int32_t outHeight, const uint8_t* table,
                      uint32_t tableCount)
{
    int32_t channels = p->channels == 4 ? 4 : 3;
    size_t sums = static_cast<size_t>(outWidth) * channels * sizeof(uint32_t);
    size_t columns = (static_cast<size_t>(outWidth) + 1) * sizeof(uint32_t);
    size_t counts = static_cast<size_t>(outWidth) * sizeof(uint32_t);
    size_t out = static_cast<size_t>(outWidth) * channels;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(sizeof(RowScaler) + sums + columns + counts + out +
                                                    static_cast<size_t>(outHeight) + 16));
    if (!block) {
        return nullptr;
    }
    RowScaler* s = reinterpret_cast<RowScaler*>(block);
    uint8_t* at = block + sizeof(RowScaler);
    s->sums = reinterpret_cast<uint32_t*>(at);
    at += sums;
    s->columnCount = reinterpret_cast<uint32_t*>(at);
    at += counts;
    s->firstColumn = reinterpret_cast<uint32_t*>(at);
    at += columns;
    s->out = at;
    s->converted = at + out;
    s->outWidth = outWidth;
    s->outHeight = outHeight;
    s->channels = channels;
    s->band = -1;
    // Input column x falls in output column x * outWidth / width: the columns from
    // ceil(X * width / outWidth) up to the next output column's first.
    for (int32_t x = 0; x <= outWidth; x++) {
        s->firstColumn[x] = static_cast<uint32_t>((static_cast<int64_t>(x) * p->width + outWidth - 1) / outWidth);
    }
    for (int32_t x = 0; x < outWidth; x++) {
        s->columnCount[x] = s->firstColumn[x + 1] - s->firstColumn[x];
    }
    for (uint32_t i = 0; table && i < tableCount && i < 256; i++) {
        std::memcpy(s->table + i * 3, table + i * 4, 3);
    }
    if (table) {
        std::memcpy(s->blank, s->table, 3);
    }
    return s;
}

void ConvertOutputRow(PictureRows* p, int32_t y, const uint8_t* row, int32_t channels, uint32_t width)
{
    const PixelTarget& t = p->target;
    uint32_t w = width < t.width ? width : t.width;
    if (static_cast<uint32_t>(y) < t.height) {
        ConvertRowToPixels(&p->conversion, row, channels, w, t.pixels + static_cast<ptrdiff_t>(y) * t.pitch);
    }
}

// The band's averages into its surface row.
void WriteBand(PictureRows* p)
{
    RowScaler* s = p->scaler;
    if (s->band < 0) {
        return;
    }
    // Rows of the band that never came count as rows of blank pixels.
    uint64_t rows = static_cast<uint64_t>(FirstRowOf(p, s->band + 1) - FirstRowOf(p, s->band));
    uint64_t missing = rows - static_cast<uint64_t>(s->bandRows);
    for (int32_t x = 0; x < s->outWidth; x++) {
        uint64_t area = rows * s->columnCount[x];
        for (int32_t c = 0; c < s->channels; c++) {
            size_t i = static_cast<size_t>(x) * s->channels + c;
            uint64_t sum = s->sums[i] + missing * s->columnCount[x] * s->blank[c];
            s->out[i] = static_cast<uint8_t>((sum + area / 2) / area);
        }
    }
    ConvertOutputRow(p, s->band, s->out, s->channels, static_cast<uint32_t>(s->outWidth));
    s->converted[s->band] = 1;
    s->band = -1;
}

void AddToBand(PictureRows* p, int32_t y, const uint8_t* row)
{
    RowScaler* s = p->scaler;
    int32_t band = static_cast<int32_t>(static_cast<int64_t>(y) * s->outHeight / p->height);
    if (s->converted[band]) {
        return;
    }
    if (band != s->band) {
        WriteBand(p);
        s->band = band;
        s->bandRows = 0;
        std::memset(s->sums, 0, static_cast<size_t>(s->outWidth) * s->channels * sizeof(uint32_t));
    }
    s->bandRows++;
    // Each output column's input columns summed in registers, then added to the band once.
    uint32_t* sum = s->sums;
    const uint32_t* first = s->firstColumn;
    if (p->channels == 1) {
        for (int32_t X = 0; X < s->outWidth; X++, sum += 3) {
            uint32_t b = 0, g = 0, r = 0;
            for (uint32_t x = first[X]; x < first[X + 1]; x++) {
                const uint8_t* colour = s->table + row[x] * 3;
                b += colour[0];
                g += colour[1];
                r += colour[2];
            }
            sum[0] += b;
            sum[1] += g;
            sum[2] += r;
        }
        return;
    }
    int32_t channels = p->channels;
    for (int32_t X = 0; X < s->outWidth; X++, sum += channels) {
        uint32_t c[4] = {0, 0, 0, 0};
        for (const uint8_t* in = row + first[X] * channels; in < row + first[X + 1] * channels; in += channels) {
            c[0] += in[0];
            c[1] += in[1];
            c[2] += in[2];
            if (channels == 4) {
                c[3] += in[3];
            }
        }
        for (int32_t k = 0; k < channels; k++) {
            sum[k] += c[k];
        }
    }
}

// The scratch row into surface row y, if the surface has that row.
void ConvertScratch(PictureRows* p, int32_t y)
{
    ConvertOutputRow(p, y, p->scratch, p->channels, static_cast<uint32_t>(p->width));
    p->scratch[p->rowBytes + static_cast<size_t>(y)] = 1;
}

} // namespace

bool StartRows(PictureRows* p, const ImageLimits* limits, int32_t width, int32_t height,
               const uint8_t* table, uint32_t tableCount, size_t headBytes, bool alpha)
{
    p->width = width;
    p->height = height;
    p->channels = table ? 1 : (alpha ? 4 : 3);
    p->rowBytes = static_cast<size_t>(width) * static_cast<size_t>(p->channels);
    p->headBytes = headBytes;
    p->block = nullptr;
    p->scratch = nullptr;
    p->scaler = nullptr;
    size_t rowsBytes = p->rowBytes * static_cast<size_t>(height);
    if (headBytes > MAX_READER_ALLOCATION || rowsBytes > MAX_READER_ALLOCATION - headBytes) {
        SetFailure("the %d x %d picture is too large to hold", width, height);
        return false;
    }
    if (!p->lockSurface) {
        if (!AcceptImage(limits, width, height)) {
            return false;
        }
        p->block = static_cast<uint8_t*>(MemAlloc(headBytes + rowsBytes));
        if (!p->block) {
            SetFailure("no memory for the %d x %d picture", width, height);
        }
        return p->block != nullptr;
    }
    int32_t outWidth = p->fitWidth > 0 && width > p->fitWidth ? p->fitWidth : width;
    int32_t outHeight = p->fitHeight > 0 && height > p->fitHeight ? p->fitHeight : height;
    bool scaled = outWidth != width || outHeight != height;
    if (!AcceptImage(limits, outWidth, outHeight) || !p->lockSurface(p->context, &p->target)) {
        return false;
    }
    // A fitted picture is converted from its averaged colours, index pictures included.
    MakePixelConversion(&p->target, p->colorKey, scaled ? nullptr : table, tableCount, &p->conversion);
    p->scratch = static_cast<uint8_t*>(MemAlloc(p->rowBytes + static_cast<size_t>(height)));
    if (p->scratch && scaled) {
        p->scaler = MakeScaler(p, outWidth, outHeight, table, tableCount);
    }
    if (!p->scratch || (scaled && !p->scaler)) {
        SetFailure("no memory for the rows of the %d x %d picture", width, height);
        DropRows(p);
        return false;
    }
    return true;
}

uint8_t* BeginRow(PictureRows* p, int32_t y)
{
    if (p->block) {
        return p->block + p->headBytes + static_cast<size_t>(y) * p->rowBytes;
    }
    std::memset(p->scratch, 0, p->rowBytes);
    return p->scratch;
}

void EndRow(PictureRows* p, int32_t y)
{
    if (p->scaler) {
        AddToBand(p, y, p->scratch);
    } else if (!p->block) {
        ConvertScratch(p, y);
    }
}

int FinishRows(PictureRows* p)
{
    if (p->block) {
        return 1;
    }
    if (RowScaler* s = p->scaler) {
        // Output rows that no input row reached are blank.
        WriteBand(p);
        for (int32_t x = 0; x < s->outWidth; x++) {
            std::memcpy(s->out + static_cast<size_t>(x) * s->channels, s->blank, static_cast<size_t>(s->channels));
        }
        for (int32_t y = 0; y < s->outHeight; y++) {
            if (!s->converted[y]) {
                ConvertOutputRow(p, y, s->out, s->channels, static_cast<uint32_t>(s->outWidth));
            }
        }
    } else {
        const uint8_t* converted = p->scratch + p->rowBytes;
        for (int32_t y = 0; y < p->height; y++) {
            if (!converted[y]) {
                BeginRow(p, y);
                ConvertScratch(p, y);
            }
        }
    }
    MemFree(p->scaler);
    MemFree(p->scratch);
    p->scaler = nullptr;
    p->scratch = nullptr;
    return 1;
}

int DropRows(PictureRows* p)
{
    MemFree(p->block);
    MemFree(p->scratch);
    MemFree(p->scaler);
    p->block = nullptr;
    p->scratch = nullptr;
    p->scaler = nullptr;
    return 0;
}

int DecodeToImage(RowDecoder decode, const uint8_t* data, size_t size, const ImageLimits* limits,
                  DecodedImage* out)
{
    ClearFailure();
    PictureRows rows = MEMORY_ROWS;
    int ok = decode(data, size, limits, &rows);
    *out = ok ? DecodedImage{rows.block, rows.width, rows.height, rows.channels == 4}
              : DecodedImage{nullptr, 0, 0, false};
    return ok;
}

int DecodeToDib(RowDecoder decode, const uint8_t* data, size_t size, const ImageLimits* limits,
                DibImage** dib)
{
    ClearFailure();
    PictureRows rows = MEMORY_ROWS;
    int ok = decode(data, size, limits, &rows);
    *dib = ok ? reinterpret_cast<DibImage*>(rows.block) : nullptr;
    return ok;
}

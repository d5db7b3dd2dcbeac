// The four bitmap fonts: metrics from the ".dat" files, glyph pictures as textures, text drawn
// as screen quads or copied into the pixels of another texture (the dialogs).
#include "text/text.h"

#include "base/base.h"
#include "render/render.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Glyphs gathered before one DrawPrimitive call; a longer text goes out in several calls.
constexpr int BATCH_CHARACTERS = 10;
// Two separate triangles make a glyph, so it takes six vertices. Keeping this a multiple of six is
// what lets DrawTextQuads test for a full batch with an exact comparison after each glyph.
constexpr int BATCH_VERTICES = BATCH_CHARACTERS * 6;

// One font: its metrics, its picture's texture slot, and a copy of the picture's pixels taken
// at load time so that the glyph copy never reads a surface outside a lock.
struct Font {
    FontMetrics metrics;
    // -1 while no texture is held; FreeFonts releases only slots of 0 and up.
    int slot = -1;
    DDSURFACEDESC desc;  // size, pitch and pixel format of the picture; lpSurface is pixels
    // Owned by the font: allocated in LoadFont, given back in FreeFonts or when the font is loaded
    // again. Null until a load has succeeded, which DrawTextToTexture tests.
    uint8_t* pixels;
};

// Written by LoadFonts and FreeFonts on the main thread; valid while loaded is set.
struct FontTable {
    Font fonts[FONT_COUNT];
    // Set only once all the fonts are in, so after a failed load it stays 0 although some entries
    // already hold textures and pixels.
    int loaded;
};
FontTable Fonts;

// An out-of-range font number falls back to font 0, so callers can index the table with the result
// unchecked.
int FontIndex(int font)
{
    return font >= 0 && font < FONT_COUNT ? font : 0;
}

// Null for codes outside 32 to 127. The character comes in unsigned so that bytes above 127 fail
// the upper test instead of turning negative. 'A' (65) is glyph 33.
const GlyphMetrics* GlyphOf(const Font& f, unsigned char c)
{
    if (c < FONT_FIRST_CODE || c >= FONT_FIRST_CODE + FONT_GLYPH_COUNT) {
        return nullptr;
    }
    return &f.metrics.glyphs[c - FONT_FIRST_CODE];
}

// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
int32_t ReadI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float ReadF32(const uint8_t* p)
{
    uint32_t bits = static_cast<uint32_t>(ReadI32(p));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Opens, reads and closes one ".dat" file over the metrics; 0 when it cannot be opened.
int ReadMetricsFile(const char* name, FontMetrics* metrics)
{
    int handle = DataFileOpen(name);
    if (handle < 0) {
        return 0;
    }
    uint8_t bytes[sizeof(FontMetrics)];
    int total = 0;
    // A read may return fewer bytes than asked for, so reading goes on until the buffer is full or
    // a read gives nothing more.
    while (total < static_cast<int>(sizeof bytes)) {
        int n = DataFileRead(handle, bytes + total, static_cast<int>(sizeof bytes) - total);
        if (n <= 0) {
            break;
        }
        total += n;
    }
    DataFileClose(handle);
    // Only the bytes that were read are handed over; after a short file the remaining metrics keep
    // their values, and the load still counts as a success.
    ReadFontMetrics(bytes, static_cast<size_t>(total), metrics);
    return 1;
}

// Loads font i: metrics, picture texture and the picture's pixels.
int LoadFont(int i)
{
    Font& f = Fonts.fonts[i];
    char name[16];
    // Ten bytes take in the terminator. The digit sits at index 4 and the extension at 6, so font
    // 2 reads "font2.dat" and then "font2.pcx". One digit is enough for FONT_COUNT fonts.
    std::memcpy(name, "font0.dat", 10);
    name[4] = static_cast<char>('0' + i);
    if (!ReadMetricsFile(name, &f.metrics)) {
        return 0;
    }
    std::memcpy(name + 6, "pcx", 4);
    // Stored in the font before anything else can fail, so that FreeFonts finds the slot even when
    // the steps below return 0.
    f.slot = LoadTextureFile(name, 0);
    IDirectDrawSurface* surface = GetTextureSurface(f.slot, 0);
    if (!surface) {
        return 0;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->GetSurfaceDesc(&desc)) || FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return 0;
    }
    const uint32_t bits = desc.ddpfPixelFormat.dwRGBBitCount;
    // Bytes of a row without padding, worked out in 64 bits: 256 pixels of 16 bits give 512.
    const uint64_t rowBytes = static_cast<uint64_t>(desc.dwWidth) * ((bits + 7) / 8);
    uint64_t size = 0;
    uint8_t* copy = nullptr;
    // The copy is made only for pixels of one to four bytes, a size that neither overflows nor
    // passes the allocation limit, and a pitch that covers a whole row, which also refuses a
    // negative pitch. Otherwise copy stays null and the failure is returned after the unlock.
    if (bits >= 8 && bits <= 32 && CheckedProduct(rowBytes, desc.dwHeight, &size) && size > 0 &&
        size <= MAX_READER_ALLOCATION && desc.lpSurface && desc.lPitch >= static_cast<LONG>(rowBytes)) {
        copy = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size)));
    }
    if (copy) {
        // Row by row, because the surface's pitch may be wider than the pixels; the padding is
        // dropped.
        for (DWORD row = 0; row < desc.dwHeight; row++) {
            const uint8_t* source = static_cast<const uint8_t*>(desc.lpSurface) + row * static_cast<size_t>(desc.lPitch);
            std::memcpy(copy + row * rowBytes, source, static_cast<size_t>(rowBytes));
        }
    }
    // Unlocked before the copy is judged, so that a refused picture does not leave the surface
    // locked.
    HRESULT unlocked = surface->Unlock(nullptr);
    if (!copy || FAILED(unlocked)) {
        MemFree(copy);
        return 0;
    }
    // A load repeated after a failed one comes here with the earlier pixels still held.
    MemFree(f.pixels);
    f.pixels = copy;
    // The description now speaks of the private copy: its pitch is the packed row and its pointer
    // the copy, so CopyGlyph can treat it like a locked surface.
    f.desc = desc;
    f.desc.lPitch = static_cast<LONG>(rowBytes);
    f.desc.lpSurface = copy;
    return 1;
}

// Little-endian pixel of one to four bytes. The fourth byte is widened to unsigned before its
// shift, since it would otherwise reach the sign bit of an int.
uint32_t ReadPixel(const uint8_t* p, int bytes)
{
    switch (bytes) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case 3: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    default: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
    }
}

void WritePixel(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// One channel of a pixel, widened to 8 bits (0 for an absent channel).
uint32_t Channel(uint32_t pixel, uint32_t mask)
{
    if (mask == 0) {
        return 0;
    }
    // Counting trailing zeros is undefined for 0, hence the test for an empty mask first.
    const int bits = __builtin_popcount(mask);
    const uint32_t v = (pixel & mask) >> __builtin_ctz(mask);
    if (bits >= 8) {
        return v >> (bits - 8);
    }
    const uint32_t full = (1u << bits) - 1;
    // Scales with rounding so that a full channel becomes 255: for five bits, 31 gives (7905 + 15)
    // / 31 = 255 and 16 gives (4080 + 15) / 31 = 132.
    return (v * 255 + full / 2) / full;
}

bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b)
{
    return a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
           a.dwBBitMask == b.dwBBitMask && a.dwRGBAlphaBitMask == b.dwRGBAlphaBitMask;
}

// Copies a w x h block from (sx, sy) of the source to (dx, dy) of the destination, rows counted
// from the start of each surface. The block is cut to both surfaces, whatever the metrics say.
// Source pixels equal to the key colour leave the destination as it was; the others are made
// opaque.
void CopyGlyph(int64_t w, int64_t h, int64_t sx, int64_t sy, const DDSURFACEDESC& src, int64_t dx, int64_t dy,
               const DDSURFACEDESC& dst, uint32_t key)
{
    // Source and destination move by the same amount, so the remaining pixels land where they
    // would have without the cut. With dx = -5 and w = 8, five columns are skipped and three are
    // drawn from dx = 0. Afterwards no offset is negative, which the size_t casts below rely on.
    const int64_t cutX = std::max<int64_t>({0, -sx, -dx});
    const int64_t cutY = std::max<int64_t>({0, -sy, -dy});
    sx += cutX, dx += cutX, w -= cutX;
    sy += cutY, dy += cutY, h -= cutY;
    w = std::min<int64_t>({w, int64_t(src.dwWidth) - sx, int64_t(dst.dwWidth) - dx});
    h = std::min<int64_t>({h, int64_t(src.dwHeight) - sy, int64_t(dst.dwHeight) - dy});
    if (w <= 0 || h <= 0) {
        return;
    }
    const DDPIXELFORMAT& sf = src.ddpfPixelFormat;
    const DDPIXELFORMAT& df = dst.ddpfPixelFormat;
    const int sBytes = static_cast<int>((sf.dwRGBBitCount + 7) / 8);
    const int dBytes = static_cast<int>((df.dwRGBBitCount + 7) / 8);
    const bool same = SameFormat(sf, df);
    // The key is converted once into the picture's own format, so the loop can compare raw pixels.
    const uint32_t sourceKey = ColorToPixel(&src, key & 0xFFFFFF);
    for (int64_t row = 0; row < h; row++) {
        const uint8_t* s = static_cast<const uint8_t*>(src.lpSurface) + static_cast<size_t>(sy + row) * static_cast<size_t>(src.lPitch) +
                           static_cast<size_t>(sx) * static_cast<size_t>(sBytes);
        uint8_t* d = static_cast<uint8_t*>(dst.lpSurface) + static_cast<size_t>(dy + row) * static_cast<size_t>(dst.lPitch) +
                     static_cast<size_t>(dx) * static_cast<size_t>(dBytes);
        for (int64_t col = 0; col < w; col++, s += sBytes, d += dBytes) {
            uint32_t pixel = ReadPixel(s, sBytes);
            if (pixel == sourceKey) {
                continue;
            }
            if (same) {
                // With equal formats the colour bits pass unchanged and only the alpha bits are
                // filled in; a format without alpha has a zero mask here.
                pixel |= df.dwRGBAlphaBitMask;
            } else {
                // Differing formats meet in 8-bit-per-channel ARGB with full alpha, which is then
                // packed for the destination.
                uint32_t argb = 0xFF000000u | Channel(pixel, sf.dwRBitMask) << 16 | Channel(pixel, sf.dwGBitMask) << 8 |
                                Channel(pixel, sf.dwBBitMask);
                pixel = ColorToPixel(&dst, argb);
            }
            WritePixel(d, dBytes, pixel);
        }
    }
}

// The limit is tested before the character is read, so no more than MAX_TEXT_LENGTH bytes are
// looked at, even without a terminator.
size_t CutLength(const char* text)
{
    size_t n = 0;
    while (n < MAX_TEXT_LENGTH && text[n]) {
        n++;
    }
    return n;
}

D3DTLVERTEX TextVertex(float x, float y, float z, uint32_t colour, float u, float v)
{
    D3DTLVERTEX t;
    t.sx = x;
    t.sy = y;
    t.sz = z;
    // The position is already in screen space, so there is no perspective to divide out.
    t.rhw = 1.0f;
    t.color = colour;
    // Black adds no highlight, and in Direct3D the alpha of the specular colour is the fog factor,
    // 255 meaning no fog.
    t.specular = 0xFF000000u;
    t.tu = u;
    t.tv = v;
    return t;
}

} // namespace

size_t ReadFontMetrics(const uint8_t* data, size_t size, FontMetrics* metrics)
{
    if (!data || !metrics) {
        return 0;
    }
    size_t n = size < sizeof(FontMetrics) ? size : sizeof(FontMetrics);
    // Field by field from little-endian bytes; a field the file ends inside keeps its old value.
    if (n >= 4) metrics->unused = ReadI32(data);
    if (n >= 8) metrics->height = ReadI32(data + 4);
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        // Each record is three integers followed by four floats, after the 8-byte header. Glyph 1
        // starts at 36, its floats at 48; a file of 40 bytes would still set its x and leave its y
        // alone.
        const size_t base = 8 + 28 * static_cast<size_t>(i);
        GlyphMetrics& g = metrics->glyphs[i];
        int32_t* ints[3] = {&g.x, &g.y, &g.width};
        float* floats[4] = {&g.uLeft, &g.uRight, &g.vBottom, &g.vTop};
        for (int k = 0; k < 3; k++) {
            if (base + 4 * k + 4 <= n) *ints[k] = ReadI32(data + base + 4 * k);
        }
        for (int k = 0; k < 4; k++) {
            if (base + 12 + 4 * k + 4 <= n) *floats[k] = ReadF32(data + base + 12 + 4 * k);
        }
    }
    return n;
}

int LoadFonts()
{
    if (Fonts.loaded) {
        return 1;
    }
    for (int i = 0; i < FONT_COUNT; i++) {
        if (!LoadFont(i)) {
            // The fonts loaded before the failing one keep what they hold until FreeFonts.
            return 0;
        }
    }
    Fonts.loaded = 1;
    return 1;
}

void FreeFonts()
{
    // Also after a failed load: whatever the fonts loaded so far hold is given back.
    for (Font& f : Fonts.fonts) {
        if (f.slot >= 0) {
            ReleaseTexture(f.slot);
        }
        // Cleared so that a second call does not release the slot again. The metrics are not
        // cleared, so heights and widths can still be asked for afterwards.
        f.slot = -1;
        MemFree(f.pixels);
        f.pixels = nullptr;
        f.desc = DDSURFACEDESC{};
    }
    Fonts.loaded = 0;
}

int FontsLoaded()
{
    return Fonts.loaded;
}

const FontMetrics* GetFontMetrics(int font)
{
    // Points into the table itself, so it is not null, and a later load changes what it shows.
    return &Fonts.fonts[FontIndex(font)].metrics;
}

int FontHeight(int font)
{
    return Fonts.fonts[FontIndex(font)].metrics.height;
}

int TextWidth(const char* text, int font)
{
    const Font& f = Fonts.fonts[FontIndex(font)];
    int64_t width = 0;
    for (const char* c = text; c && *c; c++) {
        if (const GlyphMetrics* g = GlyphOf(f, static_cast<unsigned char>(*c))) {
            // Widths come from the file and may be anything; clamping at each step keeps the sum
            // within the int that is returned. Unlike the drawing functions, this does not stop at
            // MAX_TEXT_LENGTH.
            width = std::clamp<int64_t>(width + g->width, INT32_MIN, INT32_MAX);
        }
    }
    return static_cast<int>(width);
}

int DrawTextQuads(const char* text, int x, int y, float depth, int limit, uint32_t colour, int font)
{
    if (!text) {
        return 0;
    }
    const size_t n = CutLength(text);
    if (n == 0) {
        return 0;
    }
    const Font& f = Fonts.fonts[FontIndex(font)];
    // Nearest filtering keeps neighbouring glyphs of the picture from blending into the edges. The
    // early returns lie before this point, so the filters are always set back at the end.
    SetRenderState(D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_NEAREST);
    SetRenderState(D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_NEAREST);
    SelectTexture(f.slot, 0);
    SetLightState(D3DLIGHTSTATE_MATERIAL, 0);

    D3DTLVERTEX batch[BATCH_VERTICES];
    uint32_t used = 0;
    int drawn = 0;
    const float h = static_cast<float>(f.metrics.height);
    const float bottom = static_cast<float>(y);
    const uint32_t opaque = colour | 0xFF000000u;
    float left = static_cast<float>(x);
    int64_t room = limit;
    for (size_t i = 0; i < n; i++) {
        const GlyphMetrics* g = GlyphOf(f, static_cast<unsigned char>(text[i]));
        if (!g) {
            continue; // no glyph for the code: it takes no room either
        }
        // The limit is a width in pixels, and the text ends at the first glyph that does not fit.
        // With a limit of 20 and glyphs 8 wide, room goes 12, 4, -4, and two are drawn.
        room -= g->width;
        if (room < 0) {
            break;
        }
        const float right = left + static_cast<float>(g->width);
        // Screen y grows downwards, so the top edge is bottom - h. Both triangles run the same way
        // round: bottom left, top left, top right, then top right, bottom right, bottom left.
        batch[used++] = TextVertex(left, bottom, depth, opaque, g->uLeft, g->vBottom);
        batch[used++] = TextVertex(left, bottom - h, depth, opaque, g->uLeft, g->vTop);
        batch[used++] = TextVertex(right, bottom - h, depth, opaque, g->uRight, g->vTop);
        batch[used++] = TextVertex(right, bottom - h, depth, opaque, g->uRight, g->vTop);
        batch[used++] = TextVertex(right, bottom, depth, opaque, g->uRight, g->vBottom);
        batch[used++] = TextVertex(left, bottom, depth, opaque, g->uLeft, g->vBottom);
        left = right;
        drawn++;
        // 25 glyphs go out as 60, 60 and, after the loop, 30 vertices.
        if (used == BATCH_VERTICES) {
            DrawPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, batch, used);
            used = 0;
        }
    }
    if (used > 0) {
        DrawPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, batch, used);
    }
    SetRenderState(D3DRENDERSTATE_TEXTUREMIN, static_cast<uint32_t>(Settings.textureminfilter));
    SetRenderState(D3DRENDERSTATE_TEXTUREMAG, static_cast<uint32_t>(Settings.texturemagfilter));
    return drawn;
}

int DrawTextToTexture(int slot, int level, const char* text, int x, int y, int limit, uint32_t key, int font)
{
    if (!text) {
        return 0;
    }
    const size_t n = CutLength(text);
    if (n == 0) {
        return 0;
    }
    const Font& f = Fonts.fonts[FontIndex(font)];
    if (!f.pixels) {
        return 0;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (!LockTextureLevel(slot, level, &desc)) {
        return 0;
    }
    const int destHeight = static_cast<int>(desc.dwHeight);
    const int fontHeight = static_cast<int>(f.desc.dwHeight);
    const int glyphRows = f.metrics.height;
    int64_t column = x;
    int64_t room = limit;
    int copied = 0;
    // CopyGlyph handles pixels of one to four bytes. Any other format copies nothing but still
    // passes through the unlock below, as every path must once the lock has succeeded.
    if (desc.lpSurface && desc.ddpfPixelFormat.dwRGBBitCount >= 8 && desc.ddpfPixelFormat.dwRGBBitCount <= 32) {
        for (size_t i = 0; i < n; i++) {
            const GlyphMetrics* g = GlyphOf(f, static_cast<unsigned char>(text[i]));
            if (!g) {
                continue;
            }
            room -= g->width;
            if (room < 0) {
                break;
            }
            // Both y values count up from the bottom while CopyGlyph counts rows from the top: in
            // a texture 64 high, y = 40 starts at row 24. Wild values are harmless to the memory,
            // since the block is cut there.
            CopyGlyph(g->width, glyphRows, g->x, int64_t(fontHeight) - g->y, f.desc, column, int64_t(destHeight) - y, desc,
                      key);
            column += g->width;
            // Counts glyphs that fitted the limit, even one the cut left wholly outside the
            // texture.
            copied++;
        }
    }
    UnlockTextureLevel(slot, level);
    UploadTextureLevel(slot, level);
    return copied;
}

// Converted textures: a texture surface and its mip levels as A8R8G8B8 texels, remade when a
// level's version or its palette changed.
#include "base/base.h"
#include "platform/d3d/d3d_local.h"

#include <cstring>

namespace {

// Keeps an A8R8G8B8 copy of a texture surface and its mip chain in a TexImage hung on the
// surface's deviceData. UseTexture returns that copy while the versions of levels and palette
// still match, and otherwise converts the chain again into one block of memory, level after level.
// A single level already in the right layout is not copied; its texels point into the surface
// itself. TextureOutdated asks the same question without converting, which lets a caller act
// before the old copy is overwritten. FreeTextureImage ends the record's life.
int MaskShift(DWORD mask)
{
    return mask ? __builtin_ctz(mask) : 0;
}

// The count is the channel's width as long as the mask's bits are contiguous, since MaskShift and
// a plain shift do not close up holes.
int MaskBits(DWORD mask)
{
    return __builtin_popcount(mask);
}

// An n-bit channel value widened to 8 bits by repeating its bits, so full scale stays 255.
uint32_t Expand(uint32_t v, int n)
{
    // Wide channels keep their top eight bits: 1023 of 10 bits becomes 1023 >> 2 = 255.
    if (n >= 8) {
        return v >> (n - 8);
    }
    uint32_t r = 0;
    int filled = 0;
    // Needs n of at least 1, or filled would not grow; ConvertTextureLevel skips channels without
    // bits. For the 5-bit value 16, r goes 16, then 528 with 10 bits filled, and 528 >> 2 gives
    // 132.
    while (filled < 8) {
        r = (r << n) | v;
        filled += n;
    }
    return r >> (filled - 8);
}

// Puts the lowest byte first for 1 to 3 bytes. The 4-byte case uses memcpy so that p need not be
// aligned.
uint32_t ReadRaw(const uint8_t* p, int bpp)
{
    switch (bpp) {
    case 1:
        return p[0];
    case 2:
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    case 3:
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Fails when the chain has grown, a level's version differs, the chain has shrunk, or the palette
// is another object or has new entries.
bool UpToDate(const TexImage* t, IDirectDrawSurface* surface)
{
    int level = 0;
    for (IDirectDrawSurface* s = surface; s && level < MAX_TEXTURE_LEVELS; s = s->mipNext, level++) {
        if (level >= t->levelCount || t->levelVersion[level] != s->version) {
            return false;
        }
    }
    if (level != t->levelCount) {
        return false;
    }
    return t->palette == surface->palette && (!surface->palette || t->paletteVersion == surface->palette->version);
}

}  // namespace

// The output is packed without row padding, so out needs width times height texels whatever the
// surface's pitch is.
void ConvertTextureLevel(const IDirectDrawSurface* s, const IDirectDrawPalette* palette, uint32_t* out)
{
    const DDPIXELFORMAT& f = s->desc.ddpfPixelFormat;
    int bpp = DDBytesPerPixel(&f);
    int w = static_cast<int>(s->desc.dwWidth), h = static_cast<int>(s->desc.dwHeight);
    bool indexed = (f.dwFlags & DDPF_PALETTEINDEXED8) != 0;
    const DWORD masks[4] = {f.dwRGBAlphaBitMask, f.dwRBitMask, f.dwGBitMask, f.dwBBitMask};
    int shift[4], bits[4];
    for (int c = 0; c < 4; c++) {
        shift[c] = MaskShift(masks[c]);
        bits[c] = MaskBits(masks[c]);
    }
    for (int y = 0; y < h; y++) {
        const uint8_t* row = s->memory + static_cast<size_t>(y) * s->desc.lPitch;
        for (int x = 0; x < w; x++) {
            uint32_t raw = ReadRaw(row + x * bpp, bpp);
            uint32_t argb;
            if (indexed) {
                if (palette) {
                    const PALETTEENTRY& e = palette->entries[raw & 255];
                    argb = 0xFF000000u | (static_cast<uint32_t>(e.peRed) << 16) | (static_cast<uint32_t>(e.peGreen) << 8) |
                           e.peBlue;
                } else {
                    // An indexed surface without a palette converts to opaque black.
                    argb = 0xFF000000u;
                }
            } else {
                argb = 0;
                for (int c = 0; c < 4; c++) {
                    // A channel without mask bits reads as 255, which makes formats without alpha
                    // opaque. The 5-6-5 value 0xF800 therefore becomes 0xFFFF0000.
                    uint32_t v = bits[c] ? Expand((raw & masks[c]) >> shift[c], bits[c]) : 255;
                    argb |= v << (24 - 8 * c);
                }
            }
            out[static_cast<size_t>(y) * w + x] = argb;
        }
    }
}

bool TextureOutdated(IDirectDrawSurface* surface)
{
    const TexImage* t = static_cast<const TexImage*>(surface->deviceData);
    return !t || !UpToDate(t, surface);
}

// Returns null when memory cannot be had. The surface's deviceData keeps the record, so the caller
// must not free the result.
TexImage* UseTexture(IDirectDrawSurface* surface)
{
    TexImage* t = static_cast<TexImage*>(surface->deviceData);
    if (t && UpToDate(t, surface)) {
        return t;
    }
    if (!t) {
        // The new record's memory and capacity are read further down before anything sets them, so
        // this relies on MemAlloc returning zeroed memory.
        t = static_cast<TexImage*>(MemAlloc(sizeof(TexImage)));
        if (!t) {
            return nullptr;
        }
        surface->deviceData = t;
        t->surface = surface;
    }
    const DDPIXELFORMAT& f = surface->desc.ddpfPixelFormat;
    t->hasAlpha = !(f.dwFlags & DDPF_PALETTEINDEXED8) && f.dwRGBAlphaBitMask != 0;
    t->palette = surface->palette;
    t->paletteVersion = surface->palette ? surface->palette->version : 0;
    // A single level already in A8R8G8B8 with rows of its own width is read where it lies: the
    // device's copy would be the same bytes. Draws that read it are finished before it is locked.
    const bool inPlace = !surface->mipNext && f.dwRGBBitCount == 32 && !(f.dwFlags & DDPF_PALETTEINDEXED8) &&
                         f.dwRGBAlphaBitMask == 0xFF000000u && f.dwRBitMask == 0xFF0000u && f.dwGBitMask == 0xFF00u &&
                         f.dwBBitMask == 0xFFu && surface->desc.lPitch == static_cast<LONG>(surface->desc.dwWidth) * 4;
    size_t total = 0;
    int count = 0;
    for (IDirectDrawSurface* s = surface; s && count < MAX_TEXTURE_LEVELS; s = s->mipNext, count++) {
        total += static_cast<size_t>(s->desc.dwWidth) * s->desc.dwHeight;
    }
    // The texels belong to the surface in this case; a copy left from an earlier conversion is
    // given back.
    if (inPlace) {
        MemFree(t->memory);
        t->memory = nullptr;
        t->capacity = 0;
    } else if (total > t->capacity) {
        // The block grows but is not shrunk for a smaller chain. The old one can go first because
        // its texels are about to be rewritten anyway.
        MemFree(t->memory);
        t->memory = static_cast<uint32_t*>(MemAlloc(total * sizeof(uint32_t)));
        t->capacity = t->memory ? total : 0;
        if (!t->memory) {
            // With no levels counted, UpToDate fails next time and the conversion is tried again.
            t->levelCount = 0;
            return nullptr;
        }
    }
    uint32_t* at = t->memory;
    int level = 0;
    for (IDirectDrawSurface* s = surface; s && level < MAX_TEXTURE_LEVELS; s = s->mipNext, level++) {
        TexLevel& l = t->levels[level];
        if (inPlace) {
            l.texels = reinterpret_cast<const uint32_t*>(s->memory);
        } else {
            ConvertTextureLevel(s, surface->palette, at);
            l.texels = at;
        }
        l.width = static_cast<int>(s->desc.dwWidth);
        l.height = static_cast<int>(s->desc.dwHeight);
        // A power of two gets a wrap mask, 64 giving 63; other sizes get -1, as 48 does because 48
        // & 47 is 32.
        l.widthMask = (l.width & (l.width - 1)) == 0 ? l.width - 1 : -1;
        l.heightMask = (l.height & (l.height - 1)) == 0 ? l.height - 1 : -1;
        t->levelVersion[level] = s->version;
        at += inPlace ? 0 : static_cast<size_t>(l.width) * l.height;
    }
    t->levelCount = level;
    t->wrapsAll = true;
    for (int k = 0; k < level; k++) {
        const TexLevel& l = t->levels[k];
        // Offsets are counted in texels from level 0: for a 64x32 chain, level 1 starts at 2048
        // and level 2 at 2560.
        t->levelOffset[k] = static_cast<int>(l.texels - t->levels[0].texels);
        // This is the base-2 logarithm of the width for powers of two alone: 64 gives 6, but 48
        // gives 4. wrapsAll tells whether the sizes of the whole chain are powers of two.
        t->levelShift[k] = __builtin_ctz(static_cast<unsigned>(l.width));
        t->wrapsAll = t->wrapsAll && l.widthMask >= 0 && l.heightMask >= 0;
    }
    uint32_t alpha = 0xFF000000u;
    for (int k = 0; k < level; k++) {
        const TexLevel& l = t->levels[k];
        for (const uint32_t* p = l.texels; p < l.texels + static_cast<size_t>(l.width) * l.height; p++) {
            // ANDing keeps the top byte at 255 only if it is 255 in every texel of every level.
            alpha &= *p;
        }
    }
    t->opaque = alpha == 0xFF000000u;
    return t;
}

void FreeTextureImage(IDirectDrawSurface* surface)
{
    TexImage* t = static_cast<TexImage*>(surface->deviceData);
    if (t) {
        MemFree(t->memory);
        MemFree(t);
        // Cleared so that a later UseTexture starts a new record.
        surface->deviceData = nullptr;
    }
}

// A small render set-up for the device tests: an offscreen 3D target of a given depth with a
// z-buffer, a device and a viewport covering it, and helpers to draw and read pixels.
#pragma once

#include "platform/d3d/d3d.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace scene {

// Builds a DirectDraw and Direct3D device that renders to an offscreen surface, and gives tests
// the means to draw on it and read back the result. MakeScene or MakeSceneOn fills a Scene, which
// then owns one reference to each interface until FreeScene releases them. Drawing, clearing and
// reading all go through those stored pointers, so they need a scene that was built successfully.
// Pixels come back in one 32-bit layout whatever the target's depth, which lets the comparison and
// picture-writing helpers ignore the format.
struct Scene {
    IDirectDraw2* dd = nullptr;
    IDirect3D2* d3d = nullptr;
    IDirectDrawSurface* target = nullptr;
    // Null when the scene was built with zbits 0; ClearAll and AppendDepth test for that.
    IDirectDrawSurface* z = nullptr;
    // Set just for 8-bit targets, where ReadPixels needs it to turn indices into colours.
    IDirectDrawPalette* palette = nullptr;
    IDirect3DDevice2* device = nullptr;
    IDirect3DViewport2* viewport = nullptr;
    int width = 0, height = 0;
};

// Depths other than 8 and 16 share the 8-8-8 masks, so 24 and 32 differ in the bit count alone.
// The alpha flag has no effect on 8-bit and 16-bit formats.
inline DDPIXELFORMAT TargetFormat(int bits, bool alpha = false)
{
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = static_cast<DWORD>(bits);
    if (bits == 8) {
        f.dwFlags |= DDPF_PALETTEINDEXED8;
    } else if (bits == 16) {
        f.dwRBitMask = 0xF800, f.dwGBitMask = 0x07E0, f.dwBBitMask = 0x001F;
    } else {
        f.dwRBitMask = 0xFF0000, f.dwGBitMask = 0xFF00, f.dwBBitMask = 0xFF;
        if (alpha) {
            f.dwFlags |= DDPF_ALPHAPIXELS;
            f.dwRGBAlphaBitMask = 0xFF000000u;
        }
    }
    return f;
}

// The 6 x 6 x 6 colour cube with greys, as the display builds its palette.
inline void CubePalette(PALETTEENTRY* e)
{
    // Entries 0 to 9 and 246 to 255 keep this black; the loops below fill 10 to 245. The caller's
    // array must hold 256 entries.
    for (int i = 0; i < 256; i++) {
        e[i] = PALETTEENTRY{0, 0, 0, 0};
    }
    for (int i = 0; i < 216; i++) {
        // Red changes fastest, then green, then blue, in steps of 51. For i = 100 the digits are
        // 4, 4 and 2, so entry 110 becomes (204, 204, 102).
        e[10 + i] = PALETTEENTRY{static_cast<BYTE>(i % 6 * 51), static_cast<BYTE>(i / 6 % 6 * 51),
                                 static_cast<BYTE>(i / 36 * 51), 0};
    }
    for (int k = 0; k < 20; k++) {
        // The step takes the last grey, k = 19, to 255.93, which truncates to 255 and still fits a
        // byte.
        BYTE g = static_cast<BYTE>(13.47 * k);
        e[226 + k] = PALETTEENTRY{g, g, g, 0};
    }
}

inline void SetViewport(Scene& s, DWORD x, DWORD y, DWORD w, DWORD h, float clipX, float clipY, float clipW,
                        float clipH)
{
    D3DVIEWPORT2 v = {};
    v.dwSize = sizeof v;
    v.dwX = x, v.dwY = y, v.dwWidth = w, v.dwHeight = h;
    v.dvClipX = clipX, v.dvClipY = clipY, v.dvClipWidth = clipW, v.dvClipHeight = clipH;
    v.dvMinZ = 0.0f, v.dvMaxZ = 1.0f;
    s.viewport->SetViewport2(&v);
}

// Builds the whole set-up on the device of that GUID; false (with the message in *why) when any
// step fails.
inline bool MakeSceneOn(const GUID& device, Scene& s, int width, int height, int bits = 32, int zbits = 32,
                        bool alpha = false, std::string* why = nullptr)
{
    // Returns false so that each step can report and leave in one statement. Whatever was created
    // earlier stays in s, where FreeScene can release it. A scene passed in should be empty, as
    // its pointers are overwritten without being released.
    auto fail = [&](const char* step) {
        if (why) {
            *why = step;
        }
        return false;
    };
    s.width = width, s.height = height;
    IDirectDraw* dd1 = nullptr;
    if (DirectDrawCreate(nullptr, &dd1, nullptr) != DD_OK) {
        return fail("DirectDrawCreate");
    }
    dd1->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&s.dd));
    // s.dd holds its own reference, so the one on the first interface can go.
    dd1->Release();
    if (s.dd->QueryInterface(IID_IDirect3D2, reinterpret_cast<void**>(&s.d3d)) != DD_OK) {
        return fail("IDirect3D2");
    }
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = static_cast<DWORD>(width), d.dwHeight = static_cast<DWORD>(height);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    d.ddpfPixelFormat = TargetFormat(bits, alpha);
    if (s.dd->CreateSurface(&d, &s.target, nullptr) != DD_OK) {
        return fail("target");
    }
    if (bits == 8) {
        PALETTEENTRY e[256];
        CubePalette(e);
        // DDPCAPS_ALLOW256 lets the palette define all 256 entries, including the first and last,
        // which are otherwise reserved.
        if (s.dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_INITIALIZE | DDPCAPS_ALLOW256, e, &s.palette, nullptr) != DD_OK ||
            s.target->SetPalette(s.palette) != DD_OK) {
            return fail("palette");
        }
    }
    // The z-buffer takes the target's size and is attached before CreateDevice, because the device
    // picks up its depth surface from the target when it is made.
    if (zbits) {
        DDSURFACEDESC zd = {};
        zd.dwSize = sizeof zd;
        zd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_ZBUFFERBITDEPTH;
        zd.dwWidth = d.dwWidth, zd.dwHeight = d.dwHeight;
        zd.dwZBufferBitDepth = static_cast<DWORD>(zbits);
        zd.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
        if (s.dd->CreateSurface(&zd, &s.z, nullptr) != DD_OK || s.target->AddAttachedSurface(s.z) != DD_OK) {
            return fail("z-buffer");
        }
    }
    if (s.d3d->CreateDevice(device, s.target, &s.device) != DD_OK) {
        return fail("CreateDevice");
    }
    // The order matters: a viewport must be added to the device before it can be made current.
    if (s.d3d->CreateViewport(&s.viewport, nullptr) != DD_OK || s.device->AddViewport(s.viewport) != DD_OK ||
        s.device->SetCurrentViewport(s.viewport) != DD_OK) {
        return fail("viewport");
    }
    // The clip rectangle starts at (-1, 1) and is 2 by 2, so x and y both span -1 to 1 across the
    // whole target, with y pointing up.
    SetViewport(s, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), -1.0f, 1.0f, 2.0f, 2.0f);
    // Plain states: no culling, no z, no dithering; each test turns on what it looks at.
    s.device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
    s.device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, FALSE);
    return true;
}

// Here hal comes before alpha, so a caller who wants alpha must pass hal as well.
inline bool MakeScene(Scene& s, int width, int height, int bits = 32, int zbits = 32, bool hal = true,
                      bool alpha = false, std::string* why = nullptr)
{
    return MakeSceneOn(hal ? IID_IDirect3DHALDevice : IID_IDirect3DRGBDevice, s, width, height, bits, zbits, alpha, why);
}

// Objects go before the ones they were built on. The null checks let it take a half-built scene,
// and the reset at the end makes a second call harmless and the variable reusable.
inline void FreeScene(Scene& s)
{
    if (s.viewport) s.viewport->Release();
    if (s.device) s.device->Release();
    if (s.z) s.z->Release();
    if (s.palette) s.palette->Release();
    if (s.target) s.target->Release();
    if (s.d3d) s.d3d->Release();
    if (s.dd) s.dd->Release();
    s = Scene{};
}

// Fills the whole target with one pixel value and the z-buffer with its far value.
inline void ClearAll(Scene& s, uint32_t pixel = 0)
{
    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    // The value is in the target's own format: a palette index at 8 bits, a 5-6-5 word at 16.
    fx.dwFillColor = pixel;
    s.target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    if (s.z) {
        fx.dwFillDepth = 0xFFFFFFFFu;
        s.z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx);
    }
}

// The target as A8R8G8B8 words, top row first (alpha 255 for formats without alpha).
inline std::vector<uint32_t> ReadPixels(Scene& s)
{
    std::vector<uint32_t> out(static_cast<size_t>(s.width) * s.height);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    if (s.target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) {
        // An empty vector marks a failed lock.
        return {};
    }
    PALETTEENTRY e[256] = {};
    if (s.palette) {
        s.palette->GetEntries(0, 0, 256, e);
    }
    // The depth comes from the locked surface, as Scene does not store it.
    int bits = static_cast<int>(d.ddpfPixelFormat.dwRGBBitCount);
    bool alpha = d.ddpfPixelFormat.dwRGBAlphaBitMask != 0;
    for (int y = 0; y < s.height; y++) {
        // The pitch is in bytes and may be larger than a row of pixels.
        const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + static_cast<size_t>(y) * d.lPitch;
        for (int x = 0; x < s.width; x++) {
            uint32_t v = 0;
            if (bits == 8) {
                const PALETTEENTRY& p = e[row[x]];
                v = 0xFF000000u | (uint32_t(p.peRed) << 16) | (uint32_t(p.peGreen) << 8) | p.peBlue;
            } else if (bits == 16) {
                uint16_t w;
                std::memcpy(&w, row + 2 * x, 2);
                uint32_t r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
                // The top bits are repeated in the low ones so that full intensity reaches 255.
                // Red 31 gives 248 | 7 = 255, and red 16 gives 128 | 4 = 132.
                v = 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
            } else if (bits == 24) {
                // The bytes of a 24-bit pixel lie in memory as blue, green, red.
                v = 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
            } else {
                std::memcpy(&v, row + 4 * x, 4);
                if (!alpha) {
                    // Without an alpha mask the top byte carries no meaning, so it is forced to
                    // 255 to keep comparisons stable.
                    v |= 0xFF000000u;
                }
            }
            out[static_cast<size_t>(y) * s.width + x] = v;
        }
    }
    s.target->Unlock(nullptr);
    return out;
}

// Appends the z-buffer's values (bits 16 or 32 a value), top row first, to out; false when the
// z-buffer cannot be locked.
inline bool AppendDepth(Scene& s, int bits, std::vector<uint32_t>* out)
{
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    // Failure leaves out untouched. On success the values are added after what it already holds,
    // so the caller clears it if it wants one frame.
    if (!s.z || s.z->Lock(nullptr, &d, DDLOCK_READONLY, nullptr) != DD_OK) {
        return false;
    }
    // Pass the depth the z-buffer was made with; anything but 16 is read as four bytes a value.
    const size_t bytes = bits == 16 ? 2 : 4;
    for (int y = 0; y < s.height; y++) {
        const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + static_cast<size_t>(y) * d.lPitch;
        for (int x = 0; x < s.width; x++) {
            uint32_t v = 0;
            // A 2-byte value lands in the low half of the zeroed word on a little-endian machine:
            // bytes 34 12 become 0x1234.
            std::memcpy(&v, row + x * bytes, bytes);
            out->push_back(v);
        }
    }
    s.z->Unlock(nullptr);
    return true;
}

// The arguments are not in the vertex's own order, where rhw, colour and specular precede u and v.
// The default specular adds no colour, and its alpha of 255 means no fog, since that byte carries
// the fog factor.
inline D3DTLVERTEX TL(float x, float y, float z, D3DCOLOR c, float u = 0.0f, float v = 0.0f, float rhw = 1.0f,
                      D3DCOLOR specular = 0xFF000000u)
{
    return D3DTLVERTEX{x, y, z, rhw, c, specular, u, v};
}

// The vertex count is the vector's size, so it must suit the primitive type, such as a multiple of
// three for a triangle list.
inline HRESULT DrawTL(Scene& s, D3DPRIMITIVETYPE type, std::vector<D3DTLVERTEX> v)
{
    return s.device->DrawPrimitive(type, D3DVT_TLVERTEX, v.data(), static_cast<DWORD>(v.size()), D3DDP_WAIT);
}

// Writes the picture as a binary PPM (for looking at a failure).
inline void WritePpm(const std::string& path, const std::vector<uint32_t>& px, int w, int h)
{
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t v : px) {
        // Red, green and blue are written in that order and alpha is dropped. The header uses w
        // and h as given, so px must hold w * h pixels.
        out.push_back(static_cast<char>((v >> 16) & 255));
        out.push_back(static_cast<char>((v >> 8) & 255));
        out.push_back(static_cast<char>(v & 255));
    }
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
}

inline int Channel(uint32_t v, int shift) { return static_cast<int>((v >> shift) & 255); }

// Returns the largest gap in a single channel, not a sum. For 0xFF102030 and 0x00132030 it is 3,
// or 255 when alpha counts too.
inline int MaxChannelDifference(uint32_t a, uint32_t b, bool withAlpha = false)
{
    int m = 0;
    // Shifts 0, 8 and 16 visit blue, green and red; withAlpha adds 24.
    for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8) {
        int d = Channel(a, shift) - Channel(b, shift);
        d = d < 0 ? -d : d;
        m = d > m ? d : m;
    }
    return m;
}

}  // namespace scene

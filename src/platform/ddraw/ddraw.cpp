// DirectDraw stand-in: surfaces, flip chains, attachments, palettes, clippers, display modes.
#include "platform/ddraw/ddraw.h"

#include "base/base.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Implements DirectDraw surfaces in ordinary memory, with the display and the 3D device reached
// through hooks. CreateSurface builds surfaces through NewSurface, which links them into one
// global list and charges video-memory textures to a budget; FreeSurface undoes both. The surfaces
// of a flip or mip chain hang on a root that owns them, and only the root is handed to the caller.
// Methods that touch pixels call the access hook first and raise the surface's version afterwards,
// so that pending draws see the old contents and cached conversions notice the new ones. Mode
// changes mark video-memory surfaces lost until Restore.
constexpr uint64_t DEFAULT_TEXTURE_MEMORY = 256ull * 1024 * 1024;
constexpr DWORD MAX_SURFACE_SIDE = 16384;
// Matches the largest side: going from 16384 down to 1 by halving takes 15 levels.
constexpr DWORD MAX_MIP_LEVELS = 15;

// Written by the display layer (hooks, desktop size) and by surface creation and release, all on
// the thread that owns the display; valid for the whole run.
struct DirectDrawGlobals {
    DDPresentHook presentHook;
    DDSurfaceHook beforeAccess;
    DDSurfaceHook beforeRelease;
    DDDeviceFillHook deviceFill;
    DDDevicePresentHook devicePresent;
    int desktopWidth = 1024;
    int desktopHeight = 768;
    int desktopBits = 32;
    uint64_t textureBudget = DEFAULT_TEXTURE_MEMORY;
    // The sum of videoBytes over the live surfaces; NewSurface adds and FreeSurface subtracts.
    uint64_t textureUsed;
    // Head of a doubly linked list of the surfaces that exist, used to mark them lost and to
    // detach them from a released owner.
    IDirectDrawSurface* live;
    DDInterfaceFactories factories;
};
DirectDrawGlobals DD;

}  // namespace

// One DirectDraw object: its cooperative level and display mode.
struct DDDirectDrawState {
    ULONG refCount;
    DWORD cooperativeLevel;  // 0 until SetCooperativeLevel
    HWND window;
    int modeWidth, modeHeight, modeBits;  // 0: the desktop's
    // Holds no reference. FreeSurface clears it, which allows a new primary to be created.
    IDirectDrawSurface* primary;
};

namespace {

// Callers may pass either of two structure sizes. Functions that fill a description copy back just
// the size the caller stated, so the shorter form is not overrun.
bool DescSizeOk(DWORD size)
{
    return size == sizeof(DDSURFACEDESC) || size == DDSURFACEDESC_SIZE32;
}

// For a side length this is the number of mip levels down to 1: 256 gives 9, 1 gives 1, and 0
// gives 0.
int BitLength(DWORD v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

DDPIXELFORMAT DisplayFormat(int bits)
{
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = static_cast<DWORD>(bits);
    switch (bits) {
    case 8:
        f.dwFlags |= DDPF_PALETTEINDEXED8;
        break;
    case 16:
        f.dwRBitMask = 0xF800;
        f.dwGBitMask = 0x07E0;
        f.dwBBitMask = 0x001F;
        break;
    default:  // 24 and 32: x-8-8-8 (the display never shows alpha)
        f.dwRBitMask = 0xFF0000;
        f.dwGBitMask = 0x00FF00;
        f.dwBBitMask = 0x0000FF;
        break;
    }
    return f;
}

bool ModeDepthOk(DWORD bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The formats a surface may have: RGB of 8, 16, 24 or 32 bits (8 may be palette-indexed) and
// z-buffers of 16, 24 and 32 bits.
bool FormatOk(const DDPIXELFORMAT& f)
{
    // Z-buffers are settled first, since the colour checks below would refuse them for lacking
    // DDPF_RGB.
    if (f.dwFlags & DDPF_ZBUFFER) {
        return f.dwZBufferBitDepth == 16 || f.dwZBufferBitDepth == 24 || f.dwZBufferBitDepth == 32;
    }
    if (f.dwFlags & (DDPF_FOURCC | DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED4 |
                     DDPF_PALETTEINDEXEDTO8)) {
        return false;
    }
    if (f.dwFlags & DDPF_PALETTEINDEXED8) {
        return f.dwRGBBitCount == 8;
    }
    return (f.dwFlags & DDPF_RGB) && ModeDepthOk(f.dwRGBBitCount);
}

DDPIXELFORMAT ZBufferFormat(DWORD bits)
{
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_ZBUFFER;
    f.dwZBufferBitDepth = bits;
    // A 32-bit shift of a 32-bit value is undefined, so that depth has its own case; 24 gives
    // 0x00FFFFFF. A depth of 0 gives an empty mask here and is refused later by FormatOk.
    f.dwRGBZBitMask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return f;
}

void CurrentMode(const DDDirectDrawState* dd, int* w, int* h, int* bits)
{
    // A mode width of 0 means that no mode was set, and the desktop's values apply, as they do
    // without an object.
    if (dd && dd->modeWidth) {
        *w = dd->modeWidth;
        *h = dd->modeHeight;
        *bits = dd->modeBits;
    } else {
        *w = DD.desktopWidth;
        *h = DD.desktopHeight;
        *bits = DD.desktopBits;
    }
}

// Call this before reading or changing pixels, a palette or an attachment, so that draws still
// waiting can finish with the old state. The surface may be null when the change concerns no
// single one.
void BeforeAccess(IDirectDrawSurface* s)
{
    if (DD.beforeAccess) {
        DD.beforeAccess(s);
    }
}

// A surface record with its own pixel memory, linked into the live list. Null when the memory
// cannot be had (or the budget for textures in video memory is spent: *outOfVideo set).
IDirectDrawSurface* NewSurface(IDirectDraw2* owner, DWORD width, DWORD height, const DDPIXELFORMAT& format,
                               DWORD caps, bool* outOfVideo)
{
    *outOfVideo = false;
    int bpp = DDBytesPerPixel(&format);
    uint64_t bytes = 0;
    if (!CheckedProduct3(width, height, static_cast<uint64_t>(bpp), &bytes)) {
        return nullptr;
    }
    uint64_t videoBytes = 0;
    // Only textures in video memory count against the budget; other surfaces keep videoBytes at 0.
    // A texture that fills the budget exactly is still accepted.
    if ((caps & DDSCAPS_TEXTURE) && (caps & DDSCAPS_VIDEOMEMORY)) {
        if (DD.textureUsed + bytes > DD.textureBudget) {
            *outOfVideo = true;
            return nullptr;
        }
        videoBytes = bytes;
    }
    IDirectDrawSurface* s = static_cast<IDirectDrawSurface*>(MemAlloc(sizeof(IDirectDrawSurface)));
    if (!s) {
        return nullptr;
    }
    s->memory = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(bytes)));
    if (!s->memory) {
        // The surface is not yet in the list or in the budget, so freeing the record is all the
        // undoing needed.
        MemFree(s);
        return nullptr;
    }
    // The count belongs to the caller. CreateSurface sets it back to 0 for chain members, which
    // their root owns.
    s->refCount = 1;
    s->owner = owner;
    s->desc.dwSize = sizeof(DDSURFACEDESC);
    s->desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    s->desc.dwWidth = width;
    s->desc.dwHeight = height;
    s->desc.lPitch = static_cast<LONG>(width * static_cast<DWORD>(bpp));
    s->desc.ddpfPixelFormat = format;
    s->desc.ddsCaps.dwCaps = caps;
    if (format.dwFlags & DDPF_ZBUFFER) {
        s->desc.dwFlags |= DDSD_ZBUFFERBITDEPTH;
        s->desc.dwZBufferBitDepth = format.dwZBufferBitDepth;
    }
    // Kept on the surface so that FreeSurface gives back exactly what was charged.
    s->videoBytes = videoBytes;
    DD.textureUsed += videoBytes;
    s->liveNext = DD.live;
    if (DD.live) {
        DD.live->livePrev = s;
    }
    DD.live = s;
    return s;
}

void FreeSurface(IDirectDrawSurface* s);

// Every surface made with s as its root (the rest of a flip chain, the lower mip levels).
int CollectImplicit(IDirectDrawSurface* s, IDirectDrawSurface** out, int max)
{
    // The root test stops the walk at a surface that belongs to another chain or to none.
    int n = 0;
    for (IDirectDrawSurface* c = s->backBuffer; c && c->root == s && n < max; c = c->backBuffer) {
        out[n++] = c;
    }
    for (IDirectDrawSurface* c = s->mipNext; c && c->root == s && n < max; c = c->mipNext) {
        out[n++] = c;
    }
    return n;
}

// Called when the last reference to a surface that is not implicit goes, or by a root for its
// members. The release hook runs first, while memory and links are still whole.
void FreeSurface(IDirectDrawSurface* s)
{
    if (DD.beforeRelease) {
        DD.beforeRelease(s);
    }
    // Room enough: CreateSurface makes at most 3 back buffers or 14 lower mip levels under one
    // root.
    IDirectDrawSurface* members[64];
    int count = CollectImplicit(s, members, 64);
    // The links between members are cut before any is freed. Otherwise a member's own FreeSurface
    // could walk on into a neighbour that is already gone.
    for (int i = 0; i < count; i++) {
        members[i]->backBuffer = nullptr;
        members[i]->mipNext = nullptr;
    }
    // A chain member still referenced by someone lives on as a surface of its own.
    for (int i = 0; i < count; i++) {
        members[i]->implicit = false;
        members[i]->root = nullptr;
        if (members[i]->refCount == 0) {
            FreeSurface(members[i]);
        }
    }
    if (s->zBuffer) {
        IDirectDrawSurface* z = s->zBuffer;
        // Both directions are unlinked before Release, because that call may free the z-buffer,
        // whose own clean-up would otherwise write to this surface.
        s->zBuffer = nullptr;
        z->zHost = nullptr;
        z->Release();
    }
    // When the surface being freed is itself a z-buffer, its host must not keep a pointer to it.
    if (s->zHost) {
        s->zHost->zBuffer = nullptr;
        s->zHost = nullptr;
    }
    if (s->palette) {
        s->palette->Release();
    }
    if (s->clipper) {
        s->clipper->Release();
    }
    // The owner is null once its DirectDraw object has been released, hence the test before
    // reaching its state.
    if (s->owner && s->owner->state && s->owner->state->primary == s) {
        s->owner->state->primary = nullptr;
    }
    DD.textureUsed -= s->videoBytes;
    // Without a predecessor the surface is the list's head, so the head moves on instead.
    if (s->livePrev) {
        s->livePrev->liveNext = s->liveNext;
    } else {
        DD.live = s->liveNext;
    }
    if (s->liveNext) {
        s->liveNext->livePrev = s->livePrev;
    }
    MemFree(s->memory);
    MemFree(s);
}

bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b)
{
    // Compares the fields that decide how pixels are stored, leaving out dwSize and unrelated
    // flags. For z-buffers, dwRGBBitCount shares its storage with the z depth, so depths are
    // compared too.
    return a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
           a.dwBBitMask == b.dwBBitMask && a.dwRGBAlphaBitMask == b.dwRGBAlphaBitMask &&
           (a.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_ZBUFFER)) == (b.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_ZBUFFER));
}

// The rectangle, or the whole surface for null; false when it is empty or leaves the surface.
bool SurfaceRect(const IDirectDrawSurface* s, const RECT* r, RECT* out)
{
    LONG w = static_cast<LONG>(s->desc.dwWidth);
    LONG h = static_cast<LONG>(s->desc.dwHeight);
    if (!r) {
        *out = RECT{0, 0, w, h};
        return true;
    }
    // Right and bottom are exclusive, so they may equal the width and height; left and top may not
    // reach them.
    if (r->left < 0 || r->top < 0 || r->right > w || r->bottom > h || r->left >= r->right || r->top >= r->bottom) {
        return false;
    }
    *out = *r;
    return true;
}

void StorePixel(uint8_t* p, int bpp, uint32_t value)
{
    switch (bpp) {
    case 1:
        p[0] = static_cast<uint8_t>(value);
        break;
    case 2: {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        break;
    }
    case 3:
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        break;
    default:
        std::memcpy(p, &value, 4);
        break;
    }
}

// Writes the first row pixel by pixel and copies it to the rows below. The rectangle must come
// from SurfaceRect: it has to be non-empty and inside the surface. Bytes left and right of it stay
// untouched.
void FillRect(IDirectDrawSurface* s, const RECT& r, uint32_t value)
{
    int bpp = DDBytesPerPixel(&s->desc.ddpfPixelFormat);
    uint8_t* row = s->memory + static_cast<size_t>(r.top) * s->desc.lPitch + static_cast<size_t>(r.left) * bpp;
    size_t rowBytes = static_cast<size_t>(r.right - r.left) * bpp;
    for (LONG x = 0; x < r.right - r.left; x++) {
        StorePixel(row + x * bpp, bpp, value);
    }
    for (LONG y = r.top + 1; y < r.bottom; y++) {
        std::memcpy(row + static_cast<size_t>(y - r.top) * s->desc.lPitch, row, rowBytes);
    }
}

// Nearest-pixel copy; a copy within one surface goes through a temporary copy of the source.
bool CopyRect(IDirectDrawSurface* dst, const RECT& d, const IDirectDrawSurface* src, const RECT& r)
{
    // One pixel size serves both surfaces, because Blt has checked that the formats match.
    int bpp = DDBytesPerPixel(&dst->desc.ddpfPixelFormat);
    const uint8_t* base = src->memory;
    size_t pitch = static_cast<size_t>(src->desc.lPitch);
    uint8_t* copy = nullptr;
    // Within one surface, rows written early could be source rows needed later, and memcpy does
    // not allow overlap.
    if (src == dst) {
        copy = static_cast<uint8_t*>(MemAlloc(pitch * src->desc.dwHeight));
        if (!copy) {
            return false;
        }
        std::memcpy(copy, src->memory, pitch * src->desc.dwHeight);
        base = copy;
    }
    LONG dw = d.right - d.left, dh = d.bottom - d.top;
    LONG sw = r.right - r.left, sh = r.bottom - r.top;
    for (LONG y = 0; y < dh; y++) {
        // Scales by rounding down: stretching 2 rows to 4 reads source rows 0, 0, 1, 1. Since y
        // stays below dh, the result stays below sh. SurfaceRect has refused empty rectangles, so
        // dh is not 0.
        LONG sy = r.top + static_cast<LONG>(static_cast<int64_t>(y) * sh / dh);
        const uint8_t* srow = base + static_cast<size_t>(sy) * pitch;
        uint8_t* drow = dst->memory + static_cast<size_t>(d.top + y) * dst->desc.lPitch;
        // Equal widths need no scaling across, so the row is copied in one piece even when the
        // height is stretched.
        if (dw == sw) {
            std::memcpy(drow + static_cast<size_t>(d.left) * bpp, srow + static_cast<size_t>(r.left) * bpp,
                        static_cast<size_t>(dw) * bpp);
            continue;
        }
        for (LONG x = 0; x < dw; x++) {
            LONG sx = r.left + static_cast<LONG>(static_cast<int64_t>(x) * sw / dw);
            std::memcpy(drow + static_cast<size_t>(d.left + x) * bpp, srow + static_cast<size_t>(sx) * bpp, bpp);
        }
    }
    MemFree(copy);
    return true;
}

struct ModeSize {
    int width, height;
};
constexpr ModeSize MODE_SIZES[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
constexpr int MODE_DEPTHS[] = {8, 16, 24, 32};

// The listed sizes and then the desktop's when it is not one of them.
int ModeSizes(ModeSize* out)
{
    int n = 0;
    bool desktopListed = false;
    for (const ModeSize& m : MODE_SIZES) {
        out[n++] = m;
        desktopListed |= m.width == DD.desktopWidth && m.height == DD.desktopHeight;
    }
    // This can be a fifth entry, so callers must pass an array of at least five.
    if (!desktopListed) {
        out[n++] = ModeSize{DD.desktopWidth, DD.desktopHeight};
    }
    return n;
}

// A listed size is accepted with each of the four depths; the desktop's own depth gets no special
// treatment.
bool ModeListed(DWORD w, DWORD h, DWORD bits)
{
    ModeSize sizes[5];
    int n = ModeSizes(sizes);
    for (int i = 0; i < n; i++) {
        if (static_cast<DWORD>(sizes[i].width) == w && static_cast<DWORD>(sizes[i].height) == h) {
            return ModeDepthOk(bits);
        }
    }
    return false;
}

void FillModeDesc(DDSURFACEDESC* d, int w, int h, int bits)
{
    std::memset(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
    d->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    d->dwWidth = static_cast<DWORD>(w);
    d->dwHeight = static_cast<DWORD>(h);
    d->ddpfPixelFormat = DisplayFormat(bits);
    // Rows have no padding: 640 pixels at 16 bits give a pitch of 1280.
    d->lPitch = w * DDBytesPerPixel(&d->ddpfPixelFormat);
    d->dwRefreshRate = 60;
}

// Only sets the flag. The pixel memory stays allocated, and surfaces in system memory are not
// affected.
void MarkVideoSurfacesLost()
{
    for (IDirectDrawSurface* s = DD.live; s; s = s->liveNext) {
        if (s->desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) {
            s->lost = true;
        }
    }
}

// Reads a decimal byte count from the environment. An unset or empty variable, a character that is
// not a digit, or too large a number gives the default. A plain 0 is accepted and leaves no room
// for textures in video memory.
uint64_t ReadTextureBudget()
{
    const char* text = std::getenv("KELVO_TEXTURE_MEMORY");
    if (!text || !*text) {
        return DEFAULT_TEXTURE_MEMORY;
    }
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        // The limit is tested before multiplying, so v * 10 + 9 still fits in 64 bits.
        if (*p < '0' || *p > '9' || v > (UINT64_MAX - 9) / 10) {
            return DEFAULT_TEXTURE_MEMORY;
        }
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    return v;
}

}  // namespace

// ---- Entry points and the display layer's side ----------------------------------------------

int DDBytesPerPixel(const DDPIXELFORMAT* f)
{
    DWORD bits = f->dwRGBBitCount;
    // A 24-bit z value is stored in 4 bytes, unlike a 24-bit colour, which takes 3.
    if ((f->dwFlags & DDPF_ZBUFFER) && bits == 24) {
        return 4;
    }
    return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
}

void DDSetPresentHook(DDPresentHook hook) { DD.presentHook = hook; }

// Replaces both hooks together. Null switches a hook off, as the callers test for it.
void DDSetSurfaceHooks(DDSurfaceHook beforeAccess, DDSurfaceHook beforeRelease)
{
    DD.beforeAccess = beforeAccess;
    DD.beforeRelease = beforeRelease;
}

// These hooks answer whether the device did the work itself. If so, Blt and Flip return at once
// without touching pixel memory.
void DDSetDeviceHooks(DDDeviceFillHook fill, DDDevicePresentHook present)
{
    DD.deviceFill = fill;
    DD.devicePresent = present;
}

HWND DDCooperativeWindow(IDirectDraw2* directDraw)
{
    return directDraw && directDraw->state ? directDraw->state->window : nullptr;
}

void DDSetDesktopSize(int width, int height, int bitsPerPixel)
{
    // Values out of range are ignored and the earlier desktop size stays. Surfaces that already
    // exist are not marked lost here.
    if (width > 0 && height > 0 && width <= static_cast<int>(MAX_SURFACE_SIDE) &&
        height <= static_cast<int>(MAX_SURFACE_SIDE) && ModeDepthOk(static_cast<DWORD>(bitsPerPixel))) {
        DD.desktopWidth = width;
        DD.desktopHeight = height;
        DD.desktopBits = bitsPerPixel;
    }
}

void DDMarkSurfacesLost() { MarkVideoSurfacesLost(); }

uint64_t DDTextureMemoryBudget() { return DD.textureBudget; }
uint64_t DDTextureMemoryUsed() { return DD.textureUsed; }

// The structure is copied, so the caller's need not outlive the call.
void DDSetInterfaceFactories(const DDInterfaceFactories* factories) { DD.factories = *factories; }

HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown* outer)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (outer) {
        return static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
    }
    // The documented small pointer values (emulation only, hardware only) mean the display too.
    if (reinterpret_cast<uintptr_t>(guid) > 2) {
        static const GUID zero = {};
        if (!IsEqualGUID(*guid, zero)) {
            return DDERR_INVALIDDIRECTDRAWGUID;
        }
    }
    IDirectDraw2* dd = static_cast<IDirectDraw2*>(MemAlloc(sizeof(IDirectDraw2)));
    DDDirectDrawState* state = static_cast<DDDirectDrawState*>(MemAlloc(sizeof(DDDirectDrawState)));
    // Either allocation may have failed alone, so both pointers are given back.
    if (!dd || !state) {
        MemFree(dd);
        MemFree(state);
        return DDERR_OUTOFMEMORY;
    }
    state->refCount = 1;
    dd->state = state;
    // Read again with each new DirectDraw object, while the amount in use carries on across
    // objects.
    DD.textureBudget = ReadTextureBudget();
    *out = dd;
    return DD_OK;
}

HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, LPVOID context)
{
    if (!callback) {
        return DDERR_INVALIDPARAMS;
    }
    char description[] = "Primary Display Driver";
    char name[] = "display";
    // There is one driver, reported with a null GUID. The callback's answer is not looked at,
    // since nothing would follow.
    callback(nullptr, description, name, context);
    return DD_OK;
}

// ---- IDirectDraw2 ---------------------------------------------------------------------------

HRESULT IDirectDraw2::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirectDraw) || IsEqualGUID(iid, IID_IDirectDraw2)) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    // Interfaces of the 3D side come from a registered factory, which keeps this code independent
    // of it. The factory gets the out pointer and its result is returned as it is.
    if (DD.factories.direct3D && IsEqualGUID(iid, DD.factories.direct3DIid)) {
        return DD.factories.direct3D(this, out);
    }
    return E_NOINTERFACE;
}

ULONG IDirectDraw2::AddRef() { return ++state->refCount; }

ULONG IDirectDraw2::Release()
{
    ULONG left = --state->refCount;
    if (left == 0) {
        // Surfaces outlive their DirectDraw object only as plain memory.
        for (IDirectDrawSurface* s = DD.live; s; s = s->liveNext) {
            // Surfaces still referenced stay in the live list and keep their memory. Without this
            // their owner pointer would dangle and FreeSurface would read freed state.
            if (s->owner == this) {
                s->owner = nullptr;
            }
        }
        MemFree(state);
        MemFree(this);
    }
    return left;
}

HRESULT IDirectDraw2::CreateClipper(DWORD, IDirectDrawClipper** out, IUnknown* outer)
{
    if (!out || outer) {
        return DDERR_INVALIDPARAMS;
    }
    IDirectDrawClipper* c = static_cast<IDirectDrawClipper*>(MemAlloc(sizeof(IDirectDrawClipper)));
    if (!c) {
        *out = nullptr;
        return DDERR_OUTOFMEMORY;
    }
    c->refCount = 1;
    *out = c;
    return DD_OK;
}

HRESULT IDirectDraw2::CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out, IUnknown* outer)
{
    if (!out || outer) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (flags & (DDPCAPS_1BIT | DDPCAPS_2BIT | DDPCAPS_4BIT)) {
        return DDERR_UNSUPPORTED;
    }
    // Entries may be null unless DDPCAPS_INITIALIZE is given. When present they are copied even
    // without that flag.
    if (!(flags & DDPCAPS_8BIT) || ((flags & DDPCAPS_INITIALIZE) && !entries)) {
        return DDERR_INVALIDPARAMS;
    }
    IDirectDrawPalette* p = static_cast<IDirectDrawPalette*>(MemAlloc(sizeof(IDirectDrawPalette)));
    if (!p) {
        return DDERR_OUTOFMEMORY;
    }
    p->refCount = 1;
    p->caps = flags;
    if (entries) {
        // Takes the whole table, so the caller's array must be as long as the palette's.
        std::memcpy(p->entries, entries, sizeof p->entries);
    }
    *out = p;
    return DD_OK;
}

// There are two paths. A primary surface takes size and format from the display and may bring back
// buffers; other surfaces take them from desc and may bring mip levels. In both, the first surface
// becomes the root and is the only one returned, with one reference for the caller.
HRESULT IDirectDraw2::CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown* outer)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (!desc || !DescSizeOk(desc->dwSize) || outer) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD caps = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : DDSCAPS_OFFSCREENPLAIN;
    int modeW, modeH, modeBits;
    CurrentMode(state, &modeW, &modeH, &modeBits);
    bool outOfVideo = false;

    if (caps & DDSCAPS_PRIMARYSURFACE) {
        if (!state->cooperativeLevel) {
            return DDERR_NOCOOPERATIVELEVELSET;
        }
        if (state->primary) {
            return DDERR_PRIMARYSURFACEALREADYEXISTS;
        }
        bool fullScreen = (state->cooperativeLevel & DDSCL_FULLSCREEN) != 0;
        // In a window the primary is the desktop, so a mode set through this object does not
        // count.
        if (!fullScreen) {
            modeW = DD.desktopWidth;
            modeH = DD.desktopHeight;
            modeBits = DD.desktopBits;
        }
        DWORD backCount = 0;
        if (caps & DDSCAPS_FLIP) {
            // The limit of 3 back buffers fits Flip, whose chain array holds four surfaces with
            // the front.
            if (!(caps & DDSCAPS_COMPLEX) || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || desc->dwBackBufferCount < 1 ||
                desc->dwBackBufferCount > 3) {
                return DDERR_INVALIDPARAMS;
            }
            if (!(state->cooperativeLevel & DDSCL_EXCLUSIVE)) {
                return DDERR_NOEXCLUSIVEMODE;
            }
            backCount = desc->dwBackBufferCount;
        }
        DDPIXELFORMAT format = DisplayFormat(modeBits);
        DWORD common = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | (caps & (DDSCAPS_3DDEVICE | DDSCAPS_FLIP | DDSCAPS_COMPLEX));
        IDirectDrawSurface* front = NewSurface(this, static_cast<DWORD>(modeW), static_cast<DWORD>(modeH), format,
                                               common | DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE |
                                                   (backCount ? DDSCAPS_FRONTBUFFER : 0),
                                               &outOfVideo);
        if (!front) {
            return DDERR_OUTOFMEMORY;
        }
        IDirectDrawSurface* previous = front;
        for (DWORD i = 0; i < backCount; i++) {
            IDirectDrawSurface* back = NewSurface(this, static_cast<DWORD>(modeW), static_cast<DWORD>(modeH), format,
                                                  common | (i == 0 ? DDSCAPS_BACKBUFFER : 0), &outOfVideo);
            if (!back) {
                // Releasing the front also frees the back buffers linked so far, since they are
                // implicit and have no references of their own.
                front->Release();
                return DDERR_OUTOFMEMORY;
            }
            back->refCount = 0;
            back->implicit = true;
            back->root = front;
            previous->backBuffer = back;
            previous = back;
        }
        if (backCount) {
            front->desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
            front->desc.dwBackBufferCount = backCount;
        }
        // Set only after the whole chain exists, so a failure part way leaves the object without a
        // primary.
        state->primary = front;
        *out = front;
        return DD_OK;
    }

    if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT) || desc->dwWidth == 0 ||
        desc->dwHeight == 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (desc->dwWidth > MAX_SURFACE_SIDE || desc->dwHeight > MAX_SURFACE_SIDE) {
        return DDERR_TOOBIGSIZE;
    }
    if ((caps & DDSCAPS_SYSTEMMEMORY) && (caps & DDSCAPS_VIDEOMEMORY)) {
        return DDERR_INVALIDCAPS;
    }
    DDPIXELFORMAT format;
    if (caps & DDSCAPS_ZBUFFER) {
        // The depth may come from either field. If neither gives one, 0 remains and FormatOk
        // refuses it.
        DWORD bits = 0;
        if (desc->dwFlags & DDSD_ZBUFFERBITDEPTH) {
            bits = desc->dwZBufferBitDepth;
        } else if ((desc->dwFlags & DDSD_PIXELFORMAT) && (desc->ddpfPixelFormat.dwFlags & DDPF_ZBUFFER)) {
            bits = desc->ddpfPixelFormat.dwZBufferBitDepth;
        }
        format = ZBufferFormat(bits);
    } else if (desc->dwFlags & DDSD_PIXELFORMAT) {
        format = desc->ddpfPixelFormat;
        format.dwSize = sizeof format;
        // A z-buffer format without DDSCAPS_ZBUFFER is a contradiction and is refused.
        if (format.dwFlags & DDPF_ZBUFFER) {
            return DDERR_INVALIDPIXELFORMAT;
        }
    } else {
        format = DisplayFormat(modeBits);
    }
    if (!FormatOk(format)) {
        return DDERR_INVALIDPIXELFORMAT;
    }
    // Surfaces go to video memory unless system memory was asked for. That decides whether a mode
    // change loses them and whether a texture counts against the budget.
    if (!(caps & DDSCAPS_SYSTEMMEMORY)) {
        caps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    } else {
        caps &= ~(DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM);
    }

    DWORD levels = 1;
    if ((caps & DDSCAPS_MIPMAP) && (caps & DDSCAPS_COMPLEX)) {
        if (!(caps & DDSCAPS_TEXTURE)) {
            return DDERR_INVALIDCAPS;
        }
        // Without a count the chain goes down until the smaller side is 1.
        DWORD full = static_cast<DWORD>(BitLength(desc->dwWidth < desc->dwHeight ? desc->dwWidth : desc->dwHeight));
        // For 256x64 the default is 7 levels, ending at 4x1. An explicit count may go up to 9,
        // where the larger side reaches 1 too.
        levels = (desc->dwFlags & DDSD_MIPMAPCOUNT) ? desc->dwMipMapCount : full;
        DWORD most = static_cast<DWORD>(BitLength(desc->dwWidth > desc->dwHeight ? desc->dwWidth : desc->dwHeight));
        if (levels < 1 || levels > most || levels > MAX_MIP_LEVELS) {
            return DDERR_INVALIDPARAMS;
        }
    }

    IDirectDrawSurface* first = nullptr;
    IDirectDrawSurface* previous = nullptr;
    DWORD w = desc->dwWidth, h = desc->dwHeight;
    for (DWORD level = 0; level < levels; level++) {
        IDirectDrawSurface* s = NewSurface(this, w, h, format, caps, &outOfVideo);
        if (!s) {
            if (first) {
                // Frees the levels made so far, which hang on the first as implicit members.
                first->Release();
            }
            return outOfVideo ? DDERR_OUTOFVIDEOMEMORY : DDERR_OUTOFMEMORY;
        }
        if (desc->dwFlags & DDSD_CKSRCBLT) {
            s->desc.dwFlags |= DDSD_CKSRCBLT;
            s->desc.ddckCKSrcBlt = desc->ddckCKSrcBlt;
        }
        if (levels > 1) {
            s->desc.dwFlags |= DDSD_MIPMAPCOUNT;
            // Counts this level and those below it: a chain of 4 reports 4, 3, 2, 1.
            s->desc.dwMipMapCount = levels - level;
        }
        if (!first) {
            first = s;
        } else {
            s->refCount = 0;
            s->implicit = true;
            s->root = first;
            previous->mipNext = s;
        }
        previous = s;
        // A side that has reached 1 stays there while the other goes on halving, so 4x1 is
        // followed by 2x1 and 1x1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    *out = first;
    return DD_OK;
}

// Offers each listed size in four depths. The filter's flags choose which of its fields must
// match, and without a filter the whole list is offered. A callback that cancels ends the walk,
// which still counts as success.
HRESULT IDirectDraw2::EnumDisplayModes(DWORD, DDSURFACEDESC* filter, LPVOID context, LPDDENUMMODESCALLBACK callback)
{
    if (!callback || (filter && !DescSizeOk(filter->dwSize))) {
        return DDERR_INVALIDPARAMS;
    }
    ModeSize sizes[5];
    int n = ModeSizes(sizes);
    for (int i = 0; i < n; i++) {
        for (int bits : MODE_DEPTHS) {
            if (filter) {
                if (((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != static_cast<DWORD>(sizes[i].width)) ||
                    ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != static_cast<DWORD>(sizes[i].height)) ||
                    ((filter->dwFlags & DDSD_PIXELFORMAT) &&
                     filter->ddpfPixelFormat.dwRGBBitCount != static_cast<DWORD>(bits))) {
                    continue;
                }
            }
            DDSURFACEDESC mode;
            FillModeDesc(&mode, sizes[i].width, sizes[i].height, bits);
            if (callback(&mode, context) == DDENUMRET_CANCEL) {
                return DD_OK;
            }
        }
    }
    return DD_OK;
}

HRESULT IDirectDraw2::GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps)
{
    if (!driverCaps && !emulationCaps) {
        return DDERR_INVALIDPARAMS;
    }
    // Both sizes are checked before either structure is written, so a refused call changes
    // nothing.
    for (DDCAPS* out : {driverCaps, emulationCaps}) {
        if (out && (out->dwSize < 8 || out->dwSize > sizeof(DDCAPS))) {
            return DDERR_INVALIDPARAMS;
        }
    }
    DDCAPS caps = {};
    caps.dwCaps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_PALETTE | DDCAPS_BLTCOLORFILL |
                  DDCAPS_BLTDEPTHFILL | DDCAPS_ZBLTS;
    caps.dwPalCaps = DDPCAPS_8BIT | DDPCAPS_PRIMARYSURFACE | DDPCAPS_ALLOW256;
    caps.dwZBufferBitDepths = DDBD_16 | DDBD_24 | DDBD_32;
    // The budget is 64-bit but the field is not, so larger values are reported as 0xFFFFFFFF.
    caps.dwVidMemTotal = static_cast<DWORD>(DD.textureBudget > 0xFFFFFFFFu ? 0xFFFFFFFFu : DD.textureBudget);
    uint64_t free = DD.textureBudget - DD.textureUsed;
    caps.dwVidMemFree = static_cast<DWORD>(free > 0xFFFFFFFFu ? 0xFFFFFFFFu : free);
    caps.ddsCaps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER |
                          DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY |
                          DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ZBUFFER |
                          DDSCAPS_MIPMAP | DDSCAPS_ALLOCONLOAD | DDSCAPS_LOCALVIDMEM;
    for (DDCAPS* out : {driverCaps, emulationCaps}) {
        if (out) {
            DWORD size = out->dwSize;
            // The answer carries the caller's own size, and just that many bytes are copied, which
            // serves shorter structures.
            caps.dwSize = size;
            std::memcpy(out, &caps, size);
        }
    }
    return DD_OK;
}

HRESULT IDirectDraw2::GetDisplayMode(DDSURFACEDESC* desc)
{
    if (!desc || !DescSizeOk(desc->dwSize)) {
        return DDERR_INVALIDPARAMS;
    }
    int w, h, bits;
    CurrentMode(state, &w, &h, &bits);
    DWORD size = desc->dwSize;
    DDSURFACEDESC mode;
    FillModeDesc(&mode, w, h, bits);
    mode.dwSize = size;
    std::memcpy(desc, &mode, size);
    return DD_OK;
}

HRESULT IDirectDraw2::GetAvailableVidMem(DDSCAPS* caps, DWORD* total, DWORD* free)
{
    if (!caps) {
        return DDERR_INVALIDPARAMS;
    }
    uint64_t left = DD.textureBudget - DD.textureUsed;
    if (total) {
        *total = static_cast<DWORD>(DD.textureBudget > 0xFFFFFFFFu ? 0xFFFFFFFFu : DD.textureBudget);
    }
    if (free) {
        *free = static_cast<DWORD>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left);
    }
    return DD_OK;
}

HRESULT IDirectDraw2::SetCooperativeLevel(HWND window, DWORD flags)
{
    bool normal = (flags & DDSCL_NORMAL) != 0;
    bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
    bool fullScreen = (flags & DDSCL_FULLSCREEN) != 0;
    // Accepts either normal, or exclusive together with full screen. Both, neither, or one half of
    // the exclusive pair is refused and leaves the old level in place.
    if (normal == exclusive || exclusive != fullScreen) {
        return DDERR_INVALIDPARAMS;
    }
    state->cooperativeLevel = flags;
    state->window = window;
    return DD_OK;
}

HRESULT IDirectDraw2::SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD, DWORD)
{
    if (!ModeListed(width, height, bitsPerPixel)) {
        return DDERR_INVALIDMODE;
    }
    int w, h, bits;
    // The old mode must be read before the fields below are overwritten. Setting the mode that is
    // already current loses no surfaces.
    CurrentMode(state, &w, &h, &bits);
    if (static_cast<DWORD>(w) != width || static_cast<DWORD>(h) != height || static_cast<DWORD>(bits) != bitsPerPixel) {
        MarkVideoSurfacesLost();
    }
    state->modeWidth = static_cast<int>(width);
    state->modeHeight = static_cast<int>(height);
    state->modeBits = static_cast<int>(bitsPerPixel);
    return DD_OK;
}

HRESULT IDirectDraw2::RestoreDisplayMode()
{
    // Without a mode of its own the object already uses the desktop's, so nothing can be lost.
    if (state->modeWidth) {
        int w, h, bits;
        CurrentMode(state, &w, &h, &bits);
        if (w != DD.desktopWidth || h != DD.desktopHeight || bits != DD.desktopBits) {
            MarkVideoSurfacesLost();
        }
    }
    state->modeWidth = state->modeHeight = state->modeBits = 0;
    return DD_OK;
}

// There is no blank to wait for, so it returns at once.
HRESULT IDirectDraw2::WaitForVerticalBlank(DWORD, HANDLE) { return DD_OK; }

// ---- IDirectDrawPalette and IDirectDrawClipper ----------------------------------------------

ULONG IDirectDrawPalette::AddRef() { return ++refCount; }

ULONG IDirectDrawPalette::Release()
{
    ULONG left = --refCount;
    if (left == 0) {
        MemFree(this);
    }
    return left;
}

HRESULT IDirectDrawPalette::GetCaps(DWORD* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = caps;
    return DD_OK;
}

HRESULT IDirectDrawPalette::GetEntries(DWORD, DWORD base, DWORD count, PALETTEENTRY* out)
{
    // Base is tested first because 256 - base would wrap for a larger one. With base 250, up to 6
    // entries are allowed.
    if (!out || base > 256 || count > 256 - base) {
        return DDERR_INVALIDPARAMS;
    }
    std::memcpy(out, entries + base, count * sizeof(PALETTEENTRY));
    return DD_OK;
}

HRESULT IDirectDrawPalette::SetEntries(DWORD, DWORD base, DWORD count, const PALETTEENTRY* in)
{
    if (!in || base > 256 || count > 256 - base) {
        return DDERR_INVALIDPARAMS;
    }
    // A palette may serve several surfaces, so the hook gets null instead of one of them. It must
    // run before the entries change.
    BeforeAccess(nullptr);
    std::memcpy(entries + base, in, count * sizeof(PALETTEENTRY));
    // Converted textures and the device's nearest-colour table compare this number and rebuild
    // themselves.
    version++;
    return DD_OK;
}

ULONG IDirectDrawClipper::AddRef() { return ++refCount; }

ULONG IDirectDrawClipper::Release()
{
    ULONG left = --refCount;
    if (left == 0) {
        MemFree(this);
    }
    return left;
}

HRESULT IDirectDrawClipper::SetHWnd(DWORD, HWND w)
{
    window = w;
    return DD_OK;
}

HRESULT IDirectDrawClipper::GetHWnd(HWND* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = window;
    return DD_OK;
}

// ---- IDirectDrawSurface ---------------------------------------------------------------------

HRESULT IDirectDrawSurface::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirectDrawSurface) ||
        IsEqualGUID(iid, IID_IDirectDrawSurface2) || IsEqualGUID(iid, IID_IDirectDrawSurface3)) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    if (DD.factories.texture && IsEqualGUID(iid, DD.factories.textureIid)) {
        return DD.factories.texture(this, out);
    }
    return E_NOINTERFACE;
}

ULONG IDirectDrawSurface::AddRef() { return ++refCount; }

ULONG IDirectDrawSurface::Release()
{
    if (refCount == 0) {
        return 0;  // an implicit member nobody holds: its root releases it
    }
    ULONG left = --refCount;
    // A chain member whose count falls to 0 stays in place, because the root still links to it and
    // frees it later.
    if (left == 0 && !implicit) {
        FreeSurface(this);
    }
    return left;
}

HRESULT IDirectDrawSurface::AddAttachedSurface(IDirectDrawSurface* surface)
{
    if (!surface || surface == this) {
        return DDERR_INVALIDPARAMS;
    }
    // Attaching is for z-buffers alone, and the receiving surface must not be one itself.
    if (!(surface->desc.ddsCaps.dwCaps & DDSCAPS_ZBUFFER) || (desc.ddsCaps.dwCaps & DDSCAPS_ZBUFFER)) {
        return DDERR_CANNOTATTACHSURFACE;
    }
    if (zBuffer || surface->zHost) {
        return DDERR_SURFACEALREADYATTACHED;
    }
    if (surface->desc.dwWidth != desc.dwWidth || surface->desc.dwHeight != desc.dwHeight) {
        return DDERR_CANNOTATTACHSURFACE;
    }
    // Comes before the link changes, so waiting draws finish with the surface as it was.
    BeforeAccess(this);
    // The attachment holds its own reference, given back by DeleteAttachedSurface or when the host
    // is freed. The pointer back to the host is not counted, so the two do not keep each other
    // alive.
    surface->AddRef();
    zBuffer = surface;
    surface->zHost = this;
    return DD_OK;
}

HRESULT IDirectDrawSurface::DeleteAttachedSurface(DWORD, IDirectDrawSurface* surface)
{
    // Null names whichever z-buffer is attached.
    if (!zBuffer || (surface && surface != zBuffer)) {
        return DDERR_SURFACENOTATTACHED;
    }
    BeforeAccess(this);
    IDirectDrawSurface* z = zBuffer;
    // Unlinked before the release, which may free the z-buffer.
    zBuffer = nullptr;
    z->zHost = nullptr;
    z->Release();
    return DD_OK;
}

// Handles three cases in turn: a fill, a copy to the screen and a copy between surfaces. Lost or
// locked surfaces are refused before any of them.
HRESULT IDirectDrawSurface::Blt(RECT* destRect, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags, DDBLTFX* fx)
{
    if (lost || (source && source->lost)) {
        return DDERR_SURFACELOST;
    }
    if (locked || (source && source->locked)) {
        return DDERR_SURFACEBUSY;
    }
    if (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) {
        if (!fx) {
            return DDERR_INVALIDPARAMS;
        }
        bool depth = (flags & DDBLT_DEPTHFILL) != 0;
        // Depth fills need a z-buffer and colour fills need any other surface.
        if (depth != ((desc.ddsCaps.dwCaps & DDSCAPS_ZBUFFER) != 0)) {
            return DDERR_INVALIDPARAMS;
        }
        RECT r;
        if (!SurfaceRect(this, destRect, &r)) {
            return DDERR_INVALIDRECT;
        }
        DWORD value = depth ? fx->dwFillDepth : fx->dwFillColor;
        // A fill the device takes over skips the access hook, the memory write and the version
        // change below.
        if (DD.deviceFill && DD.deviceFill(this, &r, value)) {
            return DD_OK;
        }
        BeforeAccess(this);
        FillRect(this, r, value);
        version++;
        return DD_OK;
    }
    if (!source) {
        return DDERR_INVALIDPARAMS;
    }
    if (!SameFormat(desc.ddpfPixelFormat, source->desc.ddpfPixelFormat)) {
        return DDERR_INVALIDPIXELFORMAT;
    }
    RECT s;
    if (!SurfaceRect(source, sourceRect, &s)) {
        return DDERR_INVALIDRECT;
    }
    if (desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) {
        // The destination is the screen: the display layer shows the source there.
        if (DD.devicePresent && DD.devicePresent(source, &s, destRect, false)) {
            return DD_OK;
        }
        BeforeAccess(source);
        if (DD.presentHook) {
            DD.presentHook(source, &s, destRect, false);
        }
        return DD_OK;
    }
    RECT d;
    if (!SurfaceRect(this, destRect, &d)) {
        return DDERR_INVALIDRECT;
    }
    // Both surfaces are announced: draws may still have to write the source, or may still use the
    // destination.
    BeforeAccess(source);
    BeforeAccess(this);
    if (!CopyRect(this, d, source, s)) {
        return DDERR_OUTOFMEMORY;
    }
    version++;
    return DD_OK;
}

// Rotates the memory pointers through the chain instead of copying pixels. The surface objects
// keep their places, so a caller's back buffer pointer stays valid but shows different memory.
HRESULT IDirectDrawSurface::Flip(IDirectDrawSurface*, DWORD flags)
{
    if (!(desc.ddsCaps.dwCaps & DDSCAPS_FRONTBUFFER) || !backBuffer) {
        return DDERR_NOTFLIPPABLE;
    }
    IDirectDrawSurface* chain[4] = {};
    int n = 0;
    for (IDirectDrawSurface* c = this; c && n < 4; c = c->backBuffer) {
        // The whole chain is checked before any pointer moves, so a refusal leaves it unchanged.
        if (c->lost) {
            return DDERR_SURFACELOST;
        }
        if (c->locked) {
            return DDERR_SURFACEBUSY;
        }
        chain[n++] = c;
    }
    // Gets the back buffer, as nothing has been rotated yet. When the device presents it, the
    // memory pointers stay where they are.
    if (DD.devicePresent && DD.devicePresent(backBuffer, nullptr, nullptr, (flags & DDFLIP_WAIT) != 0)) {
        return DD_OK;
    }
    for (int i = 0; i < n; i++) {
        BeforeAccess(chain[i]);
    }
    // The front shows what the first back buffer held; the back buffers move up by one.
    uint8_t* frontMemory = chain[0]->memory;
    // With front A and back buffers B and C, the order becomes B, C, A. The versions rise because
    // each surface now has other contents.
    for (int i = 0; i + 1 < n; i++) {
        chain[i]->memory = chain[i + 1]->memory;
        chain[i]->version++;
    }
    chain[n - 1]->memory = frontMemory;
    chain[n - 1]->version++;
    if (DD.presentHook) {
        // Gets the front itself, which by now holds the new picture.
        DD.presentHook(this, nullptr, nullptr, (flags & DDFLIP_WAIT) != 0);
    }
    return DD_OK;
}

HRESULT IDirectDrawSurface::GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface** out)
{
    if (!caps || !out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    for (IDirectDrawSurface* c : {backBuffer, mipNext, zBuffer}) {
        // All bits asked for must be present. Back buffer, next mip level and z-buffer are tried
        // in that order, so the first match wins, and the caller must release the reference it
        // gets.
        if (c && (c->desc.ddsCaps.dwCaps & caps->dwCaps) == caps->dwCaps) {
            c->AddRef();
            *out = c;
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

HRESULT IDirectDrawSurface::GetCaps(DDSCAPS* caps)
{
    if (!caps) {
        return DDERR_INVALIDPARAMS;
    }
    *caps = desc.ddsCaps;
    return DD_OK;
}

HRESULT IDirectDrawSurface::GetColorKey(DWORD flags, DDCOLORKEY* key)
{
    if (!key || flags != DDCKEY_SRCBLT) {
        return DDERR_INVALIDPARAMS;
    }
    if (!(desc.dwFlags & DDSD_CKSRCBLT)) {
        return DDERR_NOCOLORKEY;
    }
    *key = desc.ddckCKSrcBlt;
    return DD_OK;
}

HRESULT IDirectDrawSurface::SetColorKey(DWORD flags, DDCOLORKEY* key)
{
    // Only a source key is accepted, with or without the colour-space flag. A null key removes the
    // one that was set.
    if ((flags & ~DDCKEY_COLORSPACE) != DDCKEY_SRCBLT) {
        return DDERR_INVALIDPARAMS;
    }
    if (!key) {
        desc.dwFlags &= ~DDSD_CKSRCBLT;
        return DD_OK;
    }
    desc.dwFlags |= DDSD_CKSRCBLT;
    desc.ddckCKSrcBlt = *key;
    if (!(flags & DDCKEY_COLORSPACE)) {
        // Without the colour-space flag the key is a single colour, so the upper bound is made
        // equal to the lower.
        desc.ddckCKSrcBlt.dwColorSpaceHighValue = key->dwColorSpaceLowValue;
    }
    return DD_OK;
}

HRESULT IDirectDrawSurface::GetPalette(IDirectDrawPalette** out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = palette;
    // The out pointer is null in this case, and no reference is taken.
    if (!palette) {
        return DDERR_NOPALETTEATTACHED;
    }
    palette->AddRef();
    return DD_OK;
}

HRESULT IDirectDrawSurface::GetPixelFormat(DDPIXELFORMAT* format)
{
    if (!format) {
        return DDERR_INVALIDPARAMS;
    }
    *format = desc.ddpfPixelFormat;
    return DD_OK;
}

HRESULT IDirectDrawSurface::GetSurfaceDesc(DDSURFACEDESC* out)
{
    if (!out || !DescSizeOk(out->dwSize)) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD size = out->dwSize;
    DDSURFACEDESC d = desc;
    d.dwSize = size;
    d.lpSurface = memory;
    // Copies the caller's size, so a shorter structure is filled without writing past its end.
    std::memcpy(out, &d, size);
    return DD_OK;
}

HRESULT IDirectDrawSurface::IsLost() { return lost ? DDERR_SURFACELOST : DD_OK; }

HRESULT IDirectDrawSurface::Lock(RECT* rect, DDSURFACEDESC* out, DWORD flags, HANDLE)
{
    if (!out || !DescSizeOk(out->dwSize)) {
        return DDERR_INVALIDPARAMS;
    }
    if (lost) {
        return DDERR_SURFACELOST;
    }
    // One lock holds the whole surface, even if it was taken for a small rectangle.
    if (locked) {
        return DDERR_SURFACEBUSY;
    }
    RECT r;
    if (!SurfaceRect(this, rect, &r)) {
        return DDERR_INVALIDRECT;
    }
    // The caller gets a direct pointer to the pixels, so waiting draws must be done before it is
    // handed out.
    BeforeAccess(this);
    int bpp = DDBytesPerPixel(&desc.ddpfPixelFormat);
    DWORD size = out->dwSize;
    DDSURFACEDESC d = desc;
    d.dwSize = size;
    d.dwFlags |= DDSD_LPSURFACE;
    // Points at the rectangle's top left pixel. On a 640-wide 16-bit surface, left 10 and top 2
    // give 2 * 1280 + 20 = 2580 bytes. The pitch remains that of the whole surface.
    d.lpSurface = memory + static_cast<size_t>(r.top) * desc.lPitch + static_cast<size_t>(r.left) * bpp;
    std::memcpy(out, &d, size);
    locked = true;
    // Remembered for Unlock, which raises the version unless the lock was read-only.
    lockReadOnly = (flags & DDLOCK_READONLY) != 0;
    return DD_OK;
}

HRESULT IDirectDrawSurface::Restore()
{
    // The memory was kept while the surface was lost, so clearing the flag is enough and the old
    // pixels are still there.
    lost = false;
    return DD_OK;
}

HRESULT IDirectDrawSurface::SetClipper(IDirectDrawClipper* c)
{
    if (c) {
        // The new reference is taken before the old is dropped. If both are the same clipper, the
        // reverse order could free it.
        c->AddRef();
    }
    if (clipper) {
        clipper->Release();
    }
    clipper = c;
    return DD_OK;
}

HRESULT IDirectDrawSurface::SetPalette(IDirectDrawPalette* p)
{
    // Null is allowed for any format and detaches the palette.
    if (p && !(desc.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED8)) {
        return DDERR_NOTPALETTIZED;
    }
    BeforeAccess(this);
    if (p) {
        // As with the clipper, adding first keeps a palette alive when it is set again.
        p->AddRef();
    }
    if (palette) {
        palette->Release();
    }
    palette = p;
    // The pixels are unchanged but their colours are not, so cached conversions must count as out
    // of date.
    version++;
    return DD_OK;
}

HRESULT IDirectDrawSurface::Unlock(LPVOID)
{
    if (!locked) {
        return DDERR_NOTLOCKED;
    }
    locked = false;
    // Reading alone leaves the version as it was, which spares a texture from being converted
    // again.
    if (!lockReadOnly) {
        version++;
    }
    return DD_OK;
}

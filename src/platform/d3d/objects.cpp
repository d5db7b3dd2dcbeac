// Direct3D stand-in: the Direct3D object, devices, viewports, materials and textures. Draw calls
// go on to the geometry stage (primitives.cpp); everything drawn goes through the raster queue.
#include "platform/d3d/d3d.h"

#include "base/base.h"
#include "platform/d3d/device.h"
#include "platform/d3d/gl_context.h"
#include "platform/d3d/gl_device.h"
#include "platform/d3d/raster_queue.h"
#include "platform/d3d/record.h"

#include <cmath>
#include <cstring>

namespace {

// This is the number of slots in D3D.devices. CreateDevice answers DDERR_OUTOFMEMORY once all of
// them are taken.
constexpr int MAX_DEVICES = 16;

// Written on the main thread by object creation and release; valid while the objects live.
struct Direct3DGlobals {
    IDirect3DMaterial2** materials;  // handle h is materials[h - 1]
    // This is the length of the table, not the number of live handles. TakeHandle raises it in
    // steps of 64 and freed entries stay inside it as null.
    int materialCount;
    IDirectDrawSurface** textures;   // handle h is textures[h - 1]
    int textureCount;
    // A null slot is free, and releasing a device leaves a gap, so loops over this array test each
    // entry before they use it.
    IDirect3DDevice2* devices[MAX_DEVICES];
    bool hooksInstalled;
    // D3DSetThreadCount keeps this within 0 to 64. It is handed to RasterThreadCount whenever a
    // device's queue is made.
    int threadOverride;
};
// Static storage starts zeroed, which gives empty handle tables, free device slots and hooks not
// yet installed.
Direct3DGlobals D3D;

// Set by D3DSetRefusals (tests only); read by CreateDevice and SetRenderState.
struct RefusalState {
    bool refuseDevice;
    GUID deviceType;
    // Zero refuses nothing extra, because SetRenderState turns type 0 away anyway.
    DWORD renderState;
};
RefusalState Refusals;

// ---- Device descriptions --------------------------------------------------------------------

constexpr char HAL_DESCRIPTION[] = "Kelvo Hardware Rasterizer";
constexpr char HAL_NAME[] = "Kelvo HAL";
constexpr char RGB_DESCRIPTION[] = "Kelvo Software Rasterizer";
constexpr char RGB_NAME[] = "Kelvo RGB";
constexpr char GL_DESCRIPTION[] = "Kelvo OpenGL Rasterizer";
constexpr char GL_NAME[] = "Kelvo GL";

// Builds one set of capabilities that DeviceCaps uses for lines and triangles alike. The flag adds
// the mipmap filters and the mipmap bias, which are reported for the hardware kind of device and
// not for the RGB one.
D3DPRIMCAPS PrimCaps(bool mip)
{
    D3DPRIMCAPS c = {};
    c.dwSize = sizeof c;
    c.dwMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    c.dwRasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SUBPIXEL |
                     D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_ZBIAS | (mip ? D3DPRASTERCAPS_MIPMAPLODBIAS : 0);
    c.dwZCmpCaps = 0xFF;
    c.dwSrcBlendCaps = 0x1FFF;
    c.dwDestBlendCaps = 0x1FFF;
    c.dwAlphaCmpCaps = 0xFF;
    c.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARFLATRGB |
                    D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAFLATBLEND |
                    D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGFLAT | D3DPSHADECAPS_FOGGOURAUD;
    c.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_TRANSPARENCY |
                      D3DPTEXTURECAPS_BORDER;
    c.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR;
    if (mip) {
        c.dwTextureFilterCaps |= D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
                                 D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR;
    }
    c.dwTextureBlendCaps = 0x7F;
    c.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                             D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
    return c;
}

// What a device does; the other description of the pair only carries its size.
D3DDEVICEDESC DeviceCaps(bool hal)
{
    D3DDEVICEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = 0x7FF;
    d.dcmColorModel = D3DCOLOR_RGB;
    // The last term tells the two kinds apart: the hardware kind takes textures from video memory,
    // the RGB device from system memory.
    d.dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                  D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                  (hal ? D3DDEVCAPS_TEXTUREVIDEOMEMORY : D3DDEVCAPS_TEXTURESYSTEMMEMORY);
    d.dtcTransformCaps = D3DTRANSFORMCAPS{sizeof(D3DTRANSFORMCAPS), D3DTRANSFORMCAPS_CLIP};
    d.bClipping = TRUE;
    d.dlcLightingCaps = D3DLIGHTINGCAPS{sizeof(D3DLIGHTINGCAPS), 0, D3DLIGHTINGMODEL_RGB, 0};
    d.dpcLineCaps = PrimCaps(hal);
    d.dpcTriCaps = PrimCaps(hal);
    d.dwDeviceRenderBitDepth = DDBD_8 | DDBD_16 | DDBD_24 | DDBD_32;
    d.dwDeviceZBufferBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
    d.dwMaxVertexCount = MAX_VERTICES;
    d.dwMinTextureWidth = 1;
    d.dwMinTextureHeight = 1;
    // For a GPU device, GetCaps lowers the width and height limits to what the GL device reports,
    // if that is smaller.
    d.dwMaxTextureWidth = 2048;
    d.dwMaxTextureHeight = 2048;
    d.dwMaxTextureRepeat = 2048;
    d.dwMaxTextureAspectRatio = 2048;
    d.dwMaxAnisotropy = 1;
    return d;
}

// Describes the side of a hardware and software pair that the device does not have: zero flags and
// zero capabilities, with only the size filled in.
D3DDEVICEDESC EmptyCaps()
{
    D3DDEVICEDESC d = {};
    d.dwSize = sizeof d;
    return d;
}

// Writes exactly as many bytes as the caller's dwSize announces, so a caller with a shorter
// structure is not overrun. With dwSize 8, for example, only the size and the flags are written.
// The size must have passed CapsSizeOk first.
void CopyCaps(D3DDEVICEDESC* out, const D3DDEVICEDESC& in)
{
    DWORD size = out->dwSize;
    D3DDEVICEDESC copy = in;
    // The copy overwrites the first field too, so the caller's own size is put into it beforehand
    // and comes back unchanged.
    copy.dwSize = size;
    std::memcpy(out, &copy, size);
}

// The lower limit covers dwSize and dwFlags. The upper limit keeps CopyCaps from reading past the
// end of its local copy.
bool CapsSizeOk(const D3DDEVICEDESC* d) { return d && d->dwSize >= 8 && d->dwSize <= sizeof(D3DDEVICEDESC); }

// Bits per pixel, pixel format flags, and the red, green, blue and alpha masks. An alpha mask of 0
// goes with formats that lack DDPF_ALPHAPIXELS.
struct TextureFormat {
    DWORD bits, flags, r, g, b, a;
};
// EnumTextureFormats offers these in this order, so a program that takes the first acceptable
// format is affected by reordering them. In turn they are 5-6-5, 1-5-5-5, 4-4-4-4, 8-8-8-8, 32-bit
// without alpha and 3-3-2.
constexpr TextureFormat TEXTURE_FORMATS[] = {
    {16, DDPF_RGB, 0xF800, 0x07E0, 0x001F, 0},
    {16, DDPF_RGB | DDPF_ALPHAPIXELS, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {16, DDPF_RGB | DDPF_ALPHAPIXELS, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {32, DDPF_RGB | DDPF_ALPHAPIXELS, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000},
    {32, DDPF_RGB, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {8, DDPF_RGB, 0xE0, 0x1C, 0x03, 0},
};

// ---- Handles --------------------------------------------------------------------------------

// The first free entry of a handle table, growing it by 64; 0 when memory runs out.
template <typename T>
DWORD TakeHandle(T*** table, int* count, T* object)
{
    // Freed entries are used again from the lowest up, so a handle number can come back later for
    // a different object.
    for (int i = 0; i < *count; i++) {
        if (!(*table)[i]) {
            (*table)[i] = object;
            // Handles count from 1, which leaves 0 free to mean no handle.
            return static_cast<DWORD>(i + 1);
        }
    }
    // The new entries past the old count are not written here, yet the search above reads them as
    // free on later calls, so this depends on MemAlloc returning zeroed memory. If it fails, the
    // old table is still in place and its handles stay valid.
    T** grown = static_cast<T**>(MemAlloc(sizeof(T*) * static_cast<size_t>(*count + 64)));
    if (!grown) {
        return 0;
    }
    // The first growth starts from a null table with nothing to copy.
    if (*count) {
        std::memcpy(grown, *table, sizeof(T*) * static_cast<size_t>(*count));
    }
    // The old array goes only after its entries have been copied. Growth moves the table, so no
    // pointer into it may be kept across a call.
    MemFree(*table);
    *table = grown;
    grown[*count] = object;
    *count += 64;
    // The count already includes the 64 new entries, so this is the old count plus one: the first
    // growth, 0 to 64, gives handle 1, and the next, 64 to 128, gives handle 65.
    return static_cast<DWORD>(*count - 63);
}

// Clears every entry that refers to the object and leaves the table's length alone, so all other
// handles keep their numbers. Lookups of a dropped handle then find null.
template <typename T>
void DropHandles(T** table, int count, const T* object)
{
    for (int i = 0; i < count; i++) {
        if (table[i] == object) {
            table[i] = nullptr;
        }
    }
}

// ---- Deferred work --------------------------------------------------------------------------

void FlushDevice(D3DDeviceState* d)
{
    // A GPU device has no queue, so for it this does nothing.
    if (d->queue) {
        RasterQueueFlush(d->queue);
    }
}

// Used where a change can affect queued work of more than one device, since materials and textures
// are shared between devices through the global tables.
void FlushAllDevices()
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev) {
            FlushDevice(dev->state);
        }
    }
}

// Tells whether pending work of a software device may touch the surface, as its target, as the
// z-buffer attached to that target, or as a texture noted in the queue. BeforeSurfaceAccess sends
// GPU devices another way, so the queue is not null here.
bool SurfaceUsedByDevice(const D3DDeviceState* d, const IDirectDrawSurface* s)
{
    return s == d->target || (d->target && s == d->target->zBuffer) || RasterQueueUsesTexture(d->queue, s);
}

}  // namespace

// Runs before a surface's memory is used, so that drawing still waiting is finished first. A
// software device is flushed only if it uses the surface, or whenever s is null, which stands for
// every surface. A GPU device gets the surface, null included, and decides for itself.
void BeforeSurfaceAccess(IDirectDrawSurface* s)
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev && dev->state->gpu) {
            GLBeforeSurfaceAccess(dev->state, s);
        } else if (dev && (!s || SurfaceUsedByDevice(dev->state, s))) {
            FlushDevice(dev->state);
        }
    }
}

namespace {

// Takes the surface out of everything in this layer that points at it: pending draws, GPU devices,
// the handle table, its texture image and its texture interface.
void BeforeSurfaceRelease(IDirectDrawSurface* s)
{
    // Queued draws may still read the texture image that is freed below, so they have to finish
    // first.
    FlushAllDevices();
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev && dev->state->gpu) {
            GLBeforeSurfaceRelease(dev->state, s);
        }
    }
    // From here on SurfaceForTextureHandle answers null for the handle, until TakeHandle gives the
    // number to another surface.
    DropHandles(D3D.textures, D3D.textureCount, s);
    FreeTextureImage(s);
    // The texture interface has no reference count of its own and lives as long as the surface, so
    // this is where it is freed.
    MemFree(s->texture);
    s->texture = nullptr;
}

// Offers the fill to each GPU device in slot order and stops at the first one that carries it out.
// False means that none did.
bool FillOnGpu(IDirectDrawSurface* s, const RECT* rect, DWORD value)
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev && dev->state->gpu && GLFill(dev->state, s, rect, value)) {
            return true;
        }
    }
    return false;
}

// The first GPU device that draws to the source surface settles the matter: its answer is returned
// even when it is false, and no further device is asked.
bool PresentFromGpu(IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect, bool wait)
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev && dev->state->gpu && dev->state->target == source) {
            return GLPresent(dev->state, source, sourceRect, destRect, wait);
        }
    }
    return false;
}

// Called from every place that makes an object which needs the hooks; only the first call has an
// effect.
void InstallHooks()
{
    if (!D3D.hooksInstalled) {
        DDSetSurfaceHooks(BeforeSurfaceAccess, BeforeSurfaceRelease);
        DDSetDeviceHooks(FillOnGpu, PresentFromGpu);
        D3D.hooksInstalled = true;
    }
}

// The one reference belongs to the caller. The other fields are left as MemAlloc returns them, and
// methods read them straight away (viewportSet, device, handle), so zeroed memory is needed here
// too.
D3DObjectState* NewObjectState()
{
    D3DObjectState* s = static_cast<D3DObjectState*>(MemAlloc(sizeof(D3DObjectState)));
    if (s) {
        s->refCount = 1;
    }
    return s;
}

// Makes a material or viewport together with its state block, or nothing at all: if the second
// allocation fails the first is given back. No constructor runs. The Release method of each type
// frees both blocks.
template <typename T>
T* NewObject()
{
    T* o = static_cast<T*>(MemAlloc(sizeof(T)));
    if (!o) {
        return nullptr;
    }
    o->state = NewObjectState();
    if (!o->state) {
        MemFree(o);
        return nullptr;
    }
    return o;
}

}  // namespace

// Sorts a pixel format into one of the kinds the devices can draw to. The kind is written only
// when the answer is true.
bool TargetKindFor(const DDPIXELFORMAT& f, TargetKind* kind)
{
    // In DDPIXELFORMAT the depth bit count shares its storage with dwRGBBitCount, so z-buffers are
    // turned away before any count is compared.
    if (f.dwFlags & DDPF_ZBUFFER) {
        return false;
    }
    if ((f.dwFlags & DDPF_PALETTEINDEXED8) && f.dwRGBBitCount == 8) {
        *kind = TARGET_PAL8;
        return true;
    }
    // This is the one 16-bit layout accepted as a target. A 1-5-5-5 surface falls through to
    // false, although that layout is offered for textures.
    if (f.dwRGBBitCount == 16 && f.dwRBitMask == 0xF800 && f.dwGBitMask == 0x07E0 && f.dwBBitMask == 0x001F) {
        *kind = TARGET_RGB565;
        return true;
    }
    bool rgb888 = f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0x00FF00 && f.dwBBitMask == 0x0000FF;
    if (f.dwRGBBitCount == 24 && rgb888) {
        *kind = TARGET_RGB888;
        return true;
    }
    // The colour masks are the same for both 32-bit kinds. An alpha mask of exactly 0xFF000000
    // gives TARGET_ARGB8888; anything else, such as 0, gives TARGET_XRGB8888.
    if (f.dwRGBBitCount == 32 && rgb888) {
        *kind = f.dwRGBAlphaBitMask == 0xFF000000u ? TARGET_ARGB8888 : TARGET_XRGB8888;
        return true;
    }
    return false;
}

namespace {

// Writes straight into the arrays instead of going through SetRenderState, so refusals set for
// tests do not apply and no state is mirrored into another. States not named here keep the zero
// they were allocated with, blending off among them.
void SetDefaultStates(D3DDeviceState* d)
{
    DWORD* rs = d->renderState;
    rs[D3DRENDERSTATE_TEXTUREADDRESS] = D3DTADDRESS_WRAP;
    rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = TRUE;
    rs[D3DRENDERSTATE_ZENABLE] = TRUE;
    rs[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRENDERSTATE_ROP2] = 13;
    rs[D3DRENDERSTATE_PLANEMASK] = 0xFFFFFFFFu;
    rs[D3DRENDERSTATE_ZWRITEENABLE] = TRUE;
    rs[D3DRENDERSTATE_LASTPIXEL] = TRUE;
    rs[D3DRENDERSTATE_TEXTUREMAG] = D3DFILTER_NEAREST;
    rs[D3DRENDERSTATE_TEXTUREMIN] = D3DFILTER_NEAREST;
    rs[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRENDERSTATE_TEXTUREMAPBLEND] = D3DTBLEND_MODULATE;
    rs[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
    rs[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
    float one = 1.0f;
    // Fog values are floats kept in DWORD slots as their bit pattern, so 1.0 is stored as
    // 0x3F800000. An ordinary assignment would convert the number and store 1.
    std::memcpy(&rs[D3DRENDERSTATE_FOGTABLEEND], &one, 4);
    std::memcpy(&rs[D3DRENDERSTATE_FOGTABLEDENSITY], &one, 4);
    // SetRenderState would copy the combined address mode to both axes; here they have to be set
    // by hand to agree with it.
    rs[D3DRENDERSTATE_TEXTUREADDRESSU] = D3DTADDRESS_WRAP;
    rs[D3DRENDERSTATE_TEXTUREADDRESSV] = D3DTADDRESS_WRAP;
    rs[D3DRENDERSTATE_ANISOTROPY] = 1;
    DWORD* ls = d->lightState;
    ls[D3DLIGHTSTATE_COLORMODEL] = D3DCOLOR_RGB;
    std::memcpy(&ls[D3DLIGHTSTATE_FOGEND], &one, 4);
    std::memcpy(&ls[D3DLIGHTSTATE_FOGDENSITY], &one, 4);
    d->world = d->view = d->projection = IdentityMatrix;
}

}  // namespace

// ---- Lookups the rasterizer uses ------------------------------------------------------------

const D3DMATERIAL* MaterialForHandle(D3DMATERIALHANDLE h)
{
    // Handles come from the program, so zero, numbers past the table and entries of released
    // materials all have to end in null. The range test must come before the table is read.
    if (h == 0 || h > static_cast<DWORD>(D3D.materialCount) || !D3D.materials[h - 1]) {
        return nullptr;
    }
    // The pointer leads into the material itself, not to a copy: it shows later SetMaterial
    // changes and ends with the material's last reference.
    return &D3D.materials[h - 1]->state->material;
}

// Null is a normal answer here, for handle 0, for a number past the table and for a texture whose
// surface has been released. No reference is added for the caller.
IDirectDrawSurface* SurfaceForTextureHandle(D3DTEXTUREHANDLE h)
{
    if (h == 0 || h > static_cast<DWORD>(D3D.textureCount)) {
        return nullptr;
    }
    return D3D.textures[h - 1];
}

int D3DThreadCount() { return RasterThreadCount(D3D.threadOverride); }

// Applies to devices created afterwards, since CreateDevice reads the value once. Out-of-range
// requests are pulled in: -3 becomes 0 and 100 becomes 64.
void D3DSetThreadCount(int threads) { D3D.threadOverride = threads < 0 ? 0 : threads > 64 ? 64 : threads; }

// Changes the queues of devices that already exist and leaves threadOverride alone, so later
// devices still start from D3DSetThreadCount. GPU devices have no queue and are passed over.
void D3DSetDeviceThreads(int threads)
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev && dev->state->queue) {
            RasterQueueSetThreads(dev->state->queue, RasterThreadCount(threads < 0 ? 0 : threads > 64 ? 64 : threads));
        }
    }
}

// Each call replaces both refusals. A null device and state 0 switch them off again.
void D3DSetRefusals(const GUID* refusedDevice, D3DRENDERSTATETYPE refusedState)
{
    Refusals.refuseDevice = refusedDevice != nullptr;
    Refusals.deviceType = refusedDevice ? *refusedDevice : GUID{};
    Refusals.renderState = refusedState;
}

// ---- Entry points for DirectDraw --------------------------------------------------------------

HRESULT D3DCreateForDirectDraw(IDirectDraw2* directDraw, LPVOID* out)
{
    *out = nullptr;
    IDirect3D2* d3d = static_cast<IDirect3D2*>(MemAlloc(sizeof(IDirect3D2)));
    if (!d3d) {
        return DDERR_OUTOFMEMORY;
    }
    // Done before the object is handed out, so that surface accesses and releases are seen before
    // any device can exist.
    InstallHooks();
    d3d->refCount = 1;
    d3d->directDraw = directDraw;
    // The object keeps its DirectDraw alive and gives this reference back in IDirect3D2::Release.
    directDraw->AddRef();
    *out = d3d;
    return DD_OK;
}

HRESULT D3DTextureForSurface(IDirectDrawSurface* surface, LPVOID* out)
{
    *out = nullptr;
    if (!(surface->desc.ddsCaps.dwCaps & DDSCAPS_TEXTURE)) {
        return E_NOINTERFACE;
    }
    // The interface is made at the first request and kept on the surface, so later requests return
    // the same pointer.
    if (!surface->texture) {
        surface->texture = static_cast<IDirect3DTexture2*>(MemAlloc(sizeof(IDirect3DTexture2)));
        if (!surface->texture) {
            return DDERR_OUTOFMEMORY;
        }
        // This back pointer is not counted. A counted one would form a ring with surface->texture
        // and the surface could never be freed.
        surface->texture->surface = surface;
    }
    // A texture interface can be asked for without a Direct3D object ever being made, and the
    // release hook is what frees it.
    InstallHooks();
    // The reference for the caller is taken on the surface, which is the count that
    // IDirect3DTexture2::AddRef and Release work on.
    surface->AddRef();
    *out = surface->texture;
    return DD_OK;
}

namespace {

// DirectDraw hands out what the two entry points above make; every program that links this
// layer has them registered before main.
[[maybe_unused]] const bool FactoriesRegistered = [] {
    const DDInterfaceFactories factories = {IID_IDirect3D2, D3DCreateForDirectDraw, IID_IDirect3DTexture2,
                                            D3DTextureForSurface};
    DDSetInterfaceFactories(&factories);
    return true;
}();

} // namespace

// ---- IDirect3D2 -------------------------------------------------------------------------------

HRESULT IDirect3D2::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirect3D2)) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    // DirectDraw interfaces are answered by the DirectDraw object this one was made from.
    if (IsEqualGUID(iid, IID_IDirectDraw) || IsEqualGUID(iid, IID_IDirectDraw2)) {
        return directDraw->QueryInterface(iid, out);
    }
    return E_NOINTERFACE;
}

ULONG IDirect3D2::AddRef() { return ++refCount; }

ULONG IDirect3D2::Release()
{
    // The count is kept in a local because the object is gone by the time it is returned. The
    // DirectDraw pointer is part of the object, so that reference must be released before the
    // memory.
    ULONG left = --refCount;
    if (left == 0) {
        directDraw->Release();
        MemFree(this);
    }
    return left;
}

HRESULT IDirect3D2::EnumDevices(LPD3DENUMDEVICESCALLBACK callback, LPVOID context)
{
    if (!callback) {
        return DDERR_INVALIDPARAMS;
    }
    struct Entry {
        const GUID* guid;
        const char* description;
        const char* name;
        bool hal;
    };
    const Entry gpu = {&IID_IDirect3DKelvoGLDevice, GL_DESCRIPTION, GL_NAME, true};
    const Entry hal = {&IID_IDirect3DHALDevice, HAL_DESCRIPTION, HAL_NAME, true};
    const Entry rgb = {&IID_IDirect3DRGBDevice, RGB_DESCRIPTION, RGB_NAME, false};
    // Decides whether the GL device appears, and then it comes first. CreateDevice does not look
    // at this, so the device can be created by its GUID even when it is not listed.
    const bool listed = GpuDeviceListing() == GPU_FIRST;
    // When the GL device is listed the order is GL, HAL, RGB. Otherwise it is HAL, RGB, and the
    // third entry only fills the array: the loop stops after two.
    const Entry entries[3] = {listed ? gpu : hal, listed ? hal : rgb, rgb};
    for (int i = 0; i < (listed ? 3 : 2); i++) {
        const Entry& e = entries[i];
        // The callback gets pointers it may write through, so each call works on fresh copies and
        // the shared GUIDs and strings stay as they are.
        GUID guid = *e.guid;
        char description[64], name[64];
        CopyString(description, sizeof description, e.description);
        CopyString(name, sizeof name, e.name);
        // Exactly one description of the pair is filled in. A program tells a hardware device from
        // a software one by which side is not empty.
        D3DDEVICEDESC hardware = e.hal ? DeviceCaps(true) : EmptyCaps();
        D3DDEVICEDESC software = e.hal ? EmptyCaps() : DeviceCaps(false);
        // Stopping early is not an error; the method still returns D3D_OK.
        if (callback(&guid, description, name, &hardware, &software, context) == D3DENUMRET_CANCEL) {
            break;
        }
    }
    return D3D_OK;
}

HRESULT IDirect3D2::CreateMaterial(IDirect3DMaterial2** out, IUnknown* outer)
{
    // An outer object would ask for COM aggregation, which is not supported.
    if (!out || outer) {
        return DDERR_INVALIDPARAMS;
    }
    *out = NewObject<IDirect3DMaterial2>();
    return *out ? D3D_OK : DDERR_OUTOFMEMORY;
}

HRESULT IDirect3D2::CreateViewport(IDirect3DViewport2** out, IUnknown* outer)
{
    if (!out || outer) {
        return DDERR_INVALIDPARAMS;
    }
    *out = NewObject<IDirect3DViewport2>();
    return *out ? D3D_OK : DDERR_OUTOFMEMORY;
}

HRESULT IDirect3D2::CreateDevice(REFCLSID deviceGuid, IDirectDrawSurface* target, IDirect3DDevice2** out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    // Tested before the GUID is sorted out, so a refused device fails as one that could not be
    // initialised and not as an unknown type.
    if (Refusals.refuseDevice && IsEqualGUID(deviceGuid, Refusals.deviceType)) {
        return D3DERR_INITFAILED;
    }
    bool gpu = IsEqualGUID(deviceGuid, IID_IDirect3DKelvoGLDevice);
    // A GPU device counts as hardware too, so GetCaps reports it on the hardware side.
    bool hal = gpu || IsEqualGUID(deviceGuid, IID_IDirect3DHALDevice);
    if (!hal && !IsEqualGUID(deviceGuid, IID_IDirect3DRGBDevice)) {
        return DDERR_INVALIDPARAMS;
    }
    TargetKind kind;
    // The surface must have been created as a 3D target; a matching pixel format alone is not
    // enough.
    if (!target || !(target->desc.ddsCaps.dwCaps & DDSCAPS_3DDEVICE)) {
        return DDERR_INVALIDCAPS;
    }
    if (!TargetKindFor(target->desc.ddpfPixelFormat, &kind)) {
        return DDERR_INVALIDPIXELFORMAT;
    }
    // The slot is found before anything is allocated, so a full table leaves nothing to undo.
    int slot = -1;
    for (int i = 0; i < MAX_DEVICES; i++) {
        if (!D3D.devices[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        return DDERR_OUTOFMEMORY;
    }
    IDirect3DDevice2* dev = static_cast<IDirect3DDevice2*>(MemAlloc(sizeof(IDirect3DDevice2)));
    D3DDeviceState* d = static_cast<D3DDeviceState*>(MemAlloc(sizeof(D3DDeviceState)));
    // A GPU device draws through GL and gets no raster queue. Elsewhere a null queue is the mark
    // of this.
    RasterQueue* queue = gpu ? nullptr : RasterQueueCreate(D3DThreadCount());
    if (!dev || !d || (!gpu && !queue)) {
        // Any of the three may be null here, since they are allocated together and tested once.
        MemFree(dev);
        MemFree(d);
        RasterQueueDestroy(queue);
        return DDERR_OUTOFMEMORY;
    }
    // The GL device is created from this state, of which only the target is filled in so far. No
    // references have been taken yet, so the failure path below only has to free memory.
    d->target = target;
    if (gpu) {
        char why[256] = {};
        d->gpu = CreateGLDevice(d, why, sizeof why);
        if (!d->gpu) {
            // The message is passed as an argument and not as the format, so a percent sign in the
            // driver's text does no harm.
            SetFailure("%s", why);
            MemFree(dev);
            MemFree(d);
            return D3DERR_INITFAILED;
        }
    }
    InstallHooks();
    d->refCount = 1;
    d->hal = hal;
    d->d3d = this;
    d->queue = queue;
    // The device holds one reference on the Direct3D object and one on the target, both given back
    // in Release.
    AddRef();
    target->AddRef();
    SetDefaultStates(d);
    dev->state = d;
    // Entered only when the state is complete, because the hooks go through this table and follow
    // dev->state without testing it.
    D3D.devices[slot] = dev;
    *out = dev;
    return D3D_OK;
}

// ---- IDirect3DDevice2: objects and states -----------------------------------------------------

HRESULT IDirect3DDevice2::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirect3DDevice2)) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    return E_NOINTERFACE;
}

ULONG IDirect3DDevice2::AddRef() { return ++state->refCount; }

ULONG IDirect3DDevice2::Release()
{
    ULONG left = --state->refCount;
    if (left == 0) {
        D3DDeviceState* d = state;
        // Pending draws are finished while the target, the textures and the viewports are all
        // still there.
        FlushDevice(d);
        // The device must leave the table before its memory goes. Releasing the target below can
        // run BeforeSurfaceRelease, which walks this table and would otherwise reach a
        // half-destroyed device.
        for (IDirect3DDevice2*& slot : D3D.devices) {
            if (slot == this) {
                slot = nullptr;
            }
        }
        for (int i = 0; i < d->viewportCount; i++) {
            // A viewport can outlive the device if the program holds its own reference. With a
            // null device its Clear answers D3DERR_VIEWPORTHASNODEVICE and it can be added to
            // another device. The pointer is cleared before Release because that call may free the
            // viewport.
            d->viewports[i]->state->device = nullptr;
            d->viewports[i]->Release();
        }
        RecordDeviceGone(d);
        // Of the queue and the GL device one is null, depending on the kind of device, so one of
        // these two calls is always made with null.
        RasterQueueDestroy(d->queue);
        DestroyGLDevice(d->gpu);
        MemFree(d->cube);
        MemFree(d->clipVertices);
        MemFree(d->triangleScratch);
        // Released after the queue and the GL device are gone, since both may work on the target
        // until then.
        d->target->Release();
        d->d3d->Release();
        MemFree(d);
        MemFree(this);
    }
    return left;
}

HRESULT IDirect3DDevice2::GetCaps(D3DDEVICEDESC* hardware, D3DDEVICEDESC* software)
{
    // Both descriptions are required, even though one of them will come back empty.
    if (!CapsSizeOk(hardware) || !CapsSizeOk(software)) {
        return DDERR_INVALIDPARAMS;
    }
    D3DDEVICEDESC caps = DeviceCaps(true);
    if (state->gpu) {
        DWORD side = static_cast<DWORD>(GLMaxTextureSide(state->gpu));
        // The smaller of the GL limit and 2048 is reported: a limit of 16384 gives 2048, and 1024
        // gives 1024.
        caps.dwMaxTextureWidth = caps.dwMaxTextureHeight = side < 2048 ? side : 2048;
    }
    CopyCaps(hardware, state->hal ? caps : EmptyCaps());
    CopyCaps(software, state->hal ? EmptyCaps() : DeviceCaps(false));
    return D3D_OK;
}

HRESULT IDirect3DDevice2::EnumTextureFormats(LPD3DENUMTEXTUREFORMATSCALLBACK callback, LPVOID context)
{
    if (!callback) {
        return DDERR_INVALIDPARAMS;
    }
    for (const TextureFormat& f : TEXTURE_FORMATS) {
        // Built anew for each format, so changes the callback makes do not carry over to the next
        // call.
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_PIXELFORMAT;
        desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = f.flags;
        desc.ddpfPixelFormat.dwRGBBitCount = f.bits;
        desc.ddpfPixelFormat.dwRBitMask = f.r;
        desc.ddpfPixelFormat.dwGBitMask = f.g;
        desc.ddpfPixelFormat.dwBBitMask = f.b;
        desc.ddpfPixelFormat.dwRGBAlphaBitMask = f.a;
        if (callback(&desc, context) == D3DENUMRET_CANCEL) {
            break;
        }
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice2::AddViewport(IDirect3DViewport2* viewport)
{
    if (!viewport) {
        return DDERR_INVALIDPARAMS;
    }
    // A viewport belongs to one device at a time, which also rules out adding it twice. The limit
    // of 32 guards the fixed array in the device state.
    if (viewport->state->device || state->viewportCount == 32) {
        return DDERR_INVALIDPARAMS;
    }
    // The list holds a counted reference until DeleteViewport or the device's end. Adding does not
    // make the viewport current; SetCurrentViewport does.
    viewport->AddRef();
    viewport->state->device = this;
    state->viewports[state->viewportCount++] = viewport;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::DeleteViewport(IDirect3DViewport2* viewport)
{
    for (int i = 0; i < state->viewportCount; i++) {
        if (state->viewports[i] == viewport) {
            FlushDevice(state);
            // The last entry fills the gap, so the order is not kept: deleting A from A, B, C
            // leaves C, B.
            state->viewports[i] = state->viewports[--state->viewportCount];
            // The current viewport is not counted separately, so it has to be dropped together
            // with the list's reference or it could point at freed memory.
            if (state->current == viewport) {
                state->current = nullptr;
            }
            // Done before Release, which may free the viewport.
            viewport->state->device = nullptr;
            viewport->Release();
            return D3D_OK;
        }
    }
    return DDERR_INVALIDPARAMS;
}

HRESULT IDirect3DDevice2::SetCurrentViewport(IDirect3DViewport2* viewport)
{
    // Only a viewport already added to this device can become current. That is why no extra
    // reference is needed: the list holds one for as long as the viewport is attached.
    if (!viewport || viewport->state->device != this) {
        return DDERR_INVALIDPARAMS;
    }
    state->current = viewport;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::GetCurrentViewport(IDirect3DViewport2** out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = state->current;
    // The caller's pointer has already been set to null in this case, so it is defined even with
    // the error.
    if (!state->current) {
        return D3DERR_NOCURRENTVIEWPORT;
    }
    // The caller gets a reference of its own and has to release it, as with GetDirect3D and
    // GetRenderTarget.
    state->current->AddRef();
    return D3D_OK;
}

HRESULT IDirect3DDevice2::GetDirect3D(IDirect3D2** out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    state->d3d->AddRef();
    *out = state->d3d;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::GetRenderTarget(IDirectDrawSurface** out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    state->target->AddRef();
    *out = state->target;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::BeginScene()
{
    // Scenes do not nest. A failed call leaves the open scene open.
    if (state->inScene) {
        return D3DERR_SCENE_IN_SCENE;
    }
    if (state->target->lost) {
        return DDERR_SURFACELOST;
    }
    state->inScene = true;
    RecordSceneBegin(state);
    return D3D_OK;
}

HRESULT IDirect3DDevice2::EndScene()
{
    if (!state->inScene) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    state->inScene = false;
    RecordSceneEnd(state);
    // The GL device ends the scene in its own way; the flush and the version step below are for
    // software devices.
    if (state->gpu) {
        GLEndScene(state);
        return D3D_OK;
    }
    // The flush comes before the version step, so the new number stands for a picture whose
    // drawing is complete.
    FlushDevice(state);
    state->target->version++;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::SetRenderState(D3DRENDERSTATETYPE type, DWORD value)
{
    // The range test protects the state array. The refusal is checked here too, so a refused state
    // keeps its earlier value.
    if (type == 0 || type >= D3D_RENDERSTATE_COUNT || type == Refusals.renderState) {
        return DDERR_INVALIDPARAMS;
    }
    state->renderState[type] = value;
    // Both states drive the same flag and the last one written wins. Any non-zero value switches
    // blending on.
    if (type == D3DRENDERSTATE_ALPHABLENDENABLE || type == D3DRENDERSTATE_BLENDENABLE) {
        state->blendEnabled = value != 0;
    } else if (type == D3DRENDERSTATE_TEXTUREADDRESS) {
        // The combined mode sets both axes. Setting U or V afterwards changes that axis alone and
        // leaves the combined entry as it was.
        state->renderState[D3DRENDERSTATE_TEXTUREADDRESSU] = value;
        state->renderState[D3DRENDERSTATE_TEXTUREADDRESSV] = value;
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice2::GetRenderState(D3DRENDERSTATETYPE type, DWORD* value)
{
    if (type == 0 || type >= D3D_RENDERSTATE_COUNT || !value) {
        return DDERR_INVALIDPARAMS;
    }
    *value = state->renderState[type];
    return D3D_OK;
}

HRESULT IDirect3DDevice2::SetLightState(D3DLIGHTSTATETYPE type, DWORD value)
{
    if (type == 0 || type >= D3D_LIGHTSTATE_COUNT) {
        return DDERR_INVALIDPARAMS;
    }
    state->lightState[type] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::GetLightState(D3DLIGHTSTATETYPE type, DWORD* value)
{
    if (type == 0 || type >= D3D_LIGHTSTATE_COUNT || !value) {
        return DDERR_INVALIDPARAMS;
    }
    *value = state->lightState[type];
    return D3D_OK;
}

namespace {

uint32_t ColourValueToArgb(const D3DCOLORVALUE& c)
{
    // Rounds to the nearest step and limits the result: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives
    // 255.5, cut to 255. The limits are applied while the value is still a float, because
    // converting a negative or too large float to an unsigned integer is undefined.
    auto channel = [](float f) {
        float v = f * 255.0f + 0.5f;
        return static_cast<uint32_t>(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
    };
    return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// Finds the matrix that a transform type names. Null for any other type lets the three transform
// methods reject it with one test.
Matrix4* TransformSlot(D3DDeviceState* d, D3DTRANSFORMSTATETYPE type)
{
    switch (type) {
    case D3DTRANSFORMSTATE_WORLD:
        return &d->world;
    case D3DTRANSFORMSTATE_VIEW:
        return &d->view;
    case D3DTRANSFORMSTATE_PROJECTION:
        return &d->projection;
    }
    return nullptr;
}

}  // namespace

HRESULT IDirect3DDevice2::SetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix)
{
    Matrix4* slot = TransformSlot(state, type);
    if (!slot || !matrix) {
        return DDERR_INVALIDPARAMS;
    }
    *slot = *matrix;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix)
{
    Matrix4* slot = TransformSlot(state, type);
    if (!slot || !matrix) {
        return DDERR_INVALIDPARAMS;
    }
    *matrix = *slot;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::MultiplyTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix)
{
    Matrix4* slot = TransformSlot(state, type);
    if (!slot || !matrix) {
        return DDERR_INVALIDPARAMS;
    }
    // The slot is passed both as the first argument and as a factor, so MatrixMultiply has to
    // allow its result to overlap an input.
    MatrixMultiply(slot, matrix, slot);
    return D3D_OK;
}

HRESULT IDirect3DDevice2::DrawPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, LPVOID vertices, DWORD count,
                                        DWORD)
{
    if (state->gpu) {
        // Null indices with a count of 0 ask for the vertices in the order they are stored. The
        // flags argument is ignored.
        return GLDrawPrimitives(state, type, vertexType, vertices, count, nullptr, 0);
    }
    return DrawPrimitives(state, type, vertexType, vertices, count, nullptr, 0);
}

HRESULT IDirect3DDevice2::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, LPVOID vertices,
                                               DWORD vertexCount, WORD* indices, DWORD indexCount, DWORD)
{
    // Null has to be caught here, because further down it means a draw without indices.
    if (!indices) {
        return DDERR_INVALIDPARAMS;
    }
    if (state->gpu) {
        return GLDrawPrimitives(state, type, vertexType, vertices, vertexCount, indices, indexCount);
    }
    return DrawPrimitives(state, type, vertexType, vertices, vertexCount, indices, indexCount);
}

// ---- IDirect3DViewport2 -----------------------------------------------------------------------

HRESULT IDirect3DViewport2::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirect3DViewport2)) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    return E_NOINTERFACE;
}

ULONG IDirect3DViewport2::AddRef() { return ++state->refCount; }

ULONG IDirect3DViewport2::Release()
{
    ULONG left = --state->refCount;
    // While a viewport is attached, the device's list holds a reference, so balanced calls by the
    // program cannot bring the count to zero.
    if (left == 0) {
        MemFree(state);
        MemFree(this);
    }
    return left;
}

HRESULT IDirect3DViewport2::SetViewport2(D3DVIEWPORT2* data)
{
    // The sizes and the depth range are tested as "not greater", so a NaN fails as well. The limit
    // of 65535 keeps the integer fields well inside an int, which Clear relies on when it converts
    // them.
    if (!data || data->dwSize != sizeof(D3DVIEWPORT2) || data->dwWidth == 0 || data->dwHeight == 0 ||
        !(data->dvClipWidth > 0.0f) || !(data->dvClipHeight > 0.0f) || !(data->dvMaxZ > data->dvMinZ) ||
        !std::isfinite(data->dvClipX) || !std::isfinite(data->dvClipY) || !std::isfinite(data->dvClipWidth) ||
        !std::isfinite(data->dvClipHeight) || data->dwX > 65535 || data->dwY > 65535 || data->dwWidth > 65535 ||
        data->dwHeight > 65535) {
        return DDERR_INVALIDPARAMS;
    }
    if (state->device) {
        // Work already queued is finished before the rectangle it was issued under is replaced.
        FlushDevice(state->device->state);
    }
    state->viewport = *data;
    state->viewportSet = true;
    return D3D_OK;
}

HRESULT IDirect3DViewport2::GetViewport2(D3DVIEWPORT2* data)
{
    if (!data || data->dwSize != sizeof(D3DVIEWPORT2)) {
        return DDERR_INVALIDPARAMS;
    }
    if (!state->viewportSet) {
        return D3DERR_VIEWPORTDATANOTSET;
    }
    *data = state->viewport;
    return D3D_OK;
}

HRESULT IDirect3DViewport2::SetBackground(D3DMATERIALHANDLE material)
{
    // The handle must be live now, but nothing keeps the material alive afterwards. Clear looks it
    // up again and treats a vanished material as none. Handle 0 takes the background away.
    if (material != 0 && !MaterialForHandle(material)) {
        return DDERR_INVALIDPARAMS;
    }
    state->background = material;
    return D3D_OK;
}

HRESULT IDirect3DViewport2::GetBackground(D3DMATERIALHANDLE* material, BOOL* valid)
{
    if (!material || !valid) {
        return DDERR_INVALIDPARAMS;
    }
    *material = state->background;
    *valid = state->background != 0;
    return D3D_OK;
}

HRESULT IDirect3DViewport2::Clear(DWORD count, D3DRECT* rects, DWORD flags)
{
    if (!state->device) {
        return D3DERR_VIEWPORTHASNODEVICE;
    }
    if (!state->viewportSet) {
        return D3DERR_VIEWPORTDATANOTSET;
    }
    // No rectangles is allowed, even with a null pointer, and clears nothing. At least one of the
    // two clear flags must be given.
    if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER))) {
        return DDERR_INVALIDPARAMS;
    }
    D3DDeviceState* d = state->device->state;
    if (d->target->lost) {
        return DDERR_SURFACELOST;
    }
    if (d->gpu) {
        return GLClearViewport(d, this, count, rects, flags);
    }
    // The clear draws through the device's own state snapshot, against this viewport.
    const D3DMATERIAL* m = MaterialForHandle(state->background);
    // The background texture matters only when the colour is cleared; for a depth-only clear it is
    // left out of everything below.
    IDirectDrawSurface* tex = m && (flags & D3DCLEAR_TARGET) ? SurfaceForTextureHandle(m->hTexture) : nullptr;
    if (tex && TextureOutdated(tex)) {
        // Drawing that still uses the surface is finished first, before the snapshot is taken and
        // UseTexture asks for the image.
        BeforeSurfaceAccess(tex);
    }
    // SnapshotState gets only the device, so this viewport is made current for the length of the
    // call. It is put back before the result is tested, so a failure does not leave the wrong
    // viewport current.
    IDirect3DViewport2* saved = d->current;
    d->current = this;
    HRESULT error = D3D_OK;
    const DrawState* s = SnapshotState(d, ANY_COLOURS, &error);
    d->current = saved;
    if (!s) {
        return error;
    }
    RecordClear(d, state->viewport, state->background, count, rects, flags);
    ClearCommand c = {};
    c.target = (flags & D3DCLEAR_TARGET) != 0;
    // A depth clear is dropped without an error when the snapshot has no depth buffer.
    c.depth = (flags & D3DCLEAR_ZBUFFER) != 0 && s->depth;
    // Without a background material the target is cleared to 0 in every channel, alpha included.
    c.colour = m ? ColourValueToArgb(m->diffuse) : 0;
    c.background = nullptr;
    if (c.target) {
        if (tex) {
            // If no image can be had, the pointer stays null and the clear has only the material's
            // colour to use.
            c.background = UseTexture(tex);
            if (c.background) {
                // Puts the texture on the queue's list, so that a later access to its surface
                // finds this clear through SurfaceUsedByDevice and flushes it.
                RasterQueueNoteTexture(d->queue, tex);
            }
        }
    }
    c.viewX = static_cast<int>(state->viewport.dwX);
    c.viewY = static_cast<int>(state->viewport.dwY);
    c.viewWidth = static_cast<int>(state->viewport.dwWidth);
    c.viewHeight = static_cast<int>(state->viewport.dwHeight);
    c.state = s;
    for (DWORD i = 0; i < count; i++) {
        // Both corners are inside the rectangle.
        const D3DRECT& r = rects[i];
        int64_t left = r.x1 > s->clipLeft ? r.x1 : s->clipLeft;
        int64_t top = r.y1 > s->clipTop ? r.y1 : s->clipTop;
        // The inclusive right edge becomes an exclusive one: x1 = 10 and x2 = 19 cover ten pixels
        // and give left 10, right 20. The sum is made in 64 bits because x2 may be the largest
        // 32-bit value, where adding 1 would overflow.
        int64_t right = static_cast<int64_t>(r.x2) + 1 < s->clipRight ? static_cast<int64_t>(r.x2) + 1 : s->clipRight;
        int64_t bottom = static_cast<int64_t>(r.y2) + 1 < s->clipBottom ? static_cast<int64_t>(r.y2) + 1 : s->clipBottom;
        // A rectangle that is reversed or wholly outside the clip area ends up empty here and is
        // skipped.
        if (left >= right || top >= bottom) {
            continue;
        }
        c.rect = PixelRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};
        RasterQueueClear(d->queue, &c);
    }
    return D3D_OK;
}

// ---- IDirect3DMaterial2 -----------------------------------------------------------------------

HRESULT IDirect3DMaterial2::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirect3DMaterial2)) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    return E_NOINTERFACE;
}

ULONG IDirect3DMaterial2::AddRef() { return ++state->refCount; }

ULONG IDirect3DMaterial2::Release()
{
    ULONG left = --state->refCount;
    if (left == 0) {
        // Work queued by any device is finished before the material goes, as its handle is not
        // tied to one device.
        FlushAllDevices();
        DropHandles(D3D.materials, D3D.materialCount, this);
        MemFree(state);
        MemFree(this);
    }
    return left;
}

HRESULT IDirect3DMaterial2::SetMaterial(D3DMATERIAL* material)
{
    if (!material || material->dwSize != sizeof(D3DMATERIAL)) {
        return DDERR_INVALIDPARAMS;
    }
    // Draws issued before this call are finished while the old values are still in place.
    FlushAllDevices();
    state->material = *material;
    return D3D_OK;
}

HRESULT IDirect3DMaterial2::GetMaterial(D3DMATERIAL* material)
{
    if (!material || material->dwSize != sizeof(D3DMATERIAL)) {
        return DDERR_INVALIDPARAMS;
    }
    *material = state->material;
    return D3D_OK;
}

HRESULT IDirect3DMaterial2::GetHandle(IDirect3DDevice2* device, D3DMATERIALHANDLE* handle)
{
    if (!device || !handle) {
        return DDERR_INVALIDPARAMS;
    }
    // The handle is made at the first request and then kept in the state, so every device gets the
    // same number. The device argument is only tested for null. The table entry adds no reference;
    // Release clears it.
    if (!state->handle) {
        state->handle = TakeHandle(&D3D.materials, &D3D.materialCount, this);
        if (!state->handle) {
            return DDERR_OUTOFMEMORY;
        }
    }
    *handle = state->handle;
    return D3D_OK;
}

// ---- IDirect3DTexture2 ------------------------------------------------------------------------

HRESULT IDirect3DTexture2::QueryInterface(REFIID iid, LPVOID* out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    // Only the texture interface is answered here. Everything else, IUnknown included, goes to the
    // surface, so both interfaces report the same COM identity.
    if (IsEqualGUID(iid, IID_IDirect3DTexture2)) {
        surface->AddRef();
        *out = this;
        return D3D_OK;
    }
    return surface->QueryInterface(iid, out);
}

ULONG IDirect3DTexture2::AddRef() { return surface->AddRef(); }

// Giving up the last reference also ends this object: the release hook frees it together with the
// surface's other texture data.
ULONG IDirect3DTexture2::Release() { return surface->Release(); }

HRESULT IDirect3DTexture2::GetHandle(IDirect3DDevice2* device, D3DTEXTUREHANDLE* handle)
{
    if (!device || !handle) {
        return DDERR_INVALIDPARAMS;
    }
    // A surface does not store its own handle, so the table is searched first. This keeps one
    // handle for each surface however often it is asked for.
    for (int i = 0; i < D3D.textureCount; i++) {
        if (D3D.textures[i] == surface) {
            *handle = static_cast<DWORD>(i + 1);
            return D3D_OK;
        }
    }
    DWORD h = TakeHandle(&D3D.textures, &D3D.textureCount, surface);
    if (!h) {
        return DDERR_OUTOFMEMORY;
    }
    *handle = h;
    return D3D_OK;
}

HRESULT IDirect3DTexture2::Load(IDirect3DTexture2* source)
{
    if (!source) {
        return DDERR_INVALIDPARAMS;
    }
    IDirectDrawSurface* dst = surface;
    IDirectDrawSurface* src = source->surface;
    if (dst->lost || src->lost) {
        return DDERR_SURFACELOST;
    }
    if (dst->locked || src->locked) {
        return DDERR_SURFACEBUSY;
    }
    const DDPIXELFORMAT& a = dst->desc.ddpfPixelFormat;
    const DDPIXELFORMAT& b = src->desc.ddpfPixelFormat;
    // Pixels are copied without conversion, so size, masks and the palette flag must all agree.
    if (a.dwRGBBitCount != b.dwRGBBitCount || a.dwRBitMask != b.dwRBitMask || a.dwGBitMask != b.dwGBitMask ||
        a.dwBBitMask != b.dwBBitMask || a.dwRGBAlphaBitMask != b.dwRGBAlphaBitMask ||
        (a.dwFlags & DDPF_PALETTEINDEXED8) != (b.dwFlags & DDPF_PALETTEINDEXED8)) {
        return D3DERR_TEXTURE_LOAD_FAILED;
    }
    // Level for level while both chains go on; every pair must have one size.
    for (IDirectDrawSurface *d = dst, *s = src; d && s; d = d->mipNext, s = s->mipNext) {
        // All levels are checked before the first is copied, so a mismatch further down leaves the
        // destination untouched. A chain that ends early is fine: with 4 levels against 2, two are
        // compared and two copied.
        if (d->desc.dwWidth != s->desc.dwWidth || d->desc.dwHeight != s->desc.dwHeight) {
            return D3DERR_TEXTURE_LOAD_FAILED;
        }
    }
    // Queued draws that use the destination must finish with its old pixels before they are
    // overwritten.
    FlushAllDevices();
    for (IDirectDrawSurface *d = dst, *s = src; d && s; d = d->mipNext, s = s->mipNext) {
        std::memcpy(d->memory, s->memory, static_cast<size_t>(d->desc.lPitch) * d->desc.dwHeight);
        // Each copied level gets a new version, which marks its contents as changed.
        d->version++;
    }
    // A palette the destination already has is kept; only a palettized destination without one
    // takes over the source's.
    if (src->palette && (dst->desc.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED8) && !dst->palette) {
        dst->SetPalette(src->palette);
    }
    return D3D_OK;
}

HRESULT IDirect3DTexture2::PaletteChanged(DWORD, DWORD)
{
    // The range is ignored and the whole surface counts as changed, in the same way as after Load.
    surface->version++;
    return D3D_OK;
}

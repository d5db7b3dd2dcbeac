// Direct3D stand-in: the Direct3D object, devices, viewports, materials and textures, and the
// geometry stage of the device (transform, lighting, fog, clipping, primitive assembly).
#include "platform/d3d/d3d.h"

#include "base/base.h"
#include "platform/d3d/d3d_local.h"
#include "platform/d3d/raster_queue.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

// The most vertices a draw call accepts, also reported in dwMaxVertexCount. It has to fit 16 bits,
// because Draw compares indices in 16-bit lanes.
constexpr DWORD MAX_VERTICES = 65535;
constexpr int MAX_DEVICES = 16;
constexpr float Z_BIAS_STEP = 1.0f / 32768.0f;  // two steps of a 16-bit z-buffer per bias unit

}  // namespace

// What one device owns and refers to. It holds a reference on d3d, on target and on each attached
// viewport, given back when its own count reaches zero; current is a plain pointer to one of the
// attached viewports and holds none. The queue, the cube and the scratch block are freed with the
// device. Render states stay as the raw values the program set, and are checked when a draw takes
// its snapshot.
struct D3DDeviceState {
    ULONG refCount;
    bool hal;
    IDirect3D2* d3d;
    IDirectDrawSurface* target;
    IDirect3DViewport2* viewports[32];
    int viewportCount;
    IDirect3DViewport2* current;
    bool inScene;
    DWORD renderState[D3D_RENDERSTATE_COUNT];
    DWORD lightState[D3D_LIGHTSTATE_COUNT];
    bool blendEnabled;  // the last value given to either alpha-blend enable
    Matrix4 world, view, projection;
    RasterQueue* queue;
    PaletteCube* cube;
    // Scratch arrays of the geometry stage, grown to the largest call seen.
    struct ClipVertex* clipVertices;
    // Counted in bytes, not vertices, because the block also holds the projected vertices,
    // outcodes and direct flags of a draw.
    size_t clipCapacity;
};

namespace {

// Written on the main thread by object creation and release; valid while the objects live.
struct Direct3DGlobals {
    IDirect3DMaterial2** materials;  // handle h is materials[h - 1]
    int materialCount;
    IDirectDrawSurface** textures;   // handle h is textures[h - 1]
    int textureCount;
    IDirect3DDevice2* devices[MAX_DEVICES];
    bool hooksInstalled;
    int threadOverride;
};
// The tables hold bare pointers without references. Materials and surfaces are taken out of them
// on their last release, and devices likewise, so code that walks a table has to expect null
// entries.
Direct3DGlobals D3D;

// Set by D3DSetRefusals (tests only); read by CreateDevice and SetRenderState.
struct RefusalState {
    bool refuseDevice;
    GUID deviceType;
    DWORD renderState;
};
RefusalState Refusals;

// ---- Device descriptions --------------------------------------------------------------------

constexpr char HAL_DESCRIPTION[] = "Kelvo Hardware Rasterizer";
constexpr char HAL_NAME[] = "Kelvo HAL";
constexpr char RGB_DESCRIPTION[] = "Kelvo Software Rasterizer";
constexpr char RGB_NAME[] = "Kelvo RGB";

// Serves both lines and triangles. The mip argument adds the mipmap filters and the
// level-of-detail bias, which only the hal description reports.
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
    d.dwMaxTextureWidth = 2048;
    d.dwMaxTextureHeight = 2048;
    d.dwMaxTextureRepeat = 2048;
    d.dwMaxTextureAspectRatio = 2048;
    d.dwMaxAnisotropy = 1;
    return d;
}

D3DDEVICEDESC EmptyCaps()
{
    D3DDEVICEDESC d = {};
    d.dwSize = sizeof d;
    return d;
}

// Writes only as many bytes as the caller's dwSize names and keeps that number in the result, so a
// caller with a shorter structure gets a shortened description and nothing past its end. The size
// must have passed CapsSizeOk first, since it is used as the copy length.
void CopyCaps(D3DDEVICEDESC* out, const D3DDEVICEDESC& in)
{
    DWORD size = out->dwSize;
    D3DDEVICEDESC copy = in;
    copy.dwSize = size;
    std::memcpy(out, &copy, size);
}

// The lower bound leaves room for dwSize and dwFlags, and the upper bound keeps CopyCaps from
// reading past its own description.
bool CapsSizeOk(const D3DDEVICEDESC* d) { return d && d->dwSize >= 8 && d->dwSize <= sizeof(D3DDEVICEDESC); }

struct TextureFormat {
    DWORD bits, flags, r, g, b, a;
};
// EnumTextureFormats reports the rows in this order. A row has a non-zero alpha mask exactly when
// it has DDPF_ALPHAPIXELS, and a new row has to keep the two in step.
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
    // Freed entries are taken before the table grows, so a handle number can name a different
    // object once its first owner is gone.
    for (int i = 0; i < *count; i++) {
        if (!(*table)[i]) {
            (*table)[i] = object;
            return static_cast<DWORD>(i + 1);
        }
    }
    // On an empty table this makes 64 entries, puts the object at index 0, sets the count to 64
    // and returns 64 - 63 = 1. The entries after the new one are not written here but are later
    // tested for null, so MemAlloc has to return zeroed memory.
    T** grown = static_cast<T**>(MemAlloc(sizeof(T*) * static_cast<size_t>(*count + 64)));
    if (!grown) {
        return 0;
    }
    if (*count) {
        std::memcpy(grown, *table, sizeof(T*) * static_cast<size_t>(*count));
    }
    // The old table goes only after its entries are copied, and a failed allocation above leaves
    // it in place, so existing handles stay valid either way.
    MemFree(*table);
    *table = grown;
    grown[*count] = object;
    *count += 64;
    return static_cast<DWORD>(*count - 63);
}

// Clears the entries but leaves the count alone, so the other handles keep their numbers and
// TakeHandle can fill the gap.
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
    if (d->queue) {
        RasterQueueFlush(d->queue);
    }
}

// For changes to things that devices share. Handles are global, so a draw recorded on one device
// can use a material or texture that was changed through another.
void FlushAllDevices()
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev) {
            FlushDevice(dev->state);
        }
    }
}

// A surface matters to a device as its render target, as the z-buffer attached to that target, or
// as a texture that recorded draws use.
bool SurfaceUsedByDevice(const D3DDeviceState* d, const IDirectDrawSurface* s)
{
    return s == d->target || (d->target && s == d->target->zBuffer) || RasterQueueUsesTexture(d->queue, s);
}

// Runs the recorded work of the devices that use s, so that its pixels are up to date and no
// waiting draw sees a later change. A null s flushes every device. SnapshotState and Clear also
// call this before a texture is converted again.
void BeforeSurfaceAccess(IDirectDrawSurface* s)
{
    for (IDirect3DDevice2* dev : D3D.devices) {
        if (dev && (!s || SurfaceUsedByDevice(dev->state, s))) {
            FlushDevice(dev->state);
        }
    }
}

void BeforeSurfaceRelease(IDirectDrawSurface* s)
{
    // The flush has to come first, because recorded draws may still read the image that is freed
    // below. Once the handle is dropped, a render state that still names it finds no texture.
    FlushAllDevices();
    DropHandles(D3D.textures, D3D.textureCount, s);
    FreeTextureImage(s);
    MemFree(s->texture);
    s->texture = nullptr;
}

// Called when a Direct3D object, a texture interface or a device is made; the flag turns every
// call after the first into nothing.
void InstallHooks()
{
    if (!D3D.hooksInstalled) {
        DDSetSurfaceHooks(BeforeSurfaceAccess, BeforeSurfaceRelease);
        D3D.hooksInstalled = true;
    }
}

D3DObjectState* NewObjectState()
{
    D3DObjectState* s = static_cast<D3DObjectState*>(MemAlloc(sizeof(D3DObjectState)));
    if (s) {
        s->refCount = 1;
    }
    return s;
}

// Viewports and materials are an interface object plus a separate state block, and either both are
// allocated or neither is kept. The caller gets a count of 1. No constructor runs, so fields such
// as device, handle and viewportSet depend on MemAlloc clearing the memory.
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

// Maps a surface format to the kind of target it is drawn as, or returns false when there is none.
// A 16-bit surface must be 5-6-5, so a 5-5-5 one is refused. CreateDevice uses this as a check and
// SnapshotState to fill in the kind; *kind is left unwritten on failure.
bool TargetKindFor(const DDPIXELFORMAT& f, TargetKind* kind)
{
    if (f.dwFlags & DDPF_ZBUFFER) {
        return false;
    }
    if ((f.dwFlags & DDPF_PALETTEINDEXED8) && f.dwRGBBitCount == 8) {
        *kind = TARGET_PAL8;
        return true;
    }
    if (f.dwRGBBitCount == 16 && f.dwRBitMask == 0xF800 && f.dwGBitMask == 0x07E0 && f.dwBBitMask == 0x001F) {
        *kind = TARGET_RGB565;
        return true;
    }
    bool rgb888 = f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0x00FF00 && f.dwBBitMask == 0x0000FF;
    if (f.dwRGBBitCount == 24 && rgb888) {
        *kind = TARGET_RGB888;
        return true;
    }
    // The alpha mask alone separates the two 32-bit kinds, and any mask other than the top byte
    // counts as no alpha.
    if (f.dwRGBBitCount == 32 && rgb888) {
        *kind = f.dwRGBAlphaBitMask == 0xFF000000u ? TARGET_ARGB8888 : TARGET_XRGB8888;
        return true;
    }
    return false;
}

// Writes only the states whose starting value is not zero; the others rely on the state block
// being cleared when it is allocated.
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
    // States with float values are kept as their bit pattern, the way the API passes them, so they
    // are copied bytewise and not converted: 1.0f is stored as 0x3F800000. StateFloat does the
    // reverse.
    float one = 1.0f;
    std::memcpy(&rs[D3DRENDERSTATE_FOGTABLEEND], &one, 4);
    std::memcpy(&rs[D3DRENDERSTATE_FOGTABLEDENSITY], &one, 4);
    rs[D3DRENDERSTATE_TEXTUREADDRESSU] = D3DTADDRESS_WRAP;
    rs[D3DRENDERSTATE_TEXTUREADDRESSV] = D3DTADDRESS_WRAP;
    rs[D3DRENDERSTATE_ANISOTROPY] = 1;
    DWORD* ls = d->lightState;
    ls[D3DLIGHTSTATE_COLORMODEL] = D3DCOLOR_RGB;
    std::memcpy(&ls[D3DLIGHTSTATE_FOGEND], &one, 4);
    std::memcpy(&ls[D3DLIGHTSTATE_FOGDENSITY], &one, 4);
    d->world = d->view = d->projection = IdentityMatrix;
}

float StateFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

// ---- Lookups the rasterizer uses ------------------------------------------------------------

const D3DMATERIAL* MaterialForHandle(D3DMATERIALHANDLE h)
{
    // Handle 0 means no material, and a number beyond the table or one whose material was released
    // gives null as well, so callers need a single check. The result points into the live material
    // and must not be kept past its release.
    if (h == 0 || h > static_cast<DWORD>(D3D.materialCount) || !D3D.materials[h - 1]) {
        return nullptr;
    }
    return &D3D.materials[h - 1]->state->material;
}

IDirectDrawSurface* SurfaceForTextureHandle(D3DTEXTUREHANDLE h)
{
    if (h == 0 || h > static_cast<DWORD>(D3D.textureCount)) {
        return nullptr;
    }
    // The entry is null once the surface has been released, so this too can return null for a
    // number that is in range.
    return D3D.textures[h - 1];
}

int D3DThreadCount() { return RasterThreadCount(D3D.threadOverride); }

// Holds the override to 0 to 64. CreateDevice hands the resulting count to the new queue, so set
// it before creating the device it is meant for.
void D3DSetThreadCount(int threads) { D3D.threadOverride = threads < 0 ? 0 : threads > 64 ? 64 : threads; }

void D3DSetRefusals(const GUID* refusedDevice, D3DRENDERSTATETYPE refusedState)
{
    // A null GUID lifts the device refusal. A state of 0 refuses nothing extra, because
    // SetRenderState turns type 0 away in any case.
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
    InstallHooks();
    d3d->refCount = 1;
    d3d->directDraw = directDraw;
    // The new object keeps its DirectDraw parent alive; IDirect3D2::Release gives this reference
    // back.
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
    // The interface is made on the first request and kept on the surface, so later requests get
    // the same pointer.
    if (!surface->texture) {
        surface->texture = static_cast<IDirect3DTexture2*>(MemAlloc(sizeof(IDirect3DTexture2)));
        if (!surface->texture) {
            return DDERR_OUTOFMEMORY;
        }
        surface->texture->surface = surface;
    }
    InstallHooks();
    // The texture interface has no count of its own. A reference to it is a reference to the
    // surface, and BeforeSurfaceRelease frees it along with the surface.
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
    // The value is not used; it only gives the initialiser something to store so that the lambda
    // runs at start-up.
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
    // The DirectDraw interfaces come from the parent object, so a program can get from Direct3D
    // back to DirectDraw.
    if (IsEqualGUID(iid, IID_IDirectDraw) || IsEqualGUID(iid, IID_IDirectDraw2)) {
        return directDraw->QueryInterface(iid, out);
    }
    return E_NOINTERFACE;
}

ULONG IDirect3D2::AddRef() { return ++refCount; }

ULONG IDirect3D2::Release()
{
    // The count is kept in a local because the object may be freed before the return.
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
    const Entry entries[] = {{&IID_IDirect3DHALDevice, HAL_DESCRIPTION, HAL_NAME, true},
                             {&IID_IDirect3DRGBDevice, RGB_DESCRIPTION, RGB_NAME, false}};
    for (const Entry& e : entries) {
        // The callback receives writable pointers, so the GUID and strings are copied for each
        // device and it cannot change the shared originals.
        GUID guid = *e.guid;
        char description[64], name[64];
        CopyString(description, sizeof description, e.description);
        CopyString(name, sizeof name, e.name);
        D3DDEVICEDESC hardware = e.hal ? DeviceCaps(true) : EmptyCaps();
        D3DDEVICEDESC software = e.hal ? EmptyCaps() : DeviceCaps(false);
        if (callback(&guid, description, name, &hardware, &software, context) == D3DENUMRET_CANCEL) {
            break;
        }
    }
    return D3D_OK;
}

HRESULT IDirect3D2::CreateMaterial(IDirect3DMaterial2** out, IUnknown* outer)
{
    // A non-null outer asks for COM aggregation, which is refused here and in CreateViewport.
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

// Refuses bad arguments before allocating anything, and takes its references only after all three
// allocations have worked. A failure therefore has nothing to undo beyond those allocations.
HRESULT IDirect3D2::CreateDevice(REFCLSID deviceGuid, IDirectDrawSurface* target, IDirect3DDevice2** out)
{
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (Refusals.refuseDevice && IsEqualGUID(deviceGuid, Refusals.deviceType)) {
        return D3DERR_INITFAILED;
    }
    bool hal = IsEqualGUID(deviceGuid, IID_IDirect3DHALDevice);
    if (!hal && !IsEqualGUID(deviceGuid, IID_IDirect3DRGBDevice)) {
        return DDERR_INVALIDPARAMS;
    }
    TargetKind kind;
    if (!target || !(target->desc.ddsCaps.dwCaps & DDSCAPS_3DDEVICE)) {
        return DDERR_INVALIDCAPS;
    }
    if (!TargetKindFor(target->desc.ddpfPixelFormat, &kind)) {
        return DDERR_INVALIDPIXELFORMAT;
    }
    // Every device needs a slot, because the flush functions find devices through this table. With
    // all 16 taken, a further device is refused as if memory had run out.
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
    RasterQueue* queue = RasterQueueCreate(D3DThreadCount());
    // One failed allocation is enough to get here, so some of the three pointers may be null and
    // the functions that free them have to accept that.
    if (!dev || !d || !queue) {
        MemFree(dev);
        MemFree(d);
        RasterQueueDestroy(queue);
        return DDERR_OUTOFMEMORY;
    }
    InstallHooks();
    d->refCount = 1;
    d->hal = hal;
    d->d3d = this;
    d->target = target;
    d->queue = queue;
    AddRef();
    target->AddRef();
    SetDefaultStates(d);
    // The device enters the table only with its state attached, because the hooks walk the table
    // and read dev->state without checking it.
    dev->state = d;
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
        // Recorded draws may still use the target, the cube and the textures, so they run before
        // any of these is let go.
        FlushDevice(d);
        // The slot must be empty before target->Release below. If that is the last reference, the
        // release hook flushes every device in the table, and by then this device's queue has been
        // destroyed.
        for (IDirect3DDevice2*& slot : D3D.devices) {
            if (slot == this) {
                slot = nullptr;
            }
        }
        for (int i = 0; i < d->viewportCount; i++) {
            // The program may hold its own reference, so the viewport can outlive the device. With
            // device cleared it can be attached to another one, and Clear reports that it has
            // none.
            d->viewports[i]->state->device = nullptr;
            d->viewports[i]->Release();
        }
        RasterQueueDestroy(d->queue);
        MemFree(d->cube);
        MemFree(d->clipVertices);
        d->target->Release();
        d->d3d->Release();
        MemFree(d);
        MemFree(this);
    }
    return left;
}

HRESULT IDirect3DDevice2::GetCaps(D3DDEVICEDESC* hardware, D3DDEVICEDESC* software)
{
    // Both sizes are checked before either structure is written, so one bad size leaves both as
    // they were.
    if (!CapsSizeOk(hardware) || !CapsSizeOk(software)) {
        return DDERR_INVALIDPARAMS;
    }
    CopyCaps(hardware, state->hal ? DeviceCaps(true) : EmptyCaps());
    CopyCaps(software, state->hal ? EmptyCaps() : DeviceCaps(false));
    return D3D_OK;
}

HRESULT IDirect3DDevice2::EnumTextureFormats(LPD3DENUMTEXTUREFORMATSCALLBACK callback, LPVOID context)
{
    if (!callback) {
        return DDERR_INVALIDPARAMS;
    }
    for (const TextureFormat& f : TEXTURE_FORMATS) {
        // Built afresh for each format, so whatever the callback does to one description does not
        // carry over to the next.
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
    // A viewport belongs to one device at a time, and 32 is the length of the viewports array.
    if (viewport->state->device || state->viewportCount == 32) {
        return DDERR_INVALIDPARAMS;
    }
    viewport->AddRef();
    viewport->state->device = this;
    state->viewports[state->viewportCount++] = viewport;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::DeleteViewport(IDirect3DViewport2* viewport)
{
    for (int i = 0; i < state->viewportCount; i++) {
        if (state->viewports[i] == viewport) {
            // Recorded work is finished while the viewport is still attached. The last entry then
            // fills the gap, so the order of the array is not kept.
            FlushDevice(state);
            state->viewports[i] = state->viewports[--state->viewportCount];
            // current holds no reference, so it has to be cleared here or it could point to a
            // freed viewport after the Release below.
            if (state->current == viewport) {
                state->current = nullptr;
            }
            viewport->state->device = nullptr;
            // This comes last because it may free the viewport, whose state is written on the line
            // before.
            viewport->Release();
            return D3D_OK;
        }
    }
    return DDERR_INVALIDPARAMS;
}

HRESULT IDirect3DDevice2::SetCurrentViewport(IDirect3DViewport2* viewport)
{
    // Only an attached viewport can become current. That keeps the uncounted pointer valid, as the
    // device's own reference lasts until DeleteViewport, which clears current.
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
    if (!state->current) {
        return D3DERR_NOCURRENTVIEWPORT;
    }
    // The caller gets a reference of its own and has to release it; GetDirect3D and
    // GetRenderTarget work the same way.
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
    if (state->inScene) {
        return D3DERR_SCENE_IN_SCENE;
    }
    // The target can also be lost in the middle of a scene, so SnapshotState tests this again for
    // each draw.
    if (state->target->lost) {
        return DDERR_SURFACELOST;
    }
    state->inScene = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::EndScene()
{
    if (!state->inScene) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    state->inScene = false;
    // The scene's drawing is finished before the version goes up, so the new version stands for
    // the finished picture. Load and PaletteChanged raise the version in the same way when they
    // change a surface.
    FlushDevice(state);
    state->target->version++;
    return D3D_OK;
}

HRESULT IDirect3DDevice2::SetRenderState(D3DRENDERSTATETYPE type, DWORD value)
{
    // Only the state number is checked. The value is stored as given, so GetRenderState returns
    // exactly what was set, and SnapshotState replaces unusable values later. No flush is needed,
    // because each recorded draw carries its own DrawState.
    if (type == 0 || type >= D3D_RENDERSTATE_COUNT || type == Refusals.renderState) {
        return DDERR_INVALIDPARAMS;
    }
    state->renderState[type] = value;
    // Two state numbers control one flag and the later write wins: setting one to 1 and then the
    // other to 0 leaves blending off, although the first still reads back as 1.
    if (type == D3DRENDERSTATE_ALPHABLENDENABLE || type == D3DRENDERSTATE_BLENDENABLE) {
        state->blendEnabled = value != 0;
    } else if (type == D3DRENDERSTATE_TEXTUREADDRESS) {
        // SnapshotState reads only the U and V states, so the combined state takes effect through
        // these copies. Setting U or V afterwards overrides it for that axis.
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
    // Light states are read while a draw call processes its vertices, so a change applies to the
    // calls that follow it and recorded draws are not affected.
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

// Returns null for any other transform type, which the three methods below report as invalid
// parameters.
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
    // Vertices are row vectors here, so the given matrix, as the left factor, acts before the one
    // already in the slot. The slot is both an input and the output, and MatrixMultiply has to
    // allow that.
    MatrixMultiply(slot, matrix, slot);
    return D3D_OK;
}

// ---- The geometry stage -----------------------------------------------------------------------

struct ClipVertex {
    // The fields must all be floats and keep their order: Intersect walks the struct as an array,
    // and Project loads four floats starting at colour and four starting at specularRgb, the last
    // of which is fog.
    float pos[4];      // clip space
    float colour[4];   // r, g, b, a in 0..255
    float specularRgb[3];
    float fog;         // 0..255, 255 = no fog
    float u, v;
};

namespace {

// Rounds to the nearest step and clamps: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which
// is held at 255.
uint32_t ColourValueToArgb(const D3DCOLORVALUE& c)
{
    auto channel = [](float f) {
        float v = f * 255.0f + 0.5f;
        return static_cast<uint32_t>(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
    };
    return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// Builds the palette's colours and a table from 15-bit colour to the nearest palette index. A
// rebuild compares 32768 cells with 256 entries, over eight million steps, so it is skipped while
// the palette and its version are unchanged. Returns null without a palette or when memory runs
// out, so the user of the cube has to cope with null.
const PaletteCube* CubeFor(D3DDeviceState* d, const IDirectDrawPalette* palette)
{
    if (!palette) {
        return nullptr;
    }
    if (!d->cube) {
        d->cube = static_cast<PaletteCube*>(MemAlloc(sizeof(PaletteCube)));
        if (!d->cube) {
            return nullptr;
        }
    }
    PaletteCube* c = d->cube;
    if (c->palette == palette && c->version == palette->version) {
        return c;
    }
    c->palette = palette;
    c->version = palette->version;
    for (int i = 0; i < 256; i++) {
        const PALETTEENTRY& e = palette->entries[i];
        c->colours[i] = 0xFF000000u | (static_cast<uint32_t>(e.peRed) << 16) | (static_cast<uint32_t>(e.peGreen) << 8) |
                        e.peBlue;
    }
    for (int cell = 0; cell < 32768; cell++) {
        // Widens five bits to the range 0 to 255: 31 becomes 255, and 16 becomes 16 * 255 / 31 =
        // 131.
        int r = ((cell >> 10) & 31) * 255 / 31;
        int g = ((cell >> 5) & 31) * 255 / 31;
        int b = (cell & 31) * 255 / 31;
        // The starting distance is above the largest possible one, 3 * 255 * 255 = 195075, so some
        // entry is always chosen. The strict comparison below keeps the lowest index when two are
        // equally near.
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < 256; i++) {
            const PALETTEENTRY& e = palette->entries[i];
            int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
            int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        c->nearest[cell] = static_cast<uint8_t>(best);
    }
    return c;
}

// Both limits are included. A value outside them is replaced, not reported, so a draw goes ahead
// with the fallback: a z function of 9, checked against 1 to 8, becomes D3DCMP_LESSEQUAL.
DWORD Sanitize(DWORD value, DWORD low, DWORD high, DWORD fallback)
{
    return value >= low && value <= high ? value : fallback;
}

// The snapshot of the device state for one draw; null when the device cannot draw (no viewport
// data, a lost target).
const DrawState* SnapshotState(D3DDeviceState* d, HRESULT* error)
{
    IDirect3DViewport2* vp = d->current;
    if (!vp) {
        *error = D3DERR_INVALIDCURRENTVIEWPORT;
        return nullptr;
    }
    if (!vp->state->viewportSet) {
        *error = D3DERR_VIEWPORTDATANOTSET;
        return nullptr;
    }
    IDirectDrawSurface* target = d->target;
    if (target->lost) {
        *error = DDERR_SURFACELOST;
        return nullptr;
    }
    const DWORD* rs = d->renderState;
    // Converting a texture again overwrites the copy that recorded draws read: they go first,
    // before this draw's state is taken from the queue.
    IDirectDrawSurface* texSurface = SurfaceForTextureHandle(rs[D3DRENDERSTATE_TEXTUREHANDLE]);
    if (texSurface && TextureOutdated(texSurface)) {
        BeforeSurfaceAccess(texSurface);
    }
    DrawState* s = RasterQueueNewState(d->queue);
    if (!s) {
        *error = DDERR_OUTOFMEMORY;
        return nullptr;
    }
    // The result can be ignored, because CreateDevice has already refused targets that have no
    // kind.
    TargetKindFor(target->desc.ddpfPixelFormat, &s->kind);
    s->colour = target->memory;
    s->pitch = target->desc.lPitch;
    s->width = static_cast<int>(target->desc.dwWidth);
    s->height = static_cast<int>(target->desc.dwHeight);
    s->cube = s->kind == TARGET_PAL8 ? CubeFor(d, target->palette) : nullptr;
    IDirectDrawSurface* z = target->zBuffer;
    // Without a usable z-buffer the depth fields are not written, yet zEnable below and Clear both
    // test depth. A state from the queue therefore has to start with depth null.
    if (z && !z->lost) {
        s->depth = z->memory;
        s->depthPitch = z->desc.lPitch;
        s->depthBits = static_cast<int>(z->desc.ddpfPixelFormat.dwZBufferBitDepth);
    }
    s->texture = nullptr;
    if (texSurface) {
        s->texture = UseTexture(texSurface);
        // Noting the texture is the counterpart of the RasterQueueUsesTexture test in
        // SurfaceUsedByDevice. Without it a change to the surface would not flush the draws that
        // read it.
        if (s->texture) {
            RasterQueueNoteTexture(d->queue, texSurface);
        }
    }
    s->magFilter = Sanitize(rs[D3DRENDERSTATE_TEXTUREMAG], 1, 6, D3DFILTER_NEAREST);
    s->minFilter = Sanitize(rs[D3DRENDERSTATE_TEXTUREMIN], 1, 6, D3DFILTER_NEAREST);
    s->addressU = Sanitize(rs[D3DRENDERSTATE_TEXTUREADDRESSU], 1, 4, D3DTADDRESS_WRAP);
    s->addressV = Sanitize(rs[D3DRENDERSTATE_TEXTUREADDRESSV], 1, 4, D3DTADDRESS_WRAP);
    s->borderColour = rs[D3DRENDERSTATE_BORDERCOLOR];
    float bias = StateFloat(rs[D3DRENDERSTATE_MIPMAPLODBIAS]);
    // A NaN or infinite bias counts as none, and any other is held to the range -16 to 16.
    s->lodBias = std::isfinite(bias) ? (bias < -16.0f ? -16.0f : bias > 16.0f ? 16.0f : bias) : 0.0f;
    s->textureBlend = Sanitize(rs[D3DRENDERSTATE_TEXTUREMAPBLEND], 1, 7, D3DTBLEND_MODULATE);
    s->perspective = rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] != 0;
    // Asking for depth testing has no effect when the target has no usable z-buffer.
    s->zEnable = rs[D3DRENDERSTATE_ZENABLE] != 0 && s->depth;
    s->zWrite = rs[D3DRENDERSTATE_ZWRITEENABLE] != 0;
    s->zFunc = Sanitize(rs[D3DRENDERSTATE_ZFUNC], 1, 8, D3DCMP_LESSEQUAL);
    s->alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
    s->alphaFunc = Sanitize(rs[D3DRENDERSTATE_ALPHAFUNC], 1, 8, D3DCMP_ALWAYS);
    // Compared as unsigned before the cast, so a huge value becomes 255 and not a negative number.
    s->alphaRef = rs[D3DRENDERSTATE_ALPHAREF] > 255 ? 255 : static_cast<int>(rs[D3DRENDERSTATE_ALPHAREF]);
    s->blend = d->blendEnabled;
    s->srcBlend = Sanitize(rs[D3DRENDERSTATE_SRCBLEND], 1, 13, D3DBLEND_ONE);
    s->destBlend = Sanitize(rs[D3DRENDERSTATE_DESTBLEND], 1, 13, D3DBLEND_ZERO);
    s->fog = rs[D3DRENDERSTATE_FOGENABLE] != 0;
    s->fogColour = rs[D3DRENDERSTATE_FOGCOLOR];
    s->specular = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
    // Dithering is kept only for the two kinds that cannot hold 8 bits per channel; the request is
    // ignored for the others.
    s->dither = rs[D3DRENDERSTATE_DITHERENABLE] != 0 && (s->kind == TARGET_RGB565 || s->kind == TARGET_PAL8);
    s->lastPixel = rs[D3DRENDERSTATE_LASTPIXEL] != 0;

    const D3DVIEWPORT2& v = vp->state->viewport;
    // Added in 64 bits so the sum cannot wrap. On a target 640 wide, a viewport at 600 with width
    // 100 ends at 640 instead of 700, and one at 700 starts and ends at 640, which leaves an empty
    // rectangle.
    int64_t right = static_cast<int64_t>(v.dwX) + v.dwWidth;
    int64_t bottom = static_cast<int64_t>(v.dwY) + v.dwHeight;
    s->clipLeft = static_cast<int>(v.dwX < static_cast<DWORD>(s->width) ? v.dwX : s->width);
    s->clipTop = static_cast<int>(v.dwY < static_cast<DWORD>(s->height) ? v.dwY : s->height);
    s->clipRight = static_cast<int>(right < s->width ? right : s->width);
    s->clipBottom = static_cast<int>(bottom < s->height ? bottom : s->height);
    // It is given nothing but the state, so the fields above have to be filled in first.
    ChooseBlockFunction(s);
    return s;
}

// Returns 255 for no fog down to 0 for full fog. In linear mode with start 10 and end 20, a depth
// of 15 gives 5 / 10 = 0.5, so 127.5. Equal start and end would divide by zero and become a hard
// step at that depth instead. Any other mode leaves the factor at 1.
float FogFactor(const D3DDeviceState* d, float depth)
{
    DWORD mode = d->lightState[D3DLIGHTSTATE_FOGMODE];
    float f = 1.0f;
    if (mode == D3DFOG_LINEAR) {
        float start = StateFloat(d->lightState[D3DLIGHTSTATE_FOGSTART]);
        float end = StateFloat(d->lightState[D3DLIGHTSTATE_FOGEND]);
        f = end != start ? (end - depth) / (end - start) : (depth < end ? 1.0f : 0.0f);
    } else if (mode == D3DFOG_EXP) {
        f = std::exp(-StateFloat(d->lightState[D3DLIGHTSTATE_FOGDENSITY]) * depth);
    } else if (mode == D3DFOG_EXP2) {
        float x = StateFloat(d->lightState[D3DLIGHTSTATE_FOGDENSITY]) * depth;
        f = std::exp(-x * x);
    }
    // The negated test also catches NaN, which would pass a plain f < 0 check.
    if (!(f >= 0.0f)) {
        f = 0.0f;
    }
    return (f > 1.0f ? 1.0f : f) * 255.0f;
}

// r, g, b, a of an A8R8G8B8 colour as 0..255.
void UnpackColour(D3DCOLOR c, float* out)
{
    const __m128i zero = _mm_setzero_si128();
    // The bytes lie in memory as b, g, r, a. They are widened to 32 bits in two steps and then b
    // and r change places, so 0xFF804020 comes out as 128, 64, 32, 255.
    __m128i bgra = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), zero), zero);
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_shuffle_epi32(bgra, _MM_SHUFFLE(3, 0, 1, 2))));
}

// Model-space vertices to clip space with colours, specular and fog.
void ProcessVertices(D3DDeviceState* d, D3DVERTEXTYPE type, const void* vertices, DWORD count, ClipVertex* out)
{
    Matrix4 worldView, all;
    // Vertices are row vectors, so the order is world, view, projection. The product of the first
    // two is kept apart because fog is measured by view-space depth.
    MatrixMultiply(&worldView, &d->world, &d->view);
    MatrixMultiply(&all, &worldView, &d->projection);
    float lit[4] = {255.0f, 255.0f, 255.0f, 255.0f};
    if (type == D3DVT_VERTEX) {
        // The colour is worked out once for the whole call as emissive plus ambient light times
        // the material's ambient; vertex normals play no part. An ambient light of 128 and a
        // material ambient of 0.5 give 128 / 255 * 0.5 * 255 = 64. Without a valid material the
        // vertices stay white.
        const D3DMATERIAL* m = MaterialForHandle(d->lightState[D3DLIGHTSTATE_MATERIAL]);
        if (m) {
            DWORD ambient = d->lightState[D3DLIGHTSTATE_AMBIENT];
            const float* ma = &m->ambient.r;
            const float* me = &m->emissive.r;
            for (int c = 0; c < 3; c++) {
                // Picks red, green and blue in turn with shifts of 16, 8 and 0.
                float light = static_cast<float>((ambient >> (16 - 8 * c)) & 255) / 255.0f;
                float v = (me[c] + light * ma[c]) * 255.0f;
                lit[c] = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
            }
            float a = m->diffuse.a * 255.0f;
            lit[3] = a < 0.0f ? 0.0f : a > 255.0f ? 255.0f : a;
        }
    }
    const uint8_t* base = static_cast<const uint8_t*>(vertices);
    // The four clip coordinates at once, each summed in the same order as one at a time.
    const __m128 row0 = _mm_loadu_ps(all.m[0]), row1 = _mm_loadu_ps(all.m[1]), row2 = _mm_loadu_ps(all.m[2]);
    const __m128 row3 = _mm_loadu_ps(all.m[3]);
    for (DWORD i = 0; i < count; i++) {
        // Both vertex types handled here are 32 bytes long and start with the position, so one
        // stride serves them and only the rest of the record is read by type.
        const float* p = reinterpret_cast<const float*>(base + i * 32);
        ClipVertex& o = out[i];
        float x = p[0], y = p[1], z = p[2];
        __m128 pos = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), row0), _mm_mul_ps(_mm_set1_ps(y), row1));
        // The input w is taken as 1, so the last row is added without a factor.
        _mm_storeu_ps(o.pos, _mm_add_ps(_mm_add_ps(pos, _mm_mul_ps(_mm_set1_ps(z), row2)), row3));
        float viewZ = x * worldView.m[0][2] + y * worldView.m[1][2] + z * worldView.m[2][2] + worldView.m[3][2];
        o.fog = FogFactor(d, viewZ);
        if (type == D3DVT_VERTEX) {
            const D3DVERTEX* v = reinterpret_cast<const D3DVERTEX*>(p);
            std::memcpy(o.colour, lit, sizeof lit);
            o.specularRgb[0] = o.specularRgb[1] = o.specularRgb[2] = 0.0f;
            o.u = v->tu;
            o.v = v->tv;
        } else {
            const D3DLVERTEX* v = reinterpret_cast<const D3DLVERTEX*>(p);
            // These vertices bring their own colours and are not lit. The alpha of their specular
            // colour is dropped, since fog comes from FogFactor; only TLVERTEX takes its fog from
            // there.
            UnpackColour(v->color, o.colour);
            float s[4];
            UnpackColour(v->specular, s);
            o.specularRgb[0] = s[0];
            o.specularRgb[1] = s[1];
            o.specularRgb[2] = s[2];
            o.u = v->tu;
            o.v = v->tv;
        }
    }
}

// Signed distances to the six planes of the clip volume; a vertex is inside a plane at >= 0.
struct ClipVolume {
    // Clip-space y points up, so top is the larger value; MakeProjector sets bottom to dvClipY -
    // dvClipHeight.
    float left, right, top, bottom, nearZ, farZ;
};

// The plane number is the bit number in an outcode: left, right, top, bottom, near, far. It works
// before the division by w, so points with a negative w get a usable answer. With left = -1, w = 2
// and x = -3 the distance to plane 0 is -3 + 2 = -1, which is outside.
float PlaneDistance(const ClipVolume& c, int plane, const float* p)
{
    switch (plane) {
    case 0:
        return p[0] - c.left * p[3];
    case 1:
        return c.right * p[3] - p[0];
    case 2:
        return c.top * p[3] - p[1];
    case 3:
        return p[1] - c.bottom * p[3];
    case 4:
        return p[2] - c.nearZ * p[3];
    default:
        return c.farZ * p[3] - p[2];
    }
}

// PlaneDistance of each plane, written out so the per-vertex loop has no call or switch.
int Outcode(const ClipVolume& c, const float* p)
{
    // Bit n must stand for the same plane as PlaneDistance's plane n, because the clippers pick
    // their planes from these bits. Each test is written as "not at least 0", so a NaN sets the
    // bit and counts as outside, just as in ClipPolygon. A point with w = 1 and x = 3 between left
    // = -1 and right = 1 fails only the second test and gets code 2.
    return static_cast<int>(!(p[0] - c.left * p[3] >= 0.0f)) | static_cast<int>(!(c.right * p[3] - p[0] >= 0.0f)) << 1 |
           static_cast<int>(!(c.top * p[3] - p[1] >= 0.0f)) << 2 | static_cast<int>(!(p[1] - c.bottom * p[3] >= 0.0f)) << 3 |
           static_cast<int>(!(p[2] - c.nearZ * p[3] >= 0.0f)) << 4 | static_cast<int>(!(c.farZ * p[3] - p[2] >= 0.0f)) << 5;
}

// Always measured from the vertex inside, so two triangles sharing a clipped edge make the same
// new vertex.
void Intersect(const ClipVolume& c, int plane, const ClipVertex& inside, const ClipVertex& outside, ClipVertex* out)
{
    float di = PlaneDistance(c, plane, inside.pos);
    float dout = PlaneDistance(c, plane, outside.pos);
    // The two ends are on different sides, so di is at least 0, dout is below 0 and the divisor is
    // not zero. Distances of 1 and -3 give t = 0.25, a quarter of the way out from the inside
    // vertex.
    float t = di / (di - dout);
    const float* a = &inside.pos[0];
    const float* b = &outside.pos[0];
    float* o = &out->pos[0];
    constexpr int FLOATS = sizeof(ClipVertex) / sizeof(float);
    for (int i = 0; i < FLOATS; i++) {
        o[i] = a[i] + (b[i] - a[i]) * t;
    }
}

// Sutherland-Hodgman over the planes in codes; returns the vertex count (0 when nothing is left).
int ClipPolygon(const ClipVolume& c, int codes, ClipVertex* poly, int count, ClipVertex* scratch)
{
    // The passes alternate between the two buffers. A convex polygon gains at most one vertex per
    // plane, so a triangle can grow to 3 + 6 = 9, within the 16 entries EmitTriangleSlow provides.
    ClipVertex* in = poly;
    ClipVertex* out = scratch;
    for (int plane = 0; plane < 6 && count > 0; plane++) {
        // Planes that no starting vertex is outside of are skipped. New vertices lie between old
        // ones, so cutting at one plane does not push the polygon across another that it
        // respected.
        if (!(codes & (1 << plane))) {
            continue;
        }
        int n = 0;
        for (int i = 0; i < count; i++) {
            const ClipVertex& a = in[i];
            const ClipVertex& b = in[(i + 1) % count];
            bool aIn = PlaneDistance(c, plane, a.pos) >= 0.0f;
            bool bIn = PlaneDistance(c, plane, b.pos) >= 0.0f;
            if (aIn) {
                // Kept vertices are copied unchanged, and EmitTriangleSlow relies on this to
                // recognise them by comparing bytes.
                out[n++] = a;
            }
            if (aIn != bIn) {
                Intersect(c, plane, aIn ? a : b, aIn ? b : a, &out[n++]);
            }
        }
        count = n;
        ClipVertex* t = in;
        in = out;
        out = t;
    }
    // After an odd number of cuts the result is in scratch, and callers read it from poly.
    if (in != poly) {
        std::memcpy(poly, in, sizeof(ClipVertex) * static_cast<size_t>(count));
    }
    return count;
}

struct Projector {
    ClipVolume volume;
    float scaleX, offsetX, scaleY, offsetY, scaleZ, offsetZ;
    bool perspective;
};

// Folds the division by the clip size and the move to the viewport's corner into one scale and one
// offset per axis. With dvClipX = -1, dvClipWidth = 2, dwX = 0 and dwWidth = 640, scaleX is 320
// and offsetX is 320, so -1 lands on 0 and 1 on 640. The y scale is negative because screen rows
// run downwards.
Projector MakeProjector(const D3DVIEWPORT2& v, bool perspective)
{
    Projector p;
    p.volume = ClipVolume{v.dvClipX, v.dvClipX + v.dvClipWidth, v.dvClipY, v.dvClipY - v.dvClipHeight, v.dvMinZ,
                          v.dvMaxZ};
    // SetViewport2 lets through only clip sizes above zero and a dvMaxZ above dvMinZ, so the
    // divisors here are not zero.
    p.scaleX = static_cast<float>(v.dwWidth) / v.dvClipWidth;
    p.offsetX = static_cast<float>(v.dwX) - v.dvClipX * p.scaleX;
    p.scaleY = -static_cast<float>(v.dwHeight) / v.dvClipHeight;
    p.offsetY = static_cast<float>(v.dwY) - v.dvClipY * p.scaleY;
    p.scaleZ = 1.0f / (v.dvMaxZ - v.dvMinZ);
    p.offsetZ = -v.dvMinZ * p.scaleZ;
    p.perspective = perspective;
    return p;
}

// Stores the attributes multiplied by q, which makes them linear across the screen; dividing by
// the interpolated ATTR_Q gives the true value back at a pixel. Without perspective the factor is
// 1 and they are interpolated as they are. ATTR_Z is left to the caller.
void SetAttributes(ScreenVertex* o, float q, const float* colour, const float* specularRgb, float fog, float u, float v,
                   bool perspective)
{
    float m = perspective ? q : 1.0f;
    o->attr[ATTR_Q] = m;
    o->attr[ATTR_R] = colour[0] * m;
    o->attr[ATTR_G] = colour[1] * m;
    o->attr[ATTR_B] = colour[2] * m;
    o->attr[ATTR_A] = colour[3] * m;
    o->attr[ATTR_SR] = specularRgb[0] * m;
    o->attr[ATTR_SG] = specularRgb[1] * m;
    o->attr[ATTR_SB] = specularRgb[2] * m;
    o->attr[ATTR_F] = fog * m;
    o->attr[ATTR_U] = u * m;
    o->attr[ATTR_V] = v * m;
}

// SetAttributes' products four at a time: colour, then specular and fog, lie side by side in both
// records.
static_assert(offsetof(ClipVertex, specularRgb) == offsetof(ClipVertex, colour) + 16 &&
                  offsetof(ClipVertex, fog) == offsetof(ClipVertex, colour) + 28,
              "colour, specular and fog follow one another");
static_assert(ATTR_G == ATTR_R + 1 && ATTR_B == ATTR_R + 2 && ATTR_A == ATTR_R + 3 && ATTR_SR == ATTR_R + 4 &&
                  ATTR_SG == ATTR_R + 5 && ATTR_SB == ATTR_R + 6 && ATTR_F == ATTR_R + 7,
              "colour, specular and fog attributes follow one another");

__attribute__((always_inline)) inline void Project(const Projector& p, const ClipVertex& c, float zBias, ScreenVertex* o)
{
    // There is no check for a w of zero, which makes the position infinite or NaN. The callers
    // test the result with Finite before they use it.
    float q = 1.0f / c.pos[3];
    __m128 screen = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(c.pos), _mm_set1_ps(q)),
                                          _mm_setr_ps(p.scaleX, p.scaleY, p.scaleZ, 0.0f)),
                               _mm_setr_ps(p.offsetX, p.offsetY, p.offsetZ, 0.0f));
    alignas(16) float xyz[4];
    _mm_store_ps(xyz, screen);
    o->x = xyz[0];
    o->y = xyz[1];
    // After the division by w, depth is already linear on the screen, so it is not multiplied by
    // m. Subtracting the bias moves the vertex towards the viewer.
    o->attr[ATTR_Z] = xyz[2] - zBias;
    float m = p.perspective ? q : 1.0f;
    __m128 mv = _mm_set1_ps(m);
    o->attr[ATTR_Q] = m;
    _mm_storeu_ps(&o->attr[ATTR_R], _mm_mul_ps(_mm_loadu_ps(c.colour), mv));
    // The fourth float read after the three specular values is fog, and it lands in ATTR_F.
    _mm_storeu_ps(&o->attr[ATTR_SR], _mm_mul_ps(_mm_loadu_ps(c.specularRgb), mv));
    o->attr[ATTR_U] = c.u * m;
    o->attr[ATTR_V] = c.v * m;
}

// These vertices are already in screen space, so they bypass the matrices, the clip volume and the
// viewport scale; of the position checks only Finite and the guard band apply to them. Their fog
// factor is the alpha of the specular colour.
void ScreenFromTL(const D3DTLVERTEX& t, float zBias, bool perspective, ScreenVertex* o)
{
    float colour[4], specularRgb[4];
    UnpackColour(t.color, colour);
    UnpackColour(t.specular, specularRgb);
    // An rhw that is zero, negative, infinite or NaN becomes 1, because q multiplies the
    // attributes and CopyFlat divides by it.
    float q = t.rhw > 0.0f && std::isfinite(t.rhw) ? t.rhw : 1.0f;
    o->x = t.sx;
    o->y = t.sy;
    o->attr[ATTR_Z] = t.sz - zBias;
    SetAttributes(o, q, colour, specularRgb, specularRgb[3], t.tu, t.tv, perspective);
}

// Covers the position only; depth and the other attributes are not looked at.
bool Finite(const ScreenVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Primitives of one draw call handed to the queue.
struct Emitter {
    D3DDeviceState* d;
    const DrawState* state;
    DWORD fill, cull;
    bool flat;
};

// Screen vertices beyond this many pixels outside the clip rectangle are cut in screen space
// first, so the fixed-point set-up never overflows.
constexpr float GUARD_BAND = 8192.0f;

// A NaN fails the comparisons and so counts as outside. With a clip rectangle from 0 to 640, x may
// run from -8192 to 8832.
__attribute__((always_inline)) inline bool InsideGuard(const DrawState* s, const ScreenVertex& v)
{
    return v.x >= s->clipLeft - GUARD_BAND && v.x <= s->clipRight + GUARD_BAND && v.y >= s->clipTop - GUARD_BAND &&
           v.y <= s->clipBottom + GUARD_BAND;
}

// Cuts a screen polygon to the guard rectangle; attributes are already divided by w, so they
// are affine in screen space and cutting them linearly is exact.
int ClipScreenPolygon(const DrawState* s, ScreenVertex* poly, int count, ScreenVertex* scratch)
{
    ScreenVertex* in = poly;
    ScreenVertex* out = scratch;
    // These limits have to match InsideGuard, which decides whether a polygon comes here at all.
    // The four edges can add four vertices, so a clipped triangle of 9 reaches at most 13, within
    // the 16 entries of the callers' arrays.
    const float bounds[4] = {s->clipLeft - GUARD_BAND, s->clipRight + GUARD_BAND, s->clipTop - GUARD_BAND,
                             s->clipBottom + GUARD_BAND};
    for (int edge = 0; edge < 4 && count > 0; edge++) {
        auto distance = [&](const ScreenVertex& v) {
            switch (edge) {
            case 0:
                return v.x - bounds[0];
            case 1:
                return bounds[1] - v.x;
            case 2:
                return v.y - bounds[2];
            default:
                return bounds[3] - v.y;
            }
        };
        int n = 0;
        for (int i = 0; i < count; i++) {
            const ScreenVertex& a = in[i];
            const ScreenVertex& b = in[(i + 1) % count];
            float da = distance(a), db = distance(b);
            if (da >= 0.0f) {
                out[n++] = a;
            }
            if ((da >= 0.0f) != (db >= 0.0f)) {
                const ScreenVertex& inside = da >= 0.0f ? a : b;
                const ScreenVertex& outside = da >= 0.0f ? b : a;
                float di = da >= 0.0f ? da : db, dout = da >= 0.0f ? db : da;
                float t = di / (di - dout);
                ScreenVertex& o = out[n++];
                o.x = inside.x + (outside.x - inside.x) * t;
                o.y = inside.y + (outside.y - inside.y) * t;
                // Depth and q are among the attributes, so they are cut here along with the
                // colours and texture coordinates.
                for (int k = 0; k < ATTR_COUNT; k++) {
                    o.attr[k] = inside.attr[k] + (outside.attr[k] - inside.attr[k]) * t;
                }
            }
        }
        count = n;
        ScreenVertex* t = in;
        in = out;
        out = t;
    }
    if (in != poly) {
        std::memcpy(poly, in, sizeof(ScreenVertex) * static_cast<size_t>(count));
    }
    return count;
}

// Returns twice the area, with the sign giving the winding. The corners (0,0), (10,0), (10,10)
// give 100 for a triangle of area 50, positive because they run clockwise on a screen whose y
// points down.
float SignedArea(const ScreenVertex* poly, int count)
{
    float area = 0.0f;
    for (int i = 0; i < count; i++) {
        const ScreenVertex& a = poly[i];
        const ScreenVertex& b = poly[(i + 1) % count];
        area += a.x * b.y - b.x * a.y;
    }
    return area;
}

// Positive areas are clockwise on the screen. An area of exactly zero is not culled here, so
// EmitPolygon tests for it separately.
bool Culled(DWORD cull, float area)
{
    return (cull == D3DCULL_CW && area > 0.0f) || (cull == D3DCULL_CCW && area < 0.0f);
}

// A convex screen polygon (a triangle, or what clipping left of one) drawn by the fill mode.
void EmitPolygon(const Emitter& e, ScreenVertex* poly, int count, const bool* original)
{
    if (count < 3) {
        return;
    }
    for (int i = 0; i < count; i++) {
        // One vertex without a finite position drops the whole polygon, since neither cutting nor
        // set-up could work with it.
        if (!Finite(poly[i])) {
            return;
        }
    }
    bool guard = true;
    for (int i = 0; i < count; i++) {
        guard &= InsideGuard(e.state, poly[i]);
    }
    ScreenVertex scratch[16];
    bool allOriginal[16];
    if (!guard) {
        count = ClipScreenPolygon(e.state, poly, count, scratch);
        if (count < 3) {
            return;
        }
        for (int i = 0; i < count; i++) {
            allOriginal[i] = false;
        }
        original = allOriginal;
    }
    if (e.fill == D3DFILL_SOLID) {
        for (int i = 1; i + 1 < count; i++) {
            // Draws the convex polygon as a fan around its first vertex, so five vertices make
            // three triangles. The queue lends a slot, SetupTriangle fills it in, and only a
            // triangle that set-up accepts is added.
            RasterTri* tri = RasterQueueNextTriangle(e.d->queue);
            if (tri && SetupTriangle(&poly[0], &poly[i], &poly[i + 1], e.cull, e.state, tri)) {
                RasterQueueAddTriangle(e.d->queue);
            }
        }
        return;
    }
    // Solid triangles are culled in SetupTriangle, which receives the cull mode. Outlines and
    // points do not go through it, so they are culled here by the winding of the whole polygon.
    if (Culled(e.cull, SignedArea(poly, count)) || SignedArea(poly, count) == 0.0f) {
        return;
    }
    if (e.fill == D3DFILL_POINT) {
        for (int i = 0; i < count; i++) {
            // Corners that clipping made are not vertices of the program's triangle and get no
            // point.
            if (original[i]) {
                RasterQueuePoint(e.d->queue, &poly[i], e.state);
            }
        }
        return;
    }
    for (int i = 0; i < count; i++) {
        // The modulo closes the outline by joining the last corner to the first. Passing false for
        // the last pixel leaves each corner to the edge that starts there, so none is drawn twice.
        RasterQueueLine(e.d->queue, &poly[i], &poly[(i + 1) % count], e.state, false);
    }
}

// Both vertices hold colours already multiplied by their own q. A provoking colour of 200 at q =
// 0.5 is stored as 100; for a vertex with q = 0.25 it becomes 100 / 0.5 * 0.25 = 50, which is 200
// again after dividing by q. The loop stops before fog, which stays per vertex.
void CopyFlat(ScreenVertex* v, const ScreenVertex& provoking)
{
    // The provoking vertex's colours over the polygon, each scaled by the vertex's own q.
    float pq = provoking.attr[ATTR_Q];
    for (int k = ATTR_R; k <= ATTR_SB; k++) {
        v->attr[k] = provoking.attr[k] / pq * v->attr[ATTR_Q];
    }
}

// Works before the division by w, so a plain copy is enough. It has to run before clipping, so
// that vertices made by a cut get the flat colour too.
void FlatClip(ClipVertex* v, const ClipVertex& provoking)
{
    std::memcpy(v->colour, provoking.colour, sizeof v->colour);
    std::memcpy(v->specularRgb, provoking.specularRgb, sizeof v->specularRgb);
}

// What the Emit functions need for one draw call. The pointers lead into the program's vertices
// and the device's scratch block, so it must not outlive Draw. tl is set only for TLVERTEX calls,
// clip and codes only for the other types.
struct GeometryCall {
    Emitter emit;
    Projector projector;
    float zBias;
    bool transformed;  // TLVERTEX
    const D3DTLVERTEX* tl;
    const ClipVertex* clip;
    const int* codes;
    const ScreenVertex* screen;  // every vertex inside the clip volume, projected once
    // 1 for a vertex inside the clip volume whose screen position is finite and inside the guard
    // band: a solid, smooth triangle of three such vertices goes straight to set-up.
    const uint8_t* direct;
    uint8_t directSolid;  // 1 when the fill and shade modes let it
};

// A triangle that needs clipping, screen cutting, flat colours or another fill mode.
__attribute__((noinline)) void EmitTriangleSlow(const GeometryCall& g, DWORD i0, DWORD i1, DWORD i2, DWORD provoking)
{
    DWORD idx[3] = {i0, i1, i2};
    ScreenVertex poly[16];
    bool original[16] = {true, true, true};
    if (g.transformed) {
        for (int k = 0; k < 3; k++) {
            ScreenFromTL(g.tl[idx[k]], g.zBias, g.projector.perspective, &poly[k]);
        }
        if (g.emit.flat) {
            // The provoking vertex is built a second time, apart from poly, because it is usually
            // one of the three being overwritten.
            ScreenVertex p;
            ScreenFromTL(g.tl[provoking], g.zBias, g.projector.perspective, &p);
            for (int k = 0; k < 3; k++) {
                CopyFlat(&poly[k], p);
            }
        }
        EmitPolygon(g.emit, poly, 3, original);
        return;
    }
    int c0 = g.codes[i0], c1 = g.codes[i1], c2 = g.codes[i2];
    // A bit set in all three codes means the whole triangle lies beyond one plane, so nothing of
    // it can be seen.
    if (c0 & c1 & c2) {
        return;
    }
    ClipVertex cv[16], scratch[16];
    for (int k = 0; k < 3; k++) {
        cv[k] = g.clip[idx[k]];
        if (g.emit.flat) {
            FlatClip(&cv[k], g.clip[provoking]);
        }
    }
    int count = 3;
    // Only planes that some vertex is outside of are cut. A combined code of 0 means the triangle
    // came here for flat colours, its fill mode or its screen position, and needs no clipping.
    int codes = c0 | c1 | c2;
    if (codes) {
        count = ClipPolygon(g.projector.volume, codes, cv, 3, scratch);
        for (int k = 0; k < count; k++) {
            original[k] = false;
        }
        // Vertices that clipping kept are still the originals (for point fill).
        for (int k = 0; k < count; k++) {
            for (int j = 0; j < 3; j++) {
                // Only the four position floats are compared, because FlatClip may have replaced
                // the colours.
                if (g.codes[idx[j]] == 0 && std::memcmp(&cv[k], &g.clip[idx[j]], sizeof(float) * 4) == 0) {
                    original[k] = true;
                }
            }
        }
    }
    // Projection waits until clipping is done, so a vertex that clipping removes is never divided
    // by its w.
    for (int k = 0; k < count; k++) {
        Project(g.projector, cv[k], g.zBias, &poly[k]);
    }
    EmitPolygon(g.emit, poly, count, original);
}

// The common path: it uses positions that Draw projected once per vertex, so triangles sharing a
// vertex do not project it again. The flags are 0 or 1, so joining them with & takes a single
// branch. They must be tested before screen is read, because vertices outside the clip volume have
// no entry filled in there.
__attribute__((always_inline)) inline void EmitTriangle(const GeometryCall& g, DWORD i0, DWORD i1, DWORD i2, DWORD provoking)
{
    if (g.direct[i0] & g.direct[i1] & g.direct[i2] & g.directSolid) {
        RasterTri* tri = RasterQueueNextTriangle(g.emit.d->queue);
        if (tri && SetupTriangle(&g.screen[i0], &g.screen[i1], &g.screen[i2], g.emit.cull, g.emit.state, tri)) {
            RasterQueueAddTriangle(g.emit.d->queue);
        }
    } else {
        EmitTriangleSlow(g, i0, i1, i2, provoking);
    }
}

// In flat mode the first vertex gives its colours to the second. The ends are clipped one plane at
// a time, as in ClipPolygon, but a segment always keeps two ends and so needs no scratch buffer.
void EmitLine(const GeometryCall& g, DWORD i0, DWORD i1, bool last)
{
    ScreenVertex a, b;
    if (g.transformed) {
        ScreenFromTL(g.tl[i0], g.zBias, g.projector.perspective, &a);
        ScreenFromTL(g.tl[i1], g.zBias, g.projector.perspective, &b);
        if (g.emit.flat) {
            CopyFlat(&b, a);
        }
    } else {
        if (g.codes[i0] & g.codes[i1]) {
            return;
        }
        ClipVertex ca = g.clip[i0], cb = g.clip[i1];
        if (g.emit.flat) {
            FlatClip(&cb, ca);
        }
        int codes = g.codes[i0] | g.codes[i1];
        // Taken from the outcode before clipping, as cb may be replaced in the loop.
        bool endKept = g.codes[i1] == 0;
        for (int plane = 0; plane < 6; plane++) {
            if (!(codes & (1 << plane))) {
                continue;
            }
            // Measured again for each plane, because an earlier cut may have moved either end.
            bool aIn = PlaneDistance(g.projector.volume, plane, ca.pos) >= 0.0f;
            bool bIn = PlaneDistance(g.projector.volume, plane, cb.pos) >= 0.0f;
            if (!aIn && !bIn) {
                return;
            }
            if (!aIn) {
                ClipVertex t;
                Intersect(g.projector.volume, plane, cb, ca, &t);
                ca = t;
            } else if (!bIn) {
                ClipVertex t;
                Intersect(g.projector.volume, plane, ca, cb, &t);
                cb = t;
            }
        }
        Project(g.projector, ca, g.zBias, &a);
        Project(g.projector, cb, g.zBias, &b);
        // When the end was cut off, the segment stops at the clip plane and not at its real end,
        // so the last pixel is not asked for.
        last = last && endKept;
    }
    // Polygons are cut to the guard band, but a line with an end beyond it is left out as a whole.
    if (!Finite(a) || !Finite(b) || !InsideGuard(g.emit.state, a) || !InsideGuard(g.emit.state, b)) {
        return;
    }
    RasterQueueLine(g.emit.d->queue, &a, &b, g.emit.state, last);
}

void EmitPoint(const GeometryCall& g, DWORD i)
{
    ScreenVertex v;
    if (g.transformed) {
        ScreenFromTL(g.tl[i], g.zBias, g.projector.perspective, &v);
    } else {
        // A point has no extent to cut, so being outside any one plane drops it.
        if (g.codes[i]) {
            return;
        }
        Project(g.projector, g.clip[i], g.zBias, &v);
    }
    if (Finite(v) && InsideGuard(g.emit.state, v)) {
        RasterQueuePoint(g.emit.d->queue, &v, g.emit.state);
    }
}

// Checks the arguments, takes a state snapshot, brings each vertex to screen space once, then
// walks the primitive type and hands the pieces to the queue. The checks come before the snapshot,
// so a refused call records nothing. Vertices reach the queue from locals and from scratch memory
// that the next draw overwrites, so the queue has to copy what it needs.
HRESULT Draw(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
             DWORD vertexCount, const WORD* indices, DWORD indexCount)
{
    if (!d->inScene) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) {
        return D3DERR_INVALIDPRIMITIVETYPE;
    }
    if (vertexType < D3DVT_VERTEX || vertexType > D3DVT_TLVERTEX) {
        return D3DERR_INVALIDVERTEXTYPE;
    }
    if (!vertices || vertexCount > MAX_VERTICES || (indices == nullptr && indexCount != 0)) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD count = indices ? indexCount : vertexCount;
    static_assert(MAX_VERTICES <= 0xFFFF, "vertex numbers fit the 16-bit lanes");
    if (indices && indexCount) {
        if (vertexCount == 0) {
            return DDERR_INVALIDPARAMS;
        }
        // Eight at a time: an index beyond the last vertex leaves something after subtracting the
        // last vertex's number with saturation.
        const __m128i last = _mm_set1_epi16(static_cast<short>(vertexCount - 1));
        __m128i beyond = _mm_setzero_si128();
        DWORD i = 0;
        for (; i + 8 <= indexCount; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i));
            beyond = _mm_or_si128(beyond, _mm_subs_epu16(v, last));
        }
        // With 4 vertices last is 3, so index 3 leaves 0 and index 5 leaves 2. A lane of beyond
        // stays zero only if all its indices were in range, and 0xFFFF means that all eight lanes
        // are zero.
        bool bad = _mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF;
        // The up to seven indices left over are compared one at a time.
        for (; i < indexCount; i++) {
            bad |= indices[i] >= vertexCount;
        }
        if (bad) {
            return DDERR_INVALIDPARAMS;
        }
    }
    // An empty draw succeeds even when no viewport is set, because the snapshot has not been asked
    // for yet.
    if (count == 0 || vertexCount == 0) {
        return D3D_OK;
    }
    HRESULT error = D3D_OK;
    const DrawState* state = SnapshotState(d, &error);
    if (!state) {
        return error;
    }
    GeometryCall g = {};
    g.emit.d = d;
    g.emit.state = state;
    g.emit.fill = Sanitize(d->renderState[D3DRENDERSTATE_FILLMODE], 1, 3, D3DFILL_SOLID);
    g.emit.cull = Sanitize(d->renderState[D3DRENDERSTATE_CULLMODE], 1, 3, D3DCULL_NONE);
    g.emit.flat = d->renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
    g.projector = MakeProjector(d->current->state->viewport, state->perspective);
    // The bias is capped at 16 units, which moves depth by 16 / 32768, about 0.0005.
    g.zBias = static_cast<float>(d->renderState[D3DRENDERSTATE_ZBIAS] > 16 ? 16 : d->renderState[D3DRENDERSTATE_ZBIAS]) *
              Z_BIAS_STEP;
    g.transformed = vertexType == D3DVT_TLVERTEX;
    // Clip vertices, projected vertices and outcodes share one scratch block.
    size_t need = static_cast<size_t>(vertexCount) * (sizeof(ClipVertex) + sizeof(ScreenVertex) + sizeof(int) + 1);
    // The old contents are not needed, so the block is freed before the larger one is allocated.
    // On failure the capacity goes back to 0, and the next draw tries again instead of using a
    // null block.
    if (need > d->clipCapacity) {
        MemFree(d->clipVertices);
        d->clipVertices = static_cast<ClipVertex*>(MemAlloc(need));
        d->clipCapacity = d->clipVertices ? need : 0;
        if (!d->clipVertices) {
            return DDERR_OUTOFMEMORY;
        }
    }
    // The parts follow one another as clip vertices, screen vertices, outcodes and one byte per
    // vertex. The bytes come last so that the floats and ints before them stay aligned. The sum in
    // need has to change with this layout.
    ScreenVertex* screen = reinterpret_cast<ScreenVertex*>(d->clipVertices + vertexCount);
    int* codes = reinterpret_cast<int*>(screen + vertexCount);
    uint8_t* direct = reinterpret_cast<uint8_t*>(codes + vertexCount);
    g.screen = screen;
    g.direct = direct;
    // Flat colours and other fill modes need per-triangle work, so they switch the direct path off
    // for the whole call.
    g.directSolid = !g.emit.flat && g.emit.fill == D3DFILL_SOLID;
    if (g.transformed) {
        g.tl = static_cast<const D3DTLVERTEX*>(vertices);
        for (DWORD i = 0; i < vertexCount; i++) {
            // Results are stored for every vertex, even if a primitive never uses it; a position
            // that is not finite or lies too far out only clears its direct flag.
            ScreenFromTL(g.tl[i], g.zBias, g.projector.perspective, &screen[i]);
            direct[i] = Finite(screen[i]) && InsideGuard(state, screen[i]);
        }
    } else {
        ProcessVertices(d, vertexType, vertices, vertexCount, d->clipVertices);
        for (DWORD i = 0; i < vertexCount; i++) {
            codes[i] = Outcode(g.projector.volume, d->clipVertices[i].pos);
            direct[i] = 0;
            // A vertex outside the volume may have a w of zero or below, so it is not projected
            // here. Its screen entry stays unset and its flag 0 keeps EmitTriangle from reading
            // it.
            if (codes[i] == 0) {
                Project(g.projector, d->clipVertices[i], g.zBias, &screen[i]);
                direct[i] = Finite(screen[i]) && InsideGuard(state, screen[i]);
            }
        }
        g.clip = d->clipVertices;
        g.codes = codes;
    }
    // Hides the difference between indexed and plain calls from the loops below. The indices were
    // checked against vertexCount above, so no test is needed here.
    auto at = [&](DWORD i) { return indices ? static_cast<DWORD>(indices[i]) : i; };
    bool last = state->lastPixel;
    switch (type) {
    case D3DPT_POINTLIST:
        for (DWORD i = 0; i < count; i++) {
            EmitPoint(g, at(i));
        }
        break;
    case D3DPT_LINELIST:
        for (DWORD i = 0; i + 1 < count; i += 2) {
            EmitLine(g, at(i), at(i + 1), last);
        }
        break;
    case D3DPT_LINESTRIP:
        // Inner joints are drawn once, by the segment that starts there.
        for (DWORD i = 0; i + 1 < count; i++) {
            EmitLine(g, at(i), at(i + 1), last && i + 2 == count);
        }
        break;
    case D3DPT_TRIANGLELIST:
        // Written as i + 2 < count because count is unsigned and count - 2 would wrap for a single
        // vertex. Vertices left over after the last full triangle are ignored.
        for (DWORD i = 0; i + 2 < count; i += 3) {
            EmitTriangle(g, at(i), at(i + 1), at(i + 2), at(i));
        }
        break;
    case D3DPT_TRIANGLESTRIP:
        for (DWORD i = 0; i + 2 < count; i++) {
            // Each step of a strip reverses the winding, so odd triangles swap their first two
            // vertices. Vertices 0 to 3 give (0,1,2) and (2,1,3), and both keep the strip's own
            // first vertex, 0 and 1, as the provoking one.
            if (i & 1) {
                EmitTriangle(g, at(i + 1), at(i), at(i + 2), at(i));
            } else {
                EmitTriangle(g, at(i), at(i + 1), at(i + 2), at(i));
            }
        }
        break;
    case D3DPT_TRIANGLEFAN:
        // The shared vertex 0 goes last, which keeps the winding and makes vertex i the provoking
        // one. Five vertices give (1,2,0), (2,3,0) and (3,4,0).
        for (DWORD i = 1; i + 1 < count; i++) {
            EmitTriangle(g, at(i), at(i + 1), at(0), at(i));
        }
        break;
    }
    return D3D_OK;
}

}  // namespace

HRESULT IDirect3DDevice2::DrawPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, LPVOID vertices, DWORD count,
                                        DWORD)
{
    return Draw(state, type, vertexType, vertices, count, nullptr, 0);
}

HRESULT IDirect3DDevice2::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, LPVOID vertices,
                                               DWORD vertexCount, WORD* indices, DWORD indexCount, DWORD)
{
    // Draw takes a null index pointer to mean a plain call, so without this test the vertices
    // would be drawn in order.
    if (!indices) {
        return DDERR_INVALIDPARAMS;
    }
    return Draw(state, type, vertexType, vertices, vertexCount, indices, indexCount);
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
    // An attached viewport is also referenced by its device, so the count normally reaches zero
    // only after it has been detached.
    ULONG left = --state->refCount;
    if (left == 0) {
        MemFree(state);
        MemFree(this);
    }
    return left;
}

HRESULT IDirect3DViewport2::SetViewport2(D3DVIEWPORT2* data)
{
    // The negated comparisons refuse NaN as well as bad values. MakeProjector divides by the clip
    // sizes and the depth range and relies on these checks, and the 65535 limits keep the later
    // casts to int in range.
    if (!data || data->dwSize != sizeof(D3DVIEWPORT2) || data->dwWidth == 0 || data->dwHeight == 0 ||
        !(data->dvClipWidth > 0.0f) || !(data->dvClipHeight > 0.0f) || !(data->dvMaxZ > data->dvMinZ) ||
        !std::isfinite(data->dvClipX) || !std::isfinite(data->dvClipY) || !std::isfinite(data->dvClipWidth) ||
        !std::isfinite(data->dvClipHeight) || data->dwX > 65535 || data->dwY > 65535 || data->dwWidth > 65535 ||
        data->dwHeight > 65535) {
        return DDERR_INVALIDPARAMS;
    }
    // Work already recorded on the device is finished under the old viewport before the data
    // changes.
    if (state->device) {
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
    // Handle 0 removes the background. The material may still be released later, so Clear looks
    // the handle up again and copes with finding nothing.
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

// Records one clear command per rectangle, cut to the part of the viewport that lies on the
// target. It does not need an open scene. With a count of 0 the call succeeds and clears nothing.
HRESULT IDirect3DViewport2::Clear(DWORD count, D3DRECT* rects, DWORD flags)
{
    if (!state->device) {
        return D3DERR_VIEWPORTHASNODEVICE;
    }
    if (!state->viewportSet) {
        return D3DERR_VIEWPORTDATANOTSET;
    }
    if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER))) {
        return DDERR_INVALIDPARAMS;
    }
    D3DDeviceState* d = state->device->state;
    if (d->target->lost) {
        return DDERR_SURFACELOST;
    }
    // The clear draws through the device's own state snapshot, against this viewport.
    const D3DMATERIAL* m = MaterialForHandle(state->background);
    // The background texture matters only when the colour is cleared, so a depth-only clear does
    // not touch it.
    IDirectDrawSurface* tex = m && (flags & D3DCLEAR_TARGET) ? SurfaceForTextureHandle(m->hTexture) : nullptr;
    // SnapshotState makes this check only for the texture in the render state, so the background
    // needs its own, before the new state is taken from the queue.
    if (tex && TextureOutdated(tex)) {
        BeforeSurfaceAccess(tex);
    }
    IDirect3DViewport2* saved = d->current;
    // SnapshotState reads the viewport from current. The old value is put back before the result
    // is tested, so a failure does not leave this viewport selected.
    d->current = this;
    HRESULT error = D3D_OK;
    const DrawState* s = SnapshotState(d, &error);
    d->current = saved;
    if (!s) {
        return error;
    }
    ClearCommand c = {};
    c.target = (flags & D3DCLEAR_TARGET) != 0;
    // Clearing depth is silently left out when the target has no usable z-buffer.
    c.depth = (flags & D3DCLEAR_ZBUFFER) != 0 && s->depth;
    c.colour = m ? ColourValueToArgb(m->diffuse) : 0;
    c.background = nullptr;
    if (c.target) {
        if (tex) {
            c.background = UseTexture(tex);
            if (c.background) {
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
        // The right and bottom limits become exclusive by adding 1, so x1 = 0 and x2 = 639 cover
        // 640 columns. The sum is made in 64 bits so that the largest x2 does not overflow.
        int64_t right = static_cast<int64_t>(r.x2) + 1 < s->clipRight ? static_cast<int64_t>(r.x2) + 1 : s->clipRight;
        int64_t bottom = static_cast<int64_t>(r.y2) + 1 < s->clipBottom ? static_cast<int64_t>(r.y2) + 1 : s->clipBottom;
        // A rectangle that is reversed or lies outside the viewport has nothing left and is
        // skipped, while the others are still cleared.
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
        // Recorded work runs while the material still exists, and the handle is dropped before the
        // memory goes, so no lookup can reach a freed material.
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
    // Handles are shared by all devices, so work recorded on any of them is finished before the
    // values change.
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
    // The number is taken on the first request and kept, so a material has one handle for all
    // devices; the device argument is only checked for null.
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
    // Requests for other interfaces, IUnknown included, go to the surface, so texture and surface
    // answer as one object. The reference is counted on the surface in both cases.
    if (IsEqualGUID(iid, IID_IDirect3DTexture2)) {
        surface->AddRef();
        *out = this;
        return D3D_OK;
    }
    return surface->QueryInterface(iid, out);
}

ULONG IDirect3DTexture2::AddRef() { return surface->AddRef(); }

ULONG IDirect3DTexture2::Release() { return surface->Release(); }

HRESULT IDirect3DTexture2::GetHandle(IDirect3DDevice2* device, D3DTEXTUREHANDLE* handle)
{
    if (!device || !handle) {
        return DDERR_INVALIDPARAMS;
    }
    // The surface keeps no handle of its own, so the table is searched first; otherwise each call
    // would use up another entry for the same surface.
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

// Copies the pixels of source into this texture without any conversion, so the formats and level
// sizes must match. Everything is checked before the first byte is copied, and a refused call
// leaves the destination as it was.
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
    if (a.dwRGBBitCount != b.dwRGBBitCount || a.dwRBitMask != b.dwRBitMask || a.dwGBitMask != b.dwGBitMask ||
        a.dwBBitMask != b.dwBBitMask || a.dwRGBAlphaBitMask != b.dwRGBAlphaBitMask ||
        (a.dwFlags & DDPF_PALETTEINDEXED8) != (b.dwFlags & DDPF_PALETTEINDEXED8)) {
        return D3DERR_TEXTURE_LOAD_FAILED;
    }
    // Level for level while both chains go on; every pair must have one size.
    for (IDirectDrawSurface *d = dst, *s = src; d && s; d = d->mipNext, s = s->mipNext) {
        // The walk ends with the shorter chain: a source of 64, 32 and 16 and a destination of 64
        // and 32 match on two levels, and the third is ignored.
        if (d->desc.dwWidth != s->desc.dwWidth || d->desc.dwHeight != s->desc.dwHeight) {
            return D3DERR_TEXTURE_LOAD_FAILED;
        }
    }
    // Recorded draws on any device may still use the old pixels, so they have to run before the
    // copy.
    FlushAllDevices();
    for (IDirectDrawSurface *d = dst, *s = src; d && s; d = d->mipNext, s = s->mipNext) {
        std::memcpy(d->memory, s->memory, static_cast<size_t>(d->desc.lPitch) * d->desc.dwHeight);
        // Each copied level counts as changed on its own.
        d->version++;
    }
    // The source's palette is adopted only by a palettized texture that has none, so one the
    // program has already set is kept.
    if (src->palette && (dst->desc.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED8) && !dst->palette) {
        dst->SetPalette(src->palette);
    }
    return D3D_OK;
}

HRESULT IDirect3DTexture2::PaletteChanged(DWORD, DWORD)
{
    // The range of changed entries is not used; the whole surface counts as changed.
    surface->version++;
    return D3D_OK;
}

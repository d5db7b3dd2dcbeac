// Direct3D device set-up and teardown: the device list of the display settings, the choice of
// device type, the z-buffer, device and viewport, the projection, the device's limits and
// texture formats, and the tables and caches that live as long as the device.
#include "render/render_local.h"

#include "base/base.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

RenderCoreState RenderCore;

namespace {

// The device list and the choices around it. The list is written by EnumDirect3DDevices (the
// display settings, once per DirectDraw device) and lives for the run; the mask by the shell;
// the chosen entry by each set-up; the game's entry points by whoever registers them.
struct DeviceChoiceState {
    Direct3DDeviceInfo devices[MAX_DIRECT3D_DEVICES];
    int count;
    uint32_t typeMask = DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB;
    Direct3DDeviceInfo chosen;
    bool haveChosen;
    int (*gameStart)();
    int (*gameEnd)();
    bool fallbackReported;
    bool havePreferred;
    GUID preferred;
};

DeviceChoiceState Devices;

// The projection: x and y scaled by 2 over w = z, and depth 1 - 1/z,
// 0 at view distance 1 and nearing 1 far away.
const Matrix4 PROJECTION = {{
    {2.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 2.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 1.0f, 1.0f},
    {0.0f, 0.0f, -1.0f, 0.0f},
}};

HRESULT AppendDevice(GUID* guid, char* description, char* name, D3DDEVICEDESC* hardware, D3DDEVICEDESC* software,
                     LPVOID)
{
    if (Devices.count >= MAX_DIRECT3D_DEVICES) {
        return D3DENUMRET_CANCEL;
    }
    Direct3DDeviceInfo* entry = &Devices.devices[Devices.count++];
    std::memset(entry, 0, sizeof *entry);
    if (guid) {
        entry->guid = *guid;
    }
    CopyString(entry->description, sizeof entry->description, description ? description : "");
    CopyString(entry->name, sizeof entry->name, name ? name : "");
    if (hardware) {
        entry->hardwareDesc = *hardware;
    }
    if (software) {
        entry->softwareDesc = *software;
    }
    return D3DENUMRET_OK;
}

HRESULT AppendTextureFormat(DDSURFACEDESC* format, LPVOID)
{
    RenderCoreState& rc = RenderCore;
    if (rc.textureFormatCount >= MAX_TEXTURE_FORMATS) {
        return D3DENUMRET_CANCEL;
    }
    rc.textureFormats[rc.textureFormatCount++] = *format;
    return D3DENUMRET_OK;
}

Direct3DDeviceInfo* FindPreferred()
{
    for (int i = 0; Devices.havePreferred && i < Devices.count; i++) {
        if (IsEqualGUID(Devices.devices[i].guid, Devices.preferred)) {
            return &Devices.devices[i];
        }
    }
    return nullptr;
}

// The trial device only answers its capabilities and is released again.
bool TryDevice(Direct3DDeviceInfo* entry, IDirectDrawSurface* target)
{
    IDirect3DDevice2* trial = nullptr;
    if (FAILED(RenderCore.direct3D->CreateDevice(entry->guid, target, &trial))) {
        return false;
    }
    entry->hardwareDesc.dwSize = sizeof entry->hardwareDesc;
    entry->softwareDesc.dwSize = sizeof entry->softwareDesc;
    HRESULT hr = trial->GetCaps(&entry->hardwareDesc, &entry->softwareDesc);
    trial->Release();
    return SUCCEEDED(hr);
}

// A device the list offered first that could not be made, said once a run, with the one drawing
// instead.
void ReportFallback(const Direct3DDeviceInfo* refused, const char* why, const Direct3DDeviceInfo* taken)
{
    if (Devices.fallbackReported) {
        return;
    }
    Devices.fallbackReported = true;
    std::fprintf(stderr, "%s: %s: %s; drawing with %s instead\n", program_invocation_short_name, refused->description,
                 why[0] ? why : "it could not be started", taken->description);
}

// Tries the device types of the mask in order, the hardware type with every hardware device of
// the list in the list's order (the GPU device first where it is listed first); the entry whose
// device could be made, or null.
Direct3DDeviceInfo* ChooseDevice(IDirectDrawSurface* target)
{
    static const struct {
        uint32_t bit;
        const GUID* guid;
    } TYPES[] = {
        {DEVICE_TYPE_HARDWARE, &IID_IDirect3DHALDevice},
        {DEVICE_TYPE_RGB, &IID_IDirect3DRGBDevice},
        {DEVICE_TYPE_MMX, &IID_IDirect3DMMXDevice},
        {DEVICE_TYPE_RAMP, &IID_IDirect3DRampDevice},
    };
    const Direct3DDeviceInfo* refused = nullptr;
    char why[256] = {};
    Direct3DDeviceInfo* taken = nullptr;
    for (const auto& type : TYPES) {
        if (!(Devices.typeMask & type.bit)) {
            continue;
        }
        // The preferred device first (as number -1), then the list in order.
        for (int i = -1; i < Devices.count && !taken; i++) {
            Direct3DDeviceInfo* entry = i < 0 ? FindPreferred() : &Devices.devices[i];
            if (!entry || (i >= 0 && entry == FindPreferred())) {
                continue;
            }
            bool ofType = type.bit == DEVICE_TYPE_HARDWARE ? entry->hardwareDesc.dcmColorModel != 0
                                                            : IsEqualGUID(entry->guid, *type.guid);
            if (!ofType) {
                continue;
            }
            ClearFailure();
            if (TryDevice(entry, target)) {
                taken = entry;
            } else if (!refused) {
                refused = entry;
                CopyString(why, sizeof why, FailureReason());
            }
        }
        if (taken) {
            break;
        }
    }
    if (refused && taken) {
        ReportFallback(refused, why, taken);
    }
    return taken;
}

// The limits the texture table works within; false for a hardware device that cannot blend.
bool ReadDeviceLimits(const Direct3DDeviceInfo* entry)
{
    RenderCoreState& rc = RenderCore;
    const D3DDEVICEDESC& hw = entry->hardwareDesc;
    rc.hardware = hw.dcmColorModel != 0;
    if (!rc.hardware) {
        rc.minTextureWidth = 1;
        rc.minTextureHeight = 1;
        rc.maxTextureWidth = 2048;
        rc.maxTextureHeight = 2048;
        rc.mipCapable = false;
        return true;
    }
    auto orDefault = [](DWORD v, int32_t fallback) { return v == 0 ? fallback : static_cast<int32_t>(v); };
    rc.minTextureWidth = orDefault(hw.dwMinTextureWidth, 1);
    rc.minTextureHeight = orDefault(hw.dwMinTextureHeight, 1);
    rc.maxTextureWidth = orDefault(hw.dwMaxTextureWidth, 256);
    rc.maxTextureHeight = orDefault(hw.dwMaxTextureHeight, 256);
    rc.mipCapable = (hw.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPLINEAR) != 0;
    return hw.dpcTriCaps.dwSrcBlendCaps != 0 && hw.dpcTriCaps.dwDestBlendCaps != 0;
}

bool CreateZBuffer(const D3DDEVICEDESC* inUse, const DDSURFACEDESC* target)
{
    RenderCoreState& rc = RenderCore;
    DWORD depths = inUse->dwDeviceZBufferBitDepth;
    DWORD bits = (depths & DDBD_32) ? 32 : (depths & DDBD_24) ? 24 : (depths & DDBD_16) ? 16 : (depths & DDBD_8) ? 8 : 0;
    if (bits == 0) {
        return false;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_ZBUFFERBITDEPTH;
    desc.dwWidth = target->dwWidth;
    desc.dwHeight = target->dwHeight;
    desc.dwZBufferBitDepth = bits;
    desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (rc.hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    return SUCCEEDED(rc.directDraw->CreateSurface(&desc, &rc.zBuffer, nullptr)) &&
           SUCCEEDED(rc.backBuffer->AddAttachedSurface(rc.zBuffer));
}

// Makes the new viewport the device's only current one.
bool InstallViewport()
{
    RenderCoreState& rc = RenderCore;
    if (FAILED(rc.direct3D->CreateViewport(&rc.viewport, nullptr))) {
        return false;
    }
    IDirect3DViewport2* current = nullptr;
    HRESULT hr = rc.device->GetCurrentViewport(&current);
    if (hr != D3DERR_NOCURRENTVIEWPORT) {
        if (FAILED(hr)) {
            return false;
        }
        rc.device->DeleteViewport(current);
        current->Release();
    }
    return SUCCEEDED(rc.device->AddViewport(rc.viewport)) && SUCCEEDED(rc.device->SetCurrentViewport(rc.viewport));
}

// The clip volume keeps the pixels square: x from -1 to 1, y over the same scale.
bool SetViewportVolume(DWORD width, DWORD height)
{
    D3DVIEWPORT2 vp = {};
    vp.dwSize = sizeof vp;
    vp.dwX = 0;
    vp.dwY = 0;
    vp.dwWidth = width;
    vp.dwHeight = height;
    float aspect = static_cast<float>(height) / static_cast<float>(width);
    vp.dvClipX = -1.0f;
    vp.dvClipY = aspect;
    vp.dvClipWidth = 2.0f;
    vp.dvClipHeight = 2.0f * aspect;
    vp.dvMinZ = 0.0f;
    vp.dvMaxZ = 1.0f;
    return SUCCEEDED(RenderCore.viewport->SetViewport2(&vp));
}

// Some devices cannot draw textures that are not square; they refuse a handle for a 64 x 32 one.
bool ProbeSquareTextures()
{
    RenderCoreState& rc = RenderCore;
    rc.squareTextures = false;
    int probe = CreateTextureLevel(-1, 0, 64, 32, 16, 1, 0);
    if (!TextureLevelValid(probe, 0)) {
        return false;
    }
    if (GetTextureHandle(probe, 0) == TEXTURE_HANDLE_FAILED) {
        rc.squareTextures = true;
    }
    ReleaseTextureLevel(probe, 0);
    return true;
}

} // namespace

int SetDeviceTypeMask(uint32_t mask)
{
    if ((mask & 0xF) == 0) {
        return 0;
    }
    Devices.typeMask = mask;
    return 1;
}

void SetPreferredDevice(const GUID* guid)
{
    Devices.havePreferred = guid != nullptr;
    Devices.preferred = guid ? *guid : GUID{};
}

int EnumDirect3DDevicesOf(GUID* directDrawGuid)
{
    IDirectDraw* directDraw = nullptr;
    if (FAILED(DirectDrawCreate(directDrawGuid, &directDraw, nullptr))) {
        return 0;
    }
    IDirectDraw2* directDraw2 = nullptr;
    IDirect3D2* direct3D = nullptr;
    bool ok = SUCCEEDED(directDraw->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&directDraw2))) &&
              SUCCEEDED(directDraw2->QueryInterface(IID_IDirect3D2, reinterpret_cast<LPVOID*>(&direct3D)));
    if (ok) {
        Devices.count = 0;
        ok = SUCCEEDED(direct3D->EnumDevices(AppendDevice, nullptr));
    }
    if (direct3D) {
        direct3D->Release();
    }
    if (directDraw2) {
        directDraw2->Release();
    }
    directDraw->Release();
    return ok ? 1 : 0;
}

int Direct3DDeviceCount() { return Devices.count; }

Direct3DDeviceInfo* Direct3DDevices() { return Devices.devices; }

const Direct3DDeviceInfo* ChosenDirect3DDevice() { return Devices.haveChosen ? &Devices.chosen : nullptr; }

void SetGameCallbacks(int (*gameStart)(), int (*gameEnd)())
{
    Devices.gameStart = gameStart;
    Devices.gameEnd = gameEnd;
}

int StartDevice(IDirectDraw2* directDraw, IDirectDrawSurface* primary, IDirectDrawSurface* backBuffer,
                IDirectDrawPalette* palette, HWND window)
{
    RenderCoreState& rc = RenderCore;
    rc.directDraw = directDraw;
    rc.primary = primary;
    rc.backBuffer = backBuffer;
    rc.palette = palette;
    if (!directDraw || !primary || !backBuffer) {
        return 0;
    }
    if (FAILED(directDraw->CreateClipper(0, &rc.clipper, nullptr)) || FAILED(rc.clipper->SetHWnd(0, window)) ||
        FAILED(primary->SetClipper(rc.clipper))) {
        return 0;
    }
    if (FAILED(directDraw->QueryInterface(IID_IDirect3D2, reinterpret_cast<LPVOID*>(&rc.direct3D)))) {
        return 0;
    }

    Direct3DDeviceInfo* entry = ChooseDevice(backBuffer);
    if (!entry) {
        return 0;
    }
    Devices.chosen = *entry;
    Devices.haveChosen = true;
    if (!ReadDeviceLimits(entry)) {
        return 0;
    }
    const D3DDEVICEDESC* inUse = rc.hardware ? &entry->hardwareDesc : &entry->softwareDesc;

    DDSURFACEDESC target = {};
    target.dwSize = sizeof target;
    if (FAILED(backBuffer->GetSurfaceDesc(&target)) || target.dwWidth == 0 || target.dwHeight == 0) {
        return 0;
    }
    if (!CreateZBuffer(inUse, &target)) {
        return 0;
    }
    if (FAILED(rc.direct3D->CreateDevice(entry->guid, backBuffer, &rc.device)) || !InstallViewport() ||
        !SetViewportVolume(target.dwWidth, target.dwHeight)) {
        return 0;
    }
    D3DRECT all = {0, 0, static_cast<LONG>(target.dwWidth) - 1, static_cast<LONG>(target.dwHeight) - 1};
    if (FAILED(rc.viewport->Clear(1, &all, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER))) {
        return 0;
    }
    Matrix4 projection = PROJECTION;
    rc.world = IdentityMatrix;
    rc.view = IdentityMatrix;
    if (FAILED(rc.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection)) ||
        FAILED(rc.device->SetTransform(D3DTRANSFORMSTATE_WORLD, &rc.world)) ||
        FAILED(rc.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &rc.view))) {
        return 0;
    }

    rc.textureFormatCount = 0;
    if (FAILED(rc.device->EnumTextureFormats(AppendTextureFormat, nullptr))) {
        return 0;
    }

    for (int32_t& v : rc.renderStates) {
        v = -1;
    }
    for (int32_t& v : rc.lightStates) {
        v = -1;
    }
    if (!AllocateTextureTable() || !AllocateMaterialTable()) {
        return 0;
    }
    if (!ProbeSquareTextures()) {
        return 0;
    }
    rc.staticLightCount = 0;
    return Devices.gameStart ? (Devices.gameStart() != 0 ? 1 : 0) : 1;
}

void SceneEnd()
{
    RenderCoreState& rc = RenderCore;
    if (Devices.gameEnd) {
        Devices.gameEnd();
    }
    rc.staticLightCount = 0;
    FreeMaterialTable();
    FreeTextureTable();
    if (rc.viewport) {
        rc.viewport->Release();
        rc.viewport = nullptr;
    }
    if (rc.zBuffer) {
        rc.zBuffer->Release();
        rc.zBuffer = nullptr;
    }
    if (rc.clipper) {
        rc.clipper->Release();
        rc.clipper = nullptr;
    }
    if (rc.device) {
        rc.device->Release();
        rc.device = nullptr;
    }
    if (rc.direct3D) {
        rc.direct3D->Release();
        rc.direct3D = nullptr;
    }
    rc.directDraw = nullptr;
    rc.primary = nullptr;
    rc.backBuffer = nullptr;
    rc.palette = nullptr;
    rc.textureFormatCount = 0;
}

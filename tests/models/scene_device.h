// A render core started on the DirectDraw and Direct3D stand-ins over a small memory back
// buffer: what model loading needs (material table, texture table, light states), no window.
#pragma once

#include "images/images.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "render/render.h"

namespace fixtures {

// Builds a render core step by step: DirectDraw, its IDirectDraw2 interface, a primary surface, a
// back buffer, then the device on top. A step that fails calls Stop, which releases whatever
// exists so far, so Start leaves nothing held when it returns false. There is no destructor: after
// a successful Start the owner must call Stop, and must do so before another Start, which would
// overwrite the held pointers.
struct SceneDevice {
    IDirectDraw2* directDraw = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawSurface* backBuffer = nullptr;

    bool Start(int width = 64, int height = 64)
    {
        // What the shell sets before anything loads a texture.
        TextureBitDepth = 32;
        DefaultAlphaBits = 1;
        // Nothing is drawn, so one rasterizer thread is plenty.
        D3DSetThreadCount(1);
        IDirectDraw* created = nullptr;
        if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
            return false;
        }
        HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&directDraw));
        // QueryInterface added its own reference, so the first interface can go whether or not the
        // query succeeded.
        created->Release();
        if (FAILED(hr) || FAILED(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
            Stop();
            return false;
        }
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        if (FAILED(directDraw->CreateSurface(&desc, &primary, nullptr))) {
            Stop();
            return false;
        }
        // Cleared so that nothing set for the primary surface carries over; the size has to be
        // filled in again.
        desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = 32;
        desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
        desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
        desc.ddpfPixelFormat.dwBBitMask = 0x000000FF;
        if (FAILED(directDraw->CreateSurface(&desc, &backBuffer, nullptr)) || !EnumDirect3DDevicesOf(nullptr)) {
            Stop();
            return false;
        }
        SetGameCallbacks(nullptr, nullptr);
        SetDeviceTypeMask(DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB);
        if (StartDevice(directDraw, primary, backBuffer, nullptr, nullptr) != 1) {
            Stop();
            return false;
        }
        return true;
    }

    void Stop()
    {
        // Ends the scene while the surfaces and DirectDraw still exist, then releases them in
        // reverse order of creation. Nulling each pointer makes a second Stop release nothing
        // twice.
        SceneEnd();
        if (backBuffer) {
            backBuffer->Release();
            backBuffer = nullptr;
        }
        if (primary) {
            primary->Release();
            primary = nullptr;
        }
        if (directDraw) {
            directDraw->Release();
            directDraw = nullptr;
        }
    }
};

} // namespace fixtures

// A render core started on the real DirectDraw and Direct3D stand-ins over a memory back buffer,
// with helpers to paint textures and read pixels back.
#pragma once

#include "render/render_local.h"

#include "base/base.h"
#include "display/display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace render_testing {

// The field order matters, because the constants below fill it by position: bits per pixel first,
// then the red, green, blue and alpha masks. MakeSurfaces copies the values unchanged into the
// surface description.
struct PixelFormat {
    DWORD bits, r, g, b, a;
};
constexpr PixelFormat TARGET_XRGB8888 = {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0};
// Red takes the top 5 bits, green the middle 6 and blue the low 5. ReadBackBuffer and Pixel step 4
// bytes per pixel, so they do not fit a target of this format.
constexpr PixelFormat TARGET_RGB565 = {16, 0xF800, 0x07E0, 0x001F, 0};

constexpr uint32_t BOTH_DEVICES = DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB;

// A refused query is recorded as a test failure, but the test goes on with whatever the
// description then holds, all zeros unless the call wrote to it.
inline DDSURFACEDESC LevelDesc(int slot, int level = 0)
{
    DDSURFACEDESC desc = {};
    EXPECT_EQ(GetTextureLevelDesc(slot, level, &desc), 1);
    return desc;
}

// The renderer's settings, callbacks, clock and device are globals, so SetUp and TearDown put them
// back around each test. The surfaces do not exist until the test calls Start or MakeSurfaces; the
// helpers that touch the back buffer, textures or device rely on that having succeeded.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRenderSettingDefaults();
        SetGameCallbacks(nullptr, nullptr);
        // A fixed tick keeps a test from depending on the time an earlier one left behind.
        Clock.tickTime = 1000;
    }

    void TearDown() override
    {
        // The scene ends first, while the test's refusals and device mask still apply; only then
        // are they reset for the next test.
        Stop();
        D3DSetRefusals(nullptr, static_cast<D3DRENDERSTATETYPE>(0));
        SetDeviceTypeMask(BOTH_DEVICES);
        SetGameCallbacks(nullptr, nullptr);
    }

    // DirectDraw, a windowed primary surface and a width x height back buffer.
    bool MakeSurfaces(int width, int height, PixelFormat format = TARGET_XRGB8888)
    {
        IDirectDraw* created = nullptr;
        if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
            return false;
        }
        // The queried interface holds its own reference, so the first one is released whether or
        // not the query worked.
        HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&directDraw));
        created->Release();
        if (FAILED(hr) || FAILED(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
            return false;
        }
        // Only the caps are given, as a primary surface takes its size and format from the
        // display.
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        if (FAILED(directDraw->CreateSurface(&desc, &primary, nullptr))) {
            return false;
        }
        // Cleared so that nothing from the primary's description carries over into this one. On a
        // failure here the earlier objects stay in the members, and Stop releases them.
        desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
        // DDSCAPS_3DDEVICE is what lets a Direct3D device use the surface as its render target.
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = format.bits;
        desc.ddpfPixelFormat.dwRBitMask = format.r;
        desc.ddpfPixelFormat.dwGBitMask = format.g;
        desc.ddpfPixelFormat.dwBBitMask = format.b;
        desc.ddpfPixelFormat.dwRGBAlphaBitMask = format.a;
        return SUCCEEDED(directDraw->CreateSurface(&desc, &backBuffer, nullptr));
    }

    // The surfaces, the device list and a started device of the given types.
    bool Start(int width, int height, uint32_t mask = BOTH_DEVICES, PixelFormat format = TARGET_XRGB8888)
    {
        // The surfaces come before the device list, and a failure in either skips the device
        // start. The mask is set after both, just before StartDevice.
        if (!MakeSurfaces(width, height, format) || !EnumDirect3DDevicesOf(nullptr)) {
            return false;
        }
        SetDeviceTypeMask(mask);
        return StartDevice(directDraw, primary, backBuffer, nullptr, nullptr) == 1;
    }

    // Ends the scene before releasing the surfaces it was started on, then lets go of DirectDraw
    // last. Each pointer is cleared once released, so a test may call this itself and TearDown can
    // call it again, also after a Start that failed halfway.
    void Stop()
    {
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

    // Fills a level's picture with colour(x, y) as 0xAARRGGBB; y counts surface rows.
    template <typename ColourAt>
    bool PaintLevel(int slot, int level, ColourAt colourAt)
    {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        if (!LockTextureLevel(slot, level, &desc)) {
            return false;
        }
        // Bytes per pixel: 4 for a 32-bit level, 2 for a 16-bit one.
        int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
        for (DWORD y = 0; y < desc.dwHeight; y++) {
            // Rows are lPitch bytes apart, which can be more than width times bytes per pixel.
            uint8_t* row = static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch;
            for (DWORD x = 0; x < desc.dwWidth; x++) {
                uint32_t pixel = ColorToPixel(&desc, colourAt(static_cast<int>(x), static_cast<int>(y)));
                // Copies the low bytes of the converted value, which come first in memory on a
                // little-endian machine; a 16-bit level takes two of the four.
                std::memcpy(row + x * bytes, &pixel, static_cast<size_t>(bytes));
            }
        }
        return UnlockTextureLevel(slot, level) == 1;
    }

    // A new 32-bit texture of one opaque colour.
    int SolidTexture(int width, int height, uint32_t rgb)
    {
        // Slot -1 asks for a new slot. Callers pass plain 0xRRGGBB, since the alpha byte is set to
        // 0xFF while painting, and get -1 if either the creation or the painting fails.
        int slot = CreateTextureLevel(-1, 0, width, height, 32, 8, 0);
        if (slot < 0 || !PaintLevel(slot, 0, [rgb](int, int) { return 0xFF000000u | rgb; })) {
            return -1;
        }
        return slot;
    }

    // The back buffer's pixels as 0xRRGGBB, row by row (32-bit target).
    std::vector<uint32_t> ReadBackBuffer()
    {
        std::vector<uint32_t> pixels;
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        if (FAILED(backBuffer->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
            ADD_FAILURE() << "back buffer lock refused";
            return pixels;
        }
        pixels.resize(static_cast<size_t>(desc.dwWidth) * desc.dwHeight);
        for (DWORD y = 0; y < desc.dwHeight; y++) {
            const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
            for (DWORD x = 0; x < desc.dwWidth; x++) {
                uint32_t pixel;
                std::memcpy(&pixel, row + x * 4, 4);
                // Drops the top byte, which carries no colour here, so results compare directly
                // with 0xRRGGBB.
                pixels[y * desc.dwWidth + x] = pixel & 0xFFFFFF;
            }
        }
        backBuffer->Unlock(nullptr);
        return pixels;
    }

    // Copies the whole back buffer on each call, so ReadBackBuffer suits many pixels better. Only
    // the final index is checked: at width 64, (3, 2) is index 131, but (64, 0) would give the
    // first pixel of row 1. The fallback 0xDEADBEEF cannot be a real pixel, as those have a zero
    // top byte.
    uint32_t Pixel(int x, int y)
    {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        backBuffer->GetSurfaceDesc(&desc);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        size_t at = static_cast<size_t>(y) * desc.dwWidth + static_cast<size_t>(x);
        return at < pixels.size() ? pixels[at] : 0xDEADBEEF;
    }

    // Fills the back buffer with one pixel value, so that anything not drawn shows.
    void FillBackBuffer(uint32_t pixel)
    {
        DDBLTFX fx = {};
        fx.dwSize = sizeof fx;
        // The fill value is written as it is, so it must already be in the target's pixel format.
        fx.dwFillColor = pixel;
        ASSERT_TRUE(SUCCEEDED(backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx)));
    }

    // Asks the device itself, so a test sees the state that reached it. A refused query fails the
    // test and normally leaves the marker 0xDEADBEEF as the result.
    uint32_t DeviceRenderState(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0xDEADBEEF;
        EXPECT_TRUE(SUCCEEDED(RenderCore.device->GetRenderState(state, &value)));
        return value;
    }

    uint32_t DeviceLightState(D3DLIGHTSTATETYPE state)
    {
        DWORD value = 0xDEADBEEF;
        EXPECT_TRUE(SUCCEEDED(RenderCore.device->GetLightState(state, &value)));
        return value;
    }

    // Each pointer owns one reference, which Stop gives back.
    IDirectDraw2* directDraw = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawSurface* backBuffer = nullptr;
};

} // namespace render_testing

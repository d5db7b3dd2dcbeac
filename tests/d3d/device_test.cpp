// The Direct3D object model: devices and their descriptions, viewports, states, materials and
// textures, and the errors the render core relies on.
#include "scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scene;

namespace {

// Googletest builds a new fixture for each test, so a test may detach the z-buffer, overwrite
// states or leave a background set without affecting the next one. The scene is built in SetUp and
// freed in TearDown; whatever else a test creates, it must release itself.
class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A fatal failure here skips the test body, but TearDown still runs, so FreeScene must
        // also cope with a scene that MakeScene failed to build.
        ASSERT_TRUE(MakeScene(s, 32, 32, 16, 16, true, false, &why)) << why;
    }
    void TearDown() override { FreeScene(s); }

    // Returns a surface whose one reference belongs to the caller. The check inside is EXPECT
    // because gtest's ASSERT macros only work in functions returning void; if creation fails, the
    // test is marked failed and the caller gets whatever pointer was left in t.
    IDirectDrawSurface* Texture(DWORD w, DWORD h, DWORD caps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY)
    {
        DDSURFACEDESC d = {};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = w, d.dwHeight = h;
        d.ddsCaps.dwCaps = caps;
        d.ddpfPixelFormat = TargetFormat(32, true);
        IDirectDrawSurface* t = nullptr;
        EXPECT_EQ(s.dd->CreateSurface(&d, &t, nullptr), DD_OK);
        return t;
    }

    Scene s;
};

TEST_F(Device, EnumeratesTheHardwareAndTheSoftwareRasterizer)
{
    // Holds copies by value, so the checks after the enumeration do not depend on the pointers the
    // callback was given still being valid.
    struct Found {
        GUID guid;
        std::string description;
        D3DDEVICEDESC hardware, software;
    };
    std::vector<Found> found;
    // The lambda captures nothing, which lets it convert to a plain function pointer; the result
    // vector travels through the context argument instead. Returning D3DENUMRET_OK asks for the
    // next device.
    auto callback = [](GUID* g, char* description, char*, D3DDEVICEDESC* hw, D3DDEVICEDESC* sw, LPVOID c) -> HRESULT {
        static_cast<std::vector<Found>*>(c)->push_back(Found{*g, description, *hw, *sw});
        return D3DENUMRET_OK;
    };
    ASSERT_EQ(s.d3d->EnumDevices(callback, &found), D3D_OK);
    // Fatal on purpose, since the checks below index both elements.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(found[0].guid, IID_IDirect3DHALDevice));
    EXPECT_EQ(found[0].description, "Kelvo Hardware Rasterizer");
    EXPECT_EQ(found[0].hardware.dcmColorModel, D3DCOLOR_RGB);
    // A zero colour model marks the half of the description that does not apply. The hardware
    // entry fills only its first half, and the software entry further down is the mirror image.
    EXPECT_EQ(found[0].software.dcmColorModel, 0u);
    EXPECT_TRUE(found[0].hardware.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPLINEAR);
    EXPECT_EQ(found[0].hardware.dpcTriCaps.dwSrcBlendCaps, 0x1FFFu);
    EXPECT_EQ(found[0].hardware.dwDeviceZBufferBitDepth, DDBD_16 | DDBD_24 | DDBD_32);
    EXPECT_EQ(found[0].hardware.dwMaxTextureWidth, 2048u);

    EXPECT_TRUE(IsEqualGUID(found[1].guid, IID_IDirect3DRGBDevice));
    EXPECT_EQ(found[1].description, "Kelvo Software Rasterizer");
    EXPECT_EQ(found[1].hardware.dcmColorModel, 0u);
    EXPECT_EQ(found[1].software.dcmColorModel, D3DCOLOR_RGB);
    EXPECT_FALSE(found[1].software.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPLINEAR);
    EXPECT_EQ(found[1].software.dwMinTextureWidth, 1u);

    D3DDEVICEDESC hw = {}, sw = {};
    // Both structures must carry their size before the call, as DirectX uses it to recognise the
    // structure's version.
    hw.dwSize = sw.dwSize = sizeof(D3DDEVICEDESC);
    // The fixture's device must report the same pattern as the first enumerated entry: hardware
    // half filled, software half empty.
    ASSERT_EQ(s.device->GetCaps(&hw, &sw), D3D_OK);
    EXPECT_EQ(hw.dcmColorModel, D3DCOLOR_RGB);
    EXPECT_EQ(sw.dcmColorModel, 0u);
}

TEST_F(Device, OnlyTheTwoDevicesOnThreeDTargetsCanBeCreated)
{
    IDirect3DDevice2* d = nullptr;
    // Any error code is accepted for these two device types; only success would fail the test.
    EXPECT_NE(s.d3d->CreateDevice(IID_IDirect3DMMXDevice, s.target, &d), D3D_OK);
    EXPECT_NE(s.d3d->CreateDevice(IID_IDirect3DRampDevice, s.target, &d), D3D_OK);
    // This surface is a texture without the 3D device capability, so even a supported device type
    // must refuse it as a target.
    IDirectDrawSurface* plain = Texture(8, 8);
    EXPECT_EQ(s.d3d->CreateDevice(IID_IDirect3DRGBDevice, plain, &d), DDERR_INVALIDCAPS);
    plain->Release();
    // A device needs no z-buffer to be created.
    ASSERT_EQ(s.target->DeleteAttachedSurface(0, s.z), D3D_OK);
    ASSERT_EQ(s.d3d->CreateDevice(IID_IDirect3DRGBDevice, s.target, &d), D3D_OK);
    d->Release();
}

TEST_F(Device, TextureFormatsComeInTheirOrder)
{
    std::vector<DDPIXELFORMAT> formats;
    auto callback = [](DDSURFACEDESC* d, LPVOID c) -> HRESULT {
        static_cast<std::vector<DDPIXELFORMAT>*>(c)->push_back(d->ddpfPixelFormat);
        return D3DENUMRET_OK;
    };
    ASSERT_EQ(s.device->EnumTextureFormats(callback, &formats), D3D_OK);
    ASSERT_EQ(formats.size(), 6u);
    // Each row holds bit count, red mask and alpha mask, and the row order is part of what is
    // tested. For example, {16, 0x7C00, 0x8000} is a format with five red bits below a single
    // alpha bit, while a zero alpha mask means no alpha. Green and blue masks are not compared.
    const DWORD expect[6][3] = {{16, 0xF800, 0}, {16, 0x7C00, 0x8000}, {16, 0x0F00, 0xF000},
                                {32, 0xFF0000, 0xFF000000u}, {32, 0xFF0000, 0}, {8, 0xE0, 0}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(formats[i].dwRGBBitCount, expect[i][0]) << i;
        EXPECT_EQ(formats[i].dwRBitMask, expect[i][1]) << i;
        EXPECT_EQ(formats[i].dwRGBAlphaBitMask, expect[i][2]) << i;
    }
}

TEST_F(Device, CurrentViewportAnswersWhenNoneIsSet)
{
    IDirect3DDevice2* d = nullptr;
    ASSERT_EQ(s.d3d->CreateDevice(IID_IDirect3DHALDevice, s.target, &d), D3D_OK);
    // Starts as a non-null dummy that must never be dereferenced, so the null check below proves
    // that the failing call itself cleared the output.
    IDirect3DViewport2* vp = reinterpret_cast<IDirect3DViewport2*>(1);
    EXPECT_EQ(d->GetCurrentViewport(&vp), D3DERR_NOCURRENTVIEWPORT);
    EXPECT_EQ(vp, nullptr);
    IDirect3DViewport2* mine = nullptr;
    ASSERT_EQ(s.d3d->CreateViewport(&mine, nullptr), D3D_OK);
    EXPECT_EQ(d->SetCurrentViewport(mine), DDERR_INVALIDPARAMS);  // not added yet
    ASSERT_EQ(d->AddViewport(mine), D3D_OK);
    ASSERT_EQ(d->SetCurrentViewport(mine), D3D_OK);
    ASSERT_EQ(d->GetCurrentViewport(&vp), D3D_OK);
    EXPECT_EQ(vp, mine);
    // GetCurrentViewport hands out a reference of its own, which is given back here; the one from
    // CreateViewport stays in mine.
    vp->Release();
    // Removing the viewport from the device must also end its role as the current one. The object
    // itself lives on through mine.
    ASSERT_EQ(d->DeleteViewport(mine), D3D_OK);
    EXPECT_EQ(d->GetCurrentViewport(&vp), D3DERR_NOCURRENTVIEWPORT);
    mine->Release();
    d->Release();
}

TEST_F(Device, StatesAreStoredByTheirNumbers)
{
    for (DWORD state = 1; state < D3D_RENDERSTATE_COUNT; state++) {
        // Every state gets a different value, so a write landing in the wrong slot would show. The
        // values are not checked for meaning, only stored.
        ASSERT_EQ(s.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), state * 3 + 1), D3D_OK);
    }
    // Texture address sets both of its halves.
    s.device->SetRenderState(D3DRENDERSTATE_TEXTUREADDRESS, D3DTADDRESS_CLAMP);
    DWORD v = 0;
    s.device->GetRenderState(D3DRENDERSTATE_ZBIAS, &v);
    // D3DRENDERSTATE_ZBIAS is number 47, so the loop left 47 * 3 + 1 = 142 in it.
    EXPECT_EQ(v, 47u * 3 + 1);
    s.device->GetRenderState(D3DRENDERSTATE_TEXTUREADDRESSV, &v);
    // The loop's values all leave remainder 1 when divided by 3, and D3DTADDRESS_CLAMP is 3, so
    // this value can only come from the combined address state set after the loop.
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(s.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(0), 1), DDERR_INVALIDPARAMS);
    EXPECT_EQ(s.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(128), 1), DDERR_INVALIDPARAMS);
    ASSERT_EQ(s.device->SetLightState(D3DLIGHTSTATE_AMBIENT, 0x202020), D3D_OK);
    s.device->GetLightState(D3DLIGHTSTATE_AMBIENT, &v);
    EXPECT_EQ(v, 0x202020u);
    Matrix4 m = TranslationMatrix(1, 2, 3), got;
    ASSERT_EQ(s.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &m), D3D_OK);
    s.device->GetTransform(D3DTRANSFORMSTATE_VIEW, &got);
    // Direct3D multiplies row vectors, so the translation sits in the fourth row and its z part,
    // 3, is at m[3][2].
    EXPECT_EQ(got.m[3][2], 3.0f);
}

TEST_F(Device, DrawingNeedsASceneAValidCallAndIndicesInRange)
{
    std::vector<D3DTLVERTEX> v = {TL(0, 0, 0.5f, ~0u), TL(8, 0, 0.5f, ~0u), TL(0, 8, 0.5f, ~0u)};
    EXPECT_EQ(DrawTL(s, D3DPT_TRIANGLELIST, v), D3DERR_SCENE_NOT_IN_SCENE);
    ASSERT_EQ(s.device->BeginScene(), D3D_OK);
    EXPECT_EQ(s.device->BeginScene(), D3DERR_SCENE_IN_SCENE);
    EXPECT_EQ(s.device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(7), D3DVT_TLVERTEX, v.data(), 3, 0),
              D3DERR_INVALIDPRIMITIVETYPE);
    EXPECT_EQ(s.device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<D3DVERTEXTYPE>(4), v.data(), 3, 0),
              D3DERR_INVALIDVERTEXTYPE);
    // 65536 is one more than a WORD can count. The call must fail before reading vertices, because
    // v holds only three.
    EXPECT_EQ(s.device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 65536, 0), DDERR_INVALIDPARAMS);
    // With three vertices the valid indices are 0 to 2, so 3 is the smallest one out of range.
    WORD bad[3] = {0, 1, 3};
    EXPECT_EQ(s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 3, bad, 3, 0),
              DDERR_INVALIDPARAMS);
    // Longer lists are checked eight at a time and then one by one: one index too far anywhere.
    for (size_t at : {0u, 5u, 7u, 8u, 15u, 16u, 20u}) {
        // 3 is the first bad index and 0xFFFF the largest. Read as a signed 16-bit number the
        // latter is -1, which would wrongly pass a signed comparison.
        for (WORD far : {WORD(3), WORD(0xFFFF)}) {
            // 21 indices make two groups of eight and a tail of five, so the positions tried cover
            // both groups, their edges and the tail. The filler 2 is the highest valid index,
            // leaving list[at] as the only reason to refuse.
            std::vector<WORD> list(21, 2);
            list[at] = far;
            EXPECT_EQ(s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 3, list.data(), 21, 0),
                      DDERR_INVALIDPARAMS)
                << at << " " << far;
        }
    }
    EXPECT_EQ(s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 0, bad, 3, 0),
              DDERR_INVALIDPARAMS);
    // With no indices nothing refers to a vertex, so an empty draw succeeds even with zero
    // vertices.
    EXPECT_EQ(s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 0, bad, 0, 0), D3D_OK);
    // All corners of these seven triangles are the same vertex, so the list passes the range check
    // yet covers no pixels.
    std::vector<WORD> many(21, 2);
    EXPECT_EQ(s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 3, many.data(), 21, 0), D3D_OK);
    WORD good[3] = {0, 1, 2};
    EXPECT_EQ(s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, v.data(), 3, good, 3, 0), D3D_OK);
    EXPECT_EQ(s.device->EndScene(), D3D_OK);
    EXPECT_EQ(s.device->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    // Nothing was drawn by the refused index list; the good one drew.
    std::vector<uint32_t> px = ReadPixels(s);
    // Pixel (1, 1) lies well inside the triangle (0,0), (8,0), (0,8). Its index is 33 in the
    // 32-pixel-wide target, and the mask drops the top byte so only colour counts.
    EXPECT_EQ(px[1 * 32 + 1] & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(Device, MaterialsAndTexturesHaveStableHandles)
{
    IDirect3DMaterial2* m = nullptr;
    ASSERT_EQ(s.d3d->CreateMaterial(&m, nullptr), D3D_OK);
    D3DMATERIAL data = {};
    data.dwSize = sizeof data;
    data.diffuse = D3DCOLORVALUE{1, 0, 0, 1};
    ASSERT_EQ(m->SetMaterial(&data), D3D_OK);
    D3DMATERIALHANDLE h1 = 0, h2 = 0;
    ASSERT_EQ(m->GetHandle(s.device, &h1), D3D_OK);
    ASSERT_EQ(m->GetHandle(s.device, &h2), D3D_OK);
    EXPECT_NE(h1, 0u);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(s.viewport->SetBackground(h1), D3D_OK);
    // A number that was never handed out as a material handle must be refused.
    EXPECT_EQ(s.viewport->SetBackground(h1 + 1000), DDERR_INVALIDPARAMS);

    IDirectDrawSurface* surface = Texture(8, 8);
    IDirect3DTexture2* tex = nullptr;
    ASSERT_EQ(surface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex)), DD_OK);
    D3DTEXTUREHANDLE t1 = 0, t2 = 0;
    ASSERT_EQ(tex->GetHandle(s.device, &t1), D3D_OK);
    ASSERT_EQ(tex->GetHandle(s.device, &t2), D3D_OK);
    EXPECT_NE(t1, 0u);
    EXPECT_EQ(t1, t2);
    // Release returns the references left: QueryInterface raised the shared count to 2, and this
    // call brings it back to the surface's own 1.
    EXPECT_EQ(tex->Release(), 1u);  // the texture shares the surface's count
    surface->Release();

    IDirectDrawSurface* target = nullptr;
    // The render target was not created as a texture, so it must not offer the texture interface.
    EXPECT_EQ(s.target->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&target)), E_NOINTERFACE);
    m->Release();
}

TEST_F(Device, LoadCopiesMatchingTexturesLevelForLevel)
{
    IDirectDrawSurface* src = Texture(4, 4);
    IDirectDrawSurface* dst = Texture(4, 4, DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ALLOCONLOAD);
    IDirectDrawSurface* other = Texture(8, 4);
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    ASSERT_EQ(src->Lock(nullptr, &l, 0, nullptr), DD_OK);
    // The four bytes all differ, so a swapped channel or lost alpha in the copy would show.
    static_cast<uint32_t*>(l.lpSurface)[5] = 0x80112233u;
    src->Unlock(nullptr);
    IDirect3DTexture2 *ts = nullptr, *td = nullptr, *to = nullptr;
    src->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&ts));
    dst->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&td));
    other->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&to));
    uint32_t v = dst->version;
    ASSERT_EQ(td->Load(ts), D3D_OK);
    // Load must raise the destination's version counter, not just change its pixels.
    EXPECT_GT(dst->version, v);
    ASSERT_EQ(dst->Lock(nullptr, &l, DDLOCK_READONLY, nullptr), DD_OK);
    EXPECT_EQ(static_cast<uint32_t*>(l.lpSurface)[5], 0x80112233u);
    dst->Unlock(nullptr);
    // The destination is 8x4 and the source 4x4; a size mismatch fails instead of scaling or
    // copying a part.
    EXPECT_EQ(to->Load(ts), D3DERR_TEXTURE_LOAD_FAILED);
    // Each QueryInterface added a reference, so these are released as well as the surfaces' own
    // references below.
    for (IDirect3DTexture2* t : {ts, td, to}) {
        t->Release();
    }
    for (IDirectDrawSurface* t : {src, dst, other}) {
        t->Release();
    }
}

}  // namespace

// The binned, threaded rasterizer against its plain sequential twin: the same bytes for every
// thread count, and the same as the reference walk.
#include "platform/d3d/d3d_local.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace scene;

namespace {

// A busy frame: a textured, blended, z-tested crowd of triangles of every size, lines, points
// and a partial clear, with states changing between draws.
// The colour pixels followed by the z-buffer's words.
std::vector<uint32_t> BusyFrame(int threads, bool reference, int bits)
{
    D3DSetThreadCount(threads);
    SetReferenceRasterizer(reference);
    Scene s;
    EXPECT_TRUE(MakeScene(s, 200, 150, bits, bits == 16 ? 16 : 32));
    D3DSetThreadCount(0);
    ClearAll(s, 0x1234);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = 32;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat = TargetFormat(32, true);
    IDirectDrawSurface* t = nullptr;
    s.dd->CreateSurface(&d, &t, nullptr);
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    t->Lock(nullptr, &l, 0, nullptr);
    for (int i = 0; i < 32 * 32; i++) {
        static_cast<uint32_t*>(l.lpSurface)[i] = ((i * 2654435761u) & 0x00FFFFFF) | (uint32_t(i * 7 & 255) << 24);
    }
    t->Unlock(nullptr);
    IDirect3DTexture2* tex = nullptr;
    t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
    D3DTEXTUREHANDLE h = 0;
    tex->GetHandle(s.device, &h);

    s.device->BeginScene();
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    s.device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    uint32_t seed = 12345;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int i = 0; i < 400; i++) {
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, i % 3 ? h : 0);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAG, 1 + i % 2);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMIN, i % 4 < 2 ? 1 + i % 2 : 4);
        s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, i % 5 != 0);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND, 1 + i % 7);
        float size = (i % 10 == 0) ? 300.0f : 30.0f;
        float cx = rnd() % 220 - 10.0f, cy = rnd() % 170 - 10.0f;
        std::vector<D3DTLVERTEX> v;
        for (int k = 0; k < 3; k++) {
            v.push_back(TL(cx + (rnd() / 65535.0f - 0.5f) * size, cy + (rnd() / 65535.0f - 0.5f) * size,
                           rnd() / 65535.0f, rnd() * 65537u ^ 0x80000000u, rnd() / 16384.0f, rnd() / 16384.0f,
                           0.5f + rnd() / 65535.0f));
        }
        DrawTL(s, i % 17 == 0 ? D3DPT_LINESTRIP : D3DPT_TRIANGLELIST, v);
        if (i == 200) {
            D3DRECT r = {30, 20, 120, 90};
            s.viewport->Clear(1, &r, D3DCLEAR_ZBUFFER);
        }
    }
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    DDSURFACEDESC zd = {};
    zd.dwSize = sizeof zd;
    EXPECT_EQ(s.z->Lock(nullptr, &zd, DDLOCK_READONLY, nullptr), DD_OK);
    const uint8_t* z = static_cast<const uint8_t*>(zd.lpSurface);
    for (int i = 0; i < s.width * s.height; i++) {
        uint32_t v = 0;
        std::memcpy(&v, z + i * (bits == 16 ? 2 : 4), bits == 16 ? 2 : 4);
        px.push_back(v);
    }
    s.z->Unlock(nullptr);
    tex->Release();
    t->Release();
    FreeScene(s);
    SetReferenceRasterizer(false);
    return px;
}

TEST(Determinism, EveryThreadCountAndTheReferenceGiveTheSameBytes)
{
    for (int bits : {16, 32}) {
        std::vector<uint32_t> reference = BusyFrame(1, true, bits);
        ASSERT_FALSE(reference.empty());
        int busy = 0;
        for (uint32_t v : reference) {
            busy += v != reference[0];
        }
        EXPECT_GT(busy, 10000) << bits;  // the frame is busy, not one colour
        // Eight-lane loops where the processor has AVX2, and the four-lane ones.
        for (bool wide : {true, false}) {
            SetWideVectors(wide);
            for (int threads : {1, 2, 3, 8}) {
                std::vector<uint32_t> px = BusyFrame(threads, false, bits);
                ASSERT_EQ(px.size(), reference.size());
                size_t differing = 0;
                for (size_t i = 0; i < px.size(); i++) {
                    differing += px[i] != reference[i];
                }
                EXPECT_EQ(differing, 0u) << bits << "-bit target, " << threads << " threads, wide " << wide;
            }
        }
        SetWideVectors(true);
    }
}

}  // namespace

// The binned, threaded rasterizer against its plain sequential twin: the same bytes for every
// thread count, and the same as the reference walk.
#include "math/math3d.h"
#include "platform/d3d/d3d_local.h"
#include "platform/d3d/raster_queue.h"
#include "scene.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scene;

namespace {

// How many words of two pictures of one size differ.
size_t DifferingWords(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); i++) {
        differing += a[i] != b[i];
    }
    return differing;
}

// A busy frame: a textured, blended, z-tested crowd of triangles of every size, lines, points
// and a partial clear, with states changing between draws: every texture blend and filter over
// textures of one level and of several, opaque and not, with and without specular colours, fog
// and the alpha test, vertices of one alpha and of several; clears to a background texture and
// colour.
// The colour pixels followed by the z-buffer's words.
std::vector<uint32_t> BusyFrame(int threads, bool reference, int bits, int width = 200, int height = 150)
{
    D3DSetThreadCount(threads);
    SetReferenceRasterizer(reference);
    Scene s;
    EXPECT_TRUE(MakeScene(s, width, height, bits, bits == 16 ? 16 : 32));
    D3DSetThreadCount(0);
    ClearAll(s, 0x1234);
    // Textures: one with varying alpha, one opaque, and a mip chain of four levels with alpha.
    D3DTEXTUREHANDLE handles[3] = {};
    IDirectDrawSurface* surfaces[3] = {};
    for (int k = 0; k < 3; k++) {
        DDSURFACEDESC d = {};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (k == 2 ? DDSD_MIPMAPCOUNT : 0);
        d.dwWidth = d.dwHeight = 32;
        d.dwMipMapCount = k == 2 ? 4 : 0;
        d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | (k == 2 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
        d.ddpfPixelFormat = TargetFormat(32, true);
        EXPECT_EQ(s.dd->CreateSurface(&d, &surfaces[k], nullptr), DD_OK);
        int level = 0;
        for (IDirectDrawSurface* l = surfaces[k]; l; l = l->mipNext, level++) {
            DDSURFACEDESC ld = {};
            ld.dwSize = sizeof ld;
            l->Lock(nullptr, &ld, 0, nullptr);
            int n = int(ld.dwWidth * ld.dwHeight);
            for (int i = 0; i < n; i++) {
                uint32_t alpha = k == 1 ? 255u : uint32_t((i * 7 + level * 50) & 255);
                static_cast<uint32_t*>(ld.lpSurface)[i] = ((i * 2654435761u + level * 977u) & 0x00FFFFFF) | (alpha << 24);
            }
            l->Unlock(nullptr);
        }
        IDirect3DTexture2* tex = nullptr;
        surfaces[k]->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
        tex->GetHandle(s.device, &handles[k]);
        tex->Release();
    }

    IDirect3DMaterial2* background = nullptr;
    s.d3d->CreateMaterial(&background, nullptr);
    D3DMATERIALHANDLE backgroundHandle = 0;
    background->GetHandle(s.device, &backgroundHandle);
    s.viewport->SetBackground(backgroundHandle);
    s.device->BeginScene();
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    s.device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    uint32_t seed = 12345;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int i = 0; i < 400; i++) {
        s.device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, i % 3 != 2);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, i % 3 ? handles[i / 3 % 3] : 0);
        // Every mip filter over single levels and chains, magnification plain or not.
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAG, i % 4 == 3 ? 3 + i % 4 : 1 + i % 2);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMIN, i % 4 < 2 ? 1 + i % 2 : 3 + i / 4 % 4);
        s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, i % 5 != 0);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND, 1 + i % 7);
        s.device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, i % 6 < 3);
        s.device->SetRenderState(D3DRENDERSTATE_FOGENABLE, i % 7 < 3);
        s.device->SetRenderState(D3DRENDERSTATE_FOGCOLOR, 0x305070u + uint32_t(i));
        s.device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, i % 9 < 4);
        s.device->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, 1 + i % 8);
        s.device->SetRenderState(D3DRENDERSTATE_ALPHAREF, i * 37 % 256);
        float size = (i % 10 == 0) ? 300.0f : 30.0f;
        float cx = rnd() % (width + 20) - 10.0f, cy = rnd() % (height + 20) - 10.0f;
        std::vector<D3DTLVERTEX> v;
        // Every fourth triangle has one colour and one rhw (constant colour and 1 / w); every
        // second one opaque vertices, among them the third with one vertex not quite opaque;
        // half of those with specular enabled have specular colours.
        D3DCOLOR flatColour = rnd() * 65537u ^ 0x80000000u;
        float flatRhw = 0.5f + rnd() / 65535.0f;
        for (int k = 0; k < 3; k++) {
            bool flat = i % 4 == 3;
            D3DCOLOR colour = flat ? flatColour : rnd() * 65537u ^ 0x80000000u;
            if (i % 2 == 0) {
                colour |= i % 6 == 4 && k == 1 ? 0xFE000000u : 0xFF000000u;
            }
            // The specular alpha is the fog factor.
            D3DCOLOR specular = (i % 4 < 2 ? rnd() * 65537u & 0x3F3F3F : 0) | (i % 7 < 2 ? rnd() << 16 : 0xFF000000u);
            v.push_back(TL(cx + (rnd() / 65535.0f - 0.5f) * size, cy + (rnd() / 65535.0f - 0.5f) * size,
                           rnd() / 65535.0f, colour, rnd() / 16384.0f, rnd() / 16384.0f,
                           flat ? flatRhw : 0.5f + rnd() / 65535.0f, specular));
        }
        DrawTL(s, i % 17 == 0 ? D3DPT_LINESTRIP : D3DPT_TRIANGLELIST, v);
        if (i == 200) {
            D3DRECT r = {30, 20, 120, 90};
            s.viewport->Clear(1, &r, D3DCLEAR_ZBUFFER);
        } else if (i == 250 || i == 300) {
            // The target cleared to the background material: its texture stretched over the
            // viewport, then its colour alone.
            D3DMATERIAL m = {};
            m.dwSize = sizeof m;
            m.diffuse = D3DCOLORVALUE{0.3f, 0.6f, 0.9f, 1.0f};
            m.hTexture = i == 250 ? handles[0] : 0;
            background->SetMaterial(&m);
            D3DRECT r = {i == 250 ? 7 : 50, 5, i == 250 ? 93 : 190, i == 250 ? 61 : 140};
            s.viewport->Clear(1, &r, D3DCLEAR_TARGET | (i == 300 ? D3DCLEAR_ZBUFFER : 0));
        }
    }
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    EXPECT_TRUE(AppendDepth(s, bits, &px));
    for (IDirectDrawSurface* t : surfaces) {
        t->Release();
    }
    background->Release();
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
                EXPECT_EQ(DifferingWords(px, reference), 0u) << bits << "-bit target, " << threads << " threads, wide " << wide;
            }
        }
        SetWideVectors(true);
    }
}

// Widths and heights that are not multiples of the vector groups: the last columns and rows are
// drawn without touching memory past the surface (the sanitizer build checks), with the same bytes.
TEST(Determinism, OddSizedTargetsGiveTheReferenceBytes)
{
    for (int bits : {16, 32}) {
        std::vector<uint32_t> reference = BusyFrame(1, true, bits, 101, 75);
        for (bool wide : {true, false}) {
            SetWideVectors(wide);
            for (int threads : {1, 3}) {
                std::vector<uint32_t> px = BusyFrame(threads, false, bits, 101, 75);
                ASSERT_EQ(px.size(), reference.size());
                EXPECT_EQ(DifferingWords(px, reference), 0u) << bits << "-bit target, " << threads << " threads, wide " << wide;
            }
        }
        SetWideVectors(true);
    }
}

// Depth values near 0 and 1 of a 32-bit z-buffer, where the vector conversion takes its shortcut
// and its exact steps, against the reference walk.
TEST(Determinism, DepthRampsNearZeroAndOneGiveTheReferenceBytes)
{
    auto frame = [](bool reference) {
        SetReferenceRasterizer(reference);
        Scene s;
        EXPECT_TRUE(MakeScene(s, 96, 64, 32, 32));
        ClearAll(s, 0);
        s.device->BeginScene();
        s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
        s.device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
        // Upper half: z from 0 to 1 / 256 across; lower half: from 1 - 1 / 256 to 1. Small
        // triangles as well as large ones.
        DrawTL(s, D3DPT_TRIANGLESTRIP, {TL(0, 0, 0.0f, 0xFF808080u), TL(96, 0, 1.0f / 256, 0xFF808080u),
                                         TL(0, 32, 0.0f, 0xFF808080u), TL(96, 32, 1.0f / 256, 0xFF808080u)});
        for (int i = 0; i < 12; i++) {
            float x = 8.0f * i;
            DrawTL(s, D3DPT_TRIANGLELIST, {TL(x, 32, 1.0f - 1.0f / 256, 0xFF808080u), TL(x + 8, 32, 1.0f, 0xFF808080u),
                                           TL(x, 64, 1.0f - (i + 1) / 4096.0f, 0xFF808080u)});
            DrawTL(s, D3DPT_TRIANGLELIST, {TL(x + 8, 32, 1.0f, 0xFF808080u), TL(x + 8, 64, 1.0f, 0xFF808080u),
                                           TL(x, 64, 1.0f - (i + 1) / 4096.0f, 0xFF808080u)});
        }
        s.device->EndScene();
        std::vector<uint32_t> z;
        EXPECT_TRUE(AppendDepth(s, 32, &z));
        FreeScene(s);
        SetReferenceRasterizer(false);
        return z;
    };
    std::vector<uint32_t> reference = frame(true), fast = frame(false);
    ASSERT_EQ(reference.size(), fast.size());
    int tiny = 0, nearOne = 0, differing = 0;
    for (size_t i = 0; i < fast.size(); i++) {
        differing += fast[i] != reference[i];
        tiny += reference[i] > 0 && reference[i] < (1u << 23);
        nearOne += reference[i] >= 0xFF000000u;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(tiny, 100);  // both sides of the shortcut's threshold, 2^-9 of the range, are drawn
    EXPECT_GT(nearOne, 1000);
}

// Layers over one sloped plane under LESS or LESSEQUAL, where whole blocks lie behind what the
// z-buffer holds: the plane itself again (every depth level with the stored one, in float steps
// that round differently at each vertex's triangle), a hair behind and in front, well behind, a
// plane crossing it and triangles of a few blocks at random depths; blended, so that a block
// passed over wrongly or drawn wrongly changes the picture. The target's last block column is
// partly outside it. The colour pixels followed by the z-buffer's words.
std::vector<uint32_t> LayeredFrame(int threads, bool reference, int bits, int zbits, DWORD zFunc)
{
    const int w = 203, h = 141;
    D3DSetThreadCount(threads);
    SetReferenceRasterizer(reference);
    Scene s;
    EXPECT_TRUE(MakeScene(s, w, h, bits, zbits));
    D3DSetThreadCount(0);
    ClearAll(s, 0x2468);
    s.device->BeginScene();
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_ZFUNC, zFunc);
    s.device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    s.device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    uint32_t seed = 4242;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    auto plane = [&](float z0, float zx, float zy, D3DCOLOR colour) {
        const float x0 = -10, y0 = -10, x1 = w + 10.0f, y1 = h + 10.0f;
        DrawTL(s, D3DPT_TRIANGLESTRIP, {TL(x0, y0, z0, colour), TL(x1, y0, z0 + zx, colour ^ 0x00302010u),
                                        TL(x0, y1, z0 + zy, colour ^ 0x00102030u), TL(x1, y1, z0 + zx + zy, colour)});
    };
    const float z0 = 0.21f, zx = 0.33f, zy = 0.17f;
    plane(z0, zx, zy, 0xFF8040C0u);
    s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    plane(z0, zx, zy, 0x80FF0000u);
    const float hair = 3e-7f;
    plane(z0 + hair, zx, zy, 0x8000FF00u);
    plane(z0 - hair, zx, zy, 0x800000FFu);
    plane(z0 + 0.05f, zx, zy, 0x80FFFFFFu);
    plane(z0 + 0.3f, -0.6f, 0.0f, 0x80FFFF00u);
    // Flat squares in front, over one another at one depth, a step of the z-buffer behind and in
    // front, and a fraction of a step (one stored depth with two floats); their blocks' nearest and
    // farthest depths are the same.
    const float flat = 0.1f, step = zbits == 16 ? 1.0f / 65535 : zbits == 24 ? 1.0f / 16777215 : 3e-8f;
    auto square = [&](float z, D3DCOLOR colour) {
        DrawTL(s, D3DPT_TRIANGLESTRIP, {TL(-5, -5, z, colour), TL(131, -5, z, colour), TL(-5, 101, z, colour),
                                        TL(131, 101, z, colour ^ 0x00405060u)});
    };
    square(flat, 0xFF10E0A0u);
    for (float dz : {0.0f, step, -step, 0.25f * step, 2 * step, -0.25f * step}) {
        square(flat + dz, 0x80000000u | (rnd() * 65537u & 0xFFFFFF));
    }
    for (int i = 0; i < 40; i++) {
        float cx = rnd() % w, cy = rnd() % h, z = 0.2f + rnd() / 65535.0f * 0.6f;
        std::vector<D3DTLVERTEX> v;
        for (int k = 0; k < 3; k++) {
            v.push_back(TL(cx + (rnd() / 65535.0f - 0.5f) * 70.0f, cy + (rnd() / 65535.0f - 0.5f) * 70.0f,
                           z + (rnd() / 65535.0f - 0.5f) * 0.05f, rnd() * 65537u | 0x60000000u));
        }
        DrawTL(s, D3DPT_TRIANGLELIST, v);
    }
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    EXPECT_TRUE(AppendDepth(s, zbits, &px));
    FreeScene(s);
    SetReferenceRasterizer(false);
    return px;
}

TEST(Determinism, BlocksBehindTheDepthBufferGiveTheReferenceBytes)
{
    struct Case {
        int bits, zbits;
    };
    for (Case c : {Case{16, 16}, Case{32, 24}, Case{32, 32}}) {
        for (DWORD func : {D3DCMP_LESS, D3DCMP_LESSEQUAL}) {
            std::vector<uint32_t> reference = LayeredFrame(1, true, c.bits, c.zbits, func);
            int colours = 0;
            for (size_t i = 1; i < reference.size() / 2; i++) {
                colours += reference[i] != reference[i - 1];
            }
            EXPECT_GT(colours, 1000) << c.zbits;  // the layers show, not one of them alone
            for (bool wide : {true, false}) {
                SetWideVectors(wide);
                for (int threads : {1, 3}) {
                    std::vector<uint32_t> px = LayeredFrame(threads, false, c.bits, c.zbits, func);
                    ASSERT_EQ(px.size(), reference.size());
                    EXPECT_EQ(DifferingWords(px, reference), 0u)
                        << c.zbits << "-bit z, function " << func << ", " << threads << " threads, wide " << wide;
                }
            }
            SetWideVectors(true);
        }
    }
}

// A frame of small triangles only, blended and z-tested over one another and across the tile
// and surface edges, drawn in runs of DRAW_AHEAD (the first a run of small triangles alone, the
// rest ending with a large one), by tiles, and by the reference walk plainly.
// The colour pixels followed by the z-buffer's words.
constexpr uint32_t DRAW_AHEAD = 8192;
std::vector<uint32_t> SmallTriangleFrame(int threads, bool reference, int bits)
{
    const int w = 300, h = 200;
    D3DSetThreadCount(threads);
    SetReferenceRasterizer(reference);
    Scene s;
    EXPECT_TRUE(MakeScene(s, w, h, bits, bits == 16 ? 16 : 32));
    D3DSetThreadCount(0);
    ClearAll(s, 0x4321);
    s.device->BeginScene();
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    s.device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    s.device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    uint32_t seed = 777;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    std::vector<D3DTLVERTEX> v;
    const int count = static_cast<int>(DRAW_AHEAD) + 1500;  // some miss every pixel centre
    for (int i = 0; i < count; i++) {
        float cx = rnd() % (w + 20) - 10.0f, cy = rnd() % (h + 20) - 10.0f;
        for (int k = 0; k < 3; k++) {
            v.push_back(TL(cx + (rnd() / 65535.0f - 0.5f) * 20.0f, cy + (rnd() / 65535.0f - 0.5f) * 20.0f,
                           rnd() / 65535.0f, rnd() * 65537u, 0, 0, 0.5f + rnd() / 65535.0f));
        }
        if (v.size() == 3 * 1000 || i + 1 == count) {
            DrawTL(s, D3DPT_TRIANGLELIST, v);
            v.clear();
        }
    }
    DrawTL(s, D3DPT_TRIANGLELIST, {TL(-20, -20, 0.3f, 0x60FF8040u), TL(w + 40.0f, 10, 0.9f, 0x9020C0FFu),
                                   TL(40, h + 30.0f, 0.6f, 0xC0808080u)});
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    EXPECT_TRUE(AppendDepth(s, bits, &px));
    FreeScene(s);
    SetReferenceRasterizer(false);
    return px;
}

TEST(Determinism, RunsOfSmallTrianglesGiveTheReferenceBytes)
{
    SetRasterDrawAhead(DRAW_AHEAD);
    for (int bits : {16, 32}) {
        std::vector<uint32_t> reference = SmallTriangleFrame(1, true, bits);
        ASSERT_EQ(reference.size(), 2u * 300 * 200);
        int busy = 0;
        for (size_t i = 1; i < reference.size(); i++) {
            busy += reference[i] != reference[i - 1];
        }
        EXPECT_GT(busy, 40000) << bits;  // a crowd of colours and depths, not a few flat areas
        for (bool wide : {true, false}) {
            SetWideVectors(wide);
            for (int threads : {1, 3}) {
                std::vector<uint32_t> px = SmallTriangleFrame(threads, false, bits);
                ASSERT_EQ(px.size(), reference.size());
                EXPECT_EQ(DifferingWords(px, reference), 0u) << bits << "-bit target, " << threads << " threads, wide " << wide;
            }
        }
        SetWideVectors(true);
    }
    SetRasterDrawAhead(0);
}

int RasterWorkers()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::string name = testing_support::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
            n += e->d_name[0] != '.' && name.rfind(RASTER_THREAD_NAME, 0) == 0;
        }
        closedir(d);
    }
    return n;
}

// A joined thread leaves the task list a moment later.
bool RasterWorkersBecome(int expected)
{
    for (int i = 0; i < 5000 && RasterWorkers() != expected; i++) {
        usleep(1000);
    }
    return RasterWorkers() == expected;
}

// Frames of many one-pixel triangles, first opaque with the triangle's number as its colour (the
// last one over a pixel must win: runs drawn out of order, bins out of submission order or commands
// lost at a run's edge show), then added on top with ONE + ONE blending, one draw call each (a
// command drawn twice or lost shows in the sums); with either walk, on one thread or several.
// First a frame of several times DRAW_AHEAD commands on one tile, drawn in runs while it is
// recorded; then one run of 78,000 commands on a target two tiles wide, binned in slices of the
// commands (a pixel's triangles lie in slices far apart, and triangles at x = 127 in both tiles).
TEST(Determinism, FramesLongerThanTheQueueKeepTheirOrder)
{
    struct Case {
        int w, h;
        uint32_t drawAhead;  // 0: the device's own
        int opaque, added;
    };
    const Case cases[] = {
        {64, 64, DRAW_AHEAD, 3 * static_cast<int>(DRAW_AHEAD) + 777, 5 * 64 * 64 / 2},
        {256, 128, 0, 38000, 40000},
    };
    for (const Case& c : cases) {
        SetRasterDrawAhead(c.drawAhead);
        const int w = c.w, h = c.h, pixels = w * h;
        for (int run = 0; run < 3; run++) {
            int threads = run == 2 ? 3 : 1;
            D3DSetThreadCount(threads);
            SetReferenceRasterizer(run == 0);
            Scene s;
            ASSERT_TRUE(MakeScene(s, w, h, 32, 0));
            D3DSetThreadCount(0);
            ClearAll(s, 0);
            // A triangle over the centre of pixel k alone.
            auto pixel = [&](std::vector<D3DTLVERTEX>& v, int k, D3DCOLOR colour) {
                float x = static_cast<float>(k % w), y = static_cast<float>(k / w % h);
                v.insert(v.end(), {TL(x, y, 0.5f, colour), TL(x + 1.5f, y, 0.5f, colour), TL(x, y + 1.5f, 0.5f, colour)});
            };
            s.device->BeginScene();
            // Calls of 1500 triangles: runs end inside a call.
            std::vector<D3DTLVERTEX> v;
            HRESULT drawn = D3D_OK;
            for (int k = 0; k < c.opaque; k++) {
                pixel(v, k * 37, 0xFF000000u | static_cast<D3DCOLOR>(k * 4));
                if ((k + 1) % 1500 == 0 || k + 1 == c.opaque) {
                    drawn |= DrawTL(s, D3DPT_TRIANGLELIST, v);
                    v.clear();
                }
            }
            s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
            s.device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
            s.device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
            for (int k = 0; k < c.added; k++) {
                v.clear();
                pixel(v, k, 0xFF010000u);
                drawn |= DrawTL(s, D3DPT_TRIANGLELIST, v);
            }
            s.device->EndScene();
            std::vector<uint32_t> px = ReadPixels(s);
            FreeScene(s);
            SetReferenceRasterizer(false);
            EXPECT_EQ(drawn, D3D_OK);
            ASSERT_EQ(px.size(), static_cast<size_t>(pixels));
            std::vector<uint32_t> expected(pixels, 0xFF000000u);
            for (int k = 0; k < c.opaque; k++) {
                expected[k * 37 % pixels] = 0xFF000000u | static_cast<uint32_t>(k * 4);
            }
            for (int k = 0; k < c.added; k++) {
                expected[k % pixels] += 0x010000u;
            }
            int wrong = 0;
            for (int i = 0; i < pixels; i++) {
                wrong += px[i] != expected[i];
            }
            EXPECT_EQ(wrong, 0) << w << "x" << h << " run " << run << ", first pixel " << std::hex << px[0]
                                << " against " << expected[0];
        }
    }
    SetRasterDrawAhead(0);
}

// The vertex stage (transform to clip space, colours, projection, four lanes at a time) against
// the plain formulas: lit vertices drawn through a rotated view and a perspective projection give
// the same bytes as the same triangles projected here one coordinate at a time and drawn as
// transformed vertices.
TEST(Determinism, TransformedVerticesMatchThePlainProjection)
{
    const int w = 96, h = 64;
    Matrix4 view = AngleRotation(Vec3{0.3f, -0.7f, 0.2f});
    view.m[3][0] = 0.37f, view.m[3][1] = -0.21f, view.m[3][2] = 6.5f;
    Matrix4 projection = {};
    projection.m[0][0] = 1.7f, projection.m[1][1] = 2.3f, projection.m[2][2] = 1.1f, projection.m[2][3] = 1.0f;
    projection.m[3][2] = -1.05f;
    uint32_t seed = 4242;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    std::vector<D3DLVERTEX> lit;
    for (int i = 0; i < 3 * 60; i++) {
        float x = (rnd() / 65535.0f - 0.5f) * 3.0f, y = (rnd() / 65535.0f - 0.5f) * 3.0f, z = (rnd() / 65535.0f - 0.5f) * 3.0f;
        lit.push_back(D3DLVERTEX{x, y, z, 0, 0xFF000000u | rnd() * 257u, 0, 0, 0});
    }
    // The plain projection: clip coordinates summed in order, divided by w, scaled to the viewport
    // (x from -1 to 1 over the width, y from 1 to -1 over the height, z 0 to 1).
    Matrix4 all;
    MatrixMultiply(&all, &view, &projection);
    const float scaleX = static_cast<float>(w) / 2.0f, offsetX = 0.0f - -1.0f * scaleX;
    const float scaleY = -static_cast<float>(h) / 2.0f, offsetY = 0.0f - 1.0f * scaleY;
    const float scaleZ = 1.0f / (1.0f - 0.0f), offsetZ = -0.0f * scaleZ;
    std::vector<D3DTLVERTEX> screen;
    int inside = 0;
    for (const D3DLVERTEX& v : lit) {
        float p[4];
        for (int c = 0; c < 4; c++) {
            p[c] = v.x * all.m[0][c] + v.y * all.m[1][c] + v.z * all.m[2][c] + all.m[3][c];
        }
        inside += p[3] > 0 && std::fabs(p[0]) < p[3] && std::fabs(p[1]) < p[3] && p[2] > 0 && p[2] < p[3];
        float q = 1.0f / p[3];
        screen.push_back(D3DTLVERTEX{p[0] * q * scaleX + offsetX, p[1] * q * scaleY + offsetY, p[2] * q * scaleZ + offsetZ,
                                     q, v.color, 0xFF000000u, 0, 0});
    }
    ASSERT_EQ(inside, static_cast<int>(lit.size()));  // no clipping: both go straight to set-up
    std::vector<uint32_t> pictures[2];
    for (int run = 0; run < 2; run++) {
        Scene s;
        ASSERT_TRUE(MakeScene(s, w, h, 32, 32));
        ClearAll(s, 0);
        s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
        s.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        s.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        s.device->BeginScene();
        HRESULT drawn = run == 0 ? s.device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DVT_LVERTEX, lit.data(),
                                                           static_cast<DWORD>(lit.size()), 0)
                                 : DrawTL(s, D3DPT_TRIANGLELIST, screen);
        s.device->EndScene();
        EXPECT_EQ(drawn, D3D_OK);
        pictures[run] = ReadPixels(s);
        ASSERT_TRUE(AppendDepth(s, 32, &pictures[run]));
        FreeScene(s);
    }
    int covered = 0, differing = 0;
    for (size_t i = 0; i < pictures[0].size(); i++) {
        covered += i < static_cast<size_t>(w * h) && (pictures[0][i] & 0xFFFFFF) != 0;
        differing += pictures[0][i] != pictures[1][i];
    }
    EXPECT_GT(covered, w * h / 8);
    EXPECT_EQ(differing, 0);
}

// Workers start at the first flush with something to draw, never for a device that draws nothing;
// a one-thread device draws on the calling thread alone.
TEST(Determinism, WorkersStartAtTheFirstFlushThatDraws)
{
    ASSERT_TRUE(RasterWorkersBecome(0));
    for (int threads : {1, 4}) {
        D3DSetThreadCount(threads);
        Scene s;
        ASSERT_TRUE(MakeScene(s, 64, 48, 16, 16));
        D3DSetThreadCount(0);
        ClearAll(s, 0);
        s.device->BeginScene();
        s.device->EndScene();
        EXPECT_EQ(RasterWorkers(), 0) << threads;
        s.device->BeginScene();
        DrawTL(s, D3DPT_TRIANGLELIST, {TL(0, 0, 0.5f, 0xFFFFFFFFu), TL(64, 0, 0.5f, 0xFFFFFFFFu), TL(0, 48, 0.5f, 0xFFFFFFFFu)});
        s.device->EndScene();
        EXPECT_EQ(RasterWorkers(), threads - 1) << threads;
        FreeScene(s);
        EXPECT_TRUE(RasterWorkersBecome(0)) << threads;
    }
}

// Large calls set up on several threads: a lit grid of 25,921 vertices and 51,200 triangles as an
// indexed list, a strip and a fan (each beyond the sizes that go to the threads), in perspective
// through the near plane and past the sides (so clipped triangles fall between the ones set up in
// place) with back faces culled, drawn by one thread, by three and by the reference walk.
std::vector<uint32_t> LargeCallsFrame(int threads, bool reference)
{
    const int w = 160, h = 120, n = 160;
    D3DSetThreadCount(threads);
    SetReferenceRasterizer(reference);
    Scene s;
    EXPECT_TRUE(MakeScene(s, w, h, 32, 32));
    D3DSetThreadCount(0);
    ClearAll(s, 0);
    Matrix4 view = AngleRotation(Vec3{0.9f, 0.2f, 0.1f});
    view.m[3][2] = 1.5f;
    Matrix4 projection = {};
    projection.m[0][0] = 1.2f, projection.m[1][1] = 1.6f, projection.m[2][2] = 1.0f, projection.m[2][3] = 1.0f;
    projection.m[3][2] = -0.5f;
    s.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    s.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    s.device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    std::vector<D3DLVERTEX> grid;
    for (int j = 0; j <= n; j++) {
        for (int i = 0; i <= n; i++) {
            float x = (i - n / 2) * (8.0f / n), y = (j - n / 2) * (8.0f / n);
            float z = std::sin(i * (30.0f / n)) * std::cos(j * (20.0f / n)) * 0.4f;
            grid.push_back(D3DLVERTEX{x, y, z, 0, 0xFF000000u | uint32_t(i * 255 / n) << 16 | uint32_t(j * 255 / n) << 8 | uint32_t((i ^ j) & 255),
                                      0, 0, 0});
        }
    }
    std::vector<WORD> list, strip, fan;
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) {
            WORD a = WORD(j * (n + 1) + i), b = WORD(a + 1), c = WORD(a + n + 1), d = WORD(c + 1);
            list.insert(list.end(), {a, b, c, b, d, c});
        }
    }
    for (int i = 0; i <= n; i++) {  // one row as a strip, repeated down the grid by its indices
        for (int j = 0; j < n; j++) {
            strip.push_back(WORD(j * (n + 1) + i));
            strip.push_back(WORD((j + 1) * (n + 1) + i));
        }
    }
    fan.push_back(WORD(n / 2 * (n + 1) + n / 2));
    for (int k = 0; k < 26000; k++) {
        fan.push_back(WORD((k * 7919) % grid.size()));
    }
    s.device->BeginScene();
    for (const std::vector<WORD>* indices : {&list, &strip, &fan}) {
        D3DPRIMITIVETYPE type = indices == &list ? D3DPT_TRIANGLELIST : indices == &strip ? D3DPT_TRIANGLESTRIP : D3DPT_TRIANGLEFAN;
        EXPECT_EQ(s.device->DrawIndexedPrimitive(type, D3DVT_LVERTEX, grid.data(), DWORD(grid.size()),
                                                 const_cast<WORD*>(indices->data()), DWORD(indices->size()), 0),
                  D3D_OK);
        Matrix4 turn = RotZ(0.7f);
        s.device->MultiplyTransform(D3DTRANSFORMSTATE_WORLD, &turn);
    }
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    FreeScene(s);
    SetReferenceRasterizer(false);
    return px;
}

TEST(Determinism, LargeCallsSetUpOnSeveralThreadsGiveTheReferenceBytes)
{
    std::vector<uint32_t> reference = LargeCallsFrame(1, true);
    int covered = 0;
    for (uint32_t v : reference) {
        covered += (v & 0xFFFFFF) != 0;
    }
    EXPECT_GT(covered, 160 * 120 / 3);
    for (int threads : {1, 3}) {
        std::vector<uint32_t> px = LargeCallsFrame(threads, false);
        ASSERT_EQ(px.size(), reference.size());
        EXPECT_EQ(DifferingWords(px, reference), 0u) << threads << " threads";
    }
}

}  // namespace

// What the device draws, checked against values worked out here from the drawing rules (pixel
// centres, fill rule, interpolation, the blend and fog formulas), each with a stated tolerance.
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace scene;

namespace {

// Owns a scene that is cleared to black and already inside BeginScene, so a test can set states
// and draw at once. Tests reach the device, viewport and DirectDraw object through s.
struct Fixture {
    Scene s;
    explicit Fixture(int w = 64, int h = 64, int bits = 32, int zbits = 32, bool alpha = false)
    {
        std::string why;
        // Fatal gtest assertions cannot be used in a constructor, so a failed set-up is recorded
        // with its reason through EXPECT.
        EXPECT_TRUE(MakeScene(s, w, h, bits, zbits, true, alpha, &why)) << why;
        ClearAll(s, 0);
        s.device->BeginScene();
    }
    ~Fixture() { FreeScene(s); }
    std::vector<uint32_t> Pixels()
    {
        // The scene is closed for the read and opened again afterwards, which lets a test draw,
        // look and draw again on one fixture.
        s.device->EndScene();
        std::vector<uint32_t> px = ReadPixels(s);
        s.device->BeginScene();
        return px;
    }
    void State(D3DRENDERSTATETYPE st, DWORD v) { s.device->SetRenderState(st, v); }
};

uint32_t Rgb(int r, int g, int b, int a = 255)
{
    // Components must be within 0 to 255; a larger or negative one would spill into the
    // neighbouring channels.
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Barycentric weights of the pixel centre (x + 0.5, y + 0.5); false when it lies within margin
// of an edge (where the fill rule decides) or outside.
bool Barycentric(const D3DTLVERTEX* v, int x, int y, double* w, double margin = 0.01)
{
    double px = x + 0.5, py = y + 0.5;
    // Twice the signed area. Dividing the edge functions by it makes the weights positive inside
    // for either winding; the triangle must not be degenerate.
    double area = (v[1].sx - v[0].sx) * (v[2].sy - v[0].sy) - (v[2].sx - v[0].sx) * (v[1].sy - v[0].sy);
    for (int i = 0; i < 3; i++) {
        // Weight i comes from the edge opposite vertex i, so it is 1 at that vertex and 0 along
        // the edge.
        const D3DTLVERTEX& a = v[(i + 1) % 3];
        const D3DTLVERTEX& b = v[(i + 2) % 3];
        double e = ((b.sx - a.sx) * (py - a.sy) - (b.sy - a.sy) * (px - a.sx)) / area;
        // Scales the margin from pixels to weight units. For an edge of 100 pixels and a doubled
        // area of 8000, a margin of 0.01 pixel is a weight of 0.000125. A negative margin accepts
        // centres slightly outside.
        double len = std::hypot(b.sx - a.sx, b.sy - a.sy) / std::fabs(area);
        if (e < margin * len) {
            return false;
        }
        w[i] = e;
    }
    return true;
}

TEST(Raster, GouraudTriangleInterpolatesColoursAtPixelCentres)
{
    Fixture f(128, 96);
    D3DTLVERTEX v[3] = {TL(10.3f, 8.7f, 0.5f, Rgb(255, 0, 0)), TL(120.0f, 30.2f, 0.5f, Rgb(0, 255, 0)),
                        TL(40.6f, 90.1f, 0.5f, Rgb(0, 0, 255))};
    ASSERT_EQ(DrawTL(f.s, D3DPT_TRIANGLELIST, {v[0], v[1], v[2]}), D3D_OK);
    std::vector<uint32_t> px = f.Pixels();
    int checked = 0, worst = 0;
    for (int y = 0; y < 96; y++) {
        for (int x = 0; x < 128; x++) {
            double w[3];
            uint32_t got = px[y * 128 + x];
            if (!Barycentric(v, x, y, w)) {
                double dummy[3];
                // With the negative margin the call fails only for centres more than 0.01 pixel
                // outside, which must still be background. Centres in the narrow band around an
                // edge are not judged at all.
                if (!Barycentric(v, x, y, dummy, -0.01)) {
                    EXPECT_EQ(got & 0xFFFFFF, 0u) << x << "," << y;  // clearly outside
                }
                continue;
            }
            // The vertices are pure red, green and blue, so each weight times 255 is directly one
            // channel of the expected colour.
            uint32_t want = Rgb(int(std::lround(255 * w[0])), int(std::lround(255 * w[1])), int(std::lround(255 * w[2])));
            worst = std::max(worst, MaxChannelDifference(got, want));
            checked++;
        }
    }
    // The triangle covers about 4139 pixels, so this shows that the loop really compared its
    // inside.
    EXPECT_GT(checked, 3000);
    EXPECT_LE(worst, 1);  // tolerance: 1 per channel
}

// A screen quad of a 16 x 16 texture at its size lands texel for pixel with nearest filtering.
TEST(Raster, ScreenQuadLandsTexelForPixel)
{
    Fixture f(64, 64);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = 16;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat = TargetFormat(32, true);
    IDirectDrawSurface* t = nullptr;
    ASSERT_EQ(f.s.dd->CreateSurface(&d, &t, nullptr), DD_OK);
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    t->Lock(nullptr, &l, 0, nullptr);
    for (int i = 0; i < 256; i++) {
        // Red holds the texel index itself, so a shift by a single texel in either direction
        // changes the colour.
        static_cast<uint32_t*>(l.lpSurface)[i] = Rgb(i, 255 - i, (i * 7) & 255);
    }
    t->Unlock(nullptr);
    IDirect3DTexture2* tex = nullptr;
    t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
    D3DTEXTUREHANDLE h = 0;
    tex->GetHandle(f.s.device, &h);
    f.State(D3DRENDERSTATE_TEXTUREHANDLE, h);
    f.State(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_DECAL);
    // The texture has no further levels attached, so the mipmapped filter has to give the same
    // picture as plain nearest.
    for (DWORD filter : {D3DFILTER_NEAREST, D3DFILTER_MIPNEAREST}) {
        f.State(D3DRENDERSTATE_TEXTUREMAG, filter);
        f.State(D3DRENDERSTATE_TEXTUREMIN, filter);
        // The 16 texels span exactly 16 pixels. The centre of pixel 8 is 0.5 pixel into the quad,
        // so u is 0.5 / 16, the middle of texel 0, well away from a texel boundary.
        ASSERT_EQ(DrawTL(f.s, D3DPT_TRIANGLEFAN,
                         {TL(8, 8, 0, ~0u, 0, 0), TL(24, 8, 0, ~0u, 1, 0), TL(24, 24, 0, ~0u, 1, 1), TL(8, 24, 0, ~0u, 0, 1)}),
                  D3D_OK);
        std::vector<uint32_t> px = f.Pixels();
        for (int y = 0; y < 64; y++) {
            for (int x = 0; x < 64; x++) {
                bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
                // Only meaningful inside the quad; outside, the expected value is the black
                // background and i is not used.
                int i = (y - 8) * 16 + (x - 8);
                ASSERT_EQ(px[y * 64 + x] & 0xFFFFFF, inside ? Rgb(i, 255 - i, (i * 7) & 255) & 0xFFFFFF : 0u)
                    << filter << " at " << x << "," << y;
            }
        }
    }
    tex->Release();
    t->Release();
}

// Many triangles sharing edges, drawn adding 1 each: every covered pixel is hit exactly once.
TEST(Raster, SharedEdgesAreWatertight)
{
    Fixture f(96, 96);
    // Adding source and destination unchanged turns each channel into a counter of how often the
    // pixel was drawn.
    f.State(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    f.State(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    f.State(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
    // A jittered grid of 12 x 12 cells over (4, 4)..(92, 92), each cell two triangles, plus a fan.
    const int n = 12;
    std::vector<D3DTLVERTEX> grid;
    for (int j = 0; j <= n; j++) {
        for (int i = 0; i <= n; i++) {
            // Points on the left and right rims get no sideways jitter, and those on the top and
            // bottom rims none up or down, so the outline stays a straight square. Inside, two
            // neighbours move at most 4.6 towards each other against a spacing of 7.33.
            float jx = (i == 0 || i == n) ? 0.0f : std::sin(i * 1.7f + j * 0.3f) * 2.3f;
            float jy = (j == 0 || j == n) ? 0.0f : std::cos(i * 0.9f + j * 2.1f) * 2.3f;
            grid.push_back(TL(4.0f + i * 88.0f / n + jx, 4.0f + j * 88.0f / n + jy, 0.5f, Rgb(1, 1, 1)));
        }
    }
    std::vector<WORD> idx;
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) {
            // a and b are the upper corners of the cell, c and d the lower ones; a row of the grid
            // has n + 1 points.
            WORD a = WORD(j * (n + 1) + i), b = WORD(a + 1), c = WORD(a + n + 1), d = WORD(c + 1);
            // Alternating the diagonal makes inner vertices join either eight triangles or four,
            // so the fill rule is tried on edges in many directions.
            if ((i + j) & 1) {
                idx.insert(idx.end(), {a, b, d, a, d, c});
            } else {
                idx.insert(idx.end(), {a, b, c, b, d, c});
            }
        }
    }
    ASSERT_EQ(f.s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, grid.data(), DWORD(grid.size()),
                                               idx.data(), DWORD(idx.size()), 0),
              D3D_OK);
    std::vector<uint32_t> px = f.Pixels();
    for (int y = 0; y < 96; y++) {
        for (int x = 0; x < 96; x++) {
            bool inside = x >= 4 && x < 92 && y >= 4 && y < 92;
            // A gap between triangles would read 0 and a pixel drawn twice 0x020202. The rims lie
            // on whole coordinates, so the first centre inside is 4.5 and the last 91.5.
            ASSERT_EQ(px[y * 96 + x] & 0xFFFFFF, inside ? 0x010101u : 0u) << x << "," << y;
        }
    }
}

TEST(Raster, CullModesFollowTheWindingOnScreen)
{
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    };
    for (Case c : {Case{D3DCULL_NONE, true, true}, Case{D3DCULL_CW, false, true}, Case{D3DCULL_CCW, true, false}}) {
        Fixture f(32, 32);
        f.State(D3DRENDERSTATE_CULLMODE, c.cull);
        // Clockwise on screen (y down): top-left, top-right, bottom-left.
        DrawTL(f.s, D3DPT_TRIANGLELIST, {TL(0, 0, 0, Rgb(255, 0, 0)), TL(16, 0, 0, Rgb(255, 0, 0)), TL(0, 16, 0, Rgb(255, 0, 0))});
        // The second triangle winds the other way and lies in a separate part of the target, so
        // one picture answers for both windings.
        DrawTL(f.s, D3DPT_TRIANGLELIST, {TL(16, 16, 0, Rgb(0, 255, 0)), TL(16, 32, 0, Rgb(0, 255, 0)), TL(32, 16, 0, Rgb(0, 255, 0))});
        std::vector<uint32_t> px = f.Pixels();
        // Pixels (2, 2) and (18, 18) lie well inside the red and the green triangle, clear of any
        // edge.
        EXPECT_EQ((px[2 * 32 + 2] & 0xFFFFFF) != 0, c.clockwiseDrawn) << c.cull;
        EXPECT_EQ((px[18 * 32 + 18] & 0xFFFFFF) != 0, c.counterDrawn) << c.cull;
    }
}

TEST(Raster, DepthFunctionsCompareWithTheStoredDepth)
{
    struct Case {
        DWORD func;
        bool nearer, equal, farther;
    };
    const Case cases[] = {{D3DCMP_NEVER, false, false, false},  {D3DCMP_LESS, true, false, false},
                          {D3DCMP_EQUAL, false, true, false},   {D3DCMP_LESSEQUAL, true, true, false},
                          {D3DCMP_GREATER, false, false, true}, {D3DCMP_NOTEQUAL, true, false, true},
                          {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true}};
    for (int zbits : {16, 24, 32}) {
        for (const Case& c : cases) {
            // The target is three columns of 8 pixels, one for each comparison, so a depth written
            // by one quad cannot influence the next.
            Fixture f(24, 8, 32, zbits);
            f.State(D3DRENDERSTATE_ZENABLE, TRUE);
            // Blue is laid down at depth 0.5 with ALWAYS, which gives a known stored depth
            // whatever the clear left behind. The function under test is set only afterwards.
            f.State(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
            DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, Rgb(0, 0, 255)), TL(24, 0, 0.5f, Rgb(0, 0, 255)),
                                            TL(24, 8, 0.5f, Rgb(0, 0, 255)), TL(0, 8, 0.5f, Rgb(0, 0, 255))});
            f.State(D3DRENDERSTATE_ZFUNC, c.func);
            // Nearer, equal and farther than the stored 0.5, in the same order as the flags in
            // Case. The equal case repeats the value of the blue quad, so both go through the same
            // conversion at each depth size.
            const float zs[3] = {0.25f, 0.5f, 0.75f};
            for (int i = 0; i < 3; i++) {
                float x0 = i * 8.0f, x1 = x0 + 8;
                DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(x0, 0, zs[i], Rgb(255, 0, 0)), TL(x1, 0, zs[i], Rgb(255, 0, 0)),
                                                TL(x1, 8, zs[i], Rgb(255, 0, 0)), TL(x0, 8, zs[i], Rgb(255, 0, 0))});
            }
            std::vector<uint32_t> px = f.Pixels();
            const bool want[3] = {c.nearer, c.equal, c.farther};
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(px[4 * 24 + i * 8 + 4] & 0xFFFFFF, want[i] ? 0xFF0000u : 0x0000FFu)
                    << "z" << zbits << " func " << c.func << " case " << i;
            }
        }
    }
}

// Coplanar quads: the one with the higher bias wins whatever the drawing order.
TEST(Raster, HigherZBiasWinsOverCoplanarGeometry)
{
    // Drawing the biased quad first is the telling order: without a bias, the red quad at equal
    // depth would pass LESSEQUAL and cover it.
    for (bool biasedFirst : {true, false}) {
        Fixture f(16, 16, 32, 16);
        f.State(D3DRENDERSTATE_ZENABLE, TRUE);
        f.State(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
        auto quad = [&](DWORD bias, uint32_t colour) {
            f.State(D3DRENDERSTATE_ZBIAS, bias);
            DrawTL(f.s, D3DPT_TRIANGLEFAN,
                   {TL(0, 0, 0.6f, colour), TL(16, 0, 0.6f, colour), TL(16, 16, 0.6f, colour), TL(0, 16, 0.6f, colour)});
        };
        if (biasedFirst) {
            quad(1, Rgb(0, 255, 0));
            quad(0, Rgb(255, 0, 0));
        } else {
            quad(0, Rgb(255, 0, 0));
            quad(1, Rgb(0, 255, 0));
        }
        std::vector<uint32_t> px = f.Pixels();
        EXPECT_EQ(px[8 * 16 + 8] & 0xFFFFFF, 0x00FF00u) << biasedFirst;
    }
}

// Every source and destination factor against the formula on a 32-bit target with alpha.
TEST(Raster, BlendFactorsFollowTheirFormulas)
{
    // Source and destination differ in every channel, alpha included, so mixing up two factors
    // shows in the result.
    const uint32_t src = Rgb(200, 100, 40, 96), dst = Rgb(30, 160, 220, 180);
    // Gives the factor as a fraction from 0 to 1; channel is the bit shift of the component, 0 for
    // blue up to 24 for alpha.
    auto factor = [&](DWORD f, int channel, bool alphaChannel, bool destination) -> double {
        double cs = ((src >> channel) & 255) / 255.0, cd = ((dst >> channel) & 255) / 255.0;
        double as = (src >> 24) / 255.0, ad = (dst >> 24) / 255.0;
        (void)destination;
        switch (f) {
        case D3DBLEND_ZERO: return 0;
        case D3DBLEND_ONE: return 1;
        case D3DBLEND_SRCCOLOR: return cs;
        case D3DBLEND_INVSRCCOLOR: return 1 - cs;
        case D3DBLEND_SRCALPHA: return as;
        case D3DBLEND_INVSRCALPHA: return 1 - as;
        case D3DBLEND_DESTALPHA: return ad;
        case D3DBLEND_INVDESTALPHA: return 1 - ad;
        case D3DBLEND_DESTCOLOR: return cd;
        case D3DBLEND_INVDESTCOLOR: return 1 - cd;
        // Here the colour factor is the smaller of 96 / 255 and 75 / 255, that is 0.294, while
        // alpha uses 1.
        case D3DBLEND_SRCALPHASAT: return alphaChannel ? 1 : std::min(as, 1 - ad);
        }
        return 0;
    };
    // The target keeps alpha, since the DESTALPHA factors read it and the alpha result is checked
    // as well.
    Fixture f(4, 4, 32, 0, true);
    for (DWORD sf = D3DBLEND_ZERO; sf <= D3DBLEND_BOTHINVSRCALPHA; sf++) {
        for (DWORD df = D3DBLEND_ZERO; df <= D3DBLEND_SRCALPHASAT; df++) {
            // Each draw changes the pixels it blends with, so the destination is restored before
            // every pair of factors.
            ClearAll(f.s, dst);
            f.State(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
            f.State(D3DRENDERSTATE_SRCBLEND, sf);
            f.State(D3DRENDERSTATE_DESTBLEND, df);
            DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, src), TL(4, 0, 0, src), TL(4, 4, 0, src), TL(0, 4, 0, src)});
            uint32_t got = f.Pixels()[5];
            DWORD s2 = sf, d2 = df;
            // The two BOTH values fix the destination factor too, so the expected result ignores
            // df for them. Replacing them here also means factor never has to handle them.
            if (sf == D3DBLEND_BOTHSRCALPHA) {
                s2 = D3DBLEND_SRCALPHA, d2 = D3DBLEND_INVSRCALPHA;
            } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
                s2 = D3DBLEND_INVSRCALPHA, d2 = D3DBLEND_SRCALPHA;
            }
            for (int channel = 0; channel < 32; channel += 8) {
                bool alphaChannel = channel == 24;
                // For SRCALPHA with INVSRCALPHA, red is 200 * 0.376 + 30 * 0.624, which is 94.
                // With ONE and ONE, green reaches 260, so the sum is clamped to 255 before
                // rounding.
                double v = ((src >> channel) & 255) * factor(s2, channel, alphaChannel, false) +
                           ((dst >> channel) & 255) * factor(d2, channel, alphaChannel, true);
                int want = int(std::lround(std::min(v, 255.0)));
                int have = Channel(got, channel);
                EXPECT_LE(std::abs(want - have), 1) << "src " << sf << " dest " << df << " channel " << channel;
            }
        }
    }
}

// Each texture blend mode with a texture with alpha and one without, against the formulas.
TEST(Raster, TextureBlendModesFollowTheirFormulas)
{
    const int cv[3] = {200, 100, 50}, av = 160;
    const uint32_t vertex = Rgb(cv[0], cv[1], cv[2], av);
    for (bool textureAlpha : {true, false}) {
        // 64 and 200 lie on either side of half, so the mask modes are seen both rejecting and
        // accepting the texel.
        for (int ta : {64, 200}) {
            const int ct[3] = {80, 240, 120};
            for (DWORD mode = D3DTBLEND_DECAL; mode <= D3DTBLEND_COPY; mode++) {
                // A fresh device for each mode keeps states from carrying over; the target has
                // alpha so that the resulting alpha can be read.
                Fixture f(8, 8, 32, 0, true);
                DDSURFACEDESC d = {};
                d.dwSize = sizeof d;
                d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
                d.dwWidth = d.dwHeight = 2;
                d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
                d.ddpfPixelFormat = TargetFormat(32, textureAlpha);
                IDirectDrawSurface* t = nullptr;
                ASSERT_EQ(f.s.dd->CreateSurface(&d, &t, nullptr), DD_OK);
                DDSURFACEDESC l = {};
                l.dwSize = sizeof l;
                t->Lock(nullptr, &l, 0, nullptr);
                // All texels are alike, so neither the filter nor the texture coordinates can
                // affect the result.
                for (int i = 0; i < 4; i++) {
                    static_cast<uint32_t*>(l.lpSurface)[i] = Rgb(ct[0], ct[1], ct[2], ta);
                }
                t->Unlock(nullptr);
                IDirect3DTexture2* tex = nullptr;
                t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
                D3DTEXTUREHANDLE h = 0;
                tex->GetHandle(f.s.device, &h);
                f.State(D3DRENDERSTATE_TEXTUREHANDLE, h);
                f.State(D3DRENDERSTATE_TEXTUREMAPBLEND, mode);
                DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, vertex, 0, 0), TL(8, 0, 0, vertex, 1, 0),
                                                TL(8, 8, 0, vertex, 1, 1), TL(0, 8, 0, vertex, 0, 1)});
                uint32_t got = f.Pixels()[3 * 8 + 3];
                // The alpha byte is written in both cases, but in a format without alpha the
                // texture counts as opaque.
                double at = textureAlpha ? ta / 255.0 : 1.0;
                double c[3], a;
                for (int k = 0; k < 3; k++) {
                    double t8 = ct[k], v8 = cv[k];
                    switch (mode) {
                    case D3DTBLEND_MODULATE:
                    // For red, 80 * 200 / 255 gives 63 after rounding.
                    case D3DTBLEND_MODULATEALPHA: c[k] = t8 * v8 / 255; break;
                    // The vertex colour shows through where the texture is transparent. With
                    // texture alpha 64, red is 200 * 0.749 + 80 * 0.251, about 170.
                    case D3DTBLEND_DECALALPHA: c[k] = v8 * (1 - at) + t8 * at; break;
                    case D3DTBLEND_DECALMASK: c[k] = at >= 0.5 ? t8 : v8; break;
                    case D3DTBLEND_MODULATEMASK: c[k] = at >= 0.5 ? t8 * v8 / 255 : v8; break;
                    default: c[k] = t8; break;
                    }
                }
                switch (mode) {
                case D3DTBLEND_DECAL:
                case D3DTBLEND_COPY: a = at * 255; break;
                // MODULATE takes its alpha from the texture when there is one and from the vertex
                // otherwise; it does not multiply the two as MODULATEALPHA does.
                case D3DTBLEND_MODULATE: a = textureAlpha ? at * 255 : av; break;
                case D3DTBLEND_MODULATEALPHA: a = at * av; break;
                default: a = av; break;
                }
                uint32_t want = Rgb(int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2])), int(std::lround(a)));
                EXPECT_LE(MaxChannelDifference(got, want, true), 1)
                    << "mode " << mode << " alpha " << textureAlpha << " ta " << ta;
                tex->Release();
                t->Release();
            }
        }
    }
}

TEST(Raster, AlphaTestDropsFragmentsByTheReference)
{
    Fixture f(16, 4);
    f.State(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
    f.State(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    f.State(D3DRENDERSTATE_ALPHAREF, 128);
    // Alpha 0 at the left edge to 255 at the right, constant down the quad.
    DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, Rgb(255, 255, 255, 0)), TL(16, 0, 0, Rgb(255, 255, 255, 255)),
                                    TL(16, 4, 0, Rgb(255, 255, 255, 255)), TL(0, 4, 0, Rgb(255, 255, 255, 0))});
    std::vector<uint32_t> px = f.Pixels();
    for (int x = 0; x < 16; x++) {
        // The alpha expected at the pixel centre: column 7 gets 119.5 and column 8 gets 135.5, so
        // the cut at 128 falls between them. A dropped pixel keeps the black of the clear.
        double alpha = (x + 0.5) / 16 * 255;
        if (std::fabs(alpha - 128) > 1) {
            EXPECT_EQ((px[2 * 16 + x] & 0xFFFFFF) != 0, alpha >= 128) << x;
        }
    }
}

// The viewport of a 640 x 480 set-up: x from -1 (width 2), y from 0.75 (height 1.5); the clip
// volume's corners land on the pixel rectangle's, y flipped.
TEST(Raster, ViewportMapsTheClipVolumeToThePixelRectangle)
{
    Fixture f(640, 480, 16, 16);
    SetViewport(f.s, 0, 0, 640, 480, -1.0f, 0.75f, 2.0f, 1.5f);
    f.State(D3DRENDERSTATE_ZENABLE, FALSE);
    // Identity transforms: a point at clip (x, y) lands at ((x + 1) * 320, (0.75 - y) * 320).
    struct Case {
        float x, y;
        int px, py;
    };
    // The expected pixel is the whole part of the mapped position: x = -0.99 gives 3.2 and so
    // pixel 3, and y = -0.74 gives 476.8 and so pixel 476.
    for (Case c : {Case{-0.99f, 0.74f, 3, 3}, Case{0.0f, 0.0f, 320, 240}, Case{0.99f, -0.74f, 636, 476}, Case{0.5f, 0.5f, 480, 80}}) {
        D3DLVERTEX v = {c.x, c.y, 0.5f, 0, Rgb(255, 255, 255), 0, 0, 0};
        ASSERT_EQ(f.s.device->DrawPrimitive(D3DPT_POINTLIST, D3DVT_LVERTEX, &v, 1, 0), D3D_OK);
        std::vector<uint32_t> px = f.Pixels();
        EXPECT_EQ(px[c.py * 640 + c.px] & 0xFFFFFF, 0xFFFFFFu) << c.x << "," << c.y;
        // Removes the point again, so that a later case cannot pass on a pixel left by an earlier
        // one.
        ClearAll(f.s, 0);
    }
}

// A triangle through the near plane and beyond the sides is cut to the clip volume: nothing is
// drawn outside the viewport, and what is drawn lies in front of the near plane.
TEST(Raster, ClippingKeepsDrawingInsideTheClipVolume)
{
    Fixture f(64, 64);
    // The viewport covers only pixels 16 to 47 of the 64, which leaves a border where any drawn
    // pixel means that clipping failed.
    SetViewport(f.s, 16, 16, 32, 32, -1.0f, 1.0f, 2.0f, 2.0f);
    Matrix4 projection = {};
    // For row vectors this gives clip z = z - 1 and w = z, so the depth is (z - 1) / z: 0 at view
    // z 1, which is the near plane, and 0.75 at z = 4. x and y are divided by the view depth.
    projection.m[0][0] = 1, projection.m[1][1] = 1, projection.m[2][2] = 1, projection.m[2][3] = 1, projection.m[3][2] = -1;
    f.s.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    // View z from 0.5 (behind the near plane at 1) to 4; wide enough to cross every side.
    D3DLVERTEX v[3] = {{-6, -6, 0.5f, 0, Rgb(255, 255, 255), 0, 0, 0},
                       {6, -6, 0.5f, 0, Rgb(255, 255, 255), 0, 0, 0},
                       {0, 6, 4.0f, 0, Rgb(255, 255, 255), 0, 0, 0}};
    ASSERT_EQ(f.s.device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DVT_LVERTEX, v, 3, 0), D3D_OK);
    std::vector<uint32_t> px = f.Pixels();
    // The oracle: the ray through each pixel centre meets the triangle's plane at view z; the
    // pixel is lit when that point is inside the triangle and in front of the near plane (z 1).
    auto sub = [](const D3DLVERTEX& a, const D3DLVERTEX& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    // The normal of the triangle's plane; its direction follows the vertex order, which the inside
    // test below relies on.
    Vec3 n = Vec3Cross(sub(v[1], v[0]), sub(v[2], v[0]));
    int drawn = 0, checked = 0;
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            bool lit = (px[y * 64 + x] & 0xFFFFFF) != 0;
            drawn += lit;
            if (x < 16 || x >= 48 || y < 16 || y >= 48) {
                ASSERT_FALSE(lit) << x << "," << y;
                continue;
            }
            // Undoes the viewport: its centre is at 32 and one clip unit is 16 pixels, with y
            // flipped. Pixel 40 gives 8.5 / 16 = 0.531.
            Vec3 dir = {(x + 0.5f - 32) / 16, (32 - (y + 0.5f)) / 16, 1};
            // As dir has a z of 1, the ray parameter is the view depth itself. The divisor stays
            // between about 103 and 185 over this viewport, so it cannot reach zero.
            float z = Vec3Dot(n, Vec3{v[0].x, v[0].y, v[0].z}) / Vec3Dot(n, dir);
            Vec3 q = Vec3Scale(dir, z);
            bool inside = true;
            double margin = 1e9;
            for (int i = 0; i < 3; i++) {
                const D3DLVERTEX& a = v[i];
                const D3DLVERTEX& b = v[(i + 1) % 3];
                Vec3 edge = sub(b, a);
                // Positive when q lies on the inner side of the edge. It works for either winding
                // because n comes from the same vertex order.
                float side = Vec3Dot(Vec3Cross(edge, Vec3Sub(q, Vec3{a.x, a.y, a.z})), n);
                inside &= side >= 0;
                // Dividing by both lengths leaves the distance from q to the edge's line in view
                // units, of which the smallest is kept.
                margin = std::min(margin, std::fabs(double(side)) / Vec3Length(edge) / Vec3Length(n));
            }
            if (margin < 0.1 || std::fabs(z - 1.0f) < 0.05f) {
                continue;  // on an edge: the fill rule decides
            }
            EXPECT_EQ(lit, inside && z >= 1.0f) << x << "," << y;
            checked++;
        }
    }
    // The viewport has 1024 pixels; these two bounds make sure that enough of them were judged and
    // that something was drawn.
    EXPECT_GT(checked, 500);
    EXPECT_GT(drawn, 200);
}

// Each fog mode of lit vertices against its formula of the view depth d: linear
// (end - d) / (end - start), exp e^(-density d), exp2 e^(-(density d)^2).
TEST(Raster, FogModesOfLitVerticesFollowViewDepth)
{
    Fixture f(64, 8);
    Matrix4 projection = {};
    // The same projection as in the clipping test: w equals the view depth, which is the d in the
    // fog formulas.
    projection.m[0][0] = 1, projection.m[1][1] = 1, projection.m[2][2] = 1, projection.m[2][3] = 1, projection.m[3][2] = -1;
    f.s.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    f.State(D3DRENDERSTATE_FOGENABLE, TRUE);
    f.State(D3DRENDERSTATE_FOGCOLOR, 0x0000FF);
    const float start = 2.0f, end = 10.0f, density = 0.15f;
    auto setFloat = [&](D3DLIGHTSTATETYPE state, float value) {
        DWORD bits;
        // SetLightState takes a DWORD, so the float's bit pattern is passed rather than a value
        // converted to an integer.
        std::memcpy(&bits, &value, 4);
        f.s.device->SetLightState(state, bits);
    };
    setFloat(D3DLIGHTSTATE_FOGSTART, start);
    setFloat(D3DLIGHTSTATE_FOGEND, end);
    setFloat(D3DLIGHTSTATE_FOGDENSITY, density);
    for (DWORD mode : {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2}) {
        f.s.device->SetLightState(D3DLIGHTSTATE_FOGMODE, mode);
        // 1.5 lies before the fog start and 12 beyond its end, so linear fog is checked at both
        // clamped ends as well as between them.
        for (float z : {1.5f, 4.0f, 6.0f, 9.0f, 12.0f}) {
            // Corners at plus and minus z project to plus and minus 1, so the quad fills the view
            // at every depth. All its vertices share one depth, which makes the fog uniform.
            D3DLVERTEX quad[4] = {{-z, -z, z, 0, Rgb(255, 0, 0), 0, 0, 0}, {z, -z, z, 0, Rgb(255, 0, 0), 0, 0, 0},
                                  {z, z, z, 0, Rgb(255, 0, 0), 0, 0, 0}, {-z, z, z, 0, Rgb(255, 0, 0), 0, 0, 0}};
            ASSERT_EQ(f.s.device->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DVT_LVERTEX, quad, 4, 0), D3D_OK);
            uint32_t got = f.Pixels()[4 * 64 + 32];
            double fog = 1.0;
            if (mode == D3DFOG_LINEAR) {
                // At z = 4 this is 6 / 8 = 0.75, so the expected colour is red 191 and blue 64.
                fog = std::clamp(double(end - z) / (end - start), 0.0, 1.0);
            } else if (mode == D3DFOG_EXP) {
                fog = std::exp(-double(density) * z);
            } else if (mode == D3DFOG_EXP2) {
                fog = std::exp(-std::pow(double(density) * z, 2.0));
            }
            uint32_t want = Rgb(int(std::lround(255 * fog)), 0, int(std::lround(255 * (1 - fog))));
            EXPECT_LE(MaxChannelDifference(got, want), 2) << "mode " << mode << " depth " << z;  // 8-bit factor
        }
    }
}

// Beyond the far plane nothing is drawn; the part of a triangle in front of it is.
TEST(Raster, FarPlaneCutsTriangles)
{
    Fixture f(32, 32);
    SetViewport(f.s, 0, 0, 32, 32, -1.0f, 1.0f, 2.0f, 2.0f);
    D3DVIEWPORT2 v = {};
    v.dwSize = sizeof v;
    // The current viewport is read back first so that only the far limit changes; dwSize has to be
    // set before the call.
    f.s.viewport->GetViewport2(&v);
    v.dvMaxZ = 0.5f;
    f.s.viewport->SetViewport2(&v);
    // Clip z runs from 0 at the left edge to 1 at the right: the right half lies beyond 0.5.
    D3DLVERTEX quad[4] = {{-1, -1, 0, 0, Rgb(255, 255, 255), 0, 0, 0}, {1, -1, 1, 0, Rgb(255, 255, 255), 0, 0, 0},
                          {1, 1, 1, 0, Rgb(255, 255, 255), 0, 0, 0}, {-1, 1, 0, 0, Rgb(255, 255, 255), 0, 0, 0}};
    ASSERT_EQ(f.s.device->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DVT_LVERTEX, quad, 4, 0), D3D_OK);
    std::vector<uint32_t> px = f.Pixels();
    for (int x = 0; x < 32; x++) {
        bool lit = (px[16 * 32 + x] & 0xFFFFFF) != 0;
        // The cut runs at x = 16, where the two neighbouring centres have depths 0.484 and 0.516.
        // These columns are left to rounding and the others must be exact.
        if (x != 15 && x != 16) {
            EXPECT_EQ(lit, x < 16) << x;
        }
    }
}

TEST(Raster, FogOfScreenVerticesComesFromSpecularAlpha)
{
    Fixture f(8, 8);
    f.State(D3DRENDERSTATE_FOGENABLE, TRUE);
    f.State(D3DRENDERSTATE_FOGCOLOR, 0x00FF00);
    for (int fog : {255, 128, 0}) {
        // Specular alpha is the share of the object's own colour: 255 means no fog and 0 only the
        // fog colour. 128 leaves red 128 and green 127.
        D3DCOLOR specularColour = DWORD(fog) << 24;
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, Rgb(255, 0, 0), 0, 0, 1, specularColour), TL(8, 0, 0, Rgb(255, 0, 0), 0, 0, 1, specularColour),
                                        TL(8, 8, 0, Rgb(255, 0, 0), 0, 0, 1, specularColour), TL(0, 8, 0, Rgb(255, 0, 0), 0, 0, 1, specularColour)});
        uint32_t got = f.Pixels()[27];
        EXPECT_LE(MaxChannelDifference(got, Rgb(fog, 255 - fog, 0)), 1) << fog;
    }
}

// Flat shading takes the colour of each triangle's first vertex.
TEST(Raster, FlatShadingUsesTheFirstVertex)
{
    Fixture f(32, 32);
    f.State(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
    DrawTL(f.s, D3DPT_TRIANGLELIST, {TL(0, 0, 0, Rgb(10, 20, 30)), TL(32, 0, 0, Rgb(200, 0, 0)), TL(0, 32, 0, Rgb(0, 200, 0))});
    std::vector<uint32_t> px = f.Pixels();
    // One pixel near each corner. Interpolated colours would be close to the second and third
    // vertex at the last two, so all three agree only under flat shading.
    for (int i : {1 * 32 + 1, 2 * 32 + 25, 25 * 32 + 2}) {
        EXPECT_EQ(px[i] & 0xFFFFFF, Rgb(10, 20, 30) & 0xFFFFFF) << i;
    }
}

TEST(Raster, PointAndWireframeFillDrawOnlyVerticesAndEdges)
{
    for (DWORD fill : {D3DFILL_POINT, D3DFILL_WIREFRAME}) {
        Fixture f(32, 32);
        f.State(D3DRENDERSTATE_FILLMODE, fill);
        // The vertices sit on pixel centres, so the lit pixels are exactly 2 and 28 with no
        // rounding to decide.
        DrawTL(f.s, D3DPT_TRIANGLELIST, {TL(2.5f, 2.5f, 0, ~0u), TL(28.5f, 2.5f, 0, ~0u), TL(2.5f, 28.5f, 0, ~0u)});
        std::vector<uint32_t> px = f.Pixels();
        auto lit = [&](int x, int y) { return (px[y * 32 + x] & 0xFFFFFF) != 0; };
        EXPECT_TRUE(lit(2, 2)) << fill;
        EXPECT_TRUE(lit(28, 2)) << fill;
        EXPECT_FALSE(lit(8, 8)) << fill;  // the inside stays empty
        // Halfway along the top and the left edge, where wireframe draws a line and point fill
        // leaves a gap.
        EXPECT_EQ(lit(15, 2), fill == D3DFILL_WIREFRAME);
        EXPECT_EQ(lit(2, 15), fill == D3DFILL_WIREFRAME);
    }
}

// A line strip draws each joint once; the last pixel follows D3DRENDERSTATE_LASTPIXEL.
TEST(Raster, LineStripsDrawJointsOnceAndTheLastPixelOnRequest)
{
    for (DWORD last : {FALSE, TRUE}) {
        Fixture f(16, 16);
        f.State(D3DRENDERSTATE_LASTPIXEL, last);
        // With additive blending a joint drawn by both segments would read 2, which the check on
        // each pixel below catches.
        f.State(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        f.State(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
        f.State(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
        DrawTL(f.s, D3DPT_LINESTRIP, {TL(1.5f, 1.5f, 0, Rgb(1, 1, 1)), TL(9.5f, 1.5f, 0, Rgb(1, 1, 1)),
                                      TL(9.5f, 9.5f, 0, Rgb(1, 1, 1))});
        std::vector<uint32_t> px = f.Pixels();
        int total = 0;
        for (uint32_t v : px) {
            EXPECT_LE(v & 255, 1u);
            total += v & 255;
        }
        // Each segment spans 8 pixels without its end point, so the strip gives 16, and the final
        // pixel (9, 9) adds one when LASTPIXEL is on.
        EXPECT_EQ(total, 16 + (last ? 1 : 0)) << last;
        EXPECT_EQ(px[9 * 16 + 9] & 255, last ? 1u : 0u);
    }
}

// Each target depth shows the same flat colours within its precision.
TEST(Raster, EveryTargetDepthStoresItsColours)
{
    struct Case {
        int bits;
        int tolerance;
    };
    // With five bits in a channel the levels are about 8.2 apart, so rounding to the nearest can
    // be off by about 4. The other depths have to return these colours exactly.
    for (Case c : {Case{8, 0}, Case{16, 4}, Case{24, 0}, Case{32, 0}}) {
        Fixture f(8, 8, c.bits, 16);
        // Cube colours (multiples of 51) are exact on the 8-bit target.
        const uint32_t colours[2] = {Rgb(255, 51, 0), Rgb(0, 102, 204)};
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, colours[0]), TL(4, 0, 0, colours[0]), TL(4, 8, 0, colours[0]), TL(0, 8, 0, colours[0])});
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(4, 0, 0, colours[1]), TL(8, 0, 0, colours[1]), TL(8, 8, 0, colours[1]), TL(4, 8, 0, colours[1])});
        std::vector<uint32_t> px = f.Pixels();
        EXPECT_LE(MaxChannelDifference(px[3 * 8 + 1], colours[0]), c.tolerance) << c.bits;
        EXPECT_LE(MaxChannelDifference(px[3 * 8 + 6], colours[1]), c.tolerance) << c.bits;
    }
}

// The caller receives two references, the returned surface and *tex, and must release both. The
// handle is obtained for the device of s. The fill writes w * h pixels in a row, so it relies on
// rows without padding.
IDirectDrawSurface* SolidTexture(Scene& s, int w, int h, uint32_t colour, IDirect3DTexture2** tex, D3DTEXTUREHANDLE* handle)
{
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = DWORD(w), d.dwHeight = DWORD(h);
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat = TargetFormat(32, true);
    IDirectDrawSurface* t = nullptr;
    s.dd->CreateSurface(&d, &t, nullptr);
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    t->Lock(nullptr, &l, 0, nullptr);
    for (int i = 0; i < w * h; i++) {
        static_cast<uint32_t*>(l.lpSurface)[i] = colour;
    }
    t->Unlock(nullptr);
    t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(tex));
    (*tex)->GetHandle(s.device, handle);
    return t;
}

TEST(Raster, ClearFillsWithTheBackgroundColourOrTexture)
{
    Fixture f(32, 32, 32, 16);
    IDirect3DMaterial2* m = nullptr;
    f.s.d3d->CreateMaterial(&m, nullptr);
    D3DMATERIAL data = {};
    data.dwSize = sizeof data;
    // Times 255 these are 51, 102 and 153, the colour expected below.
    data.diffuse = D3DCOLORVALUE{0.2f, 0.4f, 0.6f, 1.0f};
    m->SetMaterial(&data);
    D3DMATERIALHANDLE h = 0;
    m->GetHandle(f.s.device, &h);
    f.s.viewport->SetBackground(h);
    D3DRECT all = {0, 0, 31, 31};
    ASSERT_EQ(f.s.viewport->Clear(1, &all, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), D3D_OK);
    std::vector<uint32_t> px = f.Pixels();
    // Both corners are inside the rectangle: the last row and column are cleared too.
    for (int i : {0, 31, 31 * 32, 32 * 32 - 1}) {
        EXPECT_EQ(px[i] & 0xFFFFFF, Rgb(51, 102, 153) & 0xFFFFFF) << i;
    }

    IDirect3DTexture2* tex = nullptr;
    D3DTEXTUREHANDLE th = 0;
    IDirectDrawSurface* t = SolidTexture(f.s, 4, 4, Rgb(250, 10, 10), &tex, &th);
    // The background is not set again: the viewport still holds the same material handle, so the
    // change made through SetMaterial has to be seen by the next Clear.
    data.hTexture = th;
    m->SetMaterial(&data);
    D3DRECT part = {8, 8, 15, 15};
    ASSERT_EQ(f.s.viewport->Clear(1, &part, D3DCLEAR_TARGET), D3D_OK);
    px = f.Pixels();
    EXPECT_EQ(px[8 * 32 + 8] & 0xFFFFFF, Rgb(250, 10, 10) & 0xFFFFFF);
    EXPECT_EQ(px[15 * 32 + 15] & 0xFFFFFF, Rgb(250, 10, 10) & 0xFFFFFF);
    // The pixel just past the inclusive corner (15, 15) keeps the colour of the first clear, so
    // the rectangle does not reach too far.
    EXPECT_EQ(px[16 * 32 + 16] & 0xFFFFFF, Rgb(51, 102, 153) & 0xFFFFFF);
    tex->Release();
    t->Release();
    m->Release();
}

// A texture repainted between two draws shows its old pixels in the first and its new ones in the
// second; a lock of the target in the middle of a scene sees every earlier draw.
TEST(Raster, DeferredDrawingIsInvisible)
{
    Fixture f(16, 8);
    IDirect3DTexture2* tex = nullptr;
    D3DTEXTUREHANDLE h = 0;
    IDirectDrawSurface* t = SolidTexture(f.s, 2, 2, Rgb(255, 0, 0), &tex, &h);
    f.State(D3DRENDERSTATE_TEXTUREHANDLE, h);
    f.State(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_DECAL);
    // The first quad fills the left half while the texture is red. Nothing reads the target before
    // the texture is repainted, so a device that postpones drawing must still use the old texels
    // here.
    DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, ~0u), TL(8, 0, 0, ~0u, 1), TL(8, 8, 0, ~0u, 1, 1), TL(0, 8, 0, ~0u, 0, 1)});
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    ASSERT_EQ(t->Lock(nullptr, &l, 0, nullptr), DD_OK);
    for (int i = 0; i < 4; i++) {
        static_cast<uint32_t*>(l.lpSurface)[i] = Rgb(0, 0, 255);
    }
    t->Unlock(nullptr);
    // The same handle is still selected, so this quad for the right half must pick up the blue
    // texels without any state being set again.
    DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(8, 0, 0, ~0u), TL(16, 0, 0, ~0u, 1), TL(16, 8, 0, ~0u, 1, 1), TL(8, 8, 0, ~0u, 0, 1)});
    // Still inside the scene.
    std::vector<uint32_t> px = ReadPixels(f.s);
    // The target was read with ReadPixels directly, because Pixels would end the scene first and
    // hide whether a read inside it sees the draws.
    EXPECT_EQ(px[4 * 16 + 2] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[4 * 16 + 12] & 0xFFFFFF, 0x0000FFu);
    tex->Release();
    t->Release();
}

}  // namespace

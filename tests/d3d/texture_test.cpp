// Texture sampling: mip level choice per filter, every offered format, the address modes,
// specular and device lighting of plain vertices.
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace scene;

namespace {

// Draws small quads through a Direct3D device, reads the target back and compares pixels with
// values worked out here from the texture, filter, address or light settings. A fixture owns the
// scene and keeps it open for drawing, except while the pixels are being read. Textures are made
// on the scene's DirectDraw object, filled through a lock and bound by handle as a render state.
// Render states last from one draw to the next within a fixture, so a loop sets again what differs
// between its cases.
uint32_t Rgb(int r, int g, int b, int a = 255)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// The constructor leaves a cleared target with BeginScene already called, so a test can set states
// and draw at once. The scene is freed with the fixture, so surfaces made from it are released
// before the test returns.
struct Fixture {
    Scene s;
    explicit Fixture(int w, int h, bool alphaTarget = false)
    {
        EXPECT_TRUE(MakeScene(s, w, h, 32, 0, true, alphaTarget));
        ClearAll(s, 0);
        s.device->BeginScene();
    }
    ~Fixture() { FreeScene(s); }
    // The scene is closed for the read and opened again, so a loop can draw its next case straight
    // away. Nothing is cleared in between: a later quad has to cover the whole target, or pixels
    // of the case before would be read again.
    std::vector<uint32_t> Pixels()
    {
        s.device->EndScene();
        std::vector<uint32_t> px = ReadPixels(s);
        s.device->BeginScene();
        return px;
    }
    // The texture interface is dropped as soon as the handle is known, so what keeps the texture
    // alive is the caller's reference to the surface. Callers release that after the pixels are
    // read.
    D3DTEXTUREHANDLE Handle(IDirectDrawSurface* t)
    {
        IDirect3DTexture2* tex = nullptr;
        t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
        D3DTEXTUREHANDLE h = 0;
        tex->GetHandle(s.device, &h);
        tex->Release();
        return h;
    }
};

// The callback returns a value already packed in the surface's own format; nothing is converted
// here. A failed lock ends just this function, as ASSERT does in a helper, and the calling test
// runs on.
void FillLevel(IDirectDrawSurface* level, const std::function<uint32_t(int, int)>& pixel)
{
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    ASSERT_EQ(level->Lock(nullptr, &l, 0, nullptr), DD_OK);
    int bpp = int(l.ddpfPixelFormat.dwRGBBitCount) / 8;
    for (DWORD y = 0; y < l.dwHeight; y++) {
        for (DWORD x = 0; x < l.dwWidth; x++) {
            uint32_t v = pixel(int(x), int(y));
            // Rows are stepped by the pitch, which may be wider than the pixels. Copying the first
            // bpp bytes takes the low part of the value on a little-endian machine, so a 16-bit
            // texel is the low 16 bits of v.
            std::memcpy(static_cast<uint8_t*>(l.lpSurface) + y * l.lPitch + x * bpp, &v, bpp);
        }
    }
    level->Unlock(nullptr);
}

// A 16 x 16 chain of five levels, each one solid colour.
TEST(Texture, MipFiltersChooseLevelsByTheScreenDerivatives)
{
    const uint32_t level[5] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 0), Rgb(255, 0, 255)};
    Fixture f(32, 32);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT;
    d.dwWidth = d.dwHeight = 16;
    d.dwMipMapCount = 5;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat = TargetFormat(32, true);
    IDirectDrawSurface* top = nullptr;
    ASSERT_EQ(f.s.dd->CreateSurface(&d, &top, nullptr), DD_OK);
    IDirectDrawSurface* l = top;
    for (int i = 0; i < 5; i++) {
        FillLevel(l, [&](int, int) { return level[i]; });
        DDSCAPS caps = {DDSCAPS_MIPMAP};
        IDirectDrawSurface* next = nullptr;
        if (i < 4) {
            ASSERT_EQ(l->GetAttachedSurface(&caps, &next), DD_OK);
            next->Release();  // the chain keeps it
        }
        // After the last level next is null, but the loop ends there and l is not used again.
        l = next;
    }
    f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, f.Handle(top));
    f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_DECAL);
    // Blends level a with level b, where w is the share of b in 256ths and 128 rounds to nearest.
    // mix(1, 2, 64) gives green (255 * 192 + 128) >> 8 = 191 and blue (255 * 64 + 128) >> 8 = 64.
    auto mix = [&](int a, int b, int w) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            out |= uint32_t((Channel(level[a], shift) * (256 - w) + Channel(level[b], shift) * w + 128) >> 8) << shift;
        }
        return out;
    };
    // A 32-pixel quad showing the texture k times: lod = log2(16 k / 32).
    struct Case {
        double lod;
        DWORD filter;
        uint32_t want;
    };
    // The levels are solid, so filtering inside a level cannot show; the colour tells just which
    // levels were used. MIPNEAREST and MIPLINEAR take the one nearest level: 1.25 gives 1, 1.75
    // gives 2. The two LINEARMIP filters blend neighbours by the fraction of the lod: 1.25 has
    // 0.25 * 256 = 64 parts of level 2. A lod of 6 is held at the last level and -1 at the first,
    // and the filters without a mip part stay on level 0.
    const Case cases[] = {
        {1.25, D3DFILTER_NEAREST, level[0]},          {1.25, D3DFILTER_LINEAR, level[0]},
        {1.25, D3DFILTER_MIPNEAREST, level[1]},       {1.75, D3DFILTER_MIPNEAREST, level[2]},
        {1.25, D3DFILTER_MIPLINEAR, level[1]},        {2.75, D3DFILTER_MIPLINEAR, level[3]},
        {1.25, D3DFILTER_LINEARMIPNEAREST, mix(1, 2, 64)}, {1.75, D3DFILTER_LINEARMIPLINEAR, mix(1, 2, 192)},
        {3.5, D3DFILTER_LINEARMIPLINEAR, mix(3, 4, 128)},  {6.0, D3DFILTER_LINEARMIPLINEAR, level[4]},
        {-1.0, D3DFILTER_LINEARMIPLINEAR, level[0]},
    };
    for (const Case& c : cases) {
        // Both states get the filter because the cases lie on both sides of lod 0: at -1 the
        // texture is magnified, at the others minified.
        f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMIN, c.filter);
        f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAG, c.filter);
        // The lod formula solved for k: lod 1.25 gives k = 4.76, so 16 * 4.76 / 32 = 2.38 texels
        // fall on a pixel, and log2 of that is 1.25.
        float k = float(2.0 * std::pow(2.0, c.lod));
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, ~0u, 0, 0), TL(32, 0, 0, ~0u, k, 0), TL(32, 32, 0, ~0u, k, k),
                                        TL(0, 32, 0, ~0u, 0, k)});
        uint32_t got = f.Pixels()[16 * 32 + 16];
        // A difference of 2 leaves room for rounding in the lod and the blend, yet is far smaller
        // than the step between two levels.
        EXPECT_LE(MaxChannelDifference(got, c.want), 2) << "lod " << c.lod << " filter " << c.filter;
    }
    top->Release();
}

// Every offered format: pure colours and alpha 0 or full land unchanged on an A8R8G8B8 target.
TEST(Texture, EveryOfferedFormatReadsItsChannels)
{
    Fixture f(8, 2, true);
    std::vector<DDPIXELFORMAT> formats;
    f.s.device->EnumTextureFormats(
        [](DDSURFACEDESC* d, LPVOID c) -> HRESULT {
            static_cast<std::vector<DDPIXELFORMAT>*>(c)->push_back(d->ddpfPixelFormat);
            return D3DENUMRET_OK;
        },
        &formats);
    // An empty list would let the loop below pass without testing a format. A format added to the
    // device has to be counted here too.
    ASSERT_EQ(formats.size(), 6u);
    // Channels are 0 or 255 only, so they survive a format of few bits exactly: full bits widen
    // back to 255 and zero bits to 0. The last two have alpha 0, to show that their colour is kept
    // all the same.
    const uint32_t colours[8] = {Rgb(0, 0, 0),   Rgb(255, 255, 255), Rgb(255, 0, 0),     Rgb(0, 255, 0),
                                 Rgb(0, 0, 255), Rgb(255, 255, 0),   Rgb(255, 0, 0, 0), Rgb(0, 255, 255, 0)};
    f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_DECAL);
    for (const DDPIXELFORMAT& pf : formats) {
        // Sets the whole mask of each full channel. Yellow under the masks F800, 07E0 and 001F
        // becomes 0xFFE0; a format without alpha has mask 0 there and adds nothing.
        auto encode = [&](uint32_t argb) {
            uint32_t v = 0;
            // The order is that of the shifts 24, 16, 8 and 0 taken from c below, so alpha has to
            // come first.
            const DWORD masks[4] = {pf.dwRGBAlphaBitMask, pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask};
            for (int c = 0; c < 4; c++) {
                if (Channel(argb, 24 - 8 * c) == 255) {
                    v |= masks[c];
                }
            }
            return v;
        };
        DDSURFACEDESC d = {};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = 8, d.dwHeight = 1;
        d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
        d.ddpfPixelFormat = pf;
        IDirectDrawSurface* t = nullptr;
        ASSERT_EQ(f.s.dd->CreateSurface(&d, &t, nullptr), DD_OK);
        FillLevel(t, [&](int x, int) { return encode(colours[x]); });
        f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, f.Handle(t));
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, ~0u, 0, 0), TL(8, 0, 0, ~0u, 1, 0), TL(8, 2, 0, ~0u, 1, 1),
                                        TL(0, 2, 0, ~0u, 0, 1)});
        std::vector<uint32_t> px = f.Pixels();
        for (int x = 0; x < 8; x++) {
            // A format without alpha bits must read as opaque, so the two colours with alpha 0 are
            // expected with 255 there.
            uint32_t want = pf.dwRGBAlphaBitMask ? colours[x] : colours[x] | 0xFF000000u;
            EXPECT_EQ(px[x], want) << pf.dwRGBBitCount << "-bit masks " << std::hex << pf.dwRBitMask << " texel " << x;
        }
        t->Release();
    }
}

TEST(Texture, AddressModesWrapMirrorClampAndBorder)
{
    // The texels and the border are five different colours, so a wrong choice cannot pass for the
    // right one.
    const uint32_t texel[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
    const uint32_t border = Rgb(255, 0, 255);
    Fixture f(12, 1);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = 4, d.dwHeight = 1;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat = TargetFormat(32, true);
    IDirectDrawSurface* t = nullptr;
    ASSERT_EQ(f.s.dd->CreateSurface(&d, &t, nullptr), DD_OK);
    FillLevel(t, [&](int x, int) { return texel[x]; });
    f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, f.Handle(t));
    f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_DECAL);
    f.s.device->SetRenderState(D3DRENDERSTATE_BORDERCOLOR, border);
    for (DWORD mode : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER}) {
        f.s.device->SetRenderState(D3DRENDERSTATE_TEXTUREADDRESS, mode);
        // u from -1 to 2 over 12 pixels: texel coordinate -4 .. 8, one per pixel.
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, ~0u, -1, 0.5f), TL(12, 0, 0, ~0u, 2, 0.5f), TL(12, 1, 0, ~0u, 2, 0.5f),
                                        TL(0, 1, 0, ~0u, -1, 0.5f)});
        std::vector<uint32_t> px = f.Pixels();
        for (int x = 0; x < 12; x++) {
            // The texel under pixel x before addressing, from -4 to 7: four to the left of the
            // texture, four on it and four to the right.
            int tx = x - 4;
            uint32_t want;
            switch (mode) {
            // In C++ the remainder of a negative number is negative, so 8 is added first: -1
            // becomes 7 % 4 = 3, the last texel.
            case D3DTADDRESS_WRAP: want = texel[(tx + 8) % 4]; break;
            case D3DTADDRESS_MIRROR: {
                // Mirroring repeats after 8 texels, the second four running backwards. Texel -1
                // gives m = 7 and so 0; texel 4 gives m = 4 and so 3: the edge texel appears twice
                // in a row.
                int m = (tx + 8) % 8;
                want = texel[m < 4 ? m : 7 - m];
                break;
            }
            case D3DTADDRESS_CLAMP: want = texel[std::clamp(tx, 0, 3)]; break;
            default: want = tx >= 0 && tx < 4 ? texel[tx] : border; break;
            }
            // Alpha is left out, as the fixture was made without an alpha target.
            EXPECT_EQ(px[x] & 0xFFFFFF, want & 0xFFFFFF) << "mode " << mode << " pixel " << x;
        }
    }
    t->Release();
}

TEST(Texture, SpecularIsAddedAfterTheTextureBlendWhenEnabled)
{
    for (DWORD enable : {FALSE, TRUE}) {
        // A new scene for each setting, so that the second draw takes nothing over from the first.
        Fixture f(4, 4);
        f.s.device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, enable);
        D3DCOLOR specularColour = 0xFF204080u;
        DrawTL(f.s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0, Rgb(100, 200, 240), 0, 0, 1, specularColour), TL(4, 0, 0, Rgb(100, 200, 240), 0, 0, 1, specularColour),
                                        TL(4, 4, 0, Rgb(100, 200, 240), 0, 0, 1, specularColour), TL(0, 4, 0, Rgb(100, 200, 240), 0, 0, 1, specularColour)});
        uint32_t got = f.Pixels()[5];
        // The specular colour is 32, 64, 128. Added to 100, 200, 240 it gives 132, 264 and 368,
        // and the last two must stop at 255 instead of wrapping round.
        EXPECT_EQ(got & 0xFFFFFF, enable ? Rgb(132, 255, 255) & 0xFFFFFF : Rgb(100, 200, 240) & 0xFFFFFF);
    }
}

// Plain vertices are lit by the device: emissive + ambient light x material ambient, alpha from
// the diffuse colour.
TEST(Texture, PlainVerticesAreLitFromTheMaterialAndAmbientLight)
{
    Fixture f(16, 16);
    IDirect3DMaterial2* m = nullptr;
    f.s.d3d->CreateMaterial(&m, nullptr);
    D3DMATERIAL data = {};
    data.dwSize = sizeof data;
    data.ambient = D3DCOLORVALUE{1.0f, 0.5f, 0.25f, 1};
    data.emissive = D3DCOLORVALUE{0.1f, 0.0f, 0.2f, 0};
    // Black diffuse with alpha 1 adds no colour and leaves the alpha full, which is what Rgb puts
    // into the expected value by default.
    data.diffuse = D3DCOLORVALUE{0, 0, 0, 1};
    m->SetMaterial(&data);
    D3DMATERIALHANDLE h = 0;
    m->GetHandle(f.s.device, &h);
    // The material is chosen through the light state by its handle, and m is held until the pixels
    // have been read.
    f.s.device->SetLightState(D3DLIGHTSTATE_MATERIAL, h);
    f.s.device->SetLightState(D3DLIGHTSTATE_AMBIENT, 0x808080);
    D3DVERTEX v[4] = {{-1, -1, 0.5f, 0, 0, -1, 0, 0}, {1, -1, 0.5f, 0, 0, -1, 0, 0}, {1, 1, 0.5f, 0, 0, -1, 0, 0},
                      {-1, 1, 0.5f, 0, 0, -1, 0, 0}};
    ASSERT_EQ(f.s.device->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DVT_VERTEX, v, 4, 0), D3D_OK);
    uint32_t got = f.Pixels()[8 * 16 + 8];
    double light = 128 / 255.0;
    // Ambient 0x80 is 128 / 255. Red is 25.5 + 128 = 153.5, green 64 and blue 51 + 32 = 83. Red
    // falls halfway between two values, so the check allows a difference of 1.
    uint32_t want = Rgb(int(std::lround((0.1 + light) * 255)), int(std::lround(light * 0.5 * 255)),
                        int(std::lround((0.2 + light * 0.25) * 255)));
    EXPECT_LE(MaxChannelDifference(got, want), 1);
    m->Release();
}

}  // namespace

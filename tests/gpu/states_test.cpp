// The render states one by one, each scene drawn through our device and through the GPU device
// and compared within a tolerance: most pixels within a few steps, a few along the edges where
// the two fill rules and samplers may pick neighbouring pixels or texels.
#include "twin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace twin;

namespace {

// Packs A8R8G8B8 without masking, so each channel must lie in 0 to 255 or it spills into its
// neighbour. Rgb(200, 100, 50) gives 0xFFC86432.
uint32_t Rgb(int r, int g, int b, int a = 255)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

void State(Scene& s, D3DRENDERSTATETYPE st, DWORD v) { s.device->SetRenderState(st, v); }

// Float-valued states travel as the bit pattern in a DWORD. A plain cast would turn 2.0f into 2,
// whereas the device expects 0x40000000.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A texture of w x h texels from pixel(x, y) (A8R8G8B8), with mip levels down to 1 x 1 when levels
// is 0, else that many; its handle on the scene's device. The scene keeps nothing: Release it.
struct Texture {
    IDirectDrawSurface* surface = nullptr;
    D3DTEXTUREHANDLE handle = 0;
    // Clearing the pointer makes a second call do nothing. The handle keeps its value, so it must
    // not be used for drawing after this.
    void Release()
    {
        if (surface) {
            surface->Release();
        }
        surface = nullptr;
    }
};

// Describes the surface, creates it with its mip chain, fills each level from the callback, then
// fetches the device handle. The callback also receives the level number, so a test can give the
// levels different contents.
Texture MakeTexture(Scene& s, int w, int h, const std::function<uint32_t(int, int, int)>& pixel, int levels = 1,
                    int bits = 32, bool alpha = true)
{
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = DWORD(w), d.dwHeight = DWORD(h);
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    // Counts halvings of the shorter side: 16 x 16 goes 16, 8, 4, 2, 1 and yields five levels.
    if (levels == 0) {
        for (int side = std::min(w, h); side; side /= 2) {
            levels++;
        }
    }
    // A single level stays a plain texture. A chain needs the count together with the mipmap and
    // complex caps, or the extra levels would not be requested.
    if (levels != 1) {
        d.dwFlags |= DDSD_MIPMAPCOUNT;
        d.dwMipMapCount = DWORD(levels);
        d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    }
    d.ddpfPixelFormat = TargetFormat(bits, alpha);
    // Four bits a channel with alpha on top. These masks must match the packing in the fill loop
    // below.
    if (bits == 16 && alpha) {
        d.ddpfPixelFormat.dwFlags |= DDPF_ALPHAPIXELS;
        d.ddpfPixelFormat.dwRBitMask = 0x0F00, d.ddpfPixelFormat.dwGBitMask = 0x00F0, d.ddpfPixelFormat.dwBBitMask = 0x000F;
        d.ddpfPixelFormat.dwRGBAlphaBitMask = 0xF000;
    }
    Texture t;
    EXPECT_EQ(s.dd->CreateSurface(&d, &t.surface, nullptr), DD_OK);
    int level = 0;
    // The level number advances in step with the chain, and the size comes from each locked level
    // rather than from w and h, because it halves on the way down.
    for (IDirectDrawSurface* l = t.surface; l; l = l->mipNext, level++) {
        DDSURFACEDESC ld = {};
        ld.dwSize = sizeof ld;
        EXPECT_EQ(l->Lock(nullptr, &ld, 0, nullptr), DD_OK);
        for (DWORD y = 0; y < ld.dwHeight; y++) {
            for (DWORD x = 0; x < ld.dwWidth; x++) {
                uint32_t v = pixel(int(x), int(y), level);
                if (bits == 16) {
                    // Keeps the upper four bits of each channel: 0xC0FF8040 becomes 0xCF84.
                    v = ((v >> 28) << 12) | (((v >> 20) & 15) << 8) | (((v >> 12) & 15) << 4) | ((v >> 4) & 15);
                }
                // Rows advance by the pitch, which may be larger than the width in bytes. Copying
                // bits / 8 bytes takes the low end of v on a little-endian machine.
                std::memcpy(static_cast<uint8_t*>(ld.lpSurface) + y * ld.lPitch + x * (bits / 8), &v, bits / 8);
            }
        }
        l->Unlock(nullptr);
    }
    // The texture interface serves just to get the handle. Releasing it leaves the surface
    // reference in t, which keeps the texture alive for the caller.
    IDirect3DTexture2* tex = nullptr;
    t.surface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
    tex->GetHandle(s.device, &t.handle);
    tex->Release();
    return t;
}

// Squares of 2 x 2 texels in two colours that also differ in alpha, 255 against 100, so blends
// that read texture alpha show the pattern too. Texel (0, 0) is blue and (2, 0) is yellow.
uint32_t Checker(int x, int y, int)
{
    return ((x / 2 + y / 2) & 1) ? Rgb(240, 200, 40, 255) : Rgb(30, 60, 200, 100);
}

// Made for coordinates 0 to 15: red reaches 255 at x = 15 and alpha reaches 255 at (15, 15). At x
// = 16 red would be 272 and overflow its byte.
uint32_t Gradient(int x, int y, int)
{
    return Rgb(x * 255 / 15, y * 255 / 15, 255 - x * 8, (x + y) * 255 / 30);
}

// A quad in perspective: near at the bottom, far at the top, tiled uRepeat times.
void PerspectiveQuad(Scene& s, float repeat, D3DCOLOR c = ~0u, float z = 0.5f)
{
    float w = float(s.width), h = float(s.height);
    // The last argument of a vertex is its reciprocal w. With 0.2 along the top and 1.0 along the
    // bottom the far edge is five times as distant, so interpolating texture coordinates linearly
    // on the screen would bend the pattern visibly.
    DrawTL(s, D3DPT_TRIANGLEFAN, {TL(w * 0.35f, 2, z, c, 0, 0, 0.2f), TL(w * 0.65f, 2, z, c, repeat, 0, 0.2f),
                                  TL(w - 1, h - 1, z, c, repeat, repeat, 1.0f), TL(1, h - 1, z, c, 0, repeat, 1.0f)});
}

// Shared by several scenes. Its corners and its constant depth of 0.5 are repeated by the depth
// bias case, so changing them here means changing them there.
void GouraudTriangle(Scene& s)
{
    DrawTL(s, D3DPT_TRIANGLELIST, {TL(4, 3, 0.5f, Rgb(255, 0, 0)), TL(60, 10, 0.5f, Rgb(0, 255, 0)),
                                   TL(20, 60, 0.5f, Rgb(0, 0, 255))});
}

struct StateCase {
    // Borrowed, so the string must live until RunCases returns.
    const char* name;
    Target setup;
    Draw draw;
    int tolerance = 3;
    double share = 0.02;  // pixels beyond the tolerance
    double mean = 1.5;
};

// Draws a case on our device, then on the GPU device, and compares the two pictures. An empty
// picture ends the whole run of cases, while a picture that differs too much is recorded and the
// next case still runs.
void RunCases(const std::vector<StateCase>& cases)
{
    for (const StateCase& c : cases) {
        std::string why;
        std::vector<uint32_t> ours = DrawOn(false, c.setup, c.draw, &why);
        ASSERT_FALSE(ours.empty()) << c.name << ": " << why;
        std::vector<uint32_t> gpu = DrawOn(true, c.setup, c.draw, &why);
        ASSERT_FALSE(gpu.empty()) << c.name << ": " << why;
        Difference d = Compare(ours, gpu, c.tolerance, c.setup.alpha);
        // Both limits must hold: the share bounds how many pixels stray beyond the tolerance, the
        // mean bounds the difference over the picture.
        bool close = d.beyondShare <= c.share && d.mean <= c.mean;
        EXPECT_TRUE(close) << c.name << ": mean " << d.mean << ", worst " << d.worst << ", "
                           << d.beyondShare * 100 << "% beyond " << c.tolerance;
        // A failing case leaves its pictures behind for inspection. Setting the variable to any
        // value, even an empty one, keeps them for passing cases as well.
        if (!close || std::getenv("KELVO_KEEP_PICTURES")) {
            KeepPictures(c.name, ours, gpu, c.setup.width, c.setup.height);
        }
    }
}

TEST(GpuStates, ShadingAndScreenVertices)
{
    REQUIRE_GPU();
    RunCases({
        {"gouraud", {}, GouraudTriangle},
        {"flat", {}, [](Scene& s) {
             // A flat triangle takes its colour from a single vertex. With four different colours
             // in the strip, a device that picks another vertex paints a plainly different
             // picture.
             State(s, D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
             DrawTL(s, D3DPT_TRIANGLESTRIP, {TL(2, 2, 0.5f, Rgb(255, 0, 0)), TL(62, 2, 0.5f, Rgb(0, 255, 0)),
                                             TL(2, 62, 0.5f, Rgb(0, 0, 255)), TL(62, 62, 0.5f, Rgb(255, 255, 0))});
         }},
        {"flat fan", {}, [](Scene& s) {
             // The hub is white and belongs to all three triangles, so a device that took the
             // colour from the hub would paint the whole fan white.
             State(s, D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
             DrawTL(s, D3DPT_TRIANGLEFAN, {TL(32, 32, 0.5f, Rgb(255, 255, 255)), TL(2, 2, 0.5f, Rgb(255, 0, 0)),
                                           TL(62, 2, 0.5f, Rgb(0, 255, 0)), TL(62, 62, 0.5f, Rgb(0, 0, 255)),
                                           TL(2, 62, 0.5f, Rgb(255, 0, 255))});
         }},
        {"perspective colours", {}, [](Scene& s) { PerspectiveQuad(s, 1, Rgb(200, 100, 50)); }},
        {"specular", {}, [](Scene& s) {
             // The specular colour is added after shading. The second corner adds nothing, while
             // at the third blue is 100 + 240, which has to saturate at 255 rather than wrap.
             State(s, D3DRENDERSTATE_SPECULARENABLE, TRUE);
             DrawTL(s, D3DPT_TRIANGLELIST, {TL(4, 3, 0.5f, Rgb(100, 0, 0), 0, 0, 1, 0xFF2040F0u),
                                            TL(60, 10, 0.5f, Rgb(0, 100, 0), 0, 0, 1, 0xFF000000u),
                                            TL(20, 60, 0.5f, Rgb(0, 0, 100), 0, 0, 1, 0xFFF0F0F0u)});
         }},
        {"screen fog", {}, [](Scene& s) {
             // For vertices already in screen space the alpha of the specular colour is the fog
             // factor: 0xFF leaves the first corner white, 0x00 turns the second into the fog
             // colour, and 0x80 lies about halfway.
             State(s, D3DRENDERSTATE_FOGENABLE, TRUE);
             State(s, D3DRENDERSTATE_FOGCOLOR, Rgb(40, 200, 90));
             DrawTL(s, D3DPT_TRIANGLELIST, {TL(4, 3, 0.5f, Rgb(255, 255, 255), 0, 0, 1, 0xFF000000u),
                                            TL(60, 10, 0.5f, Rgb(255, 0, 0), 0, 0, 1, 0x00000000u),
                                            TL(20, 60, 0.5f, Rgb(0, 0, 255), 0, 0, 1, 0x80000000u)});
         }},
    });
}

TEST(GpuStates, TextureFiltersAndAddressModes)
{
    REQUIRE_GPU();
    // Returns a draw function that captures its settings by value, because it runs after this call
    // has ended. It runs once for each device and makes its texture anew, since a handle belongs
    // to one device.
    auto textured = [](DWORD minFilter, DWORD magFilter, DWORD address, float repeat, int levels) {
        return [=](Scene& s) {
            // A level count of 1 gives the plain checker. The other value used here, 0, builds the
            // full chain.
            Texture t = levels == 1 ? MakeTexture(s, 16, 16, Checker)
                                    : MakeTexture(s, 16, 16, [](int x, int y, int level) {
                                          // Odd texels carry the colour of their level and even
                                          // ones are grey, so a wrong level and a wrong texel both
                                          // show. The table has five entries for the five levels
                                          // of a 16 x 16 texture; a larger one would index past
                                          // its end.
                                          static const uint32_t colours[] = {Rgb(255, 0, 0), Rgb(0, 255, 0),
                                                                             Rgb(0, 0, 255), Rgb(255, 255, 0),
                                                                             Rgb(0, 255, 255)};
                                          return ((x + y) & 1) ? colours[level] : Rgb(128, 128, 128);
                                      }, 0);
            State(s, D3DRENDERSTATE_TEXTUREHANDLE, t.handle);
            State(s, D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_DECAL);
            State(s, D3DRENDERSTATE_TEXTUREMIN, minFilter);
            State(s, D3DRENDERSTATE_TEXTUREMAG, magFilter);
            State(s, D3DRENDERSTATE_TEXTUREADDRESS, address);
            // Read in the border case; the other address modes do not sample it.
            State(s, D3DRENDERSTATE_BORDERCOLOR, Rgb(255, 0, 255));
            PerspectiveQuad(s, repeat);
            // Released after the quad is drawn, since the draw still needs the handle's texture.
            t.Release();
        };
    };
    // The cases with repeat 1.8 run past coordinate 1, so clamping and the border colour cover a
    // real part of the quad. Mipmapped cases repeat six times to reach the smaller levels, and may
    // have 12% of pixels astray instead of 6%, because the devices can switch levels at slightly
    // different places.
    Target wide = {128, 96};
    RunCases({
        {"nearest", wide, textured(D3DFILTER_NEAREST, D3DFILTER_NEAREST, D3DTADDRESS_WRAP, 3, 1), 8, 0.06, 6},
        {"linear", wide, textured(D3DFILTER_LINEAR, D3DFILTER_LINEAR, D3DTADDRESS_WRAP, 3, 1), 8, 0.06, 3},
        {"mirror", wide, textured(D3DFILTER_LINEAR, D3DFILTER_LINEAR, D3DTADDRESS_MIRROR, 2.5f, 1), 8, 0.06, 3},
        {"clamp", wide, textured(D3DFILTER_LINEAR, D3DFILTER_LINEAR, D3DTADDRESS_CLAMP, 1.8f, 1), 8, 0.06, 3},
        {"border", wide, textured(D3DFILTER_NEAREST, D3DFILTER_NEAREST, D3DTADDRESS_BORDER, 1.8f, 1), 8, 0.06, 6},
        {"mip nearest", wide, textured(D3DFILTER_MIPNEAREST, D3DFILTER_NEAREST, D3DTADDRESS_WRAP, 6, 0), 8, 0.12, 8},
        {"mip linear", wide, textured(D3DFILTER_MIPLINEAR, D3DFILTER_LINEAR, D3DTADDRESS_WRAP, 6, 0), 8, 0.12, 6},
        {"linear mip nearest", wide, textured(D3DFILTER_LINEARMIPNEAREST, D3DFILTER_NEAREST, D3DTADDRESS_WRAP, 6, 0), 8,
         0.12, 6},
        {"trilinear", wide, textured(D3DFILTER_LINEARMIPLINEAR, D3DFILTER_LINEAR, D3DTADDRESS_WRAP, 6, 0), 8, 0.12, 4},
    });
}

TEST(GpuStates, TextureBlends)
{
    REQUIRE_GPU();
    // Texture alpha and vertex alpha both vary over the quad, and the framebuffer blend below
    // turns the resulting alpha into visible colour. Without it, modes that differ just in alpha
    // would look the same.
    auto blended = [](DWORD blend, bool alphaTexture) {
        return [=](Scene& s) {
            Texture t = MakeTexture(s, 16, 16, Gradient, 1, 32, alphaTexture);
            State(s, D3DRENDERSTATE_TEXTUREHANDLE, t.handle);
            State(s, D3DRENDERSTATE_TEXTUREMAPBLEND, blend);
            State(s, D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_LINEAR);
            State(s, D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
            State(s, D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
            State(s, D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
            DrawTL(s, D3DPT_TRIANGLEFAN, {TL(2, 2, 0.5f, 0xC0FF8040u, 0, 0), TL(62, 2, 0.5f, 0x4040FF80u, 1, 0),
                                          TL(62, 62, 0.5f, 0xFF8080FFu, 1, 1), TL(2, 62, 0.5f, 0x20FFFFFFu, 0, 1)});
            t.Release();
        };
    };
    RunCases({
        {"decal", {}, blended(D3DTBLEND_DECAL, true)},
        {"modulate", {}, blended(D3DTBLEND_MODULATE, true)},
        {"modulate without texture alpha", {}, blended(D3DTBLEND_MODULATE, false)},
        {"decal alpha", {}, blended(D3DTBLEND_DECALALPHA, true)},
        {"modulate alpha", {}, blended(D3DTBLEND_MODULATEALPHA, true)},
        {"decal mask", {}, blended(D3DTBLEND_DECALMASK, true), 3, 0.05},
        {"modulate mask", {}, blended(D3DTBLEND_MODULATEMASK, true), 3, 0.05},
        {"copy", {}, blended(D3DTBLEND_COPY, true)},
    });
}

TEST(GpuStates, FramebufferBlendFactors)
{
    REQUIRE_GPU();
    auto blended = [](DWORD src, DWORD dest) {
        return [=](Scene& s) {
            // Lays down a backdrop over a 64 x 64 area while blending is still off, giving the
            // destination factors varied colour and alpha to read. Enabling blending first would
            // mix the backdrop with the cleared target.
            DrawTL(s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, 0x80204080u), TL(64, 0, 0.5f, 0xFF80C0FFu),
                                          TL(64, 64, 0.5f, 0x40FF2000u), TL(0, 64, 0.5f, 0xC000FF40u)});
            State(s, D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
            State(s, D3DRENDERSTATE_SRCBLEND, src);
            State(s, D3DRENDERSTATE_DESTBLEND, dest);
            GouraudTriangle(s);
            // Overlaps the first triangle, so part of the picture blends onto a result that was
            // itself blended.
            DrawTL(s, D3DPT_TRIANGLELIST, {TL(0, 60, 0.5f, 0x30FFFFFFu), TL(64, 30, 0.5f, 0xD0FF00FFu),
                                           TL(40, 0, 0.5f, 0x9000FFFFu)});
        };
    };
    // Asks for alpha in the target, which the destination alpha factors read back.
    Target alphaTarget = {64, 64, 32, 32, true};
    std::vector<StateCase> cases;
    // The two BOTH factors choose the source and destination factors together, so the ZERO paired
    // with them must have no effect.
    const std::pair<DWORD, DWORD> factors[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_ONE, D3DBLEND_ONE},
        {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR}, {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHA}, {D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA},
        {D3DBLEND_SRCALPHASAT, D3DBLEND_ONE}, {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO},
        {D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ZERO}, {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
    };
    // StateCase holds bare pointers, so the strings live here. The vector is filled completely
    // before c_str is taken in the next loop: growth moves the strings and would leave earlier
    // pointers dangling. The first entry becomes "blend 5-6".
    static std::vector<std::string> names;
    for (auto [src, dest] : factors) {
        names.push_back("blend " + std::to_string(src) + "-" + std::to_string(dest));
    }
    for (size_t i = 0; i < std::size(factors); i++) {
        cases.push_back({names[i].c_str(), alphaTarget, blended(factors[i].first, factors[i].second)});
    }
    RunCases(cases);
}

TEST(GpuStates, AlphaTestDepthFunctionsAndBias)
{
    REQUIRE_GPU();
    // The corners have alpha 0, 255, 128 and 64, so the edge of the test runs across the quad. The
    // references 128 and 64 fall exactly on a corner, which brings in the equal case: GREATER
    // rejects it and LESSEQUAL keeps it.
    auto alphaTest = [](DWORD func, DWORD ref) {
        return [=](Scene& s) {
            State(s, D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
            State(s, D3DRENDERSTATE_ALPHAFUNC, func);
            State(s, D3DRENDERSTATE_ALPHAREF, ref);
            DrawTL(s, D3DPT_TRIANGLEFAN, {TL(2, 2, 0.5f, 0x00FF0000u), TL(62, 2, 0.5f, 0xFF00FF00u),
                                          TL(62, 62, 0.5f, 0x800000FFu), TL(2, 62, 0.5f, 0x40FFFFFFu)});
        };
    };
    // Two quads that slope through each other: the first goes from depth 0.2 on the left to 0.8 on
    // the right, the second from 0.7 to 0.3. They meet at 0.5 in the middle, so LESS shows the
    // second on the right half and GREATER on the left.
    auto depth = [](DWORD func) {
        return [=](Scene& s) {
            State(s, D3DRENDERSTATE_ZENABLE, TRUE);
            DrawTL(s, D3DPT_TRIANGLEFAN, {TL(2, 2, 0.2f, Rgb(255, 0, 0)), TL(62, 2, 0.8f, Rgb(255, 0, 0)),
                                          TL(62, 62, 0.8f, Rgb(255, 0, 0)), TL(2, 62, 0.2f, Rgb(255, 0, 0))});
            // Set after the first quad, which must be drawn with the default comparison. Set
            // earlier, NEVER would reject that quad too.
            State(s, D3DRENDERSTATE_ZFUNC, func);
            DrawTL(s, D3DPT_TRIANGLEFAN, {TL(2, 2, 0.7f, Rgb(0, 255, 0)), TL(62, 2, 0.3f, Rgb(0, 255, 0)),
                                          TL(62, 62, 0.3f, Rgb(0, 0, 255)), TL(2, 62, 0.7f, Rgb(0, 0, 255))});
        };
    };
    RunCases({
        {"alpha greater 128", {}, alphaTest(D3DCMP_GREATER, 128)},
        {"alpha less equal 64", {}, alphaTest(D3DCMP_LESSEQUAL, 64)},
        {"alpha not equal 0", {}, alphaTest(D3DCMP_NOTEQUAL, 0)},
        {"z less", {}, depth(D3DCMP_LESS)},
        {"z greater", {}, depth(D3DCMP_GREATER)},
        {"z always", {}, depth(D3DCMP_ALWAYS)},
        {"z never", {}, depth(D3DCMP_NEVER)},
        {"z without writes", {}, [=](Scene& s) {
             // The first quad leaves no depth behind, so the second is tested against what the
             // buffer held before either was drawn.
             State(s, D3DRENDERSTATE_ZWRITEENABLE, FALSE);
             depth(D3DCMP_LESS)(s);
         }},
        {"z bias wins", {64, 64, 32, 16}, [](Scene& s) {
             // Both triangles have the same corners and depth, and LESS rejects equal values. The
             // white one appears only if the bias brings it nearer.
             State(s, D3DRENDERSTATE_ZENABLE, TRUE);
             State(s, D3DRENDERSTATE_ZFUNC, D3DCMP_LESS);
             GouraudTriangle(s);
             State(s, D3DRENDERSTATE_ZBIAS, 2);
             DrawTL(s, D3DPT_TRIANGLELIST, {TL(4, 3, 0.5f, Rgb(255, 255, 255)), TL(60, 10, 0.5f, Rgb(255, 255, 255)),
                                            TL(20, 60, 0.5f, Rgb(255, 255, 255))});
         }},
    });
}

// Model vertices through the transform, lit by the device or carrying their colours, fogged by
// their view depth and cut at the clip volume.
struct Ring {
    // The two vertex lists run in parallel, with the same positions and texture coordinates, so
    // one index list serves both.
    std::vector<D3DLVERTEX> lit;
    std::vector<D3DVERTEX> plain;
    std::vector<WORD> indices;
};

Ring MakeRing()
{
    Ring r;
    const int n = 24;
    // Runs to n inclusive, giving 50 vertices. The last pair repeats the first positions but has u
    // = 6 instead of 0, so the texture carries on across the seam instead of running backwards.
    for (int i = 0; i <= n; i++) {
        float a = float(i) / n * 6.2831853f;
        for (int k = 0; k < 2; k++) {
            float radius = k ? 1.6f : 0.9f;
            // Depth follows the angle from 0.5 to 5.5, which gives fog and the clip planes a long
            // range to work on.
            float x = std::cos(a) * radius, y = std::sin(a) * radius * 0.6f, z = 3.0f + std::sin(a) * 2.5f;
            D3DCOLOR c = Rgb(int(127 + 127 * std::cos(a)), k ? 220 : 40, int(127 + 127 * std::sin(a)));
            // The outer rim carries a specular colour and the inner one none, so the specular case
            // shows a gradient across the band.
            r.lit.push_back(D3DLVERTEX{x, y, z, 0, c, k ? 0x00303030u : 0u, float(i) / 4, float(k)});
            r.plain.push_back(D3DVERTEX{x, y, z, 0, 0, -1, float(i) / 4, float(k)});
        }
    }
    for (int i = 0; i < n; i++) {
        // Vertices alternate between inner and outer rim, so quad 0 is 0, 1, 2, 3 and splits into
        // (0, 1, 2) and (2, 1, 3). Both keep the same winding, which the culling case depends on.
        WORD a = WORD(2 * i), b = WORD(2 * i + 1), c = WORD(2 * i + 2), d = WORD(2 * i + 3);
        r.indices.insert(r.indices.end(), {a, b, c, c, b, d});
    }
    return r;
}

void SetCamera(Scene& s)
{
    // With row vectors this gives w = z and a projected depth of 1 - 1/z: 0 at distance 1, and
    // about 0.83 at distance 6.
    D3DMATRIX projection = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, 0}}};
    D3DMATRIX world = IdentityMatrix;
    // The bottom row holds the translation. It moves the ring from 0.5..5.5 to 1..6, so its
    // nearest point lies at the near plane.
    world.m[3][2] = 0.5f;
    s.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    s.device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    D3DMATRIX view = IdentityMatrix;
    s.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    // Scaling the clip height by the same ratio as the window keeps the picture undistorted: 96 x
    // 72 gives 0.75, so y runs from 0.75 down to -0.75.
    float aspect = float(s.height) / float(s.width);
    SetViewport(s, 0, 0, DWORD(s.width), DWORD(s.height), -1, aspect, 2, 2 * aspect);
    State(s, D3DRENDERSTATE_ZENABLE, TRUE);
}

TEST(GpuStates, TransformLightingFogAndClipping)
{
    REQUIRE_GPU();
    // Static, so the draw functions can use the ring without capturing it. The casts below are
    // needed because the draw call takes non-const pointers.
    static const Ring ring = MakeRing();
    auto drawLit = [](Scene& s) {
        s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_LVERTEX, const_cast<D3DLVERTEX*>(ring.lit.data()),
                                       DWORD(ring.lit.size()), const_cast<WORD*>(ring.indices.data()),
                                       DWORD(ring.indices.size()), 0);
    };
    // Sets the parameters of every mode and lets the mode pick: linear fog runs from none at depth
    // 2 to full at 6, while the exponential modes use the density. At depth 6 a density of 0.3
    // leaves about 17% of the colour with EXP and 4% with EXP2.
    auto fogged = [=](DWORD mode) {
        return [=](Scene& s) {
            SetCamera(s);
            State(s, D3DRENDERSTATE_FOGENABLE, TRUE);
            State(s, D3DRENDERSTATE_FOGCOLOR, Rgb(90, 90, 160));
            s.device->SetLightState(D3DLIGHTSTATE_FOGMODE, mode);
            s.device->SetLightState(D3DLIGHTSTATE_FOGSTART, FloatBits(2.0f));
            s.device->SetLightState(D3DLIGHTSTATE_FOGEND, FloatBits(6.0f));
            s.device->SetLightState(D3DLIGHTSTATE_FOGDENSITY, FloatBits(0.3f));
            drawLit(s);
        };
    };
    Target setup = {96, 72};
    RunCases({
        {"lit vertices", setup, [=](Scene& s) { SetCamera(s); drawLit(s); }},
        {"linear fog", setup, fogged(D3DFOG_LINEAR)},
        {"exp fog", setup, fogged(D3DFOG_EXP)},
        {"exp2 fog", setup, fogged(D3DFOG_EXP2)},
        {"specular of lit vertices", setup, [=](Scene& s) {
             SetCamera(s);
             State(s, D3DRENDERSTATE_SPECULARENABLE, TRUE);
             drawLit(s);
         }},
        {"near and far planes cut", setup, [=](Scene& s) {
             SetCamera(s);
             D3DVIEWPORT2 v = {};
             v.dwSize = sizeof v;
             // Reads the viewport back first so that the size and clip window from SetCamera
             // survive and just the depth range changes.
             s.viewport->GetViewport2(&v);
             // With projected depth 1 - 1/z these limits keep distances from about 1.82 to 5. The
             // ring spans 1 to 6, so it is cut at both ends.
             v.dvMinZ = 0.45f, v.dvMaxZ = 0.8f;
             s.viewport->SetViewport2(&v);
             drawLit(s);
         }},
        {"an offset viewport", setup, [=](Scene& s) {
             SetCamera(s);
             // Replaces the viewport from SetCamera with an off-centre clip window, x from -1.2 to
             // 0.8 and y from 0.6 to -0.9, so a mistake in either offset shifts the picture.
             SetViewport(s, 10, 8, 60, 50, -1.2f, 0.6f, 2, 1.5f);
             drawLit(s);
         }},
        {"cull clockwise", setup, [=](Scene& s) {
             SetCamera(s);
             State(s, D3DRENDERSTATE_CULLMODE, D3DCULL_CW);
             drawLit(s);
         }},
        {"plain vertices lit by the material", setup, [](Scene& s) {
             SetCamera(s);
             IDirect3DMaterial2* m = nullptr;
             s.d3d->CreateMaterial(&m, nullptr);
             D3DMATERIAL data = {};
             data.dwSize = sizeof data;
             // This scene adds no light, so colour comes from emissive plus ambient times the
             // ambient light state: red is 0.1 + 0.8 * 192 / 255, about 0.70. The diffuse alpha of
             // 0.7 supplies the vertex alpha for the blending below.
             data.diffuse = D3DCOLORVALUE{1, 1, 1, 0.7f};
             data.ambient = D3DCOLORVALUE{0.8f, 0.5f, 0.2f, 1};
             data.emissive = D3DCOLORVALUE{0.1f, 0.2f, 0.05f, 1};
             m->SetMaterial(&data);
             D3DMATERIALHANDLE h = 0;
             m->GetHandle(s.device, &h);
             s.device->SetLightState(D3DLIGHTSTATE_MATERIAL, h);
             s.device->SetLightState(D3DLIGHTSTATE_AMBIENT, 0x00C0A080u);
             State(s, D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
             State(s, D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
             State(s, D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
             Texture t = MakeTexture(s, 16, 16, Checker);
             State(s, D3DRENDERSTATE_TEXTUREHANDLE, t.handle);
             s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_VERTEX, const_cast<D3DVERTEX*>(ring.plain.data()),
                                            DWORD(ring.plain.size()), const_cast<WORD*>(ring.indices.data()),
                                            DWORD(ring.indices.size()), 0);
             // The texture and the material are released after the draw, which still refers to
             // both by handle.
             t.Release();
             m->Release();
         }, 3, 0.04},
    });
}

TEST(GpuStates, FillModesPointsAndLines)
{
    REQUIRE_GPU();
    // Lines and points may land a pixel apart where the two devices' rules differ; the pictures
    // still have to agree on where the lines run.
    RunCases({
        {"wireframe", {}, [](Scene& s) {
             // A line that lands one pixel off differs by its full colour, so the mean limit is
             // raised to 6 and the share to 5%.
             State(s, D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
             GouraudTriangle(s);
         }, 3, 0.05, 6},
        {"points", {}, [](Scene& s) {
             State(s, D3DRENDERSTATE_FILLMODE, D3DFILL_POINT);
             GouraudTriangle(s);
         }, 3, 0.01},
        {"line list", {}, [](Scene& s) {
             DrawTL(s, D3DPT_LINELIST, {TL(2.5f, 5.5f, 0.5f, Rgb(255, 0, 0)), TL(60.5f, 40.5f, 0.5f, Rgb(0, 255, 0)),
                                        TL(10.5f, 60.5f, 0.5f, Rgb(255, 255, 255)), TL(50.5f, 2.5f, 0.5f, Rgb(0, 0, 255))});
         }, 3, 0.05, 6},
        {"point list", {}, [](Scene& s) {
             // The tightest share of the group: on a 64 x 64 target 0.001 allows four stray
             // pixels. A displaced point costs two, one where it is missing and one where it
             // appears, so three displaced points would fail.
             DrawTL(s, D3DPT_POINTLIST, {TL(2.5f, 5.5f, 0.5f, Rgb(255, 0, 0)), TL(60.5f, 40.5f, 0.5f, Rgb(0, 255, 0)),
                                         TL(10.5f, 60.5f, 0.5f, Rgb(255, 255, 255))});
         }, 3, 0.001},
    });
}

TEST(GpuStates, TargetFormatsAndDithering)
{
    REQUIRE_GPU();
    // The ramp runs from edge to edge so that quantization shows over the whole target. The 16-bit
    // cases allow a difference of 9 because one step of a five-bit channel is about 8.2 out of
    // 255.
    auto ramp = [](bool dither) {
        return [=](Scene& s) {
            State(s, D3DRENDERSTATE_DITHERENABLE, dither ? TRUE : FALSE);
            DrawTL(s, D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, Rgb(0, 0, 0)), TL(64, 0, 0.5f, Rgb(255, 40, 100)),
                                          TL(64, 64, 0.5f, Rgb(30, 255, 255)), TL(0, 64, 0.5f, Rgb(10, 90, 20))});
        };
    };
    // Dithered, the same pattern: both devices quantize alike, so most pixels agree to the step.
    RunCases({
        {"16-bit dithered", {64, 64, 16, 16}, ramp(true), 9, 0.1, 2.5},
        {"16-bit plain", {64, 64, 16, 16}, ramp(false), 9, 0.1, 2.5},
        {"24-bit", {64, 64, 24, 32}, ramp(false)},
        {"32-bit with alpha", {64, 64, 32, 32, true}, ramp(false)},
    });
}

TEST(GpuStates, ClearsWithTheBackgroundColourAndTexture)
{
    REQUIRE_GPU();
    auto clear = [](bool textured) {
        return [=](Scene& s) {
            IDirect3DMaterial2* m = nullptr;
            s.d3d->CreateMaterial(&m, nullptr);
            D3DMATERIAL data = {};
            data.dwSize = sizeof data;
            // These components come to exactly 51, 102 and 153 out of 255, which leaves no
            // rounding for the devices to disagree on.
            data.diffuse = D3DCOLORVALUE{0.2f, 0.4f, 0.6f, 1.0f};
            Texture t = MakeTexture(s, 8, 8, Gradient);
            // The texture is made in both cases, but the background uses it only when its handle
            // is in the material.
            if (textured) {
                data.hTexture = t.handle;
            }
            m->SetMaterial(&data);
            D3DMATERIALHANDLE h = 0;
            m->GetHandle(s.device, &h);
            s.viewport->SetBackground(h);
            // Clears x from 5 up to 50 and y from 7 up to 40, leaving the rest of the target
            // alone. The corner is not a multiple of the 8-texel texture, so a pattern anchored at
            // a different origin would show.
            D3DRECT part = {5, 7, 50, 40};
            s.viewport->Clear(1, &part, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
            t.Release();
            m->Release();
        };
    };
    // Zero limits demand identical pictures. A clear fills a whole rectangle and has no slanted
    // edges where fill rules could differ.
    RunCases({{"colour", {}, clear(false), 0, 0, 0}, {"texture", {}, clear(true), 0, 0, 0}});
}

}  // namespace

// The same scenes drawn by our device and by Mesa's OSMesa fixed-function OpenGL, compared
// pixel by pixel: an independent check of pixel centres, fill rule, perspective-correct
// interpolation, texture filtering and the blend and fog formulas.
#include "scene.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace scene;

// Mesa keeps some of its own allocations for the life of the process; under the leak checker
// they are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this hook up by its C name, so it stays outside the anonymous namespace.
    // Each line of the string is one rule, matched against the names in a leak's allocation stack.
    return "leak:libOSMesa\nleak:libLLVM\nleak:libgallium\n";
}

namespace {

// Both renderers draw at this size, and the loops in DrawMesa and Compare index their pixels as y
// * W + x.
constexpr int W = 128, H = 96;

// One scene described without reference to either API. DrawOurs and DrawMesa each translate it, so
// a new field has to be handled in both or the two pictures stop being comparable.
struct GlScene {
    enum Texture { NO_TEXTURE, NEAREST, LINEAR } texture = NO_TEXTURE;
    enum Combine { MODULATE, REPLACE } combine = MODULATE;
    // The texel data is the same either way; this picks a surface format with or without alpha,
    // and with it whether modulation multiplies alpha too.
    bool textureAlpha = true;
    bool blend = false;      // source alpha, one minus source alpha
    bool depth = false;      // less-or-equal
    bool cullCcw = false;    // cull what is counter-clockwise on screen
    bool fog = false;        // linear fog from the specular alpha; fog colour below
    uint32_t fogColour = 0;
    uint32_t clear = 0xFF202020u;
    // Drawn in order. NearEdge takes consecutive vertices, and last to first, as the outline, so
    // each fan must list its vertices around the polygon.
    std::vector<std::vector<D3DTLVERTEX>> fans;
};

// An 8 x 8 texture of distinct colours with varying alpha.
std::vector<uint32_t> TexturePixels()
{
    std::vector<uint32_t> t(64);
    for (int i = 0; i < 64; i++) {
        int x = i % 8, y = i / 8;
        // Packed as alpha, red, green, blue from the top byte. For i = 10, x is 2 and y is 1,
        // giving alpha 94, red 72, green 36 and blue 96, that is 0x5E482460. The largest values,
        // 229, 252, 252 and 224, still fit in their bytes.
        t[i] = (uint32_t(40 + x * 27) << 24) | (uint32_t(x * 36) << 16) | (uint32_t(y * 36) << 8) | uint32_t((x ^ y) * 32);
    }
    return t;
}

std::vector<uint32_t> DrawOurs(const GlScene& g)
{
    Scene s;
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a function
    // returning a vector does not allow.
    EXPECT_TRUE(MakeScene(s, W, H, 32, 32));
    ClearAll(s, g.clear);
    IDirectDrawSurface* t = nullptr;
    IDirect3DTexture2* tex = nullptr;
    if (g.texture != GlScene::NO_TEXTURE) {
        DDSURFACEDESC d = {};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = d.dwHeight = 8;
        d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
        d.ddpfPixelFormat = TargetFormat(32, g.textureAlpha);
        s.dd->CreateSurface(&d, &t, nullptr);
        DDSURFACEDESC l = {};
        l.dwSize = sizeof l;
        t->Lock(nullptr, &l, 0, nullptr);
        std::vector<uint32_t> px = TexturePixels();
        // 64 texels of 4 bytes go over in one block, which relies on the locked rows lying 32
        // bytes apart.
        std::memcpy(l.lpSurface, px.data(), 256);
        t->Unlock(nullptr);
        t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
        D3DTEXTUREHANDLE h = 0;
        tex->GetHandle(s.device, &h);
        DWORD filter = g.texture == GlScene::NEAREST ? D3DFILTER_NEAREST : D3DFILTER_LINEAR;
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, h);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAG, filter);
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMIN, filter);
        // GL_MODULATE also multiplies alpha when the texture has it, which is what MODULATEALPHA
        // does. Without texture alpha OpenGL keeps the vertex alpha, so plain MODULATE is the
        // counterpart.
        s.device->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND,
                                 g.combine == GlScene::REPLACE ? D3DTBLEND_DECAL
                                 : g.textureAlpha             ? D3DTBLEND_MODULATEALPHA
                                                              : D3DTBLEND_MODULATE);
    }
    // The remaining states are set for every scene, switched on or off, so that the picture does
    // not rest on the device's defaults.
    s.device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, g.blend);
    s.device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    s.device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    s.device->SetRenderState(D3DRENDERSTATE_ZENABLE, g.depth);
    s.device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    s.device->SetRenderState(D3DRENDERSTATE_CULLMODE, g.cullCcw ? D3DCULL_CCW : D3DCULL_NONE);
    s.device->SetRenderState(D3DRENDERSTATE_FOGENABLE, g.fog);
    s.device->SetRenderState(D3DRENDERSTATE_FOGCOLOR, g.fogColour);
    s.device->BeginScene();
    for (const auto& fan : g.fans) {
        DrawTL(s, D3DPT_TRIANGLEFAN, fan);
    }
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    if (tex) {
        tex->Release();
        t->Release();
    }
    FreeScene(s);
    return px;
}

std::vector<uint32_t> DrawMesa(const GlScene& g)
{
    // OSMesa renders straight into this memory, so it has to outlive the context; the context is
    // destroyed below before the vector goes out of scope.
    std::vector<uint8_t> buffer(W * H * 4);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, W, H)) {
        // An empty result differs in size from our picture, so the ASSERT_EQ in Compare reports a
        // missing context before any pixel is indexed.
        return {};
    }
    OSMesaPixelStore(OSMESA_Y_UP, 0);  // row 0 at the top, as ours
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom is H and top is 0, so y grows downwards as in screen vertices. With near 0 and far
    // -1, z becomes 2z - 1 in clip space and the default depth range turns it back into z: 0.5
    // goes to 0 and then to 0.5.
    glOrtho(0, W, H, 0, 0, -1);  // window depth = z
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Dithering is on by default in OpenGL and could shift channels by position, which would eat
    // into the small tolerances.
    glDisable(GL_DITHER);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearColor(((g.clear >> 16) & 255) / 255.0f, ((g.clear >> 8) & 255) / 255.0f, (g.clear & 255) / 255.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GLuint name = 0;
    if (g.texture != GlScene::NO_TEXTURE) {
        std::vector<uint32_t> px = TexturePixels();
        std::vector<uint8_t> rgba(256);
        for (int i = 0; i < 64; i++) {
            // The packed pixels are split into red, green, blue, alpha byte order, as GL_RGBA with
            // GL_UNSIGNED_BYTE expects.
            rgba[4 * i] = uint8_t(px[i] >> 16);
            rgba[4 * i + 1] = uint8_t(px[i] >> 8);
            rgba[4 * i + 2] = uint8_t(px[i]);
            rgba[4 * i + 3] = uint8_t(px[i] >> 24);
        }
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, g.textureAlpha ? GL_RGBA8 : GL_RGB8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        GLint filter = g.texture == GlScene::NEAREST ? GL_NEAREST : GL_LINEAR;
        // OpenGL's default minification filter uses mipmaps, and a texture with level 0 alone is
        // incomplete under it and would not be applied. Setting a plain filter is therefore
        // required even where nothing is minified.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, g.combine == GlScene::REPLACE ? GL_REPLACE : GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
    }
    if (g.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (g.depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }
    if (g.cullCcw) {
        // The picture is the same one in both (row 0 at the top), so "counter-clockwise on screen"
        // is the same winding; OpenGL's back faces are the non-front ones.
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
    }
    if (g.fog) {
        // The fog coordinate carries our fog factor f directly: linear from 0 (no fog) to 1.
        glEnable(GL_FOG);
        // Linear fog computes (end - c) / (end - start), which is 1 - c with these limits. The
        // vertices below send c = 1 - alpha / 255, so the factor comes out as alpha / 255:
        // specular alpha 128 sends 0.498 and gives 0.502.
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0.0f);
        glFogf(GL_FOG_END, 1.0f);
        glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
        float c[4] = {((g.fogColour >> 16) & 255) / 255.0f, ((g.fogColour >> 8) & 255) / 255.0f,
                      (g.fogColour & 255) / 255.0f, 1.0f};
        glFogfv(GL_FOG_COLOR, c);
    }
    typedef void (*FogCoord)(GLfloat);
    FogCoord fogCoord = reinterpret_cast<FogCoord>(OSMesaGetProcAddress("glFogCoordf"));
    for (const auto& fan : g.fans) {
        glBegin(GL_TRIANGLE_FAN);
        for (const D3DTLVERTEX& v : fan) {
            // OpenGL latches the current colour, texture and fog coordinates when glVertex is
            // called, so all of them must be set before the position.
            glColor4ub(GLubyte(v.color >> 16), GLubyte(v.color >> 8), GLubyte(v.color), GLubyte(v.color >> 24));
            glTexCoord4f(v.tu, v.tv, 0.0f, 1.0f);
            if (g.fog && fogCoord) {
                fogCoord(1.0f - (v.specular >> 24) / 255.0f);
            }
            float w = 1.0f / v.rhw;  // OpenGL divides by w and interpolates perspective-correct
            // Scaling by w cancels the later division. With rhw 0.25, w is 4, so x = 124 is sent
            // as 496 and lands on 124 again, while the texture coordinates are interpolated with
            // the right depth. It needs a non-zero rhw.
            glVertex4f(v.sx * w, v.sy * w, v.sz * w, w);
        }
        glEnd();
    }
    // Drawing must be complete before the buffer is read directly, since no glReadPixels call
    // comes between to force it.
    glFinish();
    if (name) {
        glDeleteTextures(1, &name);
    }
    std::vector<uint32_t> out(W * H);
    for (int i = 0; i < W * H; i++) {
        out[i] = 0xFF000000u | (uint32_t(buffer[4 * i]) << 16) | (uint32_t(buffer[4 * i + 1]) << 8) | buffer[4 * i + 2];
    }
    OSMesaDestroyContext(ctx);
    return out;
}

// Pixels whose centre lies within a pixel of a polygon edge are left out: there the two fill
// rules may differ, and a texel boundary may fall either side.
bool NearEdge(const GlScene& g, int x, int y)
{
    double px = x + 0.5, py = y + 0.5;
    for (const auto& fan : g.fans) {
        for (size_t i = 0; i < fan.size(); i++) {
            const D3DTLVERTEX& a = fan[i];
            // The index wraps to close the outline. The inner spokes of a fan are not edges here,
            // so pixels along a quad's diagonal are still compared and a seam there would show.
            const D3DTLVERTEX& b = fan[(i + 1) % fan.size()];
            double dx = b.sx - a.sx, dy = b.sy - a.sy;
            double len2 = dx * dx + dy * dy;
            // The pixel centre is projected onto the edge and clamped to its ends; a zero-length
            // edge falls back to its first point. For the edge (4, 4) to (124, 4), pixel (10, 4)
            // is 0.5 away and left out, while (10, 5) is 1.5 away and compared.
            double t = len2 > 0 ? std::clamp(((px - a.sx) * dx + (py - a.sy) * dy) / len2, 0.0, 1.0) : 0.0;
            if (std::hypot(px - (a.sx + t * dx), py - (a.sy + t * dy)) < 1.0) {
                return true;
            }
        }
    }
    return false;
}

void Compare(const char* name, const GlScene& g, int tolerance)
{
    // Both pictures are drawn in full first, then walked together. The first pixel beyond the
    // tolerance writes both images to disk and ends the test.
    std::vector<uint32_t> ours = DrawOurs(g), mesa = DrawMesa(g);
    ASSERT_EQ(mesa.size(), ours.size()) << name << ": OSMesa context";
    int worst = 0, compared = 0, covered = 0;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            if (NearEdge(g, x, y)) {
                continue;
            }
            int d = MaxChannelDifference(ours[y * W + x], mesa[y * W + x]);
            worst = std::max(worst, d);
            compared++;
            // Counts our pixels that differ from the clear colour, so that two equally blank
            // pictures cannot pass.
            covered += (ours[y * W + x] & 0xFFFFFF) != (g.clear & 0xFFFFFF);
            if (d > tolerance) {
                WritePpm(std::string("osmesa-") + name + "-ours.ppm", ours, W, H);
                WritePpm(std::string("osmesa-") + name + "-mesa.ppm", mesa, W, H);
                FAIL() << name << ": pixel " << x << "," << y << " ours " << std::hex << ours[y * W + x] << " mesa "
                       << mesa[y * W + x];
            }
        }
    }
    EXPECT_GT(covered, 1000) << name;
    EXPECT_GT(compared, W * H / 2) << name;
}

std::vector<D3DTLVERTEX> Quad(float x0, float y0, float x1, float y1, float z, D3DCOLOR c, float uMax = 1.0f,
                              float vMax = 1.0f, float rhwLeft = 1.0f, float rhwRight = 1.0f, D3DCOLOR specularColour = 0xFF000000u)
{
    // The corners run clockwise on screen from the top left, so a quad survives cullCcw. Passing
    // different left and right rhw values tilts it in depth.
    return {TL(x0, y0, z, c, 0, 0, rhwLeft, specularColour), TL(x1, y0, z, c, uMax, 0, rhwRight, specularColour),
            TL(x1, y1, z, c, uMax, vMax, rhwRight, specularColour), TL(x0, y1, z, c, 0, vMax, rhwLeft, specularColour)};
}

// Tolerances: 1 per channel for interpolated colours; 2 for filtered and blended texels (8-bit
// weights in both implementations, rounded differently).
TEST(OSMesa, GouraudTriangle)
{
    GlScene g;
    g.fans = {{TL(10.3f, 8.7f, 0.5f, 0xFFFF0000u), TL(120.0f, 30.2f, 0.5f, 0xFF00FF00u), TL(40.6f, 90.1f, 0.5f, 0xFF0000FFu)}};
    Compare("gouraud", g, 1);
}

TEST(OSMesa, TexturedQuadsNearestAndLinearInPerspective)
{
    for (auto filter : {GlScene::NEAREST, GlScene::LINEAR}) {
        GlScene g;
        g.texture = filter;
        g.combine = GlScene::REPLACE;
        // Far on the right (rhw 0.25), so the texture is foreshortened; repeated twice.
        g.fans = {Quad(4, 4, 124, 92, 0.5f, 0xFFFFFFFFu, 2.0f, 2.0f, 1.0f, 0.25f)};
        // At x = 64 the interpolated rhw is 0.625 and u * rhw is 0.25, so u is 0.4, where a
        // mapping without perspective would give 1. v * rhw is not planar over the four corners,
        // so both sides have to split the fan along the same diagonal.
        Compare(filter == GlScene::NEAREST ? "nearest" : "linear", g, 2);
    }
}

TEST(OSMesa, ModulateAndDecal)
{
    for (auto combine : {GlScene::MODULATE, GlScene::REPLACE}) {
        GlScene g;
        g.texture = GlScene::LINEAR;
        g.combine = combine;
        g.textureAlpha = false;
        // Colours and texture coordinates both vary over an irregular quad, so modulate is tested
        // on two interpolated inputs at once. Coordinates up to 3 also exercise wrapping.
        g.fans = {{TL(4, 4, 0.5f, 0xFFFF8040u, 0, 0), TL(124, 10, 0.5f, 0xFF40FF80u, 3, 0),
                   TL(100, 92, 0.5f, 0xFF8040FFu, 3, 3), TL(8, 80, 0.5f, 0xFFFFFFFFu, 0, 3)}};
        Compare(combine == GlScene::MODULATE ? "modulate" : "decal", g, 2);
    }
}

TEST(OSMesa, SourceAlphaBlending)
{
    GlScene g;
    g.blend = true;
    // The opaque quad comes first so that the triangle, whose alpha runs between 0x40, 0xC0 and
    // 0x80, blends partly over red and partly over the clear colour.
    g.fans = {Quad(4, 4, 90, 70, 0.5f, 0xFFFF0000u), {TL(30, 20, 0.5f, 0x40FFFF00u), TL(124, 30, 0.5f, 0xC000FFFFu),
                                                       TL(60, 92, 0.5f, 0x80FFFFFFu)}};
    Compare("blend", g, 2);
}

TEST(OSMesa, LinearFog)
{
    GlScene g;
    g.fog = true;
    g.fogColour = 0x3060C0;
    // Factors of 1, 0.502 and 0.125 from left to bottom right. In the middle case red is 255 *
    // 0.502 + 48 * 0.498, about 152.
    g.fans = {Quad(4, 4, 60, 92, 0.5f, 0xFFFF8000u, 1, 1, 1, 1, 0xFF000000u),
              Quad(64, 4, 124, 44, 0.5f, 0xFFFF8000u, 1, 1, 1, 1, 0x80000000u),
              Quad(64, 48, 124, 92, 0.5f, 0xFFFF8000u, 1, 1, 1, 1, 0x20000000u)};
    Compare("fog", g, 2);
}

TEST(OSMesa, CullingAndDepthTest)
{
    GlScene g;
    // The counter-clockwise green triangle has the smallest depth, so it would cover the others if
    // culling failed. Blue at 0.8 is drawn after red at 0.6 and must lose where they overlap;
    // yellow at 0.4 must win.
    g.cullCcw = true;
    g.depth = true;
    // Clockwise on screen (kept), counter-clockwise (culled), and a nearer quad in front.
    g.fans = {{TL(4, 4, 0.6f, 0xFFFF0000u), TL(100, 4, 0.6f, 0xFFFF0000u), TL(4, 80, 0.6f, 0xFFFF0000u)},
              {TL(124, 92, 0.2f, 0xFF00FF00u), TL(124, 10, 0.2f, 0xFF00FF00u), TL(20, 92, 0.2f, 0xFF00FF00u)},
              Quad(30, 20, 110, 60, 0.8f, 0xFF0000FFu), Quad(20, 40, 70, 90, 0.4f, 0xFFFFFF00u)};
    Compare("cull-depth", g, 1);
}

}  // namespace

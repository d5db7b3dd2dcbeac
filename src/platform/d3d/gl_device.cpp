// The GPU device: the device's draw calls, clears and fills through OpenGL 3.3 core into a
// framebuffer of the target's size, its textures on the GPU, and the picture shown through the
// window's own framebuffer or brought to memory. The framebuffer's rows run as the target's do
// (row 0 at the top), so reading it back and writing it up copy rows in order.
#include "platform/d3d/gl_device.h"

#include "base/base.h"
#include "platform/d3d/geometry.h"
#include "platform/d3d/gl_api.h"
#include "platform/d3d/gl_context.h"
#include "platform/d3d/gl_shaders.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Carries out Direct3D draws, clears, fills and presents on the GPU while keeping the surfaces'
// memory usable. Work starts by making the context current and uploading whatever memory changed,
// which is seen by comparing each surface's version with the one last synchronised. Drawing then
// marks colour or depth as ahead, and the pixels come back to memory only when
// GLBeforeSurfaceAccess or an off-screen present asks for them. OpenGL state is shared by all
// these steps and not restored, so each step sets what it depends on. Textures and samplers are
// cached in the GLDevice between draws.
constexpr float Z_BIAS_STEP = 1.0f / 32768.0f;  // as our device: two steps of a 16-bit z-buffer per unit
constexpr int MAX_SAMPLERS = 64;

// Locations of one variant's uniforms. A uniform the linker dropped has location -1, which the
// glUniform calls ignore, so all variants can be set alike.
struct SceneProgram {
    GLuint program;
    GLint screen, transform, viewDepth, clipScale, clipOffset, screenMap, fog, zBias;
    GLint shade, alpha, fogColour, lodBias, texture;
};

// Shared by two programs that use different parts: the resolve sets source, output and mode, the
// background sets view.
struct PictureProgram {
    GLuint program;
    GLint picture, source, output, mode, view;
};

// A texture surface as the GPU holds it: the versions of its levels and palette when uploaded.
struct GLTexture {
    const IDirectDrawSurface* surface;
    GLuint name;
    // 0 in a new entry, so its first upload defines every level's storage.
    int levelCount;
    int width, height;
    bool hasAlpha;
    uint32_t levelVersion[MAX_TEXTURE_LEVELS];
    // Compared together with its version, since two palettes may carry the same version number.
    const IDirectDrawPalette* palette;
    uint32_t paletteVersion;
};

// The first five fields are the key Sampler searches by; border is the packed ARGB colour as the
// render state holds it.
struct GLSampler {
    GLint minFilter, magFilter, wrapU, wrapV;
    uint32_t border;
    GLuint name;
};

// Both lists name the eight comparisons in the same order, Direct3D from 1 and OpenGL from
// GL_NEVER. D3DCMP_LESSEQUAL is 4, so it becomes GL_NEVER + 3, which is GL_LEQUAL.
GLenum CompareFunction(DWORD f) { return GL_NEVER + (Sanitize(f, 1, 8, D3DCMP_ALWAYS) - 1); }

}  // namespace

// Written on the thread that draws, inside the device's calls and DirectDraw's hooks; valid
// while the device lives.
struct GLDevice {
    // Not owned. The target and its z-buffer are read through it on each use, so an exchanged
    // z-buffer is noticed.
    D3DDeviceState* d;
    GLHost* host;
    HWND window;  // the window the device presents to through its framebuffer; null off screen
    DWORD ownerThread;  // the thread that made it, which keeps the context between its calls
    // Fixed at creation; the colour and depth textures and every transfer use this size.
    int width, height;
    TargetKind kind;
    int maxTextureSide;

    GLuint framebuffer, colour;
    GLuint depth;  // the depth texture of the z-buffer attached now (0 without one)
    const IDirectDrawSurface* depthSurface;
    // 0 without a z-buffer, and -1 after the attached one was released, which matches no z-buffer
    // state.
    int depthBits;
    GLuint resolveFramebuffer, resolveColour;  // 5-6-5, for reading a 16-bit target back
    GLuint vertexArray, vertexBuffer, indexBuffer;

    // Indexed by 2 for affine texturing plus 1 for flat shading; SCENE_VARIANTS must keep the same
    // order.
    SceneProgram scene[4];
    PictureProgram resolve, background;

    // Grows by reallocation, and removal moves the last entry, so a GLTexture pointer does not
    // outlive the next UseTexture or DropTexture.
    GLTexture* textures;
    int textureCount, textureCapacity;
    GLSampler samplers[MAX_SAMPLERS];
    int samplerCount;

    // The target's and z-buffer's versions when memory and GPU last held the same pixels, and
    // whether the GPU has drawn since.
    uint32_t colourVersion, depthVersion;
    // While set, memory is older than the GPU although the versions agree.
    bool colourAhead, depthAhead;

    // One buffer for all pixel conversions; it grows and never shrinks while the device lives.
    uint32_t* scratch;
    size_t scratchBytes;
};

namespace {

// ---- Programs -----------------------------------------------------------------------------

GLuint CompileShader(GLenum kind, const char* defines, const char* body, char* why, size_t whySize)
{
    // OpenGL joins the pieces in order. The version line has to come first in a shader, so the
    // variant's defines can only follow it.
    const char* sources[3] = {"#version 330 core\n", defines, body};
    GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 3, sources, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::snprintf(why, whySize, "a shader did not compile: %s", log);
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint LinkProgram(const char* defines, const char* vertex, const char* fragment, char* why, size_t whySize)
{
    GLuint vs = CompileShader(GL_VERTEX_SHADER, defines, vertex, why, whySize);
    // Not compiled when the vertex shader failed, so why keeps the first error.
    GLuint fs = vs ? CompileShader(GL_FRAGMENT_SHADER, defines, fragment, why, whySize) : 0;
    if (!fs) {
        if (vs) {
            gl.DeleteShader(vs);
        }
        return 0;
    }
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, fs);
    // Takes effect at linking, so it has to precede LinkProgram.
    gl.BindFragDataLocation(program, 0, "fragColour");
    gl.LinkProgram(program);
    // The program keeps attached shaders alive; these calls only let them go together with it,
    // whether linking works or not.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
        std::snprintf(why, whySize, "a shader program did not link: %s", log);
        gl.DeleteProgram(program);
        return 0;
    }
    return program;
}

// Stops at the first failure. Programs already built stay in g->scene for DestroyGLDevice to
// delete.
bool BuildScenePrograms(GLDevice* g, char* why, size_t whySize)
{
    for (int i = 0; i < 4; i++) {
        SceneProgram& p = g->scene[i];
        p.program = LinkProgram(SCENE_VARIANTS[i], SCENE_VERTEX, SCENE_FRAGMENT, why, whySize);
        if (!p.program) {
            return false;
        }
        auto at = [&](const char* name) { return gl.GetUniformLocation(p.program, name); };
        p.screen = at("uScreen");
        p.transform = at("uTransform");
        p.viewDepth = at("uViewDepth");
        p.clipScale = at("uClipScale");
        p.clipOffset = at("uClipOffset");
        p.screenMap = at("uScreenMap");
        p.fog = at("uFog");
        p.zBias = at("uZBias");
        p.shade = at("uShade");
        p.alpha = at("uAlpha");
        p.fogColour = at("uFogColour");
        p.lodBias = at("uLodBias");
        p.texture = at("uTexture");
        // Uniform1i writes to the program in use, and the value stays with that program, so
        // texture unit 0 is set just once.
        gl.UseProgram(p.program);
        gl.Uniform1i(p.texture, 0);
    }
    return true;
}

bool BuildPictureProgram(PictureProgram* p, const char* fragment, char* why, size_t whySize)
{
    p->program = LinkProgram("", RECTANGLE_VERTEX, fragment, why, whySize);
    if (!p->program) {
        return false;
    }
    p->picture = gl.GetUniformLocation(p->program, "uPicture");
    p->source = gl.GetUniformLocation(p->program, "uSource");
    p->output = gl.GetUniformLocation(p->program, "uOutput");
    p->mode = gl.GetUniformLocation(p->program, "uMode");
    p->view = gl.GetUniformLocation(p->program, "uView");
    gl.UseProgram(p->program);
    gl.Uniform1i(p->picture, 0);
    return true;
}

// ---- Memory and GPU in step ----------------------------------------------------------------

bool Enter(GLDevice* g) { return EnterGLHost(g->host); }

// Returns at least the asked size, with the old contents lost when it grows. Each call hands out
// the same memory, so a pointer from an earlier call must no longer be in use. After a failed
// allocation the size is 0, and the next call tries again.
uint32_t* Scratch(GLDevice* g, size_t bytes)
{
    if (bytes > g->scratchBytes) {
        MemFree(g->scratch);
        g->scratch = static_cast<uint32_t*>(MemAlloc(bytes));
        g->scratchBytes = g->scratch ? bytes : 0;
    }
    return g->scratch;
}

// The z-buffer value that means depth 1.0; any width other than 16 or 24 counts as 32 bits.
uint32_t FarDepth(int bits) { return bits == 16 ? 0xFFFFu : bits == 24 ? 0xFFFFFFu : 0xFFFFFFFFu; }

// A depth texture for the z-buffer the target has now; the old one goes.
bool AttachDepth(GLDevice* g)
{
    const IDirectDrawSurface* z = g->d->target->zBuffer;
    int bits = z ? static_cast<int>(z->desc.ddpfPixelFormat.dwZBufferBitDepth) : 0;
    // The usual case. The depth is compared too, because GLBeforeSurfaceRelease sets it to -1 to
    // force a change even when no z-buffer follows.
    if (z == g->depthSurface && bits == g->depthBits) {
        return true;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    if (g->depth) {
        // Detached before it is deleted, so the framebuffer never refers to a texture that is
        // gone.
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        gl.DeleteTextures(1, &g->depth);
        g->depth = 0;
    }
    g->depthSurface = z;
    g->depthBits = bits;
    g->depthAhead = false;
    if (!z) {
        return true;
    }
    // 32-bit z-buffers are held as floats, so their lowest bits are not kept exactly.
    GLenum format = bits == 16 ? GL_DEPTH_COMPONENT16 : bits == 24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT32F;
    gl.GenTextures(1, &g->depth);
    gl.BindTexture(GL_TEXTURE_2D, g->depth);
    gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), g->width, g->height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                  nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, g->depth, 0);
    // A z-buffer the memory holds counts as changed, so it goes up before the first draw.
    g->depthVersion = z->version - 1;
    // The framebuffer is still bound from above, so this judges the colour and the new depth
    // texture together.
    return gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Targets without alpha read back alpha 255 in our device; here the framebuffer's alpha stays 1.
void FillAlphaOne()
{
    // A clear obeys both the scissor and the colour mask: the first is switched off to reach every
    // pixel, the second narrowed to leave the colours alone. The target's framebuffer must be
    // bound.
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void UploadColour(GLDevice* g)
{
    IDirectDrawSurface* t = g->d->target;
    gl.BindTexture(GL_TEXTURE_2D, g->colour);
    // A row length of 0 takes rows of exactly g->width pixels, rounded up to the alignment set in
    // each case.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    switch (g->kind) {
    case TARGET_RGB565:
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g->width, g->height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, t->memory);
        break;
    case TARGET_RGB888:
        // Three-byte pixels give rows of any length, such as 15 bytes for 5 pixels, so no rounding
        // may be applied.
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g->width, g->height, GL_BGR, GL_UNSIGNED_BYTE, t->memory);
        break;
    default:
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // This pair of format and type reads each pixel as one 32-bit word, 0xAARRGGBB.
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g->width, g->height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         t->memory);
        // The top byte of such a pixel carries no meaning but was uploaded as alpha, so it is
        // overwritten.
        if (g->kind == TARGET_XRGB8888) {
            gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
            FillAlphaOne();
        }
        break;
    }
}

void UploadDepth(GLDevice* g)
{
    const IDirectDrawSurface* z = g->depthSurface;
    size_t count = static_cast<size_t>(g->width) * g->height;
    float* values = reinterpret_cast<float*>(Scratch(g, count * sizeof(float)));
    if (!values) {
        return;
    }
    // A double, because a float cannot hold 0xFFFFFFFF exactly.
    double far = FarDepth(g->depthBits);
    for (int y = 0; y < g->height; y++) {
        const uint8_t* row = z->memory + static_cast<size_t>(y) * z->desc.lPitch;
        for (int x = 0; x < g->width; x++) {
            uint32_t v;
            if (g->depthBits == 16) {
                uint16_t h;
                std::memcpy(&h, row + 2 * x, 2);
                v = h;
            } else {
                std::memcpy(&v, row + 4 * x, 4);
                // Drops the byte above a 24-bit depth; for 32 bits the mask keeps everything.
                v &= static_cast<uint32_t>(far);
            }
            // The far value maps to 1.0: in 16 bits 65535 gives 1.0 and 32768 about 0.50001.
            values[static_cast<size_t>(y) * g->width + x] = static_cast<float>(v / far);
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, g->depth);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g->width, g->height, GL_DEPTH_COMPONENT, GL_FLOAT, values);
}

// Memory written since the GPU last drew (a writing Unlock, a copy into it) goes up first.
bool SyncToGpu(GLDevice* g)
{
    // Comes first, because a new depth texture sets depthVersion one behind and so triggers the
    // upload below.
    if (!AttachDepth(g)) {
        return false;
    }
    IDirectDrawSurface* t = g->d->target;
    // Memory wins here: the upload replaces the whole GPU picture. A partial write to memory
    // therefore relies on GLBeforeSurfaceAccess having brought the GPU's pixels down beforehand.
    if (t->version != g->colourVersion) {
        UploadColour(g);
        g->colourVersion = t->version;
        g->colourAhead = false;
    }
    if (g->depthSurface && g->depthSurface->version != g->depthVersion) {
        UploadDepth(g);
        g->depthVersion = g->depthSurface->version;
        g->depthAhead = false;
    }
    return true;
}

// Draws the colour texture's source rectangle into output of whichever framebuffer the caller has
// bound. A quantize of 2 is passed for reading back 5-6-5, 1 for presenting it and 0 for the
// deeper targets.
void UseResolve(GLDevice* g, const RECT& source, const RECT& output, int quantize, bool flip)
{
    const PictureProgram& p = g->resolve;
    gl.UseProgram(p.program);
    // Passed as corner and size: left 10, top 20, right 110, bottom 70 become 10, 20, 100, 50.
    gl.Uniform4i(p.source, source.left, source.top, source.right - source.left, source.bottom - source.top);
    gl.Uniform4i(p.output, output.left, output.top, output.right - output.left, output.bottom - output.top);
    bool dither = g->d->renderState[D3DRENDERSTATE_DITHERENABLE] != 0;
    gl.Uniform4i(p.mode, quantize, dither ? 1 : 0, flip ? 1 : 0, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, g->colour);
    // A bound sampler would override the texture's own nearest filtering, so the one left by the
    // last draw is removed.
    gl.BindSampler(0, 0);
    // The last draw's state is still set, and each of these could spoil the copy; wireframe
    // filling, for one, would draw it as lines.
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_DEPTH_CLAMP);
    gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Viewport(output.left, output.top, output.right - output.left, output.bottom - output.top);
    gl.BindVertexArray(g->vertexArray);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

void ReadColour(GLDevice* g)
{
    IDirectDrawSurface* t = g->d->target;
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (g->kind == TARGET_RGB565) {
        RECT all = {0, 0, g->width, g->height};
        // A 16-bit target is first drawn into a 5-6-5 buffer, so that the shader decides on
        // rounding and dithering instead of ReadPixels. This binding stays afterwards, which is
        // why BeginWork binds the framebuffer again.
        gl.BindFramebuffer(GL_FRAMEBUFFER, g->resolveFramebuffer);
        UseResolve(g, all, all, 2, false);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
        gl.ReadPixels(0, 0, g->width, g->height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, t->memory);
        return;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    if (g->kind == TARGET_RGB888) {
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, g->width, g->height, GL_BGR, GL_UNSIGNED_BYTE, t->memory);
    } else {
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.ReadPixels(0, 0, g->width, g->height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, t->memory);
    }
}

void ReadDepth(GLDevice* g)
{
    // The device keeps the surface as const, but its memory is written here.
    IDirectDrawSurface* z = const_cast<IDirectDrawSurface*>(g->depthSurface);
    size_t count = static_cast<size_t>(g->width) * g->height;
    float* values = reinterpret_cast<float*>(Scratch(g, count * sizeof(float)));
    if (!values) {
        return;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, g->width, g->height, GL_DEPTH_COMPONENT, GL_FLOAT, values);
    for (int y = 0; y < g->height; y++) {
        uint8_t* row = z->memory + static_cast<size_t>(y) * z->desc.lPitch;
        for (int x = 0; x < g->width; x++) {
            float c = values[static_cast<size_t>(y) * g->width + x];
            // Holds the value to 0..1 so the conversions below cannot overflow; a NaN fails the
            // first comparison and becomes 0.
            c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
            if (g->depthBits == 16) {
                // Rounded to nearest: 1.0 gives 65535.5, cut to 65535.
                uint16_t v = static_cast<uint16_t>(c * 65535.0f + 0.5f);
                std::memcpy(row + 2 * x, &v, 2);
            } else {
                // Computed in double: in float, 16777215 + 0.5 would round to 16777216, one more
                // than 24 bits hold.
                uint32_t v = g->depthBits == 24 ? static_cast<uint32_t>(static_cast<double>(c) * 16777215.0 + 0.5)
                                                : static_cast<uint32_t>(static_cast<double>(c) * 4294967295.0);
                std::memcpy(row + 4 * x, &v, 4);
            }
        }
    }
}

// The GPU's newest pixels of the target (and z-buffer) into memory.
void SyncFromGpu(GLDevice* g, bool colour, bool depth)
{
    // Leaves before touching the context when nothing asked for is ahead, so calls about other
    // surfaces cost little.
    if ((!(colour && g->colourAhead) && !(depth && g->depthAhead)) || !Enter(g)) {
        return;
    }
    if (colour && g->colourAhead) {
        ReadColour(g);
        g->colourAhead = false;
        // Memory now equals the GPU, so equal versions keep the same pixels from being uploaded
        // again.
        g->colourVersion = g->d->target->version;
    }
    if (depth && g->depthAhead && g->depthSurface) {
        ReadDepth(g);
        g->depthAhead = false;
        g->depthVersion = g->depthSurface->version;
    }
}

// ---- Textures -----------------------------------------------------------------------------

GLTexture* FindTexture(GLDevice* g, const IDirectDrawSurface* s)
{
    // Entries are found by the surface's address, so a released surface has to be dropped, or a
    // new one at the same address would be taken for it.
    for (int i = 0; i < g->textureCount; i++) {
        if (g->textures[i].surface == s) {
            return &g->textures[i];
        }
    }
    return nullptr;
}

// Walks the mip chain as UseTexture does and compares each level's version with the uploaded one.
bool TextureCurrent(const GLTexture* t, const IDirectDrawSurface* s)
{
    int level = 0;
    for (const IDirectDrawSurface* l = s; l && level < MAX_TEXTURE_LEVELS; l = l->mipNext, level++) {
        if (level >= t->levelCount || t->levelVersion[level] != l->version) {
            return false;
        }
    }
    // The count also catches a chain that became shorter: with 5 levels uploaded and 3 left, the
    // loop finds no difference but ends at 3.
    return level == t->levelCount && t->palette == s->palette &&
           (!s->palette || t->paletteVersion == s->palette->version) &&
           t->width == static_cast<int>(s->desc.dwWidth) && t->height == static_cast<int>(s->desc.dwHeight);
}

// The surface's texture on the GPU, uploaded again when a level or its palette changed; null
// when it cannot be made.
GLTexture* UseTexture(GLDevice* g, IDirectDrawSurface* s)
{
    GLTexture* t = FindTexture(g, s);
    if (t && TextureCurrent(t, s)) {
        return t;
    }
    if (!t) {
        if (g->textureCount == g->textureCapacity) {
            // Room for 64 at first, then 128, 256 and so on.
            int grown = g->textureCapacity ? g->textureCapacity * 2 : 64;
            GLTexture* bigger = static_cast<GLTexture*>(MemAlloc(sizeof(GLTexture) * static_cast<size_t>(grown)));
            if (!bigger) {
                return nullptr;
            }
            if (g->textureCount) {
                std::memcpy(bigger, g->textures, sizeof(GLTexture) * static_cast<size_t>(g->textureCount));
            }
            MemFree(g->textures);
            g->textures = bigger;
            g->textureCapacity = grown;
        }
        // A fresh entry has size 0 and no levels, so it counts as resized below and all its levels
        // are defined.
        t = &g->textures[g->textureCount++];
        *t = GLTexture{};
        t->surface = s;
        gl.GenTextures(1, &t->name);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, t->name);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    bool resized = t->width != static_cast<int>(s->desc.dwWidth) || t->height != static_cast<int>(s->desc.dwHeight);
    int level = 0;
    for (const IDirectDrawSurface* l = s; l && level < MAX_TEXTURE_LEVELS; l = l->mipNext, level++) {
        int w = static_cast<int>(l->desc.dwWidth), h = static_cast<int>(l->desc.dwHeight);
        // Reused for every level, since OpenGL copies the texels before the upload call returns.
        uint32_t* texels = Scratch(g, static_cast<size_t>(w) * h * 4);
        if (!texels) {
            return nullptr;
        }
        // The palette always comes from the top surface, whichever level is converted.
        ConvertTextureLevel(l, s->palette, texels);
        if (resized || level >= t->levelCount) {
            gl.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
        } else if (t->levelVersion[level] != l->version || t->palette != s->palette ||
                   (s->palette && t->paletteVersion != s->palette->version)) {
            // Same size as before, so the existing storage is refilled. A new or changed palette
            // alters all levels, even those whose own version stayed.
            gl.TexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
        }
        t->levelVersion[level] = l->version;
    }
    // A chain that stops short of 1 x 1 is complete with its last level as the top.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // With levels of 64, 32 and 16 the highest is 2; otherwise OpenGL would expect the chain down
    // to 1 x 1 and treat the texture as incomplete.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level - 1);
    const DDPIXELFORMAT& f = s->desc.ddpfPixelFormat;
    t->levelCount = level;
    t->width = static_cast<int>(s->desc.dwWidth);
    t->height = static_cast<int>(s->desc.dwHeight);
    // Palette textures never count as having alpha; others do when their format has an alpha mask.
    t->hasAlpha = !(f.dwFlags & DDPF_PALETTEINDEXED8) && f.dwRGBAlphaBitMask != 0;
    t->palette = s->palette;
    t->paletteVersion = s->palette ? s->palette->version : 0;
    return t;
}

void DropTexture(GLDevice* g, const IDirectDrawSurface* s)
{
    for (int i = 0; i < g->textureCount; i++) {
        // A mip level leads to the texture of its top surface, because that upload includes the
        // level; a surface without a root stands for itself.
        const IDirectDrawSurface* root = s->root ? s->root : s;
        if (g->textures[i].surface == s || g->textures[i].surface == root) {
            if (Enter(g)) {
                gl.DeleteTextures(1, &g->textures[i].name);
            }
            // The last entry fills the gap, as the order does not matter. The entry goes even if
            // the context could not be entered, because the surface's address may be used again.
            g->textures[i] = g->textures[--g->textureCount];
            return;
        }
    }
}

GLint MinFilter(DWORD f)
{
    // The two name their parts in opposite order: Direct3D's last word is the filter within a
    // level, OpenGL's first is. So LINEARMIPNEAREST, which blends two levels of nearest texels, is
    // GL_NEAREST_MIPMAP_LINEAR.
    switch (f) {
    case D3DFILTER_LINEAR:
        return GL_LINEAR;
    case D3DFILTER_MIPNEAREST:
        return GL_NEAREST_MIPMAP_NEAREST;
    case D3DFILTER_MIPLINEAR:
        return GL_LINEAR_MIPMAP_NEAREST;
    case D3DFILTER_LINEARMIPNEAREST:
        return GL_NEAREST_MIPMAP_LINEAR;
    case D3DFILTER_LINEARMIPLINEAR:
        return GL_LINEAR_MIPMAP_LINEAR;
    default:
        return GL_NEAREST;
    }
}

// Magnified, every filter samples level 0, bilinearly or not.
GLint MagFilter(DWORD f)
{
    return f == D3DFILTER_LINEAR || f == D3DFILTER_MIPLINEAR || f == D3DFILTER_LINEARMIPLINEAR ? GL_LINEAR : GL_NEAREST;
}

GLint Wrap(DWORD mode)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    default:
        return GL_REPEAT;
    }
}

// Finds or makes the sampler object for one combination of filters, addressing and border, so that
// drawing with a known combination creates nothing.
GLuint Sampler(GLDevice* g, GLint minFilter, GLint magFilter, GLint wrapU, GLint wrapV, uint32_t border)
{
    for (int i = 0; i < g->samplerCount; i++) {
        const GLSampler& s = g->samplers[i];
        if (s.minFilter == minFilter && s.magFilter == magFilter && s.wrapU == wrapU && s.wrapV == wrapV &&
            s.border == border) {
            return s.name;
        }
    }
    if (g->samplerCount == MAX_SAMPLERS) {
        // When all 64 places are taken, the first is deleted, the last moves into it and the new
        // one takes the end. The first entry need not be the oldest.
        gl.DeleteSamplers(1, &g->samplers[0].name);
        g->samplers[0] = g->samplers[--g->samplerCount];
    }
    GLSampler& s = g->samplers[g->samplerCount++];
    s = GLSampler{minFilter, magFilter, wrapU, wrapV, border, 0};
    gl.GenSamplers(1, &s.name);
    gl.SamplerParameteri(s.name, GL_TEXTURE_MIN_FILTER, minFilter);
    gl.SamplerParameteri(s.name, GL_TEXTURE_MAG_FILTER, magFilter);
    gl.SamplerParameteri(s.name, GL_TEXTURE_WRAP_S, wrapU);
    gl.SamplerParameteri(s.name, GL_TEXTURE_WRAP_T, wrapV);
    // From packed ARGB to red, green, blue, alpha: 0x80FF0000 becomes 1, 0, 0 and about 0.5.
    const float colour[4] = {static_cast<float>((border >> 16) & 255) / 255.0f,
                             static_cast<float>((border >> 8) & 255) / 255.0f, static_cast<float>(border & 255) / 255.0f,
                             static_cast<float>(border >> 24) / 255.0f};
    gl.SamplerParameterfv(s.name, GL_TEXTURE_BORDER_COLOR, colour);
    return s.name;
}

// ---- Drawing ------------------------------------------------------------------------------

GLenum BlendFactor(DWORD f)
{
    switch (f) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    default:
        return GL_ONE;
    }
}

// Unset or odd factors fall back to ONE and ZERO, which simply replaces the destination.
void SetBlend(const DWORD* rs, bool enabled)
{
    if (!enabled) {
        gl.Disable(GL_BLEND);
        return;
    }
    DWORD sf = Sanitize(rs[D3DRENDERSTATE_SRCBLEND], 1, 13, D3DBLEND_ONE);
    DWORD df = Sanitize(rs[D3DRENDERSTATE_DESTBLEND], 1, 13, D3DBLEND_ZERO);
    // The "both" factors set the destination factor too.
    if (sf == D3DBLEND_BOTHSRCALPHA) {
        df = D3DBLEND_INVSRCALPHA;
    } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
        df = D3DBLEND_SRCALPHA;
    }
    gl.Enable(GL_BLEND);
    // The same two factors apply to colour and alpha.
    gl.BlendFunc(BlendFactor(sf), BlendFactor(df));
}

// The viewport as the framebuffer's rectangle; OpenGL cuts what lies outside it.
void SetViewport(const D3DVIEWPORT2& v)
{
    // No flip is needed: OpenGL counts y from row 0, and that is the top row in this framebuffer.
    gl.Viewport(static_cast<GLint>(v.dwX), static_cast<GLint>(v.dwY), static_cast<GLsizei>(v.dwWidth),
                static_cast<GLsizei>(v.dwHeight));
}

void ColourMask(const GLDevice* g)
{
    // Without real alpha the channel is never drawn to, so it keeps the 1 it was uploaded with and
    // destination-alpha blending sees an opaque target.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, g->kind == TARGET_ARGB8888 ? GL_TRUE : GL_FALSE);
}

// The colour unlit vertices get from the material and the ambient light, as our device lights them.
void UnlitColour(const D3DDeviceState* d, float* out)
{
    // Opaque white is the answer when no material is set.
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    const D3DMATERIAL* m = MaterialForHandle(d->lightState[D3DLIGHTSTATE_MATERIAL]);
    if (!m) {
        return;
    }
    DWORD ambient = d->lightState[D3DLIGHTSTATE_AMBIENT];
    // Indexed below as three floats, which relies on r, g and b lying next to each other in that
    // order.
    const float* ma = &m->ambient.r;
    const float* me = &m->emissive.r;
    for (int c = 0; c < 3; c++) {
        // The shift is 16, 8 and 0 for red, green and blue. An ambient of 0x80 is about 0.502;
        // with a material ambient of 0.5 and an emissive of 0.1 the channel becomes about 0.351.
        float light = static_cast<float>((ambient >> (16 - 8 * c)) & 255) / 255.0f;
        float v = me[c] + light * ma[c];
        out[c] = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    }
    // Light does not affect alpha; it comes from the diffuse colour alone.
    float a = m->diffuse.a;
    out[3] = a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a;
}

// All three vertex types take 32 bytes with the texture coordinates at 24. The pointers refer to
// the buffer bound to GL_ARRAY_BUFFER at this moment, so the vertex buffer must be bound first.
void SetVertexLayout(D3DVERTEXTYPE type, const float* unlit)
{
    constexpr GLsizei STRIDE = 32;
    auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    gl.EnableVertexAttribArray(ATTRIBUTE_POSITION);
    gl.EnableVertexAttribArray(ATTRIBUTE_UV);
    // Transformed vertices bring a fourth component; for the others OpenGL supplies 1.
    gl.VertexAttribPointer(ATTRIBUTE_POSITION, type == D3DVT_TLVERTEX ? 4 : 3, GL_FLOAT, GL_FALSE, STRIDE, offset(0));
    gl.VertexAttribPointer(ATTRIBUTE_UV, 2, GL_FLOAT, GL_FALSE, STRIDE, offset(24));
    if (type == D3DVT_VERTEX) {
        // These vertices have a normal where the others have colours, so the arrays are switched
        // off and one constant serves the whole draw.
        gl.DisableVertexAttribArray(ATTRIBUTE_COLOUR);
        gl.DisableVertexAttribArray(ATTRIBUTE_SPECULAR);
        gl.VertexAttrib4f(ATTRIBUTE_COLOUR, unlit[0], unlit[1], unlit[2], unlit[3]);
        gl.VertexAttrib4f(ATTRIBUTE_SPECULAR, 0, 0, 0, 1);
        return;
    }
    gl.EnableVertexAttribArray(ATTRIBUTE_COLOUR);
    gl.EnableVertexAttribArray(ATTRIBUTE_SPECULAR);
    // GL_BGRA reads the bytes of a packed ARGB colour in their memory order on a little-endian
    // machine, and is allowed only with normalised values.
    gl.VertexAttribPointer(ATTRIBUTE_COLOUR, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, STRIDE, offset(16));
    gl.VertexAttribPointer(ATTRIBUTE_SPECULAR, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, STRIDE, offset(20));
}

// The scene program of the interpolation the states ask for, with the uniforms of one draw.
void UseSceneProgram(GLDevice* g, D3DVERTEXTYPE type, const D3DVIEWPORT2& v, GLTexture* texture)
{
    const D3DDeviceState* d = g->d;
    const DWORD* rs = d->renderState;
    bool perspective = rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] != 0;
    bool flat = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
    // Perspective and smooth is 0, perspective and flat 1, affine and smooth 2, affine and flat 3.
    const SceneProgram& p = g->scene[(perspective ? 0 : 2) + (flat ? 1 : 0)];
    gl.UseProgram(p.program);
    gl.Uniform1i(p.screen, type == D3DVT_TLVERTEX ? 1 : 0);
    if (type == D3DVT_TLVERTEX) {
        // The viewport's corner and the factor from pixels to OpenGL's span of 2: for a width of
        // 640 it is 1/320.
        gl.Uniform4f(p.screenMap, static_cast<float>(v.dwX), static_cast<float>(v.dwY), 2.0f / static_cast<float>(v.dwWidth),
                     2.0f / static_cast<float>(v.dwHeight));
    } else {
        Matrix4 worldView, all;
        // Direct3D multiplies a row vector from the left, so the order is world, view, projection.
        MatrixMultiply(&worldView, &d->world, &d->view);
        MatrixMultiply(&all, &worldView, &d->projection);
        // Not transposed: rows stored one after another are read by OpenGL as columns, which turns
        // the row-vector matrix into the one a column vector needs.
        gl.UniformMatrix4fv(p.transform, 1, GL_FALSE, &all.m[0][0]);
        // The third column of world times view; its dot product with (x, y, z, 1) is the depth in
        // view space.
        gl.Uniform4f(p.viewDepth, worldView.m[0][2], worldView.m[1][2], worldView.m[2][2], worldView.m[3][2]);
        // x from [l, r] w, y from [t, b] w (top first: the framebuffer's rows run downwards), z from
        // [near, far] w, each to OpenGL's [-w, w].
        float l = v.dvClipX, r = v.dvClipX + v.dvClipWidth;
        float t = v.dvClipY, b = v.dvClipY - v.dvClipHeight;
        float n = v.dvMinZ, f = v.dvMaxZ;
        // For clip values x -1, y 1, width 2, height 2 and z 0 to 1, the scales are 1, -1, 2 and
        // the offsets 0, 0, -1. The top, y = 1, then goes to -1, the framebuffer's row 0, and z =
        // 0 goes to -1.
        gl.Uniform4f(p.clipScale, 2.0f / (r - l), -2.0f / (t - b), 2.0f / (f - n), 0.0f);
        gl.Uniform4f(p.clipOffset, -(l + r) / (r - l), (t + b) / (t - b), -(n + f) / (f - n), 0.0f);
        const DWORD* ls = d->lightState;
        gl.Uniform4f(p.fog, static_cast<float>(Sanitize(ls[D3DLIGHTSTATE_FOGMODE], 0, 3, D3DFOG_NONE)),
                     StateFloat(ls[D3DLIGHTSTATE_FOGSTART]), StateFloat(ls[D3DLIGHTSTATE_FOGEND]),
                     StateFloat(ls[D3DLIGHTSTATE_FOGDENSITY]));
    }
    // Held to 16, so the bias is at most 16/32768, about 0.0005.
    DWORD bias = rs[D3DRENDERSTATE_ZBIAS] > 16 ? 16 : rs[D3DRENDERSTATE_ZBIAS];
    gl.Uniform1f(p.zBias, static_cast<float>(bias) * Z_BIAS_STEP);
    // 0 stands for no texture, which the blend modes, numbered from 1, leave free.
    DWORD blend = texture ? Sanitize(rs[D3DRENDERSTATE_TEXTUREMAPBLEND], 1, 7, D3DTBLEND_MODULATE) : 0;
    gl.Uniform4i(p.shade, static_cast<GLint>(blend), texture && texture->hasAlpha ? 1 : 0,
                 rs[D3DRENDERSTATE_SPECULARENABLE] != 0 ? 1 : 0, rs[D3DRENDERSTATE_FOGENABLE] != 0 ? 1 : 0);
    int alphaRef = rs[D3DRENDERSTATE_ALPHAREF] > 255 ? 255 : static_cast<int>(rs[D3DRENDERSTATE_ALPHAREF]);
    // A comparison of 0 means the test is off; the real ones run from 1 to 8. The reference stays
    // on the 0..255 scale.
    gl.Uniform4i(p.alpha,
                 rs[D3DRENDERSTATE_ALPHATESTENABLE] ? static_cast<GLint>(Sanitize(rs[D3DRENDERSTATE_ALPHAFUNC], 1, 8,
                                                                                  D3DCMP_ALWAYS))
                                                    : 0,
                 alphaRef, 0, 0);
    DWORD fc = rs[D3DRENDERSTATE_FOGCOLOR];
    gl.Uniform4f(p.fogColour, static_cast<float>((fc >> 16) & 255) / 255.0f, static_cast<float>((fc >> 8) & 255) / 255.0f,
                 static_cast<float>(fc & 255) / 255.0f, 1.0f);
    float lodBias = StateFloat(rs[D3DRENDERSTATE_MIPMAPLODBIAS]);
    // The state is a raw bit pattern read as a float, so infinities and NaN are possible; they
    // count as no bias.
    gl.Uniform1f(p.lodBias, std::isfinite(lodBias) ? (lodBias < -16.0f ? -16.0f : lodBias > 16.0f ? 16.0f : lodBias) : 0.0f);
}

void SetRasterState(GLDevice* g, D3DVERTEXTYPE type)
{
    const D3DDeviceState* d = g->d;
    const DWORD* rs = d->renderState;
    // A state that asks for z without a z-buffer attached draws as if z were off.
    bool zTest = rs[D3DRENDERSTATE_ZENABLE] != 0 && g->depth;
    if (zTest) {
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(CompareFunction(rs[D3DRENDERSTATE_ZFUNC]));
        gl.DepthMask(rs[D3DRENDERSTATE_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        // This stops depth writes too, as OpenGL writes depth only while the test is enabled.
        gl.Disable(GL_DEPTH_TEST);
    }
    // Screen vertices are never cut at the near and far planes; their depth is held to 0..1.
    if (type == D3DVT_TLVERTEX) {
        gl.Enable(GL_DEPTH_CLAMP);
    } else {
        gl.Disable(GL_DEPTH_CLAMP);
    }
    SetBlend(rs, d->blendEnabled);
    // Culling as seen on the screen: counter-clockwise there is clockwise in OpenGL's terms
    // only by the rows' direction, which runs downwards in both.
    switch (Sanitize(rs[D3DRENDERSTATE_CULLMODE], 1, 3, D3DCULL_NONE)) {
    case D3DCULL_CW:
        // The triangle (0,0), (10,0), (0,10) runs clockwise on a screen whose y points down.
        // OpenGL finds its area positive, calls it counter-clockwise and so, with GL_CCW as front,
        // front-facing. Clockwise culling therefore drops the front faces.
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(GL_FRONT);
        break;
    case D3DCULL_CCW:
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(GL_BACK);
        break;
    default:
        gl.Disable(GL_CULL_FACE);
        break;
    }
    switch (Sanitize(rs[D3DRENDERSTATE_FILLMODE], 1, 3, D3DFILL_SOLID)) {
    case D3DFILL_POINT:
        gl.PolygonMode(GL_FRONT_AND_BACK, GL_POINT);
        break;
    case D3DFILL_WIREFRAME:
        gl.PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        break;
    default:
        gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        break;
    }
    ColourMask(g);
}

void BindTexture(GLDevice* g, GLTexture* t)
{
    const DWORD* rs = g->d->renderState;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, t ? t->name : 0);
    if (!t) {
        return;
    }
    GLint minFilter = MinFilter(Sanitize(rs[D3DRENDERSTATE_TEXTUREMIN], 1, 6, D3DFILTER_NEAREST));
    GLint magFilter = MagFilter(Sanitize(rs[D3DRENDERSTATE_TEXTUREMAG], 1, 6, D3DFILTER_NEAREST));
    GLint wrapU = Wrap(Sanitize(rs[D3DRENDERSTATE_TEXTUREADDRESSU], 1, 4, D3DTADDRESS_WRAP));
    GLint wrapV = Wrap(Sanitize(rs[D3DRENDERSTATE_TEXTUREADDRESSV], 1, 4, D3DTADDRESS_WRAP));
    // A sampler bound to the unit overrides the texture's own filter and wrap settings, so one
    // texture can be drawn with different states.
    gl.BindSampler(0, Sampler(g, minFilter, magFilter, wrapU, wrapV, rs[D3DRENDERSTATE_BORDERCOLOR]));
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

bool IndicesInRange(const WORD* indices, DWORD count, DWORD vertexCount)
{
    // Only the largest index needs checking: with 4 vertices an index of 4 fails. Without this
    // OpenGL could read past the vertex buffer.
    WORD highest = 0;
    for (DWORD i = 0; i < count; i++) {
        highest = indices[i] > highest ? indices[i] : highest;
    }
    return highest < vertexCount;
}

// The viewport a draw or clear works against, with the reason it cannot.
const D3DVIEWPORT2* CurrentViewport(const D3DDeviceState* d, HRESULT* error)
{
    const IDirect3DViewport2* vp = d->current;
    if (!vp) {
        *error = D3DERR_INVALIDCURRENTVIEWPORT;
        return nullptr;
    }
    if (!vp->state->viewportSet) {
        *error = D3DERR_VIEWPORTDATANOTSET;
        return nullptr;
    }
    if (d->target->lost) {
        *error = DDERR_SURFACELOST;
        return nullptr;
    }
    return &vp->state->viewport;
}

// Makes the context current and the framebuffer the GPU's newest picture; false when it cannot.
bool BeginWork(GLDevice* g)
{
    // Entering comes first, since the synchronising already issues OpenGL calls.
    if (!Enter(g) || !SyncToGpu(g)) {
        return false;
    }
    // Bound again here because a present or a read-back leaves another framebuffer bound.
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    return true;
}

// Accepts null and devices that do not draw on the GPU, so the hooks below can be called for any
// device.
GLDevice* DeviceOf(D3DDeviceState* d) { return d ? d->gpu : nullptr; }

}  // namespace

GLDevice* CreateGLDevice(D3DDeviceState* d, char* why, size_t whySize)
{
    IDirectDrawSurface* target = d->target;
    TargetKind kind;
    // Palette targets are refused, since the framebuffer holds colours and not palette indices.
    if (!TargetKindFor(target->desc.ddpfPixelFormat, &kind) || kind == TARGET_PAL8) {
        std::snprintf(why, whySize, "it draws to 16-, 24- and 32-bit targets only");
        return nullptr;
    }
    // Failure paths hand a half-filled device to DestroyGLDevice, so fields not yet set must read
    // as zero; this relies on MemAlloc returning cleared memory.
    GLDevice* g = static_cast<GLDevice*>(MemAlloc(sizeof(GLDevice)));
    if (!g) {
        std::snprintf(why, whySize, "out of memory");
        return nullptr;
    }
    g->d = d;
    g->kind = kind;
    g->width = static_cast<int>(target->desc.dwWidth);
    g->height = static_cast<int>(target->desc.dwHeight);
    HWND window = DDCooperativeWindow(target->owner);
    g->host = CreateGLHost(window, why, whySize);
    if (!g->host) {
        MemFree(g);
        return nullptr;
    }
    // Null when the context ended up off screen although a window exists; GLPresent chooses its
    // route by this.
    g->window = GLHostWindow(g->host) ? window : nullptr;
    g->ownerThread = GetCurrentThreadId();
    GLint side = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    g->maxTextureSide = side;
    if (side < g->width || side < g->height) {
        std::snprintf(why, whySize, "the target is larger than its framebuffers can be");
        DestroyGLDevice(g);
        return nullptr;
    }
    if (!BuildScenePrograms(g, why, whySize) || !BuildPictureProgram(&g->resolve, RESOLVE_FRAGMENT, why, whySize) ||
        !BuildPictureProgram(&g->background, BACKGROUND_FRAGMENT, why, whySize)) {
        DestroyGLDevice(g);
        return nullptr;
    }
    gl.GenTextures(1, &g->colour);
    gl.BindTexture(GL_TEXTURE_2D, g->colour);
    // Eight bits a channel for every kind of target; a 16-bit one is reduced only when read back
    // or shown.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, g->width, g->height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.GenFramebuffers(1, &g->framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->colour, 0);
    bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (kind == TARGET_RGB565) {
        gl.GenRenderbuffers(1, &g->resolveColour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, g->resolveColour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, g->width, g->height);
        gl.GenFramebuffers(1, &g->resolveFramebuffer);
        gl.BindFramebuffer(GL_FRAMEBUFFER, g->resolveFramebuffer);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g->resolveColour);
        complete = complete && gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    gl.GenVertexArrays(1, &g->vertexArray);
    gl.BindVertexArray(g->vertexArray);
    gl.GenBuffers(1, &g->vertexBuffer);
    gl.GenBuffers(1, &g->indexBuffer);
    // Direct3D takes a flat triangle's colour from its first vertex, while OpenGL's default is the
    // last.
    gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    gl.FrontFace(GL_CCW);
    // Errors stay recorded until asked for, so this one check also covers the calls above.
    if (!complete || gl.GetError() != GL_NO_ERROR) {
        std::snprintf(why, whySize, "its framebuffer cannot be made");
        DestroyGLDevice(g);
        return nullptr;
    }
    // The memory's pixels go up before the first draw.
    g->colourVersion = target->version - 1;
    return g;
}

void DestroyGLDevice(GLDevice* g)
{
    if (!g) {
        return;
    }
    // Deletes before the host goes, while there is a context to delete from. Names still 0 after a
    // failed creation are ignored by OpenGL. If the context cannot be entered, only the memory and
    // the host are released here.
    if (g->host && Enter(g)) {
        for (int i = 0; i < g->textureCount; i++) {
            gl.DeleteTextures(1, &g->textures[i].name);
        }
        for (int i = 0; i < g->samplerCount; i++) {
            gl.DeleteSamplers(1, &g->samplers[i].name);
        }
        for (const SceneProgram& p : g->scene) {
            gl.DeleteProgram(p.program);
        }
        gl.DeleteProgram(g->resolve.program);
        gl.DeleteProgram(g->background.program);
        GLuint buffers[2] = {g->vertexBuffer, g->indexBuffer};
        gl.DeleteBuffers(2, buffers);
        gl.DeleteVertexArrays(1, &g->vertexArray);
        GLuint framebuffers[2] = {g->framebuffer, g->resolveFramebuffer};
        gl.DeleteFramebuffers(2, framebuffers);
        GLuint textures[2] = {g->colour, g->depth};
        gl.DeleteTextures(2, textures);
        gl.DeleteRenderbuffers(1, &g->resolveColour);
    }
    DestroyGLHost(g->host);
    MemFree(g->textures);
    MemFree(g->scratch);
    MemFree(g);
}

int GLMaxTextureSide(const GLDevice* g) { return g->maxTextureSide; }

HRESULT GLDrawPrimitives(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                         DWORD vertexCount, const WORD* indices, DWORD indexCount)
{
    if (HRESULT refused = CheckDrawCall(d, type, vertexType, vertices, vertexCount, indices, indexCount); refused != D3D_OK) {
        return refused;
    }
    // A draw with indices but no vertices is an error, while one without any indices falls through
    // and succeeds below.
    if (indices && indexCount && (vertexCount == 0 || !IndicesInRange(indices, indexCount, vertexCount))) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD count = indices ? indexCount : vertexCount;
    // Checked before the viewport, so an empty draw succeeds even when none is set.
    if (count == 0 || vertexCount == 0) {
        return D3D_OK;
    }
    double start = MillisecondsNow();
    HRESULT error = D3D_OK;
    const D3DVIEWPORT2* v = CurrentViewport(d, &error);
    if (!v) {
        return error;
    }
    GLDevice* g = d->gpu;
    if (!BeginWork(g)) {
        return DDERR_GENERIC;
    }
    IDirectDrawSurface* texSurface = SurfaceForTextureHandle(d->renderState[D3DRENDERSTATE_TEXTUREHANDLE]);
    // Null if the upload failed too; the draw then goes on untextured.
    GLTexture* texture = texSurface ? UseTexture(g, texSurface) : nullptr;
    float unlit[4];
    UnlitColour(d, unlit);
    gl.Disable(GL_SCISSOR_TEST);
    SetViewport(*v);
    SetRasterState(g, vertexType);
    UseSceneProgram(g, vertexType, *v, texture);
    BindTexture(g, texture);
    // Bound before the index buffer, because that binding is stored in the vertex array.
    gl.BindVertexArray(g->vertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, g->vertexBuffer);
    // New storage every call, so the driver never waits for a draw still reading the old.
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount) * 32, vertices, GL_STREAM_DRAW);
    // Has to follow the binding of the vertex buffer above, which the attribute pointers capture.
    SetVertexLayout(vertexType, unlit);
    if (indices) {
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->indexBuffer);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount) * 2, indices, GL_STREAM_DRAW);
        gl.DrawElements(PrimitiveMode(type), static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT, nullptr);
    } else {
        gl.DrawArrays(PrimitiveMode(type), 0, static_cast<GLsizei>(vertexCount));
    }
    g->colourAhead = true;
    // Depth is ahead only if this draw could have written it. The flag is only ever raised here,
    // since an earlier draw's depth may still be waiting.
    g->depthAhead |= g->depth && d->renderState[D3DRENDERSTATE_ZENABLE] && d->renderState[D3DRENDERSTATE_ZWRITEENABLE];
    // A list of 7 vertices makes 2 triangles, a strip or fan of 5 makes 3; points and lines count
    // none.
    uint64_t triangles = type == D3DPT_TRIANGLELIST ? count / 3 : type >= D3DPT_TRIANGLESTRIP && count >= 3 ? count - 2 : 0;
    Counters.trianglesSubmitted += triangles;
    Counters.trianglesDrawn += triangles;
    // The time to hand over the draw, not the time the GPU spends on it.
    Counters.geometryMs += MillisecondsNow() - start;
    return D3D_OK;
}

HRESULT GLClearViewport(D3DDeviceState* d, const IDirect3DViewport2* viewport, DWORD count, const D3DRECT* rects,
                        DWORD flags)
{
    GLDevice* g = d->gpu;
    const D3DVIEWPORT2& v = viewport->state->viewport;
    if (!BeginWork(g)) {
        return DDERR_GENERIC;
    }
    const D3DMATERIAL* m = MaterialForHandle(viewport->state->background);
    // The background texture is looked up only when the colour is to be cleared and a material is
    // set.
    IDirectDrawSurface* texSurface = m && (flags & D3DCLEAR_TARGET) ? SurfaceForTextureHandle(m->hTexture) : nullptr;
    GLTexture* background = texSurface ? UseTexture(g, texSurface) : nullptr;
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    // A textured background is drawn as triangles, so the last draw's state would affect it.
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DEPTH_CLAMP);
    gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // In 64 bits, so that adding a width to an unsigned 32-bit position cannot wrap.
    int64_t clipLeft = v.dwX, clipTop = v.dwY;
    int64_t clipRight = static_cast<int64_t>(v.dwX) + v.dwWidth, clipBottom = static_cast<int64_t>(v.dwY) + v.dwHeight;
    clipRight = clipRight < g->width ? clipRight : g->width;
    clipBottom = clipBottom < g->height ? clipBottom : g->height;
    bool depth = (flags & D3DCLEAR_ZBUFFER) && g->depth;
    bool target = (flags & D3DCLEAR_TARGET) != 0;
    // Black with alpha 0 when the viewport has no background material.
    float colour[4] = {0, 0, 0, 0};
    if (m) {
        colour[0] = m->diffuse.r, colour[1] = m->diffuse.g, colour[2] = m->diffuse.b, colour[3] = m->diffuse.a;
    }
    gl.Enable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; i++) {
        const D3DRECT& r = rects[i];
        int64_t left = r.x1 > clipLeft ? r.x1 : clipLeft;
        int64_t top = r.y1 > clipTop ? r.y1 : clipTop;
        // The right and bottom edges are taken as inclusive: x1 = 0 and x2 = 639 clear 640
        // columns.
        int64_t right = static_cast<int64_t>(r.x2) + 1 < clipRight ? static_cast<int64_t>(r.x2) + 1 : clipRight;
        int64_t bottom = static_cast<int64_t>(r.y2) + 1 < clipBottom ? static_cast<int64_t>(r.y2) + 1 : clipBottom;
        // Rectangles wholly outside the viewport or the target, or turned inside out, are skipped,
        // so Scissor never gets a negative size.
        if (left >= right || top >= bottom) {
            continue;
        }
        gl.Scissor(static_cast<GLint>(left), static_cast<GLint>(top), static_cast<GLsizei>(right - left),
                   static_cast<GLsizei>(bottom - top));
        if (depth) {
            // A depth clear obeys the depth mask, which the last draw may have left off.
            gl.DepthMask(GL_TRUE);
            gl.ClearDepth(1.0);
            gl.Clear(GL_DEPTH_BUFFER_BIT);
            g->depthAhead = true;
        }
        if (!target) {
            continue;
        }
        ColourMask(g);
        if (background) {
            gl.UseProgram(g->background.program);
            // The whole viewport, not the cleared rectangle: the picture keeps its place and the
            // scissor cuts out the part to renew.
            gl.Uniform4i(g->background.view, static_cast<GLint>(v.dwX), static_cast<GLint>(v.dwY),
                         static_cast<GLint>(v.dwWidth), static_cast<GLint>(v.dwHeight));
            gl.ActiveTexture(GL_TEXTURE0);
            gl.BindTexture(GL_TEXTURE_2D, background->name);
            gl.BindSampler(0, 0);
            SetViewport(v);
            gl.Enable(GL_SCISSOR_TEST);
            gl.BindVertexArray(g->vertexArray);
            gl.DrawArrays(GL_TRIANGLES, 0, 6);
        } else {
            // As our device stores the colour: each channel rounded to 8 bits.
            auto channel = [](float f) {
                // Half a step is added and the fraction dropped: 0.5 gives 128, stored as 128/255.
                // Values outside 0..1 are held to the ends.
                float c = f * 255.0f + 0.5f;
                return std::floor(c <= 0.0f ? 0.0f : c >= 255.0f ? 255.0f : c) / 255.0f;
            };
            gl.ClearColor(channel(colour[0]), channel(colour[1]), channel(colour[2]), channel(colour[3]));
            gl.Clear(GL_COLOR_BUFFER_BIT);
        }
        g->colourAhead = true;
    }
    gl.Disable(GL_SCISSOR_TEST);
    return D3D_OK;
}

void GLEndScene(D3DDeviceState* d)
{
    GLDevice* g = d->gpu;
    if (Enter(g)) {
        // Memory changes must go up before the versions are made equal below, or they would never
        // be noticed.
        SyncToGpu(g);
        gl.Flush();
    }
    // Tells whoever compares versions, such as a texture cached from this surface, that the
    // picture changed. The device's own copy follows at once, so it does not upload the older
    // memory.
    d->target->version++;
    g->colourVersion = d->target->version;
    // The pixels are not read back here; memory catches up at the next access.
    g->colourAhead = true;
}

void GLBeforeSurfaceAccess(D3DDeviceState* d, IDirectDrawSurface* s)
{
    GLDevice* g = DeviceOf(d);
    if (!g || !s) {
        return;
    }
    // Does nothing for surfaces other than the target and its attached z-buffer. Both need to be
    // current before anyone reads or partly overwrites them.
    SyncFromGpu(g, s == d->target, s == g->depthSurface && s == d->target->zBuffer);
    if (GetCurrentThreadId() != g->ownerThread) {
        // A screenshot's thread took the context; the device's own takes it back.
        LeaveGLHost(g->host);
    }
}

void GLBeforeSurfaceRelease(D3DDeviceState* d, IDirectDrawSurface* s)
{
    GLDevice* g = DeviceOf(d);
    if (!g) {
        return;
    }
    DropTexture(g, s);
    if (s == g->depthSurface) {
        // Whatever z-buffer comes next gets a depth texture of its own.
        g->depthSurface = nullptr;
        // Also differs from the 0 of a target without a z-buffer, so the next AttachDepth deletes
        // the old depth texture in that case too.
        g->depthBits = -1;
    }
}

// Clears a rectangle of the target or its z-buffer on the GPU; false means nothing was filled, as
// for any other surface. Memory is not touched, only marked as behind.
bool GLFill(D3DDeviceState* d, IDirectDrawSurface* s, const RECT* rect, DWORD value)
{
    GLDevice* g = DeviceOf(d);
    bool colour = g && s == d->target;
    bool depth = g && s == d->target->zBuffer;
    if (!colour && !depth) {
        return false;
    }
    bool whole = rect->left == 0 && rect->top == 0 && rect->right == g->width && rect->bottom == g->height;
    // AttachDepth has to run before the versions are set below, because it resets depthVersion for
    // a new texture.
    if (!Enter(g) || !AttachDepth(g)) {
        return false;
    }
    // A fill of all of it leaves nothing of the memory's picture to take up first.
    if (whole && colour) {
        g->colourVersion = s->version;
    }
    if (whole && depth) {
        g->depthVersion = s->version;
    }
    // A partial fill still needs the pixels around it, so pending memory changes go up first.
    if (!SyncToGpu(g)) {
        return false;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (colour) {
        float c[4];
        switch (g->kind) {
        case TARGET_RGB565: {
            // The top bits are repeated at the bottom so that the full range is reached: red 31
            // becomes 255 and 16 becomes 132, green 32 becomes 130.
            uint32_t r = (value >> 11) & 31, gr = (value >> 5) & 63, b = value & 31;
            c[0] = static_cast<float>((r << 3) | (r >> 2)) / 255.0f;
            c[1] = static_cast<float>((gr << 2) | (gr >> 4)) / 255.0f;
            c[2] = static_cast<float>((b << 3) | (b >> 2)) / 255.0f;
            c[3] = 1.0f;
            break;
        }
        default:
            c[0] = static_cast<float>((value >> 16) & 255) / 255.0f;
            c[1] = static_cast<float>((value >> 8) & 255) / 255.0f;
            c[2] = static_cast<float>(value & 255) / 255.0f;
            c[3] = g->kind == TARGET_ARGB8888 ? static_cast<float>(value >> 24) / 255.0f : 1.0f;
            break;
        }
        // All channels are written, as c[3] is already 1 for targets without alpha.
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.ClearColor(c[0], c[1], c[2], c[3]);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        g->colourAhead = true;
    } else if (g->depth) {
        uint32_t far = FarDepth(g->depthBits);
        gl.DepthMask(GL_TRUE);
        // Bits above the z-buffer's depth are dropped; in 16 bits 0xFFFF gives exactly 1.0.
        gl.ClearDepth(static_cast<double>(value & far) / far);
        gl.Clear(GL_DEPTH_BUFFER_BIT);
        g->depthAhead = true;
    }
    gl.Disable(GL_SCISSOR_TEST);
    return true;
}

bool GLPresent(D3DDeviceState* d, IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect, bool wait)
{
    GLDevice* g = DeviceOf(d);
    // Other surfaces are left to the caller, as the GPU holds no framebuffer for them.
    if (!g || source != d->target) {
        return false;
    }
    double start = MillisecondsNow();
    if (!g->window) {
        // Off screen the picture reaches the window through memory.
        SyncFromGpu(g, true, false);
        // The pixels are in memory now, so false lets the caller show them from there.
        LeaveGLHost(g->host);
        Counters.rasterMs += MillisecondsNow() - start;
        return false;
    }
    if (!Enter(g) || !SyncToGpu(g)) {
        return false;
    }
    RECT src = sourceRect ? *sourceRect : RECT{0, 0, g->width, g->height};
    RECT dest;
    if (destRect) {
        // A windowed copy names its destination on the screen; the window wants its client area.
        POINT origin{0, 0};
        // With the client area's corner at (100, 50) on the screen, a left edge of 300 and a top
        // of 200 become 200 and 150.
        ClientToScreen(g->window, &origin);
        dest = RECT{destRect->left - origin.x, destRect->top - origin.y, destRect->right - origin.x,
                    destRect->bottom - origin.y};
    }
    RECT out;
    int fw = 0, fh = 0;
    WindowGL* window = GLHostWindow(g->host);
    if (!PlaceWindowGLPicture(window, &src, destRect ? &dest : nullptr, &out, &fw, &fh)) {
        return false;
    }
    // 0 is the window's own framebuffer.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Viewport(0, 0, fw, fh);
    gl.ClearColor(0, 0, 0, 1);
    // Blackens the parts of the window the picture does not cover.
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Flipped, because the window's row 0 is at the bottom while the target's is at the top.
    UseResolve(g, src, out, g->kind == TARGET_RGB565 ? 1 : 0, true);
    // Comes before the context is left, while the window's context is still current here.
    SwapWindowGL(window, wait ? TRUE : FALSE);
    // Screenshots take the context on their own thread between frames.
    LeaveGLHost(g->host);
    Counters.rasterMs += MillisecondsNow() - start;
    return true;
}

// Inside the Direct3D stand-in: the records shared by the device objects, the geometry pipeline
// and the rasterizer. Nothing outside platform/d3d includes this.
#pragma once

#include "platform/d3d/d3d.h"

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

// ---- Converted textures ---------------------------------------------------------------------
// A texture surface (with its mip levels) as 32-bit A8R8G8B8 texels, made on first use and again
// when a level's version or its palette's version changed.
constexpr int MAX_TEXTURE_LEVELS = 15;

struct TexLevel {
    const uint32_t* texels;
    int width, height;
    int widthMask, heightMask;  // width - 1 when the side is a power of two, else -1
};

struct TexImage {
    IDirectDrawSurface* surface;
    int levelCount;
    bool hasAlpha;  // the format has an alpha mask; otherwise every texel's alpha is 255
    bool opaque;    // every texel of every level has alpha 255
    TexLevel levels[MAX_TEXTURE_LEVELS];
    // Level k's texels from level 0's, and log2 of its width; wrapsAll: every side a power of two.
    int levelOffset[MAX_TEXTURE_LEVELS];
    int levelShift[MAX_TEXTURE_LEVELS];
    bool wrapsAll;
    uint32_t levelVersion[MAX_TEXTURE_LEVELS];
    uint32_t paletteVersion;
    const IDirectDrawPalette* palette;
    uint32_t* memory;
    size_t capacity;  // texels the memory holds
};

// The converted copy of a texture surface, brought up to date; null when it cannot be made.
TexImage* UseTexture(IDirectDrawSurface* surface);
// True when UseTexture would convert the surface again (or for the first time).
bool TextureOutdated(IDirectDrawSurface* surface);
void FreeTextureImage(IDirectDrawSurface* surface);
// One level's pixels as A8R8G8B8 texels, width x height of them (the palette for 8-bit levels).
void ConvertTextureLevel(const IDirectDrawSurface* level, const IDirectDrawPalette* palette, uint32_t* out);

// ---- Targets --------------------------------------------------------------------------------
enum TargetKind : uint8_t {
    TARGET_PAL8 = 0,
    TARGET_RGB565 = 1,
    TARGET_RGB888 = 2,  // three bytes: blue, green, red
    TARGET_XRGB8888 = 3,
    TARGET_ARGB8888 = 4,
};

// The 8-bit target's colour cube: 32 x 32 x 32 cells (5 bits of red, green, blue) holding the
// index of the nearest palette entry, and the palette itself as A8R8G8B8 for reading back.
struct PaletteCube {
    const IDirectDrawPalette* palette;
    uint32_t version;
    uint32_t colours[256];
    uint8_t nearest[32768];
};

// ---- Draw state ----------------------------------------------------------------------------
// A snapshot of everything the pixel stage reads for one draw call.
struct DrawState {
    uint8_t* colour;
    int pitch;
    int width, height;
    TargetKind kind;
    const PaletteCube* cube;
    uint8_t* depth;  // null without a z-buffer
    int depthPitch;
    int depthBits;   // 16, 24 or 32

    const TexImage* texture;  // null: no texture
    DWORD magFilter, minFilter;
    DWORD addressU, addressV;
    uint32_t borderColour;
    float lodBias;
    DWORD textureBlend;
    bool perspective;

    bool zEnable, zWrite;
    DWORD zFunc;
    bool alphaTest;
    DWORD alphaFunc;
    int alphaRef;
    bool blend;
    DWORD srcBlend, destBlend;
    bool fog;
    uint32_t fogColour;
    bool specular;
    // What the draw's vertices let the pixel stage leave out: whether any has a specular colour
    // (without one, specular adds nothing), and the alpha all share (-1 when they differ), which
    // every fragment of the draw then has as its vertex alpha.
    bool vertexSpecular;
    int constantAlpha;
    bool dither;
    bool lastPixel;

    int clipLeft, clipTop, clipRight, clipBottom;  // the viewport cut to the target, in pixels

    unsigned planesRead;  // bit k: the pixel stage reads attribute k (the others are set up flat)
    // The loops the fast walk draws this state with (ChooseBlockFunction): the one over the covered
    // pixels of the 8 x 8 block at (bx, by); the one for a single quad at (qx, qy), bit i of bits
    // for pixel (qx + (i & 1), qy + (i >> 1)), for the vector loops' quads at the surface's edge;
    // the walk for small triangles over rows of eight pixels, for the states that have one (null
    // otherwise), drawing the part of the triangle inside rect; the block coverage; and the
    // largest depth stored in rect (at most 8 x 8 pixels of one block), for the depth functions
    // that let a block whose nearest fragment lies behind it be passed over (null for the others).
    void (*block)(const struct RasterTri* tri, int bx, int by, uint64_t mask);
    void (*quad)(const struct RasterTri* tri, int qx, int qy, int bits);
    void (*small)(const struct RasterTri* tri, struct PixelRect rect);
    uint64_t (*coverage)(const struct RasterTri* tri, int bx, int by, int rows);
    uint32_t (*depthMax)(const struct DrawState* state, struct PixelRect rect);
};

// Picks the specialised loops for a finished state snapshot and notes the attributes it reads.
void ChooseBlockFunction(DrawState* state);
// The one switch of the vector width: false keeps every part of the rasterizer to four lanes on
// processors with AVX2 too (the tests compare both with the reference).
void SetWideVectors(bool on);

// ---- Screen-space primitives ----------------------------------------------------------------
// Attribute planes: value at pixel (px, py) = a0 + dx * (px - ox) + dy * (py - oy) with px, py
// the pixel's integer coordinates as floats (the half-pixel offset lives in ox, oy).
enum AttrIndex {
    ATTR_Q = 0,   // 1 / w (1 without perspective)
    ATTR_Z,       // depth 0..1, not divided
    ATTR_R, ATTR_G, ATTR_B, ATTR_A,
    ATTR_SR, ATTR_SG, ATTR_SB,
    ATTR_F,       // fog factor 0..255
    ATTR_U, ATTR_V,
    ATTR_COUNT
};

struct AttrPlane {
    float a0, dx, dy;
};

constexpr int SUBPIXEL_BITS = 8;
constexpr int SUBPIXEL_ONE = 1 << SUBPIXEL_BITS;
constexpr int SMALL_SIDE = 32;

// A set-up triangle. Edge i: E(x, y) = a x + b y + c over sub-pixel coordinates of the pixel
// centre, with the fill rule folded into c, so a pixel is covered when all three are >= 0.
struct RasterTri {
    int64_t edgeA[3], edgeB[3], edgeC[3];
    int minX, minY, maxX, maxY;  // covered pixels lie in [min, max)
    // At most SMALL_SIDE pixels wide and high with edges at most 64 pixels long: then every edge
    // value over the runs of eight pixels across the bounds fits in 32 bits.
    bool small;
    float ox, oy;
    AttrPlane plane[ATTR_COUNT];
    const DrawState* state;
};

// A screen-space vertex as the pixel stage wants it: position and the attributes (colours 0..255,
// already multiplied by q when perspective is on).
struct ScreenVertex {
    float x, y;
    float attr[ATTR_COUNT];
};

// ---- Pixel stage ----------------------------------------------------------------------------
// Each draws the part of the primitive inside rect (pixels [left, right) x [top, bottom)), which
// lies inside the state's clip rectangle. Quads of 2 x 2 pixels start at even coordinates.
struct PixelRect {
    int left, top, right, bottom;
};
void RasterTriangleReference(const RasterTri* tri, PixelRect rect);
void RasterTriangleFast(const RasterTri* tri, PixelRect rect);
void RasterLine(const ScreenVertex* a, const ScreenVertex* b, const DrawState* state, bool drawLast, PixelRect rect);
void RasterPoint(const ScreenVertex* v, const DrawState* state, PixelRect rect);

// Clear of one rectangle: colour (a pixel value or, with a background texture, the texture
// stretched over the viewport) and depth.
struct ClearCommand {
    PixelRect rect;
    bool target, depth;
    uint32_t colour;  // A8R8G8B8
    const TexImage* background;
    int viewX, viewY, viewWidth, viewHeight;
    const DrawState* state;  // target and z-buffer
};
void ExecuteClear(const ClearCommand* clear, PixelRect rect);

// Pixel helpers shared by the reference and the specialised loops, so both compute the same values.
uint32_t SampleTexture(const DrawState* s, float u, float v, float lod);
float QuadLod(const DrawState* s, const float u[3], const float v[3]);
uint32_t ReadTargetPixel(const DrawState* s, int x, int y);

// A screen coordinate in sub-pixels: the nearest, ties to even, without a library call.
inline int64_t SnapToSubpixel(float v)
{
    return _mm_cvtsd_si64(_mm_set_sd(static_cast<double>(v) * SUBPIXEL_ONE));
}

// Whether set-up keeps the triangle by its winding: its area in sub-pixels is not zero and not of
// the culled sense, as SetupTriangle decides.
inline bool TriangleFacing(const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2, DWORD cull)
{
    int64_t x0 = SnapToSubpixel(v0->x), y0 = SnapToSubpixel(v0->y);
    int64_t area = (SnapToSubpixel(v1->x) - x0) * (SnapToSubpixel(v2->y) - y0) -
                   (SnapToSubpixel(v2->x) - x0) * (SnapToSubpixel(v1->y) - y0);
    return area != 0 && !(cull == D3DCULL_CW && area > 0) && !(cull == D3DCULL_CCW && area < 0);
}

// Set-up triangle from three screen vertices; false when it covers nothing (degenerate, culled
// or outside the clip rectangle).
bool SetupTriangle(const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2, DWORD cull,
                   const DrawState* state, RasterTri* out);

// ---- Device objects (objects.cpp) -------------------------------------------------------------
struct D3DObjectState {
    ULONG refCount;
    // Viewport: its data, background and the device it was added to.
    D3DVIEWPORT2 viewport;
    bool viewportSet;
    D3DMATERIALHANDLE background;
    IDirect3DDevice2* device;
    // Material: its record and handle (0 until first asked).
    D3DMATERIAL material;
    D3DMATERIALHANDLE handle;
};

// The material record behind a handle, or null.
const D3DMATERIAL* MaterialForHandle(D3DMATERIALHANDLE handle);
// The texture surface behind a handle, or null.
IDirectDrawSurface* SurfaceForTextureHandle(D3DTEXTUREHANDLE handle);

// The counters behind D3DReadStatistics; written by the thread that draws (the fragments by the
// reference walk only, which runs on that thread).
struct DeviceCounters {
    uint64_t trianglesSubmitted, trianglesDrawn;
    uint64_t fragmentsShaded, fragmentsWritten;
    double geometryMs, rasterMs;
    bool countFragments;
};
extern DeviceCounters Counters;
double MillisecondsNow();

// KELVO_RASTER=reference (or SetReferenceRasterizer) draws every flush with the plain walk on
// the calling thread.
void SetReferenceRasterizer(bool on);
// True while flushes are drawn by the reference walk (the setting above, or counting fragments).
bool DrawingReference();

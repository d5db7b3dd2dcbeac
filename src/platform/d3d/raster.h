// Inside the Direct3D stand-in: what the rasterizer's files share. The rasterizer is laid out by
// stage: the pixel operations every loop uses (here and in raster_pixel.cpp), set-up
// (raster_setup.cpp), the plain reference walk (raster_reference.cpp), the quad loops specialised
// per state (raster_quad.cpp), the eight-lane loops (raster_avx2.cpp, compiled for AVX2) and the
// dispatch that picks among them and walks a triangle's blocks (raster_dispatch.cpp).
//
// The helpers defined here are static: raster_avx2.cpp is compiled for AVX2, and a copy of an
// inline function made there must never stand in for the others' at link time.
#pragma once

#include "platform/d3d/d3d_local.h"

#include <cstring>
#include <emmintrin.h>

constexpr float NO_LOD = -1000.0f;

// Ordered 4 x 4 dither thresholds.
constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

static inline int Div255(int x)
{
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

static inline int Clamp255(float v)
{
    // Rounds half to even; NaN and values beyond 64 bits give the minimum and so 0.
    long long r = _mm_cvtss_si64(_mm_set_ss(v));
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

// floor for |v| < 2^31 (callers clamp first) without a library call.
static inline int FloorInt(float v)
{
    int i = static_cast<int>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

static inline bool Compare(DWORD func, uint32_t a, uint32_t b)
{
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    default:
        return true;
    }
}

static inline float ClampCoord(float f, float limit)
{
    return f < -limit ? -limit : f > limit ? limit : f;
}

// log2 of x for the level of detail, from its exponent and a series in its mantissa, in steps the
// eight-lane loops repeat exactly, so that every walk chooses the same levels; x below the smallest
// normal float counts as that. Within 1e-6 of log2 for positive x.
constexpr float SMALLEST_NORMAL = 1.17549435e-38f;
static inline float Log2Lod(float x)
{
    x = x < SMALLEST_NORMAL ? SMALLEST_NORMAL : x;
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    int e = static_cast<int>(bits >> 23) - 127;
    uint32_t mantissa = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissa, 4);
    if (m > 1.41421356f) {
        m = m * 0.5f;
        e += 1;
    }
    // log2 m = 2 / ln 2 (t + t^3 / 3 + t^5 / 5 + t^7 / 7 + ...) with t = (m - 1) / (m + 1), |t| < 0.172.
    float t = (m - 1.0f) / (m + 1.0f);
    float t2 = t * t;
    float p = t2 * 0.142857143f + 0.2f;
    p = p * t2 + 0.333333333f;
    p = p * t2 + 1.0f;
    return static_cast<float>(e) + p * t * 2.88539008f;
}

// QuantizeFormula for 5 and 6 bits by dither threshold (row 16: no dither).
struct QuantizeTables {
    uint8_t five[17][256];
    uint8_t six[17][256];
    QuantizeTables();
};
extern const QuantizeTables QUANTIZE;

static inline int Quantize(int c, int maxValue, bool dither, int x, int y)
{
    int d = dither ? BAYER[y & 3][x & 3] : 16;
    return maxValue == 63 ? QUANTIZE.six[d][c] : QUANTIZE.five[d][c];
}

static inline uint32_t ReadDepth(const DrawState* s, int x, int y)
{
    const uint8_t* p = s->depth + static_cast<size_t>(y) * s->depthPitch;
    if (s->depthBits == 16) {
        uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p + 4 * x, 4);
    return s->depthBits == 24 ? (v & 0xFFFFFF) : v;
}

static inline void WriteDepth(const DrawState* s, int x, int y, uint32_t z)
{
    uint8_t* p = s->depth + static_cast<size_t>(y) * s->depthPitch;
    if (s->depthBits == 16) {
        uint16_t v = static_cast<uint16_t>(z);
        std::memcpy(p + 2 * x, &v, 2);
    } else {
        std::memcpy(p + 4 * x, &z, 4);
    }
}

__attribute__((always_inline)) static inline uint32_t DepthOf(const DrawState* s, float z)
{
    float c = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
    switch (s->depthBits) {
    case 16:
        return static_cast<uint32_t>(c * 65535.0f + 0.5f);
    case 24:
        return static_cast<uint32_t>(static_cast<double>(c) * 16777215.0 + 0.5);
    default:
        return static_cast<uint32_t>(static_cast<double>(c) * 4294967295.0);
    }
}

struct Fragment {
    float z;
    int r, g, b, a;
    int sr, sg, sb;
    int f;
    float u, v;
};

static inline float EvalPlane(const AttrPlane& p, float fx, float fy)
{
    return p.a0 + p.dx * fx + p.dy * fy;
}

static inline void EvalUV(const RasterTri* t, int x, int y, float* u, float* v)
{
    float fx = static_cast<float>(x) - t->ox;
    float fy = static_cast<float>(y) - t->oy;
    float w = 1.0f / EvalPlane(t->plane[ATTR_Q], fx, fy);
    *u = EvalPlane(t->plane[ATTR_U], fx, fy) * w;
    *v = EvalPlane(t->plane[ATTR_V], fx, fy) * w;
}

static inline uint32_t FarDepth(int bits)
{
    return bits == 16 ? 0xFFFFu : bits == 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
}

// ---- Pixel operations (raster_pixel.cpp) ------------------------------------------------------
uint32_t Blend(const DrawState* s, uint32_t src, uint32_t dst);
void StorePixel(const DrawState* s, int x, int y, uint32_t argb, bool dither);
// Depth test, texture, specular, fog, alpha test, blend and store of one fragment.
void ShadeFragment(const DrawState* s, int x, int y, const Fragment& in, float lod);

// ---- The loops a state is drawn with ----------------------------------------------------------
// Texture, blend and target classes the specialised loops are compiled for.
// TEX_MIP: a chain of wrapping power-of-two levels whose minification picks or blends levels with
// the texel filter of magnification (the eight-lane loops; the quad loops take it as TEX_GENERAL).
enum TexMode { TEX_NONE, TEX_NEAREST, TEX_LINEAR, TEX_GENERAL, TEX_MIP };
enum BlendMode { BLEND_OFF, BLEND_SRCALPHA, BLEND_GENERAL };
enum TargetMode { OUT_GENERAL, OUT_565, OUT_XRGB };

typedef void (*BlockFunction)(const RasterTri* tri, int bx, int by, uint64_t mask);
typedef void (*QuadFunction)(const RasterTri* tri, int qx, int qy, int bits);
typedef void (*SmallFunction)(const RasterTri* tri, PixelRect rect);
typedef uint64_t (*CoverageFunction)(const RasterTri* tri, int bx, int by, int rows);

// raster_quad.cpp: the loops over single quads (any target), the one quad of a block with the
// pixels in bits (bit i: pixel (qx + (i & 1), qy + (i >> 1))), and the four-lane loops (5-6-5
// and x-8-8-8 targets; tex no more than TEX_LINEAR, blend no more than BLEND_SRCALPHA, zb 0, 16
// or 32).
BlockFunction PickQuadLoop(int out, int tex, int blend, bool z);
// ExecuteClear a row at a time.
void ExecuteClearFast(const ClearCommand* clear, PixelRect rect);
QuadFunction PickOneQuad(int out, int tex, int blend, bool z);
BlockFunction PickFourLaneLoop(int out, int tex, int blend, int zb);

// raster_avx2.cpp: the eight-lane loops for the same states as the four-lane ones, and the
// eight-lane parts of set-up and coverage. Only to be called where the processor has AVX2.
BlockFunction PickEightLaneLoop(int out, int tex, int blend, int zb);
SmallFunction PickEightLaneSmall(int out, int tex, int blend, int zb);
uint64_t BlockCoverageAvx2(const RasterTri* tri, int bx, int by, int rows);
uint32_t BlockDepthMaxAvx2(const DrawState* s, PixelRect rect);
// Log2Lod of in[0..7] the eight-lane way, for the tests that compare it with the plain one.
void Log2LodEightLanes(const float* in, float* out);
void SetupPlanesAvx2(const ScreenVertex* const* v, unsigned used, double dx1, double dy1, double dx2, double dy2,
                     double invDet, AttrPlane* plane);

// raster_dispatch.cpp: eight lanes when the processor has AVX2 and SetWideVectors allows them.
bool UseEightLanes();
// Coverage of the first rows (1 to 8) of the 8 x 8 block at (bx, by): bit (y - by) * 8 + (x - bx)
// for each pixel inside all three edges. The plain version and the vector ones give the same masks.
uint64_t BlockCoveragePlain(const RasterTri* tri, int bx, int by, int rows);
uint64_t BlockCoverageSse2(const RasterTri* tri, int bx, int by, int rows);
// The largest value of the z-buffer in rect, a part of one 8 x 8 block; the plain version and the
// vector ones give the same.
uint32_t BlockDepthMaxPlain(const DrawState* s, PixelRect rect);
uint32_t BlockDepthMaxSse2(const DrawState* s, PixelRect rect);
bool ProcessorHasAvx2();

// Early depth rejection: under LESS and LESSEQUAL a block where even the nearest depth the triangle
// can give one of its pixels lies behind the farthest the z-buffer holds there draws nothing, and
// the block walk passes it over before its coverage is formed.
struct BlockDepthFloor {
    double base, dx, dy;  // the least z over the block at (bx, by) is at least base + dx bx + dy by
    bool strict;          // LESS: a fragment level with the farthest stored depth fails too
};
// False when the triangle's z plane is not finite.
bool MakeBlockDepthFloor(const RasterTri* tri, BlockDepthFloor* floor);
// No fragment of the triangle in the 8 x 8 block at (bx, by) has a depth below this one. The float
// nearest to the least z less 2^-23 of it lies below the least z.
static inline uint32_t BlockDepthFloorAt(const RasterTri* t, const BlockDepthFloor& f, int bx, int by)
{
    double low = f.base + f.dx * bx + f.dy * by;
    low -= (low < 0 ? -low : low) * 0x1p-23 + 0x1p-140;
    return DepthOf(t->state, static_cast<float>(low));
}

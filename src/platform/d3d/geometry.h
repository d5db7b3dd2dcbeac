// Inside the Direct3D stand-in: the records the files of the geometry stage share. Vertices go
// from model space to clip space with their colours (transform.cpp), are cut to the clip volume
// and the guard band (clip.cpp) and assembled into primitives for the raster queue
// (primitives.cpp).
#pragma once

#include "platform/d3d/device.h"

#include <cmath>
#include <cstddef>
#include <emmintrin.h>

struct ClipVertex {
    float pos[4];      // clip space
    float colour[4];   // r, g, b, a in 0..255
    float specularRgb[3];
    float fog;         // 0..255, 255 = no fog
    float u, v;
};

// Signed distances to the six planes of the clip volume; a vertex is inside a plane at >= 0.
struct ClipVolume {
    float left, right, top, bottom, nearZ, farZ;
};

// PlaneDistance of each plane, written out so the per-vertex loop has no call or switch.
inline int Outcode(const ClipVolume& c, const float* p)
{
    return static_cast<int>(!(p[0] - c.left * p[3] >= 0.0f)) | static_cast<int>(!(c.right * p[3] - p[0] >= 0.0f)) << 1 |
           static_cast<int>(!(c.top * p[3] - p[1] >= 0.0f)) << 2 | static_cast<int>(!(p[1] - c.bottom * p[3] >= 0.0f)) << 3 |
           static_cast<int>(!(p[2] - c.nearZ * p[3] >= 0.0f)) << 4 | static_cast<int>(!(c.farZ * p[3] - p[2] >= 0.0f)) << 5;
}

float PlaneDistance(const ClipVolume& c, int plane, const float* p);

// What every device refuses before it touches a vertex of a call (outside a scene, an unknown
// primitive or vertex type, no vertices, too many, indices missing): the error, or D3D_OK.
HRESULT CheckDrawCall(const D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                      DWORD vertexCount, const WORD* indices, DWORD indexCount);

// Sutherland-Hodgman over the planes in codes; returns the vertex count (0 when nothing is left).
int ClipPolygon(const ClipVolume& c, int codes, ClipVertex* poly, int count, ClipVertex* scratch);
// The segment a-b cut to the planes in codes; false when nothing of it is left.
bool ClipSegment(const ClipVolume& c, int codes, ClipVertex* a, ClipVertex* b);

// Screen vertices beyond this many pixels outside the clip rectangle are cut in screen space
// first, so the fixed-point set-up never overflows.
constexpr float GUARD_BAND = 8192.0f;

__attribute__((always_inline)) inline bool InsideGuard(const DrawState* s, const ScreenVertex& v)
{
    return v.x >= s->clipLeft - GUARD_BAND && v.x <= s->clipRight + GUARD_BAND && v.y >= s->clipTop - GUARD_BAND &&
           v.y <= s->clipBottom + GUARD_BAND;
}

// Cuts a screen polygon to the guard rectangle; attributes are already divided by w, so they

// Cuts a screen polygon to the guard rectangle; attributes are already divided by w, so they
// are affine in screen space and cutting them linearly is exact.
int ClipScreenPolygon(const DrawState* s, ScreenVertex* poly, int count, ScreenVertex* scratch);

// The clip volume and the viewport's mapping of it to the screen.
struct Projector {
    ClipVolume volume;
    float scaleX, offsetX, scaleY, offsetY, scaleZ, offsetZ;
    bool perspective;
};

inline Projector MakeProjector(const D3DVIEWPORT2& v, bool perspective)
{
    Projector p;
    p.volume = ClipVolume{v.dvClipX, v.dvClipX + v.dvClipWidth, v.dvClipY, v.dvClipY - v.dvClipHeight, v.dvMinZ,
                          v.dvMaxZ};
    p.scaleX = static_cast<float>(v.dwWidth) / v.dvClipWidth;
    p.offsetX = static_cast<float>(v.dwX) - v.dvClipX * p.scaleX;
    p.scaleY = -static_cast<float>(v.dwHeight) / v.dvClipHeight;
    p.offsetY = static_cast<float>(v.dwY) - v.dvClipY * p.scaleY;
    p.scaleZ = 1.0f / (v.dvMaxZ - v.dvMinZ);
    p.offsetZ = -v.dvMinZ * p.scaleZ;
    p.perspective = perspective;
    return p;
}

// The colour, specular and fog products four at a time: colour, then specular and fog, lie side
// by side in both records.
static_assert(offsetof(ClipVertex, specularRgb) == offsetof(ClipVertex, colour) + 16 &&
                  offsetof(ClipVertex, fog) == offsetof(ClipVertex, colour) + 28,
              "colour, specular and fog follow one another");
static_assert(ATTR_G == ATTR_R + 1 && ATTR_B == ATTR_R + 2 && ATTR_A == ATTR_R + 3 && ATTR_SR == ATTR_R + 4 &&
                  ATTR_SG == ATTR_R + 5 && ATTR_SB == ATTR_R + 6 && ATTR_F == ATTR_R + 7,
              "colour, specular and fog attributes follow one another");

// The screen position of a clip vertex, its depth and its q (1 / w with perspective, else 1).
__attribute__((always_inline)) inline void ProjectPosition(const Projector& p, const ClipVertex& c, float zBias, ScreenVertex* o)
{
    float q = 1.0f / c.pos[3];
    __m128 screen = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(c.pos), _mm_set1_ps(q)),
                                          _mm_setr_ps(p.scaleX, p.scaleY, p.scaleZ, 0.0f)),
                               _mm_setr_ps(p.offsetX, p.offsetY, p.offsetZ, 0.0f));
    alignas(16) float xyz[4];
    _mm_store_ps(xyz, screen);
    o->x = xyz[0];
    o->y = xyz[1];
    o->attr[ATTR_Z] = xyz[2] - zBias;
    o->attr[ATTR_Q] = p.perspective ? q : 1.0f;
}

// The other attributes of a projected vertex from its clip vertex's colours, times its q.
__attribute__((always_inline)) inline void ProjectColours(const ClipVertex& c, ScreenVertex* o)
{
    float m = o->attr[ATTR_Q];
    __m128 mv = _mm_set1_ps(m);
    _mm_storeu_ps(&o->attr[ATTR_R], _mm_mul_ps(_mm_loadu_ps(c.colour), mv));
    _mm_storeu_ps(&o->attr[ATTR_SR], _mm_mul_ps(_mm_loadu_ps(c.specularRgb), mv));
    o->attr[ATTR_U] = c.u * m;
    o->attr[ATTR_V] = c.v * m;
}

inline void Project(const Projector& p, const ClipVertex& c, float zBias, ScreenVertex* o)
{
    ProjectPosition(p, c, zBias, o);
    ProjectColours(c, o);
}

inline bool Finite(const ScreenVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

inline DWORD Sanitize(DWORD value, DWORD low, DWORD high, DWORD fallback)
{
    return value >= low && value <= high ? value : fallback;
}

// r, g, b, a of an A8R8G8B8 colour as 0..255.
inline void UnpackColour(D3DCOLOR c, float* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i bgra = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), zero), zero);
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_shuffle_epi32(bgra, _MM_SHUFFLE(3, 0, 1, 2))));
}


// The alpha unlit vertices take from their material, as the pixel stage rounds it (half to even;
// NaN gives 0).
inline int UnlitAlpha(const D3DMATERIAL* m)
{
    float a = m->diffuse.a * 255.0f;
    a = a < 0.0f ? 0.0f : a > 255.0f ? 255.0f : a;
    int r = _mm_cvtss_si32(_mm_set_ss(a));
    return r < 0 ? 0 : r > 255 ? 255 : r;
}

// The vertex stage of one draw call of model-space vertices. First every vertex is transformed
// (TransformVertices, in ranges that may run on several threads at once): its clip position, its
// outcode and, inside the clip volume, its screen position; the view depth waits in fog. A vertex
// is lit (its colours, specular and fog factor, LightVertex) only when a primitive that is drawn
// uses it, and its screen attributes made from those then (ScreenColours).
enum VertexFlags : uint8_t {
    VERTEX_DIRECT = 1,  // inside the clip volume, its screen position finite and inside the guard band
    VERTEX_LIT = 2,     // its clip vertex has its colours
    VERTEX_SHADED = 4,  // its screen vertex has its attributes
};

struct VertexStage {
    const D3DDeviceState* d;
    D3DVERTEXTYPE type;
    const uint8_t* source;  // 32-byte vertices
    Matrix4 all;            // world x view x projection
    float viewZ[4];         // the third column of world x view
    float unlit[4];         // the colour of unlit vertices
    Projector projector;
    float zBias;
    const DrawState* state;
    ClipVertex* clip;
    ScreenVertex* screen;
    int* codes;
    uint8_t* flags;
    DWORD count;
};

void MakeVertexStage(const D3DDeviceState* d, D3DVERTEXTYPE type, const void* vertices, VertexStage* stage);
void TransformVertices(const VertexStage& stage, DWORD first, DWORD end);
void LightVertex(const VertexStage& stage, DWORD i);

inline void EnsureLit(const VertexStage& stage, DWORD i)
{
    if (!(stage.flags[i] & VERTEX_LIT)) {
        LightVertex(stage, i);
    }
}

inline void EnsureShaded(const VertexStage& stage, DWORD i)
{
    if (!(stage.flags[i] & VERTEX_SHADED)) {
        EnsureLit(stage, i);
        ProjectColours(stage.clip[i], &stage.screen[i]);
        stage.flags[i] |= VERTEX_SHADED;
    }
}

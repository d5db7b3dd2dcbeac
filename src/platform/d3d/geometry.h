// Inside the Direct3D stand-in: the records the files of the geometry stage share. Vertices go
// from model space to clip space with their colours (transform.cpp), are cut to the clip volume
// and the guard band (clip.cpp) and assembled into primitives for the raster queue
// (primitives.cpp).
#pragma once

#include "platform/d3d/device.h"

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

// Model-space vertices to clip space with colours, specular and fog.
void ProcessVertices(D3DDeviceState* d, D3DVERTEXTYPE type, const void* vertices, DWORD count, ClipVertex* out);

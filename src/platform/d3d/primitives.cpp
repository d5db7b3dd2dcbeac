// Primitive assembly: the draw calls' points, lines and triangles from their vertices, projected
// to the screen and handed to the raster queue.
#include "base/base.h"
#include "platform/d3d/geometry.h"
#include "platform/d3d/raster_queue.h"
#include "platform/d3d/record.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

constexpr float Z_BIAS_STEP = 1.0f / 32768.0f;  // two steps of a 16-bit z-buffer per bias unit

// The alpha all the vertices share and whether any has a specular colour. Unlit vertices take
// the material's alpha and have none.
VertexColours ScanColours(const D3DDeviceState* d, D3DVERTEXTYPE type, const void* vertices, DWORD count)
{
    if (type == D3DVT_VERTEX) {
        const D3DMATERIAL* m = MaterialForHandle(d->lightState[D3DLIGHTSTATE_MATERIAL]);
        return VertexColours{m ? UnlitAlpha(m) : 255, false};
    }
    // D3DLVERTEX and D3DTLVERTEX alike: the colour and the specular colour at bytes 16 and 20.
    const uint32_t* words = static_cast<const uint32_t*>(vertices);
    uint32_t first = words[4] >> 24, differ = 0, specular = 0;
    for (DWORD i = 0; i < count; i++) {
        differ |= (words[8 * i + 4] >> 24) ^ first;
        specular |= words[8 * i + 5];
    }
    return VertexColours{differ ? -1 : static_cast<int>(first), (specular & 0xFFFFFF) != 0};
}

struct Projector {
    ClipVolume volume;
    float scaleX, offsetX, scaleY, offsetY, scaleZ, offsetZ;
    bool perspective;
};

Projector MakeProjector(const D3DVIEWPORT2& v, bool perspective)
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

void SetAttributes(ScreenVertex* o, float q, const float* colour, const float* specularRgb, float fog, float u, float v,
                   bool perspective)
{
    float m = perspective ? q : 1.0f;
    o->attr[ATTR_Q] = m;
    o->attr[ATTR_R] = colour[0] * m;
    o->attr[ATTR_G] = colour[1] * m;
    o->attr[ATTR_B] = colour[2] * m;
    o->attr[ATTR_A] = colour[3] * m;
    o->attr[ATTR_SR] = specularRgb[0] * m;
    o->attr[ATTR_SG] = specularRgb[1] * m;
    o->attr[ATTR_SB] = specularRgb[2] * m;
    o->attr[ATTR_F] = fog * m;
    o->attr[ATTR_U] = u * m;
    o->attr[ATTR_V] = v * m;
}

// SetAttributes' products four at a time: colour, then specular and fog, lie side by side in both
// records.
static_assert(offsetof(ClipVertex, specularRgb) == offsetof(ClipVertex, colour) + 16 &&
                  offsetof(ClipVertex, fog) == offsetof(ClipVertex, colour) + 28,
              "colour, specular and fog follow one another");
static_assert(ATTR_G == ATTR_R + 1 && ATTR_B == ATTR_R + 2 && ATTR_A == ATTR_R + 3 && ATTR_SR == ATTR_R + 4 &&
                  ATTR_SG == ATTR_R + 5 && ATTR_SB == ATTR_R + 6 && ATTR_F == ATTR_R + 7,
              "colour, specular and fog attributes follow one another");

__attribute__((always_inline)) inline void Project(const Projector& p, const ClipVertex& c, float zBias, ScreenVertex* o)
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
    float m = p.perspective ? q : 1.0f;
    __m128 mv = _mm_set1_ps(m);
    o->attr[ATTR_Q] = m;
    _mm_storeu_ps(&o->attr[ATTR_R], _mm_mul_ps(_mm_loadu_ps(c.colour), mv));
    _mm_storeu_ps(&o->attr[ATTR_SR], _mm_mul_ps(_mm_loadu_ps(c.specularRgb), mv));
    o->attr[ATTR_U] = c.u * m;
    o->attr[ATTR_V] = c.v * m;
}

void ScreenFromTL(const D3DTLVERTEX& t, float zBias, bool perspective, ScreenVertex* o)
{
    float colour[4], specularRgb[4];
    UnpackColour(t.color, colour);
    UnpackColour(t.specular, specularRgb);
    float q = t.rhw > 0.0f && std::isfinite(t.rhw) ? t.rhw : 1.0f;
    o->x = t.sx;
    o->y = t.sy;
    o->attr[ATTR_Z] = t.sz - zBias;
    SetAttributes(o, q, colour, specularRgb, specularRgb[3], t.tu, t.tv, perspective);
}

bool Finite(const ScreenVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Primitives of one draw call handed to the queue.
struct Emitter {
    D3DDeviceState* d;
    const DrawState* state;
    DWORD fill, cull;
    bool flat;
};
float SignedArea(const ScreenVertex* poly, int count)
{
    float area = 0.0f;
    for (int i = 0; i < count; i++) {
        const ScreenVertex& a = poly[i];
        const ScreenVertex& b = poly[(i + 1) % count];
        area += a.x * b.y - b.x * a.y;
    }
    return area;
}

bool Culled(DWORD cull, float area)
{
    return (cull == D3DCULL_CW && area > 0.0f) || (cull == D3DCULL_CCW && area < 0.0f);
}

// A convex screen polygon (a triangle, or what clipping left of one) drawn by the fill mode.
void EmitPolygon(const Emitter& e, ScreenVertex* poly, int count, const bool* original)
{
    if (count < 3) {
        return;
    }
    for (int i = 0; i < count; i++) {
        if (!Finite(poly[i])) {
            return;
        }
    }
    bool guard = true;
    for (int i = 0; i < count; i++) {
        guard &= InsideGuard(e.state, poly[i]);
    }
    ScreenVertex scratch[16];
    bool allOriginal[16];
    if (!guard) {
        count = ClipScreenPolygon(e.state, poly, count, scratch);
        if (count < 3) {
            return;
        }
        for (int i = 0; i < count; i++) {
            allOriginal[i] = false;
        }
        original = allOriginal;
    }
    if (e.fill == D3DFILL_SOLID) {
        bool drawn = false;
        for (int i = 1; i + 1 < count; i++) {
            RasterTri* tri = RasterQueueNextTriangle(e.d->queue);
            if (tri && SetupTriangle(&poly[0], &poly[i], &poly[i + 1], e.cull, e.state, tri)) {
                RasterQueueAddTriangle(e.d->queue);
                drawn = true;
            }
        }
        Counters.trianglesDrawn += drawn;
        return;
    }
    if (Culled(e.cull, SignedArea(poly, count)) || SignedArea(poly, count) == 0.0f) {
        return;
    }
    Counters.trianglesDrawn++;
    if (e.fill == D3DFILL_POINT) {
        for (int i = 0; i < count; i++) {
            if (original[i]) {
                RasterQueuePoint(e.d->queue, &poly[i], e.state);
            }
        }
        return;
    }
    for (int i = 0; i < count; i++) {
        RasterQueueLine(e.d->queue, &poly[i], &poly[(i + 1) % count], e.state, false);
    }
}

void CopyFlat(ScreenVertex* v, const ScreenVertex& provoking)
{
    // The provoking vertex's colours over the polygon, each scaled by the vertex's own q.
    float pq = provoking.attr[ATTR_Q];
    for (int k = ATTR_R; k <= ATTR_SB; k++) {
        v->attr[k] = provoking.attr[k] / pq * v->attr[ATTR_Q];
    }
}

void FlatClip(ClipVertex* v, const ClipVertex& provoking)
{
    std::memcpy(v->colour, provoking.colour, sizeof v->colour);
    std::memcpy(v->specularRgb, provoking.specularRgb, sizeof v->specularRgb);
}

struct GeometryCall {
    Emitter emit;
    Projector projector;
    float zBias;
    bool transformed;  // TLVERTEX
    const D3DTLVERTEX* tl;
    const ClipVertex* clip;
    const int* codes;
    const ScreenVertex* screen;  // every vertex inside the clip volume, projected once
    // 1 for a vertex inside the clip volume whose screen position is finite and inside the guard
    // band: a solid, smooth triangle of three such vertices goes straight to set-up.
    const uint8_t* direct;
    uint8_t directSolid;  // 1 when the fill and shade modes let it
};

// A triangle that needs clipping, screen cutting, flat colours or another fill mode.
__attribute__((noinline)) void EmitTriangleSlow(const GeometryCall& g, DWORD i0, DWORD i1, DWORD i2, DWORD provoking)
{
    DWORD idx[3] = {i0, i1, i2};
    ScreenVertex poly[16];
    bool original[16] = {true, true, true};
    if (g.transformed) {
        for (int k = 0; k < 3; k++) {
            ScreenFromTL(g.tl[idx[k]], g.zBias, g.projector.perspective, &poly[k]);
        }
        if (g.emit.flat) {
            ScreenVertex p;
            ScreenFromTL(g.tl[provoking], g.zBias, g.projector.perspective, &p);
            for (int k = 0; k < 3; k++) {
                CopyFlat(&poly[k], p);
            }
        }
        EmitPolygon(g.emit, poly, 3, original);
        return;
    }
    int c0 = g.codes[i0], c1 = g.codes[i1], c2 = g.codes[i2];
    if (c0 & c1 & c2) {
        return;
    }
    ClipVertex cv[16], scratch[16];
    for (int k = 0; k < 3; k++) {
        cv[k] = g.clip[idx[k]];
        if (g.emit.flat) {
            FlatClip(&cv[k], g.clip[provoking]);
        }
    }
    int count = 3;
    int codes = c0 | c1 | c2;
    if (codes) {
        count = ClipPolygon(g.projector.volume, codes, cv, 3, scratch);
        for (int k = 0; k < count; k++) {
            original[k] = false;
        }
        // Vertices that clipping kept are still the originals (for point fill).
        for (int k = 0; k < count; k++) {
            for (int j = 0; j < 3; j++) {
                if (g.codes[idx[j]] == 0 && std::memcmp(&cv[k], &g.clip[idx[j]], sizeof(float) * 4) == 0) {
                    original[k] = true;
                }
            }
        }
    }
    for (int k = 0; k < count; k++) {
        Project(g.projector, cv[k], g.zBias, &poly[k]);
    }
    EmitPolygon(g.emit, poly, count, original);
}

__attribute__((always_inline)) inline void EmitTriangle(const GeometryCall& g, DWORD i0, DWORD i1, DWORD i2, DWORD provoking)
{
    if (g.direct[i0] & g.direct[i1] & g.direct[i2] & g.directSolid) {
        RasterTri* tri = RasterQueueNextTriangle(g.emit.d->queue);
        if (tri && SetupTriangle(&g.screen[i0], &g.screen[i1], &g.screen[i2], g.emit.cull, g.emit.state, tri)) {
            RasterQueueAddTriangle(g.emit.d->queue);
            Counters.trianglesDrawn++;
        }
    } else {
        EmitTriangleSlow(g, i0, i1, i2, provoking);
    }
}

void EmitLine(const GeometryCall& g, DWORD i0, DWORD i1, bool last)
{
    ScreenVertex a, b;
    if (g.transformed) {
        ScreenFromTL(g.tl[i0], g.zBias, g.projector.perspective, &a);
        ScreenFromTL(g.tl[i1], g.zBias, g.projector.perspective, &b);
        if (g.emit.flat) {
            CopyFlat(&b, a);
        }
    } else {
        if (g.codes[i0] & g.codes[i1]) {
            return;
        }
        ClipVertex ca = g.clip[i0], cb = g.clip[i1];
        if (g.emit.flat) {
            FlatClip(&cb, ca);
        }
        bool endKept = g.codes[i1] == 0;
        if (!ClipSegment(g.projector.volume, g.codes[i0] | g.codes[i1], &ca, &cb)) {
            return;
        }
        Project(g.projector, ca, g.zBias, &a);
        Project(g.projector, cb, g.zBias, &b);
        last = last && endKept;
    }
    if (!Finite(a) || !Finite(b) || !InsideGuard(g.emit.state, a) || !InsideGuard(g.emit.state, b)) {
        return;
    }
    RasterQueueLine(g.emit.d->queue, &a, &b, g.emit.state, last);
}

void EmitPoint(const GeometryCall& g, DWORD i)
{
    ScreenVertex v;
    if (g.transformed) {
        ScreenFromTL(g.tl[i], g.zBias, g.projector.perspective, &v);
    } else {
        if (g.codes[i]) {
            return;
        }
        Project(g.projector, g.clip[i], g.zBias, &v);
    }
    if (Finite(v) && InsideGuard(g.emit.state, v)) {
        RasterQueuePoint(g.emit.d->queue, &v, g.emit.state);
    }
}


HRESULT DrawCall(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                 DWORD vertexCount, const WORD* indices, DWORD indexCount)
{
    if (!d->inScene) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) {
        return D3DERR_INVALIDPRIMITIVETYPE;
    }
    if (vertexType < D3DVT_VERTEX || vertexType > D3DVT_TLVERTEX) {
        return D3DERR_INVALIDVERTEXTYPE;
    }
    if (!vertices || vertexCount > MAX_VERTICES || (indices == nullptr && indexCount != 0)) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD count = indices ? indexCount : vertexCount;
    static_assert(MAX_VERTICES <= 0xFFFF, "vertex numbers fit the 16-bit lanes");
    if (indices && indexCount) {
        if (vertexCount == 0) {
            return DDERR_INVALIDPARAMS;
        }
        // Eight at a time: an index beyond the last vertex leaves something after subtracting the
        // last vertex's number with saturation.
        const __m128i last = _mm_set1_epi16(static_cast<short>(vertexCount - 1));
        __m128i beyond = _mm_setzero_si128();
        DWORD i = 0;
        for (; i + 8 <= indexCount; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i));
            beyond = _mm_or_si128(beyond, _mm_subs_epu16(v, last));
        }
        bool bad = _mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF;
        for (; i < indexCount; i++) {
            bad |= indices[i] >= vertexCount;
        }
        if (bad) {
            return DDERR_INVALIDPARAMS;
        }
    }
    if (count == 0 || vertexCount == 0) {
        return D3D_OK;
    }
    RecordDraw(d, type, vertexType, vertices, vertexCount, indices, indexCount);
    HRESULT error = D3D_OK;
    const DrawState* state = SnapshotState(d, ScanColours(d, vertexType, vertices, vertexCount), &error);
    if (!state) {
        return error;
    }
    GeometryCall g = {};
    g.emit.d = d;
    g.emit.state = state;
    g.emit.fill = Sanitize(d->renderState[D3DRENDERSTATE_FILLMODE], 1, 3, D3DFILL_SOLID);
    g.emit.cull = Sanitize(d->renderState[D3DRENDERSTATE_CULLMODE], 1, 3, D3DCULL_NONE);
    g.emit.flat = d->renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
    g.projector = MakeProjector(d->current->state->viewport, state->perspective);
    g.zBias = static_cast<float>(d->renderState[D3DRENDERSTATE_ZBIAS] > 16 ? 16 : d->renderState[D3DRENDERSTATE_ZBIAS]) *
              Z_BIAS_STEP;
    g.transformed = vertexType == D3DVT_TLVERTEX;
    // Clip vertices, projected vertices and outcodes share one scratch block.
    size_t need = static_cast<size_t>(vertexCount) * (sizeof(ClipVertex) + sizeof(ScreenVertex) + sizeof(int) + 1);
    if (need > d->clipCapacity) {
        MemFree(d->clipVertices);
        d->clipVertices = static_cast<ClipVertex*>(MemAlloc(need));
        d->clipCapacity = d->clipVertices ? need : 0;
        if (!d->clipVertices) {
            return DDERR_OUTOFMEMORY;
        }
    }
    ScreenVertex* screen = reinterpret_cast<ScreenVertex*>(d->clipVertices + vertexCount);
    int* codes = reinterpret_cast<int*>(screen + vertexCount);
    uint8_t* direct = reinterpret_cast<uint8_t*>(codes + vertexCount);
    g.screen = screen;
    g.direct = direct;
    g.directSolid = !g.emit.flat && g.emit.fill == D3DFILL_SOLID;
    if (g.transformed) {
        g.tl = static_cast<const D3DTLVERTEX*>(vertices);
        for (DWORD i = 0; i < vertexCount; i++) {
            ScreenFromTL(g.tl[i], g.zBias, g.projector.perspective, &screen[i]);
            direct[i] = Finite(screen[i]) && InsideGuard(state, screen[i]);
        }
    } else {
        ProcessVertices(d, vertexType, vertices, vertexCount, d->clipVertices);
        for (DWORD i = 0; i < vertexCount; i++) {
            codes[i] = Outcode(g.projector.volume, d->clipVertices[i].pos);
            direct[i] = 0;
            if (codes[i] == 0) {
                Project(g.projector, d->clipVertices[i], g.zBias, &screen[i]);
                direct[i] = Finite(screen[i]) && InsideGuard(state, screen[i]);
            }
        }
        g.clip = d->clipVertices;
        g.codes = codes;
    }
    if (type == D3DPT_TRIANGLELIST) {
        Counters.trianglesSubmitted += count / 3;
    } else if (type >= D3DPT_TRIANGLESTRIP) {
        Counters.trianglesSubmitted += count >= 3 ? count - 2 : 0;
    }
    auto at = [&](DWORD i) { return indices ? static_cast<DWORD>(indices[i]) : i; };
    bool last = state->lastPixel;
    switch (type) {
    case D3DPT_POINTLIST:
        for (DWORD i = 0; i < count; i++) {
            EmitPoint(g, at(i));
        }
        break;
    case D3DPT_LINELIST:
        for (DWORD i = 0; i + 1 < count; i += 2) {
            EmitLine(g, at(i), at(i + 1), last);
        }
        break;
    case D3DPT_LINESTRIP:
        // Inner joints are drawn once, by the segment that starts there.
        for (DWORD i = 0; i + 1 < count; i++) {
            EmitLine(g, at(i), at(i + 1), last && i + 2 == count);
        }
        break;
    case D3DPT_TRIANGLELIST:
        for (DWORD i = 0; i + 2 < count; i += 3) {
            EmitTriangle(g, at(i), at(i + 1), at(i + 2), at(i));
        }
        break;
    case D3DPT_TRIANGLESTRIP:
        for (DWORD i = 0; i + 2 < count; i++) {
            if (i & 1) {
                EmitTriangle(g, at(i + 1), at(i), at(i + 2), at(i));
            } else {
                EmitTriangle(g, at(i), at(i + 1), at(i + 2), at(i));
            }
        }
        break;
    case D3DPT_TRIANGLEFAN:
        for (DWORD i = 1; i + 1 < count; i++) {
            EmitTriangle(g, at(i), at(i + 1), at(0), at(i));
        }
        break;
    }
    return D3D_OK;
}

}  // namespace

HRESULT DrawPrimitives(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                       DWORD vertexCount, const WORD* indices, DWORD indexCount)
{
    // A one-thread device draws ahead inside the call; that time is the rasterizer's.
    double start = MillisecondsNow(), raster = Counters.rasterMs;
    HRESULT result = DrawCall(d, type, vertexType, vertices, vertexCount, indices, indexCount);
    Counters.geometryMs += MillisecondsNow() - start - (Counters.rasterMs - raster);
    return result;
}

// Primitive assembly: the draw calls' points, lines and triangles from their vertices, projected
// to the screen and handed to the raster queue.
#include "base/base.h"
#include "platform/d3d/geometry.h"
#include "platform/d3d/raster_queue.h"
#include "platform/d3d/record.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

HRESULT CheckDrawCall(const D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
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
    return D3D_OK;
}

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

// Calls of at least this many vertices are transformed in ranges on the device's threads.
constexpr DWORD PARALLEL_VERTICES = 24576;
constexpr DWORD VERTEX_RANGE = 4096;

void TransformRange(void* stage, int range)
{
    const VertexStage& v = *static_cast<const VertexStage*>(stage);
    DWORD first = static_cast<DWORD>(range) * VERTEX_RANGE;
    DWORD end = first + VERTEX_RANGE < v.count ? first + VERTEX_RANGE : v.count;
    TransformVertices(v, first, end);
}

// spread: the call's triangles are set up on the threads too.
void TransformAll(D3DDeviceState* d, VertexStage& v, DWORD count, bool spread)
{
    v.count = count;
    if ((count >= PARALLEL_VERTICES || spread) && RasterQueueThreads(d->queue) > 1) {
        RasterQueueRunParallel(d->queue, static_cast<int>((count + VERTEX_RANGE - 1) / VERTEX_RANGE), TransformRange, &v);
    } else {
        TransformVertices(v, 0, count);
    }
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
    VertexStage stage;  // model-space vertices
    const ClipVertex* clip;
    const int* codes;
    const ScreenVertex* screen;  // transformed vertices, and model-space ones inside the clip volume
    // VERTEX_DIRECT for a vertex inside the clip volume whose screen position is finite and inside
    // the guard band: a solid, smooth triangle of three such vertices goes straight to set-up.
    const uint8_t* direct;
    uint8_t directSolid;  // VERTEX_DIRECT when the fill and shade modes let it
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
    EnsureLit(g.stage, i0);
    EnsureLit(g.stage, i1);
    EnsureLit(g.stage, i2);
    EnsureLit(g.stage, provoking);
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
        // Back faces go before their vertices are lit.
        if (!TriangleFacing(&g.screen[i0], &g.screen[i1], &g.screen[i2], g.emit.cull)) {
            return;
        }
        if (!g.transformed) {
            EnsureShaded(g.stage, i0);
            EnsureShaded(g.stage, i1);
            EnsureShaded(g.stage, i2);
        }
        RasterTri* tri = RasterQueueNextTriangle(g.emit.d->queue);
        if (tri && SetupTriangle(&g.screen[i0], &g.screen[i1], &g.screen[i2], g.emit.cull, g.emit.state, tri)) {
            RasterQueueAddTriangle(g.emit.d->queue);
            Counters.trianglesDrawn++;
        }
    } else {
        EmitTriangleSlow(g, i0, i1, i2, provoking);
    }
}

// Calls of at least this many triangles are set up in ranges on the device's threads: first each
// triangle is sorted (rejected, set up in place, or left to the slow path) and the vertices of the
// ones set up in place are marked, then the marked vertices are lit, then the triangles set up in
// place get their slots in order and are set up at once, and last the calling thread queues them
// in submission order with the slow ones between (which light their own vertices as they go).
constexpr DWORD PARALLEL_TRIANGLES = 24576;
constexpr DWORD TRIANGLE_RANGE = 2048;

enum TriangleKind : uint8_t { TRIANGLE_NONE, TRIANGLE_IN_PLACE, TRIANGLE_SLOW };

// The vertices of triangle t of a list, strip or fan, and its provoking vertex.
inline void TriangleOf(D3DPRIMITIVETYPE type, const WORD* indices, DWORD t, DWORD* v)
{
    auto at = [&](DWORD i) { return indices ? static_cast<DWORD>(indices[i]) : i; };
    if (type == D3DPT_TRIANGLELIST) {
        v[0] = at(3 * t), v[1] = at(3 * t + 1), v[2] = at(3 * t + 2), v[3] = v[0];
    } else if (type == D3DPT_TRIANGLESTRIP) {
        v[0] = at(t + (t & 1)), v[1] = at(t + 1 - (t & 1)), v[2] = at(t + 2), v[3] = at(t);
    } else {
        v[0] = at(t + 1), v[1] = at(t + 2), v[2] = at(0), v[3] = v[0];
    }
}

struct TriangleJob {
    const GeometryCall* g;
    D3DPRIMITIVETYPE type;
    const WORD* indices;
    DWORD triangles;
    uint8_t* kinds;       // by triangle
    uint32_t* inPlace;    // by range: how many are set up in place, then the first slot's number
    uint8_t* valid;       // by slot: set-up kept the triangle
    uint8_t* used;        // by vertex: a triangle set up in place uses it
    RasterTri* slots;
};

void SortRange(void* job, int range)
{
    const TriangleJob& j = *static_cast<const TriangleJob*>(job);
    const GeometryCall& g = *j.g;
    DWORD first = static_cast<DWORD>(range) * TRIANGLE_RANGE;
    DWORD end = first + TRIANGLE_RANGE < j.triangles ? first + TRIANGLE_RANGE : j.triangles;
    uint32_t n = 0;
    for (DWORD t = first; t < end; t++) {
        DWORD v[4];
        TriangleOf(j.type, j.indices, t, v);
        uint8_t kind;
        if (g.direct[v[0]] & g.direct[v[1]] & g.direct[v[2]] & g.directSolid) {
            kind = TriangleFacing(&g.screen[v[0]], &g.screen[v[1]], &g.screen[v[2]], g.emit.cull) ? TRIANGLE_IN_PLACE
                                                                                                  : TRIANGLE_NONE;
            if (kind == TRIANGLE_IN_PLACE && !g.transformed) {
                // Other ranges may mark the same vertex.
                for (int k = 0; k < 3; k++) {
                    std::atomic_ref<uint8_t>(j.used[v[k]]).store(1, std::memory_order_relaxed);
                }
            }
        } else {
            kind = !g.transformed && (g.codes[v[0]] & g.codes[v[1]] & g.codes[v[2]]) ? TRIANGLE_NONE : TRIANGLE_SLOW;
        }
        j.kinds[t] = kind;
        n += kind == TRIANGLE_IN_PLACE;
    }
    j.inPlace[range] = n;
}

void ShadeRange(void* job, int range)
{
    const TriangleJob& j = *static_cast<const TriangleJob*>(job);
    const VertexStage& v = j.g->stage;
    DWORD first = static_cast<DWORD>(range) * VERTEX_RANGE;
    DWORD end = first + VERTEX_RANGE < v.count ? first + VERTEX_RANGE : v.count;
    for (DWORD i = first; i < end; i++) {
        if (j.used[i]) {
            EnsureShaded(v, i);
        }
    }
}

void SetupRange(void* job, int range)
{
    const TriangleJob& j = *static_cast<const TriangleJob*>(job);
    const GeometryCall& g = *j.g;
    DWORD first = static_cast<DWORD>(range) * TRIANGLE_RANGE;
    DWORD end = first + TRIANGLE_RANGE < j.triangles ? first + TRIANGLE_RANGE : j.triangles;
    uint32_t slot = j.inPlace[range];
    for (DWORD t = first; t < end; t++) {
        if (j.kinds[t] == TRIANGLE_IN_PLACE) {
            DWORD v[4];
            TriangleOf(j.type, j.indices, t, v);
            j.valid[slot] = SetupTriangle(&g.screen[v[0]], &g.screen[v[1]], &g.screen[v[2]], g.emit.cull, g.emit.state,
                                          &j.slots[slot]);
            slot++;
        }
    }
}

// The triangles of a large call set up on several threads; false when the scratch or the slots
// cannot be had (the caller then takes them one by one).
bool EmitTrianglesInParallel(const GeometryCall& g, D3DPRIMITIVETYPE type, const WORD* indices, DWORD triangles)
{
    D3DDeviceState* d = g.emit.d;
    int ranges = static_cast<int>((triangles + TRIANGLE_RANGE - 1) / TRIANGLE_RANGE);
    DWORD vertices = g.transformed ? 0 : g.stage.count;
    size_t need = static_cast<size_t>(triangles) * 2 + sizeof(uint32_t) * static_cast<size_t>(ranges) + vertices + 16;
    if (need > d->triangleCapacity) {
        MemFree(d->triangleScratch);
        d->triangleScratch = static_cast<uint8_t*>(MemAlloc(need));
        d->triangleCapacity = d->triangleScratch ? need : 0;
        if (!d->triangleScratch) {
            return false;
        }
    }
    TriangleJob job = {&g, type, indices, triangles, nullptr, nullptr, nullptr, nullptr, nullptr};
    job.inPlace = reinterpret_cast<uint32_t*>(d->triangleScratch);
    job.kinds = d->triangleScratch + sizeof(uint32_t) * static_cast<size_t>(ranges);
    job.valid = job.kinds + triangles;
    job.used = job.valid + triangles;
    std::memset(job.used, 0, vertices);
    RasterQueue* q = d->queue;
    RasterQueueRunParallel(q, ranges, SortRange, &job);
    if (vertices) {
        RasterQueueRunParallel(q, static_cast<int>((vertices + VERTEX_RANGE - 1) / VERTEX_RANGE), ShadeRange, &job);
    }
    uint32_t slots = 0;
    for (int r = 0; r < ranges; r++) {
        uint32_t n = job.inPlace[r];
        job.inPlace[r] = slots;
        slots += n;
    }
    uint32_t base = RasterQueueReserveTriangles(q, slots);
    if (base == UINT32_MAX) {
        return false;
    }
    job.slots = q->triangles.items + base;
    RasterQueueRunParallel(q, ranges, SetupRange, &job);
    uint32_t slot = 0;
    for (DWORD t = 0; t < triangles; t++) {
        if (job.kinds[t] == TRIANGLE_IN_PLACE) {
            if (job.valid[slot]) {
                RasterQueueAddTriangleAt(q, base + slot);
                Counters.trianglesDrawn++;
            }
            slot++;
        } else if (job.kinds[t] == TRIANGLE_SLOW) {
            DWORD v[4];
            TriangleOf(type, indices, t, v);
            EmitTriangleSlow(g, v[0], v[1], v[2], v[3]);
        }
    }
    RasterQueueRelease(q);
    return true;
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
        EnsureLit(g.stage, i0);
        EnsureLit(g.stage, i1);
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
        EnsureLit(g.stage, i);
        Project(g.projector, g.clip[i], g.zBias, &v);
    }
    if (Finite(v) && InsideGuard(g.emit.state, v)) {
        RasterQueuePoint(g.emit.d->queue, &v, g.emit.state);
    }
}


HRESULT DrawCall(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                 DWORD vertexCount, const WORD* indices, DWORD indexCount)
{
    if (HRESULT refused = CheckDrawCall(d, type, vertexType, vertices, vertexCount, indices, indexCount); refused != D3D_OK) {
        return refused;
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
    g.directSolid = !g.emit.flat && g.emit.fill == D3DFILL_SOLID ? VERTEX_DIRECT : 0;
    DWORD triangles = type == D3DPT_TRIANGLELIST ? count / 3 : type >= D3DPT_TRIANGLESTRIP && count >= 3 ? count - 2 : 0;
    const bool parallel = triangles >= PARALLEL_TRIANGLES && g.directSolid && RasterQueueThreads(d->queue) > 1;
    if (g.transformed) {
        g.tl = static_cast<const D3DTLVERTEX*>(vertices);
        for (DWORD i = 0; i < vertexCount; i++) {
            ScreenFromTL(g.tl[i], g.zBias, g.projector.perspective, &screen[i]);
            direct[i] = Finite(screen[i]) && InsideGuard(state, screen[i]) ? VERTEX_DIRECT : 0;
        }
    } else {
        VertexStage& v = g.stage;
        MakeVertexStage(d, vertexType, vertices, &v);
        v.projector = g.projector;
        v.zBias = g.zBias;
        v.state = state;
        v.clip = d->clipVertices;
        v.screen = screen;
        v.codes = codes;
        v.flags = direct;
        TransformAll(d, v, vertexCount, parallel);
        g.clip = d->clipVertices;
        g.codes = codes;
    }
    Counters.trianglesSubmitted += triangles;
    if (parallel && EmitTrianglesInParallel(g, type, indices, triangles)) {
        return D3D_OK;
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

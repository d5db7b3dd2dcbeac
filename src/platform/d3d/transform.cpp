// The vertex stage: model-space vertices to clip space, with the colours the device lights them
// with and the fog factor of their view depth.
#include "platform/d3d/geometry.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

// Turns model-space vertices into clip-space ones with colours, texture coordinates and fog.
// MakeVertexStage prepares what a whole draw shares: the combined matrix, the view-depth column
// and one lit colour. TransformVertices then handles a range of vertices, and LightVertex
// completes single ones afterwards. The two share the fog field, which holds view depth after the
// first and the fog factor, 0 to 255, after the second.
float FogFactor(const D3DDeviceState* d, float depth)
{
    DWORD mode = d->lightState[D3DLIGHTSTATE_FOGMODE];
    float f = 1.0f;
    if (mode == D3DFOG_LINEAR) {
        float start = StateFloat(d->lightState[D3DLIGHTSTATE_FOGSTART]);
        float end = StateFloat(d->lightState[D3DLIGHTSTATE_FOGEND]);
        // Start 10, end 20 and depth 12.5 give 0.75, returned as 191.25. Equal start and end would
        // divide by zero, so they become a sharp step at that depth.
        f = end != start ? (end - depth) / (end - start) : (depth < end ? 1.0f : 0.0f);
    } else if (mode == D3DFOG_EXP) {
        f = std::exp(-StateFloat(d->lightState[D3DLIGHTSTATE_FOGDENSITY]) * depth);
    } else if (mode == D3DFOG_EXP2) {
        float x = StateFloat(d->lightState[D3DLIGHTSTATE_FOGDENSITY]) * depth;
        f = std::exp(-x * x);
    }
    // Written as a negated test so that NaN also becomes 0.
    if (!(f >= 0.0f)) {
        f = 0.0f;
    }
    return (f > 1.0f ? 1.0f : f) * 255.0f;
}

}  // namespace

void MakeVertexStage(const D3DDeviceState* d, D3DVERTEXTYPE type, const void* vertices, VertexStage* stage)
{
    Matrix4 worldView;
    // Vertices are row vectors, so the order is world, view, projection; swapping factors changes
    // the result.
    MatrixMultiply(&worldView, &d->world, &d->view);
    MatrixMultiply(&stage->all, &worldView, &d->projection);
    for (int k = 0; k < 4; k++) {
        // The third column is enough to get view-space z later without a full second transform.
        stage->viewZ[k] = worldView.m[k][2];
    }
    stage->d = d;
    stage->type = type;
    stage->source = static_cast<const uint8_t*>(vertices);
    float* lit = stage->unlit;
    // Opaque white stays in place for vertex types that bring their own colours and when no
    // material is found.
    lit[0] = lit[1] = lit[2] = lit[3] = 255.0f;
    if (type == D3DVT_VERTEX) {
        const D3DMATERIAL* m = MaterialForHandle(d->lightState[D3DLIGHTSTATE_MATERIAL]);
        if (m) {
            DWORD ambient = d->lightState[D3DLIGHTSTATE_AMBIENT];
            const float* ma = &m->ambient.r;
            const float* me = &m->emissive.r;
            for (int c = 0; c < 3; c++) {
                float light = static_cast<float>((ambient >> (16 - 8 * c)) & 255) / 255.0f;
                // Emissive plus ambient light times the material's ambient. With light byte 128,
                // ambient 0.5 and emissive 0.1 this is 25.5 + 64 = 89.5.
                float v = (me[c] + light * ma[c]) * 255.0f;
                lit[c] = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
            }
            float a = m->diffuse.a * 255.0f;
            lit[3] = a < 0.0f ? 0.0f : a > 255.0f ? 255.0f : a;
        }
    }
}

// Works on first up to but not including end, and writes just the entries at those indices. The
// stage's output arrays must reach at least to end.
void TransformVertices(const VertexStage& stage, DWORD first, DWORD end)
{
    // The four clip coordinates at once, each summed in the same order as one at a time.
    const Matrix4& all = stage.all;
    const __m128 row0 = _mm_loadu_ps(all.m[0]), row1 = _mm_loadu_ps(all.m[1]), row2 = _mm_loadu_ps(all.m[2]);
    const __m128 row3 = _mm_loadu_ps(all.m[3]);
    const float* vz = stage.viewZ;
    for (DWORD i = first; i < end; i++) {
        // Both vertex layouts take 32 bytes and begin with x, y, z, so the type does not matter
        // here.
        const float* p = reinterpret_cast<const float*>(stage.source + i * 32);
        ClipVertex& o = stage.clip[i];
        float x = p[0], y = p[1], z = p[2];
        __m128 pos = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), row0), _mm_mul_ps(_mm_set1_ps(y), row1));
        _mm_storeu_ps(o.pos, _mm_add_ps(_mm_add_ps(pos, _mm_mul_ps(_mm_set1_ps(z), row2)), row3));
        // Still view-space depth, not fog; LightVertex converts it.
        o.fog = x * vz[0] + y * vz[1] + z * vz[2] + vz[3];
        int code = Outcode(stage.projector.volume, o.pos);
        stage.codes[i] = code;
        uint8_t flags = 0;
        // Only a vertex with outcode 0 is projected here. VERTEX_DIRECT further needs finite
        // screen values inside the guard area; otherwise the flag stays 0.
        if (code == 0) {
            ScreenVertex& s = stage.screen[i];
            ProjectPosition(stage.projector, o, stage.zBias, &s);
            flags = Finite(s) && InsideGuard(stage.state, s) ? VERTEX_DIRECT : 0;
        }
        stage.flags[i] = flags;
    }
}

// Must run once per vertex after TransformVertices: a second run would take the fog factor for a
// depth. VERTEX_LIT records that it is done, and a new transform clears that mark.
void LightVertex(const VertexStage& stage, DWORD i)
{
    ClipVertex& o = stage.clip[i];
    o.fog = FogFactor(stage.d, o.fog);
    const uint8_t* p = stage.source + i * 32;
    if (stage.type == D3DVT_VERTEX) {
        const D3DVERTEX* v = reinterpret_cast<const D3DVERTEX*>(p);
        std::memcpy(o.colour, stage.unlit, sizeof o.colour);
        o.specularRgb[0] = o.specularRgb[1] = o.specularRgb[2] = 0.0f;
        o.u = v->tu;
        o.v = v->tv;
    } else {
        const D3DLVERTEX* v = reinterpret_cast<const D3DLVERTEX*>(p);
        UnpackColour(v->color, o.colour);
        float s[4];
        UnpackColour(v->specular, s);
        o.specularRgb[0] = s[0];
        o.specularRgb[1] = s[1];
        o.specularRgb[2] = s[2];
        o.u = v->tu;
        o.v = v->tv;
    }
    stage.flags[i] |= VERTEX_LIT;
}

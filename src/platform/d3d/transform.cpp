// The vertex stage: model-space vertices to clip space, with the colours the device lights them
// with and the fog factor of their view depth.
#include "platform/d3d/geometry.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

float FogFactor(const D3DDeviceState* d, float depth)
{
    DWORD mode = d->lightState[D3DLIGHTSTATE_FOGMODE];
    float f = 1.0f;
    if (mode == D3DFOG_LINEAR) {
        float start = StateFloat(d->lightState[D3DLIGHTSTATE_FOGSTART]);
        float end = StateFloat(d->lightState[D3DLIGHTSTATE_FOGEND]);
        f = end != start ? (end - depth) / (end - start) : (depth < end ? 1.0f : 0.0f);
    } else if (mode == D3DFOG_EXP) {
        f = std::exp(-StateFloat(d->lightState[D3DLIGHTSTATE_FOGDENSITY]) * depth);
    } else if (mode == D3DFOG_EXP2) {
        float x = StateFloat(d->lightState[D3DLIGHTSTATE_FOGDENSITY]) * depth;
        f = std::exp(-x * x);
    }
    if (!(f >= 0.0f)) {
        f = 0.0f;
    }
    return (f > 1.0f ? 1.0f : f) * 255.0f;
}

}  // namespace

void ProcessVertices(D3DDeviceState* d, D3DVERTEXTYPE type, const void* vertices, DWORD count, ClipVertex* out)
{
    Matrix4 worldView, all;
    MatrixMultiply(&worldView, &d->world, &d->view);
    MatrixMultiply(&all, &worldView, &d->projection);
    float lit[4] = {255.0f, 255.0f, 255.0f, 255.0f};
    if (type == D3DVT_VERTEX) {
        const D3DMATERIAL* m = MaterialForHandle(d->lightState[D3DLIGHTSTATE_MATERIAL]);
        if (m) {
            DWORD ambient = d->lightState[D3DLIGHTSTATE_AMBIENT];
            const float* ma = &m->ambient.r;
            const float* me = &m->emissive.r;
            for (int c = 0; c < 3; c++) {
                float light = static_cast<float>((ambient >> (16 - 8 * c)) & 255) / 255.0f;
                float v = (me[c] + light * ma[c]) * 255.0f;
                lit[c] = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
            }
            float a = m->diffuse.a * 255.0f;
            lit[3] = a < 0.0f ? 0.0f : a > 255.0f ? 255.0f : a;
        }
    }
    const uint8_t* base = static_cast<const uint8_t*>(vertices);
    // The four clip coordinates at once, each summed in the same order as one at a time.
    const __m128 row0 = _mm_loadu_ps(all.m[0]), row1 = _mm_loadu_ps(all.m[1]), row2 = _mm_loadu_ps(all.m[2]);
    const __m128 row3 = _mm_loadu_ps(all.m[3]);
    for (DWORD i = 0; i < count; i++) {
        const float* p = reinterpret_cast<const float*>(base + i * 32);
        ClipVertex& o = out[i];
        float x = p[0], y = p[1], z = p[2];
        __m128 pos = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), row0), _mm_mul_ps(_mm_set1_ps(y), row1));
        _mm_storeu_ps(o.pos, _mm_add_ps(_mm_add_ps(pos, _mm_mul_ps(_mm_set1_ps(z), row2)), row3));
        float viewZ = x * worldView.m[0][2] + y * worldView.m[1][2] + z * worldView.m[2][2] + worldView.m[3][2];
        o.fog = FogFactor(d, viewZ);
        if (type == D3DVT_VERTEX) {
            const D3DVERTEX* v = reinterpret_cast<const D3DVERTEX*>(p);
            std::memcpy(o.colour, lit, sizeof lit);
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
    }
}


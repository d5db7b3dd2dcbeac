// Set-up: a screen triangle's edge functions in fixed point, its bounds and its attribute planes.
#include "platform/d3d/raster.h"

#include <emmintrin.h>

namespace {

// The attribute planes of a set-up triangle from its vertices (v[0] at the origin of the plane,
// the edges to v[1] and v[2] as dx1, dy1, dx2, dy2): each slope worked out in doubles, the same
// steps for every attribute, two at a time here and four at a time with AVX2, with the same
// results. Attributes the state never reads (bit k of used clear) get flat zero planes.
void SetupPlanesSse2(const ScreenVertex* const* v, unsigned used, double dx1, double dy1, double dx2, double dy2,
                     double invDet, AttrPlane* plane)
{
    const __m128d vdx1 = _mm_set1_pd(dx1), vdy1 = _mm_set1_pd(dy1), vdx2 = _mm_set1_pd(dx2), vdy2 = _mm_set1_pd(dy2);
    const __m128d vinv = _mm_set1_pd(invDet);
    static_assert(ATTR_COUNT % 4 == 0, "attributes go in pairs and fours");
    for (int k = 0; k < ATTR_COUNT; k += 2) {
        if (!(used >> k & 3)) {
            plane[k] = plane[k + 1] = AttrPlane{0.0f, 0.0f, 0.0f};
            continue;
        }
        __m128d a0 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v[0]->attr[k]))));
        __m128d d1 = _mm_sub_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v[1]->attr[k])))), a0);
        __m128d d2 = _mm_sub_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v[2]->attr[k])))), a0);
        __m128d dx = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d1, vdy2), _mm_mul_pd(d2, vdy1)), vinv);
        __m128d dy = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d2, vdx1), _mm_mul_pd(d1, vdx2)), vinv);
        alignas(16) float fdx[4], fdy[4];
        _mm_store_ps(fdx, _mm_cvtpd_ps(dx));
        _mm_store_ps(fdy, _mm_cvtpd_ps(dy));
        for (int j = 0; j < 2; j++) {
            plane[k + j] = used >> (k + j) & 1 ? AttrPlane{v[0]->attr[k + j], fdx[j], fdy[j]} : AttrPlane{0.0f, 0.0f, 0.0f};
        }
    }
}

}  // namespace

bool SetupTriangle(const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2, DWORD cull,
                   const DrawState* state, RasterTri* out)
{
    const ScreenVertex* v[3] = {v0, v1, v2};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; i++) {
        X[i] = SnapToSubpixel(v[i]->x);
        Y[i] = SnapToSubpixel(v[i]->y);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0 || (cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) {
        return false;
    }
    if (area < 0) {
        const ScreenVertex* tv = v[1];
        v[1] = v[2];
        v[2] = tv;
        int64_t t = X[1];
        X[1] = X[2];
        X[2] = t;
        t = Y[1];
        Y[1] = Y[2];
        Y[2] = t;
        area = -area;
    }
    // The plane slopes' 1 / det, started early: det = dx1 dy2 - dx2 dy1 below is area / 2^16
    // exactly (each product is an integer below 2^49 over 2^16), so this is the same quotient.
    double invDet = 65536.0 / static_cast<double>(area);
    int64_t minX = X[0], maxX = X[0], minY = Y[0], maxY = Y[0];
    for (int i = 1; i < 3; i++) {
        minX = X[i] < minX ? X[i] : minX;
        maxX = X[i] > maxX ? X[i] : maxX;
        minY = Y[i] < minY ? Y[i] : minY;
        maxY = Y[i] > maxY ? Y[i] : maxY;
    }
    // Pixel x is a candidate when its centre x * 256 + 128 lies within [minX, maxX].
    // Floors of quotients by SUBPIXEL_ONE: arithmetic shifts round toward minus infinity.
    int64_t px0 = (minX - SUBPIXEL_ONE / 2 + SUBPIXEL_ONE - 1) >> SUBPIXEL_BITS;
    int64_t px1 = ((maxX - SUBPIXEL_ONE / 2) >> SUBPIXEL_BITS) + 1;
    int64_t py0 = (minY - SUBPIXEL_ONE / 2 + SUBPIXEL_ONE - 1) >> SUBPIXEL_BITS;
    int64_t py1 = ((maxY - SUBPIXEL_ONE / 2) >> SUBPIXEL_BITS) + 1;
    px0 = px0 > state->clipLeft ? px0 : state->clipLeft;
    py0 = py0 > state->clipTop ? py0 : state->clipTop;
    px1 = px1 < state->clipRight ? px1 : state->clipRight;
    py1 = py1 < state->clipBottom ? py1 : state->clipBottom;
    if (px0 >= px1 || py0 >= py1) {
        return false;
    }
    out->minX = static_cast<int>(px0);
    out->minY = static_cast<int>(py0);
    out->maxX = static_cast<int>(px1);
    out->maxY = static_cast<int>(py1);
    // An edge of at most 64 pixels each way (the vertices' bounds hold every edge's extents) has
    // |A|, |B| <= 64 * 256 * 256 = 2^22; the values the row walk forms (runs of eight from the
    // bounds' left edge) lie within 72 pixels of a vertex, below 2^22 * 146 < 2^31.
    out->small = px1 - px0 <= SMALL_SIDE && py1 - py0 <= SMALL_SIDE && maxX - minX <= 64 * SUBPIXEL_ONE &&
                 maxY - minY <= 64 * SUBPIXEL_ONE;
    auto edge = [&](int e, int a, int b) {
        int64_t A = Y[a] - Y[b];
        int64_t B = X[b] - X[a];
        int64_t C = X[a] * Y[b] - X[b] * Y[a];
        // Top-left rule: a centre exactly on a top or left edge is inside, on any other edge not.
        bool topLeft = A > 0 || (A == 0 && B > 0);
        out->edgeA[e] = A * SUBPIXEL_ONE;
        out->edgeB[e] = B * SUBPIXEL_ONE;
        out->edgeC[e] = C - !topLeft + (A + B) * (SUBPIXEL_ONE / 2);
    };
    edge(0, 0, 1);
    edge(1, 1, 2);
    edge(2, 2, 0);
    double x0 = static_cast<double>(X[0]) / SUBPIXEL_ONE, y0 = static_cast<double>(Y[0]) / SUBPIXEL_ONE;
    double dx1 = static_cast<double>(X[1] - X[0]) / SUBPIXEL_ONE, dy1 = static_cast<double>(Y[1] - Y[0]) / SUBPIXEL_ONE;
    double dx2 = static_cast<double>(X[2] - X[0]) / SUBPIXEL_ONE, dy2 = static_cast<double>(Y[2] - Y[0]) / SUBPIXEL_ONE;
    out->ox = static_cast<float>(x0 - 0.5);
    out->oy = static_cast<float>(y0 - 0.5);
    if (UseEightLanes()) {
        SetupPlanesAvx2(v, state->planesRead, dx1, dy1, dx2, dy2, invDet, out->plane);
    } else {
        SetupPlanesSse2(v, state->planesRead, dx1, dy1, dx2, dy2, invDet, out->plane);
    }
    out->state = state;
    return true;
}

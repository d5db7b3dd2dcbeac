// The eight-lane loops: the four-lane ones widened to two rows of four pixels, with the pixels
// of small triangles packed into whole vectors, and the eight-lane parts of set-up and coverage.
// This file alone is compiled for AVX2; the dispatch calls it only on processors that have it.
// Lanes 0-3 are pixels x0..x0+3 of row y0, lanes 4-7 the same of row y0 + 1; x0 is a multiple of
// 4. Every step is the scalar one, so the values match.
#include "platform/d3d/raster.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

void SetupPlanesAvx2(const ScreenVertex* const* v, unsigned used, double dx1, double dy1, double dx2,
                                double dy2, double invDet, AttrPlane* plane)
{
    const __m256d vdx1 = _mm256_set1_pd(dx1), vdy1 = _mm256_set1_pd(dy1), vdx2 = _mm256_set1_pd(dx2);
    const __m256d vdy2 = _mm256_set1_pd(dy2), vinv = _mm256_set1_pd(invDet);
    const __m128i laneBit = _mm_setr_epi32(1, 2, 4, 8);
    static_assert(sizeof(AttrPlane) == 12, "four planes are three vectors");
    for (int k = 0; k < ATTR_COUNT; k += 4) {
        float* out = &plane[k].a0;
        if (!(used >> k & 15)) {
            _mm_storeu_ps(out, _mm_setzero_ps());
            _mm_storeu_ps(out + 4, _mm_setzero_ps());
            _mm_storeu_ps(out + 8, _mm_setzero_ps());
            continue;
        }
        __m128 f0 = _mm_loadu_ps(&v[0]->attr[k]);
        __m256d a0 = _mm256_cvtps_pd(f0);
        __m256d d1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(&v[1]->attr[k])), a0);
        __m256d d2 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(&v[2]->attr[k])), a0);
        __m256d dx = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d1, vdy2), _mm256_mul_pd(d2, vdy1)), vinv);
        __m256d dy = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d2, vdx1), _mm256_mul_pd(d1, vdx2)), vinv);
        __m128 keep = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(used >> k)), laneBit), laneBit));
        __m128 a = _mm_and_ps(f0, keep), x = _mm_and_ps(_mm256_cvtpd_ps(dx), keep);
        __m128 y = _mm_and_ps(_mm256_cvtpd_ps(dy), keep);
        // (a, x, y) of four planes as a0 dx dy a0 dx dy ...
        __m128 ax01 = _mm_unpacklo_ps(a, x), ax23 = _mm_unpackhi_ps(a, x);
        _mm_storeu_ps(out, _mm_shuffle_ps(ax01, _mm_shuffle_ps(y, a, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 1, 1, 0)));
        _mm_storeu_ps(out + 4, _mm_shuffle_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(1, 1, 1, 1)), ax23, _MM_SHUFFLE(1, 0, 2, 0)));
        _mm_storeu_ps(out + 8, _mm_shuffle_ps(_mm_shuffle_ps(y, a, _MM_SHUFFLE(3, 3, 2, 2)),
                                              _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0)));
    }
}

uint64_t BlockCoverageAvx2(const RasterTri* t, int bx, int by, int rows)
{
    __m256i row[3][2], step[3];
    for (int e = 0; e < 3; e++) {
        int64_t a = t->edgeA[e];
        int64_t base = a * bx + t->edgeB[e] * by + t->edgeC[e];
        row[e][0] = _mm256_setr_epi64x(base, base + a, base + 2 * a, base + 3 * a);
        row[e][1] = _mm256_setr_epi64x(base + 4 * a, base + 5 * a, base + 6 * a, base + 7 * a);
        step[e] = _mm256_set1_epi64x(t->edgeB[e]);
    }
    uint64_t mask = 0;
    for (int y = 0; y < rows; y++) {
        __m256i lo = _mm256_or_si256(_mm256_or_si256(row[0][0], row[1][0]), row[2][0]);
        __m256i hi = _mm256_or_si256(_mm256_or_si256(row[0][1], row[1][1]), row[2][1]);
        uint32_t outside = static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(lo))) |
                           (static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(hi))) << 4);
        mask |= static_cast<uint64_t>(~outside & 0xFF) << (8 * y);
        for (int e = 0; e < 3; e++) {
            row[e][0] = _mm256_add_epi64(row[e][0], step[e]);
            row[e][1] = _mm256_add_epi64(row[e][1], step[e]);
        }
    }
    return mask;
}

uint32_t BlockDepthMaxAvx2(const DrawState* s, PixelRect r)
{
    const int bx = r.left & ~7;
    if (bx + 8 > s->width) {
        return BlockDepthMaxPlain(s, r);
    }
    const uint8_t* row = s->depth + static_cast<size_t>(r.top) * s->depthPitch;
    if (s->depthBits == 16) {
        const __m128i column = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i keep = _mm_and_si128(_mm_cmpgt_epi16(column, _mm_set1_epi16(static_cast<short>(r.left - bx - 1))),
                                           _mm_cmplt_epi16(column, _mm_set1_epi16(static_cast<short>(r.right - bx))));
        __m128i most = _mm_setzero_si128();
        for (int y = r.top; y < r.bottom; y++, row += s->depthPitch) {
            most = _mm_max_epu16(most, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * bx)), keep));
        }
        most = _mm_max_epu16(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(1, 0, 3, 2)));
        most = _mm_max_epu16(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(2, 3, 0, 1)));
        most = _mm_max_epu16(most, _mm_shufflelo_epi16(most, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint16_t>(_mm_cvtsi128_si32(most));
    }
    // The columns outside rect are dropped from each lane's maximum at the end.
    const __m256i column = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i keep = _mm256_and_si256(_mm256_cmpgt_epi32(column, _mm256_set1_epi32(r.left - bx - 1)),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(r.right - bx), column));
    const __m256i value = _mm256_set1_epi32(s->depthBits == 24 ? 0xFFFFFF : -1);
    auto load = [&](const uint8_t* p) { return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), value); };
    __m256i most = _mm256_setzero_si256();
    row += 4 * bx;
    const size_t pitch = static_cast<size_t>(s->depthPitch);
    int rows = r.bottom - r.top;
    for (; rows >= 4; rows -= 4, row += 4 * pitch) {
        __m256i a = _mm256_max_epu32(load(row), load(row + pitch));
        __m256i b = _mm256_max_epu32(load(row + 2 * pitch), load(row + 3 * pitch));
        most = _mm256_max_epu32(most, _mm256_max_epu32(a, b));
    }
    for (; rows > 0; rows--, row += pitch) {
        most = _mm256_max_epu32(most, load(row));
    }
    most = _mm256_and_si256(most, keep);
    __m128i half = _mm_max_epu32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
    half = _mm_max_epu32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_max_epu32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}

namespace {

inline __m256 Eval8(const AttrPlane& p, __m256 fx, __m256 fy)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(p.a0), _mm256_mul_ps(_mm256_set1_ps(p.dx), fx)),
                         _mm256_mul_ps(_mm256_set1_ps(p.dy), fy));
}

inline __m256i Clamp255x8(__m256 v)
{
    __m256i r = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(1024.0f), v));  // NaN: minimum, so 0
    return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

inline __m256i Div255x8(__m256i x)
{
    __m256i t = _mm256_add_epi32(x, _mm256_set1_epi32(128));
    return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

inline __m256i Mul8(__m256i a, __m256i b)
{
    return _mm256_mullo_epi16(a, b);  // both below 256 or the product below 2^16
}

inline __m256i Clamp01Depth16(__m256 z)
{
    __m256 one = _mm256_set1_ps(1.0f);
    __m256 below = _mm256_cmp_ps(z, one, _CMP_LT_OQ);
    __m256 c = _mm256_and_ps(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_blendv_ps(one, z, below));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
}

// (uint32_t) (double (c) * 4294967295) of four clamped lanes, offset by 2^31 for the signed
// conversion; the floor is the truncation of a positive.
inline __m128i Depth32Half(__m128 c)
{
    __m256d y = _mm256_floor_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(c), _mm256_set1_pd(4294967295.0)),
                                              _mm256_set1_pd(2147483648.0)));
    return _mm_xor_si128(_mm256_cvttpd_epi32(y), _mm_set1_epi32(static_cast<int>(0x80000000u)));
}

// For c from 2^-9 to 1 the double product truncated is exactly c 2^32 - 1, which is the float's
// significand shifted by its exponent (at 1 the shift carries out and the subtraction wraps to
// 2^32 - 1); smaller values, 0 among them, take the double steps.
inline __m256i Depth32x8(__m256 z)
{
    __m256 one = _mm256_set1_ps(1.0f);
    __m256 below = _mm256_cmp_ps(z, one, _CMP_LT_OQ);
    __m256 c = _mm256_and_ps(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_blendv_ps(one, z, below));
    __m256 tiny = _mm256_cmp_ps(c, _mm256_set1_ps(1.0f / 512.0f), _CMP_LT_OQ);
    if (!_mm256_testz_ps(tiny, tiny)) {
        return _mm256_set_m128i(Depth32Half(_mm256_extractf128_ps(c, 1)), Depth32Half(_mm256_castps256_ps128(c)));
    }
    __m256i bits = _mm256_castps_si256(c);
    __m256i significand = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x800000));
    __m256i shift = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(118));
    return _mm256_sub_epi32(_mm256_sllv_epi32(significand, shift), _mm256_set1_epi32(1));
}

inline __m256i ComparePass8(DWORD func, __m256i a, __m256i b)
{
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    __m256i sa = _mm256_xor_si256(a, bias), sb = _mm256_xor_si256(b, bias);
    __m256i lt = _mm256_cmpgt_epi32(sb, sa), eq = _mm256_cmpeq_epi32(a, b), gt = _mm256_cmpgt_epi32(sa, sb);
    switch (func) {
    case D3DCMP_NEVER:
        return _mm256_setzero_si256();
    case D3DCMP_LESS:
        return lt;
    case D3DCMP_EQUAL:
        return eq;
    case D3DCMP_LESSEQUAL:
        return _mm256_or_si256(lt, eq);
    case D3DCMP_GREATER:
        return gt;
    case D3DCMP_NOTEQUAL:
        return _mm256_andnot_si256(eq, _mm256_set1_epi32(-1));
    case D3DCMP_GREATEREQUAL:
        return _mm256_or_si256(gt, eq);
    default:
        return _mm256_set1_epi32(-1);
    }
}

inline __m256i FloorX8(__m256 f)
{
    return _mm256_cvttps_epi32(_mm256_floor_ps(f));  // callers keep |f| below 2^31
}

inline __m256 Clamp8(__m256 f, float limit)
{
    return _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-limit)), _mm256_set1_ps(limit));
}

// SampleBilinear's blend of the four texels' channels a, b (top row), c, d (bottom row) in 16-bit
// lanes with weights w1 (across) and v1 (down), 0..255. Every product and sum of the first step
// is below 2^16; the second is formed from the high and low halves of its products with the
// carries of the low ones.
inline __m256i Bilinear16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i w1, __m256i v1)
{
    const __m256i full = _mm256_set1_epi16(256);
    __m256i w0 = _mm256_sub_epi16(full, w1), v0 = _mm256_sub_epi16(full, v1);
    __m256i top = _mm256_add_epi16(_mm256_mullo_epi16(a, w0), _mm256_mullo_epi16(b, w1));
    __m256i bottom = _mm256_add_epi16(_mm256_mullo_epi16(c, w0), _mm256_mullo_epi16(d, w1));
    __m256i low1 = _mm256_mullo_epi16(top, v0), low2 = _mm256_mullo_epi16(bottom, v1);
    __m256i sum = _mm256_add_epi16(low1, low2);
    // -1 where the low sum did not wrap; its top bit is the carry of adding 32768.
    __m256i kept = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, low1), sum);
    __m256i high = _mm256_add_epi16(_mm256_mulhi_epu16(top, v0), _mm256_mulhi_epu16(bottom, v1));
    return _mm256_add_epi16(_mm256_add_epi16(high, _mm256_srli_epi16(sum, 15)), _mm256_add_epi16(kept, _mm256_set1_epi16(1)));
}

// The bilinear filter of eight lanes: the four texels at columns x0, x1 of rows y0, y1 (word
// offsets into texels), weighted by the low bytes of the 24.8 coordinates iu, iv.
__attribute__((always_inline)) inline __m256i FilterTexels8(const int* texels, __m256i x0, __m256i x1, __m256i y0, __m256i y1,
                                                            __m256i iu, __m256i iv)
{
    __m256i c00 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y0, x0), 4);
    __m256i c10 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y0, x1), 4);
    __m256i c01 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y1, x0), 4);
    __m256i c11 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y1, x1), 4);
    // The channels as 16-bit lanes: unpacking pixels 0, 1 (4, 5 in the upper half) and 2, 3
    // (6, 7), with each pixel's weights spread over its four channels the same way.
    const __m256i zero = _mm256_setzero_si256(), byte = _mm256_set1_epi32(255);
    __m256i wx = _mm256_and_si256(iu, byte), wy = _mm256_and_si256(iv, byte);
    wx = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
    wy = _mm256_or_si256(wy, _mm256_slli_epi32(wy, 16));
    __m256i wxLo = _mm256_unpacklo_epi32(wx, wx), wxHi = _mm256_unpackhi_epi32(wx, wx);
    __m256i wyLo = _mm256_unpacklo_epi32(wy, wy), wyHi = _mm256_unpackhi_epi32(wy, wy);
    __m256i lo = Bilinear16(_mm256_unpacklo_epi8(c00, zero), _mm256_unpacklo_epi8(c10, zero), _mm256_unpacklo_epi8(c01, zero),
                            _mm256_unpacklo_epi8(c11, zero), wxLo, wyLo);
    __m256i hi = Bilinear16(_mm256_unpackhi_epi8(c00, zero), _mm256_unpackhi_epi8(c10, zero), _mm256_unpackhi_epi8(c01, zero),
                            _mm256_unpackhi_epi8(c11, zero), wxHi, wyHi);
    return _mm256_packus_epi16(lo, hi);
}

template <int TEX>
__attribute__((always_inline)) inline __m256i Sample8(const TexLevel& l, __m256 u, __m256 v)
{
    const __m256 zero = _mm256_setzero_ps();
    __m256 finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(u, u), zero, _CMP_EQ_OQ),
                                  _mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ));
    u = _mm256_and_ps(u, finite);
    v = _mm256_and_ps(v, finite);
    __m128i shift = _mm_cvtsi32_si128(__builtin_ctz(static_cast<unsigned>(l.width)));
    __m256i wmask = _mm256_set1_epi32(l.widthMask), hmask = _mm256_set1_epi32(l.heightMask);
    const int* texels = reinterpret_cast<const int*>(l.texels);
    if constexpr (TEX == TEX_NEAREST) {
        __m256i tx = _mm256_and_si256(FloorX8(Clamp8(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(l.width))), 16777216.0f)), wmask);
        __m256i ty = _mm256_and_si256(FloorX8(Clamp8(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(l.height))), 16777216.0f)), hmask);
        return _mm256_i32gather_epi32(texels, _mm256_add_epi32(_mm256_sll_epi32(ty, shift), tx), 4);
    } else {
        __m256 fu = Clamp8(_mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(l.width * 256))), _mm256_set1_ps(128.0f)),
                           1073741824.0f);
        __m256 fv = Clamp8(_mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(l.height * 256))), _mm256_set1_ps(128.0f)),
                           1073741824.0f);
        __m256i iu = FloorX8(fu), iv = FloorX8(fv);
        __m256i one = _mm256_set1_epi32(1);
        __m256i x0 = _mm256_srai_epi32(iu, 8), y0 = _mm256_srai_epi32(iv, 8);
        __m256i x1 = _mm256_and_si256(_mm256_add_epi32(x0, one), wmask);
        __m256i y1 = _mm256_sll_epi32(_mm256_and_si256(_mm256_add_epi32(y0, one), hmask), shift);
        x0 = _mm256_and_si256(x0, wmask);
        y0 = _mm256_sll_epi32(_mm256_and_si256(y0, hmask), shift);
        return FilterTexels8(texels, x0, x1, y0, y1, iu, iv);
    }
}

// Log2Lod of eight lanes, in the same steps.
inline __m256 Log2Lod8(__m256 x)
{
    const __m256 smallest = _mm256_set1_ps(SMALLEST_NORMAL);
    x = _mm256_blendv_ps(x, smallest, _mm256_cmp_ps(x, smallest, _CMP_LT_OQ));
    __m256i bits = _mm256_castps_si256(x);
    __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x3F800000)));
    __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), big);
    e = _mm256_sub_epi32(e, _mm256_castps_si256(big));  // the mask is -1 where m was halved
    __m256 t = _mm256_div_ps(_mm256_sub_ps(m, _mm256_set1_ps(1.0f)), _mm256_add_ps(m, _mm256_set1_ps(1.0f)));
    __m256 t2 = _mm256_mul_ps(t, t);
    __m256 p = _mm256_add_ps(_mm256_mul_ps(t2, _mm256_set1_ps(0.142857143f)), _mm256_set1_ps(0.2f));
    p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(0.333333333f));
    p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(1.0f));
    return _mm256_add_ps(_mm256_cvtepi32_ps(e), _mm256_mul_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(2.88539008f)));
}

// QuadLod of the lanes' quads from u and v at each quad's origin, the pixel right of it and the
// one below it.
inline __m256 QuadLod8(const DrawState* s, __m256 u0, __m256 v0, __m256 u1, __m256 v1, __m256 u2, __m256 v2)
{
    const TexLevel& l = s->texture->levels[0];
    const __m256 w = _mm256_set1_ps(static_cast<float>(l.width)), h = _mm256_set1_ps(static_cast<float>(l.height));
    __m256 dux = _mm256_mul_ps(_mm256_sub_ps(u1, u0), w), dvx = _mm256_mul_ps(_mm256_sub_ps(v1, v0), h);
    __m256 duy = _mm256_mul_ps(_mm256_sub_ps(u2, u0), w), dvy = _mm256_mul_ps(_mm256_sub_ps(v2, v0), h);
    __m256 rx = _mm256_add_ps(_mm256_mul_ps(dux, dux), _mm256_mul_ps(dvx, dvx));
    __m256 ry = _mm256_add_ps(_mm256_mul_ps(duy, duy), _mm256_mul_ps(dvy, dvy));
    __m256 rho = _mm256_blendv_ps(ry, rx, _mm256_cmp_ps(rx, ry, _CMP_GT_OQ));
    __m256 valid = _mm256_and_ps(_mm256_cmp_ps(rho, _mm256_setzero_ps(), _CMP_GT_OQ),
                                 _mm256_cmp_ps(rho, _mm256_set1_ps(INFINITY), _CMP_LT_OQ));
    __m256 lod = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), Log2Lod8(rho)), _mm256_set1_ps(s->lodBias));
    return _mm256_blendv_ps(_mm256_set1_ps(NO_LOD), lod, valid);
}

// What each lane needs of its level: where its texels start, log2 of its width, its sides and
// their masks.
struct LevelLanes {
    __m256i offset, shift, width, height, wmask, hmask;
};

inline LevelLanes LanesOf(const TexImage* t, __m256i level)
{
    static_assert(sizeof(TexLevel) == 24 && offsetof(TexLevel, width) == 8 && offsetof(TexLevel, heightMask) == 20,
                  "a level is six ints, its sides and masks the last four");
    const int* fields = reinterpret_cast<const int*>(t->levels);
    __m256i i = _mm256_mullo_epi32(level, _mm256_set1_epi32(6));
    return LevelLanes{_mm256_i32gather_epi32(t->levelOffset, level, 4), _mm256_i32gather_epi32(t->levelShift, level, 4),
                      _mm256_i32gather_epi32(fields + 2, i, 4), _mm256_i32gather_epi32(fields + 3, i, 4),
                      _mm256_i32gather_epi32(fields + 4, i, 4), _mm256_i32gather_epi32(fields + 5, i, 4)};
}

// SampleNearest or SampleBilinear of each lane's own level, coordinates already finite.
inline __m256i SampleLevels8(const TexImage* t, const LevelLanes& l, __m256 u, __m256 v, bool linear)
{
    const int* texels = reinterpret_cast<const int*>(t->levels[0].texels);
    if (!linear) {
        __m256i tx = _mm256_and_si256(FloorX8(Clamp8(_mm256_mul_ps(u, _mm256_cvtepi32_ps(l.width)), 16777216.0f)), l.wmask);
        __m256i ty = _mm256_and_si256(FloorX8(Clamp8(_mm256_mul_ps(v, _mm256_cvtepi32_ps(l.height)), 16777216.0f)), l.hmask);
        return _mm256_i32gather_epi32(texels, _mm256_add_epi32(l.offset, _mm256_add_epi32(_mm256_sllv_epi32(ty, l.shift), tx)), 4);
    }
    __m256 fu = Clamp8(_mm256_sub_ps(_mm256_mul_ps(u, _mm256_cvtepi32_ps(_mm256_slli_epi32(l.width, 8))), _mm256_set1_ps(128.0f)),
                       1073741824.0f);
    __m256 fv = Clamp8(_mm256_sub_ps(_mm256_mul_ps(v, _mm256_cvtepi32_ps(_mm256_slli_epi32(l.height, 8))), _mm256_set1_ps(128.0f)),
                       1073741824.0f);
    __m256i iu = FloorX8(fu), iv = FloorX8(fv);
    __m256i one = _mm256_set1_epi32(1);
    __m256i x0 = _mm256_srai_epi32(iu, 8), y0 = _mm256_srai_epi32(iv, 8);
    __m256i x1 = _mm256_and_si256(_mm256_add_epi32(x0, one), l.wmask);
    __m256i y1 = _mm256_add_epi32(l.offset, _mm256_sllv_epi32(_mm256_and_si256(_mm256_add_epi32(y0, one), l.hmask), l.shift));
    x0 = _mm256_and_si256(x0, l.wmask);
    y0 = _mm256_add_epi32(l.offset, _mm256_sllv_epi32(_mm256_and_si256(y0, l.hmask), l.shift));
    return FilterTexels8(texels, x0, x1, y0, y1, iu, iv);
}

// LerpColour of each lane's two texels by its weight (0..255): every sum stays below 2^16.
inline __m256i Lerp8(__m256i a, __m256i b, __m256i w)
{
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(256), half = _mm256_set1_epi16(128);
    w = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
    __m256i wLo = _mm256_unpacklo_epi32(w, w), wHi = _mm256_unpackhi_epi32(w, w);
    auto mix = [&](__m256i x, __m256i y, __m256i weight) {
        __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_sub_epi16(full, weight)), _mm256_mullo_epi16(y, weight));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 8);
    };
    __m256i lo = mix(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), wLo);
    __m256i hi = mix(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), wHi);
    return _mm256_packus_epi16(lo, hi);
}

// SampleTexture of a TEX_MIP state for eight lanes, each with the level of detail of its quad.
inline __m256i SampleMip8(const DrawState* s, __m256 u, __m256 v, __m256 lod)
{
    const TexImage* t = s->texture;
    const __m256 zero = _mm256_setzero_ps();
    __m256 finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(u, u), zero, _CMP_EQ_OQ),
                                  _mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ));
    u = _mm256_and_ps(u, finite);
    v = _mm256_and_ps(v, finite);
    DWORD min = s->minFilter;
    bool linear = min == D3DFILTER_MIPLINEAR || min == D3DFILTER_LINEARMIPLINEAR;
    const __m256i last = _mm256_set1_epi32(t->levelCount - 1);
    __m256i positive = _mm256_castps_si256(_mm256_cmp_ps(lod, zero, _CMP_GT_OQ));
    if (min == D3DFILTER_MIPNEAREST || min == D3DFILTER_MIPLINEAR) {
        __m256i level = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_add_ps(lod, _mm256_set1_ps(0.5f))));
        level = _mm256_and_si256(positive, _mm256_min_epi32(level, last));
        return SampleLevels8(t, LanesOf(t, level), u, v, linear);
    }
    __m256 base = _mm256_floor_ps(lod);
    __m256i l0 = _mm256_and_si256(positive, _mm256_cvttps_epi32(_mm256_min_ps(base, _mm256_cvtepi32_ps(last))));
    __m256i blend = _mm256_andnot_si256(_mm256_cmpeq_epi32(l0, last), positive);
    __m256i weight = _mm256_and_si256(blend, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(lod, base), _mm256_set1_ps(256.0f))));
    __m256i l1 = _mm256_min_epi32(_mm256_add_epi32(l0, _mm256_set1_epi32(1)), last);
    __m256i a = SampleLevels8(t, LanesOf(t, l0), u, v, linear);
    if (_mm256_testz_si256(weight, weight)) {
        return a;
    }
    return Lerp8(a, SampleLevels8(t, LanesOf(t, l1), u, v, linear), weight);
}

// QuantizeFormula without a division: n / 255 is ((n + 1) * 257) >> 16 for every n below 65790,
// and the dithered numerator over 255 * 32 is its 32nd part over 255.
inline __m256i Quantize8(__m256i c, int maxValue, bool dither, __m256i thresholds)
{
    __m256i n;
    if (dither) {
        n = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(maxValue * 32)), thresholds), 5);
    } else {
        n = _mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(maxValue)), _mm256_set1_epi32(127));
    }
    n = _mm256_add_epi32(n, _mm256_set1_epi32(1));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(n, 8), n), 16);
}

// Two rows of four 16-bit values from 32-bit lanes, row 0 in the low half.
inline __m128i PackRows16(__m256i v)
{
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline __m256i LoadRows16(const uint8_t* row0, const uint8_t* row1)
{
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1));
    return _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(a, b));
}

inline void StoreRows16(uint8_t* row0, uint8_t* row1, __m256i value, __m256i mask)
{
    __m128i v = PackRows16(value);
    __m128i m = _mm_packs_epi32(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
    __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
    __m128i merged = _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, old));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), merged);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(merged, merged));
}

inline __m256i LoadRows32(const uint8_t* row0, const uint8_t* row1)
{
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0)));
}

// The group lies inside the surface and inside one tile, which only this thread draws, so the
// pixels it keeps can be written back unchanged.
inline void StoreRows32(uint8_t* row0, uint8_t* row1, __m256i value, __m256i mask)
{
    __m256i merged = _mm256_blendv_epi8(LoadRows32(row0, row1), value, mask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(merged));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(merged, 1));
}

// Values a triangle gives every pixel, worked out once. A plane without slope has a0 + 0 fx + 0 fy
// = a0 in every lane (fx, fy are finite; a0 is not -0), so a q plane without slope gives one 1 / q,
// and colour planes without slope under it one colour.
struct TriConstants {
    bool flatW, flatColour;
    __m256 w;
    __m256i rgba[4];
};

inline bool Flat(const AttrPlane& p)
{
    return p.dx == 0.0f && p.dy == 0.0f && p.a0 - p.a0 == 0.0f && !(p.a0 == 0.0f && std::signbit(p.a0));
}

inline void MakeTriConstants(const RasterTri* t, TriConstants* k)
{
    const AttrPlane* p = t->plane;
    k->flatW = Flat(p[ATTR_Q]) && p[ATTR_Q].a0 != 0.0f;
    k->flatColour = false;
    if (!k->flatW) {
        return;
    }
    k->w = _mm256_set1_ps(1.0f / p[ATTR_Q].a0);
    k->flatColour = Flat(p[ATTR_R]) && Flat(p[ATTR_G]) && Flat(p[ATTR_B]) && Flat(p[ATTR_A]);
    for (int c = 0; c < 4 && k->flatColour; c++) {
        k->rgba[c] = Clamp255x8(_mm256_mul_ps(_mm256_set1_ps(p[ATTR_R + c].a0), k->w));
    }
    if (t->state->constantAlpha >= 0) {
        k->rgba[3] = _mm256_set1_epi32(t->state->constantAlpha);
    }
}

// u and v of the lanes' pixels at fx, fy (relative to the planes' origin).
__attribute__((always_inline)) inline void EvalUV8(const RasterTri* t, __m256 fx, __m256 fy, __m256* u, __m256* v)
{
    const AttrPlane* p = t->plane;
    __m256 w = _mm256_div_ps(_mm256_set1_ps(1.0f), Eval8(p[ATTR_Q], fx, fy));
    *u = _mm256_mul_ps(Eval8(p[ATTR_U], fx, fy), w);
    *v = _mm256_mul_ps(Eval8(p[ATTR_V], fx, fy), w);
}

// The source colour of eight pixels: the interpolated colour divided back by q, the texture
// blended in, specular added and fog. QUADS: the lanes are two 2 x 2 quads side by side (lanes
// 0, 1, 4, 5 and 2, 3, 6, 7); otherwise px, py are their pixels, anywhere in the triangle.
template <int TEX, bool QUADS>
__attribute__((always_inline)) inline void SourceColour8(const RasterTri* t, const DrawState* s, __m256 fx,
                                                                    __m256 fy, const TriConstants& k, __m256i* rgba,
                                                                    __m256i px, __m256i py)
{
    const AttrPlane* p = t->plane;
    __m256 w = k.flatW ? k.w : _mm256_div_ps(_mm256_set1_ps(1.0f), Eval8(p[ATTR_Q], fx, fy));
    __m256i r, g, b, a;
    if (k.flatColour) {
        r = k.rgba[0], g = k.rgba[1], b = k.rgba[2], a = k.rgba[3];
    } else {
        r = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_R], fx, fy), w));
        g = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_G], fx, fy), w));
        b = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_B], fx, fy), w));
        a = s->constantAlpha >= 0 ? _mm256_set1_epi32(s->constantAlpha) : Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_A], fx, fy), w));
    }
    const __m256i byte = _mm256_set1_epi32(255);
    if constexpr (TEX != TEX_NONE) {
        __m256 u = _mm256_mul_ps(Eval8(p[ATTR_U], fx, fy), w), v = _mm256_mul_ps(Eval8(p[ATTR_V], fx, fy), w);
        __m256i tc;
        if constexpr (TEX == TEX_MIP) {
            __m256 lod;
            if constexpr (QUADS) {
                const __m256i origin = _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2);
                const __m256i right = _mm256_setr_epi32(1, 1, 3, 3, 1, 1, 3, 3);
                const __m256i below = _mm256_setr_epi32(4, 4, 6, 6, 4, 4, 6, 6);
                lod = QuadLod8(s, _mm256_permutevar8x32_ps(u, origin), _mm256_permutevar8x32_ps(v, origin),
                               _mm256_permutevar8x32_ps(u, right), _mm256_permutevar8x32_ps(v, right),
                               _mm256_permutevar8x32_ps(u, below), _mm256_permutevar8x32_ps(v, below));
            } else {
                const __m256i even = _mm256_set1_epi32(~1), one = _mm256_set1_epi32(1);
                __m256i qx = _mm256_and_si256(px, even), qy = _mm256_and_si256(py, even);
                __m256 ox = _mm256_set1_ps(t->ox), oy = _mm256_set1_ps(t->oy);
                __m256 x0 = _mm256_sub_ps(_mm256_cvtepi32_ps(qx), ox), y0 = _mm256_sub_ps(_mm256_cvtepi32_ps(qy), oy);
                __m256 x1 = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(qx, one)), ox);
                __m256 y1 = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(qy, one)), oy);
                __m256 u0, v0, u1, v1, u2, v2;
                EvalUV8(t, x0, y0, &u0, &v0);
                EvalUV8(t, x1, y0, &u1, &v1);
                EvalUV8(t, x0, y1, &u2, &v2);
                lod = QuadLod8(s, u0, v0, u1, v1, u2, v2);
            }
            tc = SampleMip8(s, u, v, lod);
        } else {
            tc = Sample8<TEX>(s->texture->levels[0], u, v);
        }
        __m256i tr = _mm256_and_si256(_mm256_srli_epi32(tc, 16), byte), tg = _mm256_and_si256(_mm256_srli_epi32(tc, 8), byte);
        __m256i tb = _mm256_and_si256(tc, byte), ta = _mm256_srli_epi32(tc, 24);
        switch (s->textureBlend) {
        case D3DTBLEND_MODULATE:
            r = Div255x8(Mul8(tr, r)), g = Div255x8(Mul8(tg, g)), b = Div255x8(Mul8(tb, b));
            a = s->texture->hasAlpha ? ta : a;
            break;
        case D3DTBLEND_MODULATEALPHA:
            r = Div255x8(Mul8(tr, r)), g = Div255x8(Mul8(tg, g)), b = Div255x8(Mul8(tb, b));
            a = Div255x8(Mul8(ta, a));
            break;
        case D3DTBLEND_DECALALPHA: {
            // Each sum is at most 255 * 255: the weights add up to 255.
            __m256i na = _mm256_sub_epi32(byte, ta);
            r = Div255x8(_mm256_add_epi32(Mul8(r, na), Mul8(tr, ta)));
            g = Div255x8(_mm256_add_epi32(Mul8(g, na), Mul8(tg, ta)));
            b = Div255x8(_mm256_add_epi32(Mul8(b, na), Mul8(tb, ta)));
            break;
        }
        case D3DTBLEND_DECALMASK:
        case D3DTBLEND_MODULATEMASK: {
            __m256i masked = _mm256_cmpgt_epi32(ta, _mm256_set1_epi32(127));
            if (s->textureBlend == D3DTBLEND_MODULATEMASK) {
                tr = Div255x8(Mul8(tr, r)), tg = Div255x8(Mul8(tg, g)), tb = Div255x8(Mul8(tb, b));
            }
            r = _mm256_blendv_epi8(r, tr, masked), g = _mm256_blendv_epi8(g, tg, masked), b = _mm256_blendv_epi8(b, tb, masked);
            break;
        }
        default:  // decal and copy
            r = tr, g = tg, b = tb, a = ta;
            break;
        }
    }
    if (s->planesRead & 1u << ATTR_SR) {
        r = _mm256_min_epi32(_mm256_add_epi32(r, Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_SR], fx, fy), w))), byte);
        g = _mm256_min_epi32(_mm256_add_epi32(g, Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_SG], fx, fy), w))), byte);
        b = _mm256_min_epi32(_mm256_add_epi32(b, Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_SB], fx, fy), w))), byte);
    }
    if (s->fog) {
        __m256i f = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_F], fx, fy), w)), nf = _mm256_sub_epi32(byte, f);
        uint32_t c = s->fogColour;
        r = Div255x8(_mm256_add_epi32(Mul8(r, f), Mul8(_mm256_set1_epi32(static_cast<int>((c >> 16) & 255)), nf)));
        g = Div255x8(_mm256_add_epi32(Mul8(g, f), Mul8(_mm256_set1_epi32(static_cast<int>((c >> 8) & 255)), nf)));
        b = Div255x8(_mm256_add_epi32(Mul8(b, f), Mul8(_mm256_set1_epi32(static_cast<int>(c & 255)), nf)));
    }
    rgba[0] = r, rgba[1] = g, rgba[2] = b, rgba[3] = a;
}

// Source-alpha blending over 5-6-5 destination pixels d, and the quantized result.
template <int BLEND>
__attribute__((always_inline)) inline __m256i Pixel565x8(const __m256i* rgba, __m256i d, bool dither,
                                                                    __m256i thresholds)
{
    __m256i r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    if constexpr (BLEND == BLEND_SRCALPHA) {
        const __m256i byte = _mm256_set1_epi32(255);
        __m256i dr = _mm256_and_si256(_mm256_srli_epi32(d, 11), _mm256_set1_epi32(31));
        __m256i dg = _mm256_and_si256(_mm256_srli_epi32(d, 5), _mm256_set1_epi32(63));
        __m256i db = _mm256_and_si256(d, _mm256_set1_epi32(31));
        dr = _mm256_or_si256(_mm256_slli_epi32(dr, 3), _mm256_srli_epi32(dr, 2));
        dg = _mm256_or_si256(_mm256_slli_epi32(dg, 2), _mm256_srli_epi32(dg, 4));
        db = _mm256_or_si256(_mm256_slli_epi32(db, 3), _mm256_srli_epi32(db, 2));
        __m256i na = _mm256_sub_epi32(byte, a);
        r = _mm256_min_epi32(_mm256_add_epi32(Div255x8(Mul8(r, a)), Div255x8(Mul8(dr, na))), byte);
        g = _mm256_min_epi32(_mm256_add_epi32(Div255x8(Mul8(g, a)), Div255x8(Mul8(dg, na))), byte);
        b = _mm256_min_epi32(_mm256_add_epi32(Div255x8(Mul8(b, a)), Div255x8(Mul8(db, na))), byte);
    }
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(Quantize8(r, 31, dither, thresholds), 11),
                                           _mm256_slli_epi32(Quantize8(g, 63, dither, thresholds), 5)),
                           Quantize8(b, 31, dither, thresholds));
}

// Source-alpha blending over x-8-8-8 destination pixels d, and the pixel value.
template <int BLEND>
__attribute__((always_inline)) inline __m256i PixelXrgb8(const __m256i* rgba, __m256i d)
{
    __m256i r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    if constexpr (BLEND == BLEND_SRCALPHA) {
        const __m256i byte = _mm256_set1_epi32(255);
        __m256i dr = _mm256_and_si256(_mm256_srli_epi32(d, 16), byte), dg = _mm256_and_si256(_mm256_srli_epi32(d, 8), byte);
        __m256i db = _mm256_and_si256(d, byte);
        __m256i na = _mm256_sub_epi32(byte, a);
        r = _mm256_add_epi32(Div255x8(Mul8(r, a)), Div255x8(Mul8(dr, na)));
        g = _mm256_add_epi32(Div255x8(Mul8(g, a)), Div255x8(Mul8(dg, na)));
        b = _mm256_add_epi32(Div255x8(Mul8(b, a)), Div255x8(Mul8(db, na)));
    }
    __m256i argb = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
    return _mm256_or_si256(argb, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}

template <int ZB>
__attribute__((always_inline)) inline __m256i DepthValues8(const AttrPlane& zPlane, __m256 fx, __m256 fy)
{
    __m256 z = Eval8(zPlane, fx, fy);
    if constexpr (ZB == 16) {
        return Clamp01Depth16(z);
    } else {
        return Depth32x8(z);
    }
}

// The dither thresholds of QuantizeFormula, (2 d + 1) 255, by (y & 3) * 4 + (x & 3).
constexpr int DITHER_THRESHOLD[16] = {255, 4335, 1275, 5355, 6375, 2295, 7395, 3315,
                                      1785, 5865, 765, 4845, 7905, 3825, 6885, 2805};
static_assert(DITHER_THRESHOLD[5] == (2 * BAYER[1][1] + 1) * 255 && DITHER_THRESHOLD[14] == (2 * BAYER[3][2] + 1) * 255,
              "thresholds follow the dither matrix");

template <int OUT, int TEX, int BLEND, int ZB>
__attribute__((always_inline)) inline void ShadeOct(const RasterTri* t, const DrawState* s, int x0, int y0,
                                                               int bits, const TriConstants& k)
{
    const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    __m256i pass = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), laneBit), laneBit);
    float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
    __m256 fx = _mm256_sub_ps(_mm256_setr_ps(fx0, fx0 + 1, fx0 + 2, fx0 + 3, fx0, fx0 + 1, fx0 + 2, fx0 + 3),
                              _mm256_set1_ps(t->ox));
    __m256 fy = _mm256_sub_ps(_mm256_setr_ps(fy0, fy0, fy0, fy0, fy0 + 1, fy0 + 1, fy0 + 1, fy0 + 1), _mm256_set1_ps(t->oy));
    uint8_t* zrow0 = nullptr;
    uint8_t* zrow1 = nullptr;
    __m256i depth = _mm256_setzero_si256(), stored = _mm256_setzero_si256();
    if constexpr (ZB != 0) {
        zrow0 = s->depth + static_cast<size_t>(y0) * s->depthPitch + x0 * (ZB / 8);
        zrow1 = zrow0 + s->depthPitch;
        depth = DepthValues8<ZB>(t->plane[ATTR_Z], fx, fy);
        stored = ZB == 16 ? LoadRows16(zrow0, zrow1) : LoadRows32(zrow0, zrow1);
        pass = _mm256_and_si256(pass, ComparePass8(s->zFunc, depth, stored));
        if (_mm256_testz_si256(pass, pass)) {
            return;
        }
    }
    __m256i rgba[4];
    SourceColour8<TEX, true>(t, s, fx, fy, k, rgba, _mm256_setzero_si256(), _mm256_setzero_si256());
    if (s->alphaTest) {
        pass = _mm256_and_si256(pass, ComparePass8(s->alphaFunc, rgba[3], _mm256_set1_epi32(s->alphaRef)));
        if (_mm256_testz_si256(pass, pass)) {
            return;
        }
    }
    uint8_t* row0 = s->colour + static_cast<size_t>(y0) * s->pitch;
    uint8_t* row1 = row0 + s->pitch;
    if constexpr (OUT == OUT_565) {
        row0 += 2 * x0;
        row1 += 2 * x0;
        __m256i d = BLEND == BLEND_SRCALPHA ? LoadRows16(row0, row1) : _mm256_setzero_si256();
        __m256i thresholds = _mm256_setzero_si256();
        if (s->dither) {
            const int* d0 = DITHER_THRESHOLD + 4 * (y0 & 3);
            const int* d1 = DITHER_THRESHOLD + 4 * ((y0 + 1) & 3);
            thresholds = _mm256_setr_epi32(d0[0], d0[1], d0[2], d0[3], d1[0], d1[1], d1[2], d1[3]);
        }
        StoreRows16(row0, row1, Pixel565x8<BLEND>(rgba, d, s->dither, thresholds), pass);
    } else {
        row0 += 4 * x0;
        row1 += 4 * x0;
        __m256i d = BLEND == BLEND_SRCALPHA ? LoadRows32(row0, row1) : _mm256_setzero_si256();
        StoreRows32(row0, row1, PixelXrgb8<BLEND>(rgba, d), pass);
    }
    if constexpr (ZB != 0) {
        if (s->zWrite) {
            if constexpr (ZB == 16) {
                StoreRows16(zrow0, zrow1, depth, pass);
            } else {
                _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(zrow1), reinterpret_cast<__m128i*>(zrow0),
                                     _mm256_blendv_epi8(stored, depth, pass));
            }
        }
    }
}

// Eight pixel values of SIZE bytes at base + index[i] * SIZE. Inserted one by one: a gather is
// slower on some processors, and a vector read of values just stored one by one waits for the
// stores.
template <int SIZE>
inline __m256i LoadLanes(const uint8_t* base, const uint32_t* index)
{
    if constexpr (SIZE == 2) {
        uint16_t v[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            std::memcpy(&v[i], base + static_cast<size_t>(index[i]) * 2, 2);
        }
        __m128i x = _mm_cvtsi32_si128(v[0]);
        x = _mm_insert_epi16(x, v[1], 1), x = _mm_insert_epi16(x, v[2], 2), x = _mm_insert_epi16(x, v[3], 3);
        x = _mm_insert_epi16(x, v[4], 4), x = _mm_insert_epi16(x, v[5], 5), x = _mm_insert_epi16(x, v[6], 6);
        x = _mm_insert_epi16(x, v[7], 7);
        return _mm256_cvtepu16_epi32(x);
    } else {
        int32_t v[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            std::memcpy(&v[i], base + static_cast<size_t>(index[i]) * 4, 4);
        }
        __m128i lo = _mm_cvtsi32_si128(v[0]), hi = _mm_cvtsi32_si128(v[4]);
        lo = _mm_insert_epi32(lo, v[1], 1), lo = _mm_insert_epi32(lo, v[2], 2), lo = _mm_insert_epi32(lo, v[3], 3);
        hi = _mm_insert_epi32(hi, v[5], 1), hi = _mm_insert_epi32(hi, v[6], 2), hi = _mm_insert_epi32(hi, v[7], 3);
        return _mm256_set_m128i(hi, lo);
    }
}

template <int SIZE>
inline void StoreLanes(uint8_t* base, const uint32_t* index, __m256i values)
{
    alignas(32) uint32_t v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), values);
    // Read back from memory: one load per lane, where taking the lanes out of the register costs
    // two operations each.
    __asm__("" : "+m"(v));
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        if constexpr (SIZE == 2) {
            uint16_t w = static_cast<uint16_t>(v[i]);
            std::memcpy(base + static_cast<size_t>(index[i]) * 2, &w, 2);
        } else {
            std::memcpy(base + static_cast<size_t>(index[i]) * 4, &v[i], 4);
        }
    }
}

// What the lanes write to, read from the state once per triangle: the stores into the surfaces
// could otherwise be taken to change the state record, which would then be read again per batch.
struct LaneTarget {
    uint8_t* colour;
    uint8_t* depth;
    int rowPixels;  // of both surfaces
    DWORD zFunc;
    bool zWrite, dither;
};

// Eight pixels from anywhere in a triangle, lane i at (x, y) = (xy[i] & 0xFFFF, xy[i] >> 16). A
// batch of fewer pixels repeats one of them in the spare lanes: a repeated pixel gets the same
// values in every lane, so writing it more than once changes nothing. Each lane writes back the
// value it read where the pixel fails the depth test; only the pixels named are read and written.
// The target and the z-buffer have rows of the same number of pixels (ChooseBlockFunction sees to
// it), so one index y * rowPixels + x finds a pixel in both.
template <int OUT, int TEX, int BLEND, int ZB>
__attribute__((always_inline)) inline void ShadeLanes(const RasterTri* t, const DrawState* s,
                                                                 const LaneTarget& d, __m256i xy,
                                                                 const TriConstants& k)
{
    constexpr int CB = OUT == OUT_565 ? 2 : 4;
    __m256i px = _mm256_and_si256(xy, _mm256_set1_epi32(0xFFFF)), py = _mm256_srli_epi32(xy, 16);
    __m256 fx = _mm256_sub_ps(_mm256_cvtepi32_ps(px), _mm256_set1_ps(t->ox));
    __m256 fy = _mm256_sub_ps(_mm256_cvtepi32_ps(py), _mm256_set1_ps(t->oy));
    alignas(32) uint32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_add_epi32(_mm256_mullo_epi32(py, _mm256_set1_epi32(d.rowPixels)), px));
    // As in StoreLanes: the lanes' indices loaded one by one from memory.
    __asm__("" : "+m"(index));
    __m256i pass = _mm256_set1_epi32(-1), depth = _mm256_setzero_si256(), stored = _mm256_setzero_si256();
    if constexpr (ZB != 0) {
        depth = DepthValues8<ZB>(t->plane[ATTR_Z], fx, fy);
        stored = LoadLanes<ZB / 8>(d.depth, index);
        pass = ComparePass8(d.zFunc, depth, stored);
        if (_mm256_testz_si256(pass, pass)) {
            return;
        }
    }
    __m256i rgba[4];
    SourceColour8<TEX, false>(t, s, fx, fy, k, rgba, px, py);
    if (s->alphaTest) {
        pass = _mm256_and_si256(pass, ComparePass8(s->alphaFunc, rgba[3], _mm256_set1_epi32(s->alphaRef)));
        if (_mm256_testz_si256(pass, pass)) {
            return;
        }
    }
    // The old pixels are read only where blending needs them or some lane failed a test.
    bool all = _mm256_movemask_ps(_mm256_castsi256_ps(pass)) == 0xFF;
    __m256i value, old = _mm256_setzero_si256();
    if (BLEND != BLEND_OFF || !all) {
        old = LoadLanes<CB>(d.colour, index);
    }
    if constexpr (OUT == OUT_565) {
        __m256i thresholds = _mm256_setzero_si256();
        if (d.dither) {
            // The 16 thresholds by (y & 3) * 4 + (x & 3): rows 0 and 1 in one register, 2 and 3 in
            // the other, picked by the cell's low three bits and then by y & 2.
            __m256i cell = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(py, _mm256_set1_epi32(1)), 2),
                                           _mm256_and_si256(px, _mm256_set1_epi32(3)));
            __m256i upper = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(DITHER_THRESHOLD)), cell);
            __m256i lower = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(DITHER_THRESHOLD + 8)), cell);
            __m256i second = _mm256_cmpeq_epi32(_mm256_and_si256(py, _mm256_set1_epi32(2)), _mm256_set1_epi32(2));
            thresholds = _mm256_blendv_epi8(upper, lower, second);
        }
        value = Pixel565x8<BLEND>(rgba, old, d.dither, thresholds);
    } else {
        value = PixelXrgb8<BLEND>(rgba, old);
    }
    StoreLanes<CB>(d.colour, index, all ? value : _mm256_blendv_epi8(old, value, pass));
    if constexpr (ZB != 0) {
        if (d.zWrite) {
            StoreLanes<ZB / 8>(d.depth, index, _mm256_blendv_epi8(stored, depth, pass));
        }
    }
}

// A group whose four columns or two rows run past the surface's last column or row: its quads
// by the state's one-quad loop, so nothing outside the surface is read or written.
void ShadeEdgeGroup(const RasterTri* t, const DrawState* s, int x0, int y0, int bits)
{
    for (int half = 0; half < 2; half++) {
        int quad = (bits >> (2 * half) & 3) | (bits >> (2 * half + 4) & 3) << 2;
        if (quad) {
            s->quad(t, x0 + 2 * half, y0, quad);
        }
    }
}

template <int OUT, int TEX, int BLEND, int ZB>
__attribute__((always_inline)) inline void ShadeGroup(const RasterTri* t, const DrawState* s, int x0, int y0,
                                                                 int bits, const TriConstants& k)
{
    if (x0 + 4 > s->width || y0 + 2 > s->height) {
        ShadeEdgeGroup(t, s, x0, y0, bits);
    } else {
        ShadeOct<OUT, TEX, BLEND, ZB>(t, s, x0, y0, bits, k);
    }
}

template <int OUT, int TEX, int BLEND, int ZB>
void OctBlockLoop(const RasterTri* t, int bx, int by, uint64_t mask)
{
    const DrawState* s = t->state;
    TriConstants k;
    MakeTriConstants(t, &k);
    for (int y = 0; y < 8; y += 2) {
        for (int x = 0; x < 8; x += 4) {
            int bits = static_cast<int>((mask >> (y * 8 + x)) & 15) | static_cast<int>(((mask >> ((y + 1) * 8 + x)) & 15) << 4);
            if (bits) {
                ShadeGroup<OUT, TEX, BLEND, ZB>(t, s, bx + x, by + y, bits, k);
            }
        }
    }
}

// Lane indices that pack the set bits of an 8-bit mask to the front, one byte each.
struct CompactTable {
    uint64_t lanes[256];
    constexpr CompactTable() : lanes()
    {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int i = 0; i < 8; i++) {
                if (m & (1 << i)) {
                    lanes[m] |= static_cast<uint64_t>(i) << (8 * n++);
                }
            }
        }
    }
};
constexpr CompactTable COMPACT;

// The pixels at xy (one a lane) inside all three edges (values e0, e1, e2) and among columns,
// appended to pending[count...]; the new count.
__attribute__((always_inline)) inline int PackCovered(__m256i e0, __m256i e1, __m256i e2, __m256i xy,
                                                                 int columns, uint32_t* pending, int count)
{
    __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), e2);
    int bits = ~_mm256_movemask_ps(_mm256_castsi256_ps(any)) & columns;
    __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&COMPACT.lanes[bits])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pending + count), _mm256_permutevar8x32_epi32(xy, order));
    return count + __builtin_popcount(static_cast<unsigned>(bits));
}

// Small triangles skip the 8 x 8 blocks: their bounds are tested a row of eight pixels at a time
// (a small triangle is mostly narrower than that) with 32-bit edge values (RasterTri::small says
// they cannot overflow, so the signs are those of the 64-bit ones), and the covered pixels are
// packed into whole vectors before shading, as a small triangle covers only a few pixels of a row.
template <int OUT, int TEX, int BLEND, int ZB>
void OctSmallWalk(const RasterTri* t, PixelRect r)
{
    const DrawState* s = t->state;
    TriConstants k;
    MakeTriConstants(t, &k);
    __m256i row[3], stepX[3], stepY[3];
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int e = 0; e < 3; e++) {
        __m256i a = _mm256_set1_epi32(static_cast<int32_t>(t->edgeA[e]));
        int32_t base = static_cast<int32_t>(t->edgeA[e] * r.left + t->edgeB[e] * r.top + t->edgeC[e]);
        row[e] = _mm256_add_epi32(_mm256_set1_epi32(base), _mm256_mullo_epi32(a, lane));
        stepX[e] = _mm256_slli_epi32(a, 3);
        stepY[e] = _mm256_set1_epi32(static_cast<int32_t>(t->edgeB[e]));
    }
    // Runs of eight across the bounds; the last keeps the columns left of r.right.
    int runs = (r.right - r.left + 7) >> 3;
    int lastColumns = (1 << (r.right - r.left - 8 * (runs - 1))) - 1;
    alignas(32) uint32_t pending[SMALL_SIDE * SMALL_SIDE + 16];
    int count = 0;
    __m256i xy = _mm256_add_epi32(_mm256_set1_epi32(r.top << 16 | r.left), lane);
    const __m256i down = _mm256_set1_epi32(0x10000);
    if (runs == 1) {
        for (int y = r.top; y < r.bottom; y++) {
            count = PackCovered(row[0], row[1], row[2], xy, lastColumns, pending, count);
            row[0] = _mm256_add_epi32(row[0], stepY[0]);
            row[1] = _mm256_add_epi32(row[1], stepY[1]);
            row[2] = _mm256_add_epi32(row[2], stepY[2]);
            xy = _mm256_add_epi32(xy, down);
        }
    } else {
        for (int y = r.top; y < r.bottom; y++) {
            __m256i e0 = row[0], e1 = row[1], e2 = row[2], at = xy;
            for (int i = 0; i < runs; i++) {
                count = PackCovered(e0, e1, e2, at, i + 1 < runs ? 0xFF : lastColumns, pending, count);
                e0 = _mm256_add_epi32(e0, stepX[0]);
                e1 = _mm256_add_epi32(e1, stepX[1]);
                e2 = _mm256_add_epi32(e2, stepX[2]);
                at = _mm256_add_epi32(at, _mm256_set1_epi32(8));
            }
            for (int e = 0; e < 3; e++) {
                row[e] = _mm256_add_epi32(row[e], stepY[e]);
            }
            xy = _mm256_add_epi32(xy, down);
        }
    }
    if (!count) {
        return;
    }
    // The last batch repeats its own last pixel in its spare lanes (a pixel of an earlier batch
    // would be blended twice).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pending + count), _mm256_set1_epi32(static_cast<int>(pending[count - 1])));
    const LaneTarget d = {s->colour, s->depth, s->pitch / (OUT == OUT_565 ? 2 : 4), s->zFunc, s->zWrite, s->dither};
    for (int i = 0; i < count; i += 8) {
        ShadeLanes<OUT, TEX, BLEND, ZB>(t, s, d, _mm256_load_si256(reinterpret_cast<const __m256i*>(pending + i)), k);
    }
}

template <int OUT, int TEX, int BLEND>
SmallFunction PickSmallZ(int zb)
{
    return zb == 0 ? OctSmallWalk<OUT, TEX, BLEND, 0> : zb == 16 ? OctSmallWalk<OUT, TEX, BLEND, 16>
                                                                 : OctSmallWalk<OUT, TEX, BLEND, 32>;
}

template <int OUT>
SmallFunction PickSmall(int tex, int blend, int zb)
{
    switch (tex) {
    case TEX_NONE:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_NONE, BLEND_OFF>(zb) : PickSmallZ<OUT, TEX_NONE, BLEND_SRCALPHA>(zb);
    case TEX_NEAREST:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_NEAREST, BLEND_OFF>(zb)
                                  : PickSmallZ<OUT, TEX_NEAREST, BLEND_SRCALPHA>(zb);
    case TEX_LINEAR:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_LINEAR, BLEND_OFF>(zb) : PickSmallZ<OUT, TEX_LINEAR, BLEND_SRCALPHA>(zb);
    default:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_MIP, BLEND_OFF>(zb) : PickSmallZ<OUT, TEX_MIP, BLEND_SRCALPHA>(zb);
    }
}

template <int OUT, int TEX, int BLEND>
BlockFunction PickBlockZ(int zb)
{
    return zb == 0 ? OctBlockLoop<OUT, TEX, BLEND, 0> : zb == 16 ? OctBlockLoop<OUT, TEX, BLEND, 16>
                                                                 : OctBlockLoop<OUT, TEX, BLEND, 32>;
}

template <int OUT, int TEX>
BlockFunction PickBlockBlend(int blend, int zb)
{
    return blend == BLEND_OFF ? PickBlockZ<OUT, TEX, BLEND_OFF>(zb) : PickBlockZ<OUT, TEX, BLEND_SRCALPHA>(zb);
}

template <int OUT>
BlockFunction PickBlock(int tex, int blend, int zb)
{
    switch (tex) {
    case TEX_NONE:
        return PickBlockBlend<OUT, TEX_NONE>(blend, zb);
    case TEX_NEAREST:
        return PickBlockBlend<OUT, TEX_NEAREST>(blend, zb);
    case TEX_LINEAR:
        return PickBlockBlend<OUT, TEX_LINEAR>(blend, zb);
    default:
        return PickBlockBlend<OUT, TEX_MIP>(blend, zb);
    }
}

}  // namespace

void Log2LodEightLanes(const float* in, float* out)
{
    _mm256_storeu_ps(out, Log2Lod8(_mm256_loadu_ps(in)));
}

BlockFunction PickEightLaneLoop(int out, int tex, int blend, int zb)
{
    return out == OUT_565 ? PickBlock<OUT_565>(tex, blend, zb) : PickBlock<OUT_XRGB>(tex, blend, zb);
}

SmallFunction PickEightLaneSmall(int out, int tex, int blend, int zb)
{
    return out == OUT_565 ? PickSmall<OUT_565>(tex, blend, zb) : PickSmall<OUT_XRGB>(tex, blend, zb);
}

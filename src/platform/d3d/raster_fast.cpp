// The rasterizer's fast triangle walk: 8 x 8 pixel blocks rejected or accepted whole from the
// edge functions at their corners; blocks on an edge get a coverage mask from the edge functions
// evaluated on all 64 pixels with vectors (SSE2, or AVX2 chosen at run time). The state's
// specialised quad loop then shades the covered pixels. It visits the same pixels with the same
// values as the reference walk, so the pictures are identical.
#include "platform/d3d/d3d_local.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace {

constexpr int BLOCK = 8;

// The bits of the pixels of rect in the mask of the block at (bx, by).
uint64_t RectMask(PixelRect r, int bx, int by)
{
    int x0 = r.left - bx, x1 = r.right - bx, y0 = r.top - by, y1 = r.bottom - by;
    uint64_t row = ((1ull << (x1 - x0)) - 1) << x0;
    uint64_t mask = 0;
    for (int y = y0; y < y1; y++) {
        mask |= row << (8 * y);
    }
    return mask;
}

}  // namespace

uint64_t BlockCoveragePlain(const RasterTri* t, int bx, int by, int rows)
{
    uint64_t mask = 0;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < BLOCK; x++) {
            bool in = true;
            for (int e = 0; e < 3; e++) {
                in &= t->edgeA[e] * (bx + x) + t->edgeB[e] * (by + y) + t->edgeC[e] >= 0;
            }
            mask |= static_cast<uint64_t>(in) << (y * 8 + x);
        }
    }
    return mask;
}

// A pixel is outside when any edge value is negative: the sign bits of the three values ORed.
uint64_t BlockCoverageSse2(const RasterTri* t, int bx, int by, int rows)
{
    __m128i row[3][4], step[3];
    for (int e = 0; e < 3; e++) {
        int64_t a = t->edgeA[e];
        int64_t base = a * bx + t->edgeB[e] * by + t->edgeC[e];
        for (int k = 0; k < 4; k++) {
            row[e][k] = _mm_set_epi64x(base + a * (2 * k + 1), base + a * (2 * k));
        }
        step[e] = _mm_set1_epi64x(t->edgeB[e]);
    }
    uint64_t mask = 0;
    for (int y = 0; y < rows; y++) {
        uint32_t outside = 0;
        for (int k = 0; k < 4; k++) {
            __m128i any = _mm_or_si128(_mm_or_si128(row[0][k], row[1][k]), row[2][k]);
            outside |= static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(any))) << (2 * k);
        }
        mask |= static_cast<uint64_t>(~outside & 0xFF) << (8 * y);
        for (int e = 0; e < 3; e++) {
            for (int k = 0; k < 4; k++) {
                row[e][k] = _mm_add_epi64(row[e][k], step[e]);
            }
        }
    }
    return mask;
}

__attribute__((target("avx2"))) uint64_t BlockCoverageAvx2(const RasterTri* t, int bx, int by, int rows)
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

bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

uint64_t (*const BlockCoverage)(const RasterTri*, int, int, int) = ProcessorHasAvx2() ? BlockCoverageAvx2 : BlockCoverageSse2;

namespace {

// The block walk over the part r of a triangle's bounds. Kept out of line: the small-triangle
// dispatch in RasterTriangleFast would otherwise pay for the registers it saves.
__attribute__((noinline)) void WalkBlocks(const RasterTri* t, PixelRect r)
{
    const int left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    // A linear function takes its extremes over a block at the corners; which corners depends
    // only on the signs of the steps.
    int64_t lowOffset[3], highOffset[3];
    for (int e = 0; e < 3; e++) {
        int64_t a = t->edgeA[e], b = t->edgeB[e];
        lowOffset[e] = ((a < 0 ? a : 0) + (b < 0 ? b : 0)) * (BLOCK - 1);
        highOffset[e] = ((a > 0 ? a : 0) + (b > 0 ? b : 0)) * (BLOCK - 1);
    }
    int bx0 = left & ~(BLOCK - 1);
    for (int by = top & ~(BLOCK - 1); by < bottom; by += BLOCK) {
        int64_t corner[3];
        for (int e = 0; e < 3; e++) {
            corner[e] = t->edgeA[e] * bx0 + t->edgeB[e] * by + t->edgeC[e];
        }
        bool rowsInside = by >= top && by + BLOCK <= bottom;
        for (int bx = bx0; bx < right; bx += BLOCK) {
            bool outside = false, inside = true;
            for (int e = 0; e < 3; e++) {
                outside |= corner[e] + highOffset[e] < 0;
                inside &= corner[e] + lowOffset[e] >= 0;
                corner[e] += t->edgeA[e] * BLOCK;
            }
            if (outside) {
                continue;
            }
            PixelRect block = {bx > left ? bx : left, by > top ? by : top, bx + BLOCK < right ? bx + BLOCK : right,
                               by + BLOCK < bottom ? by + BLOCK : bottom};
            uint64_t mask = rowsInside && bx >= left && bx + BLOCK <= right ? ~0ull : RectMask(block, bx, by);
            if (!inside) {
                // Rows below the block's part of the bounds are not looked at.
                mask &= BlockCoverage(t, bx, by, block.bottom - by);
            }
            if (mask) {
                t->state->block(t, bx, by, mask);
            }
        }
    }
}

}  // namespace

void RasterTriangleFast(const RasterTri* t, PixelRect rect)
{
    PixelRect r = {t->minX > rect.left ? t->minX : rect.left, t->minY > rect.top ? t->minY : rect.top,
                   t->maxX < rect.right ? t->maxX : rect.right, t->maxY < rect.bottom ? t->maxY : rect.bottom};
    if (r.left >= r.right || r.top >= r.bottom) {
        return;
    }
    if (t->small && t->state->small) {
        t->state->small(t, r);
    } else {
        WalkBlocks(t, r);
    }
}

// The rasterizer's fast triangle walk: 8 x 8 pixel blocks rejected or accepted whole from the
// edge functions at their corners, so only blocks on an edge test pixels one by one. It visits the
// same quads and computes the same values as the reference walk, so the pictures are identical;
// the quad loop itself is the one specialised for the draw's state.
#include "platform/d3d/d3d_local.h"

namespace {

constexpr int BLOCK = 8;

}  // namespace

void RasterTriangleFast(const RasterTri* t, PixelRect rect)
{
    int left = t->minX > rect.left ? t->minX : rect.left;
    int top = t->minY > rect.top ? t->minY : rect.top;
    int right = t->maxX < rect.right ? t->maxX : rect.right;
    int bottom = t->maxY < rect.bottom ? t->maxY : rect.bottom;
    if (left >= right || top >= bottom) {
        return;
    }
    for (int by = top & ~(BLOCK - 1); by < bottom; by += BLOCK) {
        for (int bx = left & ~(BLOCK - 1); bx < right; bx += BLOCK) {
            // A linear function takes its extremes over the block at the corners.
            bool outside = false, inside = true;
            for (int e = 0; e < 3; e++) {
                int64_t a = t->edgeA[e], b = t->edgeB[e], c = t->edgeC[e];
                int64_t e00 = a * bx + b * by + c;
                int64_t e10 = e00 + a * (BLOCK - 1), e01 = e00 + b * (BLOCK - 1), e11 = e10 + b * (BLOCK - 1);
                int64_t lo = e00 < e10 ? e00 : e10, hi = e00 < e10 ? e10 : e00;
                lo = e01 < lo ? e01 : lo, hi = e01 > hi ? e01 : hi;
                lo = e11 < lo ? e11 : lo, hi = e11 > hi ? e11 : hi;
                outside |= hi < 0;
                inside &= lo >= 0;
            }
            if (outside) {
                continue;
            }
            PixelRect block = {bx > left ? bx : left, by > top ? by : top, bx + BLOCK < right ? bx + BLOCK : right,
                               by + BLOCK < bottom ? by + BLOCK : bottom};
            t->state->block(t, block, inside);
        }
    }
}

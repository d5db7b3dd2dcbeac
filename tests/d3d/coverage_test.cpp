// The vector block coverage against its plain twin, on triangles of every size and orientation,
// including edges through pixel centres and coordinates far from the origin.
#include "platform/d3d/d3d_local.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Coverage, VectorMasksEqualThePlainOnes)
{
    DrawState state = {};
    state.clipLeft = -20000, state.clipTop = -20000, state.clipRight = 20000, state.clipBottom = 20000;
    uint32_t seed = 99;
    auto rnd = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int blocks = 0, partial = 0, full = 0;
    for (int i = 0; i < 3000; i++) {
        ScreenVertex v[3] = {};
        float spread = (i % 3 == 0) ? 8.0f : (i % 3 == 1) ? 60.0f : 9000.0f;
        float cx = float(rnd() % 2000) - 1000.0f, cy = float(rnd() % 2000) - 1000.0f;
        for (auto& p : v) {
            // Half of the vertices on whole or half pixels, so edges run through pixel centres.
            float dx = (rnd() % 65536 / 65536.0f - 0.5f) * spread, dy = (rnd() % 65536 / 65536.0f - 0.5f) * spread;
            if (i % 2) {
                dx = float(int(dx * 2)) / 2, dy = float(int(dy * 2)) / 2;
            }
            p.x = cx + dx, p.y = cy + dy;
            p.attr[ATTR_Q] = 1.0f;
        }
        RasterTri t;
        if (!SetupTriangle(&v[0], &v[1], &v[2], D3DCULL_NONE, &state, &t)) {
            continue;
        }
        int x0 = t.minX & ~7, y0 = t.minY & ~7;
        for (int by = y0; by < t.maxY && by < y0 + 64; by += 8) {
            for (int bx = x0; bx < t.maxX && bx < x0 + 64; bx += 8) {
                int rows = 1 + ((bx / 8 + by / 8) % 8 + 8) % 8;  // 1 to 8
                uint64_t plain = BlockCoveragePlain(&t, bx, by, rows);
                ASSERT_EQ(BlockCoverageSse2(&t, bx, by, rows), plain) << i << " at " << bx << "," << by;
                if (ProcessorHasAvx2()) {
                    ASSERT_EQ(BlockCoverageAvx2(&t, bx, by, rows), plain) << i << " at " << bx << "," << by;
                }
                if (rows == 8) {
                    full++;
                }
                blocks++;
                partial += plain != 0 && plain != ~0ull;
            }
        }
    }
    EXPECT_GT(blocks, 5000);
    EXPECT_GT(partial, 2000);
    EXPECT_GT(full, 300);  // whole blocks too, not only their first rows
}

}  // namespace

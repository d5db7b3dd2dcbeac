// The vector block coverage against its plain twin, on triangles of every size and orientation,
// including edges through pixel centres and coordinates far from the origin; the attribute planes
// set up four at a time (AVX2) against two at a time.
#include "platform/d3d/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The largest stored depth of a part of a block, with vectors against the plain loop: z-buffers of
// 16, 24 (the top byte of each word not part of the value) and 32 bits, every part of a block
// from one pixel to all 64, and the blocks at the right edge of a surface that ends inside one.
TEST(Coverage, VectorBlockDepthMaximaEqualThePlainOnes)
{
    const int width = 45, height = 21;  // the last block column holds five pixels
    uint32_t seed = 31;
    auto rnd = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int bits : {16, 24, 32}) {
        const int pitch = width * (bits / 8 == 3 ? 4 : bits / 8) + 12;
        std::vector<uint8_t> z(static_cast<size_t>(pitch) * height);
        for (uint8_t& b : z) {
            b = static_cast<uint8_t>(rnd() >> 24);
        }
        DrawState s = {};
        s.depth = z.data(), s.depthPitch = pitch, s.depthBits = bits, s.width = width, s.height = height;
        int compared = 0, highWords = 0;
        for (int by = 0; by < height; by += 8) {
            for (int bx = 0; bx < width; bx += 8) {
                int right = std::min(bx + 8, width), bottom = std::min(by + 8, height);
                for (int i = 0; i < 60; i++) {
                    int l = bx + static_cast<int>(rnd() >> 8) % (right - bx), t = by + static_cast<int>(rnd() >> 8) % (bottom - by);
                    int r = l + 1 + static_cast<int>(rnd() >> 8) % (right - l), b = t + 1 + static_cast<int>(rnd() >> 8) % (bottom - t);
                    PixelRect rect = i == 0 ? PixelRect{bx, by, right, bottom} : PixelRect{l, t, r, b};
                    uint32_t plain = BlockDepthMaxPlain(&s, rect);
                    highWords += bits == 32 && plain >= 0x80000000u;
                    ASSERT_EQ(BlockDepthMaxSse2(&s, rect), plain) << bits << " bits at " << rect.left << "," << rect.top;
                    if (ProcessorHasAvx2()) {
                        ASSERT_EQ(BlockDepthMaxAvx2(&s, rect), plain) << bits << " bits at " << rect.left << "," << rect.top;
                    }
                    compared++;
                }
            }
        }
        EXPECT_GT(compared, 800);
        if (bits == 32) {
            EXPECT_GT(highWords, 100);  // values with the top bit set, where signed comparisons would go wrong
        }
    }
}

// The early depth test's floor for a block against the depths the fragments of every pixel of the
// block get (the reference walk's steps): never above the nearest of them, for depth planes steep
// and all but flat, near 0 and 1 and beyond, with vertices near and far from the block; and close
// to it, so that blocks behind are found.
TEST(Coverage, BlockDepthFloorsLieAtOrBelowEveryFragmentsDepth)
{
    uint32_t seed = 2024;
    auto rnd = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto unit = [&]() { return float(rnd() % 65536) / 65536.0f; };
    for (int bits : {16, 24, 32}) {
        DrawState state = {};
        state.clipLeft = 0, state.clipTop = 0, state.clipRight = 4096, state.clipBottom = 4096;
        state.planesRead = (1u << ATTR_COUNT) - 1;
        state.zEnable = true, state.zFunc = D3DCMP_LESSEQUAL, state.depthBits = bits;
        int blocks = 0, close = 0;
        for (int i = 0; i < 1500; i++) {
            ScreenVertex v[3] = {};
            float spread = i % 3 == 0 ? 40.0f : i % 3 == 1 ? 600.0f : 12000.0f;
            float cx = 1000 + unit() * 2000, cy = 1000 + unit() * 2000;
            float z = i % 4 == 0 ? unit() * 0.01f : i % 4 == 1 ? 1.0f - unit() * 0.01f : unit() * 1.2f - 0.1f;
            float slope = i % 5 == 0 ? 0.0f : i % 5 == 1 ? 1e-9f : i % 5 == 2 ? 1e-6f : 1e-3f;
            for (ScreenVertex& p : v) {
                p.x = cx + (unit() - 0.5f) * spread, p.y = cy + (unit() - 0.5f) * spread;
                p.attr[ATTR_Q] = 1.0f;
                p.attr[ATTR_Z] = z + (p.x - cx) * slope * (unit() - 0.5f) + (p.y - cy) * slope * (unit() - 0.5f);
            }
            RasterTri t;
            BlockDepthFloor floor;
            if (!SetupTriangle(&v[0], &v[1], &v[2], D3DCULL_NONE, &state, &t) || !MakeBlockDepthFloor(&t, &floor)) {
                continue;
            }
            for (int k = 0; k < 6; k++) {
                int bx = (t.minX + int(rnd() % uint32_t(t.maxX - t.minX))) & ~7;
                int by = (t.minY + int(rnd() % uint32_t(t.maxY - t.minY))) & ~7;
                uint32_t nearest = UINT32_MAX;
                for (int y = by; y < by + 8; y++) {
                    for (int x = bx; x < bx + 8; x++) {
                        float fz = t.plane[ATTR_Z].a0 + t.plane[ATTR_Z].dx * (float(x) - t.ox) + t.plane[ATTR_Z].dy * (float(y) - t.oy);
                        uint32_t d = bits == 16 ? uint32_t(std::clamp(fz, 0.0f, 1.0f) * 65535.0f + 0.5f)
                                   : bits == 24 ? uint32_t(double(std::clamp(fz, 0.0f, 1.0f)) * 16777215.0 + 0.5)
                                                : uint32_t(double(std::clamp(fz, 0.0f, 1.0f)) * 4294967295.0);
                        nearest = std::min(nearest, d);
                    }
                }
                uint32_t low = BlockDepthFloorAt(&t, floor, bx, by);
                ASSERT_LE(low, nearest) << bits << " bits, triangle " << i << ", block " << bx << "," << by;
                blocks++;
                close += double(nearest) - double(low) <= (bits == 32 ? 65536.0 : bits == 24 ? 256.0 : 1.0);
            }
        }
        EXPECT_GT(blocks, 5000);
        EXPECT_GT(close, blocks / 2) << bits;
    }
}

// Random attributes (some equal at all three vertices, some huge or tiny) under every pattern of
// attributes read: the AVX2 planes and the SSE2 ones are the same bytes, and an attribute that is
// not read has a flat zero plane.
TEST(Coverage, PlanesSetUpFourAtATimeEqualTwoAtATime)
{
    if (!ProcessorHasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    DrawState state = {};
    state.clipLeft = 0, state.clipTop = 0, state.clipRight = 4000, state.clipBottom = 4000;
    uint32_t seed = 7;
    auto rnd = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int compared = 0;
    for (int i = 0; i < 4000; i++) {
        ScreenVertex v[3] = {};
        for (auto& p : v) {
            p.x = float(rnd() % 400000) / 100.0f, p.y = float(rnd() % 400000) / 100.0f;
            for (int k = 0; k < ATTR_COUNT; k++) {
                float scale = k % 3 == 0 ? 1e-4f : k % 3 == 1 ? 255.0f : 3e6f;
                p.attr[k] = (float(rnd() % 65536) / 65536.0f - 0.25f) * scale;
            }
        }
        for (int k = 0; k < ATTR_COUNT; k += 5) {
            v[1].attr[k] = v[2].attr[k] = v[0].attr[k];  // a flat plane
        }
        state.planesRead = rnd() & ((1u << ATTR_COUNT) - 1);
        RasterTri wide, narrow;
        std::memset(&wide, 0x55, sizeof wide);
        std::memset(&narrow, 0xAA, sizeof narrow);
        SetWideVectors(true);
        bool drawn = SetupTriangle(&v[0], &v[1], &v[2], D3DCULL_NONE, &state, &wide);
        SetWideVectors(false);
        ASSERT_EQ(SetupTriangle(&v[0], &v[1], &v[2], D3DCULL_NONE, &state, &narrow), drawn) << i;
        SetWideVectors(true);
        if (!drawn) {
            continue;
        }
        compared++;
        ASSERT_EQ(std::memcmp(wide.plane, narrow.plane, sizeof wide.plane), 0) << i;
        for (int k = 0; k < ATTR_COUNT; k++) {
            const AttrPlane& p = wide.plane[k];
            if (state.planesRead >> k & 1) {
                EXPECT_EQ(p.a0, v[0].attr[k]) << i << " attribute " << k;
            } else {
                EXPECT_TRUE(p.a0 == 0.0f && p.dx == 0.0f && p.dy == 0.0f && !std::signbit(p.a0)) << i << " attribute " << k;
            }
        }
    }
    EXPECT_GT(compared, 3000);
}

// The level of detail's log2, eight lanes against one: the same bits for tiny, huge, denormal
// and boundary inputs (powers of two, either side of the mantissa's split at the square root of 2),
// and close to log2 itself.
TEST(Coverage, EightLaneLog2EqualsThePlainOne)
{
    if (!ProcessorHasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    std::vector<float> inputs = {1e-45f, 1e-39f, 1.17549435e-38f, 0.5f, 1.0f, 1.41421354f, 1.41421356f, 1.41421366f,
                                 2.0f, 3.0f, 1e30f, 3.4e38f};
    uint32_t seed = 5;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t bits = (seed >> 1) % 0x7F000000u;  // every positive finite float
        float f;
        std::memcpy(&f, &bits, 4);
        inputs.push_back(f);
    }
    while (inputs.size() % 8) {
        inputs.push_back(1.0f);
    }
    double worst = 0;
    for (size_t i = 0; i < inputs.size(); i += 8) {
        float wide[8];
        Log2LodEightLanes(&inputs[i], wide);
        for (int k = 0; k < 8; k++) {
            float plain = Log2Lod(inputs[i + k]);
            ASSERT_EQ(std::memcmp(&plain, &wide[k], 4), 0) << inputs[i + k];
            if (inputs[i + k] >= 1.17549435e-38f) {
                worst = std::max(worst, std::fabs(double(plain) - std::log2(double(inputs[i + k]))));
            }
        }
    }
    EXPECT_LT(worst, 2e-5);  // a few single-precision steps of values up to 128
}

}  // namespace

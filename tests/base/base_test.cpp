/*
 * Pins down the contract of the base layer: zeroed 16-byte-aligned memory, overflow-checked
 * products, literal parsing, bounded byte cursors and the failure message. Each test calls the
 * functions directly and compares results with constants worked out by hand, so a changed constant
 * here means changed behaviour for callers. Memory comes from MemAlloc or MemAllocGroup and goes
 * back block by block through MemFree. A cursor carries its position and a failed flag from call
 * to call, while the failure reason outlives a call and has to be cleared between uses.
 */
#include "base/base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(Memory, RoundsToSixteenAndZeroFills)
{
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000)}) {
        unsigned char* p = static_cast<unsigned char*>(MemAlloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // Mirrors the allocator's rounding: 17 becomes 32 / 16 * 16 = 32 and 1000 becomes 1008.
        // Size 0 is the exception, since MemAlloc(0) has to return a real block of 16 zeroed
        // bytes, not null.
        size_t rounded = size == 0 ? 16 : (size + 15) / 16 * 16;
        for (size_t i = 0; i < rounded; i++) {
            ASSERT_EQ(p[i], 0) << "byte " << i << " of " << size;
        }
        std::memset(p, 0xAB, rounded); // the whole rounded block is ours to write
        MemFree(p);
    }
    MemFree(nullptr);
}

TEST(Memory, LargeBlocksAreZeroedWritableAndFreed)
{
    // Blocks of several MiB take the kernel path; many of them in turn must not run out.
    for (int round = 0; round < 64; round++) {
        // Each round adds 4099 bytes, so the sizes differ and are mostly not multiples of 16 or of
        // a page.
        size_t size = (size_t(5) << 20) + size_t(round) * 4099;
        unsigned char* p = static_cast<unsigned char*>(MemAlloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // A step of 4093 is just under 4096, so each full 4096-byte stretch gets at least one
        // probe without reading all 5 MiB; the last byte is checked separately below.
        for (size_t i = 0; i < size; i += 4093) {
            ASSERT_EQ(p[i], 0) << i;
        }
        EXPECT_EQ(p[size - 1], 0);
        std::memset(p, 0x5A, (size + 15) / 16 * 16);
        MemFree(p);
    }
}

TEST(Memory, GroupedBlocksAreZeroedApartAndFreedOneByOne)
{
    // One group of small blocks, one with a large block (its own path) and one of nothing. Each
    // block is filled with its own byte after the zero check, and checked again before it is freed,
    // in an order that is neither that of the group nor its reverse.
    const std::vector<std::vector<size_t>> groups = {
        {0, 1, 17, 100, 0, 4096, 32}, {64, size_t(5) << 20, 3}, {0, 0}};
    for (const auto& sizes : groups) {
        // The slots start as a non-null dummy, so a null found later must have been written by
        // MemAllocGroup. Unlike MemAlloc, the group call gives null for a size of 0.
        std::vector<void*> blocks(sizes.size(), reinterpret_cast<void*>(1));
        ASSERT_TRUE(MemAllocGroup(sizes.data(), int(sizes.size()), blocks.data()));
        for (size_t i = 0; i < sizes.size(); i++) {
            if (sizes[i] == 0) {
                EXPECT_EQ(blocks[i], nullptr) << i;
                continue;
            }
            ASSERT_NE(blocks[i], nullptr) << i;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 0u);
            unsigned char* p = static_cast<unsigned char*>(blocks[i]);
            size_t rounded = (sizes[i] + 15) / 16 * 16;
            for (size_t k = 0; k < rounded; k++) {
                ASSERT_EQ(p[k], 0) << "block " << i << " byte " << k;
            }
            // The bytes are 0x40, 0x41 and so on, distinct within a group, so a block that
            // overlaps another shows up as a foreign value when it is checked before its release.
            std::memset(p, int(0x40 + i), rounded);
        }
        // The odd blocks first, then the even ones from the last.
        std::vector<size_t> order;
        for (size_t i = 1; i < sizes.size(); i += 2) {
            order.push_back(i);
        }
        // Starts one past the last even index, and the test reads i before the decrement, so index
        // 0 is still visited. Seven blocks start at 7 and give 6, 4, 2, 0 after the odd 1, 3, 5.
        for (size_t i = (sizes.size() - 1) / 2 * 2 + 1; i-- > 0;) {
            if (i % 2 == 0) {
                order.push_back(i);
            }
        }
        ASSERT_EQ(order.size(), sizes.size());
        for (size_t i : order) {
            unsigned char* p = static_cast<unsigned char*>(blocks[i]);
            for (size_t k = 0; p && k < sizes[i]; k++) {
                ASSERT_EQ(p[k], 0x40 + i) << "block " << i << " was written over at byte " << k;
            }
            // Blocks still waiting are checked after this release, so freeing one member must
            // leave the others' contents intact. Empty members pass null here.
            MemFree(blocks[i]);
            blocks[i] = nullptr;
        }
    }
    // One size that cannot be met fails the whole group: the two 16-byte members come back null as
    // well, leaving the caller nothing to free.
    const size_t impossible[] = {16, SIZE_MAX, 16};
    void* none[3] = {reinterpret_cast<void*>(1), reinterpret_cast<void*>(1), reinterpret_cast<void*>(1)};
    EXPECT_FALSE(MemAllocGroup(impossible, 3, none));
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(none[1], nullptr);
    EXPECT_EQ(none[2], nullptr);
}

TEST(Memory, ImpossibleSizesGiveNull)
{
    EXPECT_EQ(MemAlloc(SIZE_MAX), nullptr);
    // Adding 15 to this size wraps to 4, which would round down to 0 bytes, so the overflow has to
    // be caught before rounding.
    EXPECT_EQ(MemAlloc(SIZE_MAX - 10), nullptr);
}

TEST(Memory, CheckedProducts)
{
    uint64_t out = 0;
    EXPECT_TRUE(CheckedProduct3(16384, 16384, 4, &out));
    EXPECT_EQ(out, 16384ull * 16384 * 4);
    // 2^63 * 2 is 2^64, one more than the largest uint64_t.
    EXPECT_FALSE(CheckedProduct(UINT64_MAX / 2 + 1, 2, &out));
    // The first product, 2^63, still fits; only the last factor overflows, so both multiplications
    // need the check.
    EXPECT_FALSE(CheckedProduct3(1ull << 32, 1ull << 31, 2, &out));
}

TEST(Values, IntegerLiteralsFollowTheirPrefix)
{
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"800", 800},        {"0x336699", 0x336699}, {"0X1f", 31},     {"3368601", 3368601},
        {"0100", 64},        {"08", 0},              {"12abc", 12},    {"", 0},
        {"=", 0},            {"abc", 0},             {"-5", -5},       {"0x", 0},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
        {"0xFFFFFFFF", -1},  {"0xFF336699", static_cast<int32_t>(0xFF336699u)},
        {"0x80000000", INT32_MIN}, {"4294967295", -1}, {"4294967296", INT32_MAX},
        {"0x100000000", INT32_MAX},
    };
    // A leading 0 means octal, so "08" stops at the 8 and gives 0. Values up to 4294967295 keep
    // their 32 bits, which makes that one -1, while 4294967296 saturates to INT32_MAX.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseIntegerLiteral(c.text), c.value) << c.text;
    }
    EXPECT_EQ(ParseUnsignedLiteral("0xFFFFFFFF"), 0xFFFFFFFFu);
    // Past 32 bits the unsigned reader saturates to 0xFFFFFFFF, where the signed one stops at
    // INT32_MAX.
    EXPECT_EQ(ParseUnsignedLiteral("0x100000000"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseUnsignedLiteral("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseUnsignedLiteral("0100"), 64u);
}

TEST(Values, BooleansAcceptOnlyFourWords)
{
    struct Case {
        const char* text;
        int32_t before, after;
    } cases[] = {
        {"true", 0, 1}, {"1", 0, 1}, {"false", 1, 0}, {"0", 1, 0},
        {"yes", 7, 7},  {"", 7, 7},  {"TRUE", 7, 7},  {"01", 7, 7},
    };
    for (const Case& c : cases) {
        // Accepted words start from the opposite value, so the store must really write; the 7
        // shows that a refused word leaves the field as it was.
        int32_t field = c.before;
        StoreValueByKind(KIND_BOOLEAN, &field, c.text);
        EXPECT_EQ(field, c.after) << c.text;
    }
}

TEST(Values, StoreByKind)
{
    int32_t i = 5;
    EXPECT_EQ(StoreValueByKind(KIND_FLAG, &i, "anything"), 1);
    EXPECT_EQ(i, 1);
    float f = 0;
    StoreValueByKind(KIND_FLOAT, &f, "0.03");
    EXPECT_EQ(f, 0.03f);
    double d = 0;
    // 1e300 is beyond the range of float, so going through one would give infinity.
    StoreValueByKind(KIND_DOUBLE, &d, "1e300");
    EXPECT_EQ(d, 1e300);
    EXPECT_EQ(StoreValueByKind(8, &i, "flat"), 0); // word kinds belong to the settings reader
}

TEST(Cursor, NeverReadsPastTheEnd)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteCursor c = MakeCursor(bytes, sizeof bytes);
    EXPECT_EQ(CursorU16LE(&c), 0x0201);
    EXPECT_EQ(CursorU16BE(&c), 0x0304);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(CursorU32LE(&c), 0u); // only one byte left
    EXPECT_TRUE(c.failed);
    // One byte is still unread, yet the earlier failure makes this read give 0 and the remaining
    // count drop to 0.
    EXPECT_EQ(CursorU8(&c), 0); // failed stays failed
    EXPECT_EQ(CursorRemaining(&c), 0u);

    ByteCursor s = MakeCursor(bytes, sizeof bytes);
    EXPECT_FALSE(CursorSkip(&s, SIZE_MAX));
    ByteCursor t = MakeCursor(bytes, sizeof bytes);
    // Position 5 equals the size and is a valid place to stand; only taking a byte from there
    // fails.
    EXPECT_TRUE(CursorSeek(&t, 5));
    EXPECT_EQ(CursorTake(&t, 1), nullptr);
    ByteCursor u = MakeCursor(bytes, sizeof bytes);
    EXPECT_TRUE(CursorSeek(&u, 1));
    EXPECT_EQ(CursorU32BE(&u), 0x02030405u);
}

TEST(Cursor, Floats)
{
    const uint8_t le[] = {0x00, 0x00, 0x80, 0x3F};
    ByteCursor c = MakeCursor(le, 4);
    EXPECT_EQ(CursorF32LE(&c), 1.0f);
    const uint8_t be[] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    ByteCursor d = MakeCursor(be, 8);
    EXPECT_DOUBLE_EQ(CursorF64BE(&d), 3.141592653589793);
}

TEST(Failure, KeepsTheFirstReasonUntilClearedAndPerThread)
{
    // The reason stays until cleared, so one left on this thread by an earlier test would hide
    // those set here.
    ClearFailure();
    EXPECT_FALSE(HasFailure());
    EXPECT_STREQ(FailureReason(), "");
    SetFailure("TIFF: LZW code %d beyond the table in strip %d", 4093, 3);
    SetFailure("cannot be read as a texture");
    EXPECT_STREQ(FailureReason(), "TIFF: LZW code 4093 beyond the table in strip 3");
    std::string other = "unset";
    // The join comes before other is read, so there is no race. The new thread sees an empty
    // reason, and its own does not reach this one.
    std::thread([&] {
        other = FailureReason();
        SetFailure("elsewhere");
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(FailureReason(), "TIFF: LZW code 4093 beyond the table in strip 3");
    ClearFailure();
    std::string longName(2000, 'x');
    SetFailure("%s", longName.c_str());
    EXPECT_EQ(std::strlen(FailureReason()), 511u);
    ClearFailure();
    EXPECT_FALSE(HasFailure());
}

TEST(Cursor, ReadsLinesAndSkipsTheRestOfAnOverlongOne)
{
    // An over-long comment's tail must never come back as a line of its own.
    std::string text = "v 1 2 3\r\n\n# " + std::string(300, 'c') + " v 100 100 100\nlast\r";
    ByteCursor c = MakeCursor(text.data(), text.size());
    // Room for 15 characters and the terminator, which is where the expected comment line is cut.
    char line[16];
    // Starts true so that the first whole line has to set it to false.
    bool cut = true;
    struct Expected {
        const char* text;
        bool cut;
    } expected[] = {{"v 1 2 3", false}, {"", false}, {"# ccccccccccccc", true}, {"last\r", false}};
    for (const Expected& e : expected) {
        ASSERT_TRUE(CursorReadLine(&c, line, sizeof line, &cut)) << e.text;
        EXPECT_STREQ(line, e.text);
        EXPECT_EQ(cut, e.cut) << e.text;
    }
    EXPECT_FALSE(CursorReadLine(&c, line, sizeof line, &cut));
    EXPECT_STREQ(line, "");
    // A line of exactly the buffer's room is whole, its CR LF included.
    std::string exact = std::string(15, 'x') + "\r\nnext";
    // The 15 characters fill the buffer, so the CR that follows must be recognised as part of the
    // line end and not counted as a cut.
    c = MakeCursor(exact.data(), exact.size());
    ASSERT_TRUE(CursorReadLine(&c, line, sizeof line, &cut));
    EXPECT_EQ(std::string(line), std::string(15, 'x'));
    EXPECT_FALSE(cut);
    ASSERT_TRUE(CursorReadLine(&c, line, sizeof line, nullptr));
    EXPECT_STREQ(line, "next");
}

TEST(Text, SpaceIsTheSixCharacters)
{
    // Covers the upper half too, where some locales count characters such as 0xA0 as space.
    for (int ch = 0; ch < 256; ch++) {
        bool expected = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
        EXPECT_EQ(IsSpaceChar(ch), expected) << ch;
    }
}

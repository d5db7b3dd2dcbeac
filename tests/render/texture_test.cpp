// The texture table on the real stand-ins: surface sizes and scales under device limits, format
// choice, mip chains, use counts, residency, eviction and pixel conversion.
#include "render_fixture.h"

#include <cstdlib>
#include <string>

using render_testing::LevelDesc;
using render_testing::RenderTest;

// Each surface side comes from the picture's side: raised to the device minimum, rounded up to a
// power of two and, on a square-only device, set to the larger of the two. The scale is picture
// size over surface size, so 100 x 30 on 128 x 32 gives 100 / 128 = 0.78125 and 30 / 32 = 0.9375,
// and on 128 x 128 the second becomes 30 / 128 = 0.234375. The limit applies to the rounded size:
// 257 would need 512 and is refused under a maximum of 256.
TEST_F(RenderTest, SurfaceSizesAndScalesFollowTheDeviceLimits)
{
    struct Case {
        int minSide, maxSide;
        bool square;
        int width, height;
        int surfaceWidth, surfaceHeight;  // 0: refused
        float u, v;
    } cases[] = {
        {1, 256, false, 100, 30, 128, 32, 0.78125f, 0.9375f},
        {1, 256, true, 100, 30, 128, 128, 0.78125f, 0.234375f},
        {1, 256, false, 512, 16, 0, 0, 0, 0},
        {1, 256, false, 16, 257, 0, 0, 0, 0},
        {1, 256, false, 256, 1, 256, 1, 1.0f, 1.0f},
        {1, 256, true, 1, 2, 2, 2, 0.5f, 1.0f},
        {8, 2048, false, 3, 20, 8, 32, 0.375f, 0.625f},
        {1, 2048, false, 2048, 2048, 2048, 2048, 1.0f, 1.0f},
    };
    ASSERT_TRUE(Start(32, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.square ? " square" : ""));
        // The limits are read when a texture is created, so overwriting them here lets one started
        // device stand in for all the cases.
        RenderCore.minTextureWidth = RenderCore.minTextureHeight = c.minSide;
        RenderCore.maxTextureWidth = RenderCore.maxTextureHeight = c.maxSide;
        RenderCore.squareTextures = c.square;
        int slot = CreateTextureLevel(-1, 0, c.width, c.height, 16, 0, 0);
        if (c.surfaceWidth == 0) {
            EXPECT_EQ(slot, -1);
            continue;
        }
        ASSERT_GE(slot, 0);
        DDSURFACEDESC desc = LevelDesc(slot, 0);
        EXPECT_EQ(desc.dwWidth, static_cast<DWORD>(c.surfaceWidth));
        EXPECT_EQ(desc.dwHeight, static_cast<DWORD>(c.surfaceHeight));
        // The surface a slot hands out is the system memory copy; the one in video memory is a
        // separate surface, made for drawing.
        EXPECT_TRUE(desc.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
        float u = 0, v = 0;
        ASSERT_EQ(GetTextureScale(slot, 0, &u, &v), 1);
        EXPECT_FLOAT_EQ(u, c.u);
        EXPECT_FLOAT_EQ(v, c.v);
        const TextureSlot* s = GetTextureSlot(slot);
        EXPECT_EQ(s->width[0], c.width);
        EXPECT_EQ(s->height[0], c.height);
        // The byte size counts the picture, not its surface: 100 x 30 at 16 bits is 6000 bytes,
        // although the 128 x 32 surface holds 8192.
        EXPECT_EQ(s->byteSize[0], c.width * 16 * c.height / 8);
        EXPECT_EQ(s->useCount, 1);
        EXPECT_EQ(TextureLevelCount(slot), 1);
        ReleaseTexture(slot);
    }
}

// The format with the lowest sum of bit count difference and alpha bit difference wins, and the
// first one offered wins a tie. With no alpha asked for, the alpha difference does not count,
// which is why 32 bits without alpha still gives 8-8-8-8. With alpha asked for, formats that have
// none are out of the running: for 8 bits and 1 alpha bit, 3-3-2 would score 0 + 1 against 8 + 0
// for 1-5-5-5, yet the latter is expected.
TEST_F(RenderTest, FormatChoiceByBitsThenAlpha)
{
    struct Case {
        int bits, alphaBits;
        DWORD bitCount, redMask, alphaMask;
    } cases[] = {
        {16, 0, 16, 0xF800, 0},             // 5-6-5 is offered first
        {16, 1, 16, 0x7C00, 0x8000},        // 5-5-5-1 scores 0
        {16, 4, 16, 0x0F00, 0xF000},        // 4-4-4-4
        {24, 0, 16, 0xF800, 0},             // as far from 16 as from 32: the first wins
        {32, 0, 32, 0xFF0000, 0xFF000000},  // 8-8-8-8 comes before x-8-8-8
        {32, 8, 32, 0xFF0000, 0xFF000000},
        {32, 1, 32, 0xFF0000, 0xFF000000},  // |1-8| + 0 beats |1-1| + 16
        {8, 0, 8, 0xE0, 0},                 // 3-3-2
        {8, 1, 16, 0x7C00, 0x8000},         // alpha wanted: the nearest format that has it
    };
    ASSERT_TRUE(Start(32, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.alphaBits) + " alpha");
        int slot = CreateTextureLevel(-1, 0, 4, 4, c.bits, c.alphaBits, 0);
        ASSERT_GE(slot, 0);
        DDSURFACEDESC desc = LevelDesc(slot, 0);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, c.bitCount);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, c.redMask);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBAlphaBitMask, c.alphaMask);
        ReleaseTexture(slot);
    }
    int slot = CreateTextureLevel(-1, 0, 4, 4, 16, 0, TEXTURE_OWN_DC);
    ASSERT_GE(slot, 0);
    DDSURFACEDESC desc = LevelDesc(slot, 0);
    EXPECT_TRUE(desc.ddsCaps.dwCaps & DDSCAPS_OWNDC);
    // The flag is tested along with the value, because a description without a colour key could
    // hold zero in that field too.
    EXPECT_TRUE(desc.dwFlags & DDSD_CKSRCBLT);
    EXPECT_EQ(desc.ddckCKSrcBlt.dwColorSpaceLowValue, 0u);
}

// The sizes run 64 x 32, 32 x 16, 16 x 8, 8 x 4, 4 x 2, 2 x 1. The chain stops when the shorter
// side reaches 1, which makes six levels and not the seven that a chain down to 1 x 1 would have.
TEST_F(RenderTest, MipChainOfA64x32Texture)
{
    ASSERT_TRUE(Start(32, 32));  // the hardware device chains mip levels
    ASSERT_EQ(DeviceMipChains(), 1);
    int slot = CreateTextureLevel(-1, 0, 64, 32, 16, 0, TEXTURE_MIP_CHAIN);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(LevelDesc(slot, 0).dwMipMapCount, 6u);
    for (int level = 1; level < 6; level++) {
        // Adding a level returns the slot it was added to. At level 5 the height is 32 >> 5 = 1,
        // so no size in this loop falls to zero.
        ASSERT_EQ(CreateTextureLevel(slot, level, 64 >> level, 32 >> level, 16, 0, TEXTURE_MIP_CHAIN), slot);
        DDSURFACEDESC desc = LevelDesc(slot, level);
        EXPECT_EQ(desc.dwWidth, static_cast<DWORD>(64 >> level));
        EXPECT_EQ(desc.dwHeight, static_cast<DWORD>(32 >> level));
    }
    EXPECT_EQ(TextureLevelCount(slot), 6);
    EXPECT_EQ(CreateTextureLevel(slot, 6, 1, 1, 16, 0, TEXTURE_MIP_CHAIN), -1) << "the chain ends at 2 x 1";

    // The device copy is one chain of as many levels, loaded from level 0; other levels have none.
    for (int level = 0; level < 6; level++) {
        ASSERT_TRUE(PaintLevel(slot, level, [level](int, int) { return 0xFF000000u | (0x20u * level); }));
    }
    // Asking for the handle is what creates the device copy, so this has to succeed before
    // deviceSurface[0] is used below.
    ASSERT_NE(GetTextureHandle(slot, 0), TEXTURE_HANDLE_FAILED);
    EXPECT_EQ(GetTextureHandle(slot, 1), TEXTURE_HANDLE_FAILED);
    const TextureSlot* s = GetTextureSlot(slot);
    DDSURFACEDESC device = {};
    device.dwSize = sizeof device;
    ASSERT_TRUE(SUCCEEDED(s->deviceSurface[0]->GetSurfaceDesc(&device)));
    EXPECT_TRUE(device.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
    EXPECT_EQ(device.dwMipMapCount, 6u);
    ReleaseTexture(slot);
    // This was the sole texture given a device copy here, so any memory still counted would be a
    // copy that the release forgot.
    EXPECT_EQ(DDTextureMemoryUsed(), 0u);
}

// A real chain takes both a device that chains and the mipmap setting switched on. The software
// setting makes even the hardware device report no chaining. In the other cases the same calls
// succeed with a separate surface for each level, so callers need not know which kind they got.
TEST_F(RenderTest, MipLevelsAreSeparateSurfacesUnlessTheDeviceChainsThem)
{
    struct Case {
        uint32_t mask;
        int mipmapEnable, mipmapSoftware;
        int deviceChains;
        bool chained;
    } cases[] = {
        {DEVICE_TYPE_HARDWARE, 1, 0, 1, true},
        {DEVICE_TYPE_HARDWARE, 0, 0, 1, false},
        {DEVICE_TYPE_HARDWARE, 1, 1, 0, false},
        {DEVICE_TYPE_RGB, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " " << c.mipmapEnable << c.mipmapSoftware);
        ASSERT_TRUE(Start(32, 32, c.mask));
        Settings.bmipmapenable = c.mipmapEnable;
        Settings.bmipmapsoftware = c.mipmapSoftware;
        EXPECT_EQ(DeviceMipChains(), c.deviceChains);
        int slot = CreateTextureLevel(-1, 0, 16, 16, 16, 0, TEXTURE_MIP_CHAIN);
        ASSERT_GE(slot, 0);
        // The capability bit on level 0 is what tells a chain from separate surfaces; the level
        // sizes are the same in both.
        EXPECT_EQ((LevelDesc(slot, 0).ddsCaps.dwCaps & DDSCAPS_MIPMAP) != 0, c.chained);
        ASSERT_EQ(CreateTextureLevel(slot, 1, 8, 8, 16, 0, TEXTURE_MIP_CHAIN), slot);
        EXPECT_EQ(LevelDesc(slot, 1).dwWidth, 8u);
        ASSERT_TRUE(PaintLevel(slot, 0, [](int, int) { return 0xFFFFFFFFu; }));
        EXPECT_NE(GetTextureHandle(slot, 0), TEXTURE_HANDLE_FAILED);
        ReleaseTexture(slot);
        // The device type is chosen at the start, so each case has to shut its device down before
        // the next one begins.
        Stop();
    }
}

TEST_F(RenderTest, SharedSlotIsFreedByItsLastRelease)
{
    ASSERT_TRUE(Start(32, 32));
    int slot = SolidTexture(8, 8, 0x123456);
    ASSERT_GE(slot, 0);
    GetTextureSlot(slot)->useCount++;  // a second load by name
    ReleaseTexture(slot);
    EXPECT_EQ(TextureLevelValid(slot, 0), 1);
    EXPECT_EQ(GetTextureSlot(slot)->useCount, 1);
    ReleaseTexture(slot);
    EXPECT_EQ(TextureLevelValid(slot, 0), 0);
    // The table entry is read directly, as the slot is no longer valid; both counts have to be
    // back at zero for its next use.
    EXPECT_EQ(RenderCore.slots[slot].levelCount, 0);
    EXPECT_EQ(RenderCore.slots[slot].useCount, 0);
    ReleaseTexture(slot);  // nothing left: nothing happens
    ReleaseTexture(-1);
    ReleaseTexture(100000);
}

TEST_F(RenderTest, ReusedSlotForgetsItsOldName)
{
    ASSERT_TRUE(Start(32, 32));
    int slot = SolidTexture(8, 8, 0x123456);
    ASSERT_GE(slot, 0);
    CopyString(GetTextureSlot(slot)->name, 32, "brick");
    EXPECT_EQ(FindTexture("brick"), slot);
    // Names are compared whole: neither a shorter beginning nor a longer name may match.
    EXPECT_EQ(FindTexture("bric"), -1);
    EXPECT_EQ(FindTexture("brick2"), -1);
    ReleaseTexture(slot);
    int reused = SolidTexture(8, 8, 0x654321);
    // The freed slot has to be the one handed out again, or the name check below would prove
    // nothing.
    EXPECT_EQ(reused, slot);
    EXPECT_EQ(FindTexture("brick"), -1) << "an unnamed texture must not answer to the old name";

    // Levels left behind when only level 0 was released do not join the next texture.
    ASSERT_EQ(CreateTextureLevel(reused, 1, 4, 4, 16, 0, 0), reused);
    // A slot counts as free once level 0 is gone, even while level 1 still holds a surface. The
    // next texture placed there must therefore drop that leftover, or it would count two levels.
    ReleaseTextureLevel(reused, 0);
    EXPECT_EQ(TextureLevelValid(reused, 1), 1);
    ASSERT_EQ(SolidTexture(8, 8, 0x111111), reused);
    EXPECT_EQ(TextureLevelCount(reused), 1);
    EXPECT_EQ(TextureLevelValid(reused, 1), 0);
}

// Slots are handed out from the lowest free index. 65 textures need indices 0 to 64, one more than
// the 64 slots of the first step, so the last creation enlarges the table to 128.
TEST_F(RenderTest, TableGrowsBy64AndKeepsItsSlots)
{
    ASSERT_TRUE(Start(32, 32));
    for (int i = 0; i < 65; i++) {
        ASSERT_EQ(CreateTextureLevel(-1, 0, 1, 1, 16, 0, 0), i);
    }
    EXPECT_EQ(RenderCore.slotCount, 128);
    // The textures made before the table grew must still be there under their old indices.
    for (int i = 0; i < 65; i++) {
        EXPECT_EQ(TextureLevelValid(i, 0), 1);
    }
    // The first unused slot of the added part has to start out empty.
    EXPECT_EQ(TextureLevelValid(65, 0), 0);
}

TEST_F(RenderTest, InvalidSlotsAndLevelsFailSoftly)
{
    ASSERT_TRUE(Start(32, 32));
    int slot = SolidTexture(8, 8, 0x808080);
    ASSERT_GE(slot, 0);
    struct Case {
        int slot, level;
    } bad[] = {{-1, 0}, {slot, -1}, {slot, 1}, {slot, MAX_TEXTURE_LEVELS}, {64, 0}, {1 << 30, 0}};
    for (const Case& c : bad) {
        SCOPED_TRACE(testing::Message() << c.slot << "/" << c.level);
        DDSURFACEDESC desc = {};
        // With the size filled in, a refused lock comes from the slot or level and not from a
        // malformed description.
        desc.dwSize = sizeof desc;
        float u, v;
        EXPECT_EQ(TextureLevelValid(c.slot, c.level), 0);
        EXPECT_EQ(GetTextureSurface(c.slot, c.level), nullptr);
        EXPECT_EQ(LockTextureLevel(c.slot, c.level, &desc), 0);
        EXPECT_EQ(UnlockTextureLevel(c.slot, c.level), 0);
        EXPECT_EQ(GetTextureLevelDesc(c.slot, c.level, &desc), 0);
        EXPECT_EQ(UploadTextureLevel(c.slot, c.level), 0);
        EXPECT_EQ(GetTextureHandle(c.slot, c.level), TEXTURE_HANDLE_FAILED);
        EXPECT_EQ(GetTextureScale(c.slot, c.level, &u, &v), 0);
        // This call returns nothing to compare; the check of the valid slot at the end of the test
        // shows that the bad releases left it alone.
        ReleaseTextureLevel(c.slot, c.level);
    }
    EXPECT_EQ(GetTextureSlot(-1), nullptr);
    // Slot 7 lies inside the table but was never used, which gives -1 and not a count of 0.
    EXPECT_EQ(TextureLevelCount(7), -1);
    // Levels beyond the nine, sizes below one and a new slot asked for a later level.
    EXPECT_EQ(CreateTextureLevel(slot, MAX_TEXTURE_LEVELS, 1, 1, 16, 0, 0), -1);
    EXPECT_EQ(CreateTextureLevel(-1, 0, 0, 8, 16, 0, 0), -1);
    EXPECT_EQ(CreateTextureLevel(-1, 0, 8, -8, 16, 0, 0), -1);
    EXPECT_EQ(CreateTextureLevel(-1, 2, 8, 8, 16, 0, 0), -1);
    EXPECT_EQ(CreateTextureLevel(5, 1, 8, 8, 16, 0, 0), -1) << "levels are added to valid slots only";
    EXPECT_EQ(TextureLevelValid(slot, 0), 1);
}

// A handle of 0 means "no texture" and differs from TEXTURE_HANDLE_FAILED, so with textures
// switched off drawing can go on untextured. No device copy is made either, as the memory count
// shows.
TEST_F(RenderTest, TexturesDisabledLeaveTheSceneUntextured)
{
    ASSERT_TRUE(Start(32, 32));
    ASSERT_EQ(ApplyRenderSettings(), 1);
    Settings.btexturesdisabled = 1;
    int slot = SolidTexture(8, 8, 0xFF0000);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(GetTextureHandle(slot, 0), 0u);
    EXPECT_EQ(SelectTexture(slot, 0), 0);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREHANDLE), 0u);
    EXPECT_EQ(DDTextureMemoryUsed(), 0u);
}

TEST_F(RenderTest, SelectTextureGoesThroughTheCache)
{
    ASSERT_TRUE(Start(32, 32));
    int slot = SolidTexture(8, 8, 0xFF0000);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(SelectTexture(slot, 0), 1);
    D3DTEXTUREHANDLE handle = GetTextureSlot(slot)->handle[0];
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREHANDLE), handle);
    // The result is 1 here just as for a real texture, so the render state has to be read to see
    // that none is selected.
    EXPECT_EQ(SelectTexture(slot, 3), 1) << "an invalid level selects no texture";
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREHANDLE), 0u);
    // A texture is selected again so that SelectNoTexture has something to clear.
    ASSERT_EQ(SelectTexture(slot, 0), 1);
    EXPECT_EQ(SelectNoTexture(), 1);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREHANDLE), 0u);
}

// Each 8-bit channel is cut or widened to the width of its mask by shifting, without rounding.
// 0xFF8040 in 5-6-5 gives 31, 32 and 8, that is 0xF800 + 0x0400 + 0x0008 = 0xFC08. One alpha bit
// is the top bit, so 0x80 sets it and 0x7F does not, and an empty mask drops its channel. Ten-bit
// channels get zeros below: 0xFF becomes 0x3FC, not 0x3FF.
TEST(ColorToPixel, PlacesEachChannelInItsMask)
{
    struct Case {
        DWORD r, g, b, a;
        uint32_t argb;
        uint32_t pixel;
    } cases[] = {
        {0xF800, 0x07E0, 0x001F, 0, 0xFFFF8040, 0xFC08},
        {0x7C00, 0x03E0, 0x001F, 0x8000, 0x80FF0000, 0xFC00},
        {0x7C00, 0x03E0, 0x001F, 0x8000, 0x7F0000FF, 0x001F},
        {0x0F00, 0x00F0, 0x000F, 0xF000, 0x12345678, 0x1357},
        {0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x12345678, 0x12345678},
        {0xFF0000, 0xFF00, 0xFF, 0, 0x12345678, 0x345678},
        {0xE0, 0x1C, 0x03, 0, 0xFFE0C0A0, 0xFA},
        {0x3FF00000, 0xFFC00, 0x3FF, 0, 0x00FF0080, 0x3FC00200},  // 10 bits a channel
    };
    for (const Case& c : cases) {
        DDSURFACEDESC desc = {};
        desc.ddpfPixelFormat.dwRBitMask = c.r;
        desc.ddpfPixelFormat.dwGBitMask = c.g;
        desc.ddpfPixelFormat.dwBBitMask = c.b;
        desc.ddpfPixelFormat.dwRGBAlphaBitMask = c.a;
        EXPECT_EQ(ColorToPixel(&desc, c.argb), c.pixel) << std::hex << c.argb;
    }
}

// The width is settled first and raises the setting, which then applies to the height. So a 4 x 2
// device with setting 0 ends at 4 x 4, while a 1 x 4 device with setting 1 keeps its width of 1,
// although the setting ends at 4. Square devices take the larger side for both.
TEST_F(RenderTest, MinimumTextureDimensionMeetsTheDeviceMinimums)
{
    struct Case {
        uint32_t setting;
        int deviceWidth, deviceHeight;
        bool square;
        int width, height;
        uint32_t raisedSetting;
    } cases[] = {
        {1, 1, 1, false, 1, 1, 1},
        {8, 1, 1, false, 8, 8, 8},
        {0, 4, 2, false, 4, 4, 4},
        {1, 1, 4, false, 1, 4, 4},
        {1, 1, 4, true, 4, 4, 4},
        {1, 2, 8, false, 2, 8, 8},
        {1, 2, 8, true, 8, 8, 8},
        {0xFFFFFFFF, 1, 1, false, 2048, 2048, 16384},  // never beyond what the device holds
    };
    ASSERT_TRUE(Start(32, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " on " << c.deviceWidth << "x" << c.deviceHeight);
        Settings.mintexturedim = c.setting;
        // SetMinTextureDim reads these fields and writes its result back into them, so each case
        // has to set them again.
        RenderCore.minTextureWidth = c.deviceWidth;
        RenderCore.minTextureHeight = c.deviceHeight;
        RenderCore.squareTextures = c.square;
        SetMinTextureDim();
        EXPECT_EQ(RenderCore.minTextureWidth, c.width);
        EXPECT_EQ(RenderCore.minTextureHeight, c.height);
        EXPECT_EQ(Settings.mintexturedim, c.raisedSetting);
    }
    RenderCore.squareTextures = false;
    // The last case's minimum of 2048 is still in force, so even a 3 x 3 picture gets a surface
    // that wide.
    int slot = CreateTextureLevel(-1, 0, 3, 3, 16, 0, 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(LevelDesc(slot, 0).dwWidth, 2048u);
}

// A texture repainted after it was drawn shows its new picture once uploaded, also after its
// device copy was lost.
TEST_F(RenderTest, UploadBringsTheDeviceCopyUpToDate)
{
    ASSERT_TRUE(Start(16, 16));
    ASSERT_EQ(ApplyRenderSettings(), 1);
    int slot = SolidTexture(16, 16, 0x0000FF);
    ASSERT_GE(slot, 0);
    // An ASSERT in here leaves just the lambda; the pixel checks after each call are what show a
    // frame that failed.
    auto draw = [&] {
        ASSERT_EQ(BeginScene(), 1);
        ASSERT_EQ(DrawScreenQuad(slot, 0, 0, 16, 0.5f, 16, 16, 0xFFFFFFFF), 1);
        ASSERT_EQ(EndScene(), 1);
    };
    draw();
    EXPECT_EQ(Pixel(8, 8), 0x0000FFu);
    // Painting changes the system surface. If the device copy were the same surface, the repaint
    // below would show without an upload and the test would prove nothing.
    EXPECT_NE(GetTextureSlot(slot)->deviceSurface[0], GetTextureSlot(slot)->systemSurface[0]);

    ASSERT_TRUE(PaintLevel(slot, 0, [](int, int) { return 0xFF00FF00u; }));
    ASSERT_EQ(UploadTextureLevel(slot, 0), 1);
    draw();
    EXPECT_EQ(Pixel(8, 8), 0x00FF00u);

    // The new picture is painted before the loss, so the upload has to rebuild the device copy
    // from system memory.
    ASSERT_TRUE(PaintLevel(slot, 0, [](int, int) { return 0xFFFF0000u; }));
    DDMarkSurfacesLost();
    ASSERT_TRUE(SUCCEEDED(primary->Restore()));
    ASSERT_TRUE(SUCCEEDED(backBuffer->Restore()));
    ASSERT_EQ(UploadTextureLevel(slot, 0), 1) << "a lost device copy is made afresh";
    // No EndScene follows, because a result of 0 means that no scene was opened; the next frame
    // has to begin normally.
    ASSERT_EQ(BeginScene(), 0) << "the lost z-buffer is restored and the frame skipped";
    draw();
    EXPECT_EQ(Pixel(8, 8), 0xFF0000u);
}

namespace {

// Video memory for exactly two of the three 64 x 64 32-bit textures of the eviction tests.
constexpr int EVICTION_SIDE = 64;
// Indexed like the slots, and all different from the magenta background, so a pixel that was not
// drawn cannot pass for a texture's.
constexpr uint32_t EVICTION_COLOURS[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// Starts a device with room for two textures and creates three, which take up video memory when
// they are drawn. Tests pass ticks to DrawFrame to set the order of last use, then check the
// picture with ExpectShown and what stayed in video memory with Resident.
class EvictionTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // One texture takes 64 * 64 * 4 = 16384 bytes and the budget is two and a half times that,
        // 40960. Two need 32768 and fit; a third would bring the total to 49152.
        std::string budget = std::to_string(EVICTION_SIDE * EVICTION_SIDE * 4 * 5 / 2);
        // The variable has to be set before Start for the budget to apply to this device, and it
        // is removed right after so that later tests do not inherit it.
        setenv("KELVO_TEXTURE_MEMORY", budget.c_str(), 1);
        ASSERT_TRUE(Start(EVICTION_SIDE * 3, EVICTION_SIDE, DEVICE_TYPE_HARDWARE));
        unsetenv("KELVO_TEXTURE_MEMORY");
        ASSERT_EQ(ApplyRenderSettings(), 1);
        for (int i = 0; i < 3; i++) {
            slots[i] = SolidTexture(EVICTION_SIDE, EVICTION_SIDE, EVICTION_COLOURS[i]);
            ASSERT_GE(slots[i], 0);
        }
    }

    void TearDown() override
    {
        // Needed again here because a failed Start leaves SetUp before the variable is removed.
        unsetenv("KELVO_TEXTURE_MEMORY");
        RenderTest::TearDown();
    }

    // One frame at the given tick drawing the textures listed, each in its third of the target.
    void DrawFrame(uint32_t tick, std::initializer_list<int> which)
    {
        // The tick is what marks a texture as recently used, so it must be set before anything is
        // drawn.
        Clock.tickTime = tick;
        FillBackBuffer(0xFF00FF);
        ASSERT_EQ(ClearViewport(D3DCLEAR_ZBUFFER), 1);
        ASSERT_EQ(BeginScene(), 1);
        for (int i : which) {
            EXPECT_EQ(DrawScreenQuad(slots[i], 0, static_cast<float>(EVICTION_SIDE * i), EVICTION_SIDE, 0.5f,
                                     EVICTION_SIDE, EVICTION_SIDE, 0xFFFFFFFF),
                      1);
            // Checked right after the draw, since a later texture in the same frame may push this
            // one out again.
            EXPECT_NE(GetTextureSlot(slots[i])->handle[0], 0u) << "texture " << i << " could not be made resident";
        }
        ASSERT_EQ(EndScene(), 1);
        EXPECT_LE(DDTextureMemoryUsed(), DDTextureMemoryBudget());
    }

    // Every pixel of the texture's third shows its colour.
    void ExpectShown(int i)
    {
        std::vector<uint32_t> pixels = ReadBackBuffer();
        int wrong = 0;
        for (int y = 0; y < EVICTION_SIDE; y++) {
            for (int x = EVICTION_SIDE * i; x < EVICTION_SIDE * (i + 1); x++) {
                // Mismatches are counted so that a missing texture gives one message and not up to
                // 4096. A row is three textures wide, hence the factor 3.
                wrong += pixels[static_cast<size_t>(y) * EVICTION_SIDE * 3 + x] != EVICTION_COLOURS[i];
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels of texture " << i << " not shown";
    }

    // Eviction clears the handle, so a handle other than 0 means that the device copy exists.
    bool Resident(int i) { return GetTextureSlot(slots[i])->handle[0] != 0; }

    int slots[3] = {-1, -1, -1};
};

} // namespace

// With three textures per frame and room for two, something is evicted while the scene is open. In
// the first frame 0 and 1 both carry tick 2000 when 2 needs room, and the tie has to fall on 0.
// What 0 had already drawn must still appear, although its device copy is gone by the end of the
// frame.
TEST_F(EvictionTest, ThreeTexturesInRoomForTwoAllShowEveryFrame)
{
    for (uint32_t frame = 0; frame < 4; frame++) {
        SCOPED_TRACE(frame);
        DrawFrame(2000 + 50 * frame, {0, 1, 2});
        for (int i = 0; i < 3; i++) {
            ExpectShown(i);
        }
        // Drawn in the order 0, 1, 2, the first one drawn is always the one that had to go.
        EXPECT_FALSE(Resident(0));
        EXPECT_TRUE(Resident(1));
        EXPECT_TRUE(Resident(2));
    }
}

TEST_F(EvictionTest, TheLeastRecentlyUsedTextureGoesFirst)
{
    DrawFrame(2000, {0, 1});
    // Drawing 1 alone makes it newer than 0 (2050 against 2000); without this frame the two would
    // tie.
    DrawFrame(2050, {1});
    DrawFrame(2100, {2});  // room for one more: texture 0 was drawn longest ago
    ExpectShown(2);
    EXPECT_FALSE(Resident(0));
    EXPECT_TRUE(Resident(1));
    EXPECT_TRUE(Resident(2));

    // Texture 1 was last drawn at 2050 and 2 at 2100, so 1 makes way for the returning 0.
    DrawFrame(2150, {0});  // now 1 is the oldest
    ExpectShown(0);
    EXPECT_TRUE(Resident(0));
    EXPECT_FALSE(Resident(1));
    EXPECT_TRUE(Resident(2));
}

TEST_F(EvictionTest, ATextureLargerThanVideoMemoryFailsCleanly)
{
    // This needs 256 * 256 * 4 = 262144 bytes against a budget of 40960. Creating it still
    // succeeds, because that takes system memory.
    int huge = SolidTexture(256, 256, 0xFFFFFF);
    ASSERT_GE(huge, 0);
    DrawFrame(2000, {0, 1});
    // The scene is opened first so that the eviction happens in the middle of a frame, where it
    // has to close the scene and open it again.
    ASSERT_EQ(BeginScene(), 1);
    EXPECT_EQ(GetTextureHandle(huge, 0), TEXTURE_HANDLE_FAILED);
    EXPECT_EQ(SelectTexture(huge, 0), 0);
    EXPECT_EQ(EndScene(), 1) << "the scene is open again after the failed eviction";
    EXPECT_EQ(DDTextureMemoryUsed(), 0u) << "everything was given up trying";
}

// Device set-up and teardown on the real stand-ins: device choice by mask, limits, z-buffer,
// viewport and clip volume, tables, the game callbacks and rebuilds.
#include "render_fixture.h"

#include <cstring>

using render_testing::BOTH_DEVICES;
using render_testing::RenderTest;

namespace {

// Finds an enumerated device by its GUID, or returns null. The pointer leads into the shared list
// itself, so a test can alter the entry before a start and see the effect.
Direct3DDeviceInfo* ListedDevice(const GUID& guid)
{
    for (int i = 0; i < Direct3DDeviceCount(); i++) {
        if (IsEqualGUID(Direct3DDevices()[i].guid, guid)) {
            return &Direct3DDevices()[i];
        }
    }
    return nullptr;
}

// GetAttachedSurface adds a reference to the surface it returns, so the caller must release it.
// Null means that no z-buffer is attached.
IDirectDrawSurface* AttachedZBuffer(IDirectDrawSurface* target)
{
    DDSCAPS caps = {DDSCAPS_ZBUFFER};
    IDirectDrawSurface* z = nullptr;
    return SUCCEEDED(target->GetAttachedSurface(&caps, &z)) ? z : nullptr;
}

} // namespace

TEST(DeviceList, EnumeratesBothStandInDevicesWithTheirDescriptions)
{
    ASSERT_EQ(EnumDirect3DDevicesOf(nullptr), 1);
    ASSERT_EQ(Direct3DDeviceCount(), 2);
    const Direct3DDeviceInfo* hal = ListedDevice(IID_IDirect3DHALDevice);
    const Direct3DDeviceInfo* rgb = ListedDevice(IID_IDirect3DRGBDevice);
    ASSERT_NE(hal, nullptr);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(hal, &Direct3DDevices()[0]) << "EnumDevices order is kept";
    // A device fills one of the two descriptions, and a nonzero colour model marks which: the HAL
    // device uses hardwareDesc, the RGB device leaves that at 0 and uses softwareDesc.
    EXPECT_NE(hal->hardwareDesc.dcmColorModel, 0u);
    EXPECT_EQ(rgb->hardwareDesc.dcmColorModel, 0u);
    EXPECT_NE(rgb->softwareDesc.dcmColorModel, 0u);
    EXPECT_GT(std::strlen(hal->description) + std::strlen(hal->name), 0u);

    // This GUID belongs to no display driver, so nothing can be enumerated for it.
    GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(EnumDirect3DDevicesOf(&unknown), 0);
    EXPECT_EQ(Direct3DDeviceCount(), 2) << "a failed enumeration keeps the list";
}

TEST(DeviceList, MaskNeedsOneOfTheFourDeviceBits)
{
    EXPECT_EQ(SetDeviceTypeMask(DEVICE_TYPE_RGB), 1);
    EXPECT_EQ(SetDeviceTypeMask(0), 0);
    // 0x10 lies just above the four device bits. Alone it is refused like 0, but beside a valid
    // bit, as in the next call, it does no harm.
    EXPECT_EQ(SetDeviceTypeMask(0x10), 0);
    EXPECT_EQ(SetDeviceTypeMask(DEVICE_TYPE_RAMP | 0x10), 1);
    // The mask outlives the test, so the last call leaves both devices allowed.
    EXPECT_EQ(SetDeviceTypeMask(BOTH_DEVICES), 1);
}

// Runs a complete start and stop for three masks and reads the results back from the device, so
// that state left by one round would show in the next.
TEST_F(RenderTest, SetUpOn640x480)
{
    // Pairs a mask with the device it must choose and the kind of memory the z-buffer must lie in.
    struct Case {
        uint32_t mask;
        const GUID* device;
        bool hardware;
        DWORD zCaps;
    } cases[] = {
        {BOTH_DEVICES, &IID_IDirect3DHALDevice, true, DDSCAPS_VIDEOMEMORY},
        {DEVICE_TYPE_HARDWARE, &IID_IDirect3DHALDevice, true, DDSCAPS_VIDEOMEMORY},
        {DEVICE_TYPE_RGB | DEVICE_TYPE_MMX | DEVICE_TYPE_RAMP, &IID_IDirect3DRGBDevice, false, DDSCAPS_SYSTEMMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        ASSERT_TRUE(Start(640, 480, c.mask));
        const RenderCoreState& rc = RenderCore;
        ASSERT_NE(ChosenDirect3DDevice(), nullptr);
        EXPECT_TRUE(IsEqualGUID(ChosenDirect3DDevice()->guid, *c.device));
        EXPECT_EQ(rc.hardware, c.hardware);
        // Both stand-in devices allow 1 to 2048; only the hardware one chains mip levels.
        EXPECT_EQ(rc.minTextureWidth, 1);
        EXPECT_EQ(rc.minTextureHeight, 1);
        EXPECT_EQ(rc.maxTextureWidth, 2048);
        EXPECT_EQ(rc.maxTextureHeight, 2048);
        EXPECT_EQ(rc.mipCapable, c.hardware);
        EXPECT_FALSE(rc.squareTextures);

        IDirectDrawSurface* z = AttachedZBuffer(backBuffer);
        ASSERT_NE(z, nullptr);
        DDSURFACEDESC zd = {};
        zd.dwSize = sizeof zd;
        ASSERT_TRUE(SUCCEEDED(z->GetSurfaceDesc(&zd)));
        z->Release();
        EXPECT_EQ(zd.dwWidth, 640u);
        EXPECT_EQ(zd.dwHeight, 480u);
        const Direct3DDeviceInfo* chosen = ChosenDirect3DDevice();
        DWORD offered = (c.hardware ? chosen->hardwareDesc : chosen->softwareDesc).dwDeviceZBufferBitDepth;
        // The deepest buffer the device offers is expected, so an offer of 16 and 24 bits without
        // 32 gives 24.
        DWORD deepest = (offered & DDBD_32) ? 32 : (offered & DDBD_24) ? 24 : 16;
        EXPECT_EQ(zd.dwZBufferBitDepth, deepest);
        EXPECT_TRUE(zd.ddsCaps.dwCaps & c.zCaps);

        IDirect3DViewport2* current = nullptr;
        ASSERT_TRUE(SUCCEEDED(rc.device->GetCurrentViewport(&current)));
        EXPECT_EQ(current, rc.viewport);
        // GetCurrentViewport adds a reference, which has to be given back or the viewport would
        // outlive the teardown.
        current->Release();
        D3DVIEWPORT2 vp = {};
        vp.dwSize = sizeof vp;
        ASSERT_TRUE(SUCCEEDED(rc.viewport->GetViewport2(&vp)));
        EXPECT_EQ(vp.dwWidth, 640u);
        EXPECT_EQ(vp.dwHeight, 480u);
        EXPECT_FLOAT_EQ(vp.dvClipX, -1.0f);
        EXPECT_FLOAT_EQ(vp.dvClipWidth, 2.0f);
        // The clip volume is 2 wide and keeps the screen's shape: 2 * 480 / 640 is a height of
        // 1.5, with its top edge at 0.75.
        EXPECT_FLOAT_EQ(vp.dvClipY, 0.75f);
        EXPECT_FLOAT_EQ(vp.dvClipHeight, 1.5f);
        EXPECT_FLOAT_EQ(vp.dvMinZ, 0.0f);
        EXPECT_FLOAT_EQ(vp.dvMaxZ, 1.0f);

        Matrix4 m;
        ASSERT_TRUE(SUCCEEDED(rc.device->GetTransform(D3DTRANSFORMSTATE_PROJECTION, &m)));
        // With row vectors this gives a depth of z - 1 and a w of z. A point at z = 1 lands on 0,
        // one at z = 2 on 1/2, and the depth nears 1 as the distance grows.
        Matrix4 projection = {};
        projection.m[0][0] = 2.0f;
        projection.m[1][1] = 2.0f;
        projection.m[2][2] = 1.0f;
        projection.m[2][3] = 1.0f;
        projection.m[3][2] = -1.0f;
        EXPECT_EQ(std::memcmp(&m, &projection, sizeof m), 0);
        ASSERT_TRUE(SUCCEEDED(rc.device->GetTransform(D3DTRANSFORMSTATE_WORLD, &m)));
        EXPECT_EQ(std::memcmp(&m, &IdentityMatrix, sizeof m), 0);
        ASSERT_TRUE(SUCCEEDED(rc.device->GetTransform(D3DTRANSFORMSTATE_VIEW, &m)));
        EXPECT_EQ(std::memcmp(&m, &IdentityMatrix, sizeof m), 0);

        EXPECT_EQ(rc.textureFormatCount, 6);
        EXPECT_EQ(rc.slotCount, 64);
        EXPECT_EQ(rc.materialCount, 16);
        // The value -1 marks a state that has not been sent yet, so the first request for it goes
        // to the device.
        for (int32_t v : rc.renderStates) {
            EXPECT_EQ(v, -1);
        }
        for (int32_t v : rc.lightStates) {
            EXPECT_EQ(v, -1);
        }
        EXPECT_EQ(TextureLevelValid(0, 0), 0) << "the probe texture is released";
        Stop();
    }
}

TEST_F(RenderTest, PreviewMaskNeverMakesTheHardwareDevice)
{
    ASSERT_TRUE(MakeSurfaces(64, 64));
    ASSERT_EQ(EnumDirect3DDevicesOf(nullptr), 1);
    // A device that was made answers its capabilities into its entry; the hardware one must not.
    Direct3DDeviceInfo* hal = ListedDevice(IID_IDirect3DHALDevice);
    ASSERT_NE(hal, nullptr);
    // Enumeration has filled this description, so it is cleared first; a size that is still 0
    // after the start shows that the hardware device was not made.
    std::memset(&hal->hardwareDesc, 0, sizeof hal->hardwareDesc);
    SetDeviceTypeMask(DEVICE_TYPE_RGB);
    ASSERT_EQ(StartDevice(directDraw, primary, backBuffer, nullptr, nullptr), 1);
    EXPECT_TRUE(IsEqualGUID(ChosenDirect3DDevice()->guid, IID_IDirect3DRGBDevice));
    EXPECT_EQ(hal->hardwareDesc.dwSize, 0u);

    // The software device draws from the source copies: nothing goes to video memory.
    int slot = SolidTexture(32, 32, 0x00FF00);
    ASSERT_GE(slot, 0);
    EXPECT_NE(GetTextureHandle(slot, 0), TEXTURE_HANDLE_FAILED);
    // Both pointers name the same surface, so getting a handle made no second copy.
    EXPECT_EQ(RenderCore.slots[slot].deviceSurface[0], RenderCore.slots[slot].systemSurface[0]);
    EXPECT_EQ(DDTextureMemoryUsed(), 0u);
}

TEST_F(RenderTest, HardwareOnlyMaskFailsWithoutTheHardwareDevice)
{
    ASSERT_TRUE(MakeSurfaces(64, 64));
    ASSERT_EQ(EnumDirect3DDevicesOf(nullptr), 1);
    // As on a machine whose display has no 3D hardware: the device is not in the list.
    Direct3DDeviceInfo* hal = ListedDevice(IID_IDirect3DHALDevice);
    ASSERT_NE(hal, nullptr);
    // With another GUID the entry no longer matches the HAL device, and the RGB entry is ruled out
    // by the mask.
    hal->guid = GUID{};
    SetDeviceTypeMask(DEVICE_TYPE_HARDWARE);
    EXPECT_EQ(StartDevice(directDraw, primary, backBuffer, nullptr, nullptr), 0);
    EXPECT_EQ(RenderCore.device, nullptr);
    // What the failed start made is released by the teardown that follows (checked by the
    // leak checker of the sanitizer build).
}

TEST_F(RenderTest, AHardwareDeviceThatCannotBeMadeFallsBackOrFails)
{
    // Makes creation of the HAL device fail although it is listed; the 0 refuses no render state.
    // The refusal outlasts Stop, so the second start meets it too.
    D3DSetRefusals(&IID_IDirect3DHALDevice, static_cast<D3DRENDERSTATETYPE>(0));
    ASSERT_TRUE(Start(64, 64, BOTH_DEVICES));
    EXPECT_TRUE(IsEqualGUID(ChosenDirect3DDevice()->guid, IID_IDirect3DRGBDevice));
    EXPECT_FALSE(RenderCore.hardware);
    Stop();
    EXPECT_FALSE(Start(64, 64, DEVICE_TYPE_HARDWARE));
    EXPECT_EQ(RenderCore.device, nullptr);
}

// SceneEnd clears up after each failed start, and the last start must then succeed with the same
// surfaces.
TEST_F(RenderTest, StartFailsWithoutDirectDrawOrSurfaces)
{
    ASSERT_TRUE(MakeSurfaces(64, 64));
    ASSERT_EQ(EnumDirect3DDevicesOf(nullptr), 1);
    EXPECT_EQ(StartDevice(nullptr, primary, backBuffer, nullptr, nullptr), 0);
    SceneEnd();
    EXPECT_EQ(StartDevice(directDraw, primary, nullptr, nullptr, nullptr), 0);
    SceneEnd();
    EXPECT_EQ(StartDevice(directDraw, primary, backBuffer, nullptr, nullptr), 1);
}

// Teardown may run twice with nothing to release. Without a device the calls report failure in
// their own way: 0 where success is 1, and -1 where an index is expected.
TEST_F(RenderTest, TeardownToleratesASceneThatNeverStarted)
{
    SceneEnd();
    SceneEnd();
    EXPECT_EQ(BeginScene(), 0);
    EXPECT_EQ(SetRenderState(D3DRENDERSTATE_ZENABLE, 1), 0);
    EXPECT_EQ(CreateTextureLevel(-1, 0, 8, 8, 16, 0, 0), -1);
    EXPECT_EQ(CreateMaterial(nullptr), -1);
    EXPECT_EQ(ClearViewport(D3DCLEAR_TARGET), 0);
}

TEST_F(RenderTest, RebuildStartsFromEmptyTables)
{
    ASSERT_TRUE(Start(64, 64));
    int slot = SolidTexture(16, 16, 0xFF0000);
    ASSERT_GE(slot, 0);
    CopyString(GetTextureSlot(slot)->name, sizeof GetTextureSlot(slot)->name, "brick");
    // Creating the texture counts as one use, so this makes three. A teardown that dropped a
    // single use would leave the texture and its video memory behind.
    GetTextureSlot(slot)->useCount += 2;  // loaded three times by name
    ASSERT_NE(GetTextureHandle(slot, 0), TEXTURE_HANDLE_FAILED);
    EXPECT_GT(DDTextureMemoryUsed(), 0u);
    D3DMATERIAL m = {};
    m.dwSize = sizeof m;
    ASSERT_EQ(CreateMaterial(&m), 0);
    LightRecord light = {};
    ASSERT_EQ(AppendStaticLight(&light), 1);

    // The stop has to empty the texture, material and light tables; the second start then looks
    // for the old entries by name, by index and by count.
    Stop();
    EXPECT_EQ(DDTextureMemoryUsed(), 0u) << "every use of a shared texture goes at teardown";
    ASSERT_TRUE(Start(64, 64));
    EXPECT_EQ(FindTexture("brick"), -1);
    EXPECT_EQ(MaterialValid(0), 0);
    LightRecord* lights = nullptr;
    EXPECT_EQ(GetStaticLights(&lights), 0);
}

namespace {

// Shared by the two callbacks and the test, because the callbacks take no arguments and have no
// other way to report.
struct CallbackLog {
    int starts;
    int ends;
    int startResult;
    int slotMadeAtStart;
    int slotValidAtEnd;
} Log;

int RecordGameStart()
{
    Log.starts++;
    // The game starts on a complete device: textures and materials can be made.
    Log.slotMadeAtStart = CreateTextureLevel(-1, 0, 8, 8, 16, 0, 0);
    // The test chooses this result; 0 makes the whole start fail.
    return Log.startResult;
}

int RecordGameEnd()
{
    // Looks at the texture made by the start callback while teardown is running, which shows
    // whether the tables still exist at this point.
    Log.ends++;
    Log.slotValidAtEnd = TextureLevelValid(Log.slotMadeAtStart, 0);
    return 1;
}

} // namespace

TEST_F(RenderTest, GameCallbacksEndTheStartAndBeginTheTeardown)
{
    for (int startResult : {1, 0}) {
        SCOPED_TRACE(startResult);
        // The slot fields begin at -1, so a callback that did not run cannot satisfy the checks
        // below.
        Log = CallbackLog{0, 0, startResult, -1, -1};
        SetGameCallbacks(RecordGameStart, RecordGameEnd);
        EXPECT_EQ(Start(64, 64), startResult == 1);
        EXPECT_EQ(Log.starts, 1);
        EXPECT_GE(Log.slotMadeAtStart, 0);
        Stop();
        // The end callback runs once even when the start callback returned 0, so a game that
        // refuses to start still gets the chance to clean up.
        EXPECT_EQ(Log.ends, 1);
        EXPECT_EQ(Log.slotValidAtEnd, 1) << "the game ends before the tables go";
    }
}

// The engine façade on the real stand-ins: state caches, materials, static lights, matrices,
// the scene bracket, the screen-space draws and the render settings.
#include "render_fixture.h"

#include <cmath>
#include <cstring>

using render_testing::LevelDesc;
using render_testing::RenderTest;

// Changes device states directly, past the cache. When a repeated request then leaves the device's
// value as it is, the cache has answered it; when the value changes, the request was sent.
TEST_F(RenderTest, RenderStateIsSentOnceAndAgainAfterARefusal)
{
    ASSERT_TRUE(Start(16, 16));
    ASSERT_EQ(SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME), 1);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FILLMODE), static_cast<uint32_t>(D3DFILL_WIREFRAME));
    // Changed behind the cache's back: the same request is answered by the cache alone.
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_POINT)));
    EXPECT_EQ(SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME), 1);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FILLMODE), static_cast<uint32_t>(D3DFILL_POINT));
    EXPECT_EQ(SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID), 1);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FILLMODE), static_cast<uint32_t>(D3DFILL_SOLID));

    // A refusal is not remembered: the same request goes to the device again.
    D3DSetRefusals(nullptr, D3DRENDERSTATE_ZFUNC);
    EXPECT_EQ(SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_GREATER), 0);
    D3DSetRefusals(nullptr, static_cast<D3DRENDERSTATETYPE>(0));
    // A result of 1 is not enough here, since a cache that had kept the refused value would also
    // return it. Reading the device state next shows that the request was sent.
    EXPECT_EQ(SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_GREATER), 1);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_ZFUNC), static_cast<uint32_t>(D3DCMP_GREATER));
    auto none = static_cast<D3DRENDERSTATETYPE>(0);
    // State 0 is not a render state. The request fails, and the cache entry at index 0 must stay
    // unset rather than take the 5.
    EXPECT_EQ(SetRenderState(none, 5), 0);
    EXPECT_EQ(RenderCore.renderStates[0], -1);
    // States beyond the cache still reach the device, uncached.
    EXPECT_EQ(SetRenderState(static_cast<D3DRENDERSTATETYPE>(200), 1), 0);

    auto noLight = static_cast<D3DLIGHTSTATETYPE>(0);
    EXPECT_EQ(SetLightState(noLight, 5), 0);
    // Asked twice on purpose: had the first refusal been cached, the second request would match
    // the cache and report success.
    EXPECT_EQ(SetLightState(noLight, 5), 0);
    ASSERT_EQ(SetLightState(D3DLIGHTSTATE_FOGMODE, D3DFOG_EXP), 1);
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->SetLightState(D3DLIGHTSTATE_FOGMODE, D3DFOG_LINEAR)));
    EXPECT_EQ(SetLightState(D3DLIGHTSTATE_FOGMODE, D3DFOG_EXP), 1);
    // The device still has the linear mode set directly above, so light states are answered from
    // their cache in the same way.
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_FOGMODE), static_cast<uint32_t>(D3DFOG_LINEAR));

    SetAmbientState(0x102030);
    EXPECT_EQ(GetAmbientLight(), 0x102030u);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_AMBIENT), 0x102030u);
}

// Creates 17 materials, one more than the first block holds, and checks that the records survive
// the growth of the table.
TEST_F(RenderTest, MaterialTableGrowsBySixteenAndKeepsItsRecords)
{
    ASSERT_TRUE(Start(16, 16));
    D3DMATERIAL d3d = {};
    d3d.dwSize = sizeof d3d;
    Material* base = nullptr;
    for (int i = 0; i < 17; i++) {
        // The red value marks each Direct3D material with its index, which is how the last check
        // tells that record 5 kept its own.
        d3d.diffuse.r = static_cast<float>(i);
        ASSERT_EQ(CreateMaterial(&d3d), i);
        // The table may move when it grows, so the base pointer is fetched again after every
        // creation.
        GetMaterials(&base);
        std::snprintf(base[i].name, sizeof base[i].name, "m%d", i);
        base[i].textureSlot = 100 + i;
        CopyString(base[i].textureName, sizeof base[i].textureName, "a-rather-long-texture-name.bmp");
    }
    // The returned count is the table's size, not the number of materials in use: two blocks of 16
    // for 17 records.
    EXPECT_EQ(GetMaterials(&base), 32);
    for (int i = 0; i < 17; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "m%d", i);
        EXPECT_EQ(FindMaterial(name), i);
        EXPECT_EQ(MaterialTextureSlot(i), 100 + i);
        EXPECT_EQ(base[i].handle, 0u) << "handles come with the first selection";
    }
    // Index 17 lies inside the table but is free, while -1 and 32 lie outside it. The three must
    // be told apart from a material in the same way.
    EXPECT_EQ(MaterialValid(17), 0);
    EXPECT_EQ(MaterialValid(-1), 0);
    EXPECT_EQ(MaterialValid(32), 0);
    EXPECT_EQ(MaterialTextureSlot(17), -1);
    EXPECT_EQ(FindMaterial("m17"), -1);
    // A name that is the beginning of stored names must not match; the comparison takes the whole
    // name.
    EXPECT_EQ(FindMaterial("m"), -1);

    char text[8];
    EXPECT_EQ(MaterialTextureName(3, text, sizeof text), 1);
    // Seven characters and the terminator fill the eight bytes.
    EXPECT_STREQ(text, "a-rathe") << "cut to the caller's buffer";
    EXPECT_EQ(MaterialTextureName(17, text, sizeof text), 0);

    D3DMATERIAL back = {};
    back.dwSize = sizeof back;
    // Read back through the interface after the growth, so a record that had lost or swapped its
    // material would show another red value.
    ASSERT_TRUE(SUCCEEDED(base[5].materialInterface->GetMaterial(&back)));
    EXPECT_EQ(back.diffuse.r, 5.0f) << "each record keeps its own Direct3D material";
}

// The handle is 0 until the first selection asks Direct3D for it; later selections and the
// background reuse the stored one.
TEST_F(RenderTest, SelectingAMaterialFetchesItsHandleOnce)
{
    ASSERT_TRUE(Start(16, 16));
    D3DMATERIAL d3d = {};
    d3d.dwSize = sizeof d3d;
    int index = CreateMaterial(&d3d);
    ASSERT_EQ(index, 0);
    Material* base = nullptr;
    GetMaterials(&base);
    ASSERT_EQ(SelectMaterial(index), 1);
    D3DMATERIALHANDLE handle = base[index].handle;
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_MATERIAL), handle);
    EXPECT_EQ(SelectNoMaterial(), 1);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_MATERIAL), 0u);
    // Selecting again after the selection was cleared must give the same handle.
    ASSERT_EQ(SelectMaterial(index), 1);
    EXPECT_EQ(base[index].handle, handle);
    // Index 1 holds no material, so both the selection and the background refuse it.
    EXPECT_EQ(SelectMaterial(1), 0);
    EXPECT_EQ(SetBackgroundMaterial(1), 0);

    ASSERT_EQ(SetBackgroundMaterial(index), 1);
    D3DMATERIALHANDLE background = 0;
    BOOL valid = FALSE;
    ASSERT_TRUE(SUCCEEDED(RenderCore.viewport->GetBackground(&background, &valid)));
    // The viewport must have been given the handle the selection already fetched, not a second
    // one.
    EXPECT_EQ(background, handle);
}

TEST_F(RenderTest, StaticLightsStopAt127WithLinearFalloff)
{
    ASSERT_TRUE(Start(16, 16));
    LightRecord light = {};
    CopyString(light.name, sizeof light.name, "lamp");
    light.lightFlags = 1;
    light.d3dLight.dwSize = sizeof light.d3dLight;
    light.d3dLight.dltType = D3DLIGHT_POINT;
    light.d3dLight.dvRange = 42.0f;
    light.d3dLight.dvAttenuation0 = 3.0f;
    light.d3dLight.dvAttenuation1 = 4.0f;
    light.d3dLight.dvAttenuation2 = 5.0f;
    for (int i = 0; i < MAX_STATIC_LIGHTS; i++) {
        // Numbers the records, so the check of record 126 shows that the last one accepted was
        // stored in the last place.
        light.flashSteps = i;
        ASSERT_EQ(AppendStaticLight(&light), 1);
    }
    // The table holds 127 lights; one more is refused and the stored ones stay.
    EXPECT_EQ(AppendStaticLight(&light), 0);
    LightRecord* stored = nullptr;
    ASSERT_EQ(GetStaticLights(&stored), 127);
    EXPECT_STREQ(stored[126].name, "lamp");
    EXPECT_EQ(stored[126].flashSteps, 126);
    EXPECT_EQ(stored[126].d3dLight.dvRange, 42.0f);
    // The falloff given as 3, 4, 5 is replaced by 0, 1, 0, which leaves the term that grows with
    // distance. The range of 42 is kept as it was given.
    EXPECT_EQ(stored[0].d3dLight.dvAttenuation0, 0.0f);
    EXPECT_EQ(stored[0].d3dLight.dvAttenuation1, 1.0f);
    EXPECT_EQ(stored[0].d3dLight.dvAttenuation2, 0.0f);
    EXPECT_EQ(light.d3dLight.dvAttenuation1, 4.0f) << "the caller's record is left alone";
}

// A matrix is held twice, in the engine's copy and in the device, and both must equal the one
// passed in.
TEST_F(RenderTest, WorldAndViewMatricesAreKeptAndSent)
{
    ASSERT_TRUE(Start(16, 16));
    Matrix4 world = TranslationMatrix(1, 2, 3);
    Matrix4 view = RotY(0.5f);
    ASSERT_EQ(SetWorldMatrix(&world), 1);
    ASSERT_EQ(SetViewMatrix(&view), 1);
    EXPECT_EQ(std::memcmp(GetWorldMatrix(), &world, sizeof world), 0);
    EXPECT_EQ(std::memcmp(GetViewMatrix(), &view, sizeof view), 0);
    Matrix4 sent;
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->GetTransform(D3DTRANSFORMSTATE_WORLD, &sent)));
    EXPECT_EQ(std::memcmp(&sent, &world, sizeof world), 0);
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->GetTransform(D3DTRANSFORMSTATE_VIEW, &sent)));
    EXPECT_EQ(std::memcmp(&sent, &view, sizeof view), 0);
}

TEST_F(RenderTest, ClearViewportPaintsTheBackgroundMaterial)
{
    ASSERT_TRUE(Start(24, 12));
    D3DMATERIAL d3d = {};
    d3d.dwSize = sizeof d3d;
    d3d.diffuse = D3DCOLORVALUE{1.0f, 0.5f, 0.0f, 1.0f};
    int index = CreateMaterial(&d3d);
    ASSERT_EQ(SetBackgroundMaterial(index), 1);
    // A colour unlike the material's, so a pixel the clear did not reach cannot pass.
    FillBackBuffer(0x123456);
    ASSERT_EQ(ClearViewport(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), 1);
    // The four corners and the middle of the 24 x 12 buffer, enough to show a clear that stops
    // short of an edge.
    for (auto [x, y] : {std::pair{0, 0}, {23, 0}, {0, 11}, {23, 11}, {12, 6}}) {
        uint32_t p = Pixel(x, y);
        EXPECT_EQ(p >> 16, 0xFFu) << x << "," << y;
        // Half of 255 is 127.5, so the tolerance accepts rounding either way.
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 128, 1) << x << "," << y;
        EXPECT_EQ(p & 0xFF, 0u) << x << "," << y;
    }
}

// A z-buffer has to be restored after its memory is lost, and restoring does not bring its
// contents back, so that frame is given up.
TEST_F(RenderTest, BeginSceneRestoresALostZBufferAndSkipsTheFrame)
{
    ASSERT_TRUE(Start(16, 16));
    ASSERT_EQ(BeginScene(), 1);
    ASSERT_EQ(EndScene(), 1);
    EXPECT_EQ(EndScene(), 0) << "no scene is open";
    DDMarkSurfacesLost();
    // The test restores the back buffer itself, which leaves the z-buffer for BeginScene to
    // restore.
    ASSERT_TRUE(SUCCEEDED(backBuffer->Restore()));
    // This call restores the z-buffer but reports failure, so the caller draws nothing; the next
    // one opens a scene as usual.
    EXPECT_EQ(BeginScene(), 0);
    EXPECT_EQ(RenderCore.zBuffer->IsLost(), DD_OK);
    EXPECT_EQ(BeginScene(), 1);
    EXPECT_EQ(EndScene(), 1);
}

// Direct3D takes float states as 32-bit values, so the bits must pass through unchanged: 1.0 is
// 0x3F800000, while -2.0 has the sign bit set and an exponent one higher, 0xC0000000.
TEST(FloatBits, CarryFloatsInStateValues)
{
    struct Case {
        float value;
        uint32_t bits;
    } cases[] = {{0.0f, 0}, {1.0f, 0x3F800000}, {-2.0f, 0xC0000000}, {0.3f, 0x3E99999A}, {800.0f, 0x44480000}};
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToBits(c.value), c.bits);
        EXPECT_EQ(BitsToFloat(c.bits), c.value);
    }
    // A NaN does not equal itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(BitsToFloat(0x7FC00000)));
    EXPECT_EQ(MaxVertices(), 65535);
}

// Sets some fields of Settings, applies them, and compares the device's states and the cache with
// the full list expected.
TEST_F(RenderTest, ApplyRenderSettingsSendsBothGroupsAndTheLightStates)
{
    ASSERT_TRUE(Start(16, 16));
    Settings.antialiasing = 1;
    Settings.fillmode = D3DFILL_WIREFRAME;
    Settings.zfunction = D3DCMP_GREATEREQUAL;
    Settings.fogcolor = 0x405060;
    Settings.fogmode = D3DFOG_EXP2;
    Settings.fogstart = 12.5f;
    Settings.fogdensity = 0.25f;
    // The caches start at -1, so a plane mask of all ones counts as sent and is not.
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->SetRenderState(D3DRENDERSTATE_PLANEMASK, 7)));
    EXPECT_EQ(ApplyRenderSettings(), 1);

    // Float states are listed as their bits: 0x3E99999A is 0.3, 0x3F333333 is 0.7 and 0x3C23D70A
    // is 0.01. The fog table therefore has its own start and density, apart from the fogstart and
    // fogdensity set above, which show up in the light states.
    struct Expect {
        D3DRENDERSTATETYPE state;
        uint32_t value;
    } renderStates[] = {
        {D3DRENDERSTATE_TEXTUREHANDLE, 0},
        {D3DRENDERSTATE_ANTIALIAS, 1},
        {D3DRENDERSTATE_TEXTUREADDRESS, D3DTADDRESS_WRAP},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1},
        {D3DRENDERSTATE_ZENABLE, 1},
        {D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME},
        {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRENDERSTATE_ROP2, 13},
        {D3DRENDERSTATE_PLANEMASK, 7},
        {D3DRENDERSTATE_ZWRITEENABLE, 1},
        {D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_MIPLINEAR},
        {D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_MIPLINEAR},
        {D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_MODULATEALPHA},
        {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
        {D3DRENDERSTATE_ZFUNC, D3DCMP_GREATEREQUAL},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRENDERSTATE_DITHERENABLE, 1},
        {D3DRENDERSTATE_FOGENABLE, 0},
        {D3DRENDERSTATE_SPECULARENABLE, 1},
        {D3DRENDERSTATE_STIPPLEDALPHA, 1},
        {D3DRENDERSTATE_FOGCOLOR, 0x405060},
        {D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE},
        {D3DRENDERSTATE_FOGTABLESTART, 0x3E99999A},
        {D3DRENDERSTATE_FOGTABLEEND, 0x3F333333},
        {D3DRENDERSTATE_FOGTABLEDENSITY, 0x3C23D70A},
        {D3DRENDERSTATE_ALPHABLENDENABLE, 1},
        {D3DRENDERSTATE_TEXTUREADDRESSU, D3DTADDRESS_WRAP},
        {D3DRENDERSTATE_TEXTUREADDRESSV, D3DTADDRESS_WRAP},
        {D3DRENDERSTATE_ANISOTROPY, 0},
    };
    for (const Expect& e : renderStates) {
        EXPECT_EQ(DeviceRenderState(e.state), e.value) << "render state " << e.state;
        // The plane mask is left out because its cache entry is still -1, the same bits as all
        // ones, while the device keeps the 7 put there directly.
        if (e.state != D3DRENDERSTATE_PLANEMASK) {
            EXPECT_EQ(static_cast<uint32_t>(RenderCore.renderStates[e.state]), e.value) << "cached " << e.state;
        }
    }
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_MATERIAL), 0u);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_AMBIENT), 0x202020u);
    EXPECT_EQ(GetAmbientLight(), 0x202020u);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_COLORMODEL), static_cast<uint32_t>(D3DCOLOR_RGB));
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_FOGMODE), static_cast<uint32_t>(D3DFOG_EXP2));
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_FOGSTART), FloatToBits(12.5f));
    // Not set by this test, unlike the fog start and density around it, so 1200 is the value the
    // settings already held.
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_FOGEND), FloatToBits(1200.0f));
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_FOGDENSITY), FloatToBits(0.25f));
    // EndScene returns 0 when no scene is open.
    EXPECT_EQ(EndScene(), 0) << "the settings' scene is closed again";
}

// Refuses a state in each of the two groups in turn. Values placed directly in the device
// beforehand show how far the sequence got.
TEST_F(RenderTest, ARefusedFirstGroupStateFailsButTheRestIsStillSent)
{
    ASSERT_TRUE(Start(16, 16));
    D3DSetRefusals(nullptr, D3DRENDERSTATE_ANTIALIAS);
    // A marker: fill mode comes after antialiasing in the first group, so the device keeps
    // D3DFILL_POINT if the group stops at the refusal.
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_POINT)));
    Settings.fogcolor = 0x405060;
    Settings.fogstart = 3.0f;
    EXPECT_EQ(ApplyRenderSettings(), 0);
    // The rest of the first group is skipped; the second group and the light states are sent.
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREHANDLE), 0u);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FILLMODE), static_cast<uint32_t>(D3DFILL_POINT));
    // The refused state is not cached, so the next ApplyRenderSettings sends it again.
    EXPECT_EQ(RenderCore.renderStates[D3DRENDERSTATE_ANTIALIAS], -1);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FOGCOLOR), 0x405060u);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_ANISOTROPY), 0u);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_AMBIENT), 0x202020u);
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_FOGSTART), FloatToBits(3.0f));

    // A refusal in the second group stops the sequence there without failing it.
    Settings.fogcolor = 0x010203;
    D3DSetRefusals(nullptr, D3DRENDERSTATE_ALPHABLENDENABLE);
    // The first call sent this state and cached it. Without the reset the cache would answer, and
    // the refusal would not be met.
    RenderCore.renderStates[D3DRENDERSTATE_ALPHABLENDENABLE] = -1;
    // Puts a colour in the device that the settings do not use and clears the cache entry in the
    // next step, so a light state sent after the refusal would overwrite it and be noticed.
    ASSERT_TRUE(SUCCEEDED(RenderCore.device->SetLightState(D3DLIGHTSTATE_AMBIENT, 0x111111)));
    RenderCore.lightStates[D3DLIGHTSTATE_AMBIENT] = -1;
    EXPECT_EQ(ApplyRenderSettings(), 1);
    // Fog colour comes before the refused state in the second group, so the new value still
    // arrives.
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FOGCOLOR), 0x010203u);
    // The refusal of antialiasing has been replaced by the new one, so the first group now runs
    // through and overwrites the marker.
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_FILLMODE), static_cast<uint32_t>(D3DFILL_SOLID));
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_AMBIENT), 0x111111u) << "the light states are not reached";
}

// ---- Screen-space drawing -------------------------------------------------------------------

// A 100 x 30 picture on its 128 x 32 surface, drawn at its own size: every pixel shows the texel
// the quad's mapping names, so u runs from 0 to 0.78125 and v from 0.0625 (bottom) to 1 (top).
TEST_F(RenderTest, ScreenQuadShowsThePictureFromTheLastSurfaceRowUp)
{
    ASSERT_TRUE(Start(128, 40));
    ASSERT_EQ(ApplyRenderSettings(), 1);
    int slot = CreateTextureLevel(-1, 0, 100, 30, 32, 8, 0);
    ASSERT_GE(slot, 0);
    // The surface is rounded up to powers of two, 100 to 128 and 30 to 32. The mapping has to
    // allow for that: 100/128 is 0.78125 and 2/32 is 0.0625.
    ASSERT_EQ(LevelDesc(slot).dwWidth, 128u);
    ASSERT_EQ(LevelDesc(slot).dwHeight, 32u);
    // Each texel spells out its own position, with the column in red and the row in green: column
    // 3 of row 31 is 0xFF031F5A. The fixed blue keeps the texel at 0,0 from looking like the black
    // background.
    auto texel = [](int x, int row) { return 0xFF000000u | (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(row) << 8) | 0x5A; };
    ASSERT_TRUE(PaintLevel(slot, 0, texel));
    FillBackBuffer(0x000000);
    ASSERT_EQ(BeginScene(), 1);
    // Lower-left corner at (10, 35): the quad covers columns 10 to 109 and rows 5 to 34.
    ASSERT_EQ(DrawScreenQuad(slot, 0, 10, 35, 0.5f, 100, 30, 0xFFFFFFFF), 1);
    ASSERT_EQ(EndScene(), 1);

    std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), 128u * 40u);
    int wrong = 0;
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 128; x++) {
            bool inside = x >= 10 && x < 110 && y >= 5 && y < 35;
            // The top line of the quad, y = 5, shows row 31 and the bottom line, y = 34, shows row
            // 2, so rows 0 and 1 are not drawn. The mask drops the alpha, which the pixels read
            // back do not have.
            uint32_t expected = inside ? texel(x - 10, 31 - (y - 5)) & 0xFFFFFF : 0;
            uint32_t got = pixels[static_cast<size_t>(y) * 128 + x];
            // The second test runs only after a mismatch, so wrong counts all bad pixels while no
            // more than the first five are printed.
            if (got != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << " not " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The quad draws with nearest filtering and leaves the settings' filters behind it.
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREMIN), static_cast<uint32_t>(Settings.textureminfilter));
    // Nearest filtering was needed for the exact match above; the draw has to put back the
    // settings' filter so that later textures are not affected.
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREMAG), static_cast<uint32_t>(Settings.texturemagfilter));
    EXPECT_EQ(DeviceLightState(D3DLIGHTSTATE_MATERIAL), 0u);
    // The next slot holds no texture, so the draw is refused.
    EXPECT_EQ(DrawScreenQuad(slot + 1, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF), 0);
}

// Draws one rectangle and compares the whole buffer, so a row or column too many or too few on any
// side is counted.
TEST_F(RenderTest, ScreenRectCoversExactlyItsPixels)
{
    ASSERT_TRUE(Start(32, 24));
    ASSERT_EQ(ApplyRenderSettings(), 1);
    int slot = SolidTexture(8, 8, 0xFFFFFF);
    // Gives the rectangle a selected texture to clear; the check of the texture handle after the
    // draw would prove nothing without it.
    ASSERT_EQ(SelectTexture(slot, 0), 1);  // the rectangle deselects it
    FillBackBuffer(0x000000);
    ASSERT_EQ(BeginScene(), 1);
    ASSERT_EQ(DrawScreenRect(4, 3, 20, 11, 0.5f, 0xFF3366CC), 1);
    ASSERT_EQ(EndScene(), 1);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), 32u * 24u);
    int wrong = 0;
    for (int y = 0; y < 24; y++) {
        for (int x = 0; x < 32; x++) {
            // Left and top belong to the rectangle, right and bottom do not: columns 4 to 19 and
            // rows 3 to 10, which is 16 x 8 pixels.
            bool inside = x >= 4 && x < 20 && y >= 3 && y < 11;
            // The comparison adds 1 for each pixel that differs, inside or outside the rectangle.
            wrong += pixels[static_cast<size_t>(y) * 32 + x] != (inside ? 0x3366CCu : 0u);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREHANDLE), 0u);
    EXPECT_EQ(DrawScreenRect(0, 0, 1, 1, 0.5f, 0), 0) << "outside a scene the draw fails";
}

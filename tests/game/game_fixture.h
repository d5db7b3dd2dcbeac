// Game tests: the world fixture (render core on a memory back buffer, scratch data folder) with
// small fonts made in code.
#pragma once

#include "world/world_fixture.h"

#include "game/game.h"
#include "text/text.h"

#include <cstring>
#include <string>

namespace game_testing {

// A font whose glyph cells lie side by side in one row of a 512 x 16 picture: rows 4 to 11
// from the top (height 8), the top row of every cell red, the others white, all else black.
// Glyph c is 2 + c % 3 pixels wide.
constexpr int PICTURE_WIDTH = 512;
constexpr int PICTURE_HEIGHT = 16;
constexpr int GLYPH_HEIGHT = 8;
constexpr int ROW_TOP = 4;
constexpr uint32_t TOP_COLOUR = 0xFF0000;
constexpr uint32_t BODY_COLOUR = 0xFFFFFF;

inline int TestGlyphWidth(int code) { return 2 + code % 3; }

inline FontMetrics TestMetrics()
{
    FontMetrics m = {};
    m.height = GLYPH_HEIGHT;
    int x = 0;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        GlyphMetrics& g = m.glyphs[i];
        int w = TestGlyphWidth(FONT_FIRST_CODE + i);
        if (x + w > PICTURE_WIDTH) {
            w = 0;
        }
        g.x = x;
        g.y = PICTURE_HEIGHT - ROW_TOP;
        g.width = w;
        g.uLeft = float(x) / PICTURE_WIDTH;
        g.uRight = float(x + w) / PICTURE_WIDTH;
        g.vBottom = float(g.y - GLYPH_HEIGHT) / PICTURE_HEIGHT;
        g.vTop = float(g.y) / PICTURE_HEIGHT;
        x += w;
    }
    return m;
}

inline std::string MetricsBytes(const FontMetrics& m)
{
    std::string bytes(sizeof m, '\0');
    std::memcpy(bytes.data(), &m, sizeof m);  // the build is little-endian like the files
    return bytes;
}

// Which glyph cell a picture column belongs to; -1 past the last cell.
inline int CellAt(int x)
{
    FontMetrics m = TestMetrics();
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        if (x >= m.glyphs[i].x && x < m.glyphs[i].x + m.glyphs[i].width) {
            return i;
        }
    }
    return -1;
}

inline std::string TestFontPicture()
{
    return world_testing::MakeBmp(PICTURE_WIDTH, PICTURE_HEIGHT, 24, [](int x, int y) -> uint32_t {
        if (y < ROW_TOP || y >= ROW_TOP + GLYPH_HEIGHT || CellAt(x) < 0) {
            return 0;
        }
        return y == ROW_TOP ? TOP_COLOUR : BODY_COLOUR;
    });
}

class GameTest : public world_testing::WorldTest {
protected:
    void TearDown() override
    {
        FreeFonts();
        world_testing::WorldTest::TearDown();
    }

    // Writes the four test fonts (all alike) into the data folder.
    void WriteFonts()
    {
        for (int i = 0; i < FONT_COUNT; i++) {
            WriteData("font" + std::to_string(i) + ".dat", MetricsBytes(TestMetrics()));
            WriteData("font" + std::to_string(i) + ".bmp", TestFontPicture());
        }
    }
};

} // namespace game_testing

#include "display/display.h"
#include "platform/dinput/dinput.h"
#include "platform/win/win.h"
#include "shell/shell.h"

#include <filesystem>
#include <unistd.h>

namespace game_testing {

// What the game's hooks saw.
struct HookLog {
    int closeRequests = 0;
    int quitDialogs = 0;
    int guiStarts = 0;
    int guiDraws = 0;
    int guiShutdowns = 0;
    int guiDrawResult = 1;
};
inline HookLog hookLog;
inline int lastGameStart = -1;

inline int RecordedGameStart()
{
    lastGameStart = GameStart();
    return lastGameStart;
}

inline GameHooks LoggingHooks()
{
    GameHooks h;
    h.closeRequest = [] { hookLog.closeRequests++; };
    h.guiStart = [] { return ++hookLog.guiStarts, 1; };
    h.guiShutdown = [] { hookLog.guiShutdowns++; };
    h.guiDrawAll = [] { return ++hookLog.guiDraws, hookLog.guiDrawResult; };
    h.openQuitDialog = [] { hookLog.quitDialogs++; };
    return h;
}

// The real game on the display framework's headless backend under the simulated clock: the
// shell's wiring (scene start and end, the game's callbacks) and a loop that advances time and
// runs idle steps. The current folder is a scratch folder, so kelvo.cfg is the test's own.
class HeadlessGameTest : public ::testing::Test {
protected:
    static constexpr DWORD CLOCK_START = 1000;

    void SetUp() override
    {
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        SetHeadlessDesktop(1024, 768, 32, nullptr);
        UseSimulatedClock(TRUE, CLOCK_START);
        SetCommandOptionDefaults();
        ResetDisplayFramework(nullptr);
        SetSceneStartCallback(SceneStart);
        SetSceneEndCallback(SceneEnd);
        RegisterGameCallbacks();
        SetGameCallbacks(RecordedGameStart, GameEnd);
        lastGameStart = -1;
        ASSERT_EQ(EnumDirect3DDevicesOf(nullptr), 1);
        SetDeviceTypeMask(DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB);
        TextureBitDepth = 32;
        ResetAutopilot();
        Motion = MotionState{};
        ClearHeadlessKeys();
        DISetCreateRefused(FALSE);
        hookLog = HookLog{};
        GameHooks hooks = LoggingHooks();
        SetGameHooks(&hooks);
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }

    void TearDown() override
    {
        if (IsWindow(MainWindow)) {
            SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        }
        PumpMessages();
        ShutDownWindowSystem();
        UseSimulatedClock(FALSE, 0);
        SetGameHooks(nullptr);
        SetGameCallbacks(nullptr, nullptr);
        ClearHeadlessKeys();
        DISetCreateRefused(FALSE);
        SetDataDirectory(nullptr);
        std::filesystem::current_path(previousFolder_);
    }

    void WriteFile(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(testing_support::WriteFile(folder_ / name, bytes)) << name;
    }

    // A data folder with the test fonts, a background, a small unlit planet ep1 of radius 30 world
    // units at the origin and the camera 100 units away on -z, looking along +z at it (0.3 off
    // the axis, so that sweeps towards the centre miss the sphere's pole vertex).
    std::string WriteSmallWorld(const std::string& extraScript = "")
    {
        const std::string data = folder_ / "data";
        std::filesystem::create_directories(data);
        for (int i = 0; i < FONT_COUNT; i++) {
            testing_support::WriteFile(data + "/font" + std::to_string(i) + ".dat", MetricsBytes(TestMetrics()));
            testing_support::WriteFile(data + "/font" + std::to_string(i) + ".bmp", TestFontPicture());
        }
        testing_support::WriteFile(data + "/back.bmp", world_testing::MakeBmp(16, 16, 24, [](int, int) { return 0; }));
        testing_support::WriteFile(data + "/rock.bmp",
                                   world_testing::MakeBmp(16, 16, 24, [](int x, int y) { return (x ^ y) & 1 ? 0x808080 : 0xC0C0C0; }));
        testing_support::WriteFile(data + "/levelone.wor",
                                   "sphere(ep1, rock, 16, 0, 0, 0, 2000, -1)\n"
                                   "changeflag(ep1, OBJECT_LITE, 0)\n"
                                   "moveplayer(20, 0, 6666.667)\n"
                                   "resetplayer()\n" +
                                       extraScript);
        return data;
    }

    // Opens the main window (which starts the scene and the game) over the data folder.
    bool Open(const std::string& data, int width = 64, int height = 48)
    {
        SetDataDirectory(data.c_str());
        return CreateMainWindow(0, 0, width, height, 32, WINDOW_MODE_WINDOWED, nullptr) == 1 && GetBackBuffer() &&
               lastGameStart == 1;
    }

    void PumpMessages()
    {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message != WM_QUIT) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
    }

    // One frame ms simulated milliseconds after the last; 1 when it was presented.
    int Step(DWORD ms = 50)
    {
        AdvanceSimulatedClock(ms);
        PumpMessages();
        return IdleStep();
    }

    // The back buffer as 0xRRGGBB pixels, row by row.
    std::vector<uint32_t> BackBuffer()
    {
        std::vector<uint32_t> pixels;
        IDirectDrawSurface* back = GetBackBuffer();
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        if (!back || FAILED(back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
            ADD_FAILURE() << "no back buffer";
            return pixels;
        }
        for (DWORD y = 0; y < desc.dwHeight; y++) {
            const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + y * static_cast<size_t>(desc.lPitch);
            for (DWORD x = 0; x < desc.dwWidth; x++) {
                uint32_t p;
                std::memcpy(&p, row + x * 4, 4);
                pixels.push_back(p & 0xFFFFFF);
            }
        }
        back->Unlock(nullptr);
        return pixels;
    }

    // The camera's distance from the centre of ep1.
    float DistanceToPlanet()
    {
        const SceneObject* ep1 = FindSceneObject("ep1");
        EXPECT_NE(ep1, nullptr);
        return ep1 ? Vec3Length(Vec3Add(PlayerPos, ep1->modelCenter)) : 0.0f;
    }

    testing_support::ScratchDir folder_;
    std::filesystem::path previousFolder_;
};

} // namespace game_testing

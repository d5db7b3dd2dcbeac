// Game start, the per-frame update and the demo flight, run through the display framework on
// the headless backend as the screen saver runs them.
#include "game/game_fixture.h"

#include <cmath>
#include <filesystem>

using game_testing::HeadlessGameTest;
using game_testing::hookLog;

namespace {

int LitPixels(const std::vector<uint32_t>& pixels, uint32_t threshold = 0x202020)
{
    int n = 0;
    for (uint32_t p : pixels) {
        n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * (threshold & 0xFF);
    }
    return n;
}

TEST_F(HeadlessGameTest, DefaultWorldDemoFlightApproachesThePlanetAndTheFramesChange)
{
    const std::string data = std::string(KELVO_BUILD_DIR) + "/KelvoData";
    if (!std::filesystem::exists(data + "/levelone.wor")) {
        GTEST_SKIP() << "no default data folder at " << data;
    }
    std::filesystem::copy_file(std::string(KELVO_BUILD_DIR) + "/kelvo.cfg", folder_ / "kelvo.cfg");
    ASSERT_TRUE(Open(data, 64, 48));
    ASSERT_EQ(DemoMode, 1);
    const float startDistance = DistanceToPlanet();
    ASSERT_EQ(Step(), 1);
    const std::vector<uint32_t> first = BackBuffer();
    // Motion frames of 50 ms (three seconds, before any random speed change may come). The
    // planet's 130,000 faces make each frame costly, so the flight is kept short here.
    constexpr int FRAMES = 60;
    for (int i = 1; i < FRAMES; i++) {
        ASSERT_EQ(Step(), 1) << i;
    }
    const std::vector<uint32_t> last = BackBuffer();
    EXPECT_EQ(GetAutopilotState()->phase, 1);
    // The first frame aims; then half a world unit per motion frame straight at the centre.
    EXPECT_NEAR(startDistance - DistanceToPlanet(), (FRAMES - 1) * 0.5f, 0.05f);
    EXPECT_NE(first, last);
    EXPECT_GT(LitPixels(last), LitPixels(first));  // the planet grows in the view
}

TEST_F(HeadlessGameTest, GameStartGivesSettingsTheirDefaultsAndDerivedValues)
{
    ASSERT_TRUE(Open(WriteSmallWorld()));
    EXPECT_FLOAT_EQ(Settings.fogstart, 12.0f);
    EXPECT_FLOAT_EQ(Settings.fogend, 18.0f);
    EXPECT_FLOAT_EQ(Settings.mipmapdistance, 3750.0f);
    EXPECT_EQ(DemoMode, 1);
    EXPECT_EQ(hookLog.guiStarts, 1);
    // The script's start pose: 100 world units before the planet, facing it.
    EXPECT_FLOAT_EQ(PlayerPos.z, 100.0f);
    EXPECT_FLOAT_EQ(CameraForward.z, 1.0f);
    EXPECT_EQ(std::string(FrameRateText()), "");
}

TEST_F(HeadlessGameTest, GameStartFailsWithoutItsFilesAndStartsWithoutASettingsFile)
{
    const std::string data = WriteSmallWorld();
    for (const char* missing : std::initializer_list<const char*>{"back.bmp", "font3.dat", "levelone.wor", nullptr}) {
        std::string keep;
        if (missing) {
            keep = testing_support::ReadFile(data + "/" + missing);
            std::filesystem::remove(data + "/" + missing);
        }
        SetDataDirectory(data.c_str());
        CreateMainWindow(0, 0, 32, 32, 32, WINDOW_MODE_WINDOWED, nullptr);
        EXPECT_EQ(game_testing::lastGameStart, missing ? 0 : 1) << (missing ? missing : "nothing missing");
        if (IsWindow(MainWindow)) {
            SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        }
        PumpMessages();
        if (missing) {
            testing_support::WriteFile(data + "/" + missing, keep);
        }
    }
}

TEST_F(HeadlessGameTest, MotionWaitsForTheTwentyHertzTickButEveryFrameIsDrawn)
{
    ASSERT_TRUE(Open(WriteSmallWorld()));
    ASSERT_EQ(Step(50), 1);  // aimed at the planet
    ASSERT_EQ(Step(50), 1);  // the first step towards it
    const Vec3 pos = PlayerPos, move = PlayerMove, forward = CameraForward;
    ASSERT_NE(move.z, 0.0f);  // the approach moved the camera
    const int draws = hookLog.guiDraws;
    // 20 ms: no new 50 ms tick yet.
    ASSERT_EQ(Step(20), 1);
    EXPECT_EQ(Clock.delta20Hz, 0u);
    EXPECT_EQ(std::memcmp(&pos, &PlayerPos, sizeof pos), 0);
    EXPECT_EQ(std::memcmp(&move, &PlayerMove, sizeof move), 0);
    EXPECT_EQ(std::memcmp(&forward, &CameraForward, sizeof forward), 0);
    EXPECT_EQ(hookLog.guiDraws, draws + 1);
    // 30 ms more completes the tick: the camera moves again.
    ASSERT_EQ(Step(30), 1);
    EXPECT_LT(PlayerPos.z, pos.z);
}

TEST_F(HeadlessGameTest, DemoLabelOnlyInScreenSaverRunsAndOnlyForTheFirstMinute)
{
    const std::string data = WriteSmallWorld();
    // The same flight with and without the screen-saver flag, one frame a second.
    std::vector<std::vector<uint32_t>> withLabel, without;
    for (int s : {1, 0}) {
        Options.s = s;
        UseSimulatedClock(TRUE, CLOCK_START);  // the same seed, so the same flight
        ASSERT_TRUE(Open(data, 128, 48));
        std::vector<std::vector<uint32_t>>& frames = s ? withLabel : without;
        for (int second = 1; second <= 62; second++) {
            ASSERT_EQ(Step(1000), 1);
            frames.push_back(BackBuffer());
        }
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        PumpMessages();
        ResetAutopilot();
    }
    Options.s = 0;
    const int width = 128;
    const int labelWidth = TextWidth("Demo Mode", 1), labelHeight = FontHeight(1);
    for (size_t f = 0; f < withLabel.size(); f++) {
        int inside = 0, outside = 0;
        for (int y = 0; y < 48; y++) {
            for (int x = 0; x < width; x++) {
                const size_t at = size_t(y) * width + size_t(x);
                const bool differs = withLabel[f][at] != without[f][at];
                const bool inBox = x >= width - labelWidth - 2 && x < width - 2 && y < labelHeight;
                (inBox ? inside : outside) += differs;
            }
        }
        EXPECT_EQ(outside, 0) << "frame " << f;
        // Frame f comes f seconds after the clock's start: the label is gone from second 60.
        if (f < 60) {
            EXPECT_GT(inside, labelWidth) << "frame " << f;
        } else {
            EXPECT_EQ(inside, 0) << "frame " << f;
        }
    }
}

TEST_F(HeadlessGameTest, FrameRateTextAppearsAtFrame59OrAfterASlowFrame)
{
    WriteFile("kelvo.cfg", "bshowinfo true\n");
    ASSERT_TRUE(Open(WriteSmallWorld(), 128, 48));
    // The clock restarts after the scene's first frame; up to frame count 58 nothing is formatted.
    do {
        ASSERT_EQ(Step(50), 1);
        ASSERT_EQ(std::string(FrameRateText()), "") << Clock.frameCount;
    } while (Clock.frameCount < 58);
    ASSERT_EQ(Step(50), 1);
    ASSERT_EQ(Clock.frameCount, 59u);
    EXPECT_EQ(std::string(FrameRateText()), "Fps=20.000");
    // The text stands at the top left.
    std::vector<uint32_t> pixels = BackBuffer();
    int lit = 0;
    for (int y = 0; y < FontHeight(1); y++) {
        for (int x = 2; x < 2 + TextWidth("Fps=20.000", 1); x++) {
            lit += pixels[size_t(y) * 128 + size_t(x)] != 0;
        }
    }
    EXPECT_GT(lit, 10);
    // Refreshed again only after a frame more than half a second after the last one.
    ASSERT_EQ(Step(50), 1);
    ASSERT_EQ(Step(50), 1);
    ASSERT_EQ(Step(500), 1);  // five 100 ms ticks: not more than five
    EXPECT_EQ(std::string(FrameRateText()), "Fps=20.000");
    ASSERT_EQ(Step(600), 1);  // 63 frames in 4150 ms: 15.1807...
    EXPECT_EQ(std::string(FrameRateText()), "Fps=15.180");
}

TEST_F(HeadlessGameTest, AFailedDialogDrawingFailsTheFrameButTheSceneIsEnded)
{
    ASSERT_TRUE(Open(WriteSmallWorld()));
    hookLog.guiDrawResult = 0;
    EXPECT_EQ(Step(), 0);
    hookLog.guiDrawResult = 1;
    // The scene was ended: the next frame begins one again and succeeds.
    EXPECT_EQ(Step(), 1);
}

TEST_F(HeadlessGameTest, ACloseRequestThatTearsTheSceneDownEndsTheFrameAtOnce)
{
    ASSERT_TRUE(Open(WriteSmallWorld()));
    ASSERT_EQ(Step(), 1);
    GameHooks hooks = game_testing::LoggingHooks();
    // As the shell's close request does: pause the display, which tears the scene down.
    hooks.closeRequest = [] {
        hookLog.closeRequests++;
        SendMessageA(MainWindow, WM_ENTERSIZEMOVE, 0, 0);
    };
    SetGameHooks(&hooks);
    SetHeadlessKey(44 /* SDL's space */, TRUE);
    EXPECT_EQ(Step(), 0);
    EXPECT_GE(hookLog.closeRequests, 1);
    SetHeadlessKey(44, FALSE);
    SendMessageA(MainWindow, WM_EXITSIZEMOVE, 0, 0);
    PumpMessages();
    EXPECT_EQ(Step(), 1);
}

} // namespace

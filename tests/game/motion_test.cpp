// Player and camera motion: the ramp and coast of the controls, the move through the collision
// sweep, the view step and the reset to the start pose.
#include "game/game_fixture.h"

#include <cmath>

using game_testing::HeadlessGameTest;

namespace {

class MotionTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        HeadlessGameTest::SetUp();
        ASSERT_TRUE(Open(WriteSmallWorld()));
        DemoMode = 0;
        Motion = MotionState{};
        now = 100000;
        Clock.tickTime = now;
    }

    // One motion frame's request, as the frame update makes it.
    Vec3 Frame(uint32_t ms = 50)
    {
        now += ms;
        Clock.tickTime = now;
        PlayerMove = MakeVec3(0, 0, 0);
        PlayerTurn = MakeVec3(0, 0, 0);
        UpdateMotion();
        return PlayerMove;
    }

    uint32_t now = 0;
};

TEST_F(MotionTest, AHeldControlSettlesAtFourFrameGapsWhateverTheBoostAndSlowMode)
{
    struct Case {
        int slow;
        bool boost;
        float perFrame;
    };
    // 0.009 x 200 ms x scalefactor 0.015 x gain 8 = 0.216 world units a frame, 4.32 a second.
    const Case cases[] = {{0, false, 0.216f}, {0, true, 0.216f * 20}, {1, false, 0.108f}, {1, true, 0.108f * 20}};
    for (const Case& c : cases) {
        Motion = MotionState{};
        Motion.slowMode = c.slow;
        if (c.boost) {
            Motion.boost.start = now;
        }
        PressMotion(&Motion.controls[MOTION_UP], now);
        float first = Frame().y;
        float last = first;
        for (int i = 0; i < 40; i++) {
            last = Frame().y;
        }
        EXPECT_NEAR(last, c.perFrame, c.perFrame * 1e-4f) << c.slow << c.boost;
        EXPECT_LT(first, last);  // it ramps up
    }
}

TEST_F(MotionTest, AReleasedControlCoastsByHalvesAndThenStops)
{
    const float k = 0.009f, gain = Settings.scalefactor * 4;
    MotionTimer& d = Motion.controls[MOTION_D];
    PressMotion(&d, now);
    ReleaseMotion(&d, now + 60);
    const float first = Frame(100).x;
    EXPECT_FLOAT_EQ(first, k * 60 * gain);
    EXPECT_FLOAT_EQ(Frame().x, k * 30 * gain);
    float total = first + k * 30 * gain;
    int frames = 2;
    while (d.start != 0 && frames < 20) {
        total += Frame().x;
        frames++;
    }
    EXPECT_EQ(d.start, 0u);
    EXPECT_EQ(d.release, 0u);
    EXPECT_LT(frames, 10);
    EXPECT_NEAR(total, 2 * first, first * 0.1f);  // coasting goes about as far again
    EXPECT_EQ(Frame().x, 0.0f);

    // Pressed and released between two frames: it still moves.
    PressMotion(&d, now + 10);
    ReleaseMotion(&d, now + 30);
    EXPECT_FLOAT_EQ(Frame().x, k * 20 * gain);
    // Pressed again while coasting: the ramp starts over from the new press.
    PressMotion(&Motion.controls[MOTION_V], now);
    ReleaseMotion(&Motion.controls[MOTION_V], now + 40);
    Frame();
    PressMotion(&Motion.controls[MOTION_V], now);
    EXPECT_EQ(Motion.controls[MOTION_V].release, 0u);
    EXPECT_EQ(Motion.controls[MOTION_V].start, now);
}

TEST_F(MotionTest, EveryControlDrivesItsOwnAxisWithItsSign)
{
    struct Case {
        MotionControl control;
        float Vec3::*axis;
        bool turn;
        float sign;
    };
    const Case cases[] = {
        {MOTION_UP, &Vec3::y, false, 1},   {MOTION_RIGHT_BUTTON, &Vec3::y, false, 1}, {MOTION_DOWN, &Vec3::y, false, -1},
        {MOTION_LEFT, &Vec3::y, true, -1}, {MOTION_RIGHT, &Vec3::y, true, 1},         {MOTION_A, &Vec3::x, true, -1},
        {MOTION_Z, &Vec3::x, true, 1},     {MOTION_S, &Vec3::x, false, -1},           {MOTION_D, &Vec3::x, false, 1},
        {MOTION_W, &Vec3::z, true, 1},     {MOTION_E, &Vec3::z, true, -1},            {MOTION_F, &Vec3::z, false, 1},
        {MOTION_V, &Vec3::z, false, -1},
    };
    for (const Case& c : cases) {
        Motion = MotionState{};
        PressMotion(&Motion.controls[c.control], now);
        Frame();
        const Vec3& target = c.turn ? PlayerTurn : PlayerMove;
        const Vec3& other = c.turn ? PlayerMove : PlayerTurn;
        const float gain = c.turn ? 0.02f : Settings.scalefactor * (c.axis == &Vec3::y ? 8 : 4);
        EXPECT_FLOAT_EQ(target.*c.axis, c.sign * 0.009f * 50 * gain) << c.control;
        EXPECT_FLOAT_EQ(target.x * target.x + target.y * target.y + target.z * target.z,
                        (target.*c.axis) * (target.*c.axis))
            << c.control;
        EXPECT_EQ(other.x == 0 && other.y == 0 && other.z == 0, true) << c.control;
    }
}

TEST_F(MotionTest, NothingMovesWhileTheWindowIsBehindAndTheGapIsAppliedLater)
{
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "motion-other";
    RegisterClassA(&c);
    HWND other = CreateWindowExA(0, "motion-other", "other", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    PressMotion(&Motion.controls[MOTION_UP], now);
    SetForegroundWindow(other);
    ASSERT_NE(GetForegroundWindow(), MainWindow);
    EXPECT_EQ(Frame().y, 0.0f);
    EXPECT_EQ(Frame().y, 0.0f);
    EXPECT_EQ(Motion.controls[MOTION_UP].start, now - 100);
    SetForegroundWindow(MainWindow);
    EXPECT_FLOAT_EQ(Frame().y, 0.009f * 150 * Settings.scalefactor * 8);
    DestroyWindow(other);
}

TEST_F(MotionTest, ThePlayerStepMovesAlongTheCameraAxesAndStopsAtTheSurface)
{
    // Nothing held: no sweep, and PlayerMove is exactly zero.
    const Vec3 start = PlayerPos;
    PlayerMove = PlayerTurn = MakeVec3(0, 0, 0);
    Clock.tickTime = now += 50;
    PlayerStep();
    EXPECT_EQ(PlayerMove.x, 0.0f);
    EXPECT_EQ(PlayerMove.y, 0.0f);
    EXPECT_EQ(PlayerMove.z, 0.0f);
    EXPECT_EQ(std::memcmp(&start, &PlayerPos, sizeof start), 0);

    // Sliding right (D) from the start pose: the camera moves along +x in the world.
    PressMotion(&Motion.controls[MOTION_D], now);
    Clock.tickTime = now += 50;
    PlayerMove = MakeVec3(0, 0, 0);
    PlayerStep();
    EXPECT_LT(PlayerPos.x, start.x);  // PlayerPos is the negated position
    EXPECT_FLOAT_EQ(PlayerMove.x, PlayerPos.x - start.x);
    EXPECT_FLOAT_EQ(PlayerPos.y, start.y);
    Motion = MotionState{};

    // Flying forward with the boost into the planet (radius 30, 100 away): stopped in front of
    // its surface, never inside.
    Motion.boost.start = now;
    PressMotion(&Motion.controls[MOTION_UP], now);
    for (int i = 0; i < 200; i++) {
        Clock.tickTime = now += 50;
        PlayerMove = PlayerTurn = MakeVec3(0, 0, 0);
        PlayerStep();
        ViewStep();
    }
    const float distance = DistanceToPlanet();
    EXPECT_GT(distance, 29.0f);
    EXPECT_LT(distance, 32.0f);
}

TEST_F(MotionTest, TheViewStaysTheTranslationOfPlayerPosTimesTheTurnsSoFar)
{
    ResetPlayer();
    EXPECT_EQ(PlayerPos.z, StartPos.z);
    EXPECT_EQ(CameraRight.x, 1.0f);
    EXPECT_EQ(CameraUp.y, 1.0f);
    EXPECT_EQ(CameraForward.z, 1.0f);
    // A yaw of -0.1 turns the view to the left.
    PlayerMove = MakeVec3(0, 0, 0);
    PlayerTurn = MakeVec3(0, -0.1f, 0);
    ViewStep();
    EXPECT_NEAR(CameraForward.x, -std::sin(0.1f), 1e-6);
    EXPECT_NEAR(CameraForward.y, 0.0f, 1e-6);
    EXPECT_NEAR(CameraForward.z, std::cos(0.1f), 1e-6);
    // Any mix of turns and moves: the camera's world position always maps to the view origin,
    // and the forward axis to +z.
    for (int i = 0; i < 30; i++) {
        PlayerTurn = MakeVec3(0.03f * (i % 3), -0.02f * (i % 5), 0.05f);
        const Vec3 before = PlayerPos;
        PlayerPos = Vec3Add(PlayerPos, MakeVec3(0.5f, -0.25f * (i % 4), 1.0f));
        PlayerMove = Vec3Sub(PlayerPos, before);
        ViewStep();
        const Matrix4* v = GetViewMatrix();
        const Vec3 eye = TransformPoint(Vec3Scale(PlayerPos, -1.0f), v);
        EXPECT_NEAR(Vec3Length(eye), 0.0f, 1e-3) << i;
        const Vec3 ahead = TransformVector(CameraForward, v);
        EXPECT_NEAR(ahead.z, 1.0f, 1e-4) << i;
    }
    // The reset puts back the start pose whatever came before.
    SetStartAngles(MakeVec3(0, 0, 0));
    ResetPlayer();
    EXPECT_EQ(std::memcmp(&PlayerPos, &StartPos, sizeof PlayerPos), 0);
    EXPECT_FLOAT_EQ(CameraForward.z, 1.0f);
    EXPECT_FLOAT_EQ(CameraRight.x, 1.0f);
}

} // namespace

// The demo autopilot over the small world: ep1 of radius 30 at the origin, the camera 100 away.
#include "game/game_fixture.h"

#include "scene/scene.h"

#include <cmath>

using game_testing::HeadlessGameTest;

namespace {

constexpr float TWO_PI = 6.2831853f;

class AutopilotTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        HeadlessGameTest::SetUp();
        ASSERT_TRUE(Open(WriteSmallWorld()));
        ResetAutopilot();
        planet = FindSceneObject("ep1");
        ASSERT_NE(planet, nullptr);
        Clock.seconds = 0;
    }

    // One motion frame as the frame update runs it: cleared, the autopilot, the view step.
    int Fly()
    {
        PlayerMove = PlayerTurn = MakeVec3(0, 0, 0);
        int result = DemoAutopilot();
        ViewStep();
        return result;
    }

    // Turns the view so that forward is the given unit direction (up kept roughly world y).
    void Face(Vec3 forward)
    {
        const Vec3 right = Vec3Normalize(Vec3Cross(MakeVec3(0, 1, 0), forward));
        const Vec3 up = Vec3Cross(forward, right);
        Matrix4 v = IdentityMatrix;
        const Vec3 axes[3] = {right, up, forward};
        for (int c = 0; c < 3; c++) {
            v.m[0][c] = axes[c].x;
            v.m[1][c] = axes[c].y;
            v.m[2][c] = axes[c].z;
            v.m[3][c] = Vec3Dot(PlayerPos, axes[c]);
        }
        SetViewMatrix(&v);
        CameraRight = right;
        CameraUp = up;
        CameraForward = forward;
    }

    SceneObject* planet = nullptr;
};

TEST_F(AutopilotTest, AimingSwitchesToTheApproachWhenTheTargetIsAheadAndSteersOtherwise)
{
    // Straight ahead: the approach begins in one frame and nothing turns.
    ASSERT_EQ(Fly(), 1);
    EXPECT_EQ(GetAutopilotState()->phase, 1);
    EXPECT_EQ(PlayerTurn.x, 0.0f);
    EXPECT_EQ(PlayerTurn.y, 0.0f);
    EXPECT_FLOAT_EQ(GetAutopilotState()->approachStep.z, 0.5f);

    // Steering errors in x: proportional inside +-0.005, half a degree beyond.
    struct Case {
        float error;
        float pitch;
    };
    const Case cases[] = {{0.004f, 0.004f * 1.7452407f}, {-0.004f, -0.004f * 1.7452407f}, {0.2f, 0.0087262f},
                          {-0.2f, -0.0087262f}, {0.005f, 0.005f * 1.7452407f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        ResetAutopilot();
        // Put the target's centre where the unit vector from the camera has x = error and a
        // y error of 0.1, which keeps the aim from counting as done; the camera looks along +z.
        const Vec3 camera = Vec3Scale(PlayerPos, -1.0f);
        const Vec3 u = MakeVec3(c.error, 0.1f, std::sqrt(1 - c.error * c.error - 0.01f));
        planet->modelCenter = Vec3Add(camera, Vec3Scale(u, 100.0f));
        Face(MakeVec3(0, 0, 1));
        PlayerMove = PlayerTurn = MakeVec3(0, 0, 0);
        ASSERT_EQ(DemoAutopilot(), 1);
        EXPECT_EQ(GetAutopilotState()->phase, 0) << c.error;
        EXPECT_NEAR(PlayerTurn.x, c.pitch, 1e-6) << c.error;
        EXPECT_NEAR(PlayerTurn.y, 0.0087262f, 1e-6) << c.error;
    }
}

TEST_F(AutopilotTest, TheApproachStepsHalfAUnitATimesTheSpeed)
{
    ASSERT_EQ(Fly(), 1);  // aim
    for (float speed : {1.0f, 5.0f}) {
        GetAutopilotState()->speed = speed;
        const float before = DistanceToPlanet();
        ASSERT_EQ(Fly(), 1);
        EXPECT_NEAR(before - DistanceToPlanet(), 0.5f * speed, 1e-4) << speed;
        EXPECT_NEAR(PlayerMove.z, -0.5f * speed, 1e-4) << speed;  // PlayerPos moves against the camera
    }
}

TEST_F(AutopilotTest, EnteringTheNearBandFromFarHalvesTheStepOnce)
{
    // Far away (more than 2500 world units from the surface band), then into the near band.
    const Vec3 camera = MakeVec3(0, 0, -400);
    PlayerPos = Vec3Scale(camera, -1.0f);
    Face(MakeVec3(0, 0, 1));
    ASSERT_EQ(Fly(), 1);  // aim
    GetAutopilotState()->speed = 1.0f;
    ASSERT_EQ(Fly(), 1);
    EXPECT_EQ(GetAutopilotState()->farFlag, 1);
    // Jump into the near band: D = |P - T|^2 - r^2 <= 6250000 x 0.015 = 93750.
    PlayerPos = MakeVec3(0, 0, 200);
    ASSERT_EQ(Fly(), 1);
    EXPECT_EQ(GetAutopilotState()->farFlag, 0);
    EXPECT_FLOAT_EQ(GetAutopilotState()->approachStep.z, 0.25f);
    const float before = DistanceToPlanet();
    ASSERT_EQ(Fly(), 1);
    EXPECT_NEAR(before - DistanceToPlanet(), 0.25f, 1e-4);
    EXPECT_FLOAT_EQ(GetAutopilotState()->approachStep.z, 0.25f);  // only once
}

TEST_F(AutopilotTest, TheFlightArrivesTurnsAwayAndSkimsTheSurfaceThenStartsOver)
{
    int frames = 0;
    while (GetAutopilotState()->phase != 2 && frames < 400) {
        ASSERT_EQ(Fly(), 1);
        frames++;
    }
    ASSERT_EQ(GetAutopilotState()->phase, 2) << "never arrived";
    const float arrival = DistanceToPlanet();
    // Arrived in the band, D = d^2 - r^2 at most 3750 with r at most 30, and held where the
    // step before it left the camera, half a unit further out.
    EXPECT_GT(arrival, 30.0f);
    EXPECT_LE(arrival, std::sqrt(3750.0f + 30.0f * 30.0f) + 0.5f);
    // Holding still at the arrival point, then turning until the planet is behind.
    while (GetAutopilotState()->phase == 2 && frames < 800) {
        ASSERT_EQ(Fly(), 1);
        EXPECT_NEAR(DistanceToPlanet(), arrival, 1e-3);
        frames++;
    }
    ASSERT_EQ(GetAutopilotState()->phase, 3);
    // Flying past at the arrival height for two minutes of clock.
    Clock.seconds = GetAutopilotState()->arrivalTime;
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(Fly(), 1);
        EXPECT_NEAR(DistanceToPlanet(), arrival, arrival * 0.02f) << i;
    }
    EXPECT_GT(Vec3Length(Vec3Sub(PlayerPos, StartPos)), 10.0f);
    Clock.seconds = GetAutopilotState()->arrivalTime + 120;
    ASSERT_EQ(Fly(), 1);
    EXPECT_EQ(GetAutopilotState()->phase, 3);
    Clock.seconds = GetAutopilotState()->arrivalTime + 121;
    ASSERT_EQ(Fly(), 1);
    EXPECT_EQ(GetAutopilotState()->phase, 0);
    EXPECT_EQ(std::memcmp(&PlayerPos, &StartPos, sizeof PlayerPos), 0);
    for (float a : {StartAngles.x, StartAngles.y, StartAngles.z}) {
        EXPECT_GE(a, 0.0f);
        EXPECT_LE(a, TWO_PI + 1e-5f);
    }
}

TEST_F(AutopilotTest, ARollLasts180FramesAndTurnsExactlyOnce)
{
    for (float speed : {1.0f, 5.0f}) {
        ResetAutopilot();
        AutopilotState* s = GetAutopilotState();
        s->speed = speed;
        s->rolling = 1;
        s->rollStep = -speed * 0.034906585f;
        s->rollAngle = 0;
        double total = 0;
        int frames = 0;
        while (s->rolling && frames < 1000) {
            PlayerMove = PlayerTurn = MakeVec3(0, 0, 0);
            ASSERT_EQ(DemoAutopilot(), 1);
            EXPECT_EQ(PlayerTurn.x, 0.0f);  // while rolling nothing else steers
            total += PlayerTurn.z;
            frames++;
        }
        EXPECT_EQ(frames, speed == 1.0f ? 180 : 36) << speed;
        EXPECT_NEAR(total, -TWO_PI, 1e-4) << speed;
    }
}

TEST_F(AutopilotTest, WithoutTheTargetTheCameraStaysAndSpeedStillChanges)
{
    std::strcpy(planet->name, "other");
    const Vec3 before = PlayerPos;
    GetAutopilotState()->speed = 5.0f;
    Clock.seconds = 11;
    // Speed 5 falls back to 1 with probability 63/64: within a few frames.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(Fly(), 0);
    }
    EXPECT_EQ(std::memcmp(&before, &PlayerPos, sizeof before), 0);
    EXPECT_EQ(GetAutopilotState()->speed, 1.0f);
    EXPECT_EQ(GetAutopilotState()->speedChangeTime, 11);
    std::strcpy(planet->name, "ep1");
}

} // namespace

// Sound: the listener kept on the camera through the DirectSound stand-in (OpenAL's null driver).
#include "game/game_fixture.h"

#include "platform/dsound/dsound.h"

#include <cstdlib>

using game_testing::HeadlessGameTest;

namespace {

class SoundTest : public HeadlessGameTest {
protected:
    static void SetUpTestSuite() { setenv("ALSOFT_DRIVERS", "null", 1); }

    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        EXPECT_EQ(DSLiveObjects(), 0) << "sound objects left after the scene ended";
    }

    bool ReadListener(float position[3], float velocity[3], float orientation[6])
    {
        float doppler = 0, metres = 0;
        return DSReadOpenAlListener(position, velocity, orientation, &doppler, &metres);
    }
};

TEST_F(SoundTest, SoundIsOffByDefaultAndTouchesNoDevice)
{
    ASSERT_TRUE(Open(WriteSmallWorld()));
    EXPECT_EQ(Settings.bsoundenable, 0);
    EXPECT_EQ(DSLiveObjects(), 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(DSLiveObjects(), 0);
}

TEST_F(SoundTest, TheListenerFollowsTheCameraOnMotionFrames)
{
    WriteFile("kelvo.cfg", "bsoundenable true\n");
    ASSERT_TRUE(Open(WriteSmallWorld()));
    EXPECT_EQ(DSLiveObjects(), 2);  // the device and its primary buffer
    float position[3], velocity[3], orientation[6];
    ASSERT_TRUE(ReadListener(position, velocity, orientation));
    const Vec3 start = Vec3Scale(PlayerPos, -1.0f);
    EXPECT_FLOAT_EQ(position[0], start.x);
    EXPECT_FLOAT_EQ(position[2], -start.z);  // right-handed in OpenAL
    EXPECT_FLOAT_EQ(orientation[2], -CameraForward.z);

    // The listener is set before the camera moves in a frame: it lags one motion frame, and its
    // velocity is the displacement since the last update.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Step(), 1);
    }
    const Vec3 seen = Vec3Scale(PlayerPos, -1.0f);
    ASSERT_EQ(Step(), 1);
    ASSERT_TRUE(ReadListener(position, velocity, orientation));
    EXPECT_FLOAT_EQ(position[2], -seen.z);
    EXPECT_NEAR(velocity[2], -0.5f, 1e-4);  // half a unit a motion frame towards +z, mirrored
    // No motion tick: no update.
    Vec3 now = Vec3Scale(PlayerPos, -1.0f);
    ASSERT_EQ(Step(20), 1);
    float again[3];
    ASSERT_TRUE(ReadListener(again, velocity, orientation));
    EXPECT_FLOAT_EQ(again[2], position[2]);
    ASSERT_EQ(Step(30), 1);
    ASSERT_TRUE(ReadListener(again, velocity, orientation));
    EXPECT_FLOAT_EQ(again[2], -now.z);
}

TEST_F(SoundTest, WithThe3dSwitchOffTheDeviceIsMadeButTheListenerNeverSet)
{
    WriteFile("kelvo.cfg", "bsoundenable true\nb3dsoundenable false\n");
    ASSERT_TRUE(Open(WriteSmallWorld()));
    EXPECT_EQ(DSLiveObjects(), 2);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Step(), 1);
    }
    float position[3], velocity[3], orientation[6];
    ASSERT_TRUE(ReadListener(position, velocity, orientation));
    EXPECT_EQ(position[0], 0.0f);
    EXPECT_EQ(position[1], 0.0f);
    EXPECT_EQ(position[2], 0.0f);
    EXPECT_EQ(orientation[2], -1.0f);  // OpenAL's own default
}

} // namespace

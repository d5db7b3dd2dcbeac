// The DirectSound stand-in on OpenAL Soft's null driver: the device, the primary buffer with its
// kept format, and the 3D listener handed to OpenAL with z negated.
#include "platform/dsound/dsound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Each test starts with a new device that has no cooperative level yet. Teardown expects no live
// objects once the device is released, so a test must release each buffer and listener it
// obtained.
class DirectSoundTest : public ::testing::Test {
protected:
    // OpenAL Soft picks its output from this variable, so it is set before the first device is
    // created. The null driver needs no sound hardware, and the final 1 replaces a value already
    // in the environment.
    static void SetUpTestSuite() { setenv("ALSOFT_DRIVERS", "null", 1); }

    void SetUp() override
    {
        ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
        window = reinterpret_cast<HWND>(&ds);  // any window will do for the cooperative level
    }

    void TearDown() override
    {
        // The pointer is still null when creation failed in SetUp, and teardown runs even then.
        if (ds) {
            ds->Release();
        }
        EXPECT_EQ(DSLiveObjects(), 0);
    }

    // Needs a cooperative level set beforehand. The caller owns the returned buffer and must check
    // it, since a failed creation is only recorded and null comes back. The default flags include
    // DSBCAPS_CTRL3D, without which the buffer gives no listener.
    IDirectSoundBuffer* Primary(DWORD flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D)
    {
        DSBUFFERDESC desc = {};
        desc.dwSize = DSBUFFERDESC_SIZE32;
        desc.dwFlags = flags;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        return b;
    }

    IDirectSound* ds = nullptr;
    HWND window = nullptr;
};

TEST_F(DirectSoundTest, OnlyThePrimaryBufferIsOfferedAndOnlyAfterTheCooperativeLevel)
{
    DSBUFFERDESC desc = {};
    desc.dwSize = DSBUFFERDESC_SIZE32;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_UNINITIALIZED);
    // DirectSound's levels run from 1 to 4, so 0 and 5 lie just outside both ends. A null window
    // is refused even with a valid level.
    EXPECT_EQ(ds->SetCooperativeLevel(window, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds->SetCooperativeLevel(window, 5), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    ASSERT_EQ(ds->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
    struct Case {
        DWORD size, flags, bytes;
        bool format;
        HRESULT expected;
    };
    // A consistent format: 2 channels of 16 bits make a 4-byte block, and 22050 blocks a second
    // make 88200 bytes.
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    // The first case is not a primary buffer. The next two show that a primary buffer may bring
    // neither a size nor a format of its own, and the fourth has a structure size that is too
    // small. The last shows that the full structure is accepted as well as the shorter
    // DSBUFFERDESC_SIZE32 form.
    const Case cases[] = {
        {DSBUFFERDESC_SIZE32, 0, 4096, true, DSERR_UNSUPPORTED},
        {DSBUFFERDESC_SIZE32, DSBCAPS_PRIMARYBUFFER, 4096, false, DSERR_INVALIDPARAM},
        {DSBUFFERDESC_SIZE32, DSBCAPS_PRIMARYBUFFER, 0, true, DSERR_INVALIDPARAM},
        {16, DSBCAPS_PRIMARYBUFFER, 0, false, DSERR_INVALIDPARAM},
        {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, false, DS_OK},
    };
    for (const Case& c : cases) {
        desc = DSBUFFERDESC{c.size, c.flags, c.bytes, 0, c.format ? &f : nullptr};
        b = nullptr;
        EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.size << " " << c.flags;
        // A refused creation must leave the output pointer null, so that a caller cannot take it
        // for a buffer.
        EXPECT_EQ(b != nullptr, c.expected == DS_OK);
        if (b) {
            // Without DSBCAPS_CTRL3D there is no listener.
            void* listener = nullptr;
            EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DListener, &listener), DSERR_NOINTERFACE);
            b->Release();
        }
    }
}

TEST_F(DirectSoundTest, ThePrimaryFormatIsCheckedAndKept)
{
    ASSERT_EQ(ds->SetCooperativeLevel(window, DSSCL_NORMAL), DS_OK);
    IDirectSoundBuffer* b = Primary();
    ASSERT_NE(b, nullptr);
    const WAVEFORMATEX good = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    // The format itself is good; it is refused because the level is still DSSCL_NORMAL. Raising
    // the level afterwards is enough for the same buffer to accept it, without creating it again.
    EXPECT_EQ(b->SetFormat(&good), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(ds->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
    // The three-channel entry keeps its derived fields consistent, 3 * 2 = 6 bytes a block and
    // 22050 * 6 = 132300 a second, so only its channel count can get it refused. The last two
    // entries each contradict the 4-byte block that two 16-bit channels make.
    const WAVEFORMATEX bad[] = {
        {3, 2, 22050, 88200, 4, 16, 0},              // not PCM
        {WAVE_FORMAT_PCM, 3, 22050, 132300, 6, 16, 0}, // three channels
        {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 12, 0},  // twelve bits
        {WAVE_FORMAT_PCM, 2, 22050, 88200, 2, 16, 0},  // alignment
        {WAVE_FORMAT_PCM, 2, 22050, 44100, 4, 16, 0},  // bytes per second
    };
    for (const WAVEFORMATEX& f : bad) {
        EXPECT_EQ(b->SetFormat(&f), DSERR_BADFORMAT) << f.wFormatTag << " " << f.nChannels << " " << f.wBitsPerSample;
    }
    ASSERT_EQ(b->SetFormat(&good), DS_OK);
    WAVEFORMATEX kept = {};
    DWORD written = 0;
    ASSERT_EQ(b->GetFormat(&kept, sizeof kept, &written), DS_OK);
    EXPECT_EQ(written, sizeof kept);
    EXPECT_EQ(kept.nSamplesPerSec, 22050u);
    EXPECT_EQ(kept.wBitsPerSample, 16);
    EXPECT_EQ(kept.nChannels, 2);
    // Ten bytes cannot hold the structure, so the call fails instead of returning part of it.
    EXPECT_EQ(b->GetFormat(&kept, 10, nullptr), DSERR_INVALIDPARAM);
    b->Release();
}

TEST_F(DirectSoundTest, ListenerReachesOpenAlRightHandedAndBadParametersAreRefused)
{
    ASSERT_EQ(ds->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
    IDirectSoundBuffer* b = Primary();
    ASSERT_NE(b, nullptr);
    void* out = nullptr;
    // The listener is a second interface with its own reference, so it is released separately from
    // the buffer at the end.
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DListener, &out), DS_OK);
    IDirectSound3DListener* listener = static_cast<IDirectSound3DListener*>(out);
    DS3DLISTENER p = {};
    p.dwSize = sizeof p;
    p.vPosition = MakeVec3(1, 2, 3);
    p.vVelocity = MakeVec3(-4, 5, 6);
    p.vOrientFront = MakeVec3(0, 0, 1);
    p.vOrientTop = MakeVec3(0, 1, 0);
    p.flDistanceFactor = 0.0254f;
    p.flRolloffFactor = 1.0f;
    p.flDopplerFactor = 2.0f;
    ASSERT_EQ(listener->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    // Orientation holds the front vector in elements 0 to 2 and the top vector in 3 to 5.
    float position[3], velocity[3], orientation[6], doppler = 0, metres = 0;
    ASSERT_TRUE(DSReadOpenAlListener(position, velocity, orientation, &doppler, &metres));
    EXPECT_FLOAT_EQ(position[0], 1);
    EXPECT_FLOAT_EQ(position[1], 2);
    // DirectSound's axes are left-handed and OpenAL's right-handed, so position (1, 2, 3) arrives
    // as (1, 2, -3). Velocity and orientation change sign in z the same way.
    EXPECT_FLOAT_EQ(position[2], -3);
    EXPECT_FLOAT_EQ(velocity[0], -4);
    EXPECT_FLOAT_EQ(velocity[2], -6);
    EXPECT_FLOAT_EQ(orientation[2], -1);  // front (0, 0, 1) looks down OpenAL's -z
    EXPECT_FLOAT_EQ(orientation[4], 1);   // top stays (0, 1, 0)
    EXPECT_FLOAT_EQ(doppler, 2.0f);
    EXPECT_FLOAT_EQ(metres, 0.0254f);

    // Deferred settings wait for the commit.
    DS3DLISTENER later = p;
    later.vPosition = MakeVec3(7, 8, 9);
    ASSERT_EQ(listener->SetAllParameters(&later, DS3D_DEFERRED), DS_OK);
    ASSERT_TRUE(DSReadOpenAlListener(position, velocity, orientation, &doppler, &metres));
    // OpenAL still has the old x of 1; the deferred 7 must not show before the commit.
    EXPECT_FLOAT_EQ(position[0], 1);
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    ASSERT_TRUE(DSReadOpenAlListener(position, velocity, orientation, &doppler, &metres));
    EXPECT_FLOAT_EQ(position[2], -9);

    DS3DLISTENER stored = {};
    stored.dwSize = sizeof stored;
    ASSERT_EQ(listener->GetAllParameters(&stored), DS_OK);
    // The stored settings come back in DirectSound's own axes: z is 9 here although OpenAL holds
    // -9.
    EXPECT_FLOAT_EQ(stored.vPosition.z, 9);

    struct Bad {
        const char* what;
        // Spoils one field of a copy of the good settings, so a refusal can only come from that
        // field.
        void (*spoil)(DS3DLISTENER*);
    };
    // The structure takes 64 bytes, so 60 is too short, and 11 is above DirectSound's rolloff
    // limit of 10. The NaN matters because it compares false with every bound, so a plain range
    // check could let it through.
    const Bad bad[] = {
        {"size", [](DS3DLISTENER* q) { q->dwSize = 60; }},
        {"distance", [](DS3DLISTENER* q) { q->flDistanceFactor = 0; }},
        {"rolloff", [](DS3DLISTENER* q) { q->flRolloffFactor = 11; }},
        {"doppler", [](DS3DLISTENER* q) { q->flDopplerFactor = -1; }},
        {"position", [](DS3DLISTENER* q) { q->vPosition.y = std::nanf(""); }},
    };
    for (const Bad& c : bad) {
        DS3DLISTENER q = p;
        c.spoil(&q);
        EXPECT_EQ(listener->SetAllParameters(&q, DS3D_IMMEDIATE), DSERR_INVALIDPARAM) << c.what;
    }
    // 7 is neither DS3D_IMMEDIATE nor DS3D_DEFERRED.
    EXPECT_EQ(listener->SetAllParameters(&p, 7), DSERR_INVALIDPARAM);
    listener->Release();
    b->Release();
}

TEST_F(DirectSoundTest, OnlyTheDefaultDeviceExists)
{
    GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The pointer starts as a non-null dummy that is never followed, so the check below proves
    // that a failed creation clears it.
    IDirectSound* second = reinterpret_cast<IDirectSound*>(1);
    EXPECT_EQ(DirectSoundCreate(&other, &second, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

} // namespace

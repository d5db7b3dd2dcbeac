// Sound: the primary buffer's 3D listener kept on the camera. Nothing plays sounds of its own.
#include "game/game.h"

#include "display/display.h"
#include "platform/dsound/dsound.h"
#include "render/render.h"

namespace {

// The sound state. Written by SoundStart, SoundFrame and SoundShutdown on the main thread; the
// objects exist while ready is set.
struct SoundState {
    // Each pointer is null while nothing is held, which is what lets ReleaseSound clean up after a
    // start that stopped at any step.
    IDirectSound* directSound;
    IDirectSoundBuffer* primary;
    IDirectSound3DListener* listener;
    DS3DLISTENER params;  // the stored position is the previous one for the next velocity
    int ready;
};
SoundState Sound;

// Releases in the reverse of the order SoundStart acquires, since the listener belongs to the
// primary buffer and the buffer to the device. It leaves ready alone; SoundShutdown clears that
// itself.
void ReleaseSound()
{
    if (Sound.listener) {
        Sound.listener->Release();
        Sound.listener = nullptr;
    }
    if (Sound.primary) {
        Sound.primary->Release();
        Sound.primary = nullptr;
    }
    if (Sound.directSound) {
        Sound.directSound->Release();
        Sound.directSound = nullptr;
    }
}

int HandOverListener()
{
    // With 3D sound off the listener keeps its settings and this counts as success, so SoundStart
    // still completes.
    if (!Settings.b3dsoundenable) {
        return 1;
    }
    return SUCCEEDED(Sound.listener->SetAllParameters(&Sound.params, DS3D_IMMEDIATE)) ? 1 : 0;
}

} // namespace

int SoundStart()
{
    // Cleared first so that every early return below leaves SoundFrame and SoundShutdown with
    // nothing to do. Disabled sound returns 1, because it is not a failure.
    Sound.ready = 0;
    if (!Settings.bsoundenable) {
        return 1;
    }
    if (FAILED(DirectSoundCreate(nullptr, &Sound.directSound, nullptr))) {
        Sound.directSound = nullptr;
        return 0;
    }
    DSBUFFERDESC desc = {};
    desc.dwSize = DSBUFFERDESC_SIZE32;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    // SetFormat on a primary buffer needs the priority level, so the level is set before the
    // buffer is created.
    if (FAILED(Sound.directSound->SetCooperativeLevel(MainWindow, DSSCL_PRIORITY)) ||
        FAILED(Sound.directSound->CreateSoundBuffer(&desc, &Sound.primary, nullptr))) {
        Sound.primary = nullptr;
        ReleaseSound();
        return 0;
    }
    // 2 channels of 16 bits make 4 bytes a frame, and 22050 frames a second make 88200 bytes.
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    void* listener = nullptr;
    if (FAILED(Sound.primary->QueryInterface(IID_IDirectSound3DListener, &listener)) ||
        FAILED(Sound.primary->SetFormat(&format))) {
        // The query may have succeeded before SetFormat failed, so its pointer is stored for
        // ReleaseSound to release.
        Sound.listener = static_cast<IDirectSound3DListener*>(listener);
        ReleaseSound();
        return 0;
    }
    Sound.listener = static_cast<IDirectSound3DListener*>(listener);
    Sound.params = DS3DLISTENER{};
    Sound.params.dwSize = sizeof(DS3DLISTENER);
    // PlayerPos holds the negated camera position, hence the sign change. Storing it now gives the
    // first SoundFrame a previous position to subtract.
    Sound.params.vPosition = Vec3Scale(PlayerPos, -1.0f);
    Sound.params.vOrientFront = CameraForward;
    Sound.params.vOrientTop = CameraUp;
    Sound.params.flDistanceFactor = 0.0254f;  // world units taken as inches
    Sound.params.flRolloffFactor = 1.0f;
    Sound.params.flDopplerFactor = 1.0f;
    if (!HandOverListener()) {
        ReleaseSound();
        return 0;
    }
    Sound.ready = 1;
    return 1;
}

int SoundFrame()
{
    if (!Settings.bsoundenable || !Sound.ready || Clock.delta20Hz == 0) {
        return 1;
    }
    const Vec3 p = Vec3Scale(PlayerPos, -1.0f);
    // Must run before vPosition is overwritten: a move from x = 10 to x = 13 since the last update
    // gives 3.
    Sound.params.vVelocity = Vec3Sub(p, Sound.params.vPosition);
    Sound.params.vPosition = p;
    Sound.params.vOrientFront = CameraForward;
    Sound.params.vOrientTop = CameraUp;
    return HandOverListener();
}

void SoundShutdown()
{
    if (!Settings.bsoundenable || !Sound.ready) {
        return;
    }
    ReleaseSound();
    Sound.ready = 0;
}

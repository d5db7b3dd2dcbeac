// DirectSound's device, primary buffer and 3D listener over an OpenAL context.
#include "platform/dsound/dsound.h"

#include "base/base.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <cfloat>
#include <cstring>

// Opens the default OpenAL device with one context and steers its listener through
// DirectSound-shaped calls; no sound is played here. DirectSoundCreate comes first,
// SetCooperativeLevel must precede CreateSoundBuffer, and a primary buffer made with
// DSBCAPS_CTRL3D gives out its embedded listener through QueryInterface. Listener settings are
// checked, then either applied to OpenAL or parked in the buffer until CommitDeferredSettings.
// Listener references count on the buffer, and the buffer holds one on its IDirectSound, so the
// context outlives both.
const GUID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// One opened device. Written by the interfaces on the calling thread (the main thread).
struct DirectSoundDevice {
    ULONG refCount;
    ALCdevice* alDevice;
    ALCcontext* alContext;
    DWORD level;            // cooperative level, 0 until set
    bool metresPerUnit;     // the device offers AL_METERS_PER_UNIT
    // Not a counted reference: the buffer clears it in its own last Release.
    IDirectSoundBuffer* primary;
};

namespace {

constexpr int OPEN_FREQUENCY = 22050;

// Counts IDirectSound objects and primary buffers; the listener is part of its buffer and adds
// nothing.
int LiveObjects;

bool PlausibleVector(Vec3 v)
{
    // NaN is the one value unequal to itself; infinities pass this test.
    return v.x == v.x && v.y == v.y && v.z == v.z;  // no NaN
}

bool ValidParameters(const DS3DLISTENER* p)
{
    // NaN factors fail as well, since every ordered comparison with NaN is false. The FLT_MIN and
    // FLT_MAX bounds keep zero, negative and infinite distance factors out.
    return p->dwSize == sizeof(DS3DLISTENER) && PlausibleVector(p->vPosition) && PlausibleVector(p->vVelocity) &&
           PlausibleVector(p->vOrientFront) && PlausibleVector(p->vOrientTop) && p->flDistanceFactor >= FLT_MIN &&
           p->flDistanceFactor <= FLT_MAX && p->flRolloffFactor >= 0.0f && p->flRolloffFactor <= 10.0f &&
           p->flDopplerFactor >= 0.0f && p->flDopplerFactor <= 10.0f;
}

// Hands the listener to OpenAL, z negated for its right-handed space.
bool ApplyListener(DirectSoundDevice* d, const DS3DLISTENER& p)
{
    // The al calls below act on whichever context is current, so this device's must be selected
    // first.
    if (!alcMakeContextCurrent(d->alContext)) {
        return false;
    }
    // Clears any older error, so the check at the end reports only on the calls made here.
    alGetError();
    alListener3f(AL_POSITION, p.vPosition.x, p.vPosition.y, -p.vPosition.z);
    alListener3f(AL_VELOCITY, p.vVelocity.x, p.vVelocity.y, -p.vVelocity.z);
    const ALfloat orientation[6] = {p.vOrientFront.x, p.vOrientFront.y, -p.vOrientFront.z,
                                    p.vOrientTop.x,   p.vOrientTop.y,   -p.vOrientTop.z};
    alListenerfv(AL_ORIENTATION, orientation);
    alDopplerFactor(p.flDopplerFactor);
    if (d->metresPerUnit) {
        alListenerf(AL_METERS_PER_UNIT, p.flDistanceFactor);
    }
    return alGetError() == AL_NO_ERROR;
}

bool ValidPcm(const WAVEFORMATEX* f)
{
    if (f->wFormatTag != WAVE_FORMAT_PCM || (f->nChannels != 1 && f->nChannels != 2) ||
        (f->wBitsPerSample != 8 && f->wBitsPerSample != 16)) {
        return false;
    }
    // Bytes per frame: 2 channels of 16 bits give 2 * 16 / 8 = 4, so 22050 Hz must declare 88200
    // bytes per second.
    const DWORD align = static_cast<DWORD>(f->nChannels) * f->wBitsPerSample / 8;
    return f->nSamplesPerSec >= 100 && f->nSamplesPerSec <= 200000 && f->nBlockAlign == align &&
           f->nAvgBytesPerSec == f->nSamplesPerSec * align;
}

} // namespace

HRESULT DirectSoundCreate(const GUID* guid, IDirectSound** out, IUnknown* outer)
{
    if (!out) {
        return DSERR_INVALIDPARAM;
    }
    *out = nullptr;
    static const GUID none = {};
    if (outer) {
        return DSERR_NOINTERFACE;
    }
    if (guid && !IsEqualGUID(*guid, none)) {
        return DSERR_NODRIVER;
    }
    auto* d = static_cast<DirectSoundDevice*>(MemAlloc(sizeof(DirectSoundDevice)));
    auto* ds = static_cast<IDirectSound*>(MemAlloc(sizeof(IDirectSound)));
    if (!d || !ds) {
        MemFree(d);
        MemFree(ds);
        return E_OUTOFMEMORY;
    }
    d->alDevice = alcOpenDevice(nullptr);
    const ALCint attributes[] = {ALC_FREQUENCY, OPEN_FREQUENCY, 0};
    d->alContext = d->alDevice ? alcCreateContext(d->alDevice, attributes) : nullptr;
    // Reached when either the device or its context failed; only a device that did open needs
    // closing.
    if (!d->alContext) {
        if (d->alDevice) {
            alcCloseDevice(d->alDevice);
        }
        MemFree(d);
        MemFree(ds);
        return DSERR_NODRIVER;
    }
    alcMakeContextCurrent(d->alContext);
    d->metresPerUnit = alcIsExtensionPresent(d->alDevice, "ALC_EXT_EFX") == ALC_TRUE;
    d->refCount = 1;
    ds->device = d;
    LiveObjects++;
    *out = ds;
    return DS_OK;
}

ULONG IDirectSound::AddRef()
{
    return ++device->refCount;
}

ULONG IDirectSound::Release()
{
    // Kept in a local because both the device record and this object may be freed before the
    // return.
    ULONG left = --device->refCount;
    if (left == 0) {
        // A context must not be current when it is destroyed, and it must be gone before its
        // device can close. Another context that is current is left alone.
        if (alcGetCurrentContext() == device->alContext) {
            alcMakeContextCurrent(nullptr);
        }
        alcDestroyContext(device->alContext);
        alcCloseDevice(device->alDevice);
        MemFree(device);
        MemFree(this);
        LiveObjects--;
    }
    return left;
}

HRESULT IDirectSound::SetCooperativeLevel(HWND window, DWORD level)
{
    if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) {
        return DSERR_INVALIDPARAM;
    }
    // Zero is refused above, so it keeps meaning that no level was ever set.
    device->level = level;
    return DS_OK;
}

HRESULT IDirectSound::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer)
{
    if (!buffer) {
        return DSERR_INVALIDPARAM;
    }
    *buffer = nullptr;
    if (!desc || (desc->dwSize != DSBUFFERDESC_SIZE32 && desc->dwSize != sizeof(DSBUFFERDESC)) || outer) {
        return DSERR_INVALIDPARAM;
    }
    if (device->level == 0) {
        return DSERR_UNINITIALIZED;
    }
    if (!(desc->dwFlags & DSBCAPS_PRIMARYBUFFER)) {
        return DSERR_UNSUPPORTED;
    }
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) {
        return DSERR_INVALIDPARAM;
    }
    // There is one primary buffer; asking again hands out the same one.
    if (device->primary) {
        device->primary->AddRef();
        *buffer = device->primary;
        return DS_OK;
    }
    auto* b = static_cast<IDirectSoundBuffer*>(MemAlloc(sizeof(IDirectSoundBuffer)));
    if (!b) {
        return E_OUTOFMEMORY;
    }
    b->refCount = 1;
    b->flags = desc->dwFlags;
    b->owner = this;
    // Two 8-bit channels make 2 bytes per frame, hence 22050 * 2 = 44100 bytes per second.
    b->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, OPEN_FREQUENCY, OPEN_FREQUENCY * 2, 2, 8, 0};
    b->listener.buffer = b;
    b->params.dwSize = sizeof(DS3DLISTENER);
    // Facing +z with +y up; after the z flip this is OpenAL's own default orientation, (0, 0, -1)
    // and (0, 1, 0).
    b->params.vOrientFront = MakeVec3(0, 0, 1);
    b->params.vOrientTop = MakeVec3(0, 1, 0);
    b->params.flDistanceFactor = 1.0f;
    b->params.flRolloffFactor = 1.0f;
    b->params.flDopplerFactor = 1.0f;
    AddRef();  // the buffer keeps its device
    device->primary = b;
    LiveObjects++;
    *buffer = b;
    return DS_OK;
}

ULONG IDirectSoundBuffer::AddRef()
{
    return ++refCount;
}

ULONG IDirectSoundBuffer::Release()
{
    ULONG left = --refCount;
    if (left == 0) {
        // The owner is read before the buffer is freed, and its primary pointer is cleared before
        // the final Release, which may free the device record too.
        IDirectSound* ds = owner;
        ds->device->primary = nullptr;
        MemFree(this);
        LiveObjects--;
        ds->Release();
    }
    return left;
}

HRESULT IDirectSoundBuffer::QueryInterface(const GUID& iid, LPVOID* out)
{
    if (!out) {
        return DSERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IDirectSound3DListener) || !(flags & DSBCAPS_CTRL3D)) {
        return DSERR_NOINTERFACE;
    }
    // The listener lives inside the buffer, so handing it out must keep the buffer alive; the
    // listener's Release gives this reference back.
    AddRef();
    *out = &listener;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::SetFormat(const WAVEFORMATEX* f)
{
    if (!f) {
        return DSERR_INVALIDPARAM;
    }
    // Tested before the format, so at DSSCL_NORMAL even a malformed format reports the missing
    // priority level.
    if (owner->device->level < DSSCL_PRIORITY) {
        return DSERR_PRIOLEVELNEEDED;
    }
    if (!ValidPcm(f)) {
        return DSERR_BADFORMAT;
    }
    format = *f;
    format.cbSize = 0;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::GetFormat(WAVEFORMATEX* out, DWORD size, DWORD* written)
{
    // Passing a null out with a non-null written asks only for the size needed.
    if (!out && !written) {
        return DSERR_INVALIDPARAM;
    }
    if (out) {
        if (size < sizeof(WAVEFORMATEX)) {
            return DSERR_INVALIDPARAM;
        }
        *out = format;
    }
    if (written) {
        *written = sizeof(WAVEFORMATEX);
    }
    return DS_OK;
}

ULONG IDirectSound3DListener::AddRef()
{
    return buffer->AddRef();
}

ULONG IDirectSound3DListener::Release()
{
    return buffer->Release();
}

HRESULT IDirectSound3DListener::SetAllParameters(const DS3DLISTENER* p, DWORD apply)
{
    if (!p || !ValidParameters(p) || (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED)) {
        return DSERR_INVALIDPARAM;
    }
    if (apply == DS3D_DEFERRED) {
        // A later deferred call replaces the whole waiting record; GetAllParameters keeps
        // returning the old settings until the commit.
        buffer->deferred = *p;
        buffer->deferredPending = true;
        return DS_OK;
    }
    if (!ApplyListener(buffer->owner->device, *p)) {
        return E_FAIL;
    }
    // Recorded only once OpenAL has accepted the values; a deferred record still waiting is
    // untouched and can replace these at the next commit.
    buffer->params = *p;
    return DS_OK;
}

HRESULT IDirectSound3DListener::GetAllParameters(DS3DLISTENER* p)
{
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) {
        return DSERR_INVALIDPARAM;
    }
    *p = buffer->params;
    return DS_OK;
}

HRESULT IDirectSound3DListener::CommitDeferredSettings()
{
    if (!buffer->deferredPending) {
        return DS_OK;
    }
    // On failure the record stays pending, so the commit can be tried again.
    if (!ApplyListener(buffer->owner->device, buffer->deferred)) {
        return E_FAIL;
    }
    buffer->params = buffer->deferred;
    buffer->deferredPending = false;
    return DS_OK;
}

int DSLiveObjects()
{
    return LiveObjects;
}

bool DSReadOpenAlListener(float position[3], float velocity[3], float orientation[6], float* doppler,
                          float* metresPerUnit)
{
    ALCcontext* context = alcGetCurrentContext();
    // Without a current context the outputs are left unwritten.
    if (!context) {
        return false;
    }
    alGetListenerfv(AL_POSITION, position);
    alGetListenerfv(AL_VELOCITY, velocity);
    alGetListenerfv(AL_ORIENTATION, orientation);
    *doppler = alGetFloat(AL_DOPPLER_FACTOR);
    *metresPerUnit = 0.0f;
    // Where the extension is absent, metresPerUnit stays 0, a value SetAllParameters would refuse
    // as a distance factor.
    if (alcIsExtensionPresent(alcGetContextsDevice(context), "ALC_EXT_EFX") == ALC_TRUE) {
        alGetListenerf(AL_METERS_PER_UNIT, metresPerUnit);
    }
    return alGetError() == AL_NO_ERROR;
}

// The DirectSound stand-in over OpenAL Soft: the default device opened at 22050 Hz, a primary
// buffer that keeps its format, and its 3D listener. OpenAL is right-handed and the world
// left-handed, so z is negated on the way. Secondary buffers are not offered (nothing plays
// sounds of its own). Numbers are the documented DirectSound ones; the code is ours.
// Interfaces are plain structs with non-virtual methods, reference counted.
#pragma once

#include "math/math3d.h"
#include "platform/platform.h"

#include <cstdint>

typedef uint32_t ULONG;
struct IUnknown;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AAu);

// Cooperative levels.
constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

// Buffer capabilities.
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_CTRL3D = 0x00000010;

// SetAllParameters: at once, or when CommitDeferredSettings runs.
constexpr DWORD DS3D_IMMEDIATE = 0;
constexpr DWORD DS3D_DEFERRED = 1;

constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

// The 32-bit record is 20 bytes; the 64-bit pointer makes it 24 here. Both sizes are accepted.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
};
constexpr DWORD DSBUFFERDESC_SIZE32 = 20;

struct DS3DLISTENER {
    DWORD dwSize;
    Vec3 vPosition;
    Vec3 vVelocity;
    Vec3 vOrientFront;
    Vec3 vOrientTop;
    float flDistanceFactor;
    float flRolloffFactor;
    float flDopplerFactor;
};
static_assert(sizeof(DS3DLISTENER) == 64, "DS3DLISTENER is 64 bytes");

// The listener interface.
extern const GUID IID_IDirectSound3DListener;

struct DirectSoundDevice;
struct IDirectSoundBuffer;

struct IDirectSound {
    ULONG AddRef();
    ULONG Release();
    HRESULT SetCooperativeLevel(HWND window, DWORD level);
    // Only the primary buffer: DSBCAPS_PRIMARYBUFFER, no size and no format.
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer);

    DirectSoundDevice* device;
};

struct IDirectSound3DListener {
    ULONG AddRef();
    ULONG Release();
    HRESULT SetAllParameters(const DS3DLISTENER* params, DWORD apply);
    HRESULT GetAllParameters(DS3DLISTENER* params);
    HRESULT CommitDeferredSettings();

    IDirectSoundBuffer* buffer;
};

struct IDirectSoundBuffer {
    ULONG AddRef();
    ULONG Release();
    // IID_IDirectSound3DListener of a primary buffer made with DSBCAPS_CTRL3D.
    HRESULT QueryInterface(const GUID& iid, LPVOID* out);
    // PCM, 1 or 2 channels, 8 or 16 bits, consistent sizes; needs the priority level.
    HRESULT SetFormat(const WAVEFORMATEX* format);
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written);

    ULONG refCount;
    DWORD flags;
    IDirectSound* owner;
    WAVEFORMATEX format;
    IDirectSound3DListener listener;
    DS3DLISTENER params;   // as last set
    DS3DLISTENER deferred; // waiting for CommitDeferredSettings
    bool deferredPending;
};

// guid null is the default device; anything else is DSERR_NODRIVER, as is a system where OpenAL
// finds no device.
HRESULT DirectSoundCreate(const GUID* guid, IDirectSound** out, IUnknown* outer);

// ---- For tests --------------------------------------------------------------------------------
// How many DirectSound objects are alive, and the listener as OpenAL holds it (right-handed).
int DSLiveObjects();
bool DSReadOpenAlListener(float position[3], float velocity[3], float orientation[6], float* doppler,
                          float* metresPerUnit);

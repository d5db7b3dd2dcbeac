// The texture table: slots of up to nine levels, each a system-memory source copy that the image
// readers write and, on the hardware device, a video-memory copy made on first use and thrown
// away, least recently used first, when video memory runs short.
#include "render/render_local.h"

#include "base/base.h"
#include "display/display.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps pictures in a table of slots and turns a slot and level into the handle the device draws
// with. CreateLevel makes both kinds of surface: the source copy that callers lock and fill, and
// the device copy that MakeResident asks for when GetTextureHandle first needs it. On a software
// device both are the same surface. When a device copy cannot be made, EvictUntilResident drops
// others by the time stamps GetTextureHandle leaves. A slot is free when its level 0 has no source
// texture. Everything works on the shared RenderCore, so the device must have been set up.
int BitLength(uint32_t v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

// Applied to a channel mask, this is the channel's width: 0x07E0 gives 6.
int CountBits(uint32_t v) { return __builtin_popcount(v); }

bool DeviceChainsMipLevels() { return !Settings.bmipmapsoftware && RenderCore.mipCapable; }

// The first free slot, growing the table by 64 when there is none; -1 when memory runs out.
int TakeFreeSlot()
{
    RenderCoreState& rc = RenderCore;
    for (int i = 0; i < rc.slotCount; i++) {
        if (!rc.slots[i].systemTexture[0]) {
            return i;
        }
    }
    int grown = rc.slotCount + TEXTURE_TABLE_GROWTH;
    // Nothing here fills the added entries, so they count on MemAlloc returning zeroed memory: a
    // null level 0 is what marks them free. If the allocation fails the old table stays in place.
    TextureSlot* table = static_cast<TextureSlot*>(MemAlloc(sizeof(TextureSlot) * grown));
    if (!table) {
        return -1;
    }
    if (rc.slotCount > 0) {
        std::memcpy(table, rc.slots, sizeof(TextureSlot) * rc.slotCount);
    }
    // The table has moved, so a TextureSlot pointer taken before a new slot was made is no longer
    // valid.
    MemFree(rc.slots);
    int first = rc.slotCount;
    rc.slots = table;
    rc.slotCount = grown;
    return first;
}

// The offered format closest to bits; with alpha bits asked, the closest format that has alpha.
const DDSURFACEDESC* ChooseTextureFormat(int bits, int alphaBits)
{
    const RenderCoreState& rc = RenderCore;
    if (rc.textureFormatCount == 0) {
        return nullptr;
    }
    auto bitCount = [](const DDSURFACEDESC* d) { return static_cast<int>(d->ddpfPixelFormat.dwRGBBitCount); };
    auto alphaCount = [](const DDSURFACEDESC* d) { return CountBits(d->ddpfPixelFormat.dwRGBAlphaBitMask); };
    auto score = [&](const DDSURFACEDESC* d) {
        return std::abs(alphaBits - alphaCount(d)) + std::abs(bits - bitCount(d));
    };
    // The first pass looks at total bits only; on a tie the format offered first stays.
    const DDSURFACEDESC* best = &rc.textureFormats[0];
    for (int i = 1; i < rc.textureFormatCount; i++) {
        const DDSURFACEDESC* d = &rc.textureFormats[i];
        if (std::abs(bits - bitCount(d)) < std::abs(bits - bitCount(best))) {
            best = d;
        }
    }
    if (alphaBits != 0) {
        for (int i = 0; i < rc.textureFormatCount; i++) {
            const DDSURFACEDESC* d = &rc.textureFormats[i];
            if (alphaCount(d) == 0) {
                continue;
            }
            // Any format with alpha beats one without; between two with alpha the smaller sum of
            // differences wins. For 16 bits with 4 of alpha, offered 565, 1555 and 4444 in that
            // order, the first pass picks 565, then 1555 replaces it, and 4444 wins with 0 against
            // 3. If none has alpha, the first pass's choice stands.
            if (alphaCount(best) == 0 || score(d) < score(best)) {
                best = d;
            }
        }
    }
    return best;
}

void ReleaseDeviceCopy(TextureSlot* s, int level)
{
    // On a software device the device pointers are plain copies of the source pointers and hold no
    // reference of their own, so releasing them here would take away the source's.
    if (s->deviceTexture[level] && s->deviceTexture[level] != s->systemTexture[level]) {
        s->deviceTexture[level]->Release();
    }
    if (s->deviceSurface[level] && s->deviceSurface[level] != s->systemSurface[level]) {
        s->deviceSurface[level]->Release();
    }
    s->deviceTexture[level] = nullptr;
    s->deviceSurface[level] = nullptr;
    // Without a handle GetTextureHandle builds the copy anew, and the eviction no longer counts
    // level 0 as a candidate.
    s->handle[level] = 0;
}

// chainLength: the number of levels of a device copy's chain, that of its source copy (0: the
// device's own choice).
int CreateLevel(int slot, int level, int width, int height, int bits, int alphaBits, uint32_t flags, DWORD chainLength)
{
    RenderCoreState& rc = RenderCore;
    if (!rc.directDraw || level < 0 || level >= MAX_TEXTURE_LEVELS || width < 1 || height < 1) {
        return -1;
    }
    if (width > rc.maxTextureWidth || height > rc.maxTextureHeight) {
        return -1;
    }
    bool newSlot = slot == -1;
    if (newSlot) {
        // A new slot has to begin with its level 0, since that level is what marks a slot as
        // taken.
        if (level != 0) {
            return -1;
        }
        slot = TakeFreeSlot();
        if (slot < 0) {
            return -1;
        }
        // A reused slot keeps nothing of the texture it held: no name it would answer to, no
        // levels that outlived their level 0.
        for (int l = rc.slots[slot].levelCount - 1; l > 0; l--) {
            ReleaseTextureLevel(slot, l);
        }
        rc.slots[slot].name[0] = '\0';
        rc.slots[slot].levelCount = 0;
    } else if (!TextureLevelValid(slot, 0)) {
        return -1;
    }
    // Taken only now because TakeFreeSlot may have moved the table. Until a source level 0 is
    // stored below, a new slot still counts as free, so the failure paths have no slot to give
    // back.
    TextureSlot* s = &rc.slots[slot];
    bool deviceCopy = (flags & TEXTURE_DEVICE_COPY) != 0;

    // Doubles from the device minimum until the picture fits: a width of 100 with a minimum of 8
    // gives 128. The minimum must be above 0, or the doubling would never end.
    int surfaceWidth = rc.minTextureWidth;
    while (surfaceWidth < width && surfaceWidth < rc.maxTextureWidth) {
        surfaceWidth *= 2;
    }
    int surfaceHeight = rc.minTextureHeight;
    while (surfaceHeight < height && surfaceHeight < rc.maxTextureHeight) {
        surfaceHeight *= 2;
    }
    if (rc.squareTextures) {
        surfaceWidth = surfaceHeight = surfaceWidth > surfaceHeight ? surfaceWidth : surfaceHeight;
    }

    const DDSURFACEDESC* format = ChooseTextureFormat(bits, alphaBits);
    if (!format) {
        return -1;
    }
    DDSURFACEDESC desc = *format;
    desc.dwSize = sizeof desc;
    // The source colour key is set to the range 0 to 0, so pixel value 0 is the one a keyed blit
    // leaves out.
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_CKSRCBLT;
    desc.dwWidth = static_cast<DWORD>(surfaceWidth);
    desc.dwHeight = static_cast<DWORD>(surfaceHeight);
    desc.lPitch = 0;
    desc.lpSurface = nullptr;
    desc.dwMipMapCount = 0;
    desc.ddckCKSrcBlt.dwColorSpaceLowValue = 0;
    desc.ddckCKSrcBlt.dwColorSpaceHighValue = 0;
    // With DDSCAPS_ALLOCONLOAD the video memory is claimed at Load, not at CreateSurface, so a
    // shortage can first show up in LoadDeviceCopy.
    desc.ddsCaps.dwCaps = deviceCopy ? DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_ALLOCONLOAD
                                     : DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    if (flags & TEXTURE_OWN_DC) {
        desc.ddsCaps.dwCaps |= DDSCAPS_OWNDC;
    }

    IDirectDrawSurface* surface = nullptr;
    bool chained = Settings.bmipmapenable && DeviceChainsMipLevels() && (flags & TEXTURE_MIP_CHAIN);
    if (chained) {
        desc.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        if (newSlot) {
            int smaller = width < height ? width : height;
            int smallerMin = rc.minTextureWidth < rc.minTextureHeight ? rc.minTextureWidth : rc.minTextureHeight;
            // One level for each halving of the smaller side down to the smaller minimum. For 64
            // by 32 with a minimum of 8, the bit lengths are 6 and 4, which gives 3 levels: 64x32,
            // 32x16 and 16x8.
            int count = BitLength(static_cast<uint32_t>(smaller)) - BitLength(static_cast<uint32_t>(smallerMin)) + 1;
            // A picture smaller than the device minimum still gets its one level.
            desc.dwFlags |= DDSD_MIPMAPCOUNT;
            desc.dwMipMapCount = static_cast<DWORD>(count > 1 ? count : 1);
        } else if (chainLength > 0) {
            // Level for level like the source, so no level of the device copy stays unloaded.
            desc.dwFlags |= DDSD_MIPMAPCOUNT;
            desc.dwMipMapCount = chainLength;
        }
        if (level > 0) {
            // Levels above 0 come with level 0's chain; the device copy loads with its level 0.
            if (deviceCopy || !s->systemSurface[level - 1]) {
                return -1;
            }
            DDSCAPS caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP};
            if (FAILED(s->systemSurface[level - 1]->GetAttachedSurface(&caps, &surface))) {
                return -1;
            }
        }
    }
    // An attached surface found above is used as it is; only otherwise is a new one created.
    if (!surface && FAILED(rc.directDraw->CreateSurface(&desc, &surface, nullptr))) {
        return -1;
    }
    // An 8-bit indexed surface holds only indices, so it needs the palette before its pixels have
    // colours.
    if (desc.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED8) {
        if (!rc.palette || FAILED(surface->SetPalette(rc.palette))) {
            surface->Release();
            return -1;
        }
    }
    IDirect3DTexture2* texture = nullptr;
    if (FAILED(surface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<LPVOID*>(&texture)))) {
        surface->Release();
        return -1;
    }

    // A device copy only fills the two device pointers; sizes, scales and the use count describe
    // the source copy and stay untouched.
    if (deviceCopy) {
        s->deviceSurface[level] = surface;
        s->deviceTexture[level] = texture;
        return slot;
    }
    // A level made again replaces the old one instead of leaking it.
    if (TextureLevelValid(slot, level)) {
        ReleaseTextureLevel(slot, level);
    }
    ReleaseDeviceCopy(s, level);
    s->systemSurface[level] = surface;
    s->systemTexture[level] = texture;
    s->width[level] = width;
    s->height[level] = height;
    // The size of the picture, not of the larger surface: 100 by 50 at 16 bits is 10000 bytes. The
    // product is formed in 64 bits because it counts bits before the division by 8.
    s->byteSize[level] = static_cast<int32_t>(static_cast<int64_t>(width) * desc.ddpfPixelFormat.dwRGBBitCount * height / 8);
    // The part of the surface the picture covers: 100 in 128 gives 0.78125.
    s->uScale[level] = static_cast<float>(width) / static_cast<float>(surfaceWidth);
    s->vScale[level] = static_cast<float>(height) / static_cast<float>(surfaceHeight);
    s->lastUse[level] = 0;
    // Making any source level sets the count back to 1, so further uses may be counted only after
    // the last level exists.
    s->useCount = 1;
    if (s->levelCount < level + 1) {
        s->levelCount = level + 1;
    }
    return slot;
}

// Declared ahead because it and LoadDeviceCopy call each other. The retries go down by one on each
// round, so the exchange ends.
int MakeResident(int slot, int level, int retries);

// Loads a fresh or restored device copy from the source copy. A copy that failed to load holds
// no picture, so it is dropped and made once more; a second failure is a failure.
int LoadDeviceCopy(int slot, int level, int retries)
{
    TextureSlot* s = &RenderCore.slots[slot];
    if (SUCCEEDED(s->deviceTexture[level]->Load(s->systemTexture[level]))) {
        return 1;
    }
    // Clears the device pointers too, without which MakeResident would take the failed copy for a
    // usable one. Starting with one retry, there are at most two loads, and after the second
    // failure no device copy is left.
    ReleaseDeviceCopy(s, level);
    return retries > 0 ? MakeResident(slot, level, retries - 1) : 0;
}

// Ends with a device copy that is present and not lost, or returns 0. A missing copy is created in
// the source's format and loaded; an existing one is only tested for loss.
int MakeResident(int slot, int level, int retries)
{
    const RenderCoreState& rc = RenderCore;
    TextureSlot* s = &rc.slots[slot];
    // A software device draws straight from system memory, so the source surface serves as the
    // device copy and no load is needed.
    if (!rc.hardware) {
        s->deviceSurface[level] = s->systemSurface[level];
        s->deviceTexture[level] = s->systemTexture[level];
    } else if (!s->deviceTexture[level]) {
        if (!s->systemSurface[level]) {
            return 0;
        }
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        if (FAILED(s->systemSurface[level]->GetSurfaceDesc(&desc))) {
            return 0;
        }
        // Where the device chains levels, the copy of level 0 brings the whole chain and
        // CreateLevel refuses copies of higher levels. Without chaining, each level gets a copy of
        // its own.
        uint32_t flags = s->levelCount > 1 ? TEXTURE_DEVICE_COPY | TEXTURE_MIP_CHAIN : TEXTURE_DEVICE_COPY;
        DWORD chainLength = (desc.dwFlags & DDSD_MIPMAPCOUNT) ? desc.dwMipMapCount : 0;
        if (CreateLevel(slot, level, s->width[level], s->height[level],
                        static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount),
                        CountBits(desc.ddpfPixelFormat.dwRGBAlphaBitMask), flags, chainLength) < 0) {
            return 0;
        }
        return LoadDeviceCopy(slot, level, retries);
    }
    if (!s->deviceSurface[level]) {
        return 0;
    }
    if (s->deviceSurface[level]->IsLost() != DDERR_SURFACELOST) {
        return 1;
    }
    if (FAILED(s->deviceSurface[level]->Restore())) {
        return 0;
    }
    // Restore gives the memory back but not the picture, so the copy is loaded again.
    return rc.hardware ? LoadDeviceCopy(slot, level, retries) : 1;
}

// Video memory is full: within a closed scene, drop the device copies of the textures drawn
// longest ago, one slot at a time, until the level fits. Taking the oldest remaining slot each
// round needs no list: a slot whose copies are gone has no handle and drops out.
bool EvictUntilResident(int slot, int level)
{
    RenderCoreState& rc = RenderCore;
    if (!EndScene()) {
        return false;
    }
    bool resident = false;
    for (;;) {
        int oldest = -1;
        uint32_t oldestAge = 0;
        for (int i = 0; i < rc.slotCount; i++) {
            const TextureSlot* c = &rc.slots[i];
            // Each round clears one slot's level 0 handle, and MakeResident sets none, so the
            // candidates run out and the loop ends.
            if (!c->systemTexture[0] || !c->handle[0]) {
                continue;
            }
            // Ages, not tick values, so the order survives the tick count wrapping.
            uint32_t age = Clock.tickTime - c->lastUse[0];
            // The age is a difference modulo 2^32: a tick of 5 and a last use 16 ticks before the
            // wrap give 21. Equal ages leave the lower slot chosen.
            if (oldest < 0 || age > oldestAge) {
                oldest = i;
                oldestAge = age;
            }
        }
        if (oldest < 0) {
            break;
        }
        TextureSlot* victim = &rc.slots[oldest];
        for (int l = victim->levelCount - 1; l >= 0; l--) {
            ReleaseDeviceCopy(victim, l);
        }
        if (MakeResident(slot, level, 1)) {
            resident = true;
            break;
        }
    }
    // BeginScene stands first so that the scene is reopened even when no room was found.
    return BeginScene() && resident;
}

// Fits an 8-bit channel into a mask of adjacent bits: 0xFF under 0x07E0 loses 2 bits, becomes 63
// and moves up by 5 to 0x07E0. An empty mask returns early because __builtin_ctz is undefined for
// 0.
uint32_t PlaceChannel(uint32_t mask, uint32_t channel)
{
    if (mask == 0) {
        return 0;
    }
    int n = CountBits(mask);
    int shift = __builtin_ctz(mask);
    uint32_t value = n <= 8 ? channel >> (8 - n) : channel << (n - 8);
    return value << shift;
}

} // namespace

// Replaces the table pointer without freeing an earlier table, so it belongs at set-up or after
// FreeTextureTable.
int AllocateTextureTable()
{
    RenderCoreState& rc = RenderCore;
    rc.slots = static_cast<TextureSlot*>(MemAlloc(sizeof(TextureSlot) * TEXTURE_TABLE_GROWTH));
    rc.slotCount = rc.slots ? TEXTURE_TABLE_GROWTH : 0;
    return rc.slots != nullptr;
}

void FreeTextureTable()
{
    RenderCoreState& rc = RenderCore;
    for (int i = 0; i < rc.slotCount; i++) {
        TextureSlot* s = &rc.slots[i];
        // Every use goes at once, however often the texture was shared.
        s->useCount = 1;
        if (TextureLevelValid(i, 0)) {
            for (int l = s->levelCount - 1; l >= 0; l--) {
                ReleaseTextureLevel(i, l);
            }
            s->levelCount = 0;
            s->useCount = 0;
        }
    }
    // With a count of 0 TextureLevelValid refuses every slot, so the lookups never reach the freed
    // table.
    rc.slotCount = 0;
    MemFree(rc.slots);
    rc.slots = nullptr;
}

// Slot -1 with level 0 takes a new slot, and the index returned is passed in again for levels 1, 2
// and so on. The result is -1 on failure.
int CreateTextureLevel(int slot, int level, int width, int height, int bits, int alphaBits, uint32_t flags)
{
    return CreateLevel(slot, level, width, height, bits, alphaBits, flags, 0);
}


// Looks at the source copy only, so a level that has never been drawn is valid as well. Most entry
// points rest on this check for their range test.
int TextureLevelValid(int slot, int level)
{
    const RenderCoreState& rc = RenderCore;
    if (slot < 0 || slot >= rc.slotCount || level < 0 || level >= MAX_TEXTURE_LEVELS) {
        return 0;
    }
    const TextureSlot* s = &rc.slots[slot];
    return s->levelCount > 0 && level < s->levelCount && s->systemTexture[level] != nullptr;
}

int FindTexture(const char* name)
{
    const RenderCoreState& rc = RenderCore;
    for (int i = 0; i < rc.slotCount; i++) {
        if (FixedNameEquals(rc.slots[i].name, sizeof rc.slots[i].name, name)) {
            return i;
        }
    }
    return -1;
}

// The pointer leads into the table and must not be kept across the making of a new slot, which can
// move the table.
TextureSlot* GetTextureSlot(int slot)
{
    return TextureLevelValid(slot, 0) ? &RenderCore.slots[slot] : nullptr;
}

void GetMaxTextureSize(int32_t* width, int32_t* height)
{
    *width = RenderCore.maxTextureWidth;
    *height = RenderCore.maxTextureHeight;
}

int TextureLevelCount(int slot)
{
    return TextureLevelValid(slot, 0) ? RenderCore.slots[slot].levelCount : -1;
}

// Gives the source copy without adding a reference, so the caller must not release it.
IDirectDrawSurface* GetTextureSurface(int slot, int level)
{
    return TextureLevelValid(slot, level) ? RenderCore.slots[slot].systemSurface[level] : nullptr;
}

// DirectDraw needs desc->dwSize set before the call. Writing changes the source copy only; after
// unlocking, UploadTextureLevel carries the change to an existing device copy.
int LockTextureLevel(int slot, int level, DDSURFACEDESC* desc)
{
    IDirectDrawSurface* surface = GetTextureSurface(slot, level);
    return surface && desc && SUCCEEDED(surface->Lock(nullptr, desc, 0, nullptr));
}

int UnlockTextureLevel(int slot, int level)
{
    IDirectDrawSurface* surface = GetTextureSurface(slot, level);
    return surface && SUCCEEDED(surface->Unlock(nullptr));
}

int GetTextureLevelDesc(int slot, int level, DDSURFACEDESC* desc)
{
    IDirectDrawSurface* surface = GetTextureSurface(slot, level);
    if (!surface || !desc) {
        return 0;
    }
    std::memset(desc, 0, sizeof *desc);
    // DirectDraw checks this size and refuses the call without it, so it is set after the
    // clearing.
    desc->dwSize = sizeof *desc;
    return SUCCEEDED(surface->GetSurfaceDesc(desc));
}

int UploadTextureLevel(int slot, int level)
{
    if (!TextureLevelValid(slot, level)) {
        return 0;
    }
    const TextureSlot* s = &RenderCore.slots[slot];
    // Without a device copy there is nothing to refresh, as the first use loads the current
    // source. In a chain only level 0 has a device copy, so changes to higher levels reach the
    // device by uploading level 0.
    if (!RenderCore.hardware || !s->deviceTexture[level]) {
        return 1;
    }
    return LoadDeviceCopy(slot, level, 1);
}

// Three results: 0 when textures are switched off, TEXTURE_HANDLE_FAILED for an invalid level or a
// failed attempt, otherwise the handle, which is kept for later calls.
D3DTEXTUREHANDLE GetTextureHandle(int slot, int level)
{
    if (Settings.btexturesdisabled) {
        return 0;
    }
    if (!TextureLevelValid(slot, level)) {
        return TEXTURE_HANDLE_FAILED;
    }
    TextureSlot* s = &RenderCore.slots[slot];
    if (!s->handle[level]) {
        // Other textures are evicted only after the plain attempt has failed.
        if (!MakeResident(slot, level, 1) && !EvictUntilResident(slot, level)) {
            return TEXTURE_HANDLE_FAILED;
        }
        D3DTEXTUREHANDLE handle = 0;
        if (FAILED(s->deviceTexture[level]->GetHandle(RenderCore.device, &handle))) {
            return TEXTURE_HANDLE_FAILED;
        }
        s->handle[level] = handle;
    }
    // Stamped on cached handles too; the eviction orders slots by the stamp of level 0.
    s->lastUse[level] = Clock.tickTime;
    return s->handle[level];
}

int SelectTexture(int slot, int level)
{
    if (!TextureLevelValid(slot, level)) {
        return SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, 0);
    }
    D3DTEXTUREHANDLE handle = GetTextureHandle(slot, level);
    // Returns without touching the render state, so the texture selected before stays selected. An
    // invalid level, by contrast, selects no texture.
    if (handle == 0 || handle == TEXTURE_HANDLE_FAILED) {
        return 0;
    }
    return SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, handle);
}

int SelectNoTexture() { return SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, 0); }

// Scales texture coordinates from the picture to its surface: with a scale of 0.78125, coordinate
// 1 of the picture lies at 0.78125. For an invalid level u and v are left unwritten.
int GetTextureScale(int slot, int level, float* u, float* v)
{
    if (!TextureLevelValid(slot, level)) {
        return 0;
    }
    *u = RenderCore.slots[slot].uScale[level];
    *v = RenderCore.slots[slot].vScale[level];
    return 1;
}

void ReleaseTextureLevel(int slot, int level)
{
    if (!TextureLevelValid(slot, level)) {
        return;
    }
    TextureSlot* s = &RenderCore.slots[slot];
    // Must come before the source pointers are cleared: on a software device it is the comparison
    // with them that keeps the shared surface from being released twice.
    ReleaseDeviceCopy(s, level);
    // A level taken from its level 0's chain holds references of its own (the attached-surface
    // query and the texture interface); the chain's memory goes when the last of them does.
    s->systemTexture[level]->Release();
    s->systemSurface[level]->Release();
    s->systemTexture[level] = nullptr;
    s->systemSurface[level] = nullptr;
}

void ReleaseTexture(int slot)
{
    if (!TextureLevelValid(slot, 0)) {
        return;
    }
    TextureSlot* s = &RenderCore.slots[slot];
    // A texture used three times goes from 3 to 2 to 1 on the first two calls; the third releases
    // its levels.
    if (s->useCount >= 2) {
        s->useCount--;
        return;
    }
    for (int l = s->levelCount - 1; l >= 0; l--) {
        ReleaseTextureLevel(slot, l);
    }
    s->levelCount = 0;
    s->useCount = 0;
}

// Packs 8-bit alpha, red, green and blue into the surface's own layout. In a 565 format 0xFFFF8000
// gives 0xF800 for red and 0x0400 for green, together 0xFC00; alpha has no mask and adds nothing.
uint32_t ColorToPixel(const DDSURFACEDESC* desc, uint32_t argb)
{
    const DDPIXELFORMAT& f = desc->ddpfPixelFormat;
    return PlaceChannel(f.dwRBitMask, (argb >> 16) & 0xFF) | PlaceChannel(f.dwGBitMask, (argb >> 8) & 0xFF) |
           PlaceChannel(f.dwBBitMask, argb & 0xFF) | PlaceChannel(f.dwRGBAlphaBitMask, argb >> 24);
}

// Leaves out Settings.bmipmapenable, which CreateLevel asks for as well before it builds a chain.
int DeviceMipChains() { return DeviceChainsMipLevels() ? 1 : 0; }

// Raises the smallest surface sides to the configured minimum and writes the minimum found back to
// Settings. It needs the device limits filled in, and it affects only surfaces created later. With
// device minimums of 8 by 16 and a setting of 1, the setting becomes 16 and the sides stay 8 by
// 16, or 16 by 16 on a device that wants squares.
void SetMinTextureDim()
{
    RenderCoreState& rc = RenderCore;
    // The settings file may ask for anything; no minimum goes beyond what the device can hold.
    uint32_t m = Settings.mintexturedim;
    // Compared while still unsigned, so a huge value such as 0xFFFFFFFF is capped and does not
    // turn negative in the conversion below.
    if (m > static_cast<uint32_t>(MAX_IMAGE_SIDE)) {
        m = MAX_IMAGE_SIDE;
    }
    int32_t mm = static_cast<int32_t>(m);
    int32_t w = rc.minTextureWidth;
    int32_t h = rc.minTextureHeight;
    int32_t b;
    if (w < mm) {
        w = mm;
    } else if (mm < w) {
        mm = w;
    }
    if (h < mm) {
        h = mm;
        b = mm;
    } else {
        if (mm < h) {
            mm = h;
        }
        b = h;
    }
    if (rc.squareTextures) {
        if (b < w) {
            h = w;
            b = w;
        }
        w = b;
    }
    rc.minTextureWidth = w < rc.maxTextureWidth ? w : rc.maxTextureWidth;
    rc.minTextureHeight = h < rc.maxTextureHeight ? h : rc.maxTextureHeight;
    Settings.mintexturedim = static_cast<uint32_t>(mm);
}

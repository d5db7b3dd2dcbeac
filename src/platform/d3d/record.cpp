// The frame recorder: one scene of one device written as the calls that draw it. The states are
// compared with what was last written before every draw and clear, so only the changes go into
// the file; a texture or material is written when a draw first reads it and again when it changed.
// The file is written beside its name and renamed into place at the end of the scene, so a
// recording is whole or absent.
#include "platform/d3d/record.h"

#include "base/base.h"

#include <cstdio>
#include <cstring>
#include <string>

// Saves a scene as a magic followed by records, each a kind, a byte count and a payload.
// D3DRecordNextFrame stores a path, the next RecordSceneBegin opens the file and writes the full
// state, and RecordDraw and RecordClear write what changed ahead of their own record.
// RecordSceneEnd completes the file, while RecordDeviceGone abandons it. All of them share Rec,
// and RecordingDevice makes the draw, clear and end hooks of other devices return at once. Errors
// are not reported to the drawing code; they only set a flag that Finish reads.
const D3DDeviceState* RecordingDevice = nullptr;

namespace {

// What was last written for a handle. The image pointer and the level and palette versions stand
// in for the texels, so a change is found without comparing pixels.
struct RecordedTexture {
    DWORD handle;
    const TexImage* image;
    int levelCount;
    uint32_t levelVersion[MAX_TEXTURE_LEVELS];
    uint32_t paletteVersion;
};

struct RecordedMaterial {
    DWORD handle;
    D3DMATERIAL material;
};

// Written on the thread that draws, by D3DRecordNextFrame and the hooks.
struct Recorder {
    // Stays set until the recording finishes, so it also marks a request as pending or running.
    std::string path;  // where the next recording goes; empty: none asked for
    std::FILE* file;
    // Once set, Write does nothing more; only the next RecordSceneBegin that opens a file clears
    // it.
    bool failed;
    DWORD renderState[D3D_RENDERSTATE_COUNT];
    DWORD lightState[D3D_LIGHTSTATE_COUNT];
    Matrix4 transforms[3];
    D3DVIEWPORT2 viewport;
    bool blend;
    RecordedTexture textures[256];
    int textureCount;
    RecordedMaterial materials[256];
    int materialCount;
};
Recorder Rec;

// A size of zero returns before fwrite, which lets REC_END and unindexed draws pass null data.
void Write(const void* data, size_t size)
{
    if (!Rec.failed && size && std::fwrite(data, 1, size, Rec.file) != size) {
        Rec.failed = true;
    }
}

// The byte count covers payload and more together, but not the 8-byte head.
void WriteRecord(RecordKind kind, const void* payload, size_t size, const void* more = nullptr, size_t moreSize = 0)
{
    uint32_t head[2] = {kind, static_cast<uint32_t>(size + moreSize)};
    Write(head, sizeof head);
    Write(payload, size);
    Write(more, moreSize);
}

// With all set, the copies in Rec are ignored, since they may date from an earlier recording, and
// are refilled for later comparisons. Entry 0 of both state tables is skipped.
void WriteStates(const D3DDeviceState* d, bool all)
{
    for (DWORD i = 1; i < D3D_RENDERSTATE_COUNT; i++) {
        if (all || d->renderState[i] != Rec.renderState[i]) {
            uint32_t p[2] = {i, d->renderState[i]};
            WriteRecord(REC_RENDERSTATE, p, sizeof p);
            Rec.renderState[i] = d->renderState[i];
        }
    }
    for (DWORD i = 1; i < D3D_LIGHTSTATE_COUNT; i++) {
        if (all || d->lightState[i] != Rec.lightState[i]) {
            uint32_t p[2] = {i, d->lightState[i]};
            WriteRecord(REC_LIGHTSTATE, p, sizeof p);
            Rec.lightState[i] = d->lightState[i];
        }
    }
    const Matrix4* now[3] = {&d->world, &d->view, &d->projection};
    // The order of now must follow the D3DTRANSFORMSTATE values, world, view, projection, because
    // the type is computed from i.
    for (uint32_t i = 0; i < 3; i++) {
        if (all || std::memcmp(now[i], &Rec.transforms[i], sizeof(Matrix4)) != 0) {
            uint32_t type = D3DTRANSFORMSTATE_WORLD + i;
            WriteRecord(REC_TRANSFORM, &type, sizeof type, now[i], sizeof(Matrix4));
            Rec.transforms[i] = *now[i];
        }
    }
    if (all || d->blendEnabled != Rec.blend) {
        uint32_t on = d->blendEnabled;
        WriteRecord(REC_BLEND, &on, sizeof on);
        Rec.blend = d->blendEnabled;
    }
    if (d->current && d->current->state->viewportSet &&
        (all || std::memcmp(&d->current->state->viewport, &Rec.viewport, sizeof(D3DVIEWPORT2)) != 0)) {
        Rec.viewport = d->current->state->viewport;
        WriteRecord(REC_VIEWPORT, &Rec.viewport, sizeof Rec.viewport);
    }
}

// The texture behind handle as the device draws it, unless it was written so already.
void WriteTexture(DWORD handle)
{
    IDirectDrawSurface* surface = SurfaceForTextureHandle(handle);
    if (!surface) {
        return;
    }
    if (TextureOutdated(surface)) {
        BeforeSurfaceAccess(surface);
    }
    const TexImage* t = UseTexture(surface);
    if (!t) {
        return;
    }
    RecordedTexture now = {handle, t, t->levelCount, {}, t->paletteVersion};
    std::memcpy(now.levelVersion, t->levelVersion, sizeof now.levelVersion);
    int slot = 0;
    while (slot < Rec.textureCount && Rec.textures[slot].handle != handle) {
        slot++;
    }
    if (slot < Rec.textureCount && std::memcmp(&Rec.textures[slot], &now, sizeof now) == 0) {
        return;
    }
    if (slot == Rec.textureCount) {
        // A scene can hold 256 different texture handles; one more fails the whole recording, so
        // no file lacks a texture its draws name.
        if (slot == static_cast<int>(sizeof Rec.textures / sizeof Rec.textures[0])) {
            Rec.failed = true;
            return;
        }
        Rec.textureCount++;
    }
    Rec.textures[slot] = now;
    // 12 bytes for handle, level count and alpha flag, then 8 for each level's sides and 4 per
    // texel. Levels of 2 x 2 and 1 x 1 give 12 + 24 + 12 = 48. This must match the writes below.
    uint32_t size = 12;
    for (int l = 0; l < t->levelCount; l++) {
        size += 8 + 4u * static_cast<uint32_t>(t->levels[l].width * t->levels[l].height);
    }
    uint32_t head[5] = {REC_TEXTURE, size, handle, static_cast<uint32_t>(t->levelCount), t->hasAlpha ? 1u : 0u};
    Write(head, sizeof head);
    for (int l = 0; l < t->levelCount; l++) {
        const TexLevel& level = t->levels[l];
        uint32_t side[2] = {static_cast<uint32_t>(level.width), static_cast<uint32_t>(level.height)};
        Write(side, sizeof side);
        Write(level.texels, 4u * static_cast<size_t>(level.width) * static_cast<size_t>(level.height));
    }
}

void WriteMaterial(DWORD handle)
{
    const D3DMATERIAL* m = MaterialForHandle(handle);
    if (!m) {
        return;
    }
    int slot = 0;
    while (slot < Rec.materialCount && Rec.materials[slot].handle != handle) {
        slot++;
    }
    // Materials carry no version here, so the contents themselves are compared.
    if (slot < Rec.materialCount && std::memcmp(&Rec.materials[slot].material, m, sizeof *m) == 0) {
        return;
    }
    if (slot == Rec.materialCount) {
        if (slot == static_cast<int>(sizeof Rec.materials / sizeof Rec.materials[0])) {
            Rec.failed = true;
            return;
        }
        Rec.materialCount++;
    }
    Rec.materials[slot] = RecordedMaterial{handle, *m};
    // Written first, so the texture's record precedes the material that names its handle.
    WriteTexture(m->hTexture);
    WriteRecord(REC_MATERIAL, &handle, sizeof handle, m, sizeof *m);
}

// The .part name is built from Rec.path, so the path is cleared only after the rename or removal.
// Clearing it allows a new request, and resetting RecordingDevice silences the hooks.
void Finish(bool keep)
{
    bool ok = !Rec.failed && std::fclose(Rec.file) == 0;
    const std::string part = Rec.path + ".part";
    if (keep && ok) {
        ok = std::rename(part.c_str(), Rec.path.c_str()) == 0;
    }
    if (!keep || !ok) {
        std::remove(part.c_str());
    }
    Rec.file = nullptr;
    Rec.path.clear();
    RecordingDevice = nullptr;
}

}  // namespace

bool D3DRecordNextFrame(const char* path)
{
    // Refuses a second request while one is pending or running. True means only that the request
    // was taken; the file is opened later.
    if (!Rec.path.empty() || !path || !*path) {
        return false;
    }
    Rec.path = path;
    return true;
}

void RecordSceneBegin(D3DDeviceState* d)
{
    if (Rec.path.empty() || Rec.file) {
        return;
    }
    // If the file cannot be opened the request is dropped, not retried at the next scene.
    Rec.file = std::fopen((Rec.path + ".part").c_str(), "wb");
    if (!Rec.file) {
        Rec.path.clear();
        return;
    }
    Rec.failed = false;
    // Emptying both tables makes each recording write its own textures and materials, even ones an
    // earlier file held.
    Rec.textureCount = Rec.materialCount = 0;
    RecordingDevice = d;
    Write(RECORD_MAGIC, sizeof RECORD_MAGIC);
    uint32_t size[2] = {d->target->desc.dwWidth, d->target->desc.dwHeight};
    WriteRecord(REC_TARGET, size, sizeof size);
    WriteStates(d, true);
}

void RecordSceneEnd(D3DDeviceState* d)
{
    if (RecordingDevice != d) {
        return;
    }
    WriteRecord(REC_END, nullptr, 0);
    Finish(true);
}

void RecordDraw(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                DWORD vertexCount, const WORD* indices, DWORD indexCount)
{
    if (RecordingDevice != d) {
        return;
    }
    WriteStates(d, false);
    WriteTexture(d->renderState[D3DRENDERSTATE_TEXTUREHANDLE]);
    // Only D3DVT_VERTEX is lit by the device; the other vertex types bring their own colours, so
    // they need no material.
    if (vertexType == D3DVT_VERTEX) {
        WriteMaterial(d->lightState[D3DLIGHTSTATE_MATERIAL]);
    }
    // 16 bytes for the four words after the size, 32 per vertex and 2 per index: three vertices
    // without indices give 112. The sum is 64-bit so that it cannot wrap before the check, which
    // also keeps the 32-bit products below in range.
    uint64_t size = 16 + 32ull * vertexCount + 2ull * indexCount;
    if (size > UINT32_MAX) {
        Rec.failed = true;
        return;
    }
    uint32_t head[6] = {REC_DRAW, static_cast<uint32_t>(size), type, vertexType, vertexCount, indexCount};
    Write(head, sizeof head);
    Write(vertices, 32u * vertexCount);
    Write(indices, 2u * indexCount);
}

void RecordClear(D3DDeviceState* d, const D3DVIEWPORT2& viewport, D3DMATERIALHANDLE background, DWORD count,
                 const D3DRECT* rects, DWORD flags)
{
    if (RecordingDevice != d) {
        return;
    }
    WriteStates(d, false);
    // The viewport being cleared need not be the device's current one. Keeping it in Rec.viewport
    // makes the next draw write its own again if they differ.
    if (std::memcmp(&viewport, &Rec.viewport, sizeof viewport) != 0) {
        Rec.viewport = viewport;
        WriteRecord(REC_VIEWPORT, &viewport, sizeof viewport);
    }
    WriteMaterial(background);
    uint64_t size = 12 + static_cast<uint64_t>(sizeof(D3DRECT)) * count;
    if (size > UINT32_MAX) {
        Rec.failed = true;
        return;
    }
    uint32_t head[5] = {REC_CLEAR, static_cast<uint32_t>(size), flags, background, count};
    Write(head, sizeof head);
    Write(rects, sizeof(D3DRECT) * count);
}

void RecordDeviceGone(const D3DDeviceState* d)
{
    if (RecordingDevice == d && Rec.file) {
        Finish(false);
    }
}

// The snapshot of a device's render states that the pixel stage reads for one draw call.
#include "base/base.h"
#include "platform/d3d/geometry.h"
#include "platform/d3d/raster_queue.h"

#include <cmath>

namespace {

// Gathers into one DrawState what drawing pixels needs: target memory, depth buffer, converted
// texture, cleaned-up render states and clip rectangle. SnapshotState first checks viewport and
// target, announces an outdated texture, then takes a state from the device's queue and fills it,
// so a refused draw takes nothing from the queue. For a palette-indexed target, CubeFor supplies a
// table from 15-bit colours to palette indices. That table lives on the device and is shared by
// later draws until the palette changes.
const PaletteCube* CubeFor(D3DDeviceState* d, const IDirectDrawPalette* palette)
{
    if (!palette) {
        return nullptr;
    }
    if (!d->cube) {
        d->cube = static_cast<PaletteCube*>(MemAlloc(sizeof(PaletteCube)));
        if (!d->cube) {
            return nullptr;
        }
    }
    PaletteCube* c = d->cube;
    // The version is compared as well as the pointer because SetEntries changes colours inside the
    // same palette object. A rebuild runs 32768 times 256 distance tests, so a match here matters
    // for speed.
    if (c->palette == palette && c->version == palette->version) {
        return c;
    }
    c->palette = palette;
    c->version = palette->version;
    for (int i = 0; i < 256; i++) {
        const PALETTEENTRY& e = palette->entries[i];
        c->colours[i] = 0xFF000000u | (static_cast<uint32_t>(e.peRed) << 16) | (static_cast<uint32_t>(e.peGreen) << 8) |
                        e.peBlue;
    }
    // A cell number is five bits each of red, green and blue, scaled back to 0..255. Cell 31744 is
    // 31 << 10, so it stands for red 255, green 0, blue 0.
    for (int cell = 0; cell < 32768; cell++) {
        int r = ((cell >> 10) & 31) * 255 / 31;
        int g = ((cell >> 5) & 31) * 255 / 31;
        int b = (cell & 31) * 255 / 31;
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < 256; i++) {
            const PALETTEENTRY& e = palette->entries[i];
            int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
            int distance = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index among equally near entries. The largest
            // possible distance is 3 * 255 * 255 = 195075, far below the starting value, so entry
            // 0 is accepted at first.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        c->nearest[cell] = static_cast<uint8_t>(best);
    }
    return c;
}

}  // namespace

const DrawState* SnapshotState(D3DDeviceState* d, const VertexColours& colours, HRESULT* error)
{
    IDirect3DViewport2* vp = d->current;
    if (!vp) {
        *error = D3DERR_INVALIDCURRENTVIEWPORT;
        return nullptr;
    }
    if (!vp->state->viewportSet) {
        *error = D3DERR_VIEWPORTDATANOTSET;
        return nullptr;
    }
    IDirectDrawSurface* target = d->target;
    if (target->lost) {
        *error = DDERR_SURFACELOST;
        return nullptr;
    }
    const DWORD* rs = d->renderState;
    // Converting a texture again overwrites the copy that recorded draws read: they go first,
    // before this draw's state is taken from the queue.
    IDirectDrawSurface* texSurface = SurfaceForTextureHandle(rs[D3DRENDERSTATE_TEXTUREHANDLE]);
    if (texSurface && TextureOutdated(texSurface)) {
        BeforeSurfaceAccess(texSurface);
    }
    DrawState* s = RasterQueueNewState(d->queue);
    if (!s) {
        *error = DDERR_OUTOFMEMORY;
        return nullptr;
    }
    TargetKindFor(target->desc.ddpfPixelFormat, &s->kind);
    s->colour = target->memory;
    s->pitch = target->desc.lPitch;
    s->width = static_cast<int>(target->desc.dwWidth);
    s->height = static_cast<int>(target->desc.dwHeight);
    s->cube = s->kind == TARGET_PAL8 ? CubeFor(d, target->palette) : nullptr;
    IDirectDrawSurface* z = target->zBuffer;
    if (z && !z->lost) {
        s->depth = z->memory;
        s->depthPitch = z->desc.lPitch;
        s->depthBits = static_cast<int>(z->desc.ddpfPixelFormat.dwZBufferBitDepth);
    }
    s->texture = nullptr;
    if (texSurface) {
        s->texture = UseTexture(texSurface);
        // UseTexture gives null when its memory cannot be had; the state then carries no texture
        // and the queue is told of none.
        if (s->texture) {
            RasterQueueNoteTexture(d->queue, texSurface);
        }
    }
    s->magFilter = Sanitize(rs[D3DRENDERSTATE_TEXTUREMAG], 1, 6, D3DFILTER_NEAREST);
    s->minFilter = Sanitize(rs[D3DRENDERSTATE_TEXTUREMIN], 1, 6, D3DFILTER_NEAREST);
    s->addressU = Sanitize(rs[D3DRENDERSTATE_TEXTUREADDRESSU], 1, 4, D3DTADDRESS_WRAP);
    s->addressV = Sanitize(rs[D3DRENDERSTATE_TEXTUREADDRESSV], 1, 4, D3DTADDRESS_WRAP);
    s->borderColour = rs[D3DRENDERSTATE_BORDERCOLOR];
    float bias = StateFloat(rs[D3DRENDERSTATE_MIPMAPLODBIAS]);
    // NaN and infinity become 0, and finite values are held to -16..16, so a bias of 40 becomes
    // 16.
    s->lodBias = std::isfinite(bias) ? (bias < -16.0f ? -16.0f : bias > 16.0f ? 16.0f : bias) : 0.0f;
    s->textureBlend = Sanitize(rs[D3DRENDERSTATE_TEXTUREMAPBLEND], 1, 7, D3DTBLEND_MODULATE);
    s->perspective = rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] != 0;
    s->zEnable = rs[D3DRENDERSTATE_ZENABLE] != 0 && s->depth;
    s->zWrite = rs[D3DRENDERSTATE_ZWRITEENABLE] != 0;
    s->zFunc = Sanitize(rs[D3DRENDERSTATE_ZFUNC], 1, 8, D3DCMP_LESSEQUAL);
    s->alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
    s->alphaFunc = Sanitize(rs[D3DRENDERSTATE_ALPHAFUNC], 1, 8, D3DCMP_ALWAYS);
    // Compared while still unsigned: 0xFFFFFFFF becomes 255, where a cast first would make it -1.
    s->alphaRef = rs[D3DRENDERSTATE_ALPHAREF] > 255 ? 255 : static_cast<int>(rs[D3DRENDERSTATE_ALPHAREF]);
    // Comes from the device's own flag, not from the renderState array like its neighbours.
    s->blend = d->blendEnabled;
    s->srcBlend = Sanitize(rs[D3DRENDERSTATE_SRCBLEND], 1, 13, D3DBLEND_ONE);
    s->destBlend = Sanitize(rs[D3DRENDERSTATE_DESTBLEND], 1, 13, D3DBLEND_ZERO);
    s->fog = rs[D3DRENDERSTATE_FOGENABLE] != 0;
    s->fogColour = rs[D3DRENDERSTATE_FOGCOLOR];
    s->specular = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
    s->vertexSpecular = colours.specular;
    s->constantAlpha = colours.alpha;
    s->dither = rs[D3DRENDERSTATE_DITHERENABLE] != 0 && (s->kind == TARGET_RGB565 || s->kind == TARGET_PAL8);
    s->lastPixel = rs[D3DRENDERSTATE_LASTPIXEL] != 0;

    const D3DVIEWPORT2& v = vp->state->viewport;
    // The sums are 64-bit because x plus width can pass 32 bits: 0xFFFFFFFF + 2 would wrap to 1
    // and give a wrong right edge.
    int64_t right = static_cast<int64_t>(v.dwX) + v.dwWidth;
    int64_t bottom = static_cast<int64_t>(v.dwY) + v.dwHeight;
    // The corners are limited to the target's size, so a viewport outside it becomes an empty
    // rectangle. With a 640-wide target, x 700 and width 100 give left 640 and right 640.
    s->clipLeft = static_cast<int>(v.dwX < static_cast<DWORD>(s->width) ? v.dwX : s->width);
    s->clipTop = static_cast<int>(v.dwY < static_cast<DWORD>(s->height) ? v.dwY : s->height);
    s->clipRight = static_cast<int>(right < s->width ? right : s->width);
    s->clipBottom = static_cast<int>(bottom < s->height ? bottom : s->height);
    // Comes last, when the fields set above are in place.
    ChooseBlockFunction(s);
    return s;
}

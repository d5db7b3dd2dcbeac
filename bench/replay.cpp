// One recorded frame (bench_flight --record) drawn through our device and through Mesa's llvmpipe
// (OSMesa, OpenGL 1.x fixed function: the same vertices, states and textures), in one run, at each
// thread count, each run pinned to as many cores; prints the median times and the ratio.
//
//   bench_replay [FILE] [--threads N,...] [--repeat N] [--pictures DIR] [--ours-only] [--draws]
//
// FILE defaults to flight-1080p.rec beside the program (make bench records it first); threads
// default to 1 and 2. --ours-only leaves llvmpipe out (for profiling our device); --draws prints
// each draw of the frame by itself: its states, triangles and fragments and its time. llvmpipe at one thread runs with LP_NUM_THREADS=0, all on the calling
// thread, as our device does; at n it has n rasterizer threads. Each llvmpipe run is a child
// process, as llvmpipe takes its thread count once per process. The mean difference of the two
// pictures is printed to show that the same frame was drawn; where the mapping is approximate
// (a background texture clears as its material's colour, flat shading's provoking vertex) the
// difference says how far.
#include "base/base.h"
#include "platform/d3d/d3d.h"
#include "platform/d3d/record.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- The recording, read and checked whole before anything is drawn ----------------------------

struct Texture {
    // The number the game's calls used for this texture. Several records can carry the same
    // handle; lookups run from the newest record back, so a later one replaces an earlier one from
    // that point of the frame on.
    DWORD handle;
    bool alpha;
    // Parallel to texels, one entry per mip level. ReadFrame refuses a texture without levels, so
    // index 0 can be read without a check.
    std::vector<int> widths, heights;
    // Rows of 32-bit texels without padding, pointing into Frame::bytes and not owned here.
    std::vector<const uint32_t*> texels;
};

// One record after parsing. Which fields hold something depends on kind, and the pointers reach
// into Frame::bytes, so an Op is good only as long as its Frame is.
struct Op {
    RecordKind kind;
    uint32_t a = 0, b = 0;           // state and value; flags and material; primitive and vertex type
    const uint8_t* data = nullptr;   // matrix, viewport, material, rects, vertices
    uint32_t count = 0;              // vertices, rects
    const uint16_t* indices = nullptr;
    // Zero means a draw that takes its vertices in order; both renderers choose the call by this
    // count and not by the pointer.
    uint32_t indexCount = 0;
    int texture = -1;                // REC_TEXTURE: index in Frame::textures
};

// Owns the file's bytes, into which the texel, vertex, index and matrix pointers of its textures
// and ops lead. Once it is read, bytes must not grow or change. The op order is the frame's order,
// and a texture's index in textures is the order of its record.
struct Frame {
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    std::vector<Texture> textures;
    std::vector<Op> ops;
};

// Returns false whatever it is given, so that a check can report and leave in one statement.
bool Fail(const char* path, const char* why)
{
    std::fprintf(stderr, "bench_replay: %s: %s\n", path, why);
    return false;
}

// Loads the file, then walks it as records of kind, size and payload, turning them into ops. True
// is returned at REC_END alone; each other way out has printed its reason, and the frame may then
// be half filled.
bool ReadFrame(const char* path, Frame* f)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        return Fail(path, "cannot open the recording (bench_flight --record makes one)");
    }
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        f->bytes.insert(f->bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    // Pointers are taken from here on, after the last insert: a growing vector moves its storage
    // and would leave earlier pointers dangling.
    ByteCursor c = MakeCursor(f->bytes.data(), f->bytes.size());
    const uint8_t* magic = CursorTake(&c, sizeof RECORD_MAGIC);
    if (!magic || std::memcmp(magic, RECORD_MAGIC, sizeof RECORD_MAGIC) != 0) {
        return Fail(path, "not a frame recording");
    }
    for (;;) {
        uint32_t kind = CursorU32LE(&c), size = CursorU32LE(&c);
        const uint8_t* payload = CursorTake(&c, size);
        if (!payload) {
            return Fail(path, "a record runs past the end of the file");
        }
        // A cursor over this payload alone keeps a record from reading into its neighbour. The
        // outer cursor already stands behind the payload, so bytes a case leaves unread are
        // skipped.
        ByteCursor p = MakeCursor(payload, size);
        Op op;
        op.kind = static_cast<RecordKind>(kind);
        switch (kind) {
        case REC_END:
            // The width starts at 0 and REC_TARGET accepts nothing below 1, so 0 here means that
            // no target record came before the end.
            if (!f->width) {
                return Fail(path, "no target size");
            }
            return true;
        case REC_TARGET:
            f->width = static_cast<int>(CursorU32LE(&p));
            f->height = static_cast<int>(CursorU32LE(&p));
            // The sizes are read unsigned and cast to int, so a value of 2^31 or more turns
            // negative and fails the lower bound. At the upper bound a picture of 4 bytes a pixel
            // takes 8192 * 8192 * 4 = 268435456 bytes.
            if (f->width < 1 || f->height < 1 || f->width > 8192 || f->height > 8192) {
                return Fail(path, "a target size out of range");
            }
            // The size belongs to the whole frame and is kept there, so no op is pushed for it.
            continue;
        case REC_RENDERSTATE:
        case REC_LIGHTSTATE:
            op.a = CursorU32LE(&p), op.b = CursorU32LE(&p);
            break;
        case REC_BLEND:
            op.a = CursorU32LE(&p);
            break;
        case REC_TRANSFORM:
            op.a = CursorU32LE(&p);
            op.data = CursorTake(&p, sizeof(Matrix4));
            // The renderers rely on this range: DrawMesa takes whatever is neither world nor view
            // as the projection. A missing matrix is caught by the check of p.failed after the
            // switch.
            if (op.a < D3DTRANSFORMSTATE_WORLD || op.a > D3DTRANSFORMSTATE_PROJECTION) {
                return Fail(path, "an unknown transform");
            }
            break;
        case REC_VIEWPORT:
            op.data = CursorTake(&p, sizeof(D3DVIEWPORT2));
            break;
        case REC_MATERIAL:
            op.a = CursorU32LE(&p);
            op.data = CursorTake(&p, sizeof(D3DMATERIAL));
            break;
        case REC_TEXTURE: {
            Texture t;
            t.handle = CursorU32LE(&p);
            uint32_t levels = CursorU32LE(&p);
            t.alpha = CursorU32LE(&p) != 0;
            if (levels < 1 || levels > 15) {
                return Fail(path, "a texture without levels or with too many");
            }
            for (uint32_t l = 0; l < levels; l++) {
                uint32_t w = CursorU32LE(&p), h = CursorU32LE(&p);
                if (w < 1 || h < 1 || w > 4096 || h > 4096) {
                    return Fail(path, "a texture level size out of range");
                }
                // The bounds above keep a level to 4 * 4096 * 4096 = 67108864 bytes. A level that
                // does not fit is refused at once, before its pointer is stored.
                const uint8_t* texels = CursorTake(&p, 4ull * w * h);
                if (!texels) {
                    return Fail(path, "a texture level runs past its record");
                }
                t.widths.push_back(static_cast<int>(w));
                t.heights.push_back(static_cast<int>(h));
                t.texels.push_back(reinterpret_cast<const uint32_t*>(texels));
            }
            // Taken before the push, so the size is the index the new texture will get.
            op.texture = static_cast<int>(f->textures.size());
            f->textures.push_back(t);
            break;
        }
        case REC_CLEAR:
            op.a = CursorU32LE(&p), op.b = CursorU32LE(&p), op.count = CursorU32LE(&p);
            // The count comes from the file unchecked; the product is formed in size_t, and a
            // count larger than the payload makes the cursor fail, which the check after the
            // switch reports.
            op.data = CursorTake(&p, sizeof(D3DRECT) * static_cast<size_t>(op.count));
            break;
        case REC_DRAW: {
            op.a = CursorU32LE(&p), op.b = CursorU32LE(&p), op.count = CursorU32LE(&p), op.indexCount = CursorU32LE(&p);
            // GlPrimitive indexes its table with the primitive without a check of its own, and
            // PrepareGl takes a vertex type that is neither TLVERTEX nor LVERTEX as D3DVT_VERTEX,
            // so both must be in range here.
            if (op.a < D3DPT_POINTLIST || op.a > D3DPT_TRIANGLEFAN || op.b < D3DVT_VERTEX || op.b > D3DVT_TLVERTEX ||
                op.count < 1 || op.count > 65535) {
                return Fail(path, "a draw of an unknown kind or size");
            }
            // The three vertex types are all 32 bytes long, so one stride serves them and only the
            // meaning of the fields differs.
            op.data = CursorTake(&p, 32ull * op.count);
            const uint8_t* indices = CursorTake(&p, 2ull * op.indexCount);
            if (!op.data || (op.indexCount && !indices)) {
                return Fail(path, "a draw runs past its record");
            }
            op.indices = reinterpret_cast<const uint16_t*>(indices);
            // Both renderers hand the indices on unchecked, so each must name a vertex of this
            // draw. With 4 vertices, 3 is the largest index accepted.
            for (uint32_t i = 0; i < op.indexCount; i++) {
                if (op.indices[i] >= op.count) {
                    return Fail(path, "an index beyond the draw's vertices");
                }
            }
            break;
        }
        default:
            return Fail(path, "an unknown record");
        }
        // Catches a short payload for the kinds without a check of their own, so that a pointer
        // kept in an op covers the bytes later copied from it.
        if (p.failed) {
            return Fail(path, "a record shorter than its kind");
        }
        f->ops.push_back(op);
    }
}

// ---- Our device --------------------------------------------------------------------------------

struct Ours {
    // The objects of one device with everything the frame needs, made by MakeOurs and released by
    // FreeOurs. surfaces and handles run parallel to Frame::textures, materials and
    // materialHandles parallel to Frame::ops.
    IDirectDraw2* dd = nullptr;
    IDirect3D2* d3d = nullptr;
    IDirectDrawSurface *target = nullptr, *z = nullptr;
    IDirect3DDevice2* device = nullptr;
    IDirect3DViewport2* viewport = nullptr;
    std::vector<IDirectDrawSurface*> surfaces;  // by texture record
    std::vector<DWORD> handles;                 // the device's handle of each texture record
    // Null at the ops of other kinds. Indexing by op keeps two records of the same recorded handle
    // apart.
    std::vector<IDirect3DMaterial2*> materials; // by op, for REC_MATERIAL
    std::vector<DWORD> materialHandles;
};

// 32-bit pixels with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, as in the recorded
// texels and in the picture llvmpipe draws. Rows can therefore be copied and compared without
// conversion.
DDPIXELFORMAT Format32(bool alpha)
{
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = 32;
    f.dwRBitMask = 0xFF0000, f.dwGBitMask = 0xFF00, f.dwBBitMask = 0xFF;
    f.dwRGBAlphaBitMask = alpha ? 0xFF000000u : 0;
    return f;
}

// Makes the device, its target and depth surface, and then the frame's textures and materials, so
// that drawing sets states and creates nothing. False when a surface or the device cannot be made
// or a mip level has another size than recorded.
bool MakeOurs(const Frame& f, int threads, Ours* o)
{
    IDirectDraw* first = nullptr;
    if (DirectDrawCreate(nullptr, &first, nullptr) != DD_OK) {
        return false;
    }
    // QueryInterface takes a reference of its own, so the first interface can go while the object
    // lives on in o->dd.
    first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&o->dd));
    first->Release();
    o->dd->QueryInterface(IID_IDirect3D2, reinterpret_cast<void**>(&o->d3d));
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = DWORD(f.width), d.dwHeight = DWORD(f.height);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    d.ddpfPixelFormat = Format32(false);
    DDSURFACEDESC zd = {};
    zd.dwSize = sizeof zd;
    zd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_ZBUFFERBITDEPTH;
    zd.dwWidth = d.dwWidth, zd.dwHeight = d.dwHeight, zd.dwZBufferBitDepth = 32;
    zd.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
    // The count is set just around the device's creation and put back to 0 before ok is looked at,
    // so a failed creation does not leave it set either.
    D3DSetThreadCount(threads);
    // The order matters and the chain stops at the first failure: the depth surface is attached
    // before the device is made on the target, and a viewport must be added to the device before
    // it can be made current.
    bool ok = o->dd->CreateSurface(&d, &o->target, nullptr) == DD_OK && o->dd->CreateSurface(&zd, &o->z, nullptr) == DD_OK &&
              o->target->AddAttachedSurface(o->z) == DD_OK &&
              o->d3d->CreateDevice(IID_IDirect3DHALDevice, o->target, &o->device) == DD_OK &&
              o->d3d->CreateViewport(&o->viewport, nullptr) == DD_OK && o->device->AddViewport(o->viewport) == DD_OK &&
              o->device->SetCurrentViewport(o->viewport) == DD_OK;
    D3DSetThreadCount(0);
    if (!ok) {
        return false;
    }
    for (const Texture& t : f.textures) {
        DDSURFACEDESC td = {};
        td.dwSize = sizeof td;
        td.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT;
        td.dwWidth = DWORD(t.widths[0]), td.dwHeight = DWORD(t.heights[0]);
        td.dwMipMapCount = DWORD(t.widths.size());
        // DirectDraw wants DDSCAPS_COMPLEX together with DDSCAPS_MIPMAP for a chain of surfaces; a
        // texture of one level is a plain surface.
        td.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | (t.widths.size() > 1 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
        td.ddpfPixelFormat = Format32(t.alpha);
        IDirectDrawSurface* s = nullptr;
        if (o->dd->CreateSurface(&td, &s, nullptr) != DD_OK) {
            return false;
        }
        IDirectDrawSurface* level = s;
        for (size_t l = 0; l < t.widths.size() && level; l++, level = level->mipNext) {
            // The copy below takes both the number of rows and their length from the recorded
            // level, so the surface must have just that size. A 256x64 texture whose second level
            // is recorded as 128x32 needs a second surface of 128x32.
            if (int(level->desc.dwWidth) != t.widths[l] || int(level->desc.dwHeight) != t.heights[l]) {
                return false;
            }
            DDSURFACEDESC ld = {};
            ld.dwSize = sizeof ld;
            level->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr);
            for (int y = 0; y < t.heights[l]; y++) {
                // Row by row, because the surface's pitch may be larger than 4 bytes times the
                // width while the recorded rows have no gap.
                std::memcpy(static_cast<uint8_t*>(ld.lpSurface) + size_t(y) * ld.lPitch, t.texels[l] + size_t(y) * t.widths[l],
                            4 * size_t(t.widths[l]));
            }
            level->Unlock(nullptr);
        }
        IDirect3DTexture2* tex = nullptr;
        s->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
        D3DTEXTUREHANDLE h = 0;
        tex->GetHandle(o->device, &h);
        tex->Release();
        // Pushed once per texture in the order of the records, which is what makes Op::texture an
        // index into both lists.
        o->surfaces.push_back(s);
        o->handles.push_back(h);
    }
    // Materials by their op, their textures mapped to the texture recorded last before them.
    auto mapTexture = [&](DWORD recorded, const std::vector<std::pair<DWORD, int>>& live) -> DWORD {
        // Searches from the newest record back, as a handle may have been recorded again. With
        // live = (7,0), (9,1), (7,2) a recorded 7 gives our handle of texture 2. A handle not
        // found gives 0, no texture.
        for (auto it = live.rbegin(); it != live.rend(); ++it) {
            if (it->first == recorded) {
                return o->handles[size_t(it->second)];
            }
        }
        return 0;
    };
    std::vector<std::pair<DWORD, int>> live;
    o->materials.assign(f.ops.size(), nullptr);
    o->materialHandles.assign(f.ops.size(), 0);
    // Walking the ops in frame order means that live holds just the textures recorded before the
    // material at hand, whatever comes later under the same handle.
    for (size_t i = 0; i < f.ops.size(); i++) {
        const Op& op = f.ops[i];
        if (op.kind == REC_TEXTURE) {
            live.push_back({f.textures[size_t(op.texture)].handle, op.texture});
        } else if (op.kind == REC_MATERIAL) {
            D3DMATERIAL m;
            std::memcpy(&m, op.data, sizeof m);
            // The recorded handle belongs to the device that was recorded and means nothing to
            // this one, so it must be replaced before SetMaterial.
            m.hTexture = mapTexture(m.hTexture, live);
            o->d3d->CreateMaterial(&o->materials[i], nullptr);
            o->materials[i]->SetMaterial(&m);
            o->materials[i]->GetHandle(o->device, &o->materialHandles[i]);
        }
    }
    return true;
}

// Needs an Ours that MakeOurs completed, since the interfaces are released without a null check.
// What was made from the device and the DirectDraw object goes before them.
void FreeOurs(Ours* o)
{
    for (IDirect3DMaterial2* m : o->materials) {
        if (m) {
            m->Release();
        }
    }
    for (IDirectDrawSurface* s : o->surfaces) {
        s->Release();
    }
    o->viewport->Release();
    o->device->Release();
    o->z->Release();
    o->target->Release();
    o->d3d->Release();
    o->dd->Release();
}

// Called after each draw and clear when DrawOurs is given it, with the op's index and the
// states as they stand.
typedef void (*AfterOp)(const Frame& f, size_t op, const DWORD* renderStates, bool blend, int texture, void* context);

// Plays the ops in order on a device MakeOurs has prepared, and can be called again and again for
// timing: the maps of recorded handles start empty each time and fill as the records pass. With a
// callback it also follows the states for the report.
void DrawOurs(const Frame& f, Ours* o, AfterOp after = nullptr, void* context = nullptr)
{
    IDirect3DDevice2* dev = o->device;
    // Recorded handles to ours, as the frame goes on.
    std::vector<std::pair<DWORD, DWORD>> textures, materials;
    // The newest entry wins, as in MakeOurs; 0 stands for a handle not recorded so far.
    auto find = [](const std::vector<std::pair<DWORD, DWORD>>& map, DWORD recorded) -> DWORD {
        for (auto it = map.rbegin(); it != map.rend(); ++it) {
            if (it->first == recorded) {
                return it->second;
            }
        }
        return 0;
    };
    // The recorded handles currently set, not ours. They are needed when a texture or material is
    // recorded again under a handle that is already in use.
    DWORD textureState = 0, materialState = 0;
    DWORD states[D3D_RENDERSTATE_COUNT] = {};
    bool blend = false;
    // The texture record whose handle the texture state names, for the report of each draw.
    int texture = -1;
    // Each pass starts from the farthest depth, whatever the pass before left in the buffer.
    // DrawMesa does the same with glClearDepth(1.0). The colour is left to the frame's own clears.
    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    fx.dwFillDepth = 0xFFFFFFFFu;
    o->z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx);
    dev->BeginScene();
    for (size_t i = 0; i < f.ops.size(); i++) {
        const Op& op = f.ops[i];
        switch (op.kind) {
        case REC_RENDERSTATE:
            // The copy is for the callback alone and has a fixed size; the device gets the state
            // in either case.
            if (op.a < D3D_RENDERSTATE_COUNT) {
                states[op.a] = op.b;
            }
            if (op.a == D3DRENDERSTATE_TEXTUREHANDLE) {
                texture = -1;
                // There is no break, so the last matching record before this op wins, in agreement
                // with find. The result goes only to the report; the device is given the handle
                // from find.
                for (size_t t = 0; t < i; t++) {
                    if (f.ops[t].kind == REC_TEXTURE && f.textures[size_t(f.ops[t].texture)].handle == op.b) {
                        texture = f.ops[t].texture;
                    }
                }
                textureState = op.b;
                dev->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, find(textures, op.b));
            } else {
                dev->SetRenderState(D3DRENDERSTATETYPE(op.a), op.b);
            }
            break;
        case REC_LIGHTSTATE:
            if (op.a == D3DLIGHTSTATE_MATERIAL) {
                materialState = op.b;
                dev->SetLightState(D3DLIGHTSTATE_MATERIAL, find(materials, op.b));
            } else {
                dev->SetLightState(D3DLIGHTSTATETYPE(op.a), op.b);
            }
            break;
        case REC_BLEND:
            // Blending has its own record kind, so it is kept beside the states and given to the
            // callback as a separate flag.
            blend = op.a != 0;
            dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, op.a);
            break;
        case REC_TRANSFORM: {
            Matrix4 m;
            // Copied out because a payload may start at any byte of the file, while the interface
            // takes a pointer to a whole structure.
            std::memcpy(&m, op.data, sizeof m);
            dev->SetTransform(D3DTRANSFORMSTATETYPE(op.a), &m);
            break;
        }
        case REC_VIEWPORT: {
            D3DVIEWPORT2 v;
            std::memcpy(&v, op.data, sizeof v);
            o->viewport->SetViewport2(&v);
            break;
        }
        case REC_TEXTURE:
            textures.push_back({f.textures[size_t(op.texture)].handle, o->handles[size_t(op.texture)]});
            // The handle being set now also names the new texture. Without setting it again the
            // device would go on drawing with the surface of the older record.
            if (f.textures[size_t(op.texture)].handle == textureState) {
                texture = op.texture;
                dev->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, o->handles[size_t(op.texture)]);
            }
            break;
        case REC_MATERIAL:
            materials.push_back({op.a, o->materialHandles[i]});
            // As for textures: a material recorded again under the handle in use takes effect at
            // once.
            if (op.a == materialState) {
                dev->SetLightState(D3DLIGHTSTATE_MATERIAL, o->materialHandles[i]);
            }
            break;
        case REC_CLEAR:
            // For a clear, b is the recorded handle of the background material. It is looked up at
            // each clear, as the handle may have been recorded anew since the last one.
            o->viewport->SetBackground(find(materials, op.b));
            o->viewport->Clear(op.count, reinterpret_cast<D3DRECT*>(const_cast<uint8_t*>(op.data)), op.a);
            if (after) {
                // A clear has no texture of its own, so -1 is reported even while a texture is
                // set.
                after(f, i, states, blend, -1, context);
            }
            break;
        case REC_DRAW:
            if (op.indexCount) {
                dev->DrawIndexedPrimitive(D3DPRIMITIVETYPE(op.a), D3DVERTEXTYPE(op.b), const_cast<uint8_t*>(op.data), op.count,
                                          const_cast<WORD*>(op.indices), op.indexCount, 0);
            } else {
                dev->DrawPrimitive(D3DPRIMITIVETYPE(op.a), D3DVERTEXTYPE(op.b), const_cast<uint8_t*>(op.data), op.count, 0);
            }
            if (after) {
                after(f, i, states, blend, texture, context);
            }
            break;
        default:
            break;
        }
    }
    dev->EndScene();
}

// The target as rows without padding, the layout that MeanDifference and WritePpm expect and that
// llvmpipe's buffer has too.
std::vector<uint32_t> ReadOurs(Ours* o, int w, int h)
{
    std::vector<uint32_t> px(size_t(w) * h);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    o->target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr);
    for (int y = 0; y < h; y++) {
        std::memcpy(&px[size_t(y) * w], static_cast<const uint8_t*>(d.lpSurface) + size_t(y) * d.lPitch, 4 * size_t(w));
    }
    o->target->Unlock(nullptr);
    return px;
}

// ---- llvmpipe ----------------------------------------------------------------------------------

// A draw as OpenGL takes it, made once before the timing: positions (screen positions for
// transformed vertices, divided back by their rhw), colours as R, G, B, A bytes, texture
// coordinates and the indices as they stand.
struct GlDraw {
    // x, y, z and w. The w carries the perspective of screen vertices; other vertices have 1
    // there.
    std::vector<float> positions;  // 4 a vertex
    // Colours take 4 bytes a vertex, specular 3. For a REC_CLEAR op, colours holds something else:
    // the 16 bytes of four floats, the clear colour.
    std::vector<uint8_t> colours, specular;
    std::vector<float> uv;
};

// The function is looked up at run time through OSMesa, so its type is spelled out here.
typedef void (*SecondaryColorPointerFn)(GLint, GLenum, GLsizei, const void*);

// The states as a draw sees them, held by value, so that a copy stays as it is while the walk over
// the ops goes on. Matrices are the identity until the frame records one.
struct GlState {
    DWORD rs[D3D_RENDERSTATE_COUNT] = {};
    DWORD ls[D3D_LIGHTSTATE_COUNT] = {};
    Matrix4 world = IdentityMatrix, view = IdentityMatrix, projection = IdentityMatrix;
    D3DVIEWPORT2 viewport = {};
    bool blend = false;
};

// Direct3D numbers its comparisons from 1 to 8, so 4, less or equal, gives GL_LEQUAL. Zero, which
// a state never recorded has, and numbers beyond the table pass everything.
GLenum GlCompare(DWORD f)
{
    static const GLenum map[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f <= 8 ? map[f] : GL_ALWAYS;
}

// Indexed by the Direct3D factor, 1 to 13. The last two are the factors that set both sides at
// once; the table gives their source half, and ApplyGlState puts in the matching destination.
GLenum GlBlend(DWORD f)
{
    static const GLenum map[] = {GL_ONE, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                 GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE,
                                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    return f <= 13 ? map[f] : GL_ONE;
}

// No check of p: ReadFrame lets through only the primitives 1 to 6.
GLenum GlPrimitive(DWORD p)
{
    static const GLenum map[] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    return map[p];
}

// Some light states carry a float's bits in their DWORD, so they are reinterpreted and not
// converted: 0x3F800000 is 1.0.
float Float(DWORD bits)
{
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// With row vectors, p x (a x b) applies a first and b after it. The product is built in a local,
// so out may be one of the factors.
void Multiply(const Matrix4& a, const Matrix4& b, Matrix4* out)
{
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
        }
    }
    *out = r;
}

// Our clip volume and z-bias to OpenGL's clip space, for row vectors (p x M) as the recording's.
Matrix4 ClipToGl(const D3DVIEWPORT2& v, float zBias)
{
    // The clip box of the viewport is moved and scaled to OpenGL's -1 to 1 on each axis; the
    // offsets stand in row 3 so that the divide by w comes out right. The usual box of x from -1,
    // top 1, width and height 2 gives scale 1 and offset 0 for x and y.
    Matrix4 a = {};
    a.m[0][0] = 2.0f / v.dvClipWidth;
    a.m[3][0] = -2.0f * v.dvClipX / v.dvClipWidth - 1.0f;
    a.m[1][1] = 2.0f / v.dvClipHeight;
    a.m[3][1] = 1.0f - 2.0f * v.dvClipY / v.dvClipHeight;
    // Depth runs from MinZ to MaxZ here and from -1 to 1 in OpenGL: with 0 and 1 the scale is 2
    // and the offset -1, so 0 becomes -1 and 1 stays 1. The bias counts twice because this range
    // is twice as long as that of the stored depth.
    a.m[2][2] = 2.0f / (v.dvMaxZ - v.dvMinZ);
    a.m[3][2] = -2.0f * v.dvMinZ / (v.dvMaxZ - v.dvMinZ) - 1.0f - 2.0f * zBias;
    a.m[3][3] = 1.0f;
    return a;
}

// From a packed 0xAARRGGBB to the byte order R, G, B, A of glColorPointer: 0x80FF4020 gives 255,
// 64, 32, 128.
void Unpack(DWORD c, uint8_t* out)
{
    out[0] = uint8_t(c >> 16), out[1] = uint8_t(c >> 8), out[2] = uint8_t(c), out[3] = uint8_t(c >> 24);
}

// Splits the 32-byte vertices into the separate arrays OpenGL reads. The colours of D3DVT_VERTEX
// draws stay zero here; DrawMesa must fill them in afterwards.
GlDraw PrepareGl(const Op& op)
{
    GlDraw g;
    g.positions.resize(4 * size_t(op.count));
    g.colours.resize(4 * size_t(op.count));
    g.specular.resize(3 * size_t(op.count));
    g.uv.resize(2 * size_t(op.count));
    for (uint32_t i = 0; i < op.count; i++) {
        const uint8_t* v = op.data + 32 * size_t(i);
        float f[8];
        DWORD w[8];
        // The same 32 bytes are read both as floats and as DWORDs, as a vertex mixes positions
        // with packed colours. In each type the texture coordinates are the last two floats.
        std::memcpy(f, v, 32);
        std::memcpy(w, v, 32);
        float* p = &g.positions[4 * size_t(i)];
        uint8_t* c = &g.colours[4 * size_t(i)];
        uint8_t* sp = &g.specular[3 * size_t(i)];
        if (op.b == D3DVT_TLVERTEX) {
            // Multiplying by w = 1 / rhw lets OpenGL's divide restore the screen position while it
            // interpolates in perspective. With x 200 and rhw 0.5, w is 2 and x becomes 400, which
            // divides back to 200. An rhw that is zero, negative or not finite counts as 1, so w
            // stays finite and positive for ordinary values.
            float rhw = f[3] > 0 && std::isfinite(f[3]) ? f[3] : 1.0f, ww = 1.0f / rhw;
            p[0] = f[0] * ww, p[1] = f[1] * ww, p[2] = f[2] * ww, p[3] = ww;
            Unpack(w[4], c);
            uint8_t s4[4];
            Unpack(w[5], s4);
            // The specular alpha is dropped, as OpenGL's secondary colour is given here with three
            // components.
            std::memcpy(sp, s4, 3);
        } else {
            p[0] = f[0], p[1] = f[1], p[2] = f[2], p[3] = 1.0f;
            if (op.b == D3DVT_LVERTEX) {
                Unpack(w[4], c);
                uint8_t s4[4];
                Unpack(w[5], s4);
                std::memcpy(sp, s4, 3);
            } else {
                sp[0] = sp[1] = sp[2] = 0;  // the colour is the material's, set by the caller
            }
        }
        g.uv[2 * size_t(i)] = f[6];
        g.uv[2 * size_t(i) + 1] = f[7];
    }
    return g;
}

// One channel of the unlit vertex colour, with shift 16, 8 or 0 picking red, green or blue of the
// ambient light. The sum is clamped before the cast, which cuts the fraction off: emissive 0.2,
// ambient 0.5 and light 255 give 178.5 and so 178.
uint8_t LitChannel(float emissive, float ambient, DWORD light, int shift)
{
    float l = float((light >> shift) & 255) / 255.0f;
    float v = (emissive + l * ambient) * 255.0f;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Sets OpenGL from one draw's snapshot. Each switch is either enabled or disabled, never left
// alone, so a draw does not inherit it from the one before. live names the textures recorded
// before this draw, and its indices lead into both names and textures.
void ApplyGlState(const GlState& s, const std::vector<GLuint>& names, const std::vector<std::pair<DWORD, int>>& live,
                  const std::vector<Texture>& textures, bool transformed, int width, int height)
{
    const DWORD* rs = s.rs;
    // Texture.
    int texture = -1;
    // Newest record first, as on our device. A handle that is not in the list leaves -1, and
    // texturing is turned off.
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        if (it->first == rs[D3DRENDERSTATE_TEXTUREHANDLE]) {
            texture = it->second;
            break;
        }
    }
    if (texture >= 0) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, names[size_t(texture)]);
        bool mipmapped = textures[size_t(texture)].widths.size() > 1;
        DWORD mag = rs[D3DRENDERSTATE_TEXTUREMAG], min = rs[D3DRENDERSTATE_TEXTUREMIN];
        bool magLinear = mag == D3DFILTER_LINEAR || mag == D3DFILTER_MIPLINEAR || mag == D3DFILTER_LINEARMIPLINEAR;
        GLint minFilter = GL_NEAREST;
        // The two APIs name the filters the other way round: LINEARMIPNEAREST takes the nearest
        // texel in two levels and blends the levels, which is GL_NEAREST_MIPMAP_LINEAR. A texture
        // of one level has nothing to choose between and gets the filter inside the level alone.
        switch (min) {
        case D3DFILTER_LINEAR: minFilter = GL_LINEAR; break;
        case D3DFILTER_MIPNEAREST: minFilter = mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST; break;
        case D3DFILTER_MIPLINEAR: minFilter = mipmapped ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR; break;
        case D3DFILTER_LINEARMIPNEAREST: minFilter = mipmapped ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST; break;
        case D3DFILTER_LINEARMIPLINEAR: minFilter = mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR; break;
        default: break;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
        auto wrap = [](DWORD a) -> GLint {
            return a == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : a == D3DTADDRESS_MIRROR ? GL_MIRRORED_REPEAT
                   : a == D3DTADDRESS_BORDER ? GL_CLAMP_TO_BORDER : GL_REPEAT;
        };
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(rs[D3DRENDERSTATE_TEXTUREADDRESSU]));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(rs[D3DRENDERSTATE_TEXTUREADDRESSV]));
        DWORD blend = rs[D3DRENDERSTATE_TEXTUREMAPBLEND];
        // DECAL and COPY show the texture alone; DECALALPHA lays it over the vertex colour by the
        // texture's alpha, which is what GL_DECAL does. Other modes multiply the two.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE,
                  blend == D3DTBLEND_DECAL || blend == D3DTBLEND_COPY ? GL_REPLACE : blend == D3DTBLEND_DECALALPHA ? GL_DECAL : GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    if (s.blend) {
        glEnable(GL_BLEND);
        DWORD sf = rs[D3DRENDERSTATE_SRCBLEND], df = rs[D3DRENDERSTATE_DESTBLEND];
        // These source factors set both sides of the blend, so the recorded destination factor is
        // overridden.
        if (sf == D3DBLEND_BOTHSRCALPHA) {
            df = D3DBLEND_INVSRCALPHA;
        } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
            df = D3DBLEND_SRCALPHA;
        }
        glBlendFunc(GlBlend(sf), GlBlend(df));
    } else {
        glDisable(GL_BLEND);
    }
    if (rs[D3DRENDERSTATE_ZENABLE]) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GlCompare(rs[D3DRENDERSTATE_ZFUNC]));
    } else {
        // OpenGL writes no depth while the test is off, whatever glDepthMask says below.
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(rs[D3DRENDERSTATE_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    if (rs[D3DRENDERSTATE_ALPHATESTENABLE]) {
        glEnable(GL_ALPHA_TEST);
        // The reference is a number from 0 to 255 in the state and from 0 to 1 in OpenGL; larger
        // ones are cut to 255, so 128 becomes about 0.502 and 1000 becomes 1.
        glAlphaFunc(GlCompare(rs[D3DRENDERSTATE_ALPHAFUNC]), float(std::min<DWORD>(rs[D3DRENDERSTATE_ALPHAREF], 255)) / 255.0f);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    // Our culling is by the winding on screen, the picture the same one in both (row 0 at the top).
    DWORD cull = rs[D3DRENDERSTATE_CULLMODE];
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
        glEnable(GL_CULL_FACE);
        // The state names the winding to throw away, while OpenGL is told which one to keep as the
        // front. To cull counterclockwise triangles, the clockwise ones are made the front and the
        // back is removed.
        glFrontFace(cull == D3DCULL_CCW ? GL_CW : GL_CCW);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glShadeModel(rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
    DWORD fill = rs[D3DRENDERSTATE_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    // The colour sum adds the secondary colour after texturing, which is where the specular colour
    // belongs.
    if (rs[D3DRENDERSTATE_SPECULARENABLE]) {
        glEnable(GL_COLOR_SUM);
    } else {
        glDisable(GL_COLOR_SUM);
    }
    if (rs[D3DRENDERSTATE_FOGENABLE]) {
        glEnable(GL_FOG);
        DWORD mode = s.ls[D3DLIGHTSTATE_FOGMODE];
        // A mode that is neither of the exponential ones is treated as linear. All parameters are
        // set each time, though OpenGL reads just those of the mode.
        glFogi(GL_FOG_MODE, mode == D3DFOG_EXP ? GL_EXP : mode == D3DFOG_EXP2 ? GL_EXP2 : GL_LINEAR);
        glFogf(GL_FOG_START, Float(s.ls[D3DLIGHTSTATE_FOGSTART]));
        glFogf(GL_FOG_END, Float(s.ls[D3DLIGHTSTATE_FOGEND]));
        glFogf(GL_FOG_DENSITY, Float(s.ls[D3DLIGHTSTATE_FOGDENSITY]));
        DWORD c = rs[D3DRENDERSTATE_FOGCOLOR];
        float colour[4] = {float((c >> 16) & 255) / 255, float((c >> 8) & 255) / 255, float(c & 255) / 255, 1};
        glFogfv(GL_FOG_COLOR, colour);
    } else {
        glDisable(GL_FOG);
    }
    const D3DVIEWPORT2& v = s.viewport;
    float zBias = float(std::min<DWORD>(rs[D3DRENDERSTATE_ZBIAS], 16)) / 32768.0f;
    if (transformed) {
        // Transformed vertices are in pixels of the whole target, so the recorded viewport is left
        // out. The projection puts height at the bottom and 0 at the top, so that y grows
        // downwards.
        glViewport(0, 0, width, height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, zBias, -1 + zBias);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    } else {
        // OpenGL counts the viewport's y from the bottom edge, the recording from the top. In a
        // target 1080 high, a viewport at y 100 with height 800 starts at 1080 - 100 - 800 = 180.
        glViewport(GLint(v.dwX), height - GLint(v.dwY) - GLint(v.dwHeight), GLsizei(v.dwWidth), GLsizei(v.dwHeight));
        Matrix4 projection, modelView;
        // The clip mapping comes after the projection and so stands on the right, for row vectors.
        Multiply(s.projection, ClipToGl(v, zBias), &projection);
        Multiply(s.world, s.view, &modelView);
        glMatrixMode(GL_PROJECTION);
        // No transposing is needed: OpenGL reads the memory by columns for column vectors, which
        // gives the same product as rows with row vectors.
        glLoadMatrixf(&projection.m[0][0]);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&modelView.m[0][0]);
    }
}

// What one llvmpipe run gives back: the median time and the picture, one 32-bit value a pixel with
// the top row first.
struct GlRun {
    double ms;
    std::vector<uint32_t> pixels;
};

// In a child process: the frame through llvmpipe with LP_NUM_THREADS already set.
bool DrawMesa(const Frame& f, int repeat, GlRun* out)
{
    // OSMesa draws straight into this memory, so it must outlive the context. All conversion of
    // states and vertices is done before the timing, so that the timed part is OpenGL calls and
    // drawing.
    std::vector<uint8_t> buffer(size_t(f.width) * f.height * 4);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, f.width, f.height)) {
        return false;
    }
    // Puts the top row first in the buffer, as in our surface; otherwise the two pictures could
    // not be compared pixel by pixel.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    // May come back null; the frame is then drawn without specular colours, and the places that
    // use the function check it.
    auto secondary = reinterpret_cast<SecondaryColorPointerFn>(OSMesaGetProcAddress("glSecondaryColorPointer"));
    // Dithering would shift colours from pixel to pixel and add to the difference between the
    // pictures.
    glDisable(GL_DITHER);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    std::vector<GLuint> names(f.textures.size());
    glGenTextures(GLsizei(names.size()), names.data());
    for (size_t t = 0; t < f.textures.size(); t++) {
        const Texture& tex = f.textures[t];
        glBindTexture(GL_TEXTURE_2D, names[t]);
        // OpenGL treats a mipmapped texture as incomplete, and draws as if it were not there, when
        // levels are missing up to the maximum. Setting the maximum to the last recorded level
        // makes a short chain complete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(tex.widths.size()) - 1);
        for (size_t l = 0; l < tex.widths.size(); l++) {
            // The internal format without alpha makes the texture read as opaque, whatever the top
            // byte of the recorded texels holds.
            glTexImage2D(GL_TEXTURE_2D, GLint(l), tex.alpha ? GL_RGBA8 : GL_RGB8, tex.widths[l], tex.heights[l], 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, tex.texels[l]);
        }
    }
    // The draws as OpenGL takes them, with the state each reads.
    GlState s;
    // These three run parallel to the ops and are filled at draws and clears only.
    std::vector<GlDraw> draws(f.ops.size());
    std::vector<GlState> states(f.ops.size());
    std::vector<std::vector<std::pair<DWORD, int>>> lives(f.ops.size());
    std::vector<std::pair<DWORD, int>> live;
    std::vector<std::pair<DWORD, D3DMATERIAL>> materials;
    // The pointer leads into the vector and is good until the next material is pushed; the cases
    // below use it before that.
    auto material = [&](DWORD h) -> const D3DMATERIAL* {
        for (auto it = materials.rbegin(); it != materials.rend(); ++it) {
            if (it->first == h) {
                return &it->second;
            }
        }
        return nullptr;
    };
    for (size_t i = 0; i < f.ops.size(); i++) {
        const Op& op = f.ops[i];
        switch (op.kind) {
        case REC_RENDERSTATE:
            if (op.a < D3D_RENDERSTATE_COUNT) {
                s.rs[op.a] = op.b;
            }
            break;
        case REC_LIGHTSTATE:
            if (op.a < D3D_LIGHTSTATE_COUNT) {
                s.ls[op.a] = op.b;
            }
            break;
        case REC_BLEND:
            s.blend = op.a != 0;
            break;
        case REC_TRANSFORM:
            std::memcpy(op.a == D3DTRANSFORMSTATE_WORLD ? &s.world : op.a == D3DTRANSFORMSTATE_VIEW ? &s.view : &s.projection,
                        op.data, sizeof(Matrix4));
            break;
        case REC_VIEWPORT:
            std::memcpy(&s.viewport, op.data, sizeof s.viewport);
            break;
        case REC_TEXTURE:
            live.push_back({f.textures[size_t(op.texture)].handle, op.texture});
            break;
        case REC_MATERIAL: {
            D3DMATERIAL m;
            std::memcpy(&m, op.data, sizeof m);
            materials.push_back({op.a, m});
            break;
        }
        case REC_DRAW:
        case REC_CLEAR:
            // A copy of the states as they stand at this op. The timed frame reads these snapshots
            // and does not replay the state records.
            states[i] = s;
            lives[i] = live;
            if (op.kind == REC_DRAW) {
                draws[i] = PrepareGl(op);
                // These vertices carry a normal and no colour. The draw gets one colour from the
                // emissive and ambient terms, with alpha from the diffuse colour, and white where
                // no material is found.
                if (op.b == D3DVT_VERTEX) {
                    const D3DMATERIAL* m = material(s.ls[D3DLIGHTSTATE_MATERIAL]);
                    DWORD ambient = s.ls[D3DLIGHTSTATE_AMBIENT];
                    uint8_t c[4] = {255, 255, 255, 255};
                    if (m) {
                        c[0] = LitChannel(m->emissive.r, m->ambient.r, ambient, 16);
                        c[1] = LitChannel(m->emissive.g, m->ambient.g, ambient, 8);
                        c[2] = LitChannel(m->emissive.b, m->ambient.b, ambient, 0);
                        float a = m->diffuse.a * 255.0f;
                        c[3] = uint8_t(a < 0 ? 0 : a > 255 ? 255 : a);
                    }
                    for (uint32_t v = 0; v < op.count; v++) {
                        std::memcpy(&draws[i].colours[4 * size_t(v)], c, 4);
                    }
                }
            } else {
                // For a clear, b names the background material; its diffuse colour is used, and
                // black if it was not recorded.
                const D3DMATERIAL* m = material(op.b);
                float c[4] = {0, 0, 0, 1};
                if (m) {
                    c[0] = m->diffuse.r, c[1] = m->diffuse.g, c[2] = m->diffuse.b;
                }
                // The floats travel as raw bytes in the colour array, and the frame copies them
                // back into floats before glClearColor.
                draws[i].colours.assign(reinterpret_cast<const uint8_t*>(c), reinterpret_cast<const uint8_t*>(c) + 16);
            }
            break;
        default:
            break;
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (secondary) {
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
    }
    // One whole frame from the snapshots, called once untimed and then repeat times. The client
    // arrays point into draws, which must not change while it runs.
    auto frame = [&] {
        // glClear obeys the depth mask, and the last draw of the previous pass may have left it
        // off; the depth would then keep the old frame.
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        for (size_t i = 0; i < f.ops.size(); i++) {
            const Op& op = f.ops[i];
            if (op.kind == REC_CLEAR) {
                float c[4];
                std::memcpy(c, draws[i].colours.data(), sizeof c);
                glClearColor(c[0], c[1], c[2], 1.0f);
                // glClear ignores the viewport but keeps to the scissor box, so each rectangle is
                // cleared through one. The test is turned off again before the next draw, which
                // would otherwise be cut.
                glEnable(GL_SCISSOR_TEST);
                for (uint32_t r = 0; r < op.count; r++) {
                    D3DRECT rect;
                    std::memcpy(&rect, op.data + sizeof rect * r, sizeof rect);
                    // The rectangle's far edges are taken as inclusive, hence the + 1, and y is
                    // counted from the bottom. In a target 1080 high, y1 = 0 and y2 = 1079 give a
                    // start of 0 and a height of 1080.
                    glScissor(rect.x1, f.height - rect.y2 - 1, rect.x2 - rect.x1 + 1, rect.y2 - rect.y1 + 1);
                    glDepthMask(GL_TRUE);
                    glClear(((op.a & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) | ((op.a & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0));
                }
                glDisable(GL_SCISSOR_TEST);
                continue;
            }
            if (op.kind != REC_DRAW) {
                continue;
            }
            ApplyGlState(states[i], names, lives[i], f.textures, op.b == D3DVT_TLVERTEX, f.width, f.height);
            const GlDraw& d = draws[i];
            glVertexPointer(4, GL_FLOAT, 0, d.positions.data());
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, d.colours.data());
            glTexCoordPointer(2, GL_FLOAT, 0, d.uv.data());
            if (secondary) {
                secondary(3, GL_UNSIGNED_BYTE, 0, d.specular.data());
            }
            if (op.indexCount) {
                glDrawElements(GlPrimitive(op.a), GLsizei(op.indexCount), GL_UNSIGNED_SHORT, op.indices);
            } else {
                glDrawArrays(GlPrimitive(op.a), 0, GLsizei(op.count));
            }
        }
        // Waits until the picture is finished; without it the clock would stop while llvmpipe
        // still had work queued.
        glFinish();
    };
    // The first pass is not timed: it carries the costs that come once, such as llvmpipe compiling
    // its shaders.
    frame();
    std::vector<double> times;
    for (int r = 0; r < repeat; r++) {
        auto start = std::chrono::steady_clock::now();
        frame();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times; with an even number it is the upper of the two in the
    // middle. repeat must be at least 1, which main sees to.
    out->ms = times[times.size() / 2];
    out->pixels.resize(size_t(f.width) * f.height);
    std::memcpy(out->pixels.data(), buffer.data(), buffer.size());
    glDeleteTextures(GLsizei(names.size()), names.data());
    OSMesaDestroyContext(ctx);
    return true;
}

// ---- Runs --------------------------------------------------------------------------------------

std::vector<int> AllowedCores()
{
    // The cores this process may run on, in rising order; an empty list if the system does not
    // tell. It must be asked before PinTo narrows the set.
    cpu_set_t set;
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; c++) {
            if (CPU_ISSET(c, &set)) {
                cores.push_back(c);
            }
        }
    }
    return cores;
}

void PinTo(const std::vector<int>& cores, int count)
{
    // Limits the calling thread to the first count cores, or to all of them when there are fewer.
    // Threads started afterwards inherit the limit. An empty list makes an empty set, which the
    // system refuses, and the affinity stays as it was.
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < count && i < int(cores.size()); i++) {
        CPU_SET(cores[size_t(i)], &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// llvmpipe in a child process; the time and the picture come back through a pipe.
bool RunMesa(const Frame& f, int threads, int repeat, const std::vector<int>& cores, GlRun* out)
{
    // The child sends one byte for success, then the time, then the pixels, and the parent reads
    // them in that order. The forked child has its own copy of the frame, so the recording need
    // not be sent.
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        PinTo(cores, threads);
        // Set before DrawMesa makes the context, since llvmpipe looks at it when it starts. The
        // child's environment is its own, so the parent and later runs do not see the change.
        setenv("LP_NUM_THREADS", threads <= 1 ? "0" : std::to_string(threads).c_str(), 1);
        GlRun run;
        bool ok = DrawMesa(f, repeat, &run);
        uint8_t flag = ok;
        bool written = write(fds[1], &flag, 1) == 1;
        if (ok && written) {
            written = write(fds[1], &run.ms, sizeof run.ms) == sizeof run.ms;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(run.pixels.data());
            size_t left = run.pixels.size() * 4;
            // A pipe holds far less than a large picture, so one write may take just a part; the
            // loop goes on from where it stopped and ends on an error.
            while (written && left) {
                ssize_t n = write(fds[1], p, left);
                written = n > 0;
                p += n > 0 ? n : 0;
                left -= n > 0 ? size_t(n) : 0;
            }
        }
        // _exit leaves out the exit handlers and the flushing of stdio, so text the parent had
        // buffered before the fork is not printed a second time.
        _exit(written ? 0 : 1);
    }
    // The parent must give up its writing end: while it is open, a read would wait forever after
    // the child had died, and not see the end.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return false;
    }
    // Reads until size bytes are there, as a pipe delivers in pieces. The end of the data or an
    // error gives false.
    auto readAll = [&](void* to, size_t size) {
        uint8_t* p = static_cast<uint8_t*>(to);
        while (size) {
            ssize_t n = read(fds[0], p, size);
            if (n <= 0) {
                return false;
            }
            p += n;
            size -= size_t(n);
        }
        return true;
    };
    uint8_t flag = 0;
    out->pixels.resize(size_t(f.width) * f.height);
    // Read before waitpid, as the child blocks on a full pipe until somebody reads. A flag of 0
    // ends the chain, since nothing follows it.
    bool ok = readAll(&flag, 1) && flag && readAll(&out->ms, sizeof out->ms) && readAll(out->pixels.data(), out->pixels.size() * 4);
    // Closed before the wait, so that a child still writing after a failed read gets an error and
    // ends, and waitpid does not hang.
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times the frame on our device in this process and hands back the last picture. The result is the
// median in milliseconds, or -1 when the device could not be made.
double RunOurs(const Frame& f, int threads, int repeat, const std::vector<int>& cores, std::vector<uint32_t>* pixels)
{
    // Pinned before the device is made, so that threads it starts inherit the same cores.
    PinTo(cores, threads);
    Ours o;
    if (!MakeOurs(f, threads, &o)) {
        return -1;
    }
    DrawOurs(f, &o);  // textures converted, the queue and the workers in place
    std::vector<double> times;
    for (int r = 0; r < repeat; r++) {
        auto start = std::chrono::steady_clock::now();
        DrawOurs(f, &o);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    *pixels = ReadOurs(&o, f.width, f.height);
    FreeOurs(&o);
    // Back to the full set, so that this run's limit does not carry over to what follows.
    PinTo(cores, int(cores.size()));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// --draws: each draw and clear of the frame by itself (a flush after each), its states, the
// triangles and fragments of the reference walk and its time through the fast walk on one thread.
struct DrawReport {
    // The three lists are indexed by op and filled by ReportAfterOp; entries of ops that draw
    // nothing keep their initial values.
    std::vector<D3DStatistics> counts;
    std::vector<double> ms;
    std::vector<std::string> states;
    // Tells the two passes apart: true while fragments are counted and the states described, false
    // while times are taken.
    bool counting = false;
    // The time at which the previous op's report ended, from which the next op is measured.
    double last = 0;
    IDirect3DDevice2* device = nullptr;
};

double NowMs() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs after each draw and clear. Ending the scene makes the device finish the work so far, so
// that counts and time belong to this op; the scene is then opened again, as DrawOurs goes on
// inside it.
void ReportAfterOp(const Frame& f, size_t i, const DWORD* rs, bool blend, int texture, void* context)
{
    DrawReport* r = static_cast<DrawReport*>(context);
    r->device->EndScene();
    D3DStatistics s = {};
    D3DReadStatistics(&s);
    r->device->BeginScene();
    double now = NowMs();
    if (!r->counting) {
        // The span covers the state changes since the last draw as well as this one. The clock is
        // read again for last, so that the work of the report itself falls in no op's time.
        r->ms[i] = now - r->last;
        r->last = NowMs();
        return;
    }
    r->counts[i] = s;
    const Op& op = f.ops[i];
    char text[256];
    if (op.kind == REC_CLEAR) {
        std::snprintf(text, sizeof text, "clear %u rects, flags %u", op.count, op.a);
    } else {
        char tex[48] = "untextured";
        if (texture >= 0) {
            const Texture& t = f.textures[size_t(texture)];
            // A texture of 256x128 with 9 levels and alpha reads as 256x128/9a.
            std::snprintf(tex, sizeof tex, "%dx%d/%zu%s", t.widths[0], t.heights[0], t.widths.size(), t.alpha ? "a" : "");
        }
        // The blend text comes from a temporary string, which lives until the end of this whole
        // call, so its c_str can be passed. Text longer than the buffer is cut off.
        std::snprintf(text, sizeof text, "p%u v%u %5u %-13s f%u/%u tb%u %s z%u/%u/%u fog%u sp%u at%u bias%u cull%u", op.a, op.b,
                      op.count, tex, rs[D3DRENDERSTATE_TEXTUREMIN], rs[D3DRENDERSTATE_TEXTUREMAG],
                      rs[D3DRENDERSTATE_TEXTUREMAPBLEND],
                      blend ? (std::to_string(rs[D3DRENDERSTATE_SRCBLEND]) + "/" + std::to_string(rs[D3DRENDERSTATE_DESTBLEND])).c_str()
                            : "opaque",
                      rs[D3DRENDERSTATE_ZENABLE], rs[D3DRENDERSTATE_ZFUNC], rs[D3DRENDERSTATE_ZWRITEENABLE],
                      rs[D3DRENDERSTATE_FOGENABLE], rs[D3DRENDERSTATE_SPECULARENABLE], rs[D3DRENDERSTATE_ALPHATESTENABLE],
                      rs[D3DRENDERSTATE_ZBIAS], rs[D3DRENDERSTATE_CULLMODE]);
    }
    r->states[i] = text;
}

// Draws the frame twice on one device: first with counting on, for the numbers and the
// descriptions, then with counting off, for the times, as counting would distort them.
bool ReportDraws(const Frame& f)
{
    Ours o;
    if (!MakeOurs(f, 1, &o)) {
        return false;
    }
    DrawReport r;
    r.device = o.device;
    r.counts.assign(f.ops.size(), D3DStatistics{});
    r.ms.assign(f.ops.size(), 0.0);
    r.states.assign(f.ops.size(), std::string());
    r.counting = true;
    // This result is thrown away; the read keeps what was gathered before from being added to the
    // first op.
    D3DStatistics s = {};
    D3DReadStatistics(&s);
    D3DCountFragments(true);
    DrawOurs(f, &o, ReportAfterOp, &r);
    D3DCountFragments(false);
    r.counting = false;
    // Starts the clock for the first op; from there ReportAfterOp moves it on.
    r.last = NowMs();
    DrawOurs(f, &o, ReportAfterOp, &r);
    FreeOurs(&o);
    std::printf("%5s %-92s %8s %8s %9s %9s %7s\n", "op", "draw (primitive, vertex type, vertices, texture, filters, blends, z, fog, "
                "specular, alpha test, bias, cull)", "tris", "drawn", "shaded", "written", "ms");
    D3DStatistics total = {};
    double totalMs = 0;
    for (size_t i = 0; i < f.ops.size(); i++) {
        // Only draws and clears got a description, so an empty one marks a state record, which has
        // no line in the table.
        if (r.states[i].empty()) {
            continue;
        }
        const D3DStatistics& c = r.counts[i];
        total.fragmentsShaded += c.fragmentsShaded, total.fragmentsWritten += c.fragmentsWritten;
        totalMs += r.ms[i];
        std::printf("%5zu %-92s %8llu %8llu %9llu %9llu %7.2f\n", i, r.states[i].c_str(), (unsigned long long)c.trianglesSubmitted,
                    (unsigned long long)c.trianglesDrawn, (unsigned long long)c.fragmentsShaded,
                    (unsigned long long)c.fragmentsWritten, r.ms[i]);
    }
    std::printf("all: %llu shaded, %llu written, %.1f ms\n", (unsigned long long)total.fragmentsShaded,
                (unsigned long long)total.fragmentsWritten, totalMs);
    return true;
}

// The mean over red, green and blue, from 0 to 255. One pixel of 0x102030 against 0x102033 gives 3
// / 3 = 1. The top byte is left out, as it is not part of the visible picture. Empty input gives 0
// in place of a division by zero.
double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        for (int shift = 0; shift < 24; shift += 8) {
            sum += std::abs(int((a[i] >> shift) & 255) - int((b[i] >> shift) & 255));
        }
    }
    return a.empty() ? 0 : sum / (3.0 * double(a.size()));
}

// Binary PPM: a short text header, then three bytes a pixel in the order red, green, blue, with
// the top row first.
bool WritePpm(const std::string& path, const std::vector<uint32_t>& px, int w, int h)
{
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t v : px) {
        out.push_back(char(v >> 16)), out.push_back(char(v >> 8)), out.push_back(char(v));
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // The file is closed even when the write fell short, and a failing close counts as a failure,
    // since buffered bytes may reach the disk only then.
    return file && std::fclose(file) == 0 && ok;
}

}  // namespace

// Reads the options and the recording, then either reports single draws or compares the two
// renderers at each thread count. Exit code 2 stands for wrong usage, 1 for a failure, 0 for
// success; llvmpipe failing to draw is reported but is no failure.
int main(int argc, char** argv)
{
    std::string path = KELVO_BUILD_DIR "/bench/flight-1080p.rec", pictures;
    std::vector<int> threads = {1, 2};
    int repeat = 5;
    bool oursOnly = false, draws = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--ours-only") {
            oursOnly = true;
        } else if (a == "--draws") {
            draws = true;
        } else if ((a == "--threads" || a == "--repeat" || a == "--pictures") && i + 1 < argc) {
            // An option without its value at the end of the line does not come here; it starts
            // with a dash and so falls through to the usage text.
            std::string v = argv[++i];
            if (a == "--repeat") {
                // At least one timed pass, as the median reads an element of the list; text that
                // is no number gives 0 and so 1.
                repeat = std::max(1, std::atoi(v.c_str()));
            } else if (a == "--pictures") {
                pictures = v;
            } else {
                threads.clear();
                for (size_t p = 0; p < v.size();) {
                    // atoi stops at the comma, so the rest of the list does no harm. For 4,8 it
                    // reads 4 at position 0, moves behind the comma to position 2, reads 8 and
                    // ends. A number below 1 becomes 1.
                    threads.push_back(std::max(1, std::atoi(v.c_str() + p)));
                    size_t comma = v.find(',', p);
                    p = comma == std::string::npos ? v.size() : comma + 1;
                }
            }
        } else if (a[0] != '-') {
            path = a;
        } else {
            std::fprintf(stderr, "usage: bench_replay [FILE] [--threads N,...] [--repeat N] [--pictures DIR] [--ours-only] [--draws]\n");
            return 2;
        }
    }
    Frame f;
    if (!ReadFrame(path.c_str(), &f)) {
        return 1;
    }
    // This report always uses one thread and is not pinned, so the options for threads, repeats
    // and pictures have no effect on it.
    if (draws) {
        return ReportDraws(f) ? 0 : 1;
    }
    size_t drawCount = 0;
    for (const Op& op : f.ops) {
        drawCount += op.kind == REC_DRAW;
    }
    // Taken before the first run pins anything, so the list holds what the process was started
    // with.
    std::vector<int> cores = AllowedCores();
    std::printf("replay of %s: %dx%d, %zu draw calls, %zu textures, median of %d\n", path.c_str(), f.width, f.height, drawCount,
                f.textures.size(), repeat);
    for (int n : threads) {
        GlRun mesa;
        std::vector<uint32_t> ours;
        // llvmpipe first: the child is forked before our device starts any thread.
        bool haveMesa = !oursOnly && RunMesa(f, n, repeat, cores, &mesa);
        double ms = RunOurs(f, n, repeat, cores, &ours);
        if (ms < 0) {
            std::fprintf(stderr, "bench_replay: our device could not be made\n");
            return 1;
        }
        if (!haveMesa) {
            std::printf("%d threads: ours %.1f ms%s\n", n, ms, oursOnly ? "" : "; llvmpipe could not draw the frame");
            // Without llvmpipe's picture there is nothing to compare, so the ratio and the
            // pictures are left out for this count.
            continue;
        }
        // The ratio is llvmpipe's time over ours, so more than 1 means that ours is faster: 20 ms
        // against our 10 ms prints 2.00x.
        std::printf("%d threads: ours %.1f ms, llvmpipe %.1f ms: ours %.2fx llvmpipe's speed; mean difference %.2f per channel\n",
                    n, ms, mesa.ms, mesa.ms / ms, MeanDifference(ours, mesa.pixels));
        if (!pictures.empty()) {
            std::string base = pictures + "/replay-" + std::to_string(n);
            if (!WritePpm(base + "-ours.ppm", ours, f.width, f.height) ||
                !WritePpm(base + "-llvmpipe.ppm", mesa.pixels, f.width, f.height)) {
                std::fprintf(stderr, "bench_replay: %s: cannot write the pictures\n", pictures.c_str());
                return 1;
            }
        }
        // Shows each line when its run is done, also when the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    return 0;
}

// kelvo-tool world DATADIR --still OUT.png ...: one frame of the loaded world, drawn by
// DrawScene through the real device from a chosen eye towards a chosen point, written as PNG,
// so a world's author can look at a world without running the screen saver.
#include "tool.h"

#include "display/display.h"
#include "game/game.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "render/render.h"
#include "scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws one frame of the loaded world from a chosen eye and stores it as a PNG picture.
// ParseStillOption gathers the command line into a StillOptions; RenderStill then warns if the eye
// is enclosed, sets the camera, forces a flash if asked, draws, and reads the surface back. The
// camera travels through shared globals and the view matrix, so LookAt has to run before
// DrawScene. Points arrive in script units and are multiplied by Settings.scalefactor where they
// are used. The PNG is put together in memory before its path is opened.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    static uint32_t table[256];
    // Entry 1 of a finished table is not zero, so a zero there means the table has still to be
    // built. The first call fills it and later calls reuse it.
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
    }
    // Inverting on the way in and again on the way out lets an earlier result be passed as crc to
    // carry on over more data.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// Highest byte first, as PNG and the zlib checksum want it: 640 is 0x280 and goes out as 00 00 02
// 80.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, while the checksum covers the four type letters and the
    // data but not the length.
    PutU32(out, uint32_t(data.size()));
    // An index, not a pointer, because the inserts below may move the vector's storage.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutU32(out, Crc32(&out[start], out.size() - start));
}

// An RGB picture as PNG with stored (uncompressed) deflate blocks: no library needed, and
// every viewer reads it.
bool WritePng(const char* path, int width, int height, const std::vector<uint8_t>& rgb)
{
    // Each row becomes one filter byte and width * 3 colour bytes, so 640 by 480 gives 480 * 1921
    // = 922080 bytes.
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), rgb.begin() + std::ptrdiff_t(size_t(y) * size_t(width) * 3),
                   rgb.begin() + std::ptrdiff_t(size_t(y + 1) * size_t(width) * 3));
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block holds at most 65535 bytes, as its length field has 16 bits: 922080 bytes take
    // fourteen full blocks and a last one of 4590. The at == 0 test gives empty input its one
    // final block, and the break on n == 0 then ends the loop.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        // The block header is a last-block mark, then the length and its complement, both low byte
        // first, unlike the numbers PutU32 writes.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
        if (n == 0) {
            break;
        }
    }
    // Adler-32 runs over the rows themselves, not over the block headers. Reducing at every byte
    // keeps both sums below 65521, so each fits in 16 bits.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    PutU32(z, (b << 16) | a);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32(header, uint32_t(width));
    PutU32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        return false;
    }
    // The result is kept so that the file is closed even after a short write. fclose counts too,
    // since buffered bytes may fail to reach the disk only then.
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

Vec3 Sub(Vec3 a, Vec3 b) { return MakeVec3(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec3 Scale(Vec3 a, float s) { return MakeVec3(a.x * s, a.y * s, a.z * s); }
float Dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross3(Vec3 a, Vec3 b) { return MakeVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
Vec3 Unit(Vec3 a)
{
    float l = std::sqrt(Dot3(a, a));
    // A zero vector has no direction and comes back unchanged, which avoids a division by zero.
    return l > 0 ? Scale(a, 1.0f / l) : a;
}

bool ReadTriple(const char* text, Vec3* v)
{
    // The extra %c catches trailing text: "1,2,3" converts three items and passes, "1,2,3x"
    // converts four and fails. The finite tests turn away nan and inf, which %f accepts.
    char end;
    return std::sscanf(text, "%f,%f,%f%c", &v->x, &v->y, &v->z, &end) == 3 && std::isfinite(v->x) &&
           std::isfinite(v->y) && std::isfinite(v->z);
}

// Whether the segment from p along d (its length included) passes through the triangle.
bool SegmentHitsTriangle(Vec3 p, Vec3 d, Vec3 a, Vec3 b, Vec3 c)
{
    // Solves p + t*d = a + u*e1 + v*e2: u and v place the point in the triangle, and t is the
    // fraction of d travelled. The sign of det is not tested, so a triangle counts from either
    // side.
    const Vec3 e1 = Sub(b, a), e2 = Sub(c, a);
    const Vec3 h = Cross3(d, e2);
    const float det = Dot3(e1, h);
    // Near zero the segment runs parallel to the plane or the triangle has no area, and the
    // divisions below would mean nothing.
    if (std::fabs(det) < 1e-12f) {
        return false;
    }
    const Vec3 s = Sub(p, a);
    const float u = Dot3(s, h) / det;
    const Vec3 q = Cross3(s, e1);
    const float v = Dot3(d, q) / det;
    const float t = Dot3(e2, q) / det;
    return u >= 0 && v >= 0 && u + v <= 1 && t > 0 && t <= 1;
}

// Whether a part closes round the eye: rays along the six axis directions all meet it.
bool PartEnclosesEye(const SceneObject* p, Vec3 eye)
{
    if (!p->vertices || !p->faces || p->faceCount <= 0 || !(p->flags & OBJECT_VISIBLE) ||
        !(p->flags & OBJECT_INDEXED)) {
        return false;
    }
    // No vertex is farther from the eye than reach, so a ray of reach * 2 + 1 runs out past the
    // whole part: 11 long when the farthest vertex is 5 away.
    float reach = 0;
    for (int i = 0; i < p->vertexCount; ++i) {
        const Vec3 v = MakeVec3(p->vertices[i].x, p->vertices[i].y, p->vertices[i].z);
        reach = std::max(reach, std::sqrt(Dot3(Sub(v, eye), Sub(v, eye))));
    }
    static const Vec3 AXES[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const Vec3& axis : AXES) {
        const Vec3 d = Scale(axis, reach * 2 + 1);
        bool hit = false;
        for (int f = 0; f < p->faceCount && !hit; ++f) {
            const ObjFace& face = p->faces[f];
            if (face.a >= p->vertexCount || face.b >= p->vertexCount || face.c >= p->vertexCount) {
                continue;
            }
            const ObjVertex& a = p->vertices[face.a];
            const ObjVertex& b = p->vertices[face.b];
            const ObjVertex& c = p->vertices[face.c];
            hit = SegmentHitsTriangle(eye, d, MakeVec3(a.x, a.y, a.z), MakeVec3(b.x, b.y, b.z), MakeVec3(c.x, c.y, c.z));
        }
        if (!hit) {
            return false;
        }
    }
    return true;
}

// A frame from inside a closed object shows its inside or nothing: say so.
void WarnWhenTheEyeIsInside(const StillOptions& o)
{
    const float s = Settings.scalefactor;
    const Vec3 eye = Scale(o.eye, s);
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    for (; object; object = object->next) {
        if (object->flags & OBJECT_ATTACHED) {
            continue;
        }
        for (const SceneObject* p = object; p; p = p->nextPart) {
            if (PartEnclosesEye(p, eye)) {
                std::fprintf(stderr,
                             "kelvo-tool: warning: the eye (%g, %g, %g) [%.4f, %.4f, %.4f] is inside %.*s; the frame shows "
                             "it from within\n",
                             o.eye.x, o.eye.y, o.eye.z, eye.x, eye.y, eye.z, int(sizeof object->name), object->name);
                // One warning per object is enough; the remaining objects are still tested.
                break;
            }
        }
    }
}

// Sets the view matrix and the camera state from eye to target.
void LookAt(const StillOptions& o)
{
    float s = Settings.scalefactor;
    Vec3 eye = Scale(o.eye, s), at = Scale(o.at, s);
    Vec3 forward = Unit(Sub(at, eye));
    Vec3 upHint = Unit(o.up);
    // When up and forward are nearly parallel, their cross product shrinks towards zero and gives
    // no usable right axis. Looking along +z with the default up, the dot product is -1, the hint
    // becomes (0, 1, 0) and right comes out as (1, 0, 0).
    if (std::fabs(Dot3(upHint, forward)) > 0.999f) {
        upHint = std::fabs(forward.z) > 0.9f ? MakeVec3(0, 1, 0) : MakeVec3(0, 0, -1);
    }
    // The view's axes as columns, as the view step keeps them: x right, y up, z forward.
    Vec3 right = Unit(Cross3(upHint, forward));
    Vec3 up = Cross3(forward, right);
    // PlayerPos holds the negated eye, so the last matrix row moves the eye to the origin: an eye
    // at z = 10 looking along +z puts -10 in the forward column.
    PlayerPos = Scale(eye, -1);
    CameraRight = right;
    CameraUp = up;
    CameraForward = forward;
    Matrix4 v = IdentityMatrix;
    const Vec3 axes[3] = {right, up, forward};
    for (int c = 0; c < 3; ++c) {
        v.m[0][c] = axes[c].x;
        v.m[1][c] = axes[c].y;
        v.m[2][c] = axes[c].z;
        v.m[3][c] = Dot3(PlayerPos, axes[c]);
    }
    SetViewMatrix(&v);
}

// Every lightning light flashes at one place, bright, and stays so for the frame.
void ForceFlash(Vec3 at)
{
    float s = Settings.scalefactor;
    DynamicLight* lights = nullptr;
    int count = GetDynamicLights(&lights);
    for (int i = 0; i < count; ++i) {
        if (lights[i].callback == LightningCallback) {
            // With the callback gone, LightningCallback cannot change this light again while the
            // frame is drawn.
            lights[i].callback = nullptr;
            lights[i].record.lightFlags |= 1;
            lights[i].record.d3dLight.dcvColor.r = 0.8f;
            lights[i].record.d3dLight.dcvColor.g = 0.8f;
            lights[i].record.d3dLight.dvPosition = {at.x * s, at.y * s, at.z * s};
        }
    }
}

// A 32-bit surface as a PNG file.
bool WriteSurfacePng(IDirectDrawSurface* surface, const char* path)
{
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return false;
    }
    int w = int(desc.dwWidth), h = int(desc.dwHeight);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        // lPitch is in bytes and may exceed w * 4, so rows are stepped on a byte pointer before
        // the cast.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(desc.lpSurface) + size_t(y) * size_t(desc.lPitch));
        for (int x = 0; x < w; ++x) {
            uint32_t p = row[x];
            uint8_t* o = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    }
    surface->Unlock(nullptr);
    return WritePng(path, w, h, rgb);
}

} // namespace

int ParseStillOption(int argc, char** argv, int* i, StillOptions* o, const char** why)
{
    const char* option = argv[*i];
    bool known = std::strcmp(option, "--still") == 0 || std::strcmp(option, "--size") == 0 ||
                 std::strcmp(option, "--eye") == 0 || std::strcmp(option, "--at") == 0 ||
                 std::strcmp(option, "--up") == 0 || std::strcmp(option, "--flash") == 0;
    if (!known) {
        return 0;
    }
    if (*i + 1 >= argc) {
        *why = "needs a value";
        return -1;
    }
    // The value is taken whatever it starts with, so a negative coordinate as in "--eye -1,2,3" is
    // not mistaken for an option.
    const char* value = argv[++*i];
    if (std::strcmp(option, "--still") == 0) {
        o->out = value;
        return 1;
    }
    if (std::strcmp(option, "--size") == 0) {
        char end;
        *why = "needs WIDTHxHEIGHT, each 1 to 4096";
        return std::sscanf(value, "%dx%d%c", &o->width, &o->height, &end) == 2 && o->width > 0 && o->height > 0 &&
                       o->width <= 4096 && o->height <= 4096
                   ? 1
                   : -1;
    }
    Vec3* target = std::strcmp(option, "--eye") == 0 ? &o->eye
                 : std::strcmp(option, "--at") == 0  ? &o->at
                 : std::strcmp(option, "--up") == 0  ? &o->up
                                                     : &o->flashAt;
    o->eyeSet = o->eyeSet || target == &o->eye;
    o->atSet = o->atSet || target == &o->at;
    o->flash = o->flash || target == &o->flashAt;
    *why = "needs X,Y,Z in script units";
    return ReadTriple(value, target) ? 1 : -1;
}

// The world must already be loaded, and target must be the surface the device draws into, because
// the picture is read back from it after EndScene.
int RenderStill(IDirectDrawSurface* target, const StillOptions& o)
{
    WarnWhenTheEyeIsInside(o);
    LookAt(o);
    if (o.flash) {
        ForceFlash(o.flashAt);
    }
    // The first frame of the clock: the drawer lights dynamically at once.
    Clock = FrameClock{};
    Clock.frameCount = 1;
    if (!BeginScene()) {
        return 0;
    }
    int drawn = ClearViewport(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER) && DrawScene();
    // EndScene stands first so that it also runs when drawing failed; the other order would skip
    // it and leave the scene open.
    drawn = EndScene() && drawn;
    if (!drawn) {
        std::fprintf(stderr, "kelvo-tool: %s: the frame could not be drawn\n", o.out);
        return 0;
    }
    if (!WriteSurfacePng(target, o.out)) {
        std::fprintf(stderr, "kelvo-tool: %s: cannot write the picture\n", o.out);
        return 0;
    }
    return 1;
}

// kelvo-tool world DATADIR [--json]: loads the whole world on a memory back buffer and prints
// every model, the static and dynamic lights, where the load spent its time and what in the
// script went wrong. Positions and sizes are in script units, world units in brackets.
#include "tool.h"

#include "base/base.h"
#include "game/game.h"
#include "models/models.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "render/render.h"
#include "scene/scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Loads a world without a window and reports on it as text, as JSON or as a still picture.
// WorldCommand reads the arguments, applies the settings, starts a HeadlessDevice, loads the world
// and then either hands over to RenderStill or collects models and lights for one of the two
// printers. The collected entries point into the loaded scene, so printing has to finish before
// FreeWorld. The device outlives the world, because its destructor runs when WorldCommand returns.
// Measurements are held in world units and turned into script units only as they are printed.
constexpr const char* USAGE =
    "world DATADIR [--json] [--still OUT.png --eye X,Y,Z --at X,Y,Z [--size WxH] [--up X,Y,Z] [--flash X,Y,Z]]";

// The render core over a small 32-bit memory back buffer, no window.
struct HeadlessDevice {
    // The three interfaces are owned here and released by the destructor. They stay null until
    // created, so a Start that stops halfway leaves nothing for its caller to tidy.
    IDirectDraw2* directDraw = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawSurface* backBuffer = nullptr;
    // True only after StartDevice has succeeded; it tells the destructor whether SceneEnd is due.
    bool started = false;

    // Builds the chain in the order each step needs: DirectDraw, primary surface, back buffer,
    // list of 3D devices, then the render core. The first failure returns false. It is meant to be
    // called once per object, since a second call would overwrite the pointers held.
    bool Start(int width, int height)
    {
        IDirectDraw* created = nullptr;
        if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
            return false;
        }
        HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&directDraw));
        // A successful QueryInterface has taken its own reference, so the first interface can go
        // at once, before hr is tested, and is released on either outcome.
        created->Release();
        if (FAILED(hr) || FAILED(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
            return false;
        }
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        if (FAILED(directDraw->CreateSurface(&desc, &primary, nullptr))) {
            return false;
        }
        // Cleared so that nothing from the primary's description carries over into the back
        // buffer's.
        desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = 32;
        // Red, green and blue sit in bits 16, 8 and 0 upwards. WriteSurfacePng shifts by the same
        // amounts, so a change of layout here needs the same change there.
        desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
        desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
        desc.ddpfPixelFormat.dwBBitMask = 0x000000FF;
        if (FAILED(directDraw->CreateSurface(&desc, &backBuffer, nullptr)) || !EnumDirect3DDevicesOf(nullptr)) {
            return false;
        }
        SetGameCallbacks(nullptr, nullptr);
        SetDeviceTypeMask(DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB);
        started = StartDevice(directDraw, primary, backBuffer, nullptr, nullptr) == 1;
        return started;
    }

    // The scene is ended first, while the surfaces it was started on still exist; the interfaces
    // then go in the reverse of the order they were made.
    ~HeadlessDevice()
    {
        if (started) {
            SceneEnd();
        }
        if (backBuffer) {
            backBuffer->Release();
        }
        if (primary) {
            primary->Release();
        }
        if (directDraw) {
            directDraw->Release();
        }
    }
};

// One line of the model listing. head points into the scene's own list and is good only until
// FreeWorld; the counts cover the head and its further parts, and center and radius are in world
// units.
struct ModelSummary {
    const SceneObject* head;
    int parts;
    long vertices;
    long faces;
    Vec3 center;
    float radius;
};

// Walks the scene list for objects that stand on their own, and for each follows nextPart to add
// up vertices and faces. An object of three parts with 8 vertices each becomes one entry with 24
// vertices.
std::vector<ModelSummary> SummariseModels()
{
    std::vector<ModelSummary> models;
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    for (; object; object = object->next) {
        // Records left empty by a failed generator are not models.
        if ((object->flags & OBJECT_ATTACHED) || (object->vertexCount == 0 && object->flags == 0)) {
            continue;
        }
        ModelSummary m = {object, 0, 0, 0, {}, 0.0f};
        for (const SceneObject* p = object; p; p = p->nextPart) {
            m.parts++;
            m.vertices += p->vertexCount;
            m.faces += p->faceCount;
        }
        float radiusSq = 0.0f;
        // ComputeModelBounds is given room for a box, but only the centre and the squared radius
        // are used here.
        float box[6];
        ComputeModelBounds(object, &m.center, box, nullptr, &radiusSq);
        m.radius = std::sqrt(radiusSq);
        models.push_back(m);
    }
    // The scene list runs newest first; print in script order.
    return std::vector<ModelSummary>(models.rbegin(), models.rend());
}

const char* LightTypeName(uint32_t type)
{
    switch (type) {
    case LIGHT_POINT: return "point";
    case LIGHT_SPOT: return "spot";
    case LIGHT_DIRECTIONAL: return "directional";
    case LIGHT_PARALLELPOINT: return "parallelpoint";
    case LIGHT_GLSPOT: return "glspot";
    default: return "unknown";
    }
}

// A fixed-size name field (not always terminated) as a string.
std::string FieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned char so that bytes above 0x7F stay positive; a negative value would match c
    // < 0x20 and print as eight hex digits.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A number as JSON has them: no NaN or infinity, which become null. Nine digits give a float
// back exactly; values worked out from floats have seven that mean something.
std::string JsonNumber(double v, int digits = 9)
{
    if (!std::isfinite(v)) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// Each component is checked by itself, so one bad coordinate gives a null in its place and the
// array still has three entries.
std::string JsonVec3(Vec3 v, int digits = 9)
{
    return "[" + JsonNumber(v.x, digits) + ", " + JsonNumber(v.y, digits) + ", " + JsonNumber(v.z, digits) + "]";
}

// For values divided by scalefactor: at nine digits 0.1f would print as 0.100000001, at seven it
// prints as 0.1.
constexpr int SCRIPT_DIGITS = 7;

// World units back to the script's.
double ToScript(double world)
{
    // The inverse of the scaling a still applies to its points. With a scalefactor of 0.5, a world
    // length of 3 is 6 in script units. The division is done in double so that it adds little
    // rounding of its own.
    return world / double(Settings.scalefactor);
}

Vec3 ToScript(Vec3 world)
{
    return MakeVec3(float(ToScript(world.x)), float(ToScript(world.y)), float(ToScript(world.z)));
}

// "(x, y, z) [wx, wy, wz]": script units, world units in brackets.
std::string PointText(Vec3 world)
{
    const Vec3 s = ToScript(world);
    char text[160];
    std::snprintf(text, sizeof text, "(%.6g, %.6g, %.6g) [%.4f, %.4f, %.4f]", s.x, s.y, s.z, world.x, world.y, world.z);
    return text;
}

std::string LengthText(float world)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g [%.4f]", ToScript(world), world);
    return text;
}

// A light made ready for either printer. The name is a copy, while light points into the scene's
// record and is good only until FreeWorld.
struct LightLine {
    std::string name;
    const D3DLIGHT* light;
    bool on;
    bool lightning;
};

// How many statements failed and what else of the script could not be used, then each problem.
void PrintFailures(std::FILE* out)
{
    // The failed count is printed even when it is 0, the other counts only when there is something
    // to tell. The dependent ones are already part of failed and are not to be added to it.
    const WorldFailures* f = GetWorldFailures();
    std::fprintf(out, "%d statements failed", f->failed);
    if (f->dependent > 0) {
        std::fprintf(out, " (%d of them for want of what an earlier one should have made)", f->dependent);
    }
    if (f->unused > 0) {
        std::fprintf(out, ", %d lines or parts of lines not run", f->unused);
    }
    if (f->warnings > 0) {
        std::fprintf(out, ", %d warnings", f->warnings);
    }
    std::fprintf(out, "\n");
    PrintWorldFailures(out, "");
}

// Prints the models, then static and dynamic lights, the totals, the times and last the script's
// problems, with points and lengths in both units.
void PrintText(const std::vector<ModelSummary>& models, const std::vector<LightLine>& statics,
               const std::vector<LightLine>& dynamics)
{
    std::printf("units: script units [world units, scalefactor %g]\n", double(Settings.scalefactor));
    for (const ModelSummary& m : models) {
        const SceneObject* h = m.head;
        std::printf("model %s: %d part%s, %ld vertices, %ld faces, flags 0x%08x, layer %d, centre %s, radius %s\n",
                    FieldText(h->name, sizeof h->name).c_str(), m.parts, m.parts == 1 ? "" : "s", m.vertices, m.faces,
                    h->flags, h->layer, PointText(m.center).c_str(), LengthText(m.radius).c_str());
    }
    // Both kinds of light share one format; the first pass takes the static ones and the second
    // the dynamic ones.
    for (int pass = 0; pass < 2; pass++) {
        for (const LightLine& l : pass == 0 ? statics : dynamics) {
            const D3DLIGHT& d = *l.light;
            std::printf("%s light %s: %s, colour (%.3f, %.3f, %.3f), position %s, range %s%s%s\n",
                        pass == 0 ? "static" : "dynamic", l.name.c_str(), LightTypeName(d.dltType), d.dcvColor.r,
                        d.dcvColor.g, d.dcvColor.b, PointText(d.dvPosition).c_str(), LengthText(d.dvRange).c_str(),
                        l.on ? ", on" : ", off", l.lightning ? ", lightning" : "");
        }
    }
    const WorldLoadTimes* t = GetWorldLoadTimes();
    // The mask keeps the 24 colour bits of the ambient light and drops the top byte, so six hex
    // digits suffice.
    std::printf("%zu models, %zu static lights, %zu dynamic lights, ambient 0x%06x\n", models.size(), statics.size(),
                dynamics.size(), GetAmbientLight() & 0xFFFFFF);
    std::printf("time: script %.2f ms (models %.2f ms, textures %.2f ms), static lighting %.2f ms\n", t->scriptMs,
                t->modelMs, t->textureMs, t->staticLightingMs);
    PrintFailures(stdout);
}

// Writes one named array inside the object PrintJson has opened. It ends with a comma, so another
// member has to follow it.
void PrintLightsJson(const char* key, const std::vector<LightLine>& lights)
{
    std::printf("  \"%s\": [", key);
    for (size_t i = 0; i < lights.size(); i++) {
        const D3DLIGHT& d = *lights[i].light;
        const D3DCOLORVALUE& c = d.dcvColor;
        // The comma goes before every entry but the first, which leaves none after the last. An
        // empty list comes out as [] on one line.
        std::printf("%s\n    {\"name\": %s, \"type\": \"%s\", \"colour\": [%s, %s, %s], \"position\": %s, "
                    "\"positionWorld\": %s, \"range\": %s, \"rangeWorld\": %s, \"on\": %s, \"lightning\": %s}",
                    i ? "," : "", JsonString(lights[i].name).c_str(), LightTypeName(d.dltType), JsonNumber(c.r).c_str(),
                    JsonNumber(c.g).c_str(), JsonNumber(c.b).c_str(), JsonVec3(ToScript(d.dvPosition), SCRIPT_DIGITS).c_str(),
                    JsonVec3(d.dvPosition).c_str(), JsonNumber(ToScript(d.dvRange), SCRIPT_DIGITS).c_str(),
                    JsonNumber(d.dvRange).c_str(), lights[i].on ? "true" : "false",
                    lights[i].lightning ? "true" : "false");
    }
    std::printf("%s],\n", lights.empty() ? "" : "\n  ");
}

// Writes one JSON object piece by piece, so the order of the calls is the order of the members.
// The braces and commas are spread over the format strings: a new member needs its own comma, and
// "times" must stay last because its string closes the object.
void PrintJson(const std::vector<ModelSummary>& models, const std::vector<LightLine>& statics,
               const std::vector<LightLine>& dynamics)
{
    std::printf("{\n  \"scalefactor\": %s,\n  \"models\": [", JsonNumber(Settings.scalefactor).c_str());
    for (size_t i = 0; i < models.size(); i++) {
        const ModelSummary& m = models[i];
        const SceneObject* h = m.head;
        std::printf("%s\n    {\"name\": %s, \"parts\": %d, \"vertices\": %ld, \"faces\": %ld, \"flags\": %u, "
                    "\"layer\": %d, \"center\": %s, \"centerWorld\": %s, \"radius\": %s, \"radiusWorld\": %s}",
                    i ? "," : "", JsonString(FieldText(h->name, sizeof h->name)).c_str(), m.parts, m.vertices, m.faces,
                    h->flags, h->layer, JsonVec3(ToScript(m.center), SCRIPT_DIGITS).c_str(), JsonVec3(m.center).c_str(),
                    JsonNumber(ToScript(m.radius), SCRIPT_DIGITS).c_str(), JsonNumber(m.radius).c_str());
    }
    std::printf("%s],\n", models.empty() ? "" : "\n  ");
    PrintLightsJson("staticLights", statics);
    PrintLightsJson("dynamicLights", dynamics);
    const WorldLoadTimes* t = GetWorldLoadTimes();
    std::printf("  \"ambient\": %u,\n", GetAmbientLight() & 0xFFFFFF);
    const WorldFailures* f = GetWorldFailures();
    std::printf("  \"statements\": %d,\n  \"failedStatements\": %d,\n  \"dependentStatements\": %d,\n"
                "  \"unused\": %d,\n  \"warnings\": %d,\n  \"problems\": [",
                f->statements, f->failed, f->dependent, f->unused, f->warnings);
    // Only the kept problems are listed one by one; the totals above come from their own counters.
    for (int i = 0; i < f->kept; i++) {
        const WorldFailure& p = f->failure[i];
        std::printf("%s\n    {\"line\": %d, \"statement\": %s, \"reason\": %s, \"dependents\": %d}", i ? "," : "",
                    p.line, JsonString(p.statement).c_str(), JsonString(p.reason).c_str(), p.dependents);
    }
    std::printf("%s],\n", f->kept ? "\n  " : "");
    std::printf("  \"times\": {\"scriptMs\": %s, \"modelMs\": %s, \"textureMs\": %s, \"staticLightingMs\": %s}\n}\n",
                JsonNumber(t->scriptMs).c_str(), JsonNumber(t->modelMs).c_str(), JsonNumber(t->textureMs).c_str(),
                JsonNumber(t->staticLightingMs).c_str());
}

} // namespace

int WorldCommand(int argc, char** argv)
{
    const char* dataDir = nullptr;
    bool json = false;
    StillOptions still;
    for (int i = 0; i < argc; i++) {
        const char* why = nullptr;
        // Saved because ParseStillOption moves i on to the value. For "--eye 1,2" the message then
        // names --eye and not 1,2.
        const char* option = argv[i];
        // Asked first, so that the still options are not refused below as unknown. A result of 1
        // means the value has been read too, and the loop's i++ steps past it.
        int stillOption = ParseStillOption(argc, argv, &i, &still, &why);
        if (stillOption < 0) {
            return ToolBadArgument(USAGE, option, why);
        }
        if (stillOption > 0) {
            continue;
        }
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (argv[i][0] == '-') {
            return ToolBadArgument(USAGE, argv[i], "no such option");
        } else if (dataDir) {
            return ToolBadArgument(USAGE, argv[i], "one data folder only");
        } else {
            dataDir = argv[i];
        }
    }
    if (!dataDir) {
        return ToolUsage(USAGE);
    }
    // Checked after the loop because the options may come in any order. An eye given as 0,0,0
    // equals the default, so the Set flags decide and not the values.
    if (still.out && (!still.eyeSet || !still.atSet)) {
        return ToolBadArgument(USAGE, "--still", "needs --eye and --at");
    }
    struct stat st;
    if (stat(dataDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kelvo-tool: %s: no such data folder\n", dataDir);
        return 1;
    }

    // The settings file sits beside the data directory, as it sits beside the program.
    SetRenderSettingDefaults();
    // The path goes through the data folder's parent: for "worlds/data" it is
    // "worlds/data/../kelvo.cfg", the kelvo.cfg in worlds.
    std::string settingsFile = std::string(dataDir) + "/../kelvo.cfg";
    ReadRenderSettings(settingsFile.c_str());
    SetDataDirectory(dataDir);
    if (still.out) {
        TextureBitDepth = 32; // a still's back buffer has 32 bits; the shell takes the display's
    }
    HeadlessDevice device;
    // ApplyRenderSettings runs only once the device has started. Without a still nothing is drawn
    // for viewing, so a fixed 320 by 240 buffer does.
    if (!device.Start(still.out ? still.width : 320, still.out ? still.height : 240) || !ApplyRenderSettings()) {
        std::fprintf(stderr, "kelvo-tool: %s: the render device could not be started\n", dataDir);
        return 1;
    }
    if (!LoadWorld()) {
        char line[1600];
        FormatWorldLoadFailure(line, sizeof line);
        std::fprintf(stderr, "kelvo-tool: %s\n", line);
        return 1;
    }
    if (still.out) {
        // Script problems go to standard error here, and the still branch returns before any
        // listing, so --json has no effect together with --still.
        PrintFailures(stderr);
        // The result is held in a variable so that FreeWorld runs whether or not the picture
        // succeeded.
        int drawn = RenderStill(device.backBuffer, still);
        FreeWorld();
        return drawn ? 0 : 1;
    }

    std::vector<ModelSummary> models = SummariseModels();
    std::vector<LightLine> statics, dynamics;
    LightRecord* staticLights = nullptr;
    int staticCount = GetStaticLights(&staticLights);
    for (int i = 0; i < staticCount; i++) {
        // A reference, not a copy: the address of r.d3dLight is stored below and has to point into
        // the scene's record after this pass of the loop.
        const LightRecord& r = staticLights[i];
        statics.push_back({FieldText(r.name, sizeof r.name), &r.d3dLight, (r.lightFlags & 1) != 0, false});
    }
    DynamicLight* dynamicLights = nullptr;
    int dynamicCount = GetDynamicLights(&dynamicLights);
    for (int i = 0; i < dynamicCount; i++) {
        const DynamicLight& d = dynamicLights[i];
        // A dynamic light counts as on when any flag is set, a static one only by its lowest bit.
        // Lightning is recognised by its callback.
        dynamics.push_back({FieldText(d.record.name, sizeof d.record.name), &d.record.d3dLight, d.record.lightFlags != 0,
                            d.callback == LightningCallback});
    }
    if (json) {
        PrintJson(models, statics, dynamics);
    } else {
        PrintText(models, statics, dynamics);
    }
    FreeWorld();
    return 0;
}

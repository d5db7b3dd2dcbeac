// kelvo-tool model FILE [--scale S] [--json]: loads one model file into an empty scene, as the
// world's loadmodel command would, and prints its models in scene order with their parts, then
// the materials and the static lights it brought.
#include "tool.h"

#include "base/base.h"
#include "models/models.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "render/render.h"
#include "scene/scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const USAGE = "model FILE [--scale S] [--json]";

// The render core over a small memory back buffer, as in a headless run: model loading needs
// its material table, texture table and light states, not a window. Written by
// StartModelScene, released by EndModelScene.
struct ModelScene {
    // Each member stays null or false until its step of StartModelScene has succeeded, which lets
    // EndModelScene undo a start that stopped halfway.
    IDirectDraw2* directDraw;
    IDirectDrawSurface* primary;
    IDirectDrawSurface* backBuffer;
    bool pool;
};

ModelScene Scene;

// Takes down whatever StartModelScene got as far as making, in reverse order: object pool, scene,
// surfaces, then the DirectDraw object. It serves both the failure paths of the start and the
// normal end of the command.
void EndModelScene()
{
    if (Scene.pool) {
        FreeObjectPool();
    }
    SceneEnd();
    if (Scene.backBuffer) {
        Scene.backBuffer->Release();
    }
    if (Scene.primary) {
        Scene.primary->Release();
    }
    if (Scene.directDraw) {
        Scene.directDraw->Release();
    }
    // Clearing the record drops the released pointers, so a second call would not release them
    // again.
    Scene = ModelScene{};
}

// Returns true only when the whole chain down to the object pool has worked. On failure nothing is
// left held, so the caller must not call EndModelScene itself.
bool StartModelScene()
{
    // These settings are made before the device starts and before a model is loaded.
    TextureBitDepth = 32;
    DefaultAlphaBits = 1;
    D3DSetThreadCount(1);  // nothing is drawn
    IDirectDraw* created = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
        // Nothing has been stored in Scene yet, so there is nothing to take down here.
        return false;
    }
    HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&Scene.directDraw));
    // QueryInterface gives Scene.directDraw a reference of its own, so the first interface can be
    // released whether or not the query worked.
    created->Release();
    // The test of hr comes first because Scene.directDraw may be used only after a successful
    // query. The null window goes with DDSCL_NORMAL, as there is no window to own the display.
    if (FAILED(hr) || FAILED(Scene.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
        EndModelScene();
        return false;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    bool made = SUCCEEDED(Scene.directDraw->CreateSurface(&desc, &Scene.primary, nullptr));
    // The description is cleared before reuse so that the caps of the primary surface do not carry
    // over into the back buffer request. dwSize has to be set again after that, since DirectDraw
    // checks it.
    desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // The size matters little as no frame is drawn; the surface exists so that the device has a
    // target to start on.
    desc.dwWidth = 64;
    desc.dwHeight = 64;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 32;
    // The masks lay a pixel out as 0x00RRGGBB, with the top byte unused.
    desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
    desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
    desc.ddpfPixelFormat.dwBBitMask = 0x000000FF;
    // From here "made" carries the result along: once a step has failed, the && skips the later
    // creating steps, so StartDevice does not see a missing surface.
    made = made && SUCCEEDED(Scene.directDraw->CreateSurface(&desc, &Scene.backBuffer, nullptr)) &&
           EnumDirect3DDevicesOf(nullptr);
    SetGameCallbacks(nullptr, nullptr);
    SetDeviceTypeMask(DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB);
    made = made && StartDevice(Scene.directDraw, Scene.primary, Scene.backBuffer, nullptr, nullptr) == 1;
    Scene.pool = made && CreateObjectPool() == 1;
    // An empty scene starts without ambient light; a 3DS file may set it.
    SetAmbientLight(0);
    // Scene.pool can be true only if "made" was, so this one test covers the surfaces, the device
    // enumeration and the device start as well.
    if (!Scene.pool) {
        EndModelScene();
        return false;
    }
    return true;
}

// Running sums that ModelsText adds to without clearing them first, so the caller has to pass a
// zeroed record.
struct Totals {
    int models, parts, vertices, faces;
};

// JSON text: quotes, backslashes and control bytes escaped; bytes above 127 are taken as
// Latin-1, so any name read from a file prints as valid UTF-8.
std::string JsonString(const char* text)
{
    std::string out = "\"";
    // Reading through unsigned char keeps bytes from 0x80 up positive. With a signed char they
    // would fall under the < 0x20 test and print as a sign-extended number.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char buf[8];
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20 || *p >= 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", *p);
            out += buf;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

// Names in the text form: printable ASCII as it is, anything else as \xNN.
std::string TextName(const char* text)
{
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        // Quotes and backslashes are written as hex too, so a quote inside a name comes out as
        // \x22 and the closing quote cannot be mistaken. A tab becomes \x09.
        if (*p < 0x20 || *p >= 0x7f || *p == '"' || *p == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", *p);
            out += buf;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

// Formats one float for either output form. Infinity and NaN have no spelling in JSON, so they
// become null there and words in the text form.
std::string Number(float v, bool json)
{
    if (!std::isfinite(v)) {
        return json ? "null" : (std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
    }
    char buf[32];
    // Nine significant digits are enough to read the same float back. The price is that 0.1 prints
    // as 0.100000001.
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

// The text form separates with spaces and the JSON form with commas, giving (1 2 3) and [1, 2, 3].
std::string Triple(float x, float y, float z, bool json)
{
    const char* open = json ? "[" : "(";
    const char* close = json ? "]" : ")";
    const char* sep = json ? ", " : " ";
    return open + Number(x, json) + sep + Number(y, json) + sep + Number(z, json) + close;
}

std::string Color(const D3DCOLORVALUE& c, bool json)
{
    const char* sep = json ? ", " : " ";
    return (json ? "[" : "(") + Number(c.r, json) + sep + Number(c.g, json) + sep + Number(c.b, json) + sep +
           Number(c.a, json) + (json ? "]" : ")");
}

// Lists the names of the set bits, as a JSON array of strings or joined with "|" in the text form.
// Bits without a name in the table are not shown.
std::string FlagNames(uint32_t flags, bool json)
{
    std::string out = json ? "[" : "";
    bool first = true;
    // Only the first OBJECT_FLAG_NAME_COUNT entries are tested as bits; the entries after them are
    // light types, which LightTypeName compares as whole values.
    for (int i = 0; i < OBJECT_FLAG_NAME_COUNT; i++) {
        if (flags & SceneFlagNames[i].value) {
            if (!first) {
                out += json ? ", " : "|";
            }
            out += json ? JsonString(SceneFlagNames[i].name) : SceneFlagNames[i].name;
            first = false;
        }
    }
    // With no named flag the text form prints 0, so the field is not blank and the line keeps its
    // number of words. JSON has the empty array for that.
    if (!json && first) {
        out = "0";
    }
    return json ? out + "]" : out;
}

// Describes one part: a JSON object without a trailing comma, or a full indented line with its
// newline. Separating JSON parts is left to ModelsText.
std::string PartText(const SceneObject* p, bool json)
{
    const float* b = p->box;
    const Vec3& c = p->center;
    // The box is held as offsets from the center, the low corner in b[0] to b[2] and the high
    // corner in b[3] to b[5]. With c.x = 10, b[0] = -2 and b[3] = 3, the printed x range is 8 to
    // 13.
    std::string min = Triple(c.x + b[0], c.y + b[1], c.z + b[2], json);
    std::string max = Triple(c.x + b[3], c.y + b[4], c.z + b[5], json);
    char counts[128];
    if (json) {
        std::snprintf(counts, sizeof counts, "{\"vertices\": %d, \"faces\": %d, \"layer\": %d, ",
                      p->vertexCount, p->faceCount, p->layer);
        return std::string(counts) + "\"name\": " + JsonString(p->name) + ", \"flags\": " +
               FlagNames(p->flags, true) + ", \"material\": " + std::to_string(p->materialIndex) +
               ", \"materialName\": " + JsonString(p->materialName) + ", \"texture\": " +
               std::to_string(p->texture) + ", \"textureName\": " + JsonString(p->textureName) +
               ", \"min\": " + min + ", \"max\": " + max + "}";
    }
    std::snprintf(counts, sizeof counts, "vertices %d faces %d layer %d", p->vertexCount, p->faceCount, p->layer);
    return std::string("    part ") + TextName(p->name) + " " + counts + " flags " + FlagNames(p->flags, false) +
           " material " + std::to_string(p->materialIndex) + " " + TextName(p->materialName) + " texture " +
           std::to_string(p->texture) + " " + TextName(p->textureName) + " min " + min + " max " + max + "\n";
}

// Walks two linked lists: "next" leads from object to object in the scene, and "nextPart" leads
// from a model's head through its parts. The head itself counts as the first part. The JSON form
// is returned as a bare member, which ModelCommand sets between its outer braces.
std::string ModelsText(bool json, Totals* totals)
{
    SceneObject* first = nullptr;
    GetSceneObjects(&first);
    std::string out = json ? "\"models\": [" : "";
    bool firstModel = true;
    for (SceneObject* head = first; head; head = head->next) {
        // An attached object does not begin a model of its own, so listing it here would print it
        // as a separate model and add it to the totals.
        if (head->flags & OBJECT_ATTACHED) {
            continue;
        }
        int parts = 0;
        // The parts are gathered in a string of their own because the model line that goes before
        // them needs their count, which is known only after the walk.
        std::string partText;
        for (const SceneObject* p = head; p; p = p->nextPart) {
            if (json && parts > 0) {
                partText += ", ";
            }
            partText += PartText(p, json);
            parts++;
            totals->vertices += p->vertexCount;
            totals->faces += p->faceCount;
        }
        totals->models++;
        totals->parts += parts;
        Vec3 c;
        float b[6];
        // Fills c and b for the model as a whole, in the same form of center and offsets that
        // PartText reads from a single part.
        ComputeModelBounds(head, &c, b, nullptr, nullptr);
        std::string min = Triple(c.x + b[0], c.y + b[1], c.z + b[2], json);
        std::string max = Triple(c.x + b[3], c.y + b[4], c.z + b[5], json);
        if (json) {
            // The comma follows firstModel and not the position in the list, since skipped objects
            // may come before the first model shown.
            out += std::string(firstModel ? "" : ", ") + "{\"name\": " + JsonString(head->name) +
                   ", \"min\": " + min + ", \"max\": " + max + ", \"parts\": [" + partText + "]}";
        } else {
            out += "model " + TextName(head->name) + " parts " + std::to_string(parts) + " min " + min + " max " +
                   max + "\n" + partText;
        }
        firstModel = false;
    }
    return json ? out + "]" : out;
}

// Lists the table slots in use. The number printed is the slot in the table and not a running
// count, so gaps in the numbering are normal.
std::string MaterialsText(bool json)
{
    Material* table = nullptr;
    int size = GetMaterials(&table);
    std::string out = json ? "\"materials\": [" : "";
    int shown = 0;
    for (int i = 0; i < size; i++) {
        if (!MaterialValid(i)) {
            continue;
        }
        const Material& m = table[i];
        const D3DMATERIAL& d = m.d3dMaterial;
        if (json) {
            // The comma depends on how many were shown. If slots 0 and 1 are unused, slot 2 is the
            // first entry and must not get a comma before it.
            out += std::string(shown ? ", " : "") + "{\"index\": " + std::to_string(i) + ", \"name\": " +
                   JsonString(m.name) + ", \"diffuse\": " + Color(d.diffuse, true) + ", \"ambient\": " +
                   Color(d.ambient, true) + ", \"specular\": " + Color(d.specular, true) +
                   ", \"emissive\": " + Color(d.emissive, true) + ", \"power\": " + Number(d.power, true) +
                   ", \"texture\": " + JsonString(m.textureName) + ", \"alpha\": " + JsonString(m.alphaName) +
                   ", \"textureSlot\": " + std::to_string(m.textureSlot) + "}";
        } else {
            out += "material " + std::to_string(i) + " " + TextName(m.name) + " diffuse " +
                   Color(d.diffuse, false) + " ambient " + Color(d.ambient, false) + " specular " +
                   Color(d.specular, false) + " emissive " + Color(d.emissive, false) + " power " +
                   Number(d.power, false) + " texture " + TextName(m.textureName) + " alpha " +
                   TextName(m.alphaName) + " slot " + std::to_string(m.textureSlot) + "\n";
        }
        shown++;
    }
    return json ? out + "]" : out;
}

// Finds the name of a light type in the tail of SceneFlagNames, which starts after the object
// flags and ends at an entry with a null name. That end entry must stay in the table, as it is
// what stops the loop.
const char* LightTypeName(uint32_t type)
{
    for (int i = OBJECT_FLAG_NAME_COUNT; SceneFlagNames[i].name; i++) {
        if (SceneFlagNames[i].value == type) {
            return SceneFlagNames[i].name;
        }
    }
    return "unknown";
}

std::string LightsText(bool json)
{
    LightRecord* lights = nullptr;
    int count = GetStaticLights(&lights);
    std::string out = json ? "\"lights\": [" : "";
    for (int i = 0; i < count; i++) {
        const LightRecord& r = lights[i];
        const D3DLIGHT& l = r.d3dLight;
        const Vec3& p = l.dvPosition;
        const Vec3& d = l.dvDirection;
        if (json) {
            // No light is skipped in this loop, so the index alone tells whether a comma is
            // needed.
            out += std::string(i ? ", " : "") + "{\"name\": " + JsonString(r.name) + ", \"type\": " +
                   JsonString(LightTypeName(l.dltType)) + ", \"on\": " + std::to_string(r.lightFlags) +
                   ", \"color\": " + Color(l.dcvColor, true) + ", \"position\": " + Triple(p.x, p.y, p.z, true) +
                   ", \"direction\": " + Triple(d.x, d.y, d.z, true) + ", \"range\": " + Number(l.dvRange, true) +
                   ", \"theta\": " + Number(l.dvTheta, true) + ", \"phi\": " + Number(l.dvPhi, true) + "}";
        } else {
            out += "light " + TextName(r.name) + " " + LightTypeName(l.dltType) + " on " +
                   std::to_string(r.lightFlags) + " color " + Color(l.dcvColor, false) + " position " +
                   Triple(p.x, p.y, p.z, false) + " direction " + Triple(d.x, d.y, d.z, false) + " range " +
                   Number(l.dvRange, false) + " theta " + Number(l.dvTheta, false) + " phi " +
                   Number(l.dvPhi, false) + "\n";
        }
    }
    return json ? out + "]" : out;
}

// The extension after the last dot, lower case.
std::string Extension(const std::string& name)
{
    // Without a dot the result is empty, which matches no loader. The caller passes the bare file
    // name, so in "v1.2/ship" the dot of the folder is not taken for the start of an extension.
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& ch : ext) {
        // Only ASCII letters are folded, which does not depend on the locale.
        ch = char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    return ext;
}

// Returns 1 for a file that could not be used, as distinct from the 2 that ToolUsage returns for
// wrong arguments.
int Fail(const char* file, const char* reason)
{
    std::fprintf(stderr, "kelvo-tool: %s: %s\n", file, reason);
    return 1;
}

// What the load left out, as lines of the text form or as the members of the JSON form.
std::string LeftOutText(const ModelLoadSummary* s, bool json)
{
    // A failure may be on record even though the load gave a model; it is then reported here next
    // to the output and does not change the exit status.
    std::string problem = HasFailure() ? FailureReason() : "";
    if (json) {
        // The JSON form carries these members even when they are zero, so a reader can rely on
        // them. The text form below prints a line only where something was left out.
        return "\"leftOut\": {\"poolFull\": " + std::to_string(s->partsPoolFull) + ", \"geometryLimit\": " +
               std::to_string(s->partsOverBudget) + ", \"linesCut\": " + std::to_string(s->linesCut) +
               ", \"firstCutLine\": " + std::to_string(s->firstCutLine) + ", \"firstCutFile\": " +
               JsonString(s->firstCutFile) + "}, \"problem\": " + (problem.empty() ? "null" : JsonString(problem.c_str()));
    }
    std::string out;
    if (s->partsPoolFull || s->partsOverBudget) {
        out += "left out: " + std::to_string(s->partsPoolFull) + " faces or parts for a full scene pool, " +
               std::to_string(s->partsOverBudget) + " beyond the geometry limit\n";
    }
    if (s->linesCut) {
        out += "lines cut: " + std::to_string(s->linesCut) + " longer than " + std::to_string(MODEL_LINE_LIMIT) +
               " characters, the first is line " + std::to_string(s->firstCutLine) + " of " +
               TextName(s->firstCutFile) + "\n";
    }
    if (!problem.empty()) {
        out += "problem: " + problem + "\n";
    }
    return out;
}

} // namespace

// Works in stages: read the arguments, choose a loader by extension, start an empty scene, load,
// build the texts, print them and take the scene down. After StartModelScene has succeeded, each
// way out has to pass through EndModelScene.
int ModelCommand(int argc, char** argv)
{
    const char* file = nullptr;
    float scale = 1.0f;
    bool json = false;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            if (i + 1 >= argc) {
                return ToolBadArgument(USAGE, argv[i], "needs a number");
            }
            char* end = nullptr;
            // The index moves on to the value here, so the tests and messages below speak of the
            // value. "2x" fails because end stops at the x, an empty value because nothing was
            // read, and "1e99" because it overflows to infinity. A negative number passes, since
            // it is not looked at as an option.
            scale = std::strtof(argv[++i], &end);
            if (end == argv[i] || *end || !std::isfinite(scale)) {
                return ToolBadArgument(USAGE, argv[i], "is not a number for --scale");
            }
        } else if (argv[i][0] == '-') {
            return ToolBadArgument(USAGE, argv[i], "is not an option of model");
        } else if (file) {
            return ToolBadArgument(USAGE, argv[i], "is a second model file; one is read");
        } else {
            file = argv[i];
        }
    }
    if (!file) {
        return ToolUsage(USAGE);
    }
    std::string path = file;
    size_t slash = path.rfind('/');
    // The loader is given a name inside the data directory, so the path is split after its last
    // slash. "data/ship.3DS" gives the folder "data/" and the name "ship.3DS"; a bare "ship.flt"
    // gets "./".
    std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string ext = Extension(name);
    // The three loaders share one signature, so the choice comes down to a function pointer; null
    // means that the extension is not known.
    int (*load)(const char*, float) = ext == "3ds" ? Load3dsModel
                                      : ext == "flt" ? LoadFltModel
                                      : ext == "obj" ? LoadObjModel
                                                     : nullptr;
    if (!load) {
        return Fail(file, "not a model file (the extension is not 3ds, flt or obj)");
    }
    // Opening the file once up front gives a plain message for a missing or unreadable file before
    // any of the scene is built.
    std::FILE* probe = std::fopen(file, "rb");
    if (!probe) {
        return Fail(file, "cannot be opened");
    }
    std::fclose(probe);

    // Set before the load, which looks for the name in this folder.
    SetDataDirectory(folder.c_str());
    if (!StartModelScene()) {
        return Fail(file, "cannot set up the scene");
    }
    int loaded = load(name.c_str(), scale);
    if (!loaded || ModelLoadMadeNothing()) {
        // The reason is copied into a string before the teardown, so the message does not depend
        // on state that the teardown might change.
        std::string reason = HasFailure() ? FailureReason() : "nothing could be read from it";
        EndModelScene();
        return Fail(file, reason.c_str());
    }
    Totals totals = {};
    // This call must come before the summary is formatted, as it fills in the totals, although the
    // summary is printed ahead of the models.
    std::string models = ModelsText(json, &totals);
    std::string materials = MaterialsText(json);
    std::string lights = LightsText(json);
    std::string leftOut = LeftOutText(GetModelLoadSummary(), json);
    char summary[160];
    if (json) {
        std::snprintf(summary, sizeof summary,
                      "\"totals\": {\"models\": %d, \"parts\": %d, \"vertices\": %d, \"faces\": %d}",
                      totals.models, totals.parts, totals.vertices, totals.faces);
        // The pieces are joined with commas here, which is why the functions above return bare
        // members without an outer brace or a trailing comma.
        std::printf("{\"file\": %s, \"scale\": %s, %s, %s, %s, %s, %s, \"ambient\": %u}\n", JsonString(file).c_str(),
                    Number(scale, true).c_str(), summary, leftOut.c_str(), models.c_str(), materials.c_str(),
                    lights.c_str(), GetAmbientLight());
    } else {
        std::snprintf(summary, sizeof summary, "models %d parts %d vertices %d faces %d\n", totals.models,
                      totals.parts, totals.vertices, totals.faces);
        std::printf("file %s scale %s\n%s%s%s%s%sambient 0x%06x\n", TextName(file).c_str(),
                    Number(scale, false).c_str(), summary, leftOut.c_str(), models.c_str(), materials.c_str(),
                    lights.c_str(), GetAmbientLight());
    }
    // Comes after the printing, because the ambient light is still read from the scene in the
    // printf calls.
    EndModelScene();
    return 0;
}

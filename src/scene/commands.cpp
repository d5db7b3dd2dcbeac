// The scene's world commands: what a world script can do with the scene, one handler per command.
#include "scene/scene.h"

#include "base/base.h"
#include "render/render.h"
#include "scene/scene_local.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr float HALF_PI = std::bit_cast<float>(0x3FC90FDBu);
constexpr float THREE_HALVES_PI = std::bit_cast<float>(0x4096CBE4u);
constexpr float SPOT_THETA = std::bit_cast<float>(0x3EC90FDBu);  // pi / 8
constexpr float SPOT_PHI = std::bit_cast<float>(0x3E490FDBu);    // pi / 16

// A script float truncated toward zero; values beyond the int range saturate, NaN gives 0.
int TruncateToInt(float value)
{
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483647.0f) {
        return 2147483647;
    }
    if (value <= -2147483648.0f) {
        return -2147483647 - 1;
    }
    return int(value);
}

Vec3 ArgVec3(const WorldArg* args)
{
    return MakeVec3(args[0].floatValue, args[1].floatValue, args[2].floatValue);
}

// The models that statements named lately. A scene of thousands of objects is searched once a
// name, not once a statement, while the scene stays as it was: objects get their names when
// they are made and OBJECT_ATTACHED then, from AttachPart or from changeflag, so no object made
// or destroyed, no changeflag and a model still not attached mean the same answer.
struct SceneStamp {
    int32_t live;
    uint32_t destroyed;
    uint32_t flagChanges;
};

constexpr int LOOKUPS_KEPT = 1024;
struct ModelLookup {
    bool used;
    SceneStamp stamp;
    char name[SCENE_NAME_SIZE];
    SceneObject* model;
};

// Written by FindModel and changeflag; cleared when a world starts and ends.
struct LookupTable {
    ModelLookup lookups[LOOKUPS_KEPT];
    uint32_t flagChanges;
} Lookups;

SceneStamp CurrentStamp()
{
    SceneObject* first = nullptr;
    const int32_t live = GetSceneObjects(&first);
    return SceneStamp{live, SceneObjectDestroyCount(), Lookups.flagChanges};
}

SceneObject* LookUpModel(const char* name)
{
    uint32_t hash = 2166136261u;
    for (const char* c = name; *c; c++) {
        hash = (hash ^ uint8_t(*c)) * 16777619u;
    }
    ModelLookup& entry = Lookups.lookups[hash % LOOKUPS_KEPT];
    const SceneStamp now = CurrentStamp();
    // A part attached since (a reader's AttachPart) is no model any more.
    const bool same = entry.used && entry.stamp.live == now.live && entry.stamp.destroyed == now.destroyed &&
                      entry.stamp.flagChanges == now.flagChanges && std::strcmp(entry.name, name) == 0 &&
                      (!entry.model || !(entry.model->flags & OBJECT_ATTACHED));
    if (!same) {
        entry.used = true;
        entry.stamp = now;
        CopyString(entry.name, sizeof entry.name, name);
        entry.model = FindSceneObject(name);
    }
    return entry.model;
}

// The model of a name, or null with the reason (and the name noted, so that a statement naming
// the model an earlier failure left out is counted with that failure).
SceneObject* FindModel(const char* name)
{
    SceneObject* model = LookUpModel(name);
    if (!model) {
        SetFailure("no model named \"%s\"", name);
        NoteMissingModel(name);
    }
    return model;
}

uint32_t FindNamedValue(const char* name, const char* what)
{
    uint32_t value = FindFlagName(name);
    if (value == 0) {
        SetFailure("no %s named \"%s\"", what, name);
    }
    return value;
}

int BackdropCommand(int, WorldArg* args)
{
    if (!Settings.bbackdrop) {
        return 1;
    }
    NoteStatementMakes(args[0].text);
    return CreateBackdrop(args[0].text, args[1].floatValue);
}

int SphereCommand(int, WorldArg* args)
{
    NoteStatementMakes(args[0].text);
    return CreateSphere(args[0].text, args[1].text, TruncateToInt(args[2].floatValue), ArgVec3(&args[3]),
                        args[6].floatValue, uint32_t(args[7].intValue)) != nullptr;
}

int SphereVoxelCommand(int, WorldArg* args)
{
    NoteStatementMakes(args[0].text);
    return CreateHeightSphere(args[0].text, args[1].text, TruncateToInt(args[2].floatValue), ArgVec3(&args[3]),
                              args[6].floatValue, args[7].floatValue, uint32_t(args[8].intValue)) != nullptr;
}

int ChangeFlagCommand(int, WorldArg* args)
{
    SceneObject* model = FindModel(args[0].text);
    uint32_t value = FindNamedValue(args[1].text, "flag");
    if (!model || value == 0) {
        return 0;
    }
    // Reversal is a toggle of the geometry itself, so the flag's on/off argument has no say.
    if (value & OBJECT_REVERSENORMALS) {
        for (SceneObject* p = model; p; p = p->nextPart) {
            ReverseObjectNormals(p);
            DropSweepIndex(p);
        }
        return 1;
    }
    for (SceneObject* p = model; p; p = p->nextPart) {
        if (args[2].intValue != 0) {
            p->flags |= value;
        } else {
            p->flags &= ~value;
        }
    }
    Lookups.flagChanges++;
    return 1;
}

int ChangeLayerCommand(int, WorldArg* args)
{
    SceneObject* model = FindModel(args[0].text);
    if (!model) {
        return 0;
    }
    for (SceneObject* p = model; p; p = p->nextPart) {
        p->layer = int16_t(uint16_t(uint32_t(args[1].intValue) & 0xFFFF));
    }
    return 1;
}

int OffsetCommand(int, WorldArg* args)
{
    SceneObject* model = FindModel(args[0].text);
    if (!model) {
        return 0;
    }
    const Vec3 position = ArgVec3(&args[1]);
    const Vec3 pivot = Vec3Add(model->modelCenter, position);
    for (SceneObject* p = model; p; p = p->nextPart) {
        for (int i = 0; i < p->vertexCount; i++) {
            // Backdrop faces have no untransformed copy.
            if (p->baseVertices) {
                p->baseVertices[i].x -= pivot.x;
                p->baseVertices[i].y -= pivot.y;
                p->baseVertices[i].z -= pivot.z;
            }
            if (p->vertices) {
                p->vertices[i].x -= pivot.x;
                p->vertices[i].y -= pivot.y;
                p->vertices[i].z -= pivot.z;
            }
        }
        p->modelCenter = position;
        p->center = MakeVec3(0.0f, 0.0f, 0.0f);
        DropSweepIndex(p);
    }
    return 1;
}

int PlaceOnSphereCommand(int, WorldArg* args)
{
    SceneObject* sphere = FindModel(args[1].text);
    SceneObject* model = FindModel(args[0].text);
    if (!sphere || !model) {
        return 0;
    }
    const float height = std::sqrt(sphere->radiusSq) - model->modelBox[2];
    const float latitude = args[3].floatValue;
    const float longitude = args[2].floatValue + THREE_HALVES_PI;
    Vec3 p = MakeVec3(height * std::cos(latitude) * std::cos(longitude),
                      height * std::cos(latitude) * std::sin(longitude), height * std::sin(latitude));
    const Vec3 angles = MakeVec3(latitude + HALF_PI, longitude + HALF_PI, 0.0f);
    SweepRecord sweep = {};
    sweep.start = p;
    sweep.end = sphere->modelCenter;
    if (IndexedSweep(sphere, &sweep)) {
        // Lift the model so that its lowest point rests on the surface.
        p = Vec3Sub(sweep.hitPoint, Vec3Scale(sweep.hitNormal, model->modelBox[2]));
    }
    for (const SceneObject* part = model; part; part = part->nextPart) {
        DropSweepIndex(part);
    }
    return PlaceObject(model, p, angles);
}

int StaticLightsCommand(int, WorldArg* args)
{
    SetStaticLightingEnabled(args[0].intValue != 0);
    return 1;
}

int DynamicLightsCommand(int, WorldArg* args)
{
    SetDynamicLightingEnabled(args[0].intValue != 0);
    return 1;
}

int AddDynamicLightCommand(int, WorldArg* args)
{
    uint32_t type = FindNamedValue(args[1].text, "light type");
    if (type == 0) {
        return 0;
    }
    const float s = Settings.scalefactor;
    LightRecord light = {};
    CopyString(light.name, sizeof light.name, args[0].text);
    light.lightFlags = 1;
    D3DLIGHT& d = light.d3dLight;
    d.dwSize = sizeof(D3DLIGHT);
    d.dltType = D3DLIGHTTYPE(type);
    d.dcvColor = D3DCOLORVALUE{args[2].floatValue, args[3].floatValue, args[4].floatValue, 1.0f};
    d.dvPosition = Vec3Scale(ArgVec3(&args[5]), s);
    d.dvDirection = MakeVec3(0.0f, 0.0f, 0.0f);
    d.dvRange = s * args[8].floatValue;
    d.dvFalloff = 1.0f;
    d.dvAttenuation0 = 0.0f;
    d.dvAttenuation1 = 0.0f;
    d.dvAttenuation2 = 1.0f;
    d.dvTheta = SPOT_THETA;
    d.dvPhi = SPOT_PHI;
    if (!AddDynamicLight(&light, nullptr)) {
        SetFailure("there are %d dynamic lights already, as many as a world may have", MAX_DYNAMIC_LIGHTS);
        return 0;
    }
    return 1;
}

int AddLightningCommand(int count, WorldArg* args)
{
    if (!AddDynamicLightCommand(count, args)) {
        return 0;
    }
    return SetLightCallback(args[0].text, LightningCallback);
}

int ReverseNormalsCommand(int, WorldArg* args)
{
    SceneObject* model = FindModel(args[0].text);
    for (const SceneObject* part = model; part; part = part->nextPart) {
        DropSweepIndex(part);
    }
    return model && ReverseModelNormals(model);
}

} // namespace

void ResetWorldCommands()
{
    DropSweepIndexes();
    Lookups = LookupTable{};
}

const WorldCommand SceneCommands[] = {
    {"backdrop", BackdropCommand},
    {"sphere", SphereCommand},
    {"spherevoxel", SphereVoxelCommand},
    {"changeflag", ChangeFlagCommand},
    {"changelayer", ChangeLayerCommand},
    {"offset", OffsetCommand},
    {"placeonsphere", PlaceOnSphereCommand},
    {"staticlights", StaticLightsCommand},
    {"dynamiclights", DynamicLightsCommand},
    {"adddynamiclight", AddDynamicLightCommand},
    {"addlightning", AddLightningCommand},
    {"reversenormals", ReverseNormalsCommand},
    {"", nullptr},
};

uint32_t FindFlagName(const char* name)
{
    for (const FlagName* row = SceneFlagNames; row->value != 0; row++) {
        if (std::strcmp(row->name, name) == 0) {
            return row->value;
        }
    }
    return 0;
}

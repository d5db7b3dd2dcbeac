// Lighting on the CPU into per-vertex colours: the static pass at world load, the dynamic pass
// of the drawer, the dynamic light table and the lightning that flashes one of its lights.
#include "scene/scene.h"

#include "base/base.h"
#include "render/render.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// rand() scaled to 0..1, to 0..2 pi, and to 0..0.75.
constexpr float RAND_UNIT = std::bit_cast<float>(0x38000100u);
constexpr float RAND_ANGLE = std::bit_cast<float>(0x3949116Du);
constexpr float RAND_THREE_QUARTERS = std::bit_cast<float>(0x37C00180u);
constexpr float LIGHTNING_DISTANCE = std::bit_cast<float>(0x46EA6000u);  // 30000 script units

// The dynamic light table. Made by InitLightTable at world load, freed by FreeLightTable at its
// end; lights are appended by the world commands and changed by their callbacks before each
// dynamic pass.
struct LightTable {
    // One block with room for MAX_DYNAMIC_LIGHTS entries, null while there is no table. It does
    // not move as lights are added, so a pointer to an entry holds until FreeLightTable.
    DynamicLight* lights;
    int count;
};

// Starts out zeroed, so before the first InitLightTable the count is 0 and the loops over the
// table do nothing.
LightTable Lights;

// The runtime's rand as the lightning expects it: 0 to 32767. Ours goes up to 2^31 - 1, so its
// top fifteen bits are taken.
int Rand15()
{
    // For example 0x7FFFFFFF gives 0x7FFF, which is 32767.
    return (std::rand() >> 16) & 0x7FFF;
}

struct Rgb {
    float r, g, b;
};

// What one light that is on adds to a vertex, in the 0 to 255 scale; false when it adds nothing.
bool LightIntensity(const D3DLIGHT& light, Vec3 v, Vec3 n, float* intensity)
{
    const uint32_t type = light.dltType;
    // The spot tests take dvDirection as pointing from the scene back towards the light, so a
    // surface facing the light has a positive product here.
    if (type == LIGHT_SPOT && !(Vec3Dot(n, light.dvDirection) > 0.0f)) {
        return false;
    }
    // A directional light has no position to measure from and keeps this starting intensity.
    float i = 255.0f;
    Vec3 w = {};
    if (type != LIGHT_DIRECTIONAL) {
        w = Vec3Sub(light.dvPosition, v);
        const float s = Vec3Dot(w, w);
        const float rangeSq = light.dvRange * light.dvRange;
        if (s > rangeSq) {
            return false;
        }
        // Closeness rather than distance: 1 at the light, 0 at the edge of its range. With a range
        // of 100 and a vertex 50 away, t is (10000 - 2500) / 10000 = 0.75. A zero range gets this
        // far just for a vertex exactly at the light, and must not divide.
        const float t = rangeSq > 0.0f ? (rangeSq - s) / rangeSq : 0.0f;
        // The coefficients weigh closeness, so dvAttenuation0 is what remains at the edge of the
        // range while the other two terms fade to nothing there.
        i = (light.dvAttenuation0 + t * (light.dvAttenuation1 + t * light.dvAttenuation2)) * 255.0f;
    }
    if (type == LIGHT_POINT) {
        const float c = Vec3Dot(w, n);
        if (!(c > 0.0f)) {
            return false;
        }
        // For a unit normal c is the cosine times the distance, so dividing by the distance leaves
        // the cosine. The test above guarantees that w is not zero.
        i = i * c / std::sqrt(Vec3Dot(w, w));
    }
    if (type == LIGHT_SPOT) {
        const float length = std::sqrt(Vec3Dot(w, w));
        float cosine = length > 0.0f ? Vec3Dot(w, light.dvDirection) / length : 1.0f;
        // Rounding can push the quotient slightly past 1, where acos has no result.
        cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
        const float angle = std::acos(cosine);
        if (angle > light.dvPhi) {
            return false;
        }
        if (angle > light.dvTheta) {
            // Linear fade between the inner and outer angle, both measured from the axis: with
            // dvTheta 0.2, dvPhi 0.6 and an angle of 0.3 the factor is 0.75. The two tests passed
            // on the way here make the divisor positive.
            i = i * (1.0f - (angle - light.dvTheta) / (light.dvPhi - light.dvTheta));
        }
    }
    *intensity = i;
    return true;
}

// One colour channel as a byte: rounded, and kept within 0 to 255 whatever the lights were.
uint32_t ChannelByte(float c)
{
    // Written as a negation so that a NaN also ends up as 0 instead of reaching the integer
    // conversion.
    if (!(c > 0.0f)) {
        return 0;
    }
    if (c >= 255.0f) {
        return 255;
    }
    return uint32_t(c + 0.5f);
}

uint32_t PackColour(uint32_t alpha, float r, float g, float b)
{
    return alpha << 24 | ChannelByte(r) << 16 | ChannelByte(g) << 8 | ChannelByte(b);
}

// A part's material colours; white when it has no valid material.
void MaterialColours(const SceneObject* part, Rgb* diffuse, Rgb* ambient)
{
    *diffuse = Rgb{1.0f, 1.0f, 1.0f};
    *ambient = Rgb{1.0f, 1.0f, 1.0f};
    // This test has to precede the table access, because an object without a material carries
    // index -1.
    if (!MaterialValid(part->materialIndex)) {
        return;
    }
    Material* materials = nullptr;
    GetMaterials(&materials);
    const D3DMATERIAL& m = materials[part->materialIndex].d3dMaterial;
    *diffuse = Rgb{m.diffuse.r, m.diffuse.g, m.diffuse.b};
    *ambient = Rgb{m.ambient.r, m.ambient.g, m.ambient.b};
}

// Rewrites just the colour fields of litVertices; positions and texture coordinates must be there
// already.
void LightPartStatically(SceneObject* part, int lightCount, const LightRecord* lights, Rgb ambientLight)
{
    if (!part->vertices || !part->litVertices) {
        return;
    }
    Rgb diffuse, ambient;
    MaterialColours(part, &diffuse, &ambient);
    const float gr = Settings.gammared, gg = Settings.gammagreen, gb = Settings.gammablue;
    for (int i = 0; i < part->vertexCount; i++) {
        const ObjVertex& v = part->vertices[i];
        const Vec3 position = MakeVec3(v.x, v.y, v.z);
        const Vec3 normal = MakeVec3(v.nx, v.ny, v.nz);
        Rgb sum = {0.0f, 0.0f, 0.0f};
        for (int l = 0; l < lightCount; l++) {
            float intensity;
            // The order matters: intensity is set only when LightIntensity returns true.
            if ((lights[l].lightFlags & 1) && LightIntensity(lights[l].d3dLight, position, normal, &intensity)) {
                const D3DCOLORVALUE& c = lights[l].d3dLight.dcvColor;
                sum.r += intensity * c.r;
                sum.g += intensity * c.g;
                sum.b += intensity * c.b;
            }
        }
        LitVertex& lit = part->litVertices[i];
        // The old alpha survives. Light sums and ambient light are both in the 0 to 255 scale,
        // material colours and gamma are plain factors: a sum of 100 with diffuse 1, plus ambient
        // light 64 with ambient 0.5, gives 132 at gamma 1.
        lit.color = PackColour(lit.color >> 24, (sum.r * diffuse.r + ambient.r * ambientLight.r) * gr,
                               (sum.g * diffuse.g + ambient.g * ambientLight.g) * gg,
                               (sum.b * diffuse.b + ambient.b * ambientLight.b) * gb);
        lit.reserved = 0;
        lit.specular = 0xFF000000u;
    }
}

void LightPartDynamically(SceneObject* part)
{
    if (!part->vertices || !part->litVertices || !part->dynVertices) {
        return;
    }
    Rgb diffuse, ambient;
    MaterialColours(part, &diffuse, &ambient);
    // Cleared first and set again by the first light that reaches a vertex, so the flag describes
    // this pass alone.
    part->flags &= ~OBJECT_DYNALITE;
    const float gr = Settings.gammared, gg = Settings.gammagreen, gb = Settings.gammablue;
    for (int i = 0; i < part->vertexCount; i++) {
        const ObjVertex& v = part->vertices[i];
        const Vec3 position = MakeVec3(v.x, v.y, v.z);
        const Vec3 normal = MakeVec3(v.nx, v.ny, v.nz);
        Rgb sum = {0.0f, 0.0f, 0.0f};
        for (int l = 0; l < Lights.count; l++) {
            const LightRecord& light = Lights.lights[l].record;
            float intensity;
            if (light.lightFlags != 0 && LightIntensity(light.d3dLight, position, normal, &intensity)) {
                part->flags |= OBJECT_DYNALITE;
                sum.r += intensity * light.d3dLight.dcvColor.r;
                sum.g += intensity * light.d3dLight.dcvColor.g;
                sum.b += intensity * light.d3dLight.dcvColor.b;
            }
        }
        // The static colour already contains ambient light and gamma, so gamma is applied just to
        // the dynamic sum. A static red of 100 with a sum of 80, diffuse 0.5 and gamma 1 becomes
        // 140; with no lights the static colour passes through.
        const uint32_t base = part->litVertices[i].color;
        LitVertex& out = part->dynVertices[i];
        out.color = PackColour(base >> 24, sum.r * diffuse.r * gr + float((base >> 16) & 0xFF),
                               sum.g * diffuse.g * gg + float((base >> 8) & 0xFF),
                               sum.b * diffuse.b * gb + float(base & 0xFF));
        out.reserved = 0;
        out.specular = 0xFF000000u;
    }
}

} // namespace

int InitLightTable()
{
    // A table left from an earlier load is released before its pointer is overwritten.
    FreeLightTable();
    Lights.lights = static_cast<DynamicLight*>(MemAlloc(MAX_DYNAMIC_LIGHTS * sizeof(DynamicLight)));
    Lights.count = 0;
    return Lights.lights ? 1 : 0;
}

void FreeLightTable()
{
    MemFree(Lights.lights);
    Lights = LightTable{};
}

int AddDynamicLight(const LightRecord* light, LightCallback callback)
{
    if (!Lights.lights || Lights.count >= MAX_DYNAMIC_LIGHTS) {
        return 0;
    }
    DynamicLight& d = Lights.lights[Lights.count++];
    d.record = *light;
    d.callback = callback;
    return 1;
}

int SetLightCallback(const char* name, LightCallback callback)
{
    for (int i = 0; i < Lights.count; i++) {
        // The comparison is bounded by the field size, so a stored name that fills the field needs
        // no terminator.
        if (std::strncmp(Lights.lights[i].record.name, name, sizeof Lights.lights[i].record.name) == 0) {
            Lights.lights[i].callback = callback;
            return 1;
        }
    }
    return 0;
}

int RunLightCallbacks()
{
    // Callbacks change the entry in place and their results are ignored. A light without a
    // callback stays as it was added.
    for (int i = 0; i < Lights.count; i++) {
        if (Lights.lights[i].callback) {
            Lights.lights[i].callback(&Lights.lights[i]);
        }
    }
    return 1;
}

int GetDynamicLights(DynamicLight** first)
{
    *first = Lights.lights;
    return Lights.count;
}

// Bit 0 of lightFlags tells whether a flash is running. A flash that starts with flashSteps 3 is
// lit on the starting pass and the three after it, and goes dark on the next. Red and green
// flicker together while blue keeps the light's own value.
int LightningCallback(DynamicLight* light)
{
    LightRecord& r = light->record;
    D3DLIGHT& d = r.d3dLight;
    if (r.lightFlags & 1) {
        if (r.flashSteps <= 0) {
            r.lightFlags &= ~1u;
            return 1;
        }
        const int k = r.flashSteps;
        r.flashSteps = k - 1;
        const float brightness = float(Rand15()) * RAND_UNIT;
        d.dcvColor.r = brightness;
        d.dcvColor.g = brightness;
        // The last lit step gets the full range back, so the next flash scales the original range
        // and not a shrunken one.
        if (k == 1) {
            d.dvRange = r.savedRange;
        }
        return 1;
    }
    // All four low bits must be set, so a dark light starts a flash on about one pass in sixteen.
    if ((Rand15() & 15) != 15) {
        return 1;
    }
    d.dcvColor.a = 0.0f;
    d.dcvColor.r = d.dcvColor.g = float(Rand15()) * RAND_UNIT;
    const float elevation = float(Rand15()) * RAND_ANGLE;
    const float azimuth = float(Rand15()) * RAND_ANGLE;
    const float h = Settings.scalefactor * LIGHTNING_DISTANCE;
    // Both angles cover a full circle, so the point can lie anywhere on a sphere of radius h
    // around the origin, below the horizon too.
    d.dvPosition = MakeVec3(h * std::cos(azimuth) * std::cos(elevation), h * std::sin(azimuth) * std::cos(elevation),
                            h * std::sin(elevation));
    r.lightFlags |= 1;
    // Gives 1 to 7. Zero is drawn again because such a flash would end without passing the step
    // that restores the range.
    do {
        r.flashSteps = Rand15() & 7;
    } while (r.flashSteps == 0);
    r.savedRange = d.dvRange;
    // Scales the range by 0.25 to 1, after the full value has been saved.
    d.dvRange = d.dvRange * (0.25f + float(Rand15()) * RAND_THREE_QUARTERS);
    return 1;
}

int StaticLighting(SceneObject* first, int lightCount, const LightRecord* lights, uint32_t ambient)
{
    const Rgb ambientLight = {float((ambient >> 16) & 0xFF), float((ambient >> 8) & 0xFF), float(ambient & 0xFF)};
    for (SceneObject* object = first; object; object = object->next) {
        if (!(object->flags & OBJECT_LITE)) {
            continue;
        }
        // Attached parts stand in the scene list as well, so one with OBJECT_LITE can be lit more
        // than once. That does no harm, as each run computes the colours afresh.
        for (SceneObject* part = object; part; part = part->nextPart) {
            LightPartStatically(part, lightCount, lights, ambientLight);
        }
    }
    return 1;
}

int DynamicLighting(const ListNode* drawList)
{
    // Draw nodes stand for single parts, so the flag is tested per part and no chain is walked
    // here.
    for (const DrawNode* node = reinterpret_cast<const DrawNode*>(drawList->next); node; node = node->next) {
        if (node->object->flags & OBJECT_LITE) {
            LightPartDynamically(node->object);
        }
    }
    return 1;
}

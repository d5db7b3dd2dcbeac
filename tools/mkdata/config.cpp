// kelvo.cfg: every render setting at its default, each under a line saying what it does. The
// keys, their kinds and their defaults come from the engine's own table.
#include "mkdata.h"

#include "base/base.h"
#include "render/render.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text of the settings file is built by walking the engine's key table and joining two things
// for each key: a note looked up here by name, and the key's default turned into text according to
// its kind. Numbers and booleans are formatted directly, while the other known kinds go through
// lists that map a stored integer to a word. The defaults have to be set before any field is read.
// A key that lacks a note or a printable value makes the whole result empty, so no partial file
// text is returned.
struct KeyNote {
    const char* key;
    const char* note;
};

// Keys must match the engine's spelling exactly, case included. The order here does not matter,
// because the output follows the engine's table; a note whose key the engine lacks is simply not
// used.
const KeyNote NOTES[] = {
    {"bzenable", "Depth testing with the z-buffer."},
    {"zfunction", "Depth comparison: never, less, equal, lessequal, greater, notequal, greaterequal, always."},
    {"btextureperspective", "Perspective-correct texturing."},
    {"bmipmapenable", "Use the smaller mip levels of textures for distant surfaces."},
    {"bmipmapsoftware", "Choose mip levels by distance in software instead of on the device."},
    {"mipmapdistance", "Distance per software mip level, in script units."},
    {"srcblend", "Blend factor of what is drawn: zero, one, srccolor, srcalpha, ... (see destblend)."},
    {"destblend", "Blend factor of what is already there: zero, one, invsrcalpha, destcolor, ..."},
    {"bperframebsp", "Cull and depth-sort the scene every frame."},
    {"mintexturedim", "Smallest texture side and smallest mip level used, in pixels."},
    {"shademode", "Shading: flat, gourad or phong."},
    {"texturemagfilter", "Filter for magnified textures: nearest, linear, mipnearest, miplinear, ..."},
    {"textureminfilter", "Filter for minified textures: nearest, linear, mipnearest, miplinear, ..."},
    {"textureblend", "How textures combine with the lit colour: decal, modulate, modulatealpha, copy, ..."},
    {"fillmode", "Fill: point, wireframe or solid."},
    {"bdithering", "Dither colours on 16- and 8-bit displays."},
    {"bspecular", "Add specular highlights."},
    {"antialiasing", "Edge antialiasing: none, sortdependent or sortindependent."},
    {"bfogenabled", "Fog."},
    {"fogmode", "Fog curve: none, exp, exp2 or linear."},
    {"fogcolor", "Fog colour as 0xRRGGBB."},
    {"fogstart", "Distance at which linear fog begins, in script units."},
    {"fogend", "Distance at which linear fog is complete, in script units."},
    {"fogdensity", "Density of exp and exp2 fog."},
    {"bclearviewport", "Clear the picture to the background every frame."},
    {"bclearzbuffer", "Clear the z-buffer every frame."},
    {"bshowinfo", "Show the frame rate (also toggled by a key)."},
    {"bresizingdisabled", "Take the sizing border off the window."},
    {"btexturesdisabled", "Draw everything untextured."},
    {"bonlysystemmemory", "Kept for old settings files; has no effect."},
    {"bonlyemulation", "Kept for old settings files; has no effect."},
    {"bbackdrop", "Build the star backdrop of the world."},
    {"bsoundenable", "Sound."},
    {"b3dsoundenable", "3D positional sound."},
    {"gammared", "Gamma of the red channel of the lighting."},
    {"gammagreen", "Gamma of the green channel of the lighting."},
    {"gammablue", "Gamma of the blue channel of the lighting."},
    {"crosshairs", "Crosshairs: none, point or cross."},
    {"scalefactor", "World units per script and model unit; scales speeds, distances, fog and lights."},
    {"worldmemory", "MiB a world load may take for generated geometry and pictures; a statement that would pass it is left out (0: no limit)."},
};

// One spelling of a stored integer. The same number means different words in different kinds: 2 is
// gourad for shading but one for blending, so a value can be looked up only together with its
// kind.
struct Word {
    const char* name;
    int value;
};

// The words of each word kind, as the settings file spells them.
const Word* WordsOfKind(int kind)
{
    // Each list ends at a null name, not at a zero value, because 0 is a real choice in some of
    // them, such as none for fog. The lists are static, so the returned pointer stays valid after
    // the call.
    static const Word SHADE[] = {{"flat", 1}, {"gourad", 2}, {"phong", 3}, {nullptr, 0}};
    static const Word FILTER[] = {{"nearest", 1}, {"linear", 2}, {"mipnearest", 3}, {"miplinear", 4},
                                  {"linearmipnearest", 5}, {"linearmiplinear", 6}, {nullptr, 0}};
    static const Word ANTIALIAS[] = {{"none", 0}, {"sortdependent", 1}, {"sortindependent", 2}, {nullptr, 0}};
    static const Word TEXTUREBLEND[] = {{"decal", 1}, {"modulate", 2}, {"decalalpha", 3}, {"modulatealpha", 4},
                                        {"decalmask", 5}, {"modulatemask", 6}, {"copy", 7}, {nullptr, 0}};
    static const Word FILL[] = {{"point", 1}, {"wireframe", 2}, {"solid", 3}, {nullptr, 0}};
    static const Word FOG[] = {{"none", 0}, {"exp", 1}, {"exp2", 2}, {"linear", 3}, {nullptr, 0}};
    static const Word CROSSHAIR[] = {{"none", 0}, {"point", 1}, {"cross", 2}, {nullptr, 0}};
    static const Word BLEND[] = {{"zero", 1}, {"one", 2}, {"srccolor", 3}, {"invsrccolor", 4}, {"srcalpha", 5},
                                 {"invsrcalpha", 6}, {"destalpha", 7}, {"invdestalpha", 8}, {"destcolor", 9},
                                 {"invdestcolor", 10}, {"srcalphasat", 11}, {"bothsrcalpha", 12},
                                 {"bothinvsrcalpha", 13}, {nullptr, 0}};
    static const Word COMPARE[] = {{"never", 1}, {"less", 2}, {"equal", 3}, {"lessequal", 4}, {"greater", 5},
                                   {"notequal", 6}, {"greaterequal", 7}, {"always", 8}, {nullptr, 0}};
    switch (kind) {
    case KIND_SHADE_WORD: return SHADE;
    case KIND_FILTER_WORD: return FILTER;
    case KIND_ANTIALIAS_WORD: return ANTIALIAS;
    case KIND_TEXTUREBLEND_WORD: return TEXTUREBLEND;
    case KIND_FILL_WORD: return FILL;
    case KIND_FOG_WORD: return FOG;
    case KIND_CROSSHAIR_WORD: return CROSSHAIR;
    case KIND_BLEND_WORD: return BLEND;
    case KIND_COMPARE_WORD: return COMPARE;
    // Kinds without words, booleans and plain numbers among them, give null, which the caller must
    // test before walking the list.
    default: return nullptr;
    }
}

// The shortest plain decimal text that reads back as exactly this float.
std::string FloatText(float v)
{
    char text[64];
    // Decimals are added until the text parses back to the same float. For 0.25 one decimal gives
    // 0.2, which differs, so the second try returns 0.25; 1 becomes 1.0, as at least one decimal
    // is always tried.
    for (int decimals = 1; decimals <= 9; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, double(v));
        if (std::strtof(text, nullptr) == v) {
            return text;
        }
    }
    // Very small values can need more than nine decimals. Nine significant digits are enough to
    // restore any finite float, at the price of an exponent in the text: 1e-10 would print as
    // 0.000000000 above and so ends up here.
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// The value of one key as the settings file writes it; empty when its kind is unknown here.
std::string ValueText(int kind, const void* field)
{
    int32_t i;
    uint32_t u;
    float f;
    // The same four bytes are read in three ways and the kind decides which reading counts, so the
    // field must be at least four bytes long. Copying also avoids any demand on its type or
    // alignment.
    std::memcpy(&i, field, 4);
    std::memcpy(&u, field, 4);
    std::memcpy(&f, field, 4);
    char text[32];
    switch (kind) {
    case KIND_BOOLEAN:
        return i ? "true" : "false";
    case KIND_UNSIGNED:
        // Large values are written in hexadecimal, padded to six digits: 65535 stays 65535, while
        // 65536 becomes 0x010000. The test looks at the value and not at the key, so a colour with
        // no red part comes out in decimal, 0x0000FF as 255.
        std::snprintf(text, sizeof text, u > 0xFFFF ? "0x%06X" : "%u", u);
        return text;
    case KIND_FLOAT:
        return FloatText(f);
    default:
        break;
    }
    if (const Word* words = WordsOfKind(kind)) {
        for (const Word* w = words; w->name; ++w) {
            if (w->value == i) {
                return w->name;
            }
        }
    }
    // This is also reached when the kind has a list but the number is not in it, so a default
    // without a word counts as a failure in the caller.
    return "";
}

} // namespace

std::string RenderSettingsText()
{
    // This has to come first, since the loop below prints whatever the setting fields hold at that
    // moment.
    SetRenderSettingDefaults();
    std::string out = "// kelvo.cfg: how Kelvo renders. Every setting below is at its default.\n"
                      "// One setting a line: a key and its value; a line whose first word is // is a comment.\n";
    // The table ends at an entry with a null name. The index k must be the same for the key and
    // for RenderSettingField, or names and values would be paired wrongly.
    for (int k = 0; RenderSettingKeys[k].name; ++k) {
        const SettingKey& key = RenderSettingKeys[k];
        const char* note = nullptr;
        for (const KeyNote& n : NOTES) {
            if (std::strcmp(n.key, key.name) == 0) {
                note = n.note;
            }
        }
        std::string value = ValueText(key.kind, RenderSettingField(k));
        if (!note || value.empty()) {
            // A key added to the engine needs its note and its value writer here.
            std::fprintf(stderr, "kelvo-mkdata: no way to write the setting %s\n", key.name);
            // Everything built so far is dropped, so an empty result is the caller's sign of
            // failure; a successful one holds at least the two heading lines.
            return "";
        }
        // The leading line break leaves a blank line between settings. A fog switch that is on
        // gives the note line, // Fog., and below it bfogenabled true.
        out += std::string("\n// ") + note + "\n" + key.name + " " + value + "\n";
    }
    return out;
}

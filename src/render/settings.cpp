#include "render/render.h"

#include "base/base.h"

#include <cctype>
#include <cstdio>
#include <cstring>

RenderSettings Settings;

const SettingKey RenderSettingKeys[] = {
    {"bzenable", KIND_BOOLEAN},
    {"zfunction", KIND_COMPARE_WORD},
    {"btextureperspective", KIND_BOOLEAN},
    {"bmipmapenable", KIND_BOOLEAN},
    {"bmipmapsoftware", KIND_BOOLEAN},
    {"mipmapdistance", KIND_FLOAT},
    {"srcblend", KIND_BLEND_WORD},
    {"destblend", KIND_BLEND_WORD},
    {"bperframebsp", KIND_BOOLEAN},
    {"mintexturedim", KIND_UNSIGNED},
    {"shademode", KIND_SHADE_WORD},
    {"texturemagfilter", KIND_FILTER_WORD},
    {"textureminfilter", KIND_FILTER_WORD},
    {"textureblend", KIND_TEXTUREBLEND_WORD},
    {"fillmode", KIND_FILL_WORD},
    {"bdithering", KIND_BOOLEAN},
    {"bspecular", KIND_BOOLEAN},
    {"antialiasing", KIND_ANTIALIAS_WORD},
    {"bfogenabled", KIND_BOOLEAN},
    {"fogmode", KIND_FOG_WORD},
    {"fogcolor", KIND_UNSIGNED},
    {"fogstart", KIND_FLOAT},
    {"fogend", KIND_FLOAT},
    {"fogdensity", KIND_FLOAT},
    {"bclearviewport", KIND_BOOLEAN},
    {"bclearzbuffer", KIND_BOOLEAN},
    {"bshowinfo", KIND_BOOLEAN},
    {"bresizingdisabled", KIND_BOOLEAN},
    {"btexturesdisabled", KIND_BOOLEAN},
    {"bonlysystemmemory", KIND_BOOLEAN},
    {"bonlyemulation", KIND_BOOLEAN},
    {"bbackdrop", KIND_BOOLEAN},
    {"bsoundenable", KIND_BOOLEAN},
    {"b3dsoundenable", KIND_BOOLEAN},
    {"gammared", KIND_FLOAT},
    {"gammagreen", KIND_FLOAT},
    {"gammablue", KIND_FLOAT},
    {"crosshairs", KIND_CROSSHAIR_WORD},
    {"scalefactor", KIND_FLOAT},
    {nullptr, 0},
};

// Every field is 32 bits and they follow the key table, so field i sits at word i.
static_assert(offsetof(RenderSettings, scalefactor) == 38 * 4, "fields follow the key table");

void* RenderSettingField(int index)
{
    return reinterpret_cast<uint32_t*>(&Settings) + index;
}

namespace {

struct WordTable {
    const char* const* names;
    const int32_t* values;
};

// Each list ends with a null name; the values are the Direct3D enumeration values.
const char* const SHADE_NAMES[] = {"flat", "gourad", "phong", nullptr};
const int32_t SHADE_VALUES[] = {1, 2, 3};
const char* const FILTER_NAMES[] = {"nearest", "linear", "mipnearest", "miplinear",
                                    "linearmipnearest", "linearmiplinear", nullptr};
const int32_t FILTER_VALUES[] = {1, 2, 3, 4, 5, 6};
const char* const ANTIALIAS_NAMES[] = {"none", "sortdependent", "sortindependent", nullptr};
const int32_t ANTIALIAS_VALUES[] = {0, 1, 2};
const char* const TEXTUREBLEND_NAMES[] = {"decal", "modulate", "decalalpha", "modulatealpha",
                                          "decalmask", "modulatemask", "copy", nullptr};
const int32_t TEXTUREBLEND_VALUES[] = {1, 2, 3, 4, 5, 6, 7};
const char* const FILL_NAMES[] = {"point", "wireframe", "solid", nullptr};
const int32_t FILL_VALUES[] = {1, 2, 3};
const char* const FOG_NAMES[] = {"none", "exp", "exp2", "linear", nullptr};
const int32_t FOG_VALUES[] = {0, 1, 2, 3};
const char* const CROSSHAIR_NAMES[] = {"none", "point", "cross", nullptr};
const int32_t CROSSHAIR_VALUES[] = {0, 1, 2};
const char* const BLEND_NAMES[] = {"zero", "one", "srccolor", "invsrccolor", "srcalpha",
                                   "invsrcalpha", "destalpha", "invdestalpha", "destcolor",
                                   "invdestcolor", "srcalphasat", "bothsrcalpha",
                                   "bothinvsrcalpha", nullptr};
const int32_t BLEND_VALUES[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const char* const COMPARE_NAMES[] = {"never", "less", "equal", "lessequal", "greater",
                                     "notequal", "greaterequal", "always", nullptr};
const int32_t COMPARE_VALUES[] = {1, 2, 3, 4, 5, 6, 7, 8};

// Indexed by kind - KIND_SHADE_WORD.
const WordTable WORD_TABLES[] = {
    {SHADE_NAMES, SHADE_VALUES},         {FILTER_NAMES, FILTER_VALUES},
    {ANTIALIAS_NAMES, ANTIALIAS_VALUES}, {TEXTUREBLEND_NAMES, TEXTUREBLEND_VALUES},
    {FILL_NAMES, FILL_VALUES},           {FOG_NAMES, FOG_VALUES},
    {CROSSHAIR_NAMES, CROSSHAIR_VALUES}, {BLEND_NAMES, BLEND_VALUES},
    {COMPARE_NAMES, COMPARE_VALUES},
};

void StoreSetting(int index, const char* value)
{
    int kind = RenderSettingKeys[index].kind;
    void* field = RenderSettingField(index);
    if (kind >= KIND_SHADE_WORD && kind <= KIND_COMPARE_WORD) {
        const WordTable& table = WORD_TABLES[kind - KIND_SHADE_WORD];
        for (int w = 0; table.names[w]; w++) {
            if (std::strcmp(table.names[w], value) == 0) {
                *static_cast<int32_t*>(field) = table.values[w];
                return;
            }
        }
        return;
    }
    StoreValueByKind(kind, field, value);
}

bool IsSettingsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// Copies the run of non-space characters at *p into out (lower-cased) and advances *p past it.
void TakeWord(const char** p, char* out, size_t size)
{
    size_t n = 0;
    const char* s = *p;
    while (*s && !IsSettingsSpace(*s)) {
        if (n + 1 < size) {
            out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
        }
        s++;
    }
    out[n] = 0;
    *p = s;
}

void ReadSettingsLine(const char* line)
{
    char key[256];
    char value[256];
    const char* p = line;
    while (IsSettingsSpace(*p)) {
        p++;
    }
    if (!*p) {
        return;
    }
    TakeWord(&p, key, sizeof key);
    if (std::strcmp(key, "//") == 0) {
        return;
    }
    while (IsSettingsSpace(*p)) {
        p++;
    }
    if (!*p) {
        return;
    }
    TakeWord(&p, value, sizeof value);
    for (int i = 0; RenderSettingKeys[i].name; i++) {
        if (std::strcmp(RenderSettingKeys[i].name, key) == 0) {
            StoreSetting(i, value);
            return;
        }
    }
}

} // namespace

void SetRenderSettingDefaults()
{
    Settings = RenderSettings{};
    Settings.bzenable = 1;
    Settings.zfunction = 4;
    Settings.btextureperspective = 1;
    Settings.bmipmapenable = 1;
    Settings.bmipmapsoftware = 0;
    Settings.mipmapdistance = 500.0f;
    Settings.srcblend = 5;
    Settings.destblend = 6;
    Settings.bperframebsp = 1;
    Settings.mintexturedim = 1;
    Settings.shademode = 2;
    Settings.texturemagfilter = 4;
    Settings.textureminfilter = 4;
    Settings.textureblend = 4;
    Settings.fillmode = 3;
    Settings.bdithering = 1;
    Settings.bspecular = 1;
    Settings.antialiasing = 0;
    Settings.bfogenabled = 0;
    Settings.fogmode = 3;
    Settings.fogcolor = 0x202020;
    Settings.fogstart = 800.0f;
    Settings.fogend = 1200.0f;
    Settings.fogdensity = 1.0f;
    Settings.bclearviewport = 1;
    Settings.bclearzbuffer = 1;
    Settings.bshowinfo = 0;
    Settings.bresizingdisabled = 0;
    Settings.btexturesdisabled = 0;
    Settings.bonlysystemmemory = 0;
    Settings.bonlyemulation = 0;
    Settings.bbackdrop = 1;
    Settings.bsoundenable = 0;
    Settings.b3dsoundenable = 1;
    Settings.gammared = 1.0f;
    Settings.gammagreen = 1.0f;
    Settings.gammablue = 1.0f;
    Settings.crosshairs = 0;
    Settings.scalefactor = 0.015f;
}

void ReadRenderSettings(const char* fileName)
{
    std::FILE* f = std::fopen(fileName, "r");
    if (!f) {
        char parent[512];
        std::snprintf(parent, sizeof parent, "../%s", fileName);
        f = std::fopen(parent, "r");
    }
    if (!f) {
        return;
    }
    // 256 bytes a read: a longer line comes back as several lines.
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        ReadSettingsLine(line);
    }
    std::fclose(f);
}

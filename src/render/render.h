// Render core: the render settings file, the Direct3D device, the texture table and the engine
// façade through which everything else reaches Direct3D.
#pragma once

#include <cstdint>

// ---- Render settings ----------------------------------------------------------------------
// One 32-bit field per key of "kelvo.cfg", in key-table order, named as the keys are.
// Written by game start (defaults, then the file, then the derived values); read by everyone.
struct RenderSettings {
    int32_t bzenable;
    int32_t zfunction;
    int32_t btextureperspective;
    int32_t bmipmapenable;
    int32_t bmipmapsoftware;
    float mipmapdistance;
    int32_t srcblend;
    int32_t destblend;
    int32_t bperframebsp;
    uint32_t mintexturedim;
    int32_t shademode;
    int32_t texturemagfilter;
    int32_t textureminfilter;
    int32_t textureblend;
    int32_t fillmode;
    int32_t bdithering;
    int32_t bspecular;
    int32_t antialiasing;
    int32_t bfogenabled;
    int32_t fogmode;
    uint32_t fogcolor;
    float fogstart;
    float fogend;
    float fogdensity;
    int32_t bclearviewport;
    int32_t bclearzbuffer;
    int32_t bshowinfo;
    int32_t bresizingdisabled;
    int32_t btexturesdisabled;
    int32_t bonlysystemmemory;
    int32_t bonlyemulation;
    int32_t bbackdrop;
    int32_t bsoundenable;
    int32_t b3dsoundenable;
    float gammared;
    float gammagreen;
    float gammablue;
    int32_t crosshairs;
    float scalefactor;
};
static_assert(sizeof(RenderSettings) == 39 * 4, "one 32-bit field per key");

extern RenderSettings Settings;

// Word kinds of the settings file, after the value kinds 0 to 7 of base.h.
enum SettingWordKind : int {
    KIND_SHADE_WORD = 8,
    KIND_FILTER_WORD = 9,
    KIND_ANTIALIAS_WORD = 10,
    KIND_TEXTUREBLEND_WORD = 11,
    KIND_FILL_WORD = 12,
    KIND_FOG_WORD = 13,
    KIND_CROSSHAIR_WORD = 14,
    KIND_BLEND_WORD = 15,
    KIND_COMPARE_WORD = 16,
};

struct SettingKey {
    const char* name;
    int kind;
};

// The key table, ending with a null name; RenderSettingField(i) is the field of key i.
extern const SettingKey RenderSettingKeys[];
void* RenderSettingField(int index);

void SetRenderSettingDefaults();
// Reads the file into Settings over what is there; a missing file changes nothing. Tries the
// name as given, then "../" followed by it.
void ReadRenderSettings(const char* fileName);

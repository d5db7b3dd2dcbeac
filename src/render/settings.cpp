// The render settings: the key table, the defaults and the reader of the settings file.
#include "render/render.h"

#include "base/base.h"

#include <charconv>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the one set of render options and moves it between text and memory. A settings file is
// read whole and taken line by line; each line is split into a key and a value, and the key's
// place in the key table gives both the kind of the value and the word of Settings it goes to.
// Word kinds pass through paired lists of names and numbers, which also turn a stored number back
// into text. Fields whose keys are absent keep what they held, so the defaults have to be set
// before a file is read.
RenderSettings Settings;

// The order is the layout of RenderSettings, so a new key goes in at the same place in both. Names
// are lower case because the reader lower-cases a key before comparing it. The null name ends the
// search in ReadSettingsLine.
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
    {"worldmemory", KIND_UNSIGNED},
    {nullptr, 0},
};

// Every field is 32 bits and they follow the key table, so field i sits at word i.
static_assert(offsetof(RenderSettings, worldmemory) == 39 * 4, "fields follow the key table");

// The index must be that of a named key, 0 to 39; nothing checks it here. Index 20, fogcolor, lies
// 80 bytes into Settings.
void* RenderSettingField(int index)
{
    return reinterpret_cast<uint32_t*>(&Settings) + index;
}

namespace {

// Two parallel lists: names[w] stands for values[w]. Only names carries an end mark, so values
// must have an entry for each name before it.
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
// Starts at 0 where the shade, filter and fill lists start at 1, so a word's position cannot stand
// in for its value.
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

// A settings file larger than this is not read; real ones have a few kilobytes.
constexpr size_t MAX_SETTINGS_FILE = 16u << 20;
// Lines are read 255 characters at most; the rest of a longer line is passed over.
constexpr size_t LINE_BUFFER = 256;

// What a reader tells about the lines it could not use.
struct LineReport {
    // May be null; Warn then drops the message.
    SettingsWarning warn;
    void* context;
    // Counted from 1, as ReadSettingsText raises it before it applies a line.
    int line;
};

void Warn(const LineReport& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Warn(const LineReport& r, const char* format, ...)
{
    if (!r.warn) {
        return;
    }
    // A longer message is cut at 319 characters. The text lives on this stack frame, so a callback
    // has to copy what it wants to keep.
    char text[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    r.warn(r.context, r.line, text);
}

void WarnWords(const LineReport& r, const char* key, const char* value, const char* const* names)
{
    char list[200] = "";
    for (int w = 0; names[w]; w++) {
        // n stays below the size of list, so there is room for at least the terminator and a list
        // that does not fit is cut. The longest one, the blend words, takes 149 characters.
        size_t n = std::strlen(list);
        std::snprintf(list + n, sizeof list - n, "%s%s", w ? ", " : "", names[w]);
    }
    Warn(r, "%s: \"%.40s\" is not one of %s; the setting is left as it was", key, value, list);
}

// How much of a value a number reading takes: all of it, some of it (the rest is ignored, as
// the reading stops at the first character that does not fit), or none.
enum NumberFit { FIT_WHOLE, FIT_PART, FIT_NONE };

// Tries the reading without storing anything: the place where the conversion stopped decides the
// answer. For a float, "500" is whole, "500m" is a part and "abc" is none.
NumberFit FitOfNumber(int kind, const char* value)
{
    char* end = nullptr;
    if (kind == KIND_FLOAT || kind == KIND_DOUBLE) {
        double v = std::strtod(value, &end);
        // strtod also accepts "inf" and "nan" and turns "1e999" into infinity; none of these
        // counts as a number here.
        if (end == value || !std::isfinite(v)) {
            return FIT_NONE;
        }
    } else {
        // A sign, then the digits of the literal's base.
        const char* p = value + (value[0] == '-' || value[0] == '+');
        // Base 0 lets the prefix choose: "0x202020" is hexadecimal and "010" is octal. In "1.5"
        // the reading stops at the point, which makes it FIT_PART.
        std::strtoull(p, &end, 0);
        if (end == p) {
            return FIT_NONE;
        }
    }
    return *end ? FIT_PART : FIT_WHOLE;
}

void StoreSetting(int index, const char* value, const LineReport& r)
{
    const char* key = RenderSettingKeys[index].name;
    int kind = RenderSettingKeys[index].kind;
    void* field = RenderSettingField(index);
    // Relies on the word kinds being consecutive numbers in the order of WORD_TABLES; a new word
    // kind needs its table at the matching place.
    if (kind >= KIND_SHADE_WORD && kind <= KIND_COMPARE_WORD) {
        const WordTable& table = WORD_TABLES[kind - KIND_SHADE_WORD];
        for (int w = 0; table.names[w]; w++) {
            // An exact comparison is enough because TakeWord has lower-cased the value: "Phong"
            // arrives as "phong" and stores 3.
            if (std::strcmp(table.names[w], value) == 0) {
                *static_cast<int32_t*>(field) = table.values[w];
                return;
            }
        }
        WarnWords(r, key, value, table.names);
        return;
    }
    if (kind == KIND_BOOLEAN) {
        static const char* const BOOLEAN_NAMES[] = {"true", "false", "1", "0", nullptr};
        if (!ParseBooleanWord(value, static_cast<int32_t*>(field))) {
            WarnWords(r, key, value, BOOLEAN_NAMES);
        }
        return;
    }
    switch (FitOfNumber(kind, value)) {
    case FIT_NONE:
        // Read as a number, text without one would be 0 (a scale of 0 collapses the world).
        Warn(r, "%s: \"%.40s\" is not a number; the setting is left as it was", key, value);
        return;
    case FIT_PART:
        Warn(r, "%s: only the number at the start of \"%.40s\" is read", key, value);
        break;
    case FIT_WHOLE:
        break;
    }
    StoreValueByKind(kind, field, value);
}

// Copies the run of non-space characters at *p into out (lower-cased) and advances *p past it.
void TakeWord(const char** p, char* out, size_t size)
{
    size_t n = 0;
    const char* s = *p;
    while (*s && !IsSpaceChar(*s)) {
        // One place is kept for the terminator. Characters that do not fit are dropped while s
        // still moves on, so the next word is found where it really starts.
        if (n + 1 < size) {
            // The cast matters where char is signed: tolower is undefined for negative values
            // other than EOF.
            out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
        }
        s++;
    }
    out[n] = 0;
    *p = s;
}

// Applies one line; false for a blank line or a comment.
bool ReadSettingsLine(const char* line, const LineReport& r)
{
    char key[LINE_BUFFER];
    char value[LINE_BUFFER];
    const char* p = line;
    while (IsSpaceChar(*p)) {
        p++;
    }
    if (!*p) {
        return false;
    }
    TakeWord(&p, key, sizeof key);
    if (std::strcmp(key, "//") == 0) {
        return false;
    }
    int index = 0;
    // Ends on the null entry when the key is unknown, which is what the check of the name below
    // looks for.
    while (RenderSettingKeys[index].name && std::strcmp(RenderSettingKeys[index].name, key) != 0) {
        index++;
    }
    while (IsSpaceChar(*p)) {
        p++;
    }
    // "//key value" is a key that does not exist, but it is plainly meant as a comment.
    const bool commented = key[0] == '/' && key[1] == '/';
    if (!RenderSettingKeys[index].name) {
        if (!commented) {
            Warn(r, "unknown key \"%.40s\"", key);
        }
        // The result decides whether ReadSettingsText may complain about the line's length, so an
        // over-long comment stays silent and an unknown key does not.
        return !commented;
    }
    if (!*p) {
        Warn(r, "%s has no value", key);
        return true;
    }
    // Only the first word is the value; what follows is passed over, so "fillmode solid // note"
    // stores solid.
    TakeWord(&p, value, sizeof value);
    StoreSetting(index, value, r);
    return true;
}

// The file's lines, each applied to Settings.
void ReadSettingsText(const uint8_t* text, size_t size, LineReport* r)
{
    ByteCursor c = MakeCursor(text, size);
    char line[LINE_BUFFER];
    bool cut = false;
    while (CursorReadLine(&c, line, sizeof line, &cut)) {
        r->line++;
        // The line is applied first, even when it was cut. Each line is stored at once, so of two
        // lines with the same key the later usable one wins.
        if (ReadSettingsLine(line, *r) && cut) {
            Warn(*r, "longer than %zu characters; the rest of the line is ignored", sizeof line - 1);
        }
    }
}

} // namespace

// Overwrites all of Settings, so calling it after a file has been read loses what the file set.
// The numbers are those of the word lists: zfunction 4 is lessequal, srcblend 5 is srcalpha,
// destblend 6 is invsrcalpha and both filters are miplinear.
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
    Settings.worldmemory = 1024;
}

// Returns 1 when a file was read, even if no line in it was usable, and 0 when none could be. With
// tryParent set, the second attempt is the same name one directory up.
int ReadRenderSettingsFile(const char* fileName, int tryParent, SettingsWarning warn, void* context)
{
    size_t size = 0;
    uint8_t* text = ReadRegularFile(fileName, MAX_SETTINGS_FILE, &size);
    if (!text && tryParent) {
        char parent[512];
        std::snprintf(parent, sizeof parent, "../%s", fileName);
        ClearFailure();
        text = ReadRegularFile(parent, MAX_SETTINGS_FILE, &size);
    }
    if (!text) {
        return 0;
    }
    LineReport r = {warn, context, 0};
    ReadSettingsText(text, size, &r);
    MemFree(text);
    return 1;
}

// The silent form: it also looks one directory up, and without a file Settings simply stays as it
// was.
void ReadRenderSettings(const char* fileName)
{
    ReadRenderSettingsFile(fileName, 1, nullptr, nullptr);
}

// The way back from number to word: a fill mode of 2 gives "wireframe". Null means there is no
// word, either because the kind has none or because the value is outside its list, such as a
// boolean of 2.
const char* RenderSettingWord(int kind, int32_t value)
{
    if (kind == KIND_BOOLEAN) {
        return value == 0 ? "false" : value == 1 ? "true" : nullptr;
    }
    if (kind < KIND_SHADE_WORD || kind > KIND_COMPARE_WORD) {
        return nullptr;
    }
    const WordTable& table = WORD_TABLES[kind - KIND_SHADE_WORD];
    for (int w = 0; table.names[w]; w++) {
        if (table.values[w] == value) {
            return table.names[w];
        }
    }
    return nullptr;
}

void FormatRenderSetting(int index, char* out, size_t size)
{
    const int kind = RenderSettingKeys[index].kind;
    const void* field = RenderSettingField(index);
    int32_t i;
    // Copies the bits whatever the field's type, so a float is not read through an integer
    // pointer.
    std::memcpy(&i, field, 4);
    if (const char* word = RenderSettingWord(kind, i)) {
        std::snprintf(out, size, "%s", word);
    } else if (kind == KIND_FLOAT) {
        // The shortest decimal that reads back as the same float.
        char text[64];
        // to_chars writes no terminator, so one byte is held back for it. 0.015f gives "0.015" and
        // 1.0f gives "1".
        auto r = std::to_chars(text, text + sizeof text - 1, *static_cast<const float*>(field));
        *r.ptr = 0;
        std::snprintf(out, size, "%s", text);
    } else if (kind == KIND_UNSIGNED) {
        // The default fogcolor prints as 0x202020 and worldmemory as 1024. A colour without red,
        // such as 0x0000FF, falls under the limit and prints as 255.
        const uint32_t u = static_cast<uint32_t>(i);
        // Colours read best in hexadecimal; counts and sizes in decimal.
        std::snprintf(out, size, u > 0xFFFF ? "0x%06X" : "%u", u);
    } else {
        // Also reached by a word setting whose number has no word, so an odd value is still shown.
        std::snprintf(out, size, "%d", i);
    }
}

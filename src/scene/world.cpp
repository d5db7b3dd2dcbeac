// The world script: loading and freeing the world, and the runner that reads a script line by
// line and calls the world commands.
#include "scene/scene.h"

#include "base/base.h"
#include "render/render.h"
#include "scene/scene_local.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LINE_BUFFER_SIZE = 255;

// The world's switches and load figures. Reset by LoadWorld, written by the commands
// staticlights and dynamiclights and by the timers of the load; read by LoadWorld and the drawer.
struct WorldState {
    int staticLighting;
    int dynamicLighting;
    WorldLoadTimes times;
    WorldFailures failures;
};

WorldState World = {1, 1, {}, {}};

void NoteFailedStatement(const char* name, const WorldArg* first)
{
    WorldFailures& f = World.failures;
    if (f.count < WORLD_FAILURES_KEPT) {
        std::snprintf(f.statement[f.count], sizeof f.statement[f.count], "%.31s(%.31s)", name, first->text);
    }
    f.count++;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The classes of an argument's text, tested in this order: hexadecimal, number (which takes
// in the plain integers, whose readings are the same), quoted, word.
bool IsHexText(const char* t)
{
    if (!StartsWith(t, "0x")) {
        return false;
    }
    for (t += 2; *t; t++) {
        if (!IsHexDigit(*t)) {
            return false;
        }
    }
    return true;
}

bool IsNumberText(const char* t)
{
    if (!*t) {
        return false;
    }
    for (; *t; t++) {
        if (!IsDigit(*t) && !std::strchr("+-eEf.", *t)) {
            return false;
        }
    }
    return true;
}

// Fills one argument from its piece of the statement (not terminated, length bytes).
void ClassifyArgument(const char* piece, size_t length, WorldArg* arg)
{
    char text[LINE_BUFFER_SIZE];
    if (length >= sizeof text) {
        length = sizeof text - 1;
    }
    std::memcpy(text, piece, length);
    text[length] = '\0';
    TrimSpaces(text);
    *arg = WorldArg{};
    if (IsHexText(text)) {
        CopyString(arg->text, sizeof arg->text, text);
        // Read as a decimal number, a hexadecimal literal stops at its "x".
        arg->intValue = ParseIntegerLiteral(arg->text);
        arg->floatValue = 0.0f;
    } else if (IsNumberText(text)) {
        CopyString(arg->text, sizeof arg->text, text);
        arg->intValue = ParseIntegerLiteral(arg->text);
        arg->floatValue = ParseFloatValue(arg->text);
    } else if (text[0] == '"') {
        char* inner = text + 1;
        char* lastQuote = std::strrchr(inner, '"');
        if (lastQuote) {
            *lastQuote = '\0';
        }
        CopyString(arg->text, sizeof arg->text, inner);
    } else {
        CopyString(arg->text, sizeof arg->text, text);
    }
}

// Runs one statement. Returns the text after its ";" when another statement follows on the
// line, else null.
const char* RunStatement(const char* statement, const WorldCommand* table)
{
    const char* open = std::strchr(statement, '(');
    if (!open || !std::strchr(statement, ')')) {
        return nullptr;
    }
    char name[LINE_BUFFER_SIZE];
    size_t nameLength = size_t(open - statement);
    std::memcpy(name, statement, nameLength);
    name[nameLength] = '\0';
    if (TrimSpaces(name) == 0) {
        return nullptr;
    }
    name[SCENE_NAME_SIZE - 1] = '\0';
    LowerString(name);

    // The argument list ends at the first ")" after the "(", so the commas of a statement
    // that follows on the same line stay with that statement.
    const char* listEnd = std::strchr(open + 1, ')');
    if (!listEnd) {
        listEnd = open + 1 + std::strlen(open + 1);
    }
    WorldArg args[MAX_WORLD_ARGS] = {};
    int count = 0;
    const char* piece = open + 1;
    const char* rest = listEnd;
    for (;;) {
        const char* comma = static_cast<const char*>(std::memchr(piece, ',', size_t(listEnd - piece)));
        if (!comma) {
            ClassifyArgument(piece, size_t(listEnd - piece), &args[count++]);
            break;
        }
        ClassifyArgument(piece, size_t(comma - piece), &args[count++]);
        piece = comma + 1;
        if (count == MAX_WORLD_ARGS) {
            rest = comma;  // what follows the tenth argument is ignored
            break;
        }
    }

    for (const WorldCommand* row = table; row->handler; row++) {
        if (std::strcmp(row->name, name) == 0) {
            if (!row->handler(count, args)) {
                NoteFailedStatement(name, &args[0]);
            }
            break;
        }
    }

    if (*rest == ')') {
        rest++;
    }
    const char* semicolon = std::strchr(rest, ';');
    if (semicolon && semicolon[1] != '\0') {
        return semicolon + 1;
    }
    return nullptr;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int TrimSpaces(char* text)
{
    size_t length = std::strlen(text);
    size_t first = 0;
    while (first < length && IsSpaceChar(text[first])) {
        first++;
    }
    while (length > first && IsSpaceChar(text[length - 1])) {
        length--;
    }
    std::memmove(text, text + first, length - first);
    text[length - first] = '\0';
    return int(length - first);
}

int RunWorldScriptWith(const char* fileName, const WorldCommand* table)
{
    int file = DataFileOpen(fileName);
    if (file < 0) {
        return 0;
    }
    bool inBlockComment = false;
    char line[LINE_BUFFER_SIZE];
    while (DataFileAtEnd(file) == 0) {
        int length = DataFileReadLine(file, line, sizeof line);
        if (length <= 0 || TrimSpaces(line) == 0) {
            continue;
        }
        if (inBlockComment) {
            if (StartsWith(line, "*/")) {
                inBlockComment = false;
            }
            continue;
        }
        if (StartsWith(line, "/*")) {
            inBlockComment = true;
            continue;
        }
        if (StartsWith(line, "//")) {
            continue;
        }
        for (const char* statement = line; statement;) {
            statement = RunStatement(statement, table);
        }
    }
    DataFileClose(file);
    return 1;
}

const WorldFailures* GetWorldFailures()
{
    return &World.failures;
}

int LoadWorldWith(const WorldCommand* table)
{
    FreeWorld();
    World.staticLighting = 1;
    World.dynamicLighting = 1;
    World.times = WorldLoadTimes{};
    World.failures.count = 0;
    if (!CreateObjectPool() || !InitDrawList() || !InitLightTable()) {
        FreeWorld();
        return 0;
    }
    auto start = std::chrono::steady_clock::now();
    int ran = RunWorldScriptWith("levelone.wor", table);
    World.times.scriptMs = MillisecondsSince(start);
    if (!ran) {
        FreeWorld();
        return 0;
    }
    if (World.staticLighting) {
        start = std::chrono::steady_clock::now();
        SceneObject* first = nullptr;
        GetSceneObjects(&first);
        LightRecord* lights = nullptr;
        int lightCount = GetStaticLights(&lights);
        int lit = StaticLighting(first, lightCount, lights, GetAmbientLight());
        World.times.staticLightingMs = MillisecondsSince(start);
        if (!lit) {
            FreeWorld();
            return 0;
        }
    }
    return 1;
}

void FreeWorld()
{
    FreeLightTable();
    FreeDrawList();
    FreeObjectPool();
}

int StaticLightingEnabled() { return World.staticLighting; }
int DynamicLightingEnabled() { return World.dynamicLighting; }
void SetStaticLightingEnabled(int on) { World.staticLighting = on ? 1 : 0; }
void SetDynamicLightingEnabled(int on) { World.dynamicLighting = on ? 1 : 0; }

const WorldLoadTimes* GetWorldLoadTimes() { return &World.times; }

void AddModelLoadTime(double ms) { World.times.modelMs += ms; }
void AddTextureLoadTime(double ms) { World.times.textureMs += ms; }

// The world script: loading and freeing the world, the runner that reads a script line by line
// and calls the world commands, the memory budget of a load, and the report of what in the
// script went wrong.
#include "scene/scene.h"

#include "base/base.h"
#include "render/render.h"
#include "scene/scene_local.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int LINE_BUFFER_SIZE = 255;
constexpr const char* WORLD_SCRIPT = "levelone.wor";
// A script is read whole; no real one comes near this.
constexpr size_t MAX_SCRIPT_SIZE = 64u << 20;

// A statement that failed and should have made the model of this name: later statements that
// name it fail because of it, and are counted with it rather than listed.
struct FailedMaker {
    char name[SCENE_NAME_SIZE];
    int record;  // its entry in the report, or -1 when the report was full
};
constexpr int FAILED_MAKERS_KEPT = 64;

// The world's switches, the load's figures and budget, and the report of the script. Reset by
// LoadWorld; written by the commands (switches, the model a statement makes or misses), the
// runner (report) and the generators and picture loads (budget); read by LoadWorld, the drawer
// and the tools.
struct WorldState {
    int staticLighting;
    int dynamicLighting;
    WorldLoadTimes times;
    WorldFailures failures;
    // The running statement: the model it means to make and the first model it named that
    // does not exist.
    char making[SCENE_NAME_SIZE];
    char missing[SCENE_NAME_SIZE];
    FailedMaker makers[FAILED_MAKERS_KEPT];
    int makerCount;
    // The running statement, for what its command reports while it runs.
    int line;
    const char* statement;
    size_t statementLength;
    // Lines of the script, and of them those with nothing on them.
    int lines;
    int blankLines;
    // The budget holds while LoadWorld runs; a limit of 0 is none.
    bool loading;
    uint64_t memoryUsed;
    uint64_t memoryLimit;
};

WorldState World = {1, 1, {}, {}, {}, {}, {}, 0, 0, nullptr, 0, 0, 0, false, 0, 0};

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

// ---- The report -----------------------------------------------------------------------------

// A new entry of the report (counted in any case); null when the report is full.
WorldFailure* AddProblem(int line, const char* text, size_t length, const char* reason)
{
    WorldFailures& f = World.failures;
    f.count++;
    if (f.kept == WORLD_FAILURES_KEPT) {
        return nullptr;
    }
    WorldFailure* p = &f.failure[f.kept++];
    *p = WorldFailure{};
    p->line = line;
    // The statement as written, its white space trimmed, cut where the entry ends.
    while (length > 0 && IsSpaceChar(*text)) {
        text++;
        length--;
    }
    while (length > 0 && IsSpaceChar(text[length - 1])) {
        length--;
    }
    if (length >= sizeof p->statement) {
        length = sizeof p->statement - 1;
    }
    std::memcpy(p->statement, text, length);
    p->statement[length] = 0;
    CopyString(p->reason, sizeof p->reason, reason);
    return p;
}

// A statement whose command failed: listed with its reason, or counted with the earlier failure
// that left out the model it names.
void NoteFailedStatement(int line, const char* text, size_t length)
{
    WorldFailures& f = World.failures;
    f.failed++;
    if (World.missing[0]) {
        for (int i = World.makerCount - 1; i >= 0; i--) {
            if (std::strcmp(World.makers[i].name, World.missing) == 0) {
                f.count++;
                f.dependent++;
                if (World.makers[i].record >= 0) {
                    f.failure[World.makers[i].record].dependents++;
                }
                return;
            }
        }
    }
    WorldFailure* p = AddProblem(line, text, length, HasFailure() ? FailureReason() : "the command failed");
    if (World.making[0] && World.makerCount < FAILED_MAKERS_KEPT) {
        FailedMaker& m = World.makers[World.makerCount++];
        CopyString(m.name, sizeof m.name, World.making);
        m.record = p ? int(p - f.failure) : -1;
    }
}

void NoteUnusedText(int line, const char* text, size_t length, const char* reason)
{
    World.failures.unused++;
    AddProblem(line, text, length, reason);
}

// ---- Statements -------------------------------------------------------------------------------

// Runs one statement of a line. Returns the text after its ";" when another statement follows
// on the line, else null.
const char* RunStatement(const char* statement, int line, const WorldCommand* table)
{
    const char* open = std::strchr(statement, '(');
    const char* close = std::strchr(statement, ')');
    if (!open || !close) {
        NoteUnusedText(line, statement, std::strlen(statement),
                       !open ? "not a statement: there is no \"(\"" : "not a statement: there is no \")\"");
        return nullptr;
    }
    char name[LINE_BUFFER_SIZE];
    size_t nameLength = size_t(open - statement);
    std::memcpy(name, statement, nameLength);
    name[nameLength] = '\0';
    if (TrimSpaces(name) == 0) {
        NoteUnusedText(line, statement, std::strlen(statement), "not a statement: no command before \"(\"");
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
    // The statement as the report shows it: up to its ")".
    const size_t shown = size_t((*listEnd ? listEnd + 1 : listEnd) - statement);

    const WorldCommand* row = table;
    while (row->handler && std::strcmp(row->name, name) != 0) {
        row++;
    }
    if (row->handler) {
        World.failures.statements++;
        ClearFailure();
        World.making[0] = 0;
        World.missing[0] = 0;
        World.line = line;
        World.statement = statement;
        World.statementLength = shown;
        if (!row->handler(count, args)) {
            NoteFailedStatement(line, statement, shown);
        }
        World.statement = nullptr;
    } else {
        char reason[64];
        std::snprintf(reason, sizeof reason, "no command named \"%.31s\"", name);
        NoteUnusedText(line, statement, shown, reason);
    }

    if (*rest == ')') {
        rest++;
    }
    const char* semicolon = std::strchr(rest, ';');
    if (!semicolon || semicolon[1] == '\0') {
        return nullptr;
    }
    // A note after the last statement ("a(1); // why") is not a statement left out.
    const char* next = semicolon + 1;
    const char* p = next;
    while (IsSpaceChar(*p)) {
        p++;
    }
    return *p == '\0' || StartsWith(p, "//") ? nullptr : next;
}

// The first byte that no text file holds (NUL and the control characters other than white
// space); its line, or 0 when there is none.
int FirstBinaryLine(const uint8_t* data, size_t size, uint8_t* byte)
{
    int line = 1;
    for (size_t i = 0; i < size; i++) {
        const uint8_t c = data[i];
        if (c == '\n') {
            line++;
        } else if ((c < 0x20 && !IsSpaceChar(c)) || c == 0x7F) {
            *byte = c;
            return line;
        }
    }
    return 0;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void SetLoadFailure(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetLoadFailure(int line, const char* format, ...)
{
    World.failures.loadFailureLine = line;
    va_list args;
    va_start(args, format);
    std::vsnprintf(World.failures.loadFailure, sizeof World.failures.loadFailure, format, args);
    va_end(args);
}

// Why a script that ran has nothing in it to build a world from; false when it has.
bool ScriptIsEmpty()
{
    if (World.failures.statements > 0) {
        return false;
    }
    const char* why = World.lines == 0                    ? "it is empty"
                    : World.blankLines == World.lines     ? "it has only blank lines"
                    : World.failures.unused == 0          ? "it has only comments"
                                                          : "no line of it names a command";
    SetLoadFailure(0, "no statement in the script: %s", why);
    return true;
}

bool PictureCharge(int32_t width, int32_t height)
{
    char what[64];
    std::snprintf(what, sizeof what, "a %dx%d picture", width, height);
    return ChargeWorldMemory(uint64_t(width) * uint64_t(height) * PICTURE_BYTES_PER_PIXEL, what);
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
    size_t size = 0;
    const uint8_t* data = DataFileMap(fileName, MAX_SCRIPT_SIZE, &size);
    if (!data) {
        if (access(GetDataDirectory(), F_OK) != 0) {
            SetLoadFailure(0, "no such file: the data folder is not there");
        } else if (!DataFileExists(fileName)) {
            SetLoadFailure(0, "no such file");
        } else {
            SetLoadFailure(0, "%s", HasFailure() ? FailureReason() : "cannot be read");
        }
        return 0;
    }
    uint8_t byte = 0;
    if (int line = FirstBinaryLine(data, size, &byte)) {
        SetLoadFailure(line, "not a text file: byte 0x%02X", byte);
        DataFileUnmap(data, size);
        return 0;
    }
    ByteCursor cursor = MakeCursor(data, size);
    bool inBlockComment = false;
    char line[LINE_BUFFER_SIZE];
    bool cut = false;
    int number = 0;
    while (CursorReadLine(&cursor, line, sizeof line, &cut)) {
        number++;
        World.lines++;
        if (TrimSpaces(line) == 0) {
            World.blankLines++;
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
        if (cut) {
            char reason[80];
            std::snprintf(reason, sizeof reason, "longer than %d characters; the rest of the line is ignored",
                          LINE_BUFFER_SIZE - 1);
            NoteUnusedText(number, line, std::strlen(line), reason);
        }
        for (const char* statement = line; statement;) {
            statement = RunStatement(statement, number, table);
        }
    }
    DataFileUnmap(data, size);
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
    World.failures = WorldFailures{};
    World.makerCount = 0;
    World.lines = 0;
    World.blankLines = 0;
    World.memoryUsed = 0;
    World.memoryLimit = uint64_t(Settings.worldmemory) << 20;
    ForgetMissingPictures();
    if (!CreateObjectPool() || !InitDrawList() || !InitLightTable()) {
        SetLoadFailure(0, "no memory for the scene");
        FreeWorld();
        return 0;
    }
    World.loading = true;
    SetPictureChargeHook(PictureCharge);
    auto start = std::chrono::steady_clock::now();
    int ran = RunWorldScriptWith(WORLD_SCRIPT, table);
    World.times.scriptMs = MillisecondsSince(start);
    SetPictureChargeHook(nullptr);
    World.loading = false;
    if (!ran || ScriptIsEmpty()) {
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
            SetLoadFailure(0, "static lighting failed");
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
    ResetWorldCommands();
}

int StaticLightingEnabled() { return World.staticLighting; }
int DynamicLightingEnabled() { return World.dynamicLighting; }
void SetStaticLightingEnabled(int on) { World.staticLighting = on ? 1 : 0; }
void SetDynamicLightingEnabled(int on) { World.dynamicLighting = on ? 1 : 0; }

const WorldLoadTimes* GetWorldLoadTimes() { return &World.times; }

void AddModelLoadTime(double ms) { World.times.modelMs += ms; }
void AddTextureLoadTime(double ms) { World.times.textureMs += ms; }

void NoteStatementMakes(const char* name)
{
    CopyString(World.making, sizeof World.making, name);
}

void NoteMissingModel(const char* name)
{
    if (!World.missing[0]) {
        CopyString(World.missing, sizeof World.missing, name);
    }
}

void NoteStatementWarning(const char* reason)
{
    if (World.statement) {
        World.failures.warnings++;
        AddProblem(World.line, World.statement, World.statementLength, reason);
    }
}

bool ChargeWorldMemory(uint64_t bytes, const char* what)
{
    if (!World.loading || World.memoryLimit == 0) {
        return true;
    }
    if (bytes > World.memoryLimit - World.memoryUsed || World.memoryUsed > World.memoryLimit) {
        constexpr double MIB = 1024.0 * 1024.0;
        SetFailure("%s needs %.1f MiB, more than the %.1f MiB left of the world's memory (worldmemory %llu)", what,
                   double(bytes) / MIB, double(World.memoryLimit - World.memoryUsed) / MIB,
                   static_cast<unsigned long long>(World.memoryLimit >> 20));
        return false;
    }
    World.memoryUsed += bytes;
    return true;
}

void PrintWorldFailures(std::FILE* out, const char* prefix)
{
    char path[1200];
    DataFileDisplayPath(WORLD_SCRIPT, path, sizeof path);
    const WorldFailures& f = World.failures;
    int shown = 0;
    for (int i = 0; i < f.kept; i++) {
        const WorldFailure& p = f.failure[i];
        std::fprintf(out, "%s%s:%d: %s: %s\n", prefix, path, p.line, p.statement, p.reason);
        if (p.dependents > 0) {
            std::fprintf(out, "%s%s:%d: %d later statement%s failed with it, naming what it should have made\n",
                         prefix, path, p.line, p.dependents, p.dependents == 1 ? "" : "s");
        }
        shown += 1 + p.dependents;
    }
    if (f.count > shown) {
        std::fprintf(out, "%s%s: %d more problems not listed\n", prefix, path, f.count - shown);
    }
}

int FormatWorldLoadFailure(char* out, size_t size)
{
    const WorldFailures& f = World.failures;
    if (!f.loadFailure[0]) {
        return 0;
    }
    char path[1200];
    DataFileDisplayPath(WORLD_SCRIPT, path, sizeof path);
    if (f.loadFailureLine > 0) {
        std::snprintf(out, size, "%s:%d: %s", path, f.loadFailureLine, f.loadFailure);
    } else {
        std::snprintf(out, size, "%s: %s", path, f.loadFailure);
    }
    return 1;
}

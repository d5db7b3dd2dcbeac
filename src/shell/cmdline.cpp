#include "shell/shell.h"

#include "base/base.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct OptionRow {
    const char* name;
    int kind;
};

// The option table and, in the same order, the variables that receive the values.
const OptionRow OPTION_TABLE[] = {
    {"help", KIND_FLAG},      {"width", KIND_INTEGER}, {"height", KIND_INTEGER},
    {"bpp", KIND_INTEGER},    {"alpha", KIND_INTEGER}, {"hdw", KIND_BOOLEAN},
    {"window", KIND_BOOLEAN}, {"a", KIND_FLAG},        {"c", KIND_FLAG},
    {"p", KIND_INTEGER},      {"s", KIND_FLAG},        {nullptr, 0},
};

int32_t* OptionField(int index)
{
    int32_t* const fields[] = {&Options.help, &Options.width, &Options.height, &Options.bpp,
                               &Options.alpha, &Options.hdw, &Options.window, &Options.a,
                               &Options.c, &Options.p, &Options.s};
    return fields[index];
}

constexpr size_t MAX_TOKEN = 255;

// The argument text after the program path and the host switches taken out of it, kept by
// SetProgramArguments; the first problem found in them.
struct ArgumentState {
    std::string text;
    bool present = false;
    bool hostSwitch = false;
    int32_t root = 0;
    uint32_t windowId = 0;
    int32_t fps = 0;
    bool noSwitch = false; // configure only because the line had no switch at all
    std::string problem;
} Arguments;

void NoteProblem(const std::string& problem)
{
    if (Arguments.problem.empty()) {
        Arguments.problem = problem;
    }
}

// A window id as hosts write it: decimal or 0x hex (or, as every integer here, leading-0
// octal), the whole text, not 0, and no wider than the option that keeps it.
bool ReadWindowId(const char* text, uint32_t* id)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (!end || *end != 0 || v == 0 || v > INT32_MAX) {
        return false;
    }
    *id = static_cast<uint32_t>(v);
    return true;
}

// One piece between switch characters: name, one separator, white space, value.
void ParseOptionPiece(char switchChar, const char* piece, size_t length)
{
    char name[MAX_TOKEN + 1];
    char value[MAX_TOKEN + 1];
    size_t i = 0, n = 0;
    while (i < length && !IsSpaceChar(piece[i]) && piece[i] != ':' && piece[i] != '=') {
        if (n < MAX_TOKEN) {
            name[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(piece[i])));
        }
        i++;
    }
    name[n] = 0;
    if (i < length) {
        i++; // the one character that ended the name
    }
    while (i < length && IsSpaceChar(piece[i])) {
        i++;
    }
    n = 0;
    while (i < length && !IsSpaceChar(piece[i])) {
        if (n < MAX_TOKEN) {
            value[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(piece[i])));
        }
        i++;
    }
    value[n] = 0;

    for (int k = 0; OPTION_TABLE[k].name; k++) {
        if (std::strcmp(OPTION_TABLE[k].name, name) == 0) {
            StoreValueByKind(OPTION_TABLE[k].kind, OptionField(k), value);
            uint32_t id;
            if (OptionField(k) == &Options.p && !ReadWindowId(value, &id)) {
                NoteProblem(*value ? std::string("/p needs the id of a window (decimal or 0x hex), not \"") + value + "\""
                                   : std::string("/p needs the id of a window (decimal or 0x hex)"));
            }
            return;
        }
    }
    NoteProblem(std::string("unknown switch \"") + switchChar + name + "\"");
}

} // namespace

void SetCommandOptionDefaults()
{
    Arguments.problem.clear();
    Arguments.noSwitch = false;
    Options = CommandOptions{};
    Options.width = 640;
    Options.height = 480;
    Options.bpp = 16;
    Options.alpha = 1;
    Options.hdw = 1;
}

void SetProgramArguments(int argc, char** argv)
{
    Arguments = ArgumentState{};
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        // The hosts' switches are words of their own, in one dash or two; "-window-id" would
        // otherwise split at its dash.
        const char* bare = word[0] == '-' ? word + (word[1] == '-' ? 2 : 1) : nullptr;
        if (bare && std::strcmp(bare, "root") == 0) {
            Arguments.root = 1;
        } else if (bare && std::strcmp(bare, "fps") == 0) {
            Arguments.fps = 1;
        } else if (bare && (std::strcmp(bare, "window-id") == 0 || std::strncmp(bare, "window-id=", 10) == 0)) {
            const char* id = bare[9] == '=' ? bare + 10 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!ReadWindowId(id, &Arguments.windowId)) {
                NoteProblem(id ? std::string("-window-id needs the id of a window (decimal or 0x hex), not \"") + id + "\""
                               : std::string("-window-id needs the id of a window (decimal or 0x hex)"));
            }
        } else {
            if (Arguments.present) {
                Arguments.text += ' ';
            }
            Arguments.text += word;
            Arguments.present = true;
            continue;
        }
        Arguments.hostSwitch = true;
    }
}

int ParseCommandLine()
{
    if (Arguments.present || !Arguments.hostSwitch) {
        ParseArgumentText(Arguments.present ? Arguments.text.c_str() : nullptr);
    }
    // Configuring for want of a switch does not count where a host switch was given.
    if (Arguments.noSwitch && Arguments.hostSwitch) {
        Options.c = 0;
    }
    if ((Arguments.root || Arguments.windowId) && (Options.s || Options.p || Options.c)) {
        NoteProblem("-root and -window-id are run modes of their own; they go with no /s, /p or /c");
    }
    Options.root = Arguments.root;
    Options.windowId = Arguments.windowId;
    Options.fps = Arguments.fps;
    // A host that starts the program with no run switch names its window in the environment.
    bool runMode = Options.s || Options.p || Options.a || (Options.c && !Arguments.noSwitch) || Arguments.root || Arguments.windowId;
    if (!runMode) {
        if (uint32_t id = HostWindowFromEnvironment()) {
            Options.c = 0;
            Options.windowId = id;
        }
    }
    return 1;
}

const char* CommandLineProblem()
{
    return Arguments.problem.empty() ? nullptr : Arguments.problem.c_str();
}

uint32_t HostWindowFromEnvironment()
{
    uint32_t id = 0;
    const char* text = std::getenv("XSCREENSAVER_WINDOW");
    return text && ReadWindowId(text, &id) ? id : 0;
}

int ParseArgumentText(const char* text)
{
    if (!text) {
        Options.c = 1;
        Arguments.noSwitch = true;
        return 1;
    }
    while (*text == ' ') {
        text++;
    }
    if (*text != '-' && *text != '/') {
        Options.c = 1;
        Arguments.noSwitch = true;
        return 1;
    }
    const char switchChar = *text;
    const char* p = text;
    while (*p) {
        if (*p == switchChar) {
            p++;
            continue;
        }
        const char* end = std::strchr(p, switchChar);
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        ParseOptionPiece(switchChar, p, length);
        p += length;
    }
    return 1;
}

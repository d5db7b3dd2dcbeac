#include "shell/shell.h"

#include "base/base.h"

#include <cctype>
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

// The argument text after the program path, kept by SetProgramArguments.
struct ArgumentState {
    std::string text;
    bool present = false;
} args;

bool IsWhite(char ch)
{
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

// One piece between switch characters: name, one separator, white space, value.
void ParseOptionPiece(const char* piece, size_t length)
{
    char name[MAX_TOKEN + 1];
    char value[MAX_TOKEN + 1];
    size_t i = 0, n = 0;
    while (i < length && !IsWhite(piece[i]) && piece[i] != ':' && piece[i] != '=') {
        if (n < MAX_TOKEN) {
            name[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(piece[i])));
        }
        i++;
    }
    name[n] = 0;
    if (i < length) {
        i++; // the one character that ended the name
    }
    while (i < length && IsWhite(piece[i])) {
        i++;
    }
    n = 0;
    while (i < length && !IsWhite(piece[i])) {
        if (n < MAX_TOKEN) {
            value[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(piece[i])));
        }
        i++;
    }
    value[n] = 0;

    for (int k = 0; OPTION_TABLE[k].name; k++) {
        if (std::strcmp(OPTION_TABLE[k].name, name) == 0) {
            StoreValueByKind(OPTION_TABLE[k].kind, OptionField(k), value);
            return;
        }
    }
}

} // namespace

void SetCommandOptionDefaults()
{
    Options = CommandOptions{};
    Options.width = 640;
    Options.height = 480;
    Options.bpp = 16;
    Options.alpha = 1;
    Options.hdw = 1;
}

void SetProgramArguments(int argc, char** argv)
{
    args.text.clear();
    args.present = argc > 1;
    for (int i = 1; i < argc; i++) {
        if (i > 1) {
            args.text += ' ';
        }
        args.text += argv[i];
    }
}

int ParseCommandLine()
{
    return ParseArgumentText(args.present ? args.text.c_str() : nullptr);
}

int ParseArgumentText(const char* text)
{
    if (!text) {
        Options.c = 1;
        return 1;
    }
    while (*text == ' ') {
        text++;
    }
    if (*text != '-' && *text != '/') {
        Options.c = 1;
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
        ParseOptionPiece(p, length);
        p += length;
    }
    return 1;
}

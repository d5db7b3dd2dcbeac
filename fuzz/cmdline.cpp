// The command-line parser on arbitrary argument text.
#include "shell/shell.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    SetCommandOptionDefaults();
    ParseArgumentText(text.c_str());
    return 0;
}

// The dialog template reader on arbitrary bytes: it stays inside them and every item it hands
// out carries terminated texts.
#include "gui/gui_local.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    DialogHeader header;
    ReadDialogTemplate(
        bytes.data(), bytes.size(), &header,
        [](const DialogItem* item, void*) {
            if (std::strlen(item->title) >= sizeof item->title || std::strlen(item->className) >= sizeof item->className) {
                std::abort();
            }
            uint32_t code = 0;
            GuiProc proc = nullptr;
            ControlClassOf(item, &code, &proc);
        },
        nullptr);
    return 0;
}

// The MTL reader on arbitrary bytes: every material it reads is registered.
#include "model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    model_fuzz::RunInput([&] { ReadMtlLibrary(data, size); }, size, false);
    return 0;
}

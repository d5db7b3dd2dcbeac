// The 3DS reader on arbitrary bytes, into a live scene.
#include "model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    model_fuzz::RunInput([&] { Read3dsModel(data, size, 1.0f); }, size);
    return 0;
}

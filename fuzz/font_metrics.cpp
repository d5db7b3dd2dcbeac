// The font metrics reader and everything that trusts its numbers: an input is a metrics file
// (its first 2696 bytes, shorter ones too) followed by a text. The fonts are loaded from a scratch
// data folder holding the metrics and a small picture, the text is measured, drawn as quads and
// copied into a texture, and everything is released again.
#include "../tests/models/scene_device.h"

#include "base/base.h"
#include "render/render.h"
#include "text/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// "fontN.bmp": an 8 x 4 24-bit picture of a white cell on black.
void WritePicture(const std::string& path)
{
    std::string b = "BM";
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; i++) {
            b += char((v >> (8 * i)) & 0xFF);
        }
    };
    put(54 + 8 * 4 * 3, 4), put(0, 4), put(54, 4), put(40, 4), put(8, 4), put(4, 4), put(1, 2), put(24, 2);
    put(0, 4), put(8 * 4 * 3, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    for (int i = 0; i < 8 * 4; i++) {
        put(i % 8 < 4 ? 0xFFFFFF : 0, 3);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

std::string Folder()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/kelvo-fuzz-fonts-XXXXXX";
        const char* dir = mkdtemp(pattern);
        path = std::string(dir ? dir : "/tmp") + "/";
        for (int i = 0; i < FONT_COUNT; i++) {
            WritePicture(path + "font" + std::to_string(i) + ".bmp");
        }
        SetDataDirectory(path.c_str());
        std::atexit([] {
            for (int i = 0; i < FONT_COUNT; i++) {
                std::remove((path + "font" + std::to_string(i) + ".bmp").c_str());
                std::remove((path + "font" + std::to_string(i) + ".dat").c_str());
            }
            rmdir(path.c_str());
        });
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string dir = Folder();
    FontMetrics direct = {};
    const size_t metricsSize = ReadFontMetrics(data, size, &direct);
    for (int i = 0; i < FONT_COUNT; i++) {
        std::FILE* f = std::fopen((dir + "font" + std::to_string(i) + ".dat").c_str(), "wb");
        if (!f) {
            return 0;
        }
        std::fwrite(data, 1, metricsSize, f);
        std::fclose(f);
    }
    const std::string text(reinterpret_cast<const char*>(data) + metricsSize, size - metricsSize);

    fixtures::SceneDevice device;
    if (!device.Start(16, 16)) {
        std::abort();
    }
    if (LoadFonts()) {
        const int font = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % FONT_COUNT;
        const int width = TextWidth(text.c_str(), font);
        const int slot = CreateTextureLevel(-1, 0, 8, 8, 16, 4, 0);
        if (slot >= 0) {
            DrawTextToTexture(slot, 0, text.c_str(), width % 11 - 5, FontHeight(font) % 13, INT32_MAX, 0, font);
            DrawTextToTexture(slot, 0, text.c_str(), 0, 8, width, 0, font);
            ReleaseTexture(slot);
        }
        if (BeginScene()) {
            DrawTextQuads(text.c_str(), -3, 10, 0.5f, width, 0xFFFFFF, font);
            EndScene();
        }
    }
    FreeFonts();
    device.Stop();
    return 0;
}

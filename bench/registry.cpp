// The registry file as Kelvo uses it, in a file of its own and in one crowded with what other
// programs keep (a megabyte of keys, long values and types Kelvo does not read): reading a
// value and writing one back, which keeps all of that line for line.
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private config folder holding registry.reg with the given text.
struct RegistryFolder {
    explicit RegistryFolder(const std::string& text)
    {
        char pattern[] = "/tmp/kelvo-bench-registry-XXXXXX";
        if (!mkdtemp(pattern)) {
            return;
        }
        folder = pattern;
        mkdir((folder + "/kelvo").c_str(), 0700);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        std::FILE* f = std::fopen((folder + "/kelvo/registry.reg").c_str(), "wb");
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    ~RegistryFolder()
    {
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    std::string folder;
};

std::string KelvoOwn()
{
    return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n"
           "\"Resolution\"=dword:00000001\n\"Video\"=\"Kelvo Hardware Rasterizer\"\n";
}

// Just under the largest file the registry reads.
std::string Crowded()
{
    std::string text = "Windows Registry Editor Version 5.00\n; kept by other programs\n";
    std::string blob = "hex(b):";
    for (int i = 0; i < 64; i++) {
        blob += i ? ",00" : "00";
    }
    for (int k = 0; text.size() < REGISTRY_MAX_FILE - 4096; k++) {
        text += "[HKEY_CURRENT_USER\\Software\\Other\\Key" + std::to_string(k) + "]\n\"Blob\"=" + blob +
                "\n\"Long\"=\"" + std::string(300, 'v') + "\"\n";
    }
    return text + KelvoOwn().substr(37);
}

void Run(benchmark::State& state, const std::string& text)
{
    RegistryFolder folder(text);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vostrel\\Config", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        state.SkipWithError("no registry key");
        return;
    }
    DWORD value = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(QueryRegistryNumber(key, "Resolution", &value));
        } else {
            value = (value + 1) & 3;
            benchmark::DoNotOptimize(
                RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
        }
    }
    RegCloseKey(key);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_RegistryOwnFile(benchmark::State& state) { Run(state, KelvoOwn()); }
void BM_RegistryCrowdedFile(benchmark::State& state) { Run(state, Crowded()); }

// 0: a read, 1: a write.
BENCHMARK(BM_RegistryOwnFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegistryCrowdedFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

// The default world through the whole device: its flight drawn by the fast loops on one and on
// several threads is the reference walk's, byte for byte; and the one file compiled for AVX2
// shares no code with the others.
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using testing_support::BuildPath;
using testing_support::RunCommand;

namespace {

TEST(DefaultWorld, TheFlightIsTheReferenceWalksByteForByte)
{
    const std::string data = BuildPath("KelvoData");
    if (RunCommand("test -f '" + data + "/levelone.wor'").status != 0) {
        GTEST_SKIP() << "the default world is not built";
    }
    testing_support::ScratchDir dir;
    struct Run {
        const char* name;
        const char* environment;
        int threads;
    };
    const Run runs[] = {{"reference", "KELVO_RASTER=reference", 1}, {"one", "", 1}, {"three", "", 3}};
    for (const Run& run : runs) {
        ASSERT_TRUE(testing_support::MakeDir(dir / run.name));
        // One frame a second from the start: the planet with its clouds and halo, the moon,
        // asteroids and the station, drawing on together.
        testing_support::CommandResult r =
            RunCommand(std::string(run.environment) + " " + BuildPath("kelvo-tool") + " render '" + data +
                       "' --size 256x144 --frames 4 --fps 1 --threads " + std::to_string(run.threads) + " --out " +
                       (dir / run.name) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    for (int frame = 0; frame < 4; frame++) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", frame);
        const std::string reference = testing_support::ReadFile(dir / "reference" + name);
        ASSERT_GT(reference.size(), 1000u) << name;
        EXPECT_EQ(testing_support::ReadFile(dir / "one" + name), reference) << name;
        EXPECT_EQ(testing_support::ReadFile(dir / "three" + name), reference) << name;
    }
}

// An inline function or template instance made in raster_avx2.cpp and kept by the linker in place
// of another file's copy would run AVX2 instructions on processors without them.
TEST(DefaultWorld, TheAvx2FileDefinesNoSharedCode)
{
    testing_support::CommandResult found =
        RunCommand("find '" + std::string(KELVO_BUILD_DIR) + "' -name 'raster_avx2.cpp.o' | head -n 1");
    std::string object = found.output.substr(0, found.output.find('\n'));
    if (object.empty() || !testing_support::HaveProgram("nm")) {
        GTEST_SKIP() << "no object file or no nm";
    }
    testing_support::CommandResult weak = RunCommand("nm -C --defined-only '" + object + "' | grep -E ' [WVu] ' || true");
    EXPECT_EQ(weak.output, "") << object;
    testing_support::CommandResult all = RunCommand("nm -C --defined-only '" + object + "' | grep -c ' T '");
    EXPECT_GT(std::atoi(all.output.c_str()), 3) << "the file's entry points are there";
}

}  // namespace

// kelvo-tool world: the scene summary of a small world, as text and as JSON, and its errors.
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::BuildPath;
using testing_support::HaveProgram;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

std::string Tool() { return BuildPath("kelvo-tool") + " world "; }

class WorldToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testing_support::MakeDir(dir_ / "KelvoData"));
        ASSERT_TRUE(WriteFile(dir_ / "kelvo.cfg", "scalefactor 0.01\n"));
        ASSERT_TRUE(WriteFile(dir_ / "KelvoData/levelone.wor",
                              "sphere(\"ball \"one\"\", none, 4, 100, 0, 0, 50, -1)\n"
                              "sphere(rock, none, 2, 0, 0, 0, 10, -1); changelayer(rock, 3)\n"
                              "backdrop(nosky, 500)\n"  // no pictures: an empty record, not a model
                              "adddynamiclight(lamp, LIGHT_POINT, 1, 0.5, 0.25, 0, 0, 100, 400)\n"
                              "addlightning(storm, LIGHT_POINT, 1, 1, 1, 0, 0, 0, 1000)\n"));
    }

    std::string Data() const { return dir_ / "KelvoData"; }

    ScratchDir dir_;
};

TEST_F(WorldToolTest, PrintsModelsLightsAndTimes)
{
    testing_support::CommandResult r = RunCommand(Tool() + Data());
    ASSERT_EQ(r.status, 0) << r.output;
    // Script order; the settings file beside the data directory sets the scale.
    EXPECT_NE(r.output.find("model ball \"one\": 1 part, 45 vertices, 64 faces, flags 0x0000023b, layer 0, "
                            "centre (1.0000, 0.0000, 0.0000), radius 0.5000\n"
                            "model rock: 1 part, 15 vertices, 16 faces, flags 0x0000023b, layer 3"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("dynamic light lamp: point, colour (1.000, 0.500, 0.250), position (0.0000, 0.0000, "
                            "1.0000), range 4.0000, on\n"
                            "dynamic light storm: point"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(", lightning\n"), std::string::npos);
    EXPECT_NE(r.output.find("2 models, 0 static lights, 2 dynamic lights"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("time: script "), std::string::npos);
}

TEST_F(WorldToolTest, JsonCarriesTheSameSummary)
{
    if (!HaveProgram("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const std::string check =
        "import json, sys; d = json.load(sys.stdin); m = d['models']; l = d['dynamicLights']; "
        "print(len(m), m[0]['name'], m[0]['vertices'], m[1]['layer'], len(l), l[1]['lightning'], "
        "sorted(d['times']))";
    testing_support::CommandResult r = RunCommand(Tool() + Data() + " --json | python3 -c \"" + check + "\"");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "2 ball \"one\" 45 3 2 True ['modelMs', 'scriptMs', 'staticLightingMs', 'textureMs']\n");
}

TEST_F(WorldToolTest, BadArgumentsAndMissingWorlds)
{
    EXPECT_EQ(RunCommand(Tool() + " 2>/dev/null").status, 2);
    EXPECT_EQ(RunCommand(Tool() + Data() + " --fast 2>/dev/null").status, 2);
    EXPECT_EQ(RunCommand(Tool() + Data() + " " + Data() + " 2>/dev/null").status, 2);
    testing_support::CommandResult r = RunCommand(Tool() + (dir_ / "nowhere") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("nowhere/levelone.wor"), std::string::npos) << r.output;
}

TEST(WorldTool, LoadsTheDefaultWorld)
{
    const std::string data = BuildPath("KelvoData");
    struct stat st;
    if (stat((data + "/levelone.wor").c_str(), &st) != 0) {
        GTEST_SKIP() << "the default world has not been built at " << data;
    }
    testing_support::CommandResult r = RunCommand(Tool() + data);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("model ep1: 1 part, 65341 vertices, 129600 faces"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("model stars: 6 parts"), std::string::npos);
}

} // namespace

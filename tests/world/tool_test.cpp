// kelvo-tool world: the scene summary of a small world, as text and as JSON, its bad arguments,
// and damaged worlds reported with the file, the line, the statement and the reason.
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testing_support::BuildPath;
using testing_support::HaveProgram;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs the built tool as a child process through the shell and judges it by its exit status and by
// what it prints. The fixture gives each of its tests a scratch folder with a settings file and a
// KelvoData folder beside it holding a small script; a test that needs another world or another
// setting overwrites those files before it starts the tool. Statements that fail leave the status
// at 0 and appear in the summary, a world or folder that cannot be loaded gives 1, and bad
// arguments give 2. The last test stands outside the fixture and reads the world that was built
// with the program.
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

    // Runs the tool with standard error kept apart. (A pipe opened as a file would wait for a
    // writer for ever; the timeout ends that.)
    testing_support::CommandResult Run(const std::string& args, std::string* errors)
    {
        // The arguments are not quoted, so the shell splits them into words; one string can carry
        // several options, but a path in it must hold no spaces. A run stopped by the timeout
        // returns 124, which no test expects, so it shows up as a wrong status. The error file is
        // written afresh by each run, so errors holds the text of the latest run only.
        testing_support::CommandResult r = RunCommand("timeout 60 " + Tool() + args + " 2>" + (dir_ / "err"));
        *errors = ReadFile(dir_ / "err");
        return r;
    }

    ScratchDir dir_;
};

TEST_F(WorldToolTest, PrintsModelsLightsAndTimesInScriptUnitsWithWorldUnitsInBrackets)
{
    testing_support::CommandResult r = RunCommand(Tool() + Data());
    // The backdrop statement fails in this world, yet the status stays 0.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "units: script units [world units, scalefactor 0.01]");
    // Script order; the settings file beside the data directory sets the scale.
    EXPECT_NE(r.output.find("model ball \"one\": 1 part, 45 vertices, 64 faces, flags 0x0000023b, layer 0, "
                            "centre (100, 0, 0) [1.0000, 0.0000, 0.0000], radius 50 [0.5000]\n"
                            "model rock: 1 part, 15 vertices, 16 faces, flags 0x0000023b, layer 3"),
              std::string::npos)
        << r.output;
    // Both lights are in one search string, so they must follow each other directly and in script
    // order. Position 100 and range 400 become 1 and 4 world units.
    EXPECT_NE(r.output.find("dynamic light lamp: point, colour (1.000, 0.500, 0.250), position (0, 0, 100) "
                            "[0.0000, 0.0000, 1.0000], range 400 [4.0000], on\n"
                            "dynamic light storm: point"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(", lightning\n"), std::string::npos);
    EXPECT_NE(r.output.find("2 models, 0 static lights, 2 dynamic lights"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("time: script "), std::string::npos);
    // The missing picture is named with the suffix of a backdrop face, here s, and not as the
    // script wrote it.
    EXPECT_NE(r.output.find("1 statements failed\n" + Data() +
                            "/levelone.wor:3: backdrop(nosky, 500): no picture named noskys"),
              std::string::npos)
        << r.output;
}

TEST_F(WorldToolTest, JsonCarriesTheSameSummary)
{
    if (!HaveProgram("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // This goes to Python inside double quotes on the shell's command line, so it may use only
    // single quotes itself. Of the times only the sorted key names are printed, since the values
    // differ from run to run.
    const std::string check =
        "import json, sys; d = json.load(sys.stdin); m = d['models']; l = d['dynamicLights']; p = d['problems']; "
        "print(len(m), m[0]['name'], m[0]['vertices'], m[1]['layer'], m[0]['center'], m[0]['centerWorld'], len(l), "
        "l[1]['lightning'], p[0]['line'], p[0]['statement'], d['failedStatements'], sorted(d['times']))";
    // The status of a pipeline is that of its last command, here Python. A tool that failed or
    // printed broken JSON is noticed because json.load then raises an error.
    testing_support::CommandResult r = RunCommand(Tool() + Data() + " --json | python3 -c \"" + check + "\"");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "2 ball \"one\" 45 3 [100, 0, 0] [1, 0, 0] 2 True 3 backdrop(nosky, 500) 1 "
                        "['modelMs', 'scriptMs', 'staticLightingMs', 'textureMs']\n");
}

TEST_F(WorldToolTest, JsonStaysJsonForNumbersBeyondTheFloatsAndForAnyText)
{
    if (!HaveProgram("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // 1e39 is beyond a float: infinite positions and sizes, and NaN made from them. Names and
    // failed statements carry quotes, backslashes and bytes beyond ASCII.
    ASSERT_TRUE(WriteFile(Data() + "/levelone.wor",
                          "sphere(far, none, 4, 1e39, 0, -1e39, 1e39, -1)\n"
                          "adddynamiclight(\"l\\\\\"\", LIGHT_POINT, 1e39, 1, 1, 1e39, 0, 0, 1e39)\n"
                          "offset(\"\xc3\xa9\\t\", 0, 0, 0)\n"));
    // Constants such as NaN and Infinity, which Python would take, are not JSON.
    const std::string check =
        "import json, sys\n"
        "def refuse(c): raise ValueError(c)\n"
        "d = json.loads(sys.stdin.read(), parse_constant=refuse)\n"
        "print(d['models'][0]['center'], d['dynamicLights'][0]['range'], d['problems'][0]['reason'])\n";
    ASSERT_TRUE(WriteFile(dir_ / "check.py", check));
    // Python calls refuse for NaN, Infinity and -Infinity; the exception ends it with a status
    // other than 0, and the next check fails.
    testing_support::CommandResult r = RunCommand(Tool() + Data() + " --json | python3 " + (dir_ / "check.py"));
    ASSERT_EQ(r.status, 0) << r.output;
    // The 24 characters cover the centre and the range, both printed as None because the JSON
    // holds null there. The reason after them is not compared, but reading it requires that the
    // offset of an unknown model was listed as a problem.
    EXPECT_EQ(r.output.substr(0, 24), "[None, None, None] None ") << r.output;
}

// Bad arguments name themselves and exit 2; a data folder that is not there exits 1.
TEST_F(WorldToolTest, BadArgumentsAndMissingFolders)
{
    const std::string data = Data();
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"", 2, "usage: kelvo-tool world DATADIR"},
        {data + " --fast", 2, "kelvo-tool: --fast: no such option"},
        {data + " " + data, 2, ": one data folder only"},
        {data + " --still x.png", 2, "kelvo-tool: --still: needs --eye and --at"},
        {data + " --still x.png --eye 1,2 --at 0,0,0", 2, "kelvo-tool: --eye: needs X,Y,Z in script units"},
        {data + " --still x.png --eye 1,2,3 --at 0,0,nan", 2, "kelvo-tool: --at: needs X,Y,Z"},
        {data + " --still x.png --eye 1,2,3 --at 0,0,0 --size 0x5", 2, "kelvo-tool: --size: needs WIDTHxHEIGHT"},
        {data + " --eye", 2, "kelvo-tool: --eye: needs a value"},
        {dir_ / "nowhere", 1, "kelvo-tool: " + (dir_ / "nowhere") + ": no such data folder"},
    };
    for (const Case& c : cases) {
        std::string errors;
        testing_support::CommandResult r = Run(c.args, &errors);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
        // The usage text is expected only after a misuse of the command line; a missing folder is
        // a well-formed call.
        if (c.status == 2) {
            EXPECT_NE(errors.find("usage: kelvo-tool world"), std::string::npos) << c.args << ": " << errors;
        }
    }
}

// Damaged worlds: what the tool says (on standard error for a world that cannot load, in the
// summary for statements that failed) and how it exits.
TEST_F(WorldToolTest, DamagedWorldsAreReportedWithFileLineStatementAndReason)
{
    const std::string script = Data() + "/levelone.wor";
    const std::string garbageTiff = "II*\0garbage that is no picture";
    const std::string tail(300, '-');
    struct Case {
        const char* what;
        std::string text;       // the script; "" with pipe: a named pipe in its place
        bool pipe;
        int status;
        std::vector<std::string> says;  // on standard error when the status is 1, else in the summary
    } cases[] = {
        {"deleted", "", false, 1, {script + ": no such file"}},
        {"a pipe", "", true, 1, {script + ": not a regular file (a named pipe)"}},
        {"binary", std::string("sphere(a)\nsph\0ere(b)\n", 20), false, 1, {script + ":2: not a text file: byte 0x00"}},
        {"empty", "", false, 1, {script + ": no statement in the script: it is empty"}},
        {"carriage returns only", "\r\r\r\r\r", false, 1, {"no statement in the script: it has only blank lines"}},
        {"comments only", "// a\n/* b\nc(1) */\n", false, 1, {"no statement in the script: it has only comments"}},
        {"no command", "hello world\nsphere\n", false, 1, {"no statement in the script: no line of it names a command"}},
        {"an over-long line",
         "sphere(rock, none, 2, 0, 0, 0, 10, -1) // " + tail + "; changelayer(rock, 9)\nchangelayer(rock, 4)\n", false,
         0,
         {script + ":1: sphere(rock, none, 2, 0, 0, 0, 10, -1) // ---", "longer than 254 characters; the rest of the line",
          "model rock: 1 part, 15 vertices, 16 faces, flags 0x0000023b, layer 4,"}},
        {"a garbage picture",
         "spherevoxel(ep1, ep1, 8, 0, 0, 0, 100, 1, -1)\nsphere(pad, none, 2, 0, 0, 0, 1, -1)\n"
         "placeonsphere(pad, ep1, 0, 0)\nplaceonsphere(pad, ep1, 1, 0)\nchangelayer(ep1, 2)\n",
         false, 0,
         {"4 statements failed (3 of them for want of what an earlier one should have made)\n",
          script + ":1: spherevoxel(ep1, ep1, 8, 0, 0, 0, 100, 1, -1): ep1.tif: ",
          script + ":1: 3 later statements failed with it"}},
        {"unknown commands and missing models",
         "sphere(a, none, 2, 0, 0, 0, 1, -1)\nspere(b)\noffset(nobody, 0, 0, 0)\nchangeflag(a, OBJECT_NONE, 1)\n"
         "loadmodel(rock.3dz)\nloadmodel(nosuch.obj)\nsphere(big, none, 181, 0, 0, 0, 1, -1)\n",
         false, 0,
         {script + ":2: spere(b): no command named \"spere\"",
          script + ":3: offset(nobody, 0, 0, 0): no model named \"nobody\"",
          script + ":4: changeflag(a, OBJECT_NONE, 1): no flag named \"OBJECT_NONE\"",
          script + ":5: loadmodel(rock.3dz): \"rock.3dz\": models are read from .3ds, .flt and .obj files",
          script + ":6: loadmodel(nosuch.obj): nosuch.obj: ",
          script + ":7: sphere(big, none, 181, 0, 0, 0, 1, -1): a sphere has 2 to 180 segments, not 181",
          "5 statements failed, 1 lines or parts of lines not run"}},
    };
    ASSERT_TRUE(WriteFile(Data() + "/ep1.tif", garbageTiff));
    for (const Case& c : cases) {
        // The old script must go first: mkfifo fails on a path that exists, and writing to the
        // pipe left by an earlier case would wait for a reader. For the deleted case this is all
        // the preparation there is, whereas the empty case gets a file of no bytes.
        std::remove(script.c_str());
        if (c.pipe) {
            ASSERT_EQ(mkfifo(script.c_str(), 0600), 0);
        } else if (std::string(c.what) != "deleted") {
            ASSERT_TRUE(WriteFile(script, c.text));
        }
        std::string errors;
        testing_support::CommandResult r = Run(Data(), &errors);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.output << errors;
        const std::string& said = c.status == 1 ? errors : r.output;
        for (const std::string& words : c.says) {
            EXPECT_NE(said.find(words), std::string::npos) << c.what << ": " << said;
        }
        if (c.status == 1) {
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.what << ": one line: " << errors;
        }
    }
}

TEST_F(WorldToolTest, AStatementBeyondTheMemoryBudgetIsLeftOut)
{
    // This replaces the whole settings file, so the fixture's scalefactor is gone too. The first
    // sphere leaves 20 - 11.7 = 8.3 MiB, too little for its twin but enough for the 20 segments of
    // c, which shows that a refused statement does not stop those after it.
    ASSERT_TRUE(WriteFile(dir_ / "kelvo.cfg", "worldmemory 20\n"));
    // A sphere of 180 segments takes 11.7 MiB: the second one does not fit in 20.
    ASSERT_TRUE(WriteFile(Data() + "/levelone.wor",
                          "sphere(a, none, 180, 0, 0, 0, 10, -1)\nsphere(b, none, 180, 0, 0, 0, 10, -1)\n"
                          "sphere(c, none, 20, 0, 0, 0, 10, -1)\n"));
    testing_support::CommandResult r = RunCommand(Tool() + Data());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("model a: "), std::string::npos);
    EXPECT_EQ(r.output.find("model b: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("model c: "), std::string::npos) << "the world loads without the statement";
    EXPECT_NE(r.output.find(":2: sphere(b, none, 180, 0, 0, 0, 10, -1): a sphere of 180 segments needs 11.7 MiB, "
                            "more than the 8.3 MiB left of the world's memory (worldmemory 20)"),
              std::string::npos)
        << r.output;
}

TEST_F(WorldToolTest, AStillFromInsideAnObjectSaysSo)
{
    // The string ends in the eye option so that each run only appends a position. The eye at (100,
    // 0, 10) is 10 units from the centre of the ball of radius 50, so inside it, and about 100
    // from rock, whose radius is 10. The eye at (0, 0, -1000) is outside both. The warning does
    // not change the status.
    const std::string still = Data() + " --still " + (dir_ / "s.png") + " --size 16x16 --at 0,0,0 --eye ";
    std::string errors;
    ASSERT_EQ(Run(still + "100,0,10", &errors).status, 0) << errors;
    EXPECT_NE(errors.find("kelvo-tool: warning: the eye (100, 0, 10) [1.0000, 0.0000, 0.1000] is inside ball \"one\""),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("inside rock"), std::string::npos) << "rock is elsewhere: " << errors;
    ASSERT_EQ(Run(still + "0,0,-1000", &errors).status, 0) << errors;
    EXPECT_EQ(errors.find("warning"), std::string::npos) << errors;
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
    // 180 segments give 181 * 361 = 65341 vertices and 4 * 180 * 180 = 129600 faces. One segment
    // more would give 182 * 363 = 66066 vertices, past what a 16-bit index can reach.
    EXPECT_NE(r.output.find("model ep1: 1 part, 65341 vertices, 129600 faces"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("model stars: 6 parts"), std::string::npos);
    // The leading line end keeps a count such as 10 from matching.
    EXPECT_NE(r.output.find("\n0 statements failed\n"), std::string::npos);
}

} // namespace

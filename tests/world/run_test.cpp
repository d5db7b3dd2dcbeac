// The screen saver itself over damaged worlds, end to end: a copy of the program with a small
// data folder of its own, full screen on SDL's dummy video driver. A run whose world cannot be
// found or loaded ends at once with one line saying why and status 1; one whose statements
// fail runs on and names them on standard error.
#include "testing.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testing_support::BuildPath;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

class DamagedRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string data = BuildPath("KelvoData");
        if (ReadFile(data + "/levelone.wor").empty()) {
            GTEST_SKIP() << "the default world has not been built at " << data;
        }
        // The program finds its data beside itself, so it runs from a copy.
        ASSERT_EQ(RunCommand("cp '" + BuildPath("kelvo") + "' '" + dir_.path() + "/' && mkdir '" + Data() +
                             "' && cp '" + data + "'/font* '" + data + "/BACK.PCX' '" + data + "/cursor.bmp' '" +
                             Data() + "/'")
                      .status,
                  0);
    }

    std::string Data() const { return dir_ / "KelvoData"; }

    // Runs the copy for at most that many seconds, then ends it with SIGTERM as a screen-saver
    // host does (and with SIGKILL should that go unheeded); its status (124 when the SIGTERM
    // ended it) and standard error. A run that fails ends long before.
    testing_support::CommandResult Run(int seconds)
    {
        return RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy XDG_CONFIG_HOME='" +
                          (dir_ / "config") + "' timeout -k 10 " + std::to_string(seconds) + " '" + (dir_ / "kelvo") +
                          "' /s 2>&1 >/dev/null");
    }

    // Long enough for a run to start and load its world on a slow machine.
    static constexpr int RUN_SECONDS = 5;

    ScratchDir dir_;
};

TEST_F(DamagedRunTest, AWorldThatCannotLoadEndsTheRunWithALine)
{
    const std::string script = Data() + "/levelone.wor";
    struct Case {
        const char* what;
        std::string text;
        std::string says;
    } cases[] = {
        {"deleted script", "", "kelvo: " + script + ": no such file\n"},
        {"binary script", std::string("moveplayer(0, 0, 0)\n\x01\x02\x00garbage", 26),
         "kelvo: " + script + ":2: not a text file: byte 0x01\n"},
        {"comments only", "// nothing\n", "kelvo: " + script + ": no statement in the script: it has only comments\n"},
        {"missing data folder", "", "kelvo: " + Data() + ": no such data folder"},
    };
    for (const Case& c : cases) {
        std::remove(script.c_str());
        if (!c.text.empty()) {
            ASSERT_TRUE(WriteFile(script, c.text));
        }
        const bool noFolder = std::string(c.what) == "missing data folder";
        if (noFolder) {
            ASSERT_EQ(std::rename(Data().c_str(), (dir_ / "elsewhere").c_str()), 0);
        }
        testing_support::CommandResult r = Run(60);
        if (noFolder) {
            ASSERT_EQ(std::rename((dir_ / "elsewhere").c_str(), Data().c_str()), 0);
        }
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.substr(0, c.says.size()), c.says) << c.what << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.what << ": " << r.output;
    }
}

TEST_F(DamagedRunTest, FailedStatementsAreNamedAndTheRunGoesOn)
{
    const std::string script = Data() + "/levelone.wor";
    ASSERT_TRUE(WriteFile(Data() + "/ep1.tif", "II*\0no picture at all"));
    ASSERT_TRUE(WriteFile(script, "spherevoxel(ep1, ep1, 8, 0, 0, 0, 100, 1, -1)\n"
                                  "sphere(pad, none, 2, 0, 0, 0, 1, -1)\n"
                                  "placeonsphere(pad, ep1, 0, 0)\n"
                                  "moveplayer(0, 0, -1000) // " + std::string(300, '.') + "; resetplayer()\n"));
    testing_support::CommandResult r = Run(RUN_SECONDS);
    EXPECT_EQ(r.status, 124) << "the run goes on until it is ended: " << r.output;
    const std::vector<std::string> lines = {
        "kelvo: " + script + ":1: spherevoxel(ep1, ep1, 8, 0, 0, 0, 100, 1, -1): ep1.tif: ",
        "kelvo: " + script + ":1: 1 later statement failed with it",
        "kelvo: " + script + ":4: moveplayer(0, 0, -1000) // ...",
        "longer than 254 characters; the rest of the line is ignored\n",
    };
    for (const std::string& line : lines) {
        EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    }
    EXPECT_EQ(r.output.find("kelvo: " + script, r.output.rfind("ignored\n")), std::string::npos)
        << "the problems are told once: " << r.output;
}

// A named pipe in place of the registry file is refused, not waited on: the run starts, draws
// and ends on the SIGTERM.
TEST_F(DamagedRunTest, ARegistryFileThatIsAPipeIsNotWaitedOn)
{
    ASSERT_TRUE(WriteFile(Data() + "/levelone.wor", "sphere(ball, none, 8, 0, 0, 0, 100, -1)\n"));
    ASSERT_EQ(RunCommand("mkdir -p '" + (dir_ / "config/kelvo") + "'").status, 0);
    ASSERT_EQ(mkfifo((dir_ / "config/kelvo/registry.reg").c_str(), 0600), 0);
    testing_support::CommandResult r = Run(RUN_SECONDS);
    EXPECT_EQ(r.status, 124) << "ended by the SIGTERM, not the SIGKILL after it: " << r.output;
}

} // namespace

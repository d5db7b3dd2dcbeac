// Kelvo installed into a folder of the test's own and run by a user who cannot write there:
// by the real XScreenSaver daemon, as a user sets it up (~/.xscreensaver naming the installed
// `kelvo --root`, the daemon activated and deactivated with xscreensaver-command), and full
// screen, where F9 saves a screenshot. As root the programs run as nobody (setpriv): root can
// write anywhere, and XScreenSaver refuses to run as root. Skipped when Xvfb or (as root)
// setpriv is missing, and each case when the programs it drives are.
#include "xvfb_fixture.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace shell_test;
using testing_support::HaveProgram;
using testing_support::RunCommand;

namespace {

constexpr const char* NOBODY = "65534";

class XvfbInstalledTest : public XvfbProgramTest {
protected:
    void SetUp() override
    {
        XvfbProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (geteuid() == 0) {
            if (!HaveProgram("setpriv")) {
                GTEST_SKIP() << "running as root, and without setpriv there is no unprivileged user to run Kelvo";
            }
            asUser = std::string("setpriv --reuid=") + NOBODY + " --regid=" + NOBODY + " --clear-groups ";
        }
        home = scratch / "home";
        // Everything the programs read must be open to them.
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        ASSERT_TRUE(testing_support::MakeDir(home));
    }

    void TearDown() override
    {
        XvfbProgramTest::TearDown();
        if (!programFolder.empty()) {
            chmod(programFolder.c_str(), 0755); // for the scratch folder's removal
        }
    }

    void SkipWithout(std::initializer_list<const char*> programs)
    {
        for (const char* program : programs) {
            if (!HaveProgram(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
    }

    // `make install` with PREFIX=/usr into a folder of the test's own, the program's folder
    // closed to writes as an installed one is to a user, and the home the user's own. The
    // installed kelvo; empty when the install failed.
    std::string Install()
    {
        std::string destdir = scratch / "root";
        testing_support::CommandResult install =
            RunCommand("DESTDIR='" + destdir + "' PREFIX=/usr '" + KELVO_SOURCE_DIR + "/scripts/install-kelvo' '" +
                       KELVO_BUILD_DIR + "' 2>&1");
        EXPECT_EQ(install.status, 0) << install.output;
        programFolder = destdir + "/usr/lib/kelvo";
        if (install.status != 0 || chmod(programFolder.c_str(), 0555) != 0) {
            return "";
        }
        return destdir + "/usr/bin/kelvo";
    }

    // Hands the home to the user the programs run as.
    void OwnHome()
    {
        if (!asUser.empty()) {
            ASSERT_EQ(RunCommand(std::string("chown -R ") + NOBODY + ":" + NOBODY + " '" + home + "'").status, 0);
        }
    }

    // A command run as the daemon's user, in its environment (with the sanitizers' settings,
    // which its hack needs as much as the test's own programs do).
    std::string AsUser(const std::string& command) const
    {
        std::string kept;
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                kept += std::string(name) + "='" + value + "' ";
            }
        }
        return asUser + "env -i PATH=/usr/bin:/bin HOME='" + home + "' DISPLAY=" + display + " " + kept + command;
    }

    // The processes running the installed program.
    int InstalledKelvoRunning(const std::string& program) const
    {
        testing_support::CommandResult r = RunCommand("pgrep -c -f '^" + program + " '");
        return std::atoi(r.output.c_str());
    }

    // Whether the screen shows the default world: a picture of many colours with the planet's
    // oceans in it.
    bool ScreenShowsTheWorld(std::string* why)
    {
        std::vector<uint32_t> screen = Pixels(DefaultRootWindow(x), 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
        if (screen.empty()) {
            *why = "no capture";
            return false;
        }
        size_t ocean = 0;
        for (uint32_t p : screen) {
            int red = static_cast<int>(p >> 16);
            int blue = static_cast<int>(p & 0xFF);
            ocean += blue > red + 40 && blue > 100;
        }
        size_t colours = xvfb::DistinctColours(screen);
        *why = std::to_string(colours) + " colours, " + std::to_string(ocean) + " ocean pixels";
        return colours >= 1000 && ocean >= screen.size() / 100;
    }

    std::string asUser;
    std::string home;
    std::string programFolder;
};

using XvfbXscreensaverTest = XvfbInstalledTest;

} // namespace

TEST_F(XvfbXscreensaverTest, ActivatedItRunsTheInstalledKelvoAndDeactivatedItEndsIt)
{
    SkipWithout({"xscreensaver", "xscreensaver-command"});
    if (IsSkipped()) {
        return;
    }
    std::string kelvo = Install();
    ASSERT_NE(kelvo, "");
    ASSERT_TRUE(testing_support::WriteFile(home + "/.xscreensaver",
                                           "mode:\tone\nselected:\t0\nlock:\tFalse\nfade:\tFalse\nunfade:\tFalse\n"
                                           "splash:\tFalse\ndpmsEnabled:\tFalse\ntimeout:\t1:00:00\n"
                                           "programs:\t\"Kelvo\" " + kelvo + " --root \\n\n"));
    OwnHome();

    Started& daemon = StartCommand(AsUser("xscreensaver -no-splash -verbose"));
    ASSERT_TRUE(WaitUntil([&] { return RunCommand(AsUser("xscreensaver-command -version >/dev/null 2>&1")).status == 0; },
                          PATIENCE_MS, 100))
        << testing_support::ReadFile(daemon.output);

    ASSERT_EQ(RunCommand(AsUser("xscreensaver-command -activate >/dev/null 2>&1")).status, 0);
    std::string why;
    EXPECT_TRUE(WaitUntil([&] { return ScreenShowsTheWorld(&why); }, PATIENCE_MS, 250))
        << why << "\n" << testing_support::ReadFile(daemon.output);
    EXPECT_EQ(InstalledKelvoRunning(kelvo), 1);

    ASSERT_EQ(RunCommand(AsUser("xscreensaver-command -deactivate >/dev/null 2>&1")).status, 0);
    EXPECT_TRUE(WaitUntil([&] { return InstalledKelvoRunning(kelvo) == 0; }, PATIENCE_MS, 100))
        << testing_support::ReadFile(daemon.output);

    RunCommand(AsUser("xscreensaver-command -exit >/dev/null 2>&1"));
    std::string log;
    EXPECT_EQ(Finish(daemon, PATIENCE_MS, &log), 0);
    // The daemon saw its hack run until it stopped it, and nothing else of it: no exit on its
    // own, no crash.
    EXPECT_NE(log.find("forked \"" + kelvo + " --root\""), std::string::npos) << log;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end;
        std::string line = log.substr(start, end - start);
        if (line.find(kelvo) != std::string::npos) {
            EXPECT_TRUE(line.find("forked") != std::string::npos || line.find("killing") != std::string::npos) << line;
        }
        start = end + 1;
    }
}

// An installed program's folder is not the user's to write: F9 saves into ~/Pictures.
TEST_F(XvfbInstalledTest, F9InAnInstalledRunSavesTheScreenshotInThePicturesFolder)
{
    SkipWithout({"xdotool"});
    if (IsSkipped()) {
        return;
    }
    std::string kelvo = Install();
    ASSERT_NE(kelvo, "");
    ASSERT_TRUE(testing_support::MakeDir(home + "/Pictures"));
    OwnHome();
    Xdo("mousemove 320 240");
    Started& run = StartCommand(AsUser(kelvo + " /s"));
    ASSERT_TRUE(WaitForPicture(DefaultRootWindow(x), 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT / 4))
        << testing_support::ReadFile(run.output);
    // In the demo flight any key but Escape ends the run; Escape leaves the demo.
    Xdo("keydown Escape sleep 0.3 keyup Escape");
    ASSERT_TRUE(WaitUntil([&] { return !DemoLabelShown(); })) << testing_support::ReadFile(run.output);
    Xdo("keydown F9 sleep 0.3 keyup F9");
    std::string shot = home + "/Pictures/SShot1.bmp";
    EXPECT_TRUE(WaitUntil([&] { return testing_support::ReadFile(shot).size() == 921654; }, PATIENCE_MS, 100))
        << testing_support::ReadFile(run.output);
    EXPECT_EQ(testing_support::ReadFile(shot).substr(0, 2), "BM");
    EXPECT_NE(access((programFolder + "/SShot1.bmp").c_str(), F_OK), 0);
    ExpectSigtermEndsTheRun(run);
}

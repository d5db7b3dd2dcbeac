// The install and uninstall of a built Kelvo (scripts/install-kelvo, which `make install` and
// `make uninstall` run) into a folder of the test's own.
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::RunCommand;

namespace {

// Runs the script with DESTDIR and PREFIX set for that one command, so a root of /tmp/r puts the
// program link at /tmp/r/usr/local/bin/kelvo. Standard error is merged into the output, which lets
// a failed assertion print what the script complained of. The paths stand in single quotes: spaces
// in them are fine, a quote in them would break the command.
testing_support::CommandResult Install(const std::string& destdir, bool uninstall = false)
{
    return RunCommand("DESTDIR='" + destdir + "' PREFIX=/usr/local '" + KELVO_SOURCE_DIR + "/scripts/install-kelvo' " +
                      (uninstall ? "--uninstall " : "") + "'" + KELVO_BUILD_DIR + "' 2>&1");
}

// Every file and link under the folder, by its path inside it, one a line, sorted.
std::string Files(const std::string& folder)
{
    // "! -type d" keeps the links in bin in the list, which "-type f" would drop. Empty folders
    // and everything in KelvoData go unlisted, so a test that cares about those has to look for
    // them separately.
    return RunCommand("cd '" + folder + "' && find . ! -type d ! -path './usr/local/lib/kelvo/KelvoData/*' | sort").output;
}

} // namespace

TEST(Install, PutsTheProgramItsDataAndTheHostsFilesInPlaceAndUninstallTakesThemAway)
{
    testing_support::ScratchDir root;
    testing_support::CommandResult r = Install(root.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // The whole list is compared, so a file too many fails as surely as one too few.
    EXPECT_EQ(Files(root.path()), "./etc/pam.d/kelvo\n"
                                  "./usr/local/bin/kelvo\n"
                                  "./usr/local/bin/kelvo-tool\n"
                                  "./usr/local/lib/kelvo/kelvo\n"
                                  "./usr/local/lib/kelvo/kelvo-tool\n"
                                  "./usr/local/lib/kelvo/kelvo.cfg\n"
                                  "./usr/local/share/applications/screensavers/kelvo.desktop\n"
                                  "./usr/local/share/man/man1/kelvo-tool.1\n"
                                  "./usr/local/share/man/man6/kelvo.6\n"
                                  "./usr/local/share/xscreensaver/config/kelvo.xml\n");
    std::string lib = root / "usr/local/lib/kelvo";
    // Files leaves the data folder out; this one file, equal byte for byte to the built one,
    // stands for it.
    EXPECT_EQ(RunCommand("cmp '" + lib + "/KelvoData/levelone.wor' '" + KELVO_BUILD_DIR + "/KelvoData/levelone.wor'").status, 0);
    // The links in bin reach the programs, which find their data beside themselves.
    EXPECT_EQ(RunCommand("readlink '" + root.path() + "/usr/local/bin/kelvo'").output, "../lib/kelvo/kelvo\n");
    // Started from / so that the working folder cannot be what leads the tool to its files.
    r = RunCommand("cd / && '" + root.path() + "/usr/local/bin/kelvo-tool' world '" + lib + "/KelvoData' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(RunCommand("env -u DISPLAY '" + root.path() + "/usr/local/bin/kelvo' -help >/dev/null").status, 0);

    std::string desktop = testing_support::ReadFile(root / "usr/local/share/applications/screensavers/kelvo.desktop");
    // The newlines on both sides ask for the whole line: "Exec=kelvo --root -fps" would not match.
    EXPECT_NE(desktop.find("\nExec=kelvo --root\n"), std::string::npos) << desktop;
    std::string xml = testing_support::ReadFile(root / "usr/local/share/xscreensaver/config/kelvo.xml");
    EXPECT_NE(xml.find("<screensaver name=\"kelvo\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<command arg=\"--root\"/>"), std::string::npos) << xml;
    // Comment lines are dropped first, so the two includes must be all that is left, in this
    // order.
    EXPECT_EQ(RunCommand("grep -v '^#' '" + root.path() + "/etc/pam.d/kelvo'").output,
              "@include common-auth\n@include common-account\n");
    if (testing_support::HaveProgram("man")) {
        // The pages render without a warning, and say what the switches are.
        for (const char* page : {"man6/kelvo.6", "man1/kelvo-tool.1"}) {
            std::string path = root.path() + "/usr/local/share/man/" + page;
            // The order of the redirections matters: standard error takes the place of standard
            // output before that is thrown away, so the output holds the warnings alone.
            EXPECT_EQ(RunCommand("MANWIDTH=80 man -l '" + path + "' 2>&1 >/dev/null").output, "") << page;
        }
        r = RunCommand("MANWIDTH=80 man -l '" + root.path() + "/usr/local/share/man/man6/kelvo.6' 2>/dev/null");
        for (const char* word : {"-window-id", "XSCREENSAVER_WINDOW", "SIGTERM", "EXIT STATUS"}) {
            EXPECT_NE(r.output.find(word), std::string::npos) << word;
        }
    }

    // Installing again replaces the program; an uninstall leaves no file and no folder it made.
    ASSERT_EQ(Install(root.path()).status, 0);
    r = Install(root.path(), true);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Files(root.path()), "");
    // This also covers KelvoData, which Files cannot see: a data file left behind would keep its
    // folder in the list. The prefix folders themselves are expected to stay.
    EXPECT_EQ(RunCommand("cd '" + root.path() + "' && find . -mindepth 1 -type d | sort").output, "./usr\n./usr/local\n");
}

TEST(Install, APamFileSomeoneChangedIsNeitherReplacedNorRemoved)
{
    testing_support::ScratchDir root;
    ASSERT_TRUE(testing_support::MakeDir(root / "etc"));
    ASSERT_TRUE(testing_support::MakeDir(root / "etc/pam.d"));
    const std::string own = "auth required pam_unix.so\n";
    // Written before the first install, so the script meets a file that it did not put there
    // itself.
    ASSERT_TRUE(testing_support::WriteFile(root / "etc/pam.d/kelvo", own));
    ASSERT_EQ(Install(root.path()).status, 0);
    EXPECT_EQ(testing_support::ReadFile(root / "etc/pam.d/kelvo"), own);
    ASSERT_EQ(Install(root.path(), true).status, 0);
    EXPECT_EQ(testing_support::ReadFile(root / "etc/pam.d/kelvo"), own);
}

TEST(Install, WithoutABuildItSaysWhatIsMissing)
{
    testing_support::ScratchDir root;
    testing_support::ScratchDir empty;
    // Spelled out because Install always passes the real build folder; here an empty one takes its
    // place.
    testing_support::CommandResult r = RunCommand("DESTDIR='" + root.path() + "' '" + KELVO_SOURCE_DIR +
                                                  "/scripts/install-kelvo' '" + empty.path() + "' 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(empty.path() + "/kelvo is missing"), std::string::npos) << r.output;
    // The script has to find the gap before it copies, or a half-made install would show up here.
    EXPECT_EQ(Files(root.path()), "");
}

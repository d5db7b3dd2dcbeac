// The layer order: every #include "folder/..." under src/ names its own folder or one before it
// in the order the build lays the engine out in (KELVO_FOLDER_ORDER, lowest first); and a folder
// shows the others one public header, its *_local.h headers staying inside it.
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Splits on whitespace; runs of blanks count as one separator, and empty text gives an empty list.
std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Split once, on the first call, and kept in a static so the returned reference stays valid. A
// folder's index in this list is its layer: lower comes first.
const std::vector<std::string>& BuildOrder()
{
    static const std::vector<std::string> order = SplitWords(KELVO_FOLDER_ORDER);
    return order;
}

// The folder of a path under src/: the longest folder of the order it lies in ("platform/win"
// before "platform"), or -1.
int FolderIndex(const std::vector<std::string>& order, const std::string& path)
{
    int best = -1;
    for (size_t i = 0; i < order.size(); i++) {
        const std::string& folder = order[i];
        // The slash is part of the comparison, so "lower/x.h" does not count as lying in "low". A
        // path shorter than the folder name simply compares unequal.
        if (path.compare(0, folder.size() + 1, folder + "/") == 0 &&
            (best < 0 || folder.size() > order[size_t(best)].size())) {
            // With the order low, low/part, the path "low/part/part.h" first matches index 0, then
            // the longer name replaces it with 1.
            best = int(i);
        }
    }
    return best;
}

// One line for every include under root that breaks the order (the file and line, and the edge)
// or reaches into another folder past its public header. Files directly in root (the program
// entry) may include anything.
std::vector<std::string> IncludeFaults(const fs::path& root, const std::vector<std::string>& order)
{
    // Blanks may stand before and after the #. The anchor at the line start keeps a commented-out
    // include from matching, and angle brackets never match, so system headers are ignored.
    static const std::regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> faults;
    std::map<int, std::set<std::string>> shown;  // by folder: its headers included from outside
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
            files.push_back(e.path());
        }
    }
    // Directory iteration has no set order; sorting makes the fault list repeatable, which the
    // tests below need to compare it whole.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        // The generic form uses forward slashes on every platform, as the folder names and the
        // searches for '/' expect.
        const std::string name = fs::relative(file, root).generic_string();
        if (name.find('/') == std::string::npos) {
            continue;
        }
        const int from = FolderIndex(order, name);
        if (from < 0) {
            // Without a layer of its own the file has nothing to compare its includes with, so it
            // gets this single fault and is not read.
            faults.push_back(name + ": its folder has no place in the layer order");
            continue;
        }
        std::ifstream in(file);
        int lineNumber = 0;
        for (std::string line; std::getline(in, line);) {
            lineNumber++;
            std::smatch m;
            if (!std::regex_search(line, m, INCLUDE)) {
                continue;
            }
            const std::string included = m[1];
            const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
            if (included.find('/') == std::string::npos) {
                continue;  // a file beside it, in its own folder
            }
            // This comes before the folder lookup because a path such as "low/../high/high.h"
            // would otherwise be taken as lying in low.
            if (included.find("..") != std::string::npos) {
                faults.push_back(where + "includes " + included + " by a relative path; name it from src/");
                continue;
            }
            // Only a higher index breaks the order. From mid (2), "low/low.h" gives 0 and passes,
            // while "high/high.h" gives 3 and is a fault.
            const int to = FolderIndex(order, included);
            if (to < 0) {
                faults.push_back(where + "includes " + included + ", whose folder has no place in the layer order");
            } else if (to > from) {
                faults.push_back(where + order[size_t(from)] + " includes " + included + ", but " +
                                 order[size_t(to)] + " comes after " + order[size_t(from)] +
                                 " in the layer order");
            }
            // An include that breaks the order is still checked here, so one line can yield two
            // faults: low including "mid/mid_local.h" is both out of order and private.
            if (to >= 0 && to != from) {
                const std::string header = included.substr(order[size_t(to)].size() + 1);
                const std::string suffix = "_local.h";
                // The length test keeps the subtraction from wrapping below zero. For
                // "low_local.h", 11 characters against 8, the comparison starts at position 3.
                if (header.size() > suffix.size() &&
                    header.compare(header.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    faults.push_back(where + "includes " + included + ", which only the files of " +
                                     order[size_t(to)] + " may include");
                } else {
                    // A set, so a header included by many files counts once. Private headers are
                    // left out, having been reported already.
                    shown[to].insert(header);
                }
            }
        }
    }
    // Runs after all files are read, since the headers of one folder may be named by different
    // files. These faults therefore end the list, in layer order.
    for (const auto& [folder, headers] : shown) {
        if (headers.size() > 1) {
            std::string names;
            for (const std::string& h : headers) {
                names += (names.empty() ? "" : ", ") + h;
            }
            faults.push_back(order[size_t(folder)] + ": other folders include " + names +
                             "; a folder shows them one public header");
        }
    }
    return faults;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(Layers, EveryIncludeUnderSrcFollowsTheOrder)
{
    // An empty order would report every file in a folder as unplaced; this stops the test before
    // that.
    ASSERT_GT(BuildOrder().size(), 10u);
    const std::vector<std::string> faults = IncludeFaults(fs::path(KELVO_SOURCE_DIR) / "src", BuildOrder());
    EXPECT_TRUE(faults.empty()) << "under src/:\n" << Joined(faults);
}

// A folder listed twice would keep its first place, because FolderIndex replaces a match only with
// a longer name.
TEST(Layers, EveryFolderOfTheOrderIsThereOnce)
{
    const std::vector<std::string>& order = BuildOrder();
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_TRUE(fs::is_directory(fs::path(KELVO_SOURCE_DIR) / "src" / order[i])) << order[i];
        EXPECT_EQ(std::count(order.begin(), order.end(), order[i]), 1) << order[i];
    }
}

// A small tree of its own, so that the checks are seen to fail where they must.
class IncludeFaultsTest : public ::testing::Test {
protected:
    // The ASSERT leaves only this helper, not the calling test, though the test is still marked as
    // failed.
    void Write(const std::string& name, const std::string& text)
    {
        fs::create_directories((root_ / name).parent_path());
        ASSERT_TRUE(testing_support::WriteFile((root_ / name).string(), text)) << name;
    }

    std::vector<std::string> Faults() { return IncludeFaults(root_, {"low", "low/part", "mid", "high"}); }

    testing_support::ScratchDir scratch_;
    // Members are initialised in declaration order, so scratch_ must stay above root_.
    fs::path root_ = scratch_.path();
};

// Each file passes for its own reason: a file in the root, a system header, a bare local name,
// blanks around the #, and an include inside a comment.
TEST_F(IncludeFaultsTest, IncludesOfTheOwnFolderAndOfEarlierOnesPass)
{
    Write("main.cpp", "#include \"high/high.h\"\n");
    Write("low/low.h", "#pragma once\n#include <cstdint>\n");
    Write("low/part/part.h", "#include \"low/low.h\"\n#include \"part_local.h\"\n");
    Write("mid/mid.cpp", "#include \"mid/mid.h\"\n  #  include \"low/part/part.h\"\n#include \"low/low.h\"\n");
    Write("high/high.cpp", "// #include \"nowhere/at_all.h\" is no include\n#include \"mid/mid.h\"\n");
    EXPECT_TRUE(Faults().empty()) << Joined(Faults());
}

TEST_F(IncludeFaultsTest, AnIncludeOfALaterFolderNamesTheFileTheLineAndTheEdge)
{
    Write("mid/mid.cpp", "#include \"mid/mid.h\"\n\n#include \"high/high.h\"\n");
    Write("low/low.h", "#include \"low/part/part.h\"\n");
    const std::vector<std::string> expected = {
        "low/low.h:1: low includes low/part/part.h, but low/part comes after low in the layer order",
        "mid/mid.cpp:3: mid includes high/high.h, but high comes after mid in the layer order",
    };
    EXPECT_EQ(Faults(), expected);
}

// other.cpp includes a valid header, yet yields only the fault for its own folder.
TEST_F(IncludeFaultsTest, RelativePathsAndUnplacedFoldersAreFaults)
{
    Write("low/low.cpp", "#include \"../high/high.h\"\n#include \"other/other.h\"\n");
    Write("other/other.cpp", "#include \"low/low.h\"\n");
    const std::vector<std::string> expected = {
        "low/low.cpp:1: includes ../high/high.h by a relative path; name it from src/",
        "low/low.cpp:2: includes other/other.h, whose folder has no place in the layer order",
        "other/other.cpp: its folder has no place in the layer order",
    };
    EXPECT_EQ(Faults(), expected);
}

// The includes within low add nothing to its shown headers. Those from mid and high make two,
// low.h and other.h; part.h counts for low/part, which shows just that one.
TEST_F(IncludeFaultsTest, ALocalHeaderStaysInItsFolderAndAFolderShowsOneHeader)
{
    Write("low/low.cpp", "#include \"low/low.h\"\n#include \"low/low_local.h\"\n#include \"low/other.h\"\n");
    Write("mid/mid.cpp", "#include \"low/low.h\"\n#include \"low/low_local.h\"\n");
    Write("high/high.cpp", "#include \"low/other.h\"\n#include \"low/part/part.h\"\n");
    const std::vector<std::string> expected = {
        "mid/mid.cpp:2: includes low/low_local.h, which only the files of low may include",
        "low: other folders include low.h, other.h; a folder shows them one public header",
    };
    EXPECT_EQ(Faults(), expected);
}

} // namespace

// The registry file: what a write leaves on disk, what a read makes of files written by hand
// as regedit writes them, damaged files, and the atomic replacement.
#include "platform/registry/registry.h"

#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Points XDG_CONFIG_HOME at a scratch folder, so the registry code works on a file that belongs to
// the test. A test either lays the file down by hand with WriteRegistry or goes through Create and
// RegSetValueExA, then checks the outcome with Query (what a reader sees) or ReadFile (the bytes
// on disk).
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied because the setenv below may invalidate the pointer getenv returned.
        // hadValue is kept beside it, since an empty string alone could not tell a variable set to
        // nothing from one that was not set.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved = old ? old : "";
        hadValue = old != nullptr;
        setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
        // The folder is named but not made. A test that starts with Create therefore begins with
        // no folder and no file, and the first write has to make both.
        folder = scratch / "kelvo";
        file = folder + "/registry.reg";
    }
    void TearDown() override
    {
        // Restoring an unset variable as an empty one would leave later tests in the same process
        // with a different environment.
        if (hadValue) {
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    void WriteRegistry(const std::string& text)
    {
        // The result is not checked because a test may write the file more than once, and on the
        // second call the folder is already there.
        testing_support::MakeDir(folder);
        // A failed ASSERT in a helper returns from the helper alone: the failure is recorded, but
        // the calling test runs on.
        ASSERT_TRUE(WriteFile(file, text));
    }

    // Opens for reading and turns every error into null, so a missing key and a refused file look
    // alike here. A handle that is returned has to be closed by the caller.
    HKEY Open(const char* path)
    {
        HKEY key = nullptr;
        return RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS ? key : nullptr;
    }

    HKEY Create(const char* path)
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
        // After a failure the test goes on with whatever is in key, which starts as null.
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        return key;
    }

    // The value as type and bytes; type REG_NONE and no bytes when it cannot be read.
    std::pair<DWORD, std::string> Query(const char* path, const char* name)
    {
        HKEY key = Open(path);
        if (!key) {
            return {REG_NONE, ""};
        }
        BYTE data[REGISTRY_MAX_DATA];
        // size goes in as the room in data and comes back as the length of the value, which is
        // what the returned string is cut to.
        DWORD size = sizeof data;
        DWORD type = REG_NONE;
        LONG r = RegQueryValueExA(key, name, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) {
            return {REG_NONE, ""};
        }
        // The explicit length keeps NUL bytes, including a string's terminator. The text "1" thus
        // comes back as two bytes, and the expected strings in the tests count that extra byte
        // too.
        return {type, std::string(reinterpret_cast<char*>(data), size)};
    }

    // Gives the four bytes of a number in the machine's own order, to compare with what Query
    // returns. On a little-endian machine Dword(10) is 0A 00 00 00.
    static std::string Dword(uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }

    ScratchDir scratch;
    std::string folder;
    std::string file;
    std::string saved;
    bool hadValue = false;
};

} // namespace

// Writes two values through the API, compares the whole file, then reads both values back through
// new handles.
TEST_F(RegistryTest, WritesAreRegeditTextThatReadsBack)
{
    HKEY key = Create("Software\\Vostrel\\Config");
    ASSERT_NE(key, nullptr);
    uint32_t resolution = 1;
    ASSERT_EQ(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&resolution), 4), ERROR_SUCCESS);
    // In memory this holds two quotes and one backslash. The file must show each with a backslash
    // in front, so Driver\1 is stored as Driver\\1 and becomes Driver\1 again when read.
    const char video[] = "Primary \"Display\" Driver\\1";
    // sizeof counts the terminating NUL. The file's text does not show it, but the read further
    // down must return it.
    ASSERT_EQ(RegSetValueExA(key, "Video", 0, REG_SZ, reinterpret_cast<const BYTE*>(video), sizeof video),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Comparing the complete text fixes the header, the blank line after it, the order of the
    // values, the eight hex digits and the plain newline used in a new file.
    EXPECT_EQ(ReadFile(file), "Windows Registry Editor Version 5.00\n"
                              "\n"
                              "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n"
                              "\"Resolution\"=dword:00000001\n"
                              "\"Video\"=\"Primary \\\"Display\\\" Driver\\\\1\"\n");
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Resolution"), std::make_pair(REG_DWORD, Dword(1)));
    // Besides the changed case, the key path ends in a backslash, which must not make it a
    // different key.
    EXPECT_EQ(Query("software\\VOSTREL\\config\\", "video"),
              std::make_pair(REG_SZ, std::string(video, sizeof video))) << "names ignore case";
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions; 0700 gives group
    // and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the user's own";
}

// Feeds the reader the older REGEDIT4 header, CRLF line ends, a comment, the default value, a
// continued line and a string given as hex bytes.
TEST_F(RegistryTest, FilesWrittenByHandReadAsRegeditMeansThem)
{
    WriteRegistry("REGEDIT4\r\n"
                  "; a comment\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Vostrel\\Config]\r\n"
                  "\"Resolution\"=dword:00000003\r\n"
                  "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\r\n"
                  "\"Resolution\"=dword:0000000A\r\n"
                  "@=\"default\"\r\n"
                  "\"Blob\"=hex:01,02,\\\r\n"
                  "  03,ff\r\n"
                  "\"Wide\"=hex(1):4b,00,65,00,6c,00,00,00\r\n"
                  "\r\n"
                  "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
                  "\"ScreenSaveUsePassword\"=\"1\"\r\n");
    // The HKEY_LOCAL_MACHINE section has the same subkey and comes first, so a reader that matched
    // on the subkey alone would return 3. Here 0000000A must give 10.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Resolution"), std::make_pair(REG_DWORD, Dword(10)))
        << "another root's value is not the user's";
    // An empty name asks for the key's default value, which the file writes as @. The length 8 is
    // seven letters and the NUL.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", ""), std::make_pair(REG_SZ, std::string("default", 8)));
    // The backslash after "02," joins the next line to this one and its leading blanks are
    // skipped, which gives the four bytes 01 02 03 ff.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Blob"), std::make_pair(REG_BINARY, std::string("\x01\x02\x03\xff", 4)));
    // hex(1) is a string spelled out in 16-bit units, low byte first: 4b,00 is K, 65,00 is e,
    // 6c,00 is l and 00,00 the end. The narrow API returns one byte for each unit, so eight bytes
    // become four.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Wide"), std::make_pair(REG_SZ, std::string("Kel", 4)));
    EXPECT_EQ(Query("Control Panel\\Desktop", "ScreenSaveUsePassword"), std::make_pair(REG_SZ, std::string("1", 2)));
    EXPECT_EQ(Open("Software\\Other"), nullptr);
}

// Checks that a bad line costs no more than its own value, and that reading leaves the file alone,
// both when it is damaged and when it is too large.
TEST_F(RegistryTest, DamagedLinesReadAsMissingAndReadsNeverChangeTheFile)
{
    const std::string text = "Windows Registry Editor Version 5.00\n"
                             "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n"
                             "\"Resolution\"=dword:0000002\n"     // seven digits
                             "\"A\"=dword:0000000g\n"             // not hex
                             "\"B\"=\"no end\n"                   // open quote
                             "\"C\"=hex:01,0\n"                   // half a byte
                             "\"D\"=hex(1:00\n"                   // open bracket
                             "\"E\"dword:00000001\n"              // no '='
                             "\"F\"=\"trailing\" x\n"             // text after the string
                             "\"Video\"=\"still read\"\n"
                             "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config\n" // no ']': whose are the next?
                             "\"G\"=dword:00000001\n"
                             "\x01\x02\xff garbage\n";
    WriteRegistry(text);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // The first seven names sit on damaged lines. G is well formed, but it follows a section
    // header without its closing bracket, so it must not be counted to the Config key above it.
    for (const char* name : {"Resolution", "A", "B", "C", "D", "E", "F", "G"}) {
        EXPECT_EQ(Query("Software\\Vostrel\\Config", name).first, REG_NONE) << name;
    }
    // Video stands after the seven bad lines in the same section, so finding it shows that the
    // reader carried on past them.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Video"), std::make_pair(REG_SZ, std::string("still read", 11)));
    EXPECT_EQ(ReadFile(file), text);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // An equal inode number shows that no rewritten copy was renamed into place, which the equal
    // text alone could not tell.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A file larger than the limit is not read at all, and left alone.
    std::string big = "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n\"Resolution\"=dword:00000002\n";
    // The semicolons alone reach the limit, and the two lines before them take the file past it.
    // The run would read as one comment, so Resolution would be found if the size did not stop the
    // read.
    big.append(REGISTRY_MAX_FILE, ';');
    WriteRegistry(big);
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Resolution").first, REG_NONE);
    EXPECT_EQ(ReadFile(file).size(), big.size());
}

TEST_F(RegistryTest, QueriesReportSizesAndShortBuffers)
{
    HKEY key = Create("Software\\Vostrel\\Config");
    const char video[] = "Primary Display Driver";
    ASSERT_EQ(RegSetValueExA(key, "Video", 0, REG_SZ, reinterpret_cast<const BYTE*>(video), sizeof video),
              ERROR_SUCCESS);
    DWORD size = 0;
    DWORD type = 0;
    // With no buffer the call succeeds and reports the length needed: 22 letters and the NUL make
    // 23.
    EXPECT_EQ(RegQueryValueExA(key, "Video", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof video);
    BYTE small[4];
    // size still holds 23 from the call before. It must be set to the real room, or the call would
    // be told that it may write 23 bytes into four.
    size = sizeof small;
    // A buffer that is too small is an error, yet size still comes back as the full 23, so a
    // caller can make room and ask again.
    EXPECT_EQ(RegQueryValueExA(key, "Video", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof video);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, small, &size), ERROR_FILE_NOT_FOUND);
    uint32_t three = 3;
    // A REG_DWORD must be given with a size of 4; the variable is large enough, but the stated 2
    // is refused.
    EXPECT_EQ(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&three), 2),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    // The root handle serves to open and create keys, but a value cannot be queried on it
    // directly.
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "Video", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
}

// A value's text cannot add lines to the file: what would be a new key and value is kept as
// the value's own bytes.
TEST_F(RegistryTest, LineBreaksInAValueStayInsideIt)
{
    HKEY key = Create("Software\\Vostrel\\Config");
    // Written out raw, the quote after x would close the string and the line break would start a
    // new section, leaving a Desktop key with its password value switched off.
    const char forged[] = "x\"\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:00000000";
    ASSERT_EQ(RegSetValueExA(key, "Video", 0, REG_SZ, reinterpret_cast<const BYTE*>(forged), sizeof forged),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Finding no such key shows that the section header inside the value was not read as a
    // section.
    EXPECT_EQ(Open("Control Panel\\Desktop"), nullptr);
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Video"), std::make_pair(REG_SZ, std::string(forged, sizeof forged)));
}

// Uses inode numbers to tell a replaced file from one rewritten in place, then blocks the
// replacement to see how a write fails.
TEST_F(RegistryTest, AWriteReplacesTheFileWholeOrNotAtAll)
{
    HKEY key = Create("Software\\Vostrel\\Config");
    uint32_t one = 1;
    ASSERT_EQ(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    struct stat first;
    ASSERT_EQ(stat(file.c_str(), &first), 0);
    uint32_t two = 2;
    ASSERT_EQ(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    struct stat second;
    ASSERT_EQ(stat(file.c_str(), &second), 0);
    // When a new file is completed beside the old one and then renamed over it, both exist for a
    // moment, so their inode numbers have to differ. A rewrite in place would keep the number.
    EXPECT_NE(second.st_ino, first.st_ino) << "a new file renamed over the old one";
    // The -A option lists names that begin with a dot as well, so a hidden temporary file would
    // show up here.
    EXPECT_EQ(testing_support::RunCommand("ls -A '" + folder + "'").output, "registry.reg\n") << "no temporary left";
    // Where the file cannot be replaced the write fails and leaves nothing behind.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    ASSERT_TRUE(testing_support::MakeDir(file));
    // A regular file cannot be renamed over a directory, whatever rights the test runs with. The
    // file inside lets the last check see that the directory was not emptied.
    ASSERT_TRUE(WriteFile(file + "/inside", "kept"));
    EXPECT_NE(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    EXPECT_EQ(testing_support::RunCommand("ls -A '" + folder + "'").output, "registry.reg\n");
    EXPECT_EQ(ReadFile(file + "/inside"), "kept");
    RegCloseKey(key);
}

// Follows the choice of folder through its steps: an absolute XDG_CONFIG_HOME, then .config under
// HOME, then failure when neither can be used.
TEST_F(RegistryTest, TheFileLivesUnderTheConfigFolder)
{
    char path[1024];
    ASSERT_EQ(RegistryFilePath(path, sizeof path), 1);
    EXPECT_EQ(std::string(path), file);
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    setenv("XDG_CONFIG_HOME", "relative/place", 1);
    // Copied before HOME is changed, because TearDown puts back XDG_CONFIG_HOME and nothing else.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", scratch.path().c_str(), 1);
    ASSERT_EQ(RegistryFilePath(path, sizeof path), 1);
    EXPECT_EQ(std::string(path), scratch.path() + "/.config/kelvo/registry.reg");
    unsetenv("HOME");
    // XDG_CONFIG_HOME is still the relative path and HOME is gone, so there is no base folder
    // left. The result is 0 and no path relative to the working directory is made up.
    EXPECT_EQ(RegistryFilePath(path, sizeof path), 0);
    EXPECT_EQ(Open("Software\\Vostrel\\Config"), nullptr);
    setenv("HOME", home.c_str(), 1);
}

// What Kelvo does not own is kept: a write changes its own line (or adds its own section) and
// leaves every other byte of the file as it was, whatever the file holds.
TEST_F(RegistryTest, WritesKeepEverythingTheyDoNotOwn)
{
    std::string longValue(5000, 'v');
    std::string manyKeys;
    // A hundred foreign sections stand before Kelvo's key. The last of them, Key99, is read back
    // at the end, which would fail if the reader stopped after a small number of keys.
    for (int i = 0; i < 100; i++) {
        manyKeys += "[HKEY_CURRENT_USER\\Software\\Other\\Key" + std::to_string(i) + "]\r\n\"X\"=dword:00000001\r\n";
    }
    // Mixes forms Kelvo must carry through unread: another root, notes, a very long string, types
    // it does not write, a continued value, a section marked for deletion and a last line without
    // a line end.
    const std::string before = "Windows Registry Editor Version 5.00\r\n"
                               "; the user's own notes\r\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Vostrel\\Config]\r\n"
                               "\"Resolution\"=dword:00000003\r\n" +
                               manyKeys +
                               "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\r\n"
                               "\"Long\"=\"" + longValue + "\"\r\n"
                               "\"Resolution\"=dword:00000001\r\n"
                               "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                               "\"Multi\"=hex(7):41,00,00,00,\\\r\n"
                               "  00,00\r\n"
                               "; a note about the next key\r\n"
                               "\r\n"
                               "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
                               "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
                               "\"Wallpaper\"=\"C:\\\\w.bmp\"";  // no line end at the very end
    WriteRegistry(before);
    HKEY key = Create("Software\\Vostrel\\Config");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ReadFile(file), before) << "opening an existing key writes nothing";
    uint32_t two = 2;
    // The lower-case name must find the existing Resolution line and replace it, not add a second
    // one. The new line takes the caller's spelling.
    ASSERT_EQ(RegSetValueExA(key, "resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    std::string want = before;
    const std::string oldLine = "\"Resolution\"=dword:00000001\r\n";
    // The search text includes the value 1, so it passes over the line in the HKEY_LOCAL_MACHINE
    // section, whose value is 3.
    want.replace(want.find(oldLine), oldLine.size(), "\"resolution\"=dword:00000002\r\n");
    EXPECT_EQ(ReadFile(file), want);
    const char video[] = "Kelvo Hardware Rasterizer";
    ASSERT_EQ(RegSetValueExA(key, "Video", 0, REG_SZ, reinterpret_cast<const BYTE*>(video), sizeof video),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A new value goes after the key's last value, before the note that belongs to what follows.
    want.insert(want.find("; a note about"), "\"Video\"=\"Kelvo Hardware Rasterizer\"\r\n");
    // The last value, Multi, runs over two lines, so the new line must come after its
    // continuation. It also ends in CRLF, as the rest of this file does.
    EXPECT_EQ(ReadFile(file), want);
    key = Create("Software\\Kelvo\\New");
    uint32_t one = 1;
    ASSERT_EQ(RegSetValueExA(key, "A", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // The first CRLF ends the unfinished Wallpaper line, the second makes an empty line, and then
    // the new section follows.
    want += "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvo\\New]\r\n\"A\"=dword:00000001\r\n";
    EXPECT_EQ(ReadFile(file), want);

    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Resolution"), std::make_pair(REG_DWORD, Dword(2)));
    key = Open("Software\\Vostrel\\Config");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Long", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, longValue.size() + 1) << "a value longer than any Kelvo writes is read whole";
    RegCloseKey(key);
    // The type in hex(b) is itself a hexadecimal number, so b is 11. The length is given because
    // the bytes after the first are NUL.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Q"), std::make_pair(DWORD(11), std::string("\1\0\0\0\0\0\0\0", 8)));
    // The six bytes are three 16-bit units, an A and two NULs, which the narrow API returns as
    // three bytes.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Multi"), std::make_pair(REG_MULTI_SZ, std::string("A\0\0", 3)));
    EXPECT_EQ(Query("Software\\Other\\Key99", "X"), std::make_pair(REG_DWORD, Dword(1)));
    // The doubled backslash becomes a single one: eight characters and the NUL make 9. The value
    // was on the last line, which had no line end.
    EXPECT_EQ(Query("Control Panel\\Desktop", "Wallpaper"), std::make_pair(REG_SZ, std::string("C:\\w.bmp", 9)));
    HKEY parent = Open("Software\\Other");
    EXPECT_NE(parent, nullptr) << "a key with keys below it exists";
    RegCloseKey(parent);
}

TEST_F(RegistryTest, APipeInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    testing_support::MakeDir(folder);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // Each of these would wait for a writer forever if the pipe were opened as a file.
    EXPECT_EQ(Open("Software\\Vostrel\\Config"), nullptr);
    HKEY key = nullptr;
    // Opening for reading merely finds no key, but creating one would lead to a write, so it
    // reports that access is denied. The null last argument shows that the disposition is
    // optional.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vostrel\\Config", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_ACCESS_DENIED);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is there is not replaced";
    // A file too large to read is not replaced by a write either.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    std::string big = "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n";
    big.append(REGISTRY_MAX_FILE, ';');
    // The pipe has to be gone by now, since opening a pipe for writing waits for a reader.
    WriteRegistry(big);
    // A write has to keep the rest of the file, which it cannot do without having read it, so the
    // refusal comes as early as the creation of the key.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vostrel\\Config", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(file), big);
}

TEST_F(RegistryTest, NumbersAreReadByTheirType)
{
    WriteRegistry("[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
                  "\"Dword\"=dword:00000030\n"
                  "\"Zero\"=\"0\"\n"
                  "\"One\"=\"1\"\n"
                  "\"Big\"=\"4294967295\"\n"
                  "\"TooBig\"=\"4294967296\"\n"
                  "\"Word\"=\"yes\"\n"
                  "\"Signed\"=\"-1\"\n"
                  "\"Empty\"=\"\"\n"
                  "\"Expand\"=hex(2):37,00,00,00\n"
                  "\"Binary\"=hex:01,00,00,00\n");
    HKEY key = Open("Control Panel\\Desktop");
    ASSERT_NE(key, nullptr);
    // value is what the output must hold after the call. Since 99 is put there beforehand, an
    // expected 99 means that a failed call left it untouched.
    struct Case {
        const char* name;
        LONG result;
        DWORD value;
    };
    // A number may be a dword or a string of decimal digits. 4294967295 still fits in 32 bits,
    // while 4294967296 is one too many and must not wrap to 0, nor -1 to the largest number.
    // Expand holds the character 7 in an expandable string. Binary is refused although its four
    // bytes could pass for 1.
    const Case cases[] = {
        {"Dword", ERROR_SUCCESS, 0x30},          {"Zero", ERROR_SUCCESS, 0},
        {"One", ERROR_SUCCESS, 1},               {"Big", ERROR_SUCCESS, 4294967295u},
        {"TooBig", ERROR_INVALID_DATA, 99},      {"Word", ERROR_INVALID_DATA, 99},
        {"Signed", ERROR_INVALID_DATA, 99},      {"Empty", ERROR_INVALID_DATA, 99},
        {"Expand", ERROR_SUCCESS, 7},            {"Binary", ERROR_INVALID_DATA, 99},
        {"Missing", ERROR_FILE_NOT_FOUND, 99},
    };
    for (const Case& c : cases) {
        DWORD value = 99;
        EXPECT_EQ(QueryRegistryNumber(key, c.name, &value), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    RegCloseKey(key);
}

// A name with a NUL byte in it is no name Kelvo writes, however it begins: a write leaves its
// line and adds Kelvo's own.
TEST_F(RegistryTest, ANameWithANulByteIsSomebodyElses)
{
    using namespace std::string_literals;
    const std::string section = "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n";
    // The s suffix makes a std::string that keeps the bytes after the NUL; a plain literal would
    // end at Resolution.
    const std::string other = "\"Resolution\0x\"=dword:00000007\n"s;
    WriteRegistry(section + other);
    // A reader that compared the name as a C string would stop at the NUL and return 7 here.
    EXPECT_EQ(Query("Software\\Vostrel\\Config", "Resolution").first, REG_NONE);
    HKEY key = Create("Software\\Vostrel\\Config");
    uint32_t one = 1;
    ASSERT_EQ(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // The new line stands directly under the section header, ahead of the foreign line, which
    // therefore does not count as the key's last value.
    EXPECT_EQ(ReadFile(file), section + "\"Resolution\"=dword:00000001\n" + other);
}

// A value that goes on after a backslash at the very end of the file would take in a line
// written after it: a write ends it with an empty line first.
TEST_F(RegistryTest, AValueLeftGoingOnAtTheEndDoesNotSwallowAWrite)
{
    // The two endings differ in whether a line end follows the backslash. In both, the next line
    // written would be taken as more hex digits.
    for (const std::string& last : {std::string("\"Blob\"=hex:01,\\"), std::string("\"Blob\"=hex:01,\\\r\n")}) {
        const std::string before = "[HKEY_CURRENT_USER\\Software\\Vostrel\\Config]\n" + last;
        WriteRegistry(before);
        HKEY key = Create("Software\\Vostrel\\Config");
        uint32_t two = 2;
        ASSERT_EQ(RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(Query("Software\\Vostrel\\Config", "Resolution"), std::make_pair(REG_DWORD, Dword(2))) << last;
        // Searching backwards from position 0 can match at the start alone, so a result of 0 means
        // that the file begins with the old text.
        EXPECT_EQ(ReadFile(file).rfind(before, 0), 0u) << "the old text stays as it was";
        ASSERT_EQ(std::remove(file.c_str()), 0);
    }
}

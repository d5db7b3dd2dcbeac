#include "images/images.h"

#include "base/base.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::MakeDir;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// A scratch data directory, made current for the data file functions.
class DataFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        data_ = dir_ / "KelvoData";
        MakeDir(data_);
        SetDataDirectory(data_.c_str());
    }
    void TearDown() override { SetDataDirectory(nullptr); }
    void Put(const std::string& name, const std::string& bytes) { WriteFile(data_ + "/" + name, bytes); }

    // Every line DataFileReadLine gives for the file, with its results.
    std::vector<std::pair<int, std::string>> Lines(const char* name, int size = 255)
    {
        std::vector<std::pair<int, std::string>> out;
        int h = DataFileOpen(name);
        EXPECT_GE(h, 0);
        std::vector<char> buf(static_cast<size_t>(size));
        while (DataFileAtEnd(h) == 0) {
            int n = DataFileReadLine(h, buf.data(), size);
            out.emplace_back(n, std::string(buf.data()));
        }
        EXPECT_EQ(DataFileClose(h), 0);
        return out;
    }

    ScratchDir dir_;
    std::string data_;
};

using LineList = std::vector<std::pair<int, std::string>>;

} // namespace

TEST_F(DataFiles, LineEnds)
{
    Put("crlf.txt", "one\r\ntwo\r\n\r\nlast");
    Put("lf.txt", "one\ntwo\n\nlast");
    LineList want = {{3, "one"}, {3, "two"}, {0, ""}, {4, "last"}};
    EXPECT_EQ(Lines("crlf.txt"), want);
    EXPECT_EQ(Lines("lf.txt"), want);

    Put("cr.txt", "a\rb\n");
    EXPECT_EQ(Lines("cr.txt"), (LineList{{3, "a\rb"}}));

    Put("empty.txt", "");
    int h = DataFileOpen("empty.txt");
    EXPECT_EQ(DataFileAtEnd(h), 1);
    char buf[16];
    EXPECT_EQ(DataFileReadLine(h, buf, sizeof buf), 0);
    EXPECT_EQ(DataFileReadByte(h), 0);
    DataFileClose(h);
}

TEST_F(DataFiles, LongLineIsCutAndItsRestSkipped)
{
    // The tail of a long line is never a line of its own, however long it is, with either line
    // end, and also when the file ends inside it.
    Put("long.txt", std::string(300, 'x') + "\nnext\n" + std::string(254, 'y') + "\r\n" + std::string(600, 'z') +
                        "v 1 2 3\r\nlast\n" + std::string(1000, 'w'));
    LineList lines = Lines("long.txt");
    LineList want = {{255, std::string(254, 'x')}, {4, "next"},  {254, std::string(254, 'y')},
                     {255, std::string(254, 'z')}, {4, "last"}, {255, std::string(254, 'w')}};
    EXPECT_EQ(lines, want);
}

TEST_F(DataFiles, NamedPipeIsRefusedWithoutWaiting)
{
    // Opening a pipe that has no writer blocks unless it is refused before it is waited on.
    ASSERT_EQ(mkfifo((data_ + "/pipe.wor").c_str(), 0600), 0);
    ClearFailure();
    EXPECT_LT(DataFileOpen("pipe.wor"), 0);
    EXPECT_STREQ(FailureReason(), "not a regular file (a named pipe)");
    size_t size = 1;
    EXPECT_EQ(DataFileMap("pipe.wor", 1000, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(DataFileReadAll("PIPE.WOR", 1000, &size), nullptr);
    // A name that is not there leaves its words to the caller, which knows what it looked for.
    ClearFailure();
    EXPECT_LT(DataFileOpen("nosuch.wor"), 0);
    EXPECT_STREQ(FailureReason(), "");
}

TEST_F(DataFiles, BytesFloatsAndSeeks)
{
    Put("bin", std::string("\x00\x00\x80\x3f\xff\x07", 6));
    int h = DataFileOpen("bin");
    ASSERT_GE(h, 0);
    EXPECT_EQ(DataFileReadFloat(h), 1.0f);
    EXPECT_EQ(DataFileReadByte(h), 255);
    EXPECT_EQ(DataFileSeek(h, 0, 2), 6);
    EXPECT_EQ(DataFileAtEnd(h), 1);
    EXPECT_EQ(DataFileSeek(h, -1, 1), 5);
    EXPECT_EQ(DataFileAtEnd(h), 0);
    EXPECT_EQ(DataFileReadByte(h), 7);
    EXPECT_EQ(DataFileReadByte(h), 0);
    EXPECT_EQ(DataFileSeek(h, 2, 0), 2);
    EXPECT_EQ(DataFileReadByte(h), 0x80);
    EXPECT_EQ(DataFileSeek(h, -100, 1), -1);
    char buf[8];
    EXPECT_EQ(DataFileSeek(h, 0, 0), 0);
    EXPECT_EQ(DataFileRead(h, buf, 8), 6);
    EXPECT_EQ(DataFileRead(h, buf, 8), 0);
    EXPECT_EQ(DataFileClose(h), 0);
    // A closed handle is not open any more.
    EXPECT_EQ(DataFileClose(h), -1);
    EXPECT_EQ(DataFileAtEnd(h), -1);
    EXPECT_EQ(DataFileSeek(h, 0, 0), -1);
    EXPECT_EQ(DataFileRead(h, buf, 1), -1);
    EXPECT_EQ(DataFileAtEnd(-1), -1);
    EXPECT_EQ(DataFileAtEnd(1000), -1);
}

TEST_F(DataFiles, LargeReadsAndSeeksAcrossTheReadAhead)
{
    std::string big(200000, 0);
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = static_cast<char>(i * 7 + i / 256);
    }
    Put("big.bin", big);
    size_t size = 0;
    uint8_t* all = DataFileReadAll("big.bin", 1 << 20, &size);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(size, big.size());
    EXPECT_EQ(std::memcmp(all, big.data(), size), 0);
    MemFree(all);
    EXPECT_EQ(DataFileReadAll("big.bin", 1000, &size), nullptr); // beyond the caller's limit

    // Mapped, the same bytes and the same refusals; an empty file is a file of no bytes.
    const uint8_t* mapped = DataFileMap("BIG.bin", 1 << 20, &size);
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(size, big.size());
    EXPECT_EQ(std::memcmp(mapped, big.data(), size), 0);
    DataFileUnmap(mapped, size);
    Put("empty.bin", "");
    mapped = DataFileMap("empty.bin", 1000, &size);
    EXPECT_NE(mapped, nullptr);
    EXPECT_EQ(size, 0u);
    DataFileUnmap(mapped, size);
    for (const char* refused : {"big.bin", "missing.bin", "../big.bin"}) {
        EXPECT_EQ(DataFileMap(refused, 1000, &size), nullptr) << refused;
        EXPECT_EQ(size, 0u) << refused;
    }

    int h = DataFileOpen("big.bin");
    EXPECT_EQ(DataFileReadByte(h), static_cast<uint8_t>(big[0]));
    EXPECT_EQ(DataFileSeek(h, 150000, 0), 150000);
    EXPECT_EQ(DataFileReadByte(h), static_cast<uint8_t>(big[150000]));
    EXPECT_EQ(DataFileSeek(h, 10, 0), 10);
    EXPECT_EQ(DataFileReadByte(h), static_cast<uint8_t>(big[10]));
    DataFileClose(h);
}

TEST_F(DataFiles, NamesResolveCaseInsensitivelyInsideTheDataDirectory)
{
    MakeDir(data_ + "/Models");
    Put("Models/Ship.OBJ", "ship");
    Put("levelone.wor", "world");
    WriteFile(dir_ / "secret.txt", "outside");

    struct Case {
        const char* name;
        int exists;
    } cases[] = {
        {"levelone.wor", 1},     {"LEVELONE.WOR", 1},      {"models\\ship.obj", 1},
        {"MODELS/SHIP.obj", 1},  {".\\models\\ship.obj", 1}, {"/levelone.wor", 1},
        {"..\\secret.txt", 0},   {"../secret.txt", 0},     {"models/../levelone.wor", 0},
        {"nosuch.wor", 0},       {"", 0},                  {"models", 1},
        {"levelone.wor/x", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DataFileExists(c.name), c.exists) << c.name;
    }
    EXPECT_LT(DataFileOpen("../secret.txt"), 0);
    EXPECT_LT(DataFileOpen("models"), 0); // a folder is not a readable file
    int h = DataFileOpen("MODELS\\SHIP.OBJ");
    ASSERT_GE(h, 0);
    char buf[8];
    EXPECT_EQ(DataFileReadLine(h, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ship");
    DataFileClose(h);

    // Names longer than the 247 characters the path buffer leaves are missing.
    std::string longName(248, 'a');
    Put(longName.substr(0, 200), "x");
    EXPECT_EQ(DataFileExists(longName.c_str()), 0);
}

// A folder listed once serves every later lookup until the folder changes: names added after
// it was listed are found, and among case-insensitive namesakes the first in byte order wins.
TEST_F(DataFiles, ListedFoldersFollowTheirChanges)
{
    Put("Rock.PPM", "a");
    Put("ROCK.ppm", "b");
    char path[4096];
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(ResolveDataFileName("rock.ppm", path, sizeof path)) << round;
        EXPECT_EQ(std::string(path), data_ + "/ROCK.ppm") << round;
        EXPECT_EQ(DataFileExists("nosuch.ppm"), 0) << round;
        if (round == 0) {
            usleep(200'000); // the second round runs on a listing old enough to be kept
        }
    }
    EXPECT_EQ(DataFileExists("later.TGA"), 0);
    Put("Later.tga", "c");
    EXPECT_EQ(DataFileExists("later.TGA"), 1);
    unlink((data_ + "/ROCK.ppm").c_str());
    ASSERT_TRUE(ResolveDataFileName("rock.ppm", path, sizeof path));
    EXPECT_EQ(std::string(path), data_ + "/Rock.PPM");
}

TEST_F(DataFiles, DefaultDirectoryIsKelvoDataUnderTheCurrentFolder)
{
    SetDataDirectory(nullptr);
    EXPECT_STREQ(GetDataDirectory(), "./KelvoData/");
    Put("here.txt", "1");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(DataFileExists("here.txt"), 1);
    EXPECT_EQ(DataFileExists("kelvodata/here.txt"), 0);
    ASSERT_EQ(chdir(old), 0);
}

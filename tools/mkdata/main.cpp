// kelvo-mkdata OUTDIR: writes OUTDIR/KelvoData/ and OUTDIR/kelvo.cfg, the same bytes on every
// run. The world script is written last, so its presence means the whole directory is there.
#include "mkdata.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

bool MakeDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return true;
        }
    }
    std::fprintf(stderr, "kelvo-mkdata: %s: cannot create the folder: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: kelvo-mkdata OUTDIR\n");
        return 2;
    }
    std::string top = argv[1];
    DataWriter out;
    out.directory = top + "/KelvoData";
    if (!MakeDirectory(top) || !MakeDirectory(out.directory)) {
        return 1;
    }
    WritePlanet(out);
    WriteSky(out);
    WriteModels(out);
    WriteGround(out);
    if (!WriteFonts(out)) {
        return 1;
    }
    std::string settings = RenderSettingsText();
    if (!out.ok || settings.empty() || !WriteOutputFile(top + "/kelvo.cfg", settings)) {
        return 1;
    }
    out.RemoveOthers();
    WriteWorldScript(out);
    if (!out.ok) {
        return 1;
    }
    std::printf("kelvo-mkdata: %zu bytes of data in %s\n", out.totalBytes, out.directory.c_str());
    return 0;
}

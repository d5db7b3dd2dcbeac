// Decode throughput of a 2048 x 2048 picture in every format and compression the readers
// take, in megapixels per second, in memory and (Fit/) into a surface of half the size, which
// the rows reach box-filtered. The files are written once per run by ImageMagick, netpbm and
// libtiff (formats whose writer is missing are left out) into a scratch folder.
//
// With the tool's decode subcommand at hand, the same files are also decoded by whole
// processes side by side: "kelvo-tool decode FILE /dev/null" against "convert FILE ppm:-".
#include "images/images.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SIDE = 2048;

enum Decoder { BMP, PCX, TGA, PPM, SGI, TIFF, IFF, TDF };

struct BenchFile {
    const char* name;     // also the file name, with its extension
    bool palette;         // written from the 200-colour source
    const char* writer;   // shell command, IN and OUT replaced
    Decoder decoder;
};

const BenchFile FILES[] = {
    {"bmp24.bmp", false, "convert IN BMP3:OUT", BMP},
    {"bmp8.bmp", true, "convert IN -type Palette -compress None BMP3:OUT", BMP},
    {"bmp8rle.bmp", true, "convert IN -type Palette BMP3:OUT", BMP},
    {"pcx.pcx", false, "convert IN PCX:OUT", PCX},
    {"tga.tga", false, "convert IN -compress None TGA:OUT", TGA},
    {"tgarle.tga", false, "convert IN -compress RLE TGA:OUT", TGA},
    {"tgamap.tga", true, "convert IN -type Palette TGA:OUT", TGA},
    {"p6.ppm", false, "cp IN OUT", PPM},
    {"p3.ppm", false, "pnmtoplainpnm IN > OUT", PPM},
    {"sgi.rgb", false, "convert IN -compress None SGI:OUT", SGI},
    {"sgirle.rgb", false, "convert IN -compress RLE SGI:OUT", SGI},
    {"tiff.tif", false, "convert IN -compress None TIFF:OUT", TIFF},
    {"tifflzw.tif", false, "convert IN -compress LZW TIFF:OUT", TIFF},
    {"tiffpackbits.tif", false, "convert IN -compress RLE TIFF:OUT", TIFF},
    {"tiffmaplzw.tif", true, "convert IN -type Palette -compress LZW TIFF:OUT", TIFF},
    {"tiffzip.tif", false, "convert IN -compress Zip TIFF:OUT", TIFF},
    {"tiffzippredictor.tif", false, "convert IN -compress None TIFF:OUT.in && tiffcp -c zip:2 OUT.in OUT", TIFF},
    {"tifffillorder.tif", false, "convert IN -compress None TIFF:OUT.in && tiffcp -f lsb2msb -c lzw OUT.in OUT", TIFF},
    {"tiffrgba.tif", false, "convert IN \\( +clone -colorspace gray \\) -compose CopyOpacity -composite -compress LZW TIFF:OUT", TIFF},
    {"tiffgrey.tif", false, "convert IN -colorspace gray -compress LZW TIFF:OUT", TIFF},
    {"tga32rle.tga", false, "convert IN \\( +clone -colorspace gray \\) -compose CopyOpacity -composite -compress RLE TGA:OUT", TGA},
    {"bmp32.bmp", false, "convert IN \\( +clone -colorspace gray \\) -compose CopyOpacity -composite BMP:OUT", BMP},
    {"bmp16.bmp", false, "convert IN -define bmp:subtype=RGB565 BMP:OUT", BMP},
    {"pcx8.pcx", true, "convert IN -type Palette PCX:OUT", PCX},
    {"p5.pgm", false, "ppmtopgm IN > OUT", PPM},
    {"p6wide.ppm", false, "pamdepth 65535 IN > OUT", PPM},
    {"ilbm.lbm", true, "ppmtoilbm -maxplanes 8 IN > OUT", IFF},
    {"ilbmdeep.lbm", false, "ppmtoilbm IN > OUT", IFF},
    {"rgb565.3df", false, "", TDF},
};

// Set once by the first benchmark that needs the files.
struct BenchData {
    std::string folder;
    bool made = false;
} BenchFiles;

uint32_t Hash(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

// A picture with smooth areas and noisy ones, so that run-length and dictionary coders meet
// both.
std::string SourcePpm(bool palette)
{
    std::string ppm = "P6\n" + std::to_string(SIDE) + " " + std::to_string(SIDE) + "\n255\n";
    ppm.reserve(ppm.size() + static_cast<size_t>(SIDE) * SIDE * 3);
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            uint32_t c;
            if (((x >> 6) + (y >> 6)) % 3 == 0) {
                c = Hash(static_cast<uint32_t>(y * SIDE + x));
            } else {
                c = (static_cast<uint32_t>(x / 8) << 16) | (static_cast<uint32_t>(y / 8) << 8) | ((x + y) / 16 & 0xff);
            }
            if (palette) {
                c = Hash(c % 200);
            }
            ppm.push_back(static_cast<char>(c >> 16));
            ppm.push_back(static_cast<char>(c >> 8));
            ppm.push_back(static_cast<char>(c));
        }
    }
    return ppm;
}

// rgb565 texels of the source picture, with every level down to 1 x 1 (each level a copy of
// the top-left part of the one above; the decoder does not care).
std::string Source3df(const std::string& ppm)
{
    std::string out = "3df v1.1\nrgb565\nlod range: 1 " + std::to_string(SIDE) + "\naspect ratio: 1 1\n";
    const char* pixels = ppm.data() + ppm.size() - static_cast<size_t>(SIDE) * SIDE * 3;
    for (int side = SIDE; side >= 1; side /= 2) {
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(pixels) + (static_cast<size_t>(y) * SIDE + x) * 3;
                uint16_t t = static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
                out.push_back(static_cast<char>(t >> 8));
                out.push_back(static_cast<char>(t));
            }
        }
    }
    return out;
}

bool WriteWhole(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string ReadWhole(const std::string& path)
{
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            out.append(buf, n);
        }
        std::fclose(f);
    }
    return out;
}

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

void MakeFiles()
{
    if (BenchFiles.made) {
        return;
    }
    BenchFiles.made = true;
    char pattern[] = "/tmp/kelvo-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        return;
    }
    BenchFiles.folder = pattern;
    std::string truePpm = SourcePpm(false);
    WriteWhole(BenchFiles.folder + "/source.ppm", truePpm);
    WriteWhole(BenchFiles.folder + "/palette.ppm", SourcePpm(true));
    WriteWhole(BenchFiles.folder + "/rgb565.3df", Source3df(truePpm));
    for (const BenchFile& f : FILES) {
        if (!*f.writer) {
            continue;
        }
        std::string in = BenchFiles.folder + (f.palette ? "/palette.ppm" : "/source.ppm");
        std::string command = Replace(Replace(f.writer, "IN", "'" + in + "'"), "OUT", "'" + BenchFiles.folder + "/" + f.name + "'");
        if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
            std::remove((BenchFiles.folder + "/" + f.name).c_str());
        }
    }
}

void RemoveFiles()
{
    if (!BenchFiles.folder.empty()) {
        std::system(("rm -rf '" + BenchFiles.folder + "'").c_str());
    }
}

int DecodeOnce(Decoder d, const std::string& file)
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
    ImageLimits limits = {SIDE, SIDE, nullptr, nullptr};
    DecodedImage image{};
    DibImage* dib = nullptr;
    int ok = 0;
    switch (d) {
    case BMP: ok = DecodeBmp(data, file.size(), &limits, &dib); break;
    case IFF: ok = DecodeIff(data, file.size(), &limits, &dib); break;
    case PCX: ok = DecodePcx(data, file.size(), &limits, &image); break;
    case TGA: ok = DecodeTga(data, file.size(), &limits, &image); break;
    case PPM: ok = DecodePpm(data, file.size(), &limits, &image); break;
    case SGI: ok = DecodeSgi(data, file.size(), &limits, &image); break;
    case TIFF: ok = DecodeTiff(data, file.size(), &limits, &image); break;
    case TDF: {
        Header3df h;
        Level3df levels[9];
        ok = Parse3dfHeader(data, file.size(), &limits, &h) && Plan3dfLevels(&h, file.size(), 1, 1, levels) == 1;
        if (ok) {
            image.rgb = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(h.width) * h.height * 3));
            Decode3dfLevel(data, file.size(), &h, &levels[0], image.rgb);
        }
        break;
    }
    }
    benchmark::DoNotOptimize(image.rgb);
    benchmark::DoNotOptimize(dib);
    MemFree(image.rgb);
    MemFree(dib);
    return ok;
}

void BM_Decode(benchmark::State& state, const BenchFile* f)
{
    MakeFiles();
    std::string file = ReadWhole(BenchFiles.folder + "/" + f->name);
    if (file.empty()) {
        state.SkipWithError("writer missing");
        return;
    }
    for (auto _ : state) {
        if (!DecodeOnce(f->decoder, file)) {
            state.SkipWithError("refused");
            return;
        }
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(SIDE) * SIDE / 1e6 * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// The texture readers' path for a picture larger than the device takes: rows into a 1024 x 1024
// surface of 32-bit pixels, box-filtered down on the way.
bool LockBenchSurface(void* context, PixelTarget* target)
{
    std::vector<uint8_t>* pixels = static_cast<std::vector<uint8_t>*>(context);
    pixels->resize(1024 * 1024 * 4);
    *target = PixelTarget{pixels->data(), 1024 * 4, 1024, 1024, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    return true;
}

void BM_Fit(benchmark::State& state, const BenchFile* f)
{
    MakeFiles();
    std::string file = ReadWhole(BenchFiles.folder + "/" + f->name);
    RowDecoder decoders[] = {DecodeBmpRows, DecodePcxRows, DecodeTgaRows, DecodePpmRows,
                             DecodeSgiRows, DecodeTiffRows, DecodeIffRows, nullptr};
    if (file.empty() || !decoders[f->decoder]) {
        state.SkipWithError("writer missing");
        return;
    }
    std::vector<uint8_t> pixels;
    ImageLimits limits = {SIDE, SIDE, nullptr, nullptr};
    for (auto _ : state) {
        PictureRows rows = MEMORY_ROWS;
        rows.lockSurface = LockBenchSurface;
        rows.context = &pixels;
        rows.colorKey = COLOR_KEY_NONE;
        rows.fitWidth = 1024;
        rows.fitHeight = 1024;
        if (!decoders[f->decoder](reinterpret_cast<const uint8_t*>(file.data()), file.size(), &limits, &rows)) {
            state.SkipWithError("refused");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(SIDE) * SIDE / 1e6 * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

std::string ToolPath()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return "";
    }
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../kelvo-tool";
}

// Milliseconds a shell command takes on the wall clock, or -1 when it fails.
double TimeCommand(const std::string& command)
{
    auto start = std::chrono::steady_clock::now();
    int status = std::system((command + " 2>/dev/null").c_str());
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return status == 0 ? took.count() : -1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

constexpr int ROUNDS = 15;
constexpr int WARM_UP_ROUNDS = 3;

// Whole processes side by side: each round runs "kelvo-tool decode FILE /dev/null" and then
// "convert FILE ppm:- > /dev/null", so that a change in the machine's load falls on both. The
// time is the tool's; the counters are the medians of both and their ratio.
//
// Uncounted rounds of both programs come first. Besides the page cache, the first runs of the
// tool after the files were made pay for fresh memory: the writers have just given back
// hundreds of megabytes, which a hypervisor that takes freed memory back must provide again on
// first touch, and the tool's 2 MB pages are the blocks it takes back first. Every benchmark
// gets the rounds the first one needs, so the first is measured like the rest.
void BM_Process(benchmark::State& state, const BenchFile* f)
{
    MakeFiles();
    std::string path = BenchFiles.folder + "/" + f->name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        state.SkipWithError("writer missing");
        return;
    }
    std::string prefix = f->decoder == SGI ? "sgi:" : f->decoder == TGA ? "tga:" : "";
    std::string kelvo = "'" + ToolPath() + "' decode '" + path + "' /dev/null";
    std::string convert = "convert '" + prefix + path + "' ppm:- > /dev/null";
    // ImageMagick has no 3DF reader; the tool alone is timed there.
    bool compare = TimeCommand(convert) >= 0;
    for (int i = 0; i < WARM_UP_ROUNDS; i++) {
        if (TimeCommand(kelvo) < 0) {
            state.SkipWithError("decode failed");
            return;
        }
        if (compare) {
            TimeCommand(convert);
        }
    }
    std::vector<double> kelvoTimes, convertTimes;
    for (auto _ : state) {
        double k = TimeCommand(kelvo);
        double c = compare ? TimeCommand(convert) : 0;
        if (k < 0 || c < 0) {
            state.SkipWithError("decode failed");
            return;
        }
        state.SetIterationTime(k / 1000);
        kelvoTimes.push_back(k);
        convertTimes.push_back(c);
    }
    state.counters["kelvo_ms"] = Median(kelvoTimes);
    if (compare) {
        state.counters["convert_ms"] = Median(convertTimes);
        state.counters["ratio"] = Median(convertTimes) / Median(kelvoTimes);
    }
}

int RegisterAll()
{
    for (const BenchFile& f : FILES) {
        benchmark::RegisterBenchmark((std::string("Decode/") + f.name).c_str(), BM_Decode, &f)->Unit(benchmark::kMillisecond);
    }
    for (const char* name : {"tifflzw.tif", "tiffrgba.tif", "tgarle.tga", "bmp8.bmp", "p6.ppm"}) {
        for (const BenchFile& f : FILES) {
            if (std::string(f.name) == name) {
                benchmark::RegisterBenchmark((std::string("Fit/") + f.name).c_str(), BM_Fit, &f)->Unit(benchmark::kMillisecond);
            }
        }
    }
    struct stat st;
    bool haveTool = stat(ToolPath().c_str(), &st) == 0;
    for (const BenchFile& f : FILES) {
        if (!haveTool) {
            break;
        }
        benchmark::RegisterBenchmark((std::string("Process/") + f.name).c_str(), BM_Process, &f)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(ROUNDS);
    }
    std::atexit(RemoveFiles);
    return 0;
}

const int registered = RegisterAll();

} // namespace

// Model loading: an OBJ of 200,000 triangles, a 3DS of 60,000 faces in 8 material groups and an
// OpenFlight file of 4,000 faces, each read from the data directory into a fresh scene; and the
// same OBJ and 3DS files loaded by whole processes, kelvo-tool model beside assimp info.
// Growth with size: OpenFlight files of 15,000 to 60,000 faces (written here, and written by
// OpenSceneGraph's osgconv) and OBJ models of 1,000 to 4,000 parts (one face each, all in one
// group), fitted to O(N), each beside assimp and OpenSceneGraph reading the same file in this
// process. The scene pool holds 4,096 parts, so the OpenFlight loads make that many and read on.
#include "../tests/models/builders.h"
#include "../tests/models/scene_device.h"

#include "base/base.h"
#include "images/images.h"
#include "models/models.h"
#include "scene/scene.h"

#include <benchmark/benchmark.h>

#ifdef KELVO_BENCH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif
#ifdef KELVO_BENCH_OSG
#include <osg/Node>
#include <osgDB/ReadFile>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The generated files, made once per run in a scratch folder that goes with the program.
struct BenchFiles {
    std::string dir;
    size_t objSize = 0, tdsSize = 0, fltSize = 0;
};

const BenchFiles& Files();

void Save(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A grid of (w + 1) x (h + 1) points with two triangles per cell, 2 w h faces in all.
std::string GridObj(int w, int h)
{
    std::string s = "# grid\nmtllib grid.mtl\ng grid\nusemtl stone\n";
    char line[128];
    for (int y = 0; y <= h; y++) {
        for (int x = 0; x <= w; x++) {
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.4f %.4f\n", x * 0.5, y * 0.25,
                          (x * 7 + y * 3) % 11 * 0.125, double(x) / w, double(y) / h);
            s += line;
        }
    }
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int a = y * (w + 1) + x + 1, b = a + 1, c = a + w + 1, d = c + 1;
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a, d, d,
                          c, c);
            s += line;
        }
    }
    return s;
}

std::string Grid3ds(int w, int h, int groups)
{
    fixtures::Chunks f;
    f.Begin();
    for (int g = 0; g < groups; g++) {
        f.Material("mat" + std::to_string(g));
    }
    std::vector<fixtures::Chunks::Point> points;
    for (int y = 0; y <= h; y++) {
        for (int x = 0; x <= w; x++) {
            points.push_back({float(x), float(y), float((x + y) % 5)});
        }
    }
    std::vector<fixtures::Chunks::Face> faces;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint16_t a = uint16_t(y * (w + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + w + 1), d = uint16_t(c + 1);
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }
    }
    std::vector<fixtures::Chunks::Group> list;
    size_t per = faces.size() / size_t(groups);
    for (int g = 0; g < groups; g++) {
        fixtures::Chunks::Group group{"mat" + std::to_string(g), {}};
        for (size_t k = 0; k < per; k++) {
            group.faces.push_back(uint16_t(g * per + k));
        }
        list.push_back(group);
    }
    f.Mesh("terrain", points, faces, list);
    f.End();
    return f.data;
}

std::string GridFlt(int w, int h)
{
    fixtures::Records f;
    f.Header(1600);
    f.ColorPalette({0xFFFFFF, 0x808040});
    std::vector<fixtures::Records::Vertex> vertices;
    for (int y = 0; y <= h; y++) {
        for (int x = 0; x <= w; x++) {
            vertices.push_back({double(x), double(y), double((x * y) % 3), float(x) / w, float(y) / h, true});
        }
    }
    std::vector<uint32_t> offsets = f.VertexPalette(vertices);
    f.Object("field");
    f.Push();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int a = y * (w + 1) + x;
            fixtures::Records::FaceFields face;
            face.primaryColor = 128 + 100;
            f.Face(face);
            f.Push();
            f.VertexList({offsets[a], offsets[a + 1], offsets[a + w + 2], offsets[a + w + 1]});
            f.Pop();
        }
    }
    f.Pop();
    return f.data;
}

// n faces of one object as quads on a grid 250 cells wide.
std::string QuadFlt(int n)
{
    const int w = 250, h = (n + w - 1) / w;
    fixtures::Records f;
    f.Header(1600);
    f.ColorPalette({0xFFFFFF, 0x808040});  // OpenSceneGraph's reader needs one
    std::vector<fixtures::Records::Vertex> vertices;
    for (int y = 0; y <= h; y++) {
        for (int x = 0; x <= w; x++) {
            vertices.push_back({double(x), double(y), double((x * y) % 3), 0, 0, false});
        }
    }
    std::vector<uint32_t> offsets = f.VertexPalette(vertices);
    f.Object("field");
    f.Push();
    for (int i = 0; i < n; i++) {
        int a = (i / w) * (w + 1) + i % w;
        fixtures::Records::FaceFields face;
        face.primaryColor = 128 + 100;
        f.Face(face);
        f.Push();
        f.VertexList({offsets[a], offsets[a + 1], offsets[a + w + 2], offsets[a + w + 1]});
        f.Pop();
    }
    f.Pop();
    return f.data;
}

std::string PartsObj(int n);
std::string ReadBytes(const std::string& path);

// n triangles as OpenSceneGraph writes them: osgconv turns an OBJ of n / 2 quads into OpenFlight
// (it writes each triangle as a face of its own). Without osgconv, QuadFlt's n quads stand in.
std::string OsgTriangleFlt(int n)
{
    std::string obj = Files().dir + "osg-source.obj", flt = Files().dir + "osg-source.flt";
    Save(obj, PartsObj(n / 2));
    std::string command = "cd '" + Files().dir + "' && osgconv osg-source.obj osg-source.flt >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return QuadFlt(n);
    }
    return ReadBytes(flt);
}

std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes.append(buffer, n);
        }
        std::fclose(f);
    }
    return bytes;
}

// n quads in one group: one model of n parts.
std::string PartsObj(int n)
{
    const int w = 100, h = (n + w - 1) / w;
    std::string s = "g parts\n";
    char line[96];
    for (int y = 0; y <= h; y++) {
        for (int x = 0; x <= w; x++) {
            std::snprintf(line, sizeof line, "v %d %d %d\n", x, y, (x * y) % 3);
            s += line;
        }
    }
    for (int i = 0; i < n; i++) {
        int a = (i / w) * (w + 1) + i % w + 1;
        std::snprintf(line, sizeof line, "f %d %d %d %d\n", a, a + 1, a + w + 2, a + w + 1);
        s += line;
    }
    return s;
}

// The file's name in the scratch folder, made on first use.
std::string SizedFile(const char* stem, int n, std::string (*make)(int))
{
    static std::vector<std::pair<std::string, std::string>> made;  // name, path
    std::string name = std::string(stem) + std::to_string(n);
    for (const auto& m : made) {
        if (m.first == name) {
            return m.second;
        }
    }
    const char* ext = std::strcmp(stem, "parts") == 0 ? ".obj" : ".flt";
    std::string bytes = make(n);
    std::string path = Files().dir + name + ext;
    Save(path, bytes);
    made.push_back({name, name + ext});
    return made.back().second;
}

const BenchFiles& Files()
{
    static BenchFiles files;
    if (files.dir.empty()) {
        char pattern[] = "/tmp/kelvo-bench-models-XXXXXX";
        const char* made = mkdtemp(pattern);
        files.dir = std::string(made ? made : "/tmp") + "/";
        std::string obj = GridObj(1000, 100);  // 200,000 triangles
        std::string tds = Grid3ds(200, 150, 8);  // 60,000 faces
        std::string flt = GridFlt(100, 40);    // 4,000 faces
        Save(files.dir + "grid.obj", obj);
        Save(files.dir + "grid.mtl", "newmtl stone\nKd 0.6 0.5 0.4\n");
        Save(files.dir + "grid.3ds", tds);
        Save(files.dir + "grid.flt", flt);
        files.objSize = obj.size();
        files.tdsSize = tds.size();
        files.fltSize = flt.size();
        static std::string cleanup = "rm -rf '" + files.dir + "'";
        std::atexit([] { (void)std::system(cleanup.c_str()); });
    }
    return files;
}

// Each iteration loads into a freshly started render core and an object pool that is empty, or
// with prefill records already taken.
void LoadBenchmark(benchmark::State& state, int (*load)(const char*, float), const char* name, size_t bytes,
                   int prefill = 0)
{
    SetDataDirectory(Files().dir.c_str());
    fixtures::SceneDevice device;
    int objects = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!device.Start(16, 16) || !CreateObjectPool()) {
            state.SkipWithError("no scene");
            break;
        }
        for (int i = 0; i < prefill; i++) {
            NewSceneObject();
        }
        state.ResumeTiming();
        int result = load(name, 1.0f);
        state.PauseTiming();
        SceneObject* first = nullptr;
        objects = GetSceneObjects(&first);
        benchmark::DoNotOptimize(result);
        FreeObjectPool();
        device.Stop();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["objects"] = objects;
}

void BM_LoadObj200kTriangles(benchmark::State& state)
{
    LoadBenchmark(state, LoadObjModel, "grid.obj", Files().objSize);
}
BENCHMARK(BM_LoadObj200kTriangles)->Unit(benchmark::kMillisecond);

// The same file into a full pool: nothing can be made, so this is the rate of reading the text.
void BM_ParseObj200kTrianglesPoolFull(benchmark::State& state)
{
    LoadBenchmark(state, LoadObjModel, "grid.obj", Files().objSize, SCENE_POOL_SIZE);
}
BENCHMARK(BM_ParseObj200kTrianglesPoolFull)->Unit(benchmark::kMillisecond);

void BM_Load3ds60kFaces8Groups(benchmark::State& state)
{
    LoadBenchmark(state, Load3dsModel, "grid.3ds", Files().tdsSize);
}
BENCHMARK(BM_Load3ds60kFaces8Groups)->Unit(benchmark::kMillisecond);

void BM_LoadFlt4kFaces(benchmark::State& state)
{
    LoadBenchmark(state, LoadFltModel, "grid.flt", Files().fltSize);
}
BENCHMARK(BM_LoadFlt4kFaces)->Unit(benchmark::kMillisecond);

// ---- Growth with size, and the same files read by assimp and OpenSceneGraph in this process.

void SizedLoad(benchmark::State& state, const char* stem, std::string (*make)(int), int (*load)(const char*, float))
{
    const int n = int(state.range(0));
    const std::string name = SizedFile(stem, n, make);
    LoadBenchmark(state, load, name.c_str(), 0);
    state.SetComplexityN(n);
}

void BM_LoadFltQuads(benchmark::State& state) { SizedLoad(state, "quads", QuadFlt, LoadFltModel); }
BENCHMARK(BM_LoadFltQuads)->Arg(15000)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_LoadFltOsgTriangles(benchmark::State& state) { SizedLoad(state, "triangles", OsgTriangleFlt, LoadFltModel); }
BENCHMARK(BM_LoadFltOsgTriangles)->Arg(15000)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_LoadObjParts(benchmark::State& state) { SizedLoad(state, "parts", PartsObj, LoadObjModel); }
BENCHMARK(BM_LoadObjParts)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

#ifdef KELVO_BENCH_ASSIMP
void BM_AssimpObjParts(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string path = Files().dir + SizedFile("parts", n, PartsObj);
    size_t faces = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        if (!scene) {
            state.SkipWithError("assimp cannot read the file");
            break;
        }
        faces = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; m++) {
            faces += scene->mMeshes[m]->mNumFaces;
        }
    }
    state.counters["faces"] = double(faces);
    state.SetComplexityN(n);
}
BENCHMARK(BM_AssimpObjParts)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
#endif

#ifdef KELVO_BENCH_OSG
// Each read is of a fresh copy under a name of its own: OpenSceneGraph's OpenFlight plugin keeps
// what it read by file name and would hand a later read of the same name back at once.
void OsgRead(benchmark::State& state, const std::string& path)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    const std::string bytes = ReadBytes(path);
    const std::string ext = path.substr(path.rfind('.'));
    int copy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string fresh = path + "-" + std::to_string(copy++) + ext;
        Save(fresh, bytes);
        state.ResumeTiming();
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(fresh, options.get());
        state.PauseTiming();
        std::remove(fresh.c_str());
        state.ResumeTiming();
        if (!node) {
            state.SkipWithError("OpenSceneGraph cannot read the file");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
// OpenSceneGraph's reader does not take the files QuadFlt writes (it wants its full header and
// palette records), so it reads the files it wrote itself.
void BM_OsgFltOsgTriangles(benchmark::State& state)
{
    OsgRead(state, Files().dir + SizedFile("triangles", int(state.range(0)), OsgTriangleFlt));
}
BENCHMARK(BM_OsgFltOsgTriangles)->Arg(15000)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
void BM_OsgObjParts(benchmark::State& state)
{
    OsgRead(state, Files().dir + SizedFile("parts", int(state.range(0)), PartsObj));
}
BENCHMARK(BM_OsgObjParts)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
#endif

// Whole processes on the same files: program start, load and report, output discarded.
std::string ToolPath()
{
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : "";
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/../kelvo-tool";
}

void ProcessBenchmark(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

void BM_Process_KelvoToolModel_Obj(benchmark::State& state)
{
    ProcessBenchmark(state, "'" + ToolPath() + "' model '" + Files().dir + "grid.obj'");
}
void BM_Process_AssimpInfo_Obj(benchmark::State& state)
{
    ProcessBenchmark(state, "assimp info '" + Files().dir + "grid.obj'");
}
void BM_Process_KelvoToolModel_3ds(benchmark::State& state)
{
    ProcessBenchmark(state, "'" + ToolPath() + "' model '" + Files().dir + "grid.3ds'");
}
void BM_Process_AssimpInfo_3ds(benchmark::State& state)
{
    ProcessBenchmark(state, "assimp info '" + Files().dir + "grid.3ds'");
}
BENCHMARK(BM_Process_KelvoToolModel_Obj)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Process_AssimpInfo_Obj)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Process_KelvoToolModel_3ds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Process_AssimpInfo_3ds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

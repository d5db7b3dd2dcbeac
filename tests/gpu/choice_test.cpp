// Where the GPU device stands in the enumeration, and its refusals: without a context, or with a
// context of too old a version, the run draws with our own device and says so in one line.
#include "twin.h"
#include "testing.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace twin;

namespace {

// The enumerator calls this for a device, with Listed's vector as the context. Returning
// D3DENUMRET_OK asks for the next device; D3DENUMRET_CANCEL would end the list there.
HRESULT Collect(GUID* guid, char*, char*, D3DDEVICEDESC* hardware, D3DDEVICEDESC*, LPVOID context)
{
    auto* out = static_cast<std::vector<std::pair<GUID, bool>>*>(context);
    // The GUID is stored by value, so the entry outlives the callback's pointer. The flag is true
    // when the hardware description names a colour model.
    out->push_back({*guid, hardware->dcmColorModel != 0});
    return D3DENUMRET_OK;
}

// Creates new interfaces on each call, so the list reflects the choice and environment set just
// before it. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<std::pair<GUID, bool>> Listed()
{
    std::vector<std::pair<GUID, bool>> devices;
    IDirectDraw* dd = nullptr;
    IDirect3D2* d3d = nullptr;
    EXPECT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
    EXPECT_EQ(dd->QueryInterface(IID_IDirect3D2, reinterpret_cast<void**>(&d3d)), DD_OK);
    d3d->EnumDevices(Collect, &devices);
    d3d->Release();
    dd->Release();
    return devices;
}

// Holds an environment variable for one scope; a null value removes it. The destructor unsets the
// variable rather than restoring an earlier value, and the name is borrowed, so it must outlive
// the object.
struct EnvironmentValue {
    const char* name;
    EnvironmentValue(const char* n, const char* value) : name(n)
    {
        if (value) {
            setenv(n, value, 1);
        } else {
            unsetenv(n);
        }
    }
    ~EnvironmentValue() { unsetenv(name); }
};

TEST(GpuChoice, TheEnumerationListsTheGpuDeviceWhereTheChoiceAndKelvoDevicePutIt)
{
    struct Case {
        const char* what;
        D3DGpuChoice choice;
        const char* environment;
        std::vector<GUID> want;
    };
    const GUID HAL = IID_IDirect3DHALDevice, RGB = IID_IDirect3DRGBDevice, GPU = IID_IDirect3DKelvoGLDevice;
    const Case cases[] = {
        {"without a display the automatic choice leaves it out", D3D_GPU_AUTO, nullptr, {HAL, RGB}},
        {"off", D3D_GPU_OFF, nullptr, {HAL, RGB}},
        {"first", D3D_GPU_FIRST, nullptr, {GPU, HAL, RGB}},
        {"KELVO_DEVICE=gl outranks off", D3D_GPU_OFF, "gl", {GPU, HAL, RGB}},
        {"KELVO_DEVICE=software outranks first", D3D_GPU_FIRST, "software", {HAL, RGB}},
        {"KELVO_DEVICE of another word changes nothing", D3D_GPU_OFF, "fast", {HAL, RGB}},
    };
    for (const Case& c : cases) {
        // Must stay alive until Listed returns. It ends with the iteration, so a row with a null
        // environment starts with the variable unset.
        EnvironmentValue device("KELVO_DEVICE", c.environment);
        D3DSetGpuChoice(c.choice);
        std::vector<std::pair<GUID, bool>> listed = Listed();
        // Fatal on a mismatch, because the loop below indexes both vectors with one counter.
        ASSERT_EQ(listed.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < listed.size(); i++) {
            EXPECT_TRUE(IsEqualGUID(listed[i].first, c.want[i])) << c.what << ", entry " << i;
            // The GPU device describes itself as a hardware device, as our hardware rasterizer does.
            EXPECT_EQ(listed[i].second, !IsEqualGUID(c.want[i], RGB)) << c.what << ", entry " << i;
        }
    }
    // The choice outlives this test, so it goes back to automatic for whatever runs next in the
    // process.
    D3DSetGpuChoice(D3D_GPU_AUTO);
}

// kelvo-tool renders one frame of the default world asking for the GPU device.
testing_support::CommandResult RenderAskingForGpu(const std::string& environment)
{
    // The assignment in front of the command reaches the child process alone, and 2>&1 puts its
    // error lines into the output searched below.
    return testing_support::RunCommand(environment + " " + testing_support::BuildPath("kelvo-tool") + " render " +
                                       testing_support::BuildPath("KelvoData") +
                                       " --size 64x48 --frames 1 --device gl 2>&1");
}

TEST(GpuChoice, RefusalsFallBackToOurDeviceWithOneLine)
{
    REQUIRE_GPU();
    struct Case {
        const char* what;
        const char* environment;
        const char* reason;
    };
    const Case cases[] = {
        // The dispatch library finds no vendor: no EGL display, so no context at all.
        {"no context", "__EGL_VENDOR_LIBRARY_FILENAMES=/dev/null", "no EGL display"},
        {"a context of OpenGL 3.1", "MESA_GL_VERSION_OVERRIDE=3.1", "OpenGL 3.1"},
    };
    for (const Case& c : cases) {
        testing_support::CommandResult r = RenderAskingForGpu(c.environment);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.output;
        const std::string line = "kelvo-tool: Kelvo OpenGL Rasterizer: ";
        size_t at = r.output.find(line);
        // Fatal, since substr would throw if given npos as its start.
        ASSERT_NE(at, std::string::npos) << c.what << ": " << r.output;
        // Cuts out the one line. Without a newline the length is still huge, and substr stops at
        // the end of the output.
        std::string said = r.output.substr(at, r.output.find('\n', at) - at);
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
        EXPECT_NE(said.find("; drawing with Kelvo Hardware Rasterizer instead"), std::string::npos) << said;
        // Starting one character further on finds a second occurrence, not the same one.
        EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << c.what << ": said more than once\n" << r.output;
        EXPECT_NE(r.output.find("device hal, "), std::string::npos) << c.what << ": " << r.output;
    }
    // The control run: with nothing overridden the tool must report the GPU device and print no
    // refusal.
    testing_support::CommandResult r = RenderAskingForGpu("");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("device gl, "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Kelvo OpenGL Rasterizer:"), std::string::npos) << r.output;
}

}  // namespace

// The GPU device's OpenGL contexts: the window's own (through the window layer) where the device
// presents, else one off screen through EGL without any surface, which needs no display at all.
// Also the device's place in the enumeration, from a probe of what the display offers.
#include "platform/d3d/gl_context.h"

#include "base/base.h"
#include "platform/d3d/d3d.h"
#include "platform/d3d/gl_api.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Hands the GPU device a current OpenGL context with its entry points loaded, and decides whether
// the device is enumerated at all. CreateGLHost tries the window first, then EGL, fills the shared
// table gl from whichever of them made the context, and checks the version last, because that
// check already calls through the table. From then on a host is entered before OpenGL work and
// left when another thread may need the context. The EGL display and the probe's answer live in
// two file-wide records, so later calls reuse them.
GLApi gl;

// Fills a local table first and copies it to gl only when complete, so a missing entry point
// leaves the old table whole. The context must be current before this runs.
bool LoadGLApi(void* (*getProcAddress)(const char* name), char* why, size_t whySize)
{
    GLApi loaded = {};
#define KELVO_GL_LOAD(type, name)                                                      \
    loaded.name = reinterpret_cast<type>(getProcAddress("gl" #name));                 \
    if (!loaded.name) {                                                                \
        std::snprintf(why, whySize, "the OpenGL entry point gl%s is missing", #name); \
        return false;                                                                  \
    }
    KELVO_GL_FUNCTIONS(KELVO_GL_LOAD)
#undef KELVO_GL_LOAD
    gl = loaded;
    return true;
}

// Either window is set, or display and context are; the functions below pick their route by
// testing window.
struct GLHost {
    WindowGL* window;
    EGLDisplay display;
    EGLContext context;
};

namespace {

// Tied to the "#version 330 core" line the device's shaders start with; change both together.
constexpr int NEEDED_MAJOR = 3, NEEDED_MINOR = 3;

// The EGL display of the off-screen contexts, opened once: Mesa's surfaceless platform, which
// reaches a GPU through its render node or draws on the processor, else the default display.
// Written on first use; valid for the run.
struct OffscreenState {
    bool tried;
    EGLDisplay display;
    char why[160];
};
OffscreenState Offscreen;

// Set by D3DSetGpuChoice; the probe's answer, made once per run when the enumeration first asks.
struct GpuChoiceState {
    D3DGpuChoice choice;
    bool probed;
    GpuListing probedListing;
};
GpuChoiceState GpuChoice;

void* EglProcAddress(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// Matches whole names only: "EGL_KHR_image" is passed over inside "EGL_KHR_image_base", because
// the character after it is neither a space nor the end. A null list has no extensions.
bool HasExtension(const char* list, const char* name)
{
    size_t n = std::strlen(name);
    for (const char* p = list ? std::strstr(list, name) : nullptr; p; p = std::strstr(p + n, name)) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) {
            return true;
        }
    }
    return false;
}

EGLDisplay OffscreenDisplay(char* why, size_t whySize)
{
    if (!Offscreen.tried) {
        // Set before the attempt, so a failure is remembered too and later calls just repeat its
        // reason.
        Offscreen.tried = true;
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = EGL_NO_DISPLAY;
        if (getPlatformDisplay && HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        EGLint major = 0, minor = 0;
        // Reached with no display as well as with one that does not initialise; both fall back to
        // the default display.
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor)) {
                d = EGL_NO_DISPLAY;
            }
        }
        if (d == EGL_NO_DISPLAY) {
            std::snprintf(Offscreen.why, sizeof Offscreen.why, "no EGL display (error 0x%x)",
                          static_cast<unsigned>(eglGetError()));
        } else if (!HasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
            // Every eglMakeCurrent here passes EGL_NO_SURFACE, which needs this extension, so a
            // display without it is given up.
            std::snprintf(Offscreen.why, sizeof Offscreen.why, "EGL cannot draw without a surface here");
            eglTerminate(d);
            d = EGL_NO_DISPLAY;
        }
        Offscreen.display = d;
    }
    if (Offscreen.display == EGL_NO_DISPLAY) {
        std::snprintf(why, whySize, "%s", Offscreen.why);
    }
    return Offscreen.display;
}

EGLConfig AnyConfig(EGLDisplay d)
{
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d, attributes, &config, 1, &count) || count < 1) {
        return nullptr;
    }
    return config;
}

// What a plain context of the display offers, to say why a 3.3 core one could not be had.
void ExplainMissingVersion(EGLDisplay d, EGLConfig config, char* why, size_t whySize)
{
    // No attributes, so the driver picks its default version. The caller has already bound the
    // desktop OpenGL API.
    EGLContext plain = eglCreateContext(d, config, EGL_NO_CONTEXT, nullptr);
    if (plain == EGL_NO_CONTEXT) {
        std::snprintf(why, whySize, "no OpenGL context (EGL error 0x%x)", static_cast<unsigned>(eglGetError()));
        return;
    }
    const char* version = nullptr;
    if (eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, plain)) {
        // Fetched straight from EGL, because gl is not loaded yet when the first context fails.
        auto getString = reinterpret_cast<PFNGLGETSTRINGPROC>(eglGetProcAddress("glGetString"));
        version = getString ? reinterpret_cast<const char*>(getString(GL_VERSION)) : nullptr;
        std::snprintf(why, whySize, "OpenGL %s, and %d.%d core is needed", version ? version : "of an unknown version",
                      NEEDED_MAJOR, NEEDED_MINOR);
        // Released first: destroying a current context would only mark it for later deletion.
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    } else {
        std::snprintf(why, whySize, "no OpenGL %d.%d core context", NEEDED_MAJOR, NEEDED_MINOR);
    }
    eglDestroyContext(d, plain);
}

bool CreateOffscreen(GLHost* host, char* why, size_t whySize)
{
    EGLDisplay d = OffscreenDisplay(why, whySize);
    if (d == EGL_NO_DISPLAY) {
        return false;
    }
    // Must come before eglCreateContext, which makes a context of the API bound on this thread.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        std::snprintf(why, whySize, "EGL offers no desktop OpenGL");
        return false;
    }
    // With the extension a context needs no config, and none is missed since no surface is ever
    // bound to it.
    EGLConfig config = HasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_no_config_context")
                           ? static_cast<EGLConfig>(nullptr)
                           : AnyConfig(d);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, NEEDED_MAJOR, EGL_CONTEXT_MINOR_VERSION, NEEDED_MINOR,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(d, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        ExplainMissingVersion(d, config ? config : AnyConfig(d), why, whySize);
        return false;
    }
    if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        std::snprintf(why, whySize, "the OpenGL context cannot be made current");
        eglDestroyContext(d, context);
        return false;
    }
    // Stored only after everything worked, so DestroyGLHost finds both fields set or neither.
    host->display = d;
    host->context = context;
    return true;
}

// The version the current context reports, checked against what the device needs.
bool CheckVersion(char* why, size_t whySize)
{
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    int major = 0, minor = 0;
    // Expects the text to start with the number: "4.6 ..." gives 4 and 6, while "OpenGL ES 3.2"
    // gives no number and is refused.
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) {
        std::snprintf(why, whySize, "the OpenGL context does not tell its version");
        return false;
    }
    // The minor number counts only when the majors are equal: 3.1 is refused, 4.0 accepted.
    if (major < NEEDED_MAJOR || (major == NEEDED_MAJOR && minor < NEEDED_MINOR)) {
        std::snprintf(why, whySize, "OpenGL %d.%d, and %d.%d is needed", major, minor, NEEDED_MAJOR, NEEDED_MINOR);
        return false;
    }
    return true;
}

GpuListing ProbedListing()
{
    if (!GpuChoice.probed) {
        char renderer[128] = {}, why[160] = {};
        int major = 0, minor = 0;
        bool made = ProbeWindowGL(renderer, sizeof renderer, &major, &minor, why, sizeof why) &&
                    (major > NEEDED_MAJOR || (major == NEEDED_MAJOR && minor >= NEEDED_MINOR));
        // A renderer on the processor is no faster than ours: the run goes on as without one.
        GpuChoice.probedListing = made && !SoftwareRenderer(renderer) ? GPU_FIRST : GPU_UNLISTED;
        // Without a display there is nothing to ask yet; a later display may be asked then.
        GpuChoice.probed = made || std::strcmp(why, "no display") != 0;
    }
    return GpuChoice.probed ? GpuChoice.probedListing : GPU_UNLISTED;
}

}  // namespace

GLHost* CreateGLHost(HWND window, char* why, size_t whySize)
{
    GLHost* host = static_cast<GLHost*>(MemAlloc(sizeof(GLHost)));
    if (!host) {
        std::snprintf(why, whySize, "out of memory");
        return nullptr;
    }
    // A window that cannot take a context leaves the device drawing off screen; its picture
    // then reaches the window through memory.
    char windowWhy[160] = {};
    // The window's reason for refusing stays in windowWhy and is dropped, since the off-screen
    // attempt reports its own.
    host->window = window ? CreateWindowGL(window, windowWhy, sizeof windowWhy) : nullptr;
    // Once the window has a context there is no second try off screen: a missing entry point or an
    // old version there fails the whole call.
    bool made = host->window ? LoadGLApi(WindowGLProcAddress, why, whySize)
                             : CreateOffscreen(host, why, whySize) && LoadGLApi(EglProcAddress, why, whySize);
    if (!made || !CheckVersion(why, whySize)) {
        DestroyGLHost(host);
        return nullptr;
    }
    return host;
}

void DestroyGLHost(GLHost* host)
{
    if (!host) {
        return;
    }
    if (host->window) {
        MakeWindowGLCurrent(nullptr);
        DestroyWindowGL(host->window);
    }
    if (host->context) {
        // Unbinds only this host's own context, leaving another one current on the thread
        // undisturbed. The display stays open, as other hosts share it.
        if (eglGetCurrentContext() == host->context) {
            eglMakeCurrent(host->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(host->display, host->context);
    }
    MemFree(host);
}

bool EnterGLHost(GLHost* host)
{
    if (host->window) {
        return MakeWindowGLCurrent(host->window) != FALSE;
    }
    // Asking first spares a needless switch when the context is already current here.
    return eglGetCurrentContext() == host->context ||
           eglMakeCurrent(host->display, EGL_NO_SURFACE, EGL_NO_SURFACE, host->context);
}

void LeaveGLHost(GLHost* host)
{
    if (host->window) {
        MakeWindowGLCurrent(nullptr);
    } else if (eglGetCurrentContext() == host->context) {
        eglMakeCurrent(host->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

WindowGL* GLHostWindow(const GLHost* host) { return host->window; }

bool SoftwareRenderer(const char* renderer)
{
    static const char* const SOFTWARE[] = {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"};
    // Found anywhere in the name and in any case, so "llvmpipe (256 bits)" counts as software. The
    // name must not be null.
    for (const char* name : SOFTWARE) {
        if (strcasestr(renderer, name)) {
            return true;
        }
    }
    return false;
}

// Weighs less than KELVO_DEVICE and more than the probe; AUTO leaves the answer to the probe.
void D3DSetGpuChoice(D3DGpuChoice choice) { GpuChoice.choice = choice; }

bool D3DProbeGpuOffscreen(char* renderer, size_t size, char* why, size_t whySize)
{
    GLHost* host = CreateGLHost(nullptr, why, whySize);
    if (!host) {
        return false;
    }
    // Copied out while the context still exists, because the strings belong to it.
    std::snprintf(renderer, size, "%s, OpenGL %s", reinterpret_cast<const char*>(gl.GetString(GL_RENDERER)),
                  reinterpret_cast<const char*>(gl.GetString(GL_VERSION)));
    DestroyGLHost(host);
    return true;
}

GpuListing GpuDeviceListing()
{
    // Any value other than the two below is ignored and falls through to the set choice.
    const char* asked = std::getenv("KELVO_DEVICE");
    if (asked && strcasecmp(asked, "gl") == 0) {
        return GPU_FIRST;
    }
    if (asked && strcasecmp(asked, "software") == 0) {
        return GPU_UNLISTED;
    }
    switch (GpuChoice.choice) {
    case D3D_GPU_OFF:
        return GPU_UNLISTED;
    case D3D_GPU_FIRST:
        return GPU_FIRST;
    case D3D_GPU_AUTO:
        break;
    }
    return ProbedListing();
}

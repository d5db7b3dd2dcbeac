// Windows of other programs on the X display: the window of a screen-saver host (a preview
// box, the host's full-screen window, the root window) that a child of ours draws into. This
// goes through Xlib on a connection of our own, never through SDL: SDL would take the host's
// input, focus and cursor. Only structure and exposure events are selected on a host window,
// which any number of clients may do. A host window may go away at any moment; the errors
// that follow are noted, never printed, and the child hears WM_CLOSE.
#include "platform/win/win_local.h"

#include "base/base.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

// What a child needs to draw into its host window.
struct HostDrawing {
    Window window;
    Visual* visual;
    int depth;
    GC gc;
    bool gone;          // the window was destroyed, or an error said it is no more
    // The picture sent to the window, in the window's pixel format; shared with the X server
    // through MIT-SHM where it can be.
    XImage* image;
    XShmSegmentInfo shm;
    bool shared;
    uint32_t* scratch;  // 0x00RRGGBB pixels when the window's format is another
    size_t scratchPixels;
};

namespace {

// The connection and what it noted. Written on the main thread; errors arrive through the
// error handler, which Xlib calls on the thread that reads the connection (ours).
struct HostState {
    Display* display;
    bool failed;        // XOpenDisplay said no; not asked again until closed
    int (*previousHandler)(Display*, XErrorEvent*);
    uint32_t errors;    // errors seen on our connection
    uint32_t errorsChecked;
    bool shmAvailable;
};
HostState Hosts;

int NoteHostError(Display* display, XErrorEvent* error)
{
    if (display != Hosts.display) {
        return Hosts.previousHandler ? Hosts.previousHandler(display, error) : 0;
    }
    Hosts.errors++;
    return 0;
}

Display* HostDisplay()
{
    if (!Hosts.display && !Hosts.failed) {
        Hosts.display = XOpenDisplay(nullptr);
        if (!Hosts.display) {
            Hosts.failed = true;
            return nullptr;
        }
        Hosts.previousHandler = XSetErrorHandler(NoteHostError);
        Hosts.shmAvailable = XShmQueryExtension(Hosts.display) == True;
    }
    return Hosts.display;
}

// Waits for the server to have carried out everything asked; true when nothing failed.
bool SyncWithoutErrors()
{
    uint32_t before = Hosts.errors;
    XSync(Hosts.display, False);
    return Hosts.errors == before;
}

void FreeImage(HostDrawing* h)
{
    if (!h->image) {
        return;
    }
    if (h->shared) {
        XShmDetach(Hosts.display, &h->shm);
        XSync(Hosts.display, False);
        shmdt(h->shm.shmaddr);
    } else {
        MemFree(h->image->data);
    }
    h->image->data = nullptr;
    XDestroyImage(h->image);
    h->image = nullptr;
    h->shared = false;
}

// A shared-memory picture, or null when the server cannot share memory with us (a display on
// another machine, or no segment to be had).
XImage* SharedImage(HostDrawing* h, int width, int height)
{
    if (!Hosts.shmAvailable) {
        return nullptr;
    }
    XImage* image = XShmCreateImage(Hosts.display, h->visual, static_cast<unsigned>(h->depth), ZPixmap, nullptr,
                                    &h->shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) {
        return nullptr;
    }
    size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    h->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (h->shm.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    h->shm.shmaddr = image->data = static_cast<char*>(shmat(h->shm.shmid, nullptr, 0));
    h->shm.readOnly = False;
    bool attached = h->shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(Hosts.display, &h->shm) &&
                    SyncWithoutErrors();
    // Marked for removal at once: the segment goes with the last of us and the server.
    shmctl(h->shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (h->shm.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(h->shm.shmaddr);
        }
        image->data = nullptr;
        XDestroyImage(image);
        Hosts.shmAvailable = false;
        return nullptr;
    }
    return image;
}

XImage* PlainImage(HostDrawing* h, int width, int height)
{
    XImage* image = XCreateImage(Hosts.display, h->visual, static_cast<unsigned>(h->depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) {
        return nullptr;
    }
    uint64_t bytes = 0;
    if (!CheckedProduct3(static_cast<uint64_t>(image->bytes_per_line), static_cast<uint64_t>(height), 1, &bytes) ||
        !(image->data = static_cast<char*>(MemAlloc(bytes)))) {
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

bool SizeImage(HostDrawing* h, int width, int height)
{
    if (h->image && h->image->width == width && h->image->height == height) {
        return true;
    }
    FreeImage(h);
    if (width <= 0 || height <= 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        return false;
    }
    h->image = SharedImage(h, width, height);
    h->shared = h->image != nullptr;
    if (!h->image) {
        h->image = PlainImage(h, width, height);
    }
    return h->image != nullptr;
}

bool NativeXrgb(const XImage* image)
{
    const uint16_t probe = 1;
    bool littleEndian = *reinterpret_cast<const uint8_t*>(&probe) == 1;
    return image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
           image->blue_mask == 0xFF && (image->byte_order == LSBFirst) == littleEndian;
}

// A 0x00RRGGBB colour as a pixel of the window's format.
unsigned long PixelOf(const Visual* visual, uint32_t rgb, int depth)
{
    auto channel = [](uint32_t value, unsigned long mask) {
        if (!mask) {
            return 0ul;
        }
        int shift = 0;
        while (!((mask >> shift) & 1)) {
            shift++;
        }
        unsigned long max = mask >> shift;
        return ((static_cast<unsigned long>(value) * max + 127) / 255) << shift;
    };
    unsigned long pixel = channel((rgb >> 16) & 0xFF, visual->red_mask) |
                          channel((rgb >> 8) & 0xFF, visual->green_mask) | channel(rgb & 0xFF, visual->blue_mask);
    if (depth == 32) {
        // An alpha channel's bits are the ones no colour uses; a window with one shows opaque.
        pixel |= ~(visual->red_mask | visual->green_mask | visual->blue_mask) & 0xFFFFFFFFul;
    }
    return pixel;
}

// Fills the image with the source rectangle of the picture.
bool FillImage(HostDrawing* h, const PresentImage* picture, const RECT* source)
{
    XImage* image = h->image;
    int width = image->width;
    int height = image->height;
    if (NativeXrgb(image)) {
        ConvertToXrgb(picture, source, reinterpret_cast<uint32_t*>(image->data), image->bytes_per_line / 4);
        if (h->depth == 32) {
            for (int y = 0; y < height; y++) {
                uint32_t* row = reinterpret_cast<uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
                for (int x = 0; x < width; x++) {
                    row[x] |= 0xFF000000u;
                }
            }
        }
        return true;
    }
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixels > h->scratchPixels) {
        uint32_t* grown = static_cast<uint32_t*>(MemAlloc(pixels * 4));
        if (!grown) {
            return false;
        }
        MemFree(h->scratch);
        h->scratch = grown;
        h->scratchPixels = pixels;
    }
    ConvertToXrgb(picture, source, h->scratch, width);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            XPutPixel(image, x, y, PixelOf(h->visual, h->scratch[static_cast<size_t>(y) * width + x], h->depth));
        }
    }
    return true;
}

WindowRecord* ForeignRecord(Window window)
{
    for (WindowRecord& w : WinSystem.windows) {
        if (w.inUse && w.foreign && w.nativeId == window) {
            return &w;
        }
    }
    return nullptr;
}

// A host that went away closes the children that drew into it, once.
void HostGone(WindowRecord* host)
{
    for (WindowRecord& child : WinSystem.windows) {
        if (child.inUse && child.host && child.parent == host && !child.host->gone) {
            child.host->gone = true;
            PostMessageA(&child, WM_CLOSE, 0, 0);
        }
    }
}

void HostResized(WindowRecord* host, int width, int height)
{
    host->clientWidth = width;
    host->clientHeight = height;
    for (WindowRecord& child : WinSystem.windows) {
        if (child.inUse && child.host && child.parent == host &&
            (child.clientWidth != width || child.clientHeight != height)) {
            child.clientWidth = width;
            child.clientHeight = height;
            PostMessageA(&child, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
        }
    }
}

} // namespace

bool HostWindowSize(uint64_t id, int* width, int* height)
{
    if (!HostDisplay()) {
        return false;
    }
    XWindowAttributes attributes;
    uint32_t before = Hosts.errors;
    // A query waits for its reply, so its error, if any, has been noted when it returns.
    Status ok = XGetWindowAttributes(Hosts.display, static_cast<Window>(id), &attributes);
    if (!ok || Hosts.errors != before) {
        return false;
    }
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool HostWindowOrigin(uint64_t id, POINT* origin)
{
    if (!HostDisplay()) {
        return false;
    }
    int x = 0, y = 0;
    Window child;
    uint32_t before = Hosts.errors;
    Bool ok = XTranslateCoordinates(Hosts.display, static_cast<Window>(id), DefaultRootWindow(Hosts.display), 0, 0,
                                    &x, &y, &child);
    if (!ok || Hosts.errors != before) {
        return false;
    }
    origin->x = x;
    origin->y = y;
    return true;
}

bool HostPointer(POINT* point)
{
    // Asked of the server, not taken from the last event (an event made while a window was
    // still being placed tells a position relative to where the window was then), nor from
    // SDL, which keeps an old answer until its own input extension reports a move.
    Display* display = HostDisplay();
    if (!display) {
        return false;
    }
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &buttons)) {
        return false;
    }
    *point = {x, y};
    return true;
}

uint64_t HostRootWindow()
{
    Display* display = HostDisplay();
    if (!display) {
        return 0;
    }
    // Desktops that draw their own background in a window of theirs mark it as the virtual
    // root; drawing there is drawing on the desktop.
    Window root = DefaultRootWindow(display);
    Atom virtualRoot = XInternAtom(display, "__SWM_VROOT", True);
    Window rootReturn, parentReturn;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = root;
    if (virtualRoot != None && XQueryTree(display, root, &rootReturn, &parentReturn, &children, &count)) {
        for (unsigned int i = 0; i < count && found == root; i++) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display, children[i], virtualRoot, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                   &after, &value) == Success &&
                type == XA_WINDOW && format == 32 && items == 1 && value) {
                found = *reinterpret_cast<Window*>(value);
            }
            if (value) {
                XFree(value);
            }
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

bool HostAttach(WindowRecord* w, uint64_t id)
{
    Display* display = HostDisplay();
    if (!display) {
        return false;
    }
    XWindowAttributes attributes;
    uint32_t before = Hosts.errors;
    if (!XGetWindowAttributes(display, static_cast<Window>(id), &attributes) || Hosts.errors != before) {
        return false;
    }
    auto* h = static_cast<HostDrawing*>(MemAlloc(sizeof(HostDrawing)));
    if (!h) {
        return false;
    }
    h->window = static_cast<Window>(id);
    h->visual = attributes.visual;
    h->depth = attributes.depth;
    h->gc = XCreateGC(display, h->window, 0, nullptr);
    XSelectInput(display, h->window, StructureNotifyMask | ExposureMask);
    if (!SyncWithoutErrors()) {
        if (h->gc) {
            XFreeGC(display, h->gc);
        }
        MemFree(h);
        return false;
    }
    w->host = h;
    return true;
}

void HostDetach(WindowRecord* w)
{
    HostDrawing* h = w->host;
    if (!h) {
        return;
    }
    w->host = nullptr;
    FreeImage(h);
    if (!h->gone) {
        XSelectInput(Hosts.display, h->window, NoEventMask);
    }
    XFreeGC(Hosts.display, h->gc);
    SyncWithoutErrors();
    Hosts.errorsChecked = Hosts.errors; // what a detach provokes is about a window we left
    MemFree(h->scratch);
    MemFree(h);
}

bool HostPresent(WindowRecord* w, const PresentImage* image, const RECT* source, const RECT* dest)
{
    HostDrawing* h = w->host;
    if (h->gone) {
        return false;
    }
    int width = source->right - source->left;
    int height = source->bottom - source->top;
    if (!SizeImage(h, width, height) || !FillImage(h, image, source)) {
        return false;
    }
    int shownWidth = dest->right - dest->left < width ? dest->right - dest->left : width;
    int shownHeight = dest->bottom - dest->top < height ? dest->bottom - dest->top : height;
    if (shownWidth <= 0 || shownHeight <= 0) {
        return true;
    }
    if (h->shared) {
        XShmPutImage(Hosts.display, h->window, h->gc, h->image, 0, 0, dest->left, dest->top,
                     static_cast<unsigned>(shownWidth), static_cast<unsigned>(shownHeight), False);
    } else {
        XPutImage(Hosts.display, h->window, h->gc, h->image, 0, 0, dest->left, dest->top,
                  static_cast<unsigned>(shownWidth), static_cast<unsigned>(shownHeight));
    }
    // The shared picture must not change before the server has read it.
    return SyncWithoutErrors();
}

void HostFill(WindowRecord* w, const RECT* rect, uint32_t colour)
{
    HostDrawing* h = w->host;
    if (h->gone || rect->right <= rect->left || rect->bottom <= rect->top) {
        return;
    }
    XSetForeground(Hosts.display, h->gc, PixelOf(h->visual, colour, h->depth));
    XFillRectangle(Hosts.display, h->window, h->gc, rect->left, rect->top,
                   static_cast<unsigned>(rect->right - rect->left), static_cast<unsigned>(rect->bottom - rect->top));
    XFlush(Hosts.display);
}

void HostPumpEvents()
{
    if (!Hosts.display) {
        return;
    }
    while (XPending(Hosts.display)) {
        XEvent e;
        XNextEvent(Hosts.display, &e);
        WindowRecord* host = ForeignRecord(e.xany.window);
        if (!host) {
            continue;
        }
        switch (e.type) {
        case ConfigureNotify:
            HostResized(host, e.xconfigure.width, e.xconfigure.height);
            break;
        case Expose:
            if (e.xexpose.count == 0) {
                for (WindowRecord& child : WinSystem.windows) {
                    if (child.inUse && child.host && child.parent == host) {
                        InvalidateRect(&child, nullptr, TRUE);
                    }
                }
            }
            break;
        case DestroyNotify:
            if (e.xdestroywindow.window == e.xdestroywindow.event) {
                HostGone(host);
            }
            break;
        default:
            break;
        }
    }
    // An error may say that a host went away before its DestroyNotify came: ask each host.
    if (Hosts.errors != Hosts.errorsChecked) {
        Hosts.errorsChecked = Hosts.errors;
        for (WindowRecord& w : WinSystem.windows) {
            int width, height;
            if (w.inUse && w.foreign && !HostWindowSize(w.nativeId, &width, &height)) {
                HostGone(&w);
            }
        }
        Hosts.errorsChecked = Hosts.errors;
    }
}

void HostCloseDisplay()
{
    if (Hosts.display) {
        XCloseDisplay(Hosts.display);
        // Put back what was there before us, unless someone came after us.
        auto current = XSetErrorHandler(Hosts.previousHandler);
        if (current != NoteHostError) {
            XSetErrorHandler(current);
        }
    }
    Hosts = HostState{};
}

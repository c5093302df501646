/*
 * Decides whether a GDK display is backed by a hardware GL driver. The tests run in order: the
 * environment variable, loading libEGL, starting EGL on GDK's own connection to the display, and
 * last the device's extension list. Failing at one of the first three means no; once EGL has
 * started, the answer is yes unless the device names itself as Mesa's software one.
 */
#include "shell/gtk/gl_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <string_view>

namespace zarvek {

namespace {

// EGL is loaded, not linked: a system without it simply has no GL to offer.
struct Egl {
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay = nullptr;
    PFNEGLQUERYDISPLAYATTRIBEXTPROC queryDisplayAttrib = nullptr;
    PFNEGLQUERYDEVICESTRINGEXTPROC queryDeviceString = nullptr;

    // The three core functions and eglGetPlatformDisplayEXT are required. The two device queries
    // may stay null without failing the load, so the caller has to test them before use.
    bool load() {
        void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            return false;
        }
        // Left loaded: the web view loads the same library, and drivers do not like to be unloaded.
        getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(lib, "eglGetProcAddress"));
        initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(dlsym(lib, "eglInitialize"));
        terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(dlsym(lib, "eglTerminate"));
        if (getProcAddress == nullptr || initialize == nullptr || terminate == nullptr) {
            return false;
        }
        getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(getProcAddress("eglGetPlatformDisplayEXT"));
        queryDisplayAttrib =
            reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(getProcAddress("eglQueryDisplayAttribEXT"));
        queryDeviceString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(getProcAddress("eglQueryDeviceStringEXT"));
        return getPlatformDisplay != nullptr;
    }
};

// Gives EGL_NO_DISPLAY for a GDK backend that is neither X11 nor Wayland, or whose branch was not
// built in.
EGLDisplay eglDisplayOf(const Egl& egl, GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        return egl.getPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        return egl.getPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display),
                                      nullptr);
    }
#endif
    (void)display;  // read by the Wayland branch only
    return EGL_NO_DISPLAY;
}

// Unset, empty and "0" count as no; any other value, even "false", counts as yes.
bool softwareAskedFor() {
    const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace

bool hasHardwareGL(GdkDisplay* display) {
    if (display == nullptr || softwareAskedFor()) {
        return false;
    }
    Egl egl;
    if (!egl.load()) {
        return false;
    }
    EGLDisplay egldisplay = eglDisplayOf(egl, display);
    if (egldisplay == EGL_NO_DISPLAY) {
        return false;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (egl.initialize(egldisplay, &major, &minor) != EGL_TRUE) {
        return false;
    }
    // Assumed until disproved: when the device queries are absent, or give no device or no
    // extension string, an EGL that has started counts as hardware.
    bool hardware = true;
    EGLAttrib device = 0;
    if (egl.queryDisplayAttrib != nullptr && egl.queryDeviceString != nullptr &&
        egl.queryDisplayAttrib(egldisplay, EGL_DEVICE_EXT, &device) == EGL_TRUE && device != 0) {
        const char* extensions =
            egl.queryDeviceString(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
        hardware = extensions == nullptr ||
                   std::string_view(extensions).find("EGL_MESA_device_software") == std::string_view::npos;
    }
    // Nothing else of this process uses EGL yet: the web view starts its own afterwards.
    egl.terminate(egldisplay);
    return hardware;
}

}  // namespace zarvek

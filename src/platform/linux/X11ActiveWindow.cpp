#include "platform/linux/X11ActiveWindow.h"

#include "platform/linux/DesktopEntryNames.h"
#include "platform/linux/X11Keysyms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tz::platform {

namespace {

// One property of a window as bytes; empty when absent.
QByteArray property(Display* d, Window w, const char* name, Atom type, int* format = nullptr) {
    Atom actual = None;
    int fmt = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &fmt, &items, &after,
                           &data) != Success ||
        !data) {
        return {};
    }
    const int unit = fmt == 32 ? int(sizeof(long)) : fmt / 8;
    QByteArray out(reinterpret_cast<const char*>(data), int(items) * unit);
    XFree(data);
    if (format) *format = fmt;
    return out;
}

// A window's process, WM_CLASS, application name and title.
WindowInfo describe(Display* d, Window w) {
    WindowInfo info;
    info.id = w;
    const QByteArray pid = property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pid.size() >= int(sizeof(long))) info.pid = qint64(*reinterpret_cast<const unsigned long*>(pid.constData()));
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, w, &hint)) {
        info.windowInstance = QString::fromLocal8Bit(hint.res_name);
        info.windowClass = QString::fromLocal8Bit(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        info.applicationName = DesktopEntryNames::shared().nameFor(info.windowClass, info.windowInstance);
    }
    const QByteArray title = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    if (!title.isEmpty()) {
        info.title = QString::fromUtf8(title);
    } else {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            info.title = QString::fromLatin1(name);
            XFree(name);
        }
    }
    return info;
}

}  // namespace

X11ActiveWindow::~X11ActiveWindow() {
    if (display_) XCloseDisplay(display_);
}

bool X11ActiveWindow::open() {
    if (display_) return true;
    x11::ignoreErrors();
    display_ = XOpenDisplay(nullptr);
    return display_ != nullptr;
}

std::optional<WindowInfo> X11ActiveWindow::current() {
    std::lock_guard lock(mutex_);
    if (!open()) return std::nullopt;
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    const Window w = x11::activeWindow(d);
    if (w == None) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;

    WindowInfo info = describe(d, w);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    info.frame = QRect(x, y, attributes.width, attributes.height);
    return info;
}

QList<WindowInfo> X11ActiveWindow::topLevelWindows() {
    std::lock_guard lock(mutex_);
    if (!open()) return {};
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    QList<Window> candidates;
    const QByteArray clients = property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    const auto* ids = reinterpret_cast<const unsigned long*>(clients.constData());
    for (qsizetype i = 0; i < clients.size() / qsizetype(sizeof(long)); ++i) candidates.append(Window(ids[i]));
    const bool managed = !candidates.isEmpty();
    if (!managed) {
        // No window manager lists its clients: the root's children.
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
            for (unsigned int i = 0; i < count; ++i) candidates.append(children[i]);
            XFree(children);
        }
    }
    QList<WindowInfo> out;
    for (const Window w : std::as_const(candidates)) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, w, &attributes)) continue;  // gone meanwhile
        if (!managed && (attributes.map_state != IsViewable || attributes.override_redirect)) continue;
        WindowInfo info = describe(d, w);
        if (info.windowClass.isEmpty()) continue;
        // Where the window stands on the screen: a window manager's frame is its parent.
        int x = attributes.x, y = attributes.y;
        Window child = None;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        info.frame = QRect(x, y, attributes.width, attributes.height);
        out.append(info);
    }
    return out;
}

bool X11ActiveWindow::activate(quint64 id) {
    std::lock_guard lock(mutex_);
    if (!open() || id == 0) return false;
    Display* d = display_;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = Window(id);
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(d, False);
    return true;
}

}  // namespace tz::platform

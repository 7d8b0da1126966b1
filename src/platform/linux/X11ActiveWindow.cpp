/*
 * Describes the active window and keeps that description, so that a repeated current() reads again
 * only what X events marked as changed. current() asks for the active window, turns the queued
 * events into flags on the watched one, and then refreshes those parts or starts a new watch. The
 * connection, the watch and the time of the last call are shared under mutex_ with a thread that
 * ends the watch once current() has not been called for kLapse. topLevelWindows() and activate()
 * use the same connection but read nothing from the watch.
 */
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
    // The length of 4096 counts 32-bit units, so at most 16384 bytes of text or 4096 items of
    // format 32 are read. A property of another type than the one asked for comes back without
    // items.
    Atom actual = None;
    int fmt = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &fmt, &items, &after,
                           &data) != Success ||
        !data) {
        return {};
    }
    // Xlib hands out items of format 32 as C longs, whatever their size: with 8-byte longs, three
    // window ids take 24 bytes, not 12.
    const int unit = fmt == 32 ? int(sizeof(long)) : fmt / 8;
    QByteArray out(reinterpret_cast<const char*>(data), int(items) * unit);
    XFree(data);
    if (format) *format = fmt;
    return out;
}

// A window's process, WM_CLASS and application name.
void readIdentity(Display* d, Window w, WindowInfo& info) {
    info.pid = 0;
    const QByteArray pid = property(d, w, "_NET_WM_PID", XA_CARDINAL);
    // The size check keeps the cast from reading an empty array; the pid then stays 0.
    if (pid.size() >= int(sizeof(long))) info.pid = qint64(*reinterpret_cast<const unsigned long*>(pid.constData()));
    info.windowInstance.clear();
    info.windowClass.clear();
    info.applicationName.clear();
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, w, &hint)) {
        info.windowInstance = QString::fromLocal8Bit(hint.res_name);
        info.windowClass = QString::fromLocal8Bit(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        info.applicationName = DesktopEntryNames::shared().nameFor(info.windowClass, info.windowInstance);
    }
}

// A window's title: _NET_WM_NAME, else WM_NAME.
void readTitle(Display* d, Window w, WindowInfo& info) {
    info.title.clear();
    const QByteArray title = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    if (!title.isEmpty()) {
        info.title = QString::fromUtf8(title);
    } else {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            // XFetchName() returns names of type STRING, whose encoding is Latin-1.
            info.title = QString::fromLatin1(name);
            XFree(name);
        }
    }
}

WindowInfo describe(Display* d, Window w) {
    WindowInfo info;
    info.id = w;
    readIdentity(d, w, info);
    readTitle(d, w, info);
    return info;
}

// Where a window of these attributes stands on the screen (a window manager's
// frame is its parent), with its size; false when the window is gone.
bool place(Display* d, Window w, const XWindowAttributes& attributes, QRect& frame) {
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to the root instead. A borderless client at 4, 24 inside a frame at 100, 100
    // comes out at 104, 124.
    int x = attributes.x, y = attributes.y;
    Window child = None;
    const bool placed = XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    frame = QRect(x, y, attributes.width, attributes.height);
    return placed;
}

bool readFrame(Display* d, Window w, QRect& frame) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && place(d, w, attributes, frame);
}

// The windows between `w` and the root (a window manager's frames), nearest first.
QList<Window> ancestorsOf(Display* d, Window w) {
    QList<Window> out;
    const Window root = DefaultRootWindow(d);
    // The limit bounds the number of round trips. A failed query ends the climb and keeps the
    // ancestors found so far.
    for (int depth = 0; depth < 8; ++depth) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == None || parent == root) break;
        out.append(parent);
        w = parent;
    }
    return out;
}

}  // namespace

// The flag is set under the lock so that the thread cannot miss it between its check and its wait.
// The join comes before the watch and the connection are released, because the thread uses both.
X11ActiveWindow::~X11ActiveWindow() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    watching_.notify_all();
    if (lapse_.joinable()) lapse_.join();
    watched_.reset();
    if (display_) XCloseDisplay(display_);
}

// Sleeps without a limit while nothing is watched, otherwise until kLapse after the last call.
// After each wait it starts over, since current() may have moved lastCall_ on or replaced the
// watch while the lock was free.
void X11ActiveWindow::letGoWhenUnused() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!watched_) {
            watching_.wait(lock);
            continue;
        }
        const auto deadline = lastCall_ + kLapse;
        if (std::chrono::steady_clock::now() < deadline) {
            watching_.wait_until(lock, deadline);
            continue;
        }
        unwatch();
        // No reply is awaited here, so without a flush the withdrawn event masks could sit in
        // Xlib's buffer while the server goes on reporting.
        XFlush(display_);
    }
}

bool X11ActiveWindow::open() {
    if (display_) return true;
    // Windows can close between two requests, and Xlib's default error handler would end the
    // process over it.
    x11::ignoreErrors();
    display_ = XOpenDisplay(nullptr);
    return display_ != nullptr;
}

// The active window as last read, and what the server reported changed since.
struct X11ActiveWindow::Watched {
    WindowInfo info;
    QList<Window> frames;  // its ancestors below the root: moving one moves the window
    // The identity, title and frame flags stay set until current() has read that part again; the
    // last two end the watch instead.
    bool identityChanged = false;
    bool titleChanged = false;
    bool frameChanged = false;
    bool treeChanged = false;  // reparented, or a frame went: watched again from the start
    bool gone = false;
};

X11ActiveWindow::X11ActiveWindow() = default;

std::optional<WindowInfo> X11ActiveWindow::current() {
    std::lock_guard lock(mutex_);
    if (!open()) return std::nullopt;
    lastCall_ = std::chrono::steady_clock::now();
    Display* d = display_;
    // The server sends every event it made before this answer ahead of it.
    const Window w = x11::activeWindow(d);
    // Done even when no window is active, so that events do not pile up in the queue.
    takeEvents();
    if (w == None) return std::nullopt;
    // The same id is not enough: X ids can be used again after a window was destroyed, and a
    // reparented window has other ancestors to listen to.
    if (watched_ && (watched_->info.id != w || watched_->gone || watched_->treeChanged)) unwatch();
    if (!watched_) {
        if (!watch(w)) return std::nullopt;
        return watched_->info;
    }
    Watched& s = *watched_;
    if (s.identityChanged) readIdentity(d, w, s.info);
    if (s.titleChanged) readTitle(d, w, s.info);
    // Events that arrive during these reads stay queued and set the flags again at the next call,
    // so a change in between is not lost.
    s.identityChanged = s.titleChanged = false;
    if (s.frameChanged) {
        if (!readFrame(d, w, s.info.frame)) {
            unwatch();  // closed meanwhile
            return std::nullopt;
        }
        s.frameChanged = false;
    }
    return s.info;
}

bool X11ActiveWindow::watch(unsigned long window) {
    Display* d = display_;
    const Window w = window;
    auto s = std::make_unique<Watched>();
    // Asked for before the reads: a change made after them is reported.
    XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
    s->frames = ancestorsOf(d, w);
    for (const Window frame : std::as_const(s->frames)) XSelectInput(d, frame, StructureNotifyMask);
    s->info = describe(d, w);
    // Stored before the frame is read, so that unwatch() can withdraw the event masks if that read
    // fails.
    watched_ = std::move(s);
    if (!readFrame(d, w, watched_->info.frame)) {
        unwatch();  // gone
        return false;
    }
    // Started by the first watch that succeeds and kept until the destructor. It blocks on mutex_,
    // which current() holds, until this call is through.
    if (!lapse_.joinable()) lapse_ = std::thread([this] { letGoWhenUnused(); });
    watching_.notify_all();
    return true;
}

// The caller holds mutex_. Events sent before the masks were withdrawn may still arrive:
// takeEvents() drops them, or, if the same window is watched again, they cost an extra read.
void X11ActiveWindow::unwatch() {
    if (!watched_) return;
    // A window that is gone answers with an error, which is ignored.
    XSelectInput(display_, watched_->info.id, NoEventMask);
    for (const Window frame : std::as_const(watched_->frames)) XSelectInput(display_, frame, NoEventMask);
    watched_.reset();
}

// Marks what the events received so far changed (no request to the server).
void X11ActiveWindow::takeEvents() {
    Display* d = display_;
    const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
    // This mode takes in what has already arrived without waiting, and XNextEvent() runs only when
    // something is queued, so the loop does not block.
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (!watched_) continue;
        Watched& s = *watched_;
        const Window own = s.info.id;
        const Window about = ev.xany.window;  // the watched window the event was reported for
        if (about != own && !s.frames.contains(about)) continue;  // one watched before
        switch (ev.type) {
        case PropertyNotify:
            if (ev.xproperty.atom == netWmName || ev.xproperty.atom == XA_WM_NAME) s.titleChanged = true;
            if (ev.xproperty.atom == netWmPid || ev.xproperty.atom == XA_WM_CLASS) s.identityChanged = true;
            break;
        case ConfigureNotify:
        case GravityNotify:
            // Only marked here: a drag can send many of these, and one read at the next current()
            // covers them all.
            s.frameChanged = true;
            break;
        case DestroyNotify:
            // When a frame is destroyed the window may live on under another parent, so its
            // ancestors are collected anew.
            if (ev.xdestroywindow.window == own) s.gone = true;
            else s.treeChanged = true;
            break;
        case ReparentNotify:
            s.treeChanged = true;
            break;
        default:
            break;
        }
    }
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
        // Among the root's children are unmapped helpers and popups that bypass window management.
        // A window manager's own list is not filtered this way, so its unmapped windows stay in.
        if (!managed && (attributes.map_state != IsViewable || attributes.override_redirect)) continue;
        WindowInfo info = describe(d, w);
        // Empty when the window has no WM_CLASS or closed after its attributes were read.
        if (info.windowClass.isEmpty()) continue;
        place(d, w, attributes, info.frame);
        out.append(info);
    }
    return out;
}

// True means that the request was sent, not that the window became active: that is up to the
// window manager.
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
    // Sent to the root with the masks under which a window manager listens there, as EWMH lays
    // down for client requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(d, False);
    return true;
}

}  // namespace tz::platform

#include "platform/linux/AtspiTextFields.h"

// GLib's headers use the word Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include "platform/linux/X11KeyboardProbe.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

namespace tz::platform {

Q_LOGGING_CATEGORY(lcAtspi, "team.zorvik.corvalis.text-fields")

namespace {

constexpr int kCallTimeoutMs = 250;    // one D-Bus call to an application
constexpr int kStartupTimeoutMs = 2000;
constexpr int kMaxWalk = 4000;         // elements visited looking for the focus
constexpr int kMaxWindowWalk = 6000;   // elements visited for the window's text
constexpr auto kWindowWalkTime = std::chrono::milliseconds(800);
constexpr int kCacheLimit = 64;
// Focus, text and caret changes, and a window becoming the active one (an
// application coming to the front; its focused element may send nothing then).
constexpr const char* kEvents[] = {"object:state-changed:focused", "object:text-changed", "object:text-caret-moved",
                                   "window:activate"};

struct Err {
    GError* e = nullptr;
    ~Err() { clear(); }
    GError** operator&() { return &e; }
    explicit operator bool() const { return e != nullptr; }
    void clear() {
        if (e) g_error_free(e);
        e = nullptr;
    }
};

QString takeString(gchar* s) {
    if (!s) return {};
    QString out = QString::fromUtf8(s);
    g_free(s);
    return out;
}

std::optional<QRectF> takeRect(AtspiRect* r) {
    if (!r) return std::nullopt;
    std::optional<QRectF> out;
    if (r->width >= 0 && r->height >= 0 && !(r->x == -1 && r->y == -1 && r->width == -1)) {
        out = QRectF(r->x, r->y, r->width, r->height);
    }
    g_free(r);
    return out;
}

// A timed-out or broken connection: the walk stops there.
bool isFatal(const GError* e) {
    if (!e) return false;
    const QByteArray m(e->message ? e->message : "");
    return m.contains("NoReply") || m.contains("imeout") || m.contains("did not receive a reply") ||
           m.contains("Disconnected") || m.contains("ServiceUnknown");
}

std::optional<double> leadingNumber(const QString& s) {
    qsizetype n = 0;
    while (n < s.size() && (s.at(n).isDigit() || s.at(n) == u'.')) ++n;
    bool ok = false;
    const double v = s.left(n).toDouble(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

}  // namespace

namespace {

// The one GLib main context that runs every accessibility connection of this
// process, and whether the calling thread is the one that runs it.
std::atomic<GMainContext*> gBusContext{nullptr};
thread_local bool tOnBusThread = false;
std::atomic<bool> gConfined{false};

}  // namespace

}  // namespace tz::platform

// libatspi hands each D-Bus connection it opens (the accessibility bus in
// atspi_init, then a direct connection to every application it talks to, as
// that application's address arrives) to GLib's default main context. The GUI
// thread runs that context for Qt, so it dispatched connections that our
// thread was calling on, and both threads changed one connection's watches at
// once (a crash in g_source_attach under libdbus). The library reaches this
// function through its own exported symbol, which the program's definition
// takes over: a connection set up from our thread for the default context goes
// to our thread's context instead, before anything can dispatch it there.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto next = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    GMainContext* own = tz::platform::gBusContext.load();
    if (own && tz::platform::tOnBusThread && (!context || context == g_main_context_default())) {
        context = own;
        tz::platform::gConfined = true;
    }
    if (next) next(connection, context);
}

namespace tz::platform {

bool AtspiTextFields::connectionsConfined() {
    return gConfined.load();
}

int AtspiTextFields::toUtf16(const QString& text, int codePoints) {
    int units = 0;
    for (int cp = 0; cp < codePoints && units < text.size(); ++cp) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    }
    return units + std::max(0, codePoints - int(text.toUcs4().size()));
}

int AtspiTextFields::fromUtf16(const QString& text, int units) {
    int cp = 0;
    int u = 0;
    while (u < units && u < text.size()) {
        u += (text.at(u).isHighSurrogate() && u + 1 < text.size()) ? 2 : 1;
        ++cp;
    }
    return cp + std::max(0, units - int(text.size()));
}

struct AtspiTextFields::Worker {
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    bool available = false;
    std::unique_ptr<X11KeyboardProbe> keyboard;  // another program's keyboard grab

    // Elements handed out, by identity (owned references).
    QHash<QPair<QString, QString>, AtspiAccessible*> cache;
    AtspiAccessible* lastFocused = nullptr;
    // What the last focus event and the last window activation named (owned
    // references): the same one named again is no move of the focus.
    AtspiAccessible* lastFocusSource = nullptr;
    AtspiAccessible* lastActivated = nullptr;
    int focusEvents = 0;  // focus events handled (one may come in while a call waits on the bus)
    // Per application, the editable text element that last took the focus (owned references).
    QHash<qint64, AtspiAccessible*> lastFocusedByPid;
    QHash<QString, qint64> pids;  // bus name → process id

    AtspiEventListener* listener = nullptr;

    struct Subscriber {
        QPointer<QObject> context;
        TextFieldListener listener;
    };
    std::atomic<quint64> focusChanges{0};  // focus changes announced
    QMutex subscribersMutex;
    QMap<int, Subscriber> subscribers;
    int nextId = 1;

    // --- on the worker thread ---

    void run(std::promise<void>& started) {
        pthread_setname_np(pthread_self(), "team.zorvik.tex");  // "team.zorvik.text-fields", cut to 15
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        tOnBusThread = true;
        gBusContext = context;
        static std::once_flag once;
        static bool initialised = false;
        std::call_once(once, [] { initialised = atspi_init() <= 1; });
        available = initialised;
        if (available) {
            atspi_set_main_context(context);
            atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
            listener = atspi_event_listener_new(&Worker::onEvent, this, nullptr);
            for (const char* type : kEvents) {
                Err err;
                atspi_event_listener_register(listener, type, &err);
                if (err) qCWarning(lcAtspi, "Cannot follow %s: %s", type, err.e->message);
            }
        } else {
            qCWarning(lcAtspi, "The accessibility bus is not available");
        }
        keyboard = std::make_unique<X11KeyboardProbe>();
        loop = g_main_loop_new(context, FALSE);
        started.set_value();
        g_main_loop_run(loop);

        if (listener) {
            for (const char* type : kEvents) {
                atspi_event_listener_deregister(listener, type, nullptr);
            }
            g_object_unref(listener);
        }
        for (auto* a : std::as_const(cache)) g_object_unref(a);
        cache.clear();
        replace(lastFocused, nullptr);
        replace(lastFocusSource, nullptr);
        replace(lastActivated, nullptr);
        keyboard.reset();
        for (auto* a : std::as_const(lastFocusedByPid)) g_object_unref(a);
        lastFocusedByPid.clear();
        g_main_loop_unref(loop);
        gBusContext = nullptr;
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Holds `next` in `held`; false when it held that one already.
    static bool replace(AtspiAccessible*& held, AtspiAccessible* next) {
        if (held == next) return false;
        if (held) g_object_unref(held);
        held = next ? ATSPI_ACCESSIBLE(g_object_ref(next)) : nullptr;
        return true;
    }

    static void onEvent(AtspiEvent* event, void* data) {
        auto* self = static_cast<Worker*>(data);
        self->handle(event);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void handle(AtspiEvent* event) {
        if (!event->source) return;
        adopt(event->source);
        const QByteArray type(event->type ? event->type : "");
        TextFieldChange change = TextFieldChange::Text;
        if (type.startsWith("object:state-changed:focused")) {
            if (event->detail1 == 0) return;
            change = TextFieldChange::Focus;
            ++focusEvents;
            replace(lastFocused, event->source);
            rememberFocusedField(event->source);
            // A window that saw the keyboard taken and given back (a key of ours
            // held for a moment) says its element has the focus again: nothing moved.
            if (!replace(lastFocusSource, event->source)) return;
        } else if (type.startsWith("object:text-caret-moved")) {
            change = TextFieldChange::Caret;
        } else if (type.startsWith("window:activate")) {
            change = TextFieldChange::Focus;
            if (!replace(lastActivated, event->source)) return;
        }
        const quint64 count = change == TextFieldChange::Focus ? ++focusChanges : focusChanges.load();
        const qint64 pid = pidOf(event->source);
        QMutexLocker lock(&subscribersMutex);
        for (const auto& s : std::as_const(subscribers)) {
            if (!s.context) continue;
            QMetaObject::invokeMethod(
                s.context.data(), [l = s.listener, change, pid, count] { l(change, pid, count); },
                Qt::QueuedConnection);
        }
    }

    // Connections that an earlier layer of this process set up for its own
    // thread's context (one made after another, as tests do) move to this
    // thread's context before this thread calls them. New connections come
    // here directly (see atspi_dbus_connection_setup_with_g_main above).
    void adopt(AtspiAccessible* a) const {
        auto* o = reinterpret_cast<AtspiObject*>(a);
        if (o && o->app && o->app->bus) atspi_dbus_connection_setup_with_g_main(o->app->bus, context);
    }
    void adoptApplications() const {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return;
        for (guint i = 0; desktop->children && i < desktop->children->len; ++i)
            adopt(static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i)));
        g_object_unref(desktop);
    }

    // An editable text element that took the focus stays its application's
    // last field after its window loses the focus (this app's own window comes
    // in front): a window that is not active reports no focused element.
    void rememberFocusedField(AtspiAccessible* a) {
        if (!hasState(a, ATSPI_STATE_EDITABLE)) return;
        AtspiText* text = atspi_accessible_get_text_iface(a);
        if (!text) return;
        g_object_unref(text);
        const qint64 pid = pidOf(a);
        if (pid == 0) return;
        if (AtspiAccessible* old = lastFocusedByPid.take(pid)) g_object_unref(old);
        if (lastFocusedByPid.size() >= kCacheLimit) {
            for (auto* old : std::as_const(lastFocusedByPid)) g_object_unref(old);
            lastFocusedByPid.clear();
        }
        lastFocusedByPid.insert(pid, ATSPI_ACCESSIBLE(g_object_ref(a)));
    }

    static QString busOf(AtspiAccessible* a) {
        auto* o = reinterpret_cast<AtspiObject*>(a);
        return o->app && o->app->bus_name ? QString::fromUtf8(o->app->bus_name) : QString();
    }
    static QString pathOf(AtspiAccessible* a) {
        auto* o = reinterpret_cast<AtspiObject*>(a);
        return o->path ? QString::fromUtf8(o->path) : QString();
    }

    qint64 pidOf(AtspiAccessible* a) {
        const QString bus = busOf(a);
        if (auto it = pids.constFind(bus); it != pids.constEnd()) return *it;
        Err err;
        const guint pid = atspi_accessible_get_process_id(a, &err);
        if (err) return 0;
        pids.insert(bus, pid);
        return pid;
    }

    TextElement remember(AtspiAccessible* a) {
        const TextElement id{busOf(a), pathOf(a)};
        const auto key = qMakePair(id.bus, id.path);
        if (!cache.contains(key)) {
            if (cache.size() >= kCacheLimit) {
                for (auto* old : std::as_const(cache)) g_object_unref(old);
                cache.clear();
            }
            cache.insert(key, ATSPI_ACCESSIBLE(g_object_ref(a)));
        }
        return id;
    }

    AtspiAccessible* find(const TextElement& id) const { return cache.value(qMakePair(id.bus, id.path), nullptr); }

    static bool hasState(AtspiAccessible* a, AtspiStateType state) {
        AtspiStateSet* set = atspi_accessible_get_state_set(a);
        if (!set) return false;
        const bool has = atspi_state_set_contains(set, state);
        g_object_unref(set);
        return has;
    }

    // Another program holds the keyboard; found without taking it, so no key
    // typed meanwhile is lost and the field keeps its focus.
    bool keyboardGrabbed() { return keyboard && keyboard->heldByAnotherProgram(); }

    // Depth-first search for the FOCUSED element through SHOWING children (GTK 4's
    // containers say only VISIBLE: `visibleShows` lets those count).
    AtspiAccessible* focusedIn(AtspiAccessible* root, int& budget, bool& aborted, bool visibleShows = false) {
        if (aborted || --budget < 0) return nullptr;
        adopt(root);
        if (hasState(root, ATSPI_STATE_FOCUSED)) return ATSPI_ACCESSIBLE(g_object_ref(root));
        Err err;
        const int n = atspi_accessible_get_child_count(root, &err);
        if (err) {
            aborted = isFatal(err.e);
            return nullptr;
        }
        for (int i = 0; i < n && !aborted && budget >= 0; ++i) {
            Err childErr;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, &childErr);
            if (childErr || !child) {
                if (isFatal(childErr.e)) aborted = true;
                if (child) g_object_unref(child);
                continue;
            }
            AtspiAccessible* found = nullptr;
            if (hasState(child, ATSPI_STATE_SHOWING) || hasState(child, ATSPI_STATE_FOCUSED) ||
                (visibleShows && hasState(child, ATSPI_STATE_VISIBLE))) {
                found = focusedIn(child, budget, aborted, visibleShows);
            }
            g_object_unref(child);
            if (found) return found;
        }
        return nullptr;
    }

    // The first non-null answer of `take` for the active windows of `pid`'s
    // application (any application for 0); `take` sets its flag to stop at once.
    template <typename Take>
    AtspiAccessible* inActiveWindows(qint64 pid, Take take) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return nullptr;
        AtspiAccessible* result = nullptr;
        Err err;
        const int apps = atspi_accessible_get_child_count(desktop, &err);
        for (int i = 0; i < apps && !result && !err; ++i) {
            Err appErr;
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &appErr);
            if (!app) continue;
            if (pid == 0 || pidOf(app) == pid) {
                adopt(app);
                Err wErr;
                const int windows = atspi_accessible_get_child_count(app, &wErr);
                for (int w = 0; w < windows && !result && !wErr; ++w) {
                    Err oneErr;
                    AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, &oneErr);
                    if (!window) {
                        if (isFatal(oneErr.e)) break;
                        continue;
                    }
                    if (hasState(window, ATSPI_STATE_ACTIVE)) {
                        bool stop = false;
                        result = take(window, stop);
                        if (stop) {
                            g_object_unref(window);
                            break;
                        }
                    }
                    g_object_unref(window);
                }
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return result;
    }

    // The focused element of `pid` (any application with an active window for 0).
    AtspiAccessible* focusedOf(qint64 pid) {
        // A call waits on the bus and may hand a focus event to handle(),
        // which lets go of the last focused element: hold it for the checks.
        if (lastFocused) {
            auto* candidate = ATSPI_ACCESSIBLE(g_object_ref(lastFocused));
            if (hasState(candidate, ATSPI_STATE_FOCUSED) && (pid == 0 || pidOf(candidate) == pid)) return candidate;
            g_object_unref(candidate);
        }
        const int events = focusEvents;
        AtspiAccessible* foundWindow = nullptr;
        AtspiAccessible* found = inActiveWindows(pid, [this, &foundWindow](AtspiAccessible* window, bool& stop) {
            int budget = kMaxWalk;
            AtspiAccessible* focused = focusedIn(window, budget, stop, isGtk4(window));
            if (focused && !foundWindow) replace(foundWindow, window);
            return focused;
        });
        // The next read looks at it first instead of walking the window again,
        // unless a focus event came in during the walk (its element is the newer one).
        if (found && events == focusEvents) {
            replace(lastFocused, found);
            // Its focus event came before we listened (a program started just
            // before): its element and window saying later that they have the
            // focus is no move. Once any focus was announced, a move found here
            // first still has its event on the way (it waits on the bus while
            // our calls run), and that event is the move.
            if (!lastFocusSource) replace(lastFocusSource, found);
            if (foundWindow && !lastActivated) replace(lastActivated, foundWindow);
        }
        replace(foundWindow, nullptr);
        return found;
    }

    static std::optional<QRectF> frameOf(AtspiAccessible* a) {
        AtspiComponent* c = atspi_accessible_get_component_iface(a);
        if (!c) return std::nullopt;
        Err e;
        auto frame = takeRect(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e));
        g_object_unref(c);
        return frame;
    }

    // An element's text (its first `maxLength` characters), else its name.
    static QString textOf(AtspiAccessible* a, int maxLength) {
        if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
            Err err;
            const int count = atspi_text_get_character_count(text, &err);
            QString out;
            if (!err && count > 0) out = takeString(atspi_text_get_text(text, 0, std::min(count, maxLength), nullptr));
            g_object_unref(text);
            if (!out.isEmpty()) return out.left(maxLength);
        }
        return takeString(atspi_accessible_get_name(a, nullptr)).left(maxLength);
    }

    // The text-bearing elements of `pid`'s active window, breadth first. A
    // password field gives neither its text nor its children, and nothing at
    // all is read around one.
    QList<WindowTextLine> windowLines(qint64 pid, const TextElement& excluded, int maxLength) {
        if (AtspiAccessible* field = find(excluded)) {
            Err err;
            if (atspi_accessible_get_role(field, &err) == ATSPI_ROLE_PASSWORD_TEXT) return {};
        }
        AtspiAccessible* window = inActiveWindows(pid, [](AtspiAccessible* w, bool&) {
            return ATSPI_ACCESSIBLE(g_object_ref(w));
        });
        if (!window) return {};
        const std::optional<QRectF> windowFrame = frameOf(window);
        const auto deadline = std::chrono::steady_clock::now() + kWindowWalkTime;
        QList<AtspiAccessible*> queue{window};  // owned references
        QList<WindowTextLine> lines;
        qsizetype index = 0;
        bool aborted = false;
        for (; index < queue.size() && index < kMaxWindowWalk && !aborted; ++index) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            AtspiAccessible* a = queue.at(index);
            if (busOf(a) == excluded.bus && pathOf(a) == excluded.path) continue;
            Err err;
            const AtspiRole role = atspi_accessible_get_role(a, &err);
            if (err) {
                aborted = isFatal(err.e);
                continue;
            }
            if (role == ATSPI_ROLE_PASSWORD_TEXT) continue;
            if (index > 0 && !hasState(a, ATSPI_STATE_SHOWING)) continue;
            const bool bearsText = role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_TEXT ||
                                   role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PARAGRAPH ||
                                   role == ATSPI_ROLE_HEADING;
            if (bearsText) {
                const QString text = textOf(a, maxLength);
                if (!text.trimmed().isEmpty()) {
                    const auto frame = frameOf(a);
                    if (frame && (!windowFrame || frame->intersects(*windowFrame))) lines.append({text, *frame});
                }
                if (role != ATSPI_ROLE_HEADING) continue;
            }
            Err countErr;
            const int n = atspi_accessible_get_child_count(a, &countErr);
            if (countErr) {
                aborted = isFatal(countErr.e);
                continue;
            }
            for (int i = 0; i < n && queue.size() < kMaxWindowWalk; ++i) {
                Err childErr;
                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &childErr)) queue.append(child);
                if (isFatal(childErr.e)) {
                    aborted = true;
                    break;
                }
            }
        }
        qCInfo(lcAtspi, "Window text: elements=%lld lines=%lld complete=%d", qint64(index), qint64(lines.size()),
               int(index >= queue.size()));
        for (AtspiAccessible* a : std::as_const(queue)) g_object_unref(a);
        return lines;
    }

    // The window holding `a`: its ancestor that is a child of the application.
    void readWindow(AtspiAccessible* a, TextFieldReading& r, bool geometry) {
        AtspiAccessible* current = ATSPI_ACCESSIBLE(g_object_ref(a));
        AtspiAccessible* window = nullptr;
        for (int depth = 0; depth < 64; ++depth) {
            Err err;
            AtspiAccessible* parent = atspi_accessible_get_parent(current, &err);
            if (!parent || err) {
                qCDebug(lcAtspi, "No parent: %s", err ? err.e->message : "none");
                if (parent) g_object_unref(parent);
                break;
            }
            Err roleErr;
            const AtspiRole role = atspi_accessible_get_role(parent, &roleErr);
            if (roleErr) {
                qCDebug(lcAtspi, "No role: %s", roleErr.e->message);
                g_object_unref(parent);
                break;
            }
            if (role == ATSPI_ROLE_APPLICATION) {
                g_object_unref(parent);
                window = current;
                current = nullptr;
                break;
            }
            g_object_unref(current);
            current = parent;
        }
        if (current) g_object_unref(current);
        if (!window) return;
        r.windowTitle = takeString(atspi_accessible_get_name(window, nullptr));
        if (geometry) {
            if (AtspiComponent* c = atspi_accessible_get_component_iface(window)) {
                Err e;
                AtspiRect* rect = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e);
                if (e) qCDebug(lcAtspi, "window extents: %s", e.e->message);
                r.windowFrame = takeRect(rect);
                g_object_unref(c);
            }
        }
        g_object_unref(window);
    }

    std::optional<TextFieldReading> describe(AtspiAccessible* a, const TextFieldReadOptions& options) {
        adopt(a);
        TextFieldReading r;
        Err err;
        const AtspiRole role = atspi_accessible_get_role(a, &err);
        if (err) return std::nullopt;  // gone or not answering
        r.element = remember(a);
        r.role = takeString(atspi_role_get_name(role));
        r.pid = pidOf(a);
        if (AtspiAccessible* app = atspi_accessible_get_application(a, nullptr)) {
            r.appName = takeString(atspi_accessible_get_name(app, nullptr));
            r.toolkit = takeString(atspi_accessible_get_toolkit_name(app, nullptr));
            r.windowRelative = r.toolkit.compare(u"GTK", Qt::CaseInsensitive) == 0 &&
                               takeString(atspi_accessible_get_toolkit_version(app, nullptr)).startsWith(QLatin1String("4."));
            g_object_unref(app);
        }
        r.name = takeString(atspi_accessible_get_name(a, nullptr));
        r.description = takeString(atspi_accessible_get_description(a, nullptr));
        if (GHashTable* attributes = atspi_accessible_get_attributes(a, nullptr)) {
            if (auto* p = static_cast<const char*>(g_hash_table_lookup(attributes, "placeholder-text")))
                r.placeholder = QString::fromUtf8(p);
            g_hash_table_unref(attributes);
        }
        if (AtspiStateSet* set = atspi_accessible_get_state_set(a)) {
            r.isEditable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
            r.isMultiLine = atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE);
            g_object_unref(set);
        }
        r.isPasswordRole = role == ATSPI_ROLE_PASSWORD_TEXT;
        AtspiText* text = atspi_accessible_get_text_iface(a);
        r.hasText = text != nullptr;
        if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a)) {
            r.canInsertText = true;
            g_object_unref(editable);
        }
        if (r.isEditable && r.hasText && !r.isPasswordRole) r.keyboardGrabbed = keyboardGrabbed();
        readWindow(a, r, options.geometry);
        if (options.geometry) {
            if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
                Err e;
                r.frame = takeRect(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e));
                g_object_unref(c);
            }
        }
        if (text) {
            readText(text, r, options);
            g_object_unref(text);
        }
        return r;
    }

    bool countsUtf16(const TextFieldReading& r) const { return r.toolkit.compare(u"Qt", Qt::CaseInsensitive) == 0; }

    // GTK 4 (4.8): containers without SHOWING, and extents relative to the window.
    static bool isGtk4(AtspiAccessible* a) {
        AtspiAccessible* app = atspi_accessible_get_application(a, nullptr);
        if (!app) return false;
        const QString name = takeString(atspi_accessible_get_toolkit_name(app, nullptr));
        const QString version = takeString(atspi_accessible_get_toolkit_version(app, nullptr));
        g_object_unref(app);
        return name.compare(u"GTK", Qt::CaseInsensitive) == 0 && version.startsWith(QLatin1String("4."));
    }

    void readText(AtspiText* text, TextFieldReading& r, const TextFieldReadOptions& options) {
        Err err;
        const int count = atspi_text_get_character_count(text, &err);
        if (err || count < 0) return;
        // Never copy a secure field's text; its length is all that is kept.
        r.length = count;
        if (r.isSecure()) return;
        if (count > options.maxLength) return;
        Err textErr;
        r.text = takeString(atspi_text_get_text(text, 0, count, &textErr));
        if (textErr) {
            r.text.clear();
            return;
        }
        r.textRead = true;
        r.length = int(r.text.size());
        const bool utf16 = countsUtf16(r);
        const auto units = [&](int offset) { return utf16 ? offset : toUtf16(r.text, offset); };

        Err caretErr;
        const int caret = atspi_text_get_caret_offset(text, &caretErr);
        if (!caretErr && caret >= 0) r.caret = std::min(units(caret), r.length);

        Err selErr;
        if (atspi_text_get_n_selections(text, &selErr) > 0 && !selErr) {
            Err oneErr;
            if (AtspiRange* range = atspi_text_get_selection(text, 0, &oneErr)) {
                if (!oneErr && range->end_offset > range->start_offset) {
                    r.selection = TextRange{units(range->start_offset), units(range->end_offset)};
                }
                g_free(range);
            }
        }
        if (r.caret < 0) return;
        const int caretOffset = caret;
        // GTK 4 refuses screen coordinates for characters: its window's are what it has.
        const AtspiCoordType coords = r.windowRelative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
        if (options.geometry) {
            if (caretOffset > 0) {
                // The whole character before the caret (a surrogate pair counts once).
                Err e;
                r.previousCharacterBox = takeRect(atspi_text_get_character_extents(
                    text, utf16 && r.caret >= 2 && r.text.at(r.caret - 1).isLowSurrogate() ? caretOffset - 2
                                                                                          : caretOffset - 1,
                    coords, &e));
                if (r.previousCharacterBox && utf16 && r.caret >= 2 && r.text.at(r.caret - 1).isLowSurrogate()) {
                    // Qt reports the pair's halves separately: take both.
                    Err e2;
                    if (auto second = takeRect(atspi_text_get_character_extents(text, caretOffset - 1,
                                                                                coords, &e2))) {
                        if (second->width() > 0) r.previousCharacterBox = r.previousCharacterBox->united(*second);
                    }
                }
            }
            Err e;
            r.caretCharacterBox = takeRect(atspi_text_get_character_extents(text, caretOffset, coords, &e));
            // A box of no height still gives the caret's place on its line (KTextEditor's are
            // all 0 high); one at the origin, or of a negative height, gives nothing.
            const auto unusable = [](const std::optional<QRectF>& b) {
                return b && (b->height() < 0 || (b->height() == 0 && b->topLeft().isNull()));
            };
            if (unusable(r.caretCharacterBox)) r.caretCharacterBox.reset();
            if (unusable(r.previousCharacterBox)) r.previousCharacterBox.reset();
        }
        if (options.font && caretOffset > 0) {
            gint start = 0;
            gint end = 0;
            Err e;
            if (GHashTable* run = atspi_text_get_attribute_run(text, caretOffset - 1, TRUE, &start, &end, &e)) {
                TextFontAttributes font;
                const auto value = [run](const char* key) -> std::optional<QString> {
                    auto* v = static_cast<const char*>(g_hash_table_lookup(run, key));
                    return v ? std::optional(QString::fromUtf8(v)) : std::nullopt;
                };
                font.family = value("family-name");
                if (!font.family) font.family = value("font-family");
                auto size = value("size");
                if (!size) size = value("font-size");
                if (size) font.size = leadingNumber(*size);
                if (font.family || font.size) r.font = font;
                g_hash_table_unref(run);
            }
        }
    }

    bool insert(AtspiAccessible* a, int position, const QString& text) {
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a);
        if (!editable) return false;
        std::optional<TextFieldReading> now = describe(a, TextFieldReadOptions{100'000, false, false});
        bool ok = false;
        if (now && now->textRead && !now->isSecure() && position >= 0 && position <= now->length) {
            const QByteArray utf8 = text.toUtf8();
            const bool utf16 = countsUtf16(*now);
            // Qt counts the length in UTF-16 units; GTK takes it in bytes.
            const int offset = utf16 ? position : fromUtf16(now->text, position);
            const int length = utf16 ? int(text.size()) : int(utf8.size());
            Err err;
            ok = atspi_editable_text_insert_text(editable, offset, utf8.constData(), length, &err) && !err;
        }
        g_object_unref(editable);
        return ok;
    }

    bool select(AtspiAccessible* a, TextRange range) {
        std::optional<TextFieldReading> now = describe(a, TextFieldReadOptions{100'000, false, false});
        if (!now || !now->textRead || range.start < 0 || range.end < range.start || range.end > now->length) {
            qCDebug(lcAtspi, "Cannot select: %s", now ? (now->textRead ? "out of range" : "text unread") : "gone");
            return false;
        }
        AtspiText* text = atspi_accessible_get_text_iface(a);
        if (!text) return false;
        const bool utf16 = countsUtf16(*now);
        const int start = utf16 ? range.start : fromUtf16(now->text, range.start);
        const int end = utf16 ? range.end : fromUtf16(now->text, range.end);
        bool ok = false;
        Err err;
        if (start == end) {
            ok = atspi_text_set_caret_offset(text, start, &err) && !err;
        } else {
            Err nErr;
            const int n = atspi_text_get_n_selections(text, &nErr);
            ok = (n > 0 ? atspi_text_set_selection(text, 0, start, end, &err)
                        : atspi_text_add_selection(text, start, end, &err)) &&
                 !err;
            if (!ok) qCDebug(lcAtspi, "Selection refused (%d selections): %s", n, err ? err.e->message : "no error");
        }
        g_object_unref(text);
        return ok;
    }

    bool focus(AtspiAccessible* a) {
        AtspiComponent* c = atspi_accessible_get_component_iface(a);
        if (!c) return false;
        Err err;
        const bool ok = atspi_component_grab_focus(c, &err) && !err;
        g_object_unref(c);
        return ok;
    }

    // --- from any thread ---

    // Runs `job` on the worker thread; `fallback` when the bus is unavailable.
    template <typename T>
    QFuture<T> post(std::function<T(Worker&)> job, T fallback) {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        if (!available || !context) {
            promise->addResult(fallback);
            promise->finish();
            return future;
        }
        struct Call {
            Worker* worker;
            std::function<T(Worker&)> job;
            std::shared_ptr<QPromise<T>> promise;
            T fallback;
            bool done = false;
        };
        auto* call = new Call{this, std::move(job), promise, std::move(fallback)};
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                c->worker->adoptApplications();
                c->promise->addResult(c->job(*c->worker));
                c->promise->finish();
                c->done = true;
                return G_SOURCE_REMOVE;
            },
            call,
            [](gpointer data) {
                // A call dropped when the thread ends still answers its caller.
                auto* c = static_cast<Call*>(data);
                if (!c->done) {
                    c->promise->addResult(c->fallback);
                    c->promise->finish();
                }
                delete c;
            });
        return future;
    }

    // Describes the element `hold` finds on the worker thread; `hold` gives an
    // owned reference (let go after the reads), or null when there is none.
    QFuture<std::optional<TextFieldReading>> describeHeld(std::function<AtspiAccessible*(Worker&)> hold,
                                                          TextFieldReadOptions options) {
        return post<std::optional<TextFieldReading>>(
            [hold = std::move(hold), options](Worker& w) -> std::optional<TextFieldReading> {
                AtspiAccessible* a = hold(w);
                if (!a) return std::nullopt;
                auto r = w.describe(a, options);
                g_object_unref(a);
                return r;
            },
            std::nullopt);
    }
};

AtspiTextFields::AtspiTextFields() : worker_(std::make_shared<Worker>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    worker_->thread = std::thread([w = worker_.get(), &started] { w->run(started); });
    ready.wait();
}

AtspiTextFields::~AtspiTextFields() {
    if (worker_->loop) {
        g_main_context_invoke(
            worker_->context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            worker_->loop);
    }
    if (worker_->thread.joinable()) worker_->thread.join();
    QMutexLocker lock(&worker_->subscribersMutex);
    for (auto& s : worker_->subscribers) delete s.context.data();
}

QCoro::Task<std::optional<TextFieldReading>> AtspiTextFields::readFocused(qint64 pid, TextFieldReadOptions options) {
    auto future = worker_->describeHeld(
        [pid](Worker& w) -> AtspiAccessible* {
            AtspiAccessible* a = w.focusedOf(pid);
            // A field found focused is its application's last field too, also when its
            // focus event came before we listened (a program started just before).
            if (a) w.rememberFocusedField(a);
            return a;
        },
        options);
    co_return co_await future;
}

QCoro::Task<std::optional<TextFieldReading>> AtspiTextFields::readLastFocused(qint64 pid, TextFieldReadOptions options) {
    auto future = worker_->describeHeld(
        [pid](Worker& w) -> AtspiAccessible* {
            AtspiAccessible* a = w.lastFocusedByPid.value(pid, nullptr);
            // Held for the reads: an event handled meanwhile may replace it.
            return a ? ATSPI_ACCESSIBLE(g_object_ref(a)) : nullptr;
        },
        options);
    co_return co_await future;
}

QCoro::Task<std::optional<TextFieldReading>> AtspiTextFields::read(TextElement element, TextFieldReadOptions options) {
    auto future = worker_->post<std::optional<TextFieldReading>>(
        [element, options](Worker& w) -> std::optional<TextFieldReading> {
            AtspiAccessible* a = w.find(element);
            return a ? w.describe(a, options) : std::nullopt;
        },
        std::nullopt);
    co_return co_await future;
}

QCoro::Task<QList<WindowTextLine>> AtspiTextFields::readWindowLines(qint64 pid, TextElement excluded, int maxLength) {
    auto future = worker_->post<QList<WindowTextLine>>(
        [pid, excluded, maxLength](Worker& w) { return w.windowLines(pid, excluded, maxLength); }, {});
    co_return co_await future;
}

QCoro::Task<bool> AtspiTextFields::focus(TextElement element) {
    auto future = worker_->post<bool>(
        [element](Worker& w) {
            AtspiAccessible* a = w.find(element);
            return a && w.focus(a);
        },
        false);
    co_return co_await future;
}

QCoro::Task<bool> AtspiTextFields::select(TextElement element, TextRange range) {
    auto future = worker_->post<bool>(
        [element, range](Worker& w) {
            AtspiAccessible* a = w.find(element);
            return a && w.select(a, range);
        },
        false);
    co_return co_await future;
}

QCoro::Task<bool> AtspiTextFields::insertText(TextElement element, int position, QString text) {
    auto future = worker_->post<bool>(
        [element, position, text](Worker& w) {
            AtspiAccessible* a = w.find(element);
            return a && w.insert(a, position, text);
        },
        false);
    co_return co_await future;
}

quint64 AtspiTextFields::focusChanges() const { return worker_->focusChanges.load(); }

int AtspiTextFields::subscribe(TextFieldListener listener) {
    QMutexLocker lock(&worker_->subscribersMutex);
    const int id = worker_->nextId++;
    worker_->subscribers.insert(id, {new QObject, std::move(listener)});
    return id;
}

void AtspiTextFields::unsubscribe(int id) {
    QMutexLocker lock(&worker_->subscribersMutex);
    auto s = worker_->subscribers.take(id);
    if (s.context) s.context->deleteLater();
}

}  // namespace tz::platform

/*
 * Finds the tabs of the window that holds a given accessible element, and switches between them,
 * by calling the application over the accessibility bus. A read climbs from the element to its
 * window, walks down breadth first to collect tabs and pages, then asks for the state and name of
 * each tab and the title and address of the shown page. Both public operations run as jobs on a
 * pool of one thread, where they share one connection and one timeout flag. Each operation clears
 * that flag first; once a call sets it, the remaining calls of the operation return nothing
 * without being sent.
 */
#include "platform/linux/AtspiBrowserTabs.h"

#include <atspi/atspi-constants.h>

// GLib's headers use the word Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace tz::platform {

Q_LOGGING_CATEGORY(lcTabs, "team.zorvik.corvalis.browser-tabs")

namespace {

// One D-Bus call to an application. A browser answers on its main thread: brought
// back to the front on a busy machine, Firefox took up to 0.6 s for one call of
// the tab walk (Chromium and toolkits stay within a few milliseconds). A call that
// runs out of this time ends the operation: a hung program costs one limit.
constexpr int kCallTimeoutMs = 1500;
constexpr int kAddressTimeoutMs = 2000;
constexpr int kMaxParents = 64;  // steps up from an element to its window
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kSelection = "org.a11y.atspi.Selection";
constexpr const char* kDocument = "org.a11y.atspi.Document";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The object path that stands for "no element" in accessibility replies; elementOf() turns it into
// a null TextElement.
const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");

// Action names that switch to a tab, in order of preference (Chromium: "doDefault").
const QStringList& switchActions() {
    static const QStringList names{QStringLiteral("switch"), QStringLiteral("activate"), QStringLiteral("press"),
                                   QStringLiteral("click"), QStringLiteral("doDefault")};
    return names;
}

// An owned GVariant.
struct Reply {
    // Strings fetched with "&s" or "&o" point into this value, so the Reply must outlive their
    // use; callers copy them into a QString before it goes.
    GVariant* v = nullptr;
    explicit Reply(GVariant* value = nullptr) : v(value) {}
    Reply(Reply&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    ~Reply() {
        if (v) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// Mapping the null path to an empty element lets callers test isNull() alone, and makes call()
// refuse it without any traffic.
TextElement elementOf(const char* bus, const char* path) {
    TextElement e{QString::fromUtf8(bus), QString::fromUtf8(path)};
    return e.path == kNullPath ? TextElement{} : e;
}

}  // namespace

// The accessibility bus as seen from the pool's thread. GDBus is used, not the
// library the text fields and Qt speak through, so that no connection or
// dispatching is ever shared with them.
struct AtspiBrowserTabs::Bus {
    GDBusConnection* connection = nullptr;
    // One failed attempt is final for this Bus: later calls fail at once instead of waiting for
    // the bus again.
    bool tried = false;
    bool timedOut = false;  // the current operation met a call that ran out of time

    ~Bus() {
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }

    // Made on first use, from the thread that runs the job. The session bus only serves to ask for
    // the address of the accessibility bus, to which a separate private connection is then opened.
    bool connect() {
        if (connection) return true;
        if (tried) return false;
        tried = true;
        GError* error = nullptr;
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!session) {
            qCWarning(lcTabs, "No session bus: %s", error ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        Reply address(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kAddressTimeoutMs, nullptr, &error));
        g_object_unref(session);
        if (!address) {
            qCWarning(lcTabs, "The accessibility bus is not available: %s", error ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        // Borrowed from `address`, which stays alive until the function returns.
        const gchar* text = nullptr;
        g_variant_get(address.v, "(&s)", &text);
        connection = g_dbus_connection_new_for_address_sync(
            text,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            qCWarning(lcTabs, "Cannot reach the accessibility bus: %s", error ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        // Losing the accessibility bus must not end the whole process.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        return true;
    }

    // One call; nothing once an earlier call of this operation ran out of time.
    Reply call(const TextElement& e, const char* interface, const char* method, GVariant* args = nullptr,
               const char* replyType = nullptr) {
        if (timedOut || e.isNull() || !connect()) {
            // `args` arrives as a floating reference that the D-Bus call would have consumed. As
            // no call is made here, it is sunk and released, or it would leak.
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return Reply();
        }
        GError* error = nullptr;
        const QByteArray bus = e.bus.toUtf8();
        const QByteArray path = e.path.toUtf8();
        // NO_AUTO_START keeps a question to an application that has gone from launching a service.
        // With a `replyType`, a reply of another shape comes back as an error, so callers can
        // unpack a non-null Reply without checking its type.
        Reply r(g_dbus_connection_call_sync(connection, bus.constData(), path.constData(), interface, method, args,
                                            replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error));
        if (error) {
            // These errors mean that the program is hung or gone, so the rest of the operation is
            // given up. Others, such as a method the element does not offer, fail this one call
            // and let the operation go on.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT))
                timedOut = true;
            g_error_free(error);
        }
        return r;
    }

    std::optional<uint> role(const TextElement& e) {
        const Reply r = call(e, kAccessible, "GetRole", nullptr, "(u)");
        if (!r) return std::nullopt;
        guint32 value = 0;
        g_variant_get(r.v, "(u)", &value);
        return value;
    }

    bool hasState(const TextElement& e, AtspiStateType state) {
        const Reply r = call(e, kAccessible, "GetState", nullptr, "(au)");
        if (!r) return false;
        GVariant* words = g_variant_get_child_value(r.v, 0);
        gsize count = 0;
        const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
        // States come as a bit set in 32-bit words: state 37 is bit 5 of word 1. A reply with too
        // few words counts as the state not being set.
        const gsize word = gsize(state) / 32;
        const bool has = word < count && (bits[word] >> (int(state) % 32) & 1u);
        g_variant_unref(words);
        return has;
    }

    QList<TextElement> children(const TextElement& e) {
        QList<TextElement> out;
        const Reply r = call(e, kAccessible, "GetChildren", nullptr, "(a(so))");
        if (!r) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(r.v, "(a(so))", &iter);
        const gchar* bus = nullptr;
        const gchar* path = nullptr;
        // The limit counts the children kept; null entries are dropped and do not use it up.
        while (out.size() < kMaxChildren && g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
            const TextElement child = elementOf(bus, path);
            if (!child.isNull()) out << child;
        }
        g_variant_iter_free(iter);
        return out;
    }

    // A property of the accessible interface.
    Reply property(const TextElement& e, const char* name) {
        Reply r = call(e, kProperties, "Get", g_variant_new("(ss)", kAccessible, name), "(v)");
        if (!r) return r;
        GVariant* value = nullptr;
        // "(v)" hands out a new reference to the inner value, which the returned Reply owns; it
        // stays valid after `r` is released.
        g_variant_get(r.v, "(v)", &value);
        return Reply(value);
    }

    TextElement parent(const TextElement& e) {
        const Reply v = property(e, "Parent");
        // A property may hold a value of any type, and the reply type only checked for a variant,
        // so the content is tested before it is unpacked.
        if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE("(so)"))) return {};
        const gchar* bus = nullptr;
        const gchar* path = nullptr;
        g_variant_get(v.v, "(&s&o)", &bus, &path);
        return elementOf(bus, path);
    }

    QString name(const TextElement& e) {
        const Reply v = property(e, "Name");
        if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_STRING)) return {};
        return QString::fromUtf8(g_variant_get_string(v.v, nullptr));
    }

    // The top-level window that holds `e` (the child of its application).
    TextElement windowOf(TextElement e) {
        // Climbs until the parent is the application and returns the element just below it. The
        // step limit also ends a parent chain that loops; a missing parent or an unanswered role
        // gives a null element.
        for (int step = 0; step < kMaxParents && !e.isNull(); ++step) {
            const TextElement up = parent(e);
            if (up.isNull()) return {};
            const std::optional<uint> upRole = role(up);
            if (!upRole) return {};
            if (*upRole == ATSPI_ROLE_APPLICATION) return e;
            e = up;
        }
        return {};
    }

    NodeKind kind(const TextElement& e) {
        // An element whose role cannot be read counts as Other, so the walk still tries its
        // children.
        switch (role(e).value_or(ATSPI_ROLE_INVALID)) {
            case ATSPI_ROLE_DOCUMENT_WEB:
                return NodeKind::Page;
            case ATSPI_ROLE_PAGE_TAB_LIST:
                return NodeKind::TabList;
            case ATSPI_ROLE_PAGE_TAB:
            // Radio and push buttons are accepted because walk() looks for TabLike only directly
            // under a tab list; elsewhere such a button is treated like any other node.
            case ATSPI_ROLE_RADIO_BUTTON:
            case ATSPI_ROLE_PUSH_BUTTON:
                return NodeKind::TabLike;
            default:
                return NodeKind::Other;
        }
    }

    std::optional<WindowTabs> read(const TextElement& element) {
        timedOut = false;
        WindowTabs result;
        result.window = windowOf(element);
        if (result.window.isNull()) return std::nullopt;
        const TabWalk found = walk(
            result.window, [this](const TextElement& e) { return kind(e); },
            [this](const TextElement& e) { return children(e); });
        for (const TextElement& tab : found.tabs)
            result.tabs << BrowserTab{tab, hasState(tab, ATSPI_STATE_SELECTED), name(tab)};
        // A timeout up to here could have left out tabs or misread their state, so the partial
        // list is dropped. One that occurs later only leaves the page title or address empty.
        if (timedOut) return std::nullopt;
        // The shown page of a window with one selected tab tells its title and address.
        if (result.selected()) {
            for (const TextElement& page : found.pages) {
                // Background tabs may have pages in the tree too; the first one with the SHOWING
                // state is used and the search stops there.
                if (!hasState(page, ATSPI_STATE_SHOWING)) continue;
                const Reply r = call(page, kDocument, "GetAttributes", nullptr, "(a{ss})");
                if (!r) break;
                // Chromium names the title and address "Title" and "URI"; Gecko gives the
                // address as "DocURL" and the title as the document's name.
                GVariant* attributes = g_variant_get_child_value(r.v, 0);
                const gchar* value = nullptr;
                if (g_variant_lookup(attributes, "Title", "&s", &value)) result.pageTitle = QString::fromUtf8(value);
                // An empty "URI" does not count: the test of *value moves on to "DocURL", and if
                // both are empty the address stays unset.
                if ((g_variant_lookup(attributes, "URI", "&s", &value) && *value) ||
                    (g_variant_lookup(attributes, "DocURL", "&s", &value) && *value))
                    result.pageAddress = QString::fromUtf8(value);
                g_variant_unref(attributes);
                if (result.pageTitle.isEmpty()) result.pageTitle = name(page);
                break;
            }
        }
        return result;
    }

    // The names of a tab's actions. Chromium's bridge lists them without names and
    // Gecko's with ";;" in every field: those are asked for their own name one by one.
    QStringList actionNames(const TextElement& tab) {
        QStringList names;
        const Reply r = call(tab, kAction, "GetActions", nullptr, "(a(sss))");
        if (!r) return names;
        GVariantIter* iter = nullptr;
        g_variant_get(r.v, "(a(sss))", &iter);
        const gchar* actionName = nullptr;
        const gchar* description = nullptr;
        const gchar* keys = nullptr;
        while (g_variant_iter_next(iter, "(&s&s&s)", &actionName, &description, &keys))
            names << QString::fromUtf8(actionName);
        g_variant_iter_free(iter);
        // A name's place in the list is the action's index, which select() passes to DoAction, so
        // names are replaced in place and never removed. One that cannot be fetched keeps its
        // listed text.
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!names[i].isEmpty() && !names[i].contains(QLatin1Char(';'))) continue;
            const Reply one = call(tab, kAction, "GetName", g_variant_new("(i)", gint32(i)), "(s)");
            const gchar* text = nullptr;
            if (one) g_variant_get(one.v, "(&s)", &text);
            if (text) names[i] = QString::fromUtf8(text);
        }
        return names;
    }

    // A missing reply counts as false, so a failed call and a refusal look the same to select().
    static bool isTrue(const Reply& r) {
        gboolean value = FALSE;
        if (r) g_variant_get(r.v, "(b)", &value);
        return value;
    }

    // Tries the tab's own action first, then selection through its parent. True means that the tab
    // was already selected or that the application accepted the request; the state is not read
    // again afterwards.
    bool select(const TextElement& tab) {
        timedOut = false;
        if (hasState(tab, ATSPI_STATE_SELECTED)) return true;
        // The tab's own switching action.
        const QStringList names = actionNames(tab);
        for (const QString& wanted : switchActions()) {
            // Goes by preference, not by the tab's order: with actions "click" and "press",
            // "press" at index 1 is run.
            const qsizetype index = names.indexOf(wanted);
            if (index < 0) continue;
            if (isTrue(call(tab, kAction, "DoAction", g_variant_new("(i)", gint32(index)), "(b)"))) return true;
            // Only the most preferred action present is tried. If it is refused, control goes on
            // to the parent's selection; if it timed out, the calls below return nothing and the
            // result is false.
            break;
        }
        // Else the tab list's selection.
        const TextElement list = parent(tab);
        const Reply index = call(tab, kAccessible, "GetIndexInParent", nullptr, "(i)");
        if (list.isNull() || !index) return false;
        gint32 position = -1;
        g_variant_get(index.v, "(i)", &position);
        // The index stays negative when the application reports no place in the parent, and
        // SelectChild is then not sent.
        return position >= 0 && isTrue(call(list, kSelection, "SelectChild", g_variant_new("(i)", position), "(b)"));
    }
};

// Breadth-first search that reaches the tree only through the two callbacks, so it needs no bus
// itself. `queue` only grows while `next` moves along it, and kMaxNodes limits how many of its
// entries are examined.
AtspiBrowserTabs::TabWalk AtspiBrowserTabs::walk(const TextElement& window,
                                                 const std::function<NodeKind(const TextElement&)>& kind,
                                                 const std::function<QList<TextElement>(const TextElement&)>& children) {
    TabWalk result;
    QList<QPair<TextElement, int>> queue{{window, 0}};
    for (qsizetype next = 0; next < queue.size() && next < kMaxNodes; ++next) {
        // Copies the entry, because the appends below may move the queue's storage.
        const auto [node, depth] = queue.at(next);
        switch (kind(node)) {
            case NodeKind::Page:
                // Pages are not entered, so tab lists inside a web document are not taken for the
                // window's tabs, and large documents cost no calls.
                result.pages << node;
                continue;
            case NodeKind::TabList:
                // Only direct children of the list are looked at, and they are not queued, so they
                // do not count towards kMaxNodes.
                for (const TextElement& child : children(node).mid(0, kMaxChildren))
                    if (kind(child) == NodeKind::TabLike) result.tabs << child;
                continue;
            default:
                break;
        }
        // Nodes at kMaxDepth are still expanded: with a limit of 2, nodes at depth 3 are examined
        // but their children are not.
        if (depth > kMaxDepth) continue;
        for (const TextElement& child : children(node).mid(0, kMaxChildren)) queue.append({child, depth + 1});
    }
    return result;
}

AtspiBrowserTabs::AtspiBrowserTabs() : bus_(std::make_unique<Bus>()) {
    // Bus has no lock. A single thread runs the jobs one after another, which keeps its connection
    // and timeout flag from being used by two operations at once.
    pool_.setMaxThreadCount(1);
    pool_.setObjectName(QStringLiteral("team.zorvik.browser-tabs"));
}

AtspiBrowserTabs::~AtspiBrowserTabs() {
    // Queued and running jobs hold a plain pointer to the Bus, so they must finish before the
    // members are destroyed. This can block for as long as their calls take.
    pool_.waitForDone();
}

namespace {
// Runs `job` on `pool`; its answer comes back as a future.
template <typename T>
QFuture<T> runOn(QThreadPool& pool, std::function<T()> job) {
    // QPromise cannot be copied; holding it through a shared pointer lets the job be copied and
    // keeps the promise alive until the job has run.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)] {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}
}  // namespace

QCoro::Task<std::optional<WindowTabs>> AtspiBrowserTabs::readTabs(TextElement element) {
    // The job captures the Bus pointer and its own copy of the element, not `this`, and no member
    // is used after the await.
    Bus* bus = bus_.get();
    auto future = runOn<std::optional<WindowTabs>>(pool_, [bus, element] { return bus->read(element); });
    co_return co_await future;
}

QCoro::Task<bool> AtspiBrowserTabs::selectTab(TextElement tab) {
    Bus* bus = bus_.get();
    auto future = runOn<bool>(pool_, [bus, tab] { return bus->select(tab); });
    co_return co_await future;
}

}  // namespace tz::platform

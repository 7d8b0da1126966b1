#include "platform/linux/AtspiBrowserTabs.h"

#include <atspi/atspi-constants.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFuture>
#include <QLoggingCategory>
#include <QMap>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace tz::platform {

Q_LOGGING_CATEGORY(lcTabs, "team.zorvik.corvalis.browser-tabs")

namespace {

constexpr int kCallTimeoutMs = 250;  // one D-Bus call to an application
constexpr int kAddressTimeoutMs = 2000;
constexpr int kMaxParents = 64;       // steps up from an element to its window
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kSelection = QStringLiteral("org.a11y.atspi.Selection");
const QString kDocument = QStringLiteral("org.a11y.atspi.Document");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");
const QString kConnectionName = QStringLiteral("team.zorvik.browser-tabs");

// Action names that switch to a tab, in order of preference (Chromium: "doDefault").
const QStringList& switchActions() {
    static const QStringList names{QStringLiteral("switch"), QStringLiteral("activate"), QStringLiteral("press"),
                                   QStringLiteral("click"), QStringLiteral("doDefault")};
    return names;
}

TextElement elementOf(const QDBusArgument& arg) {
    TextElement e;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> e.bus >> path;
    arg.endStructure();
    e.path = path.path();
    if (e.path == kNullPath) e = {};
    return e;
}

}  // namespace

// The accessibility bus as seen from the pool's thread.
struct AtspiBrowserTabs::Bus {
    std::optional<QDBusConnection> connection;
    bool tried = false;
    bool timedOut = false;  // the current operation met a call that ran out of time

    bool connect() {
        if (connection) return connection->isConnected();
        if (tried) return false;
        tried = true;
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, kAddressTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCWarning(lcTabs, "The accessibility bus is not available");
            return false;
        }
        connection = QDBusConnection::connectToBus(reply.arguments().first().toString(), kConnectionName);
        return connection->isConnected();
    }

    ~Bus() {
        if (connection) QDBusConnection::disconnectFromBus(kConnectionName);
    }

    // One call; nothing once an earlier call of this operation ran out of time.
    std::optional<QList<QVariant>> call(const TextElement& e, const QString& interface, const QString& method,
                                        const QList<QVariant>& args = {}) {
        if (timedOut || e.isNull() || !connect()) return std::nullopt;
        QDBusMessage m = QDBusMessage::createMethodCall(e.bus, e.path, interface, method);
        m.setArguments(args);
        const QDBusMessage reply = connection->call(m, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return reply.arguments();
        const QString error = reply.errorName();
        if (error.contains(QLatin1String("NoReply")) || error.contains(QLatin1String("Timeout")) ||
            error.contains(QLatin1String("ServiceUnknown")) || error.contains(QLatin1String("Disconnected")))
            timedOut = true;
        return std::nullopt;
    }

    std::optional<QVariant> property(const TextElement& e, const QString& interface, const QString& name) {
        const auto r = call(e, kProperties, QStringLiteral("Get"), {interface, name});
        if (!r || r->isEmpty()) return std::nullopt;
        return r->first().value<QDBusVariant>().variant();
    }

    std::optional<uint> role(const TextElement& e) {
        const auto r = call(e, kAccessible, QStringLiteral("GetRole"));
        if (!r || r->isEmpty()) return std::nullopt;
        return r->first().toUInt();
    }

    bool hasState(const TextElement& e, AtspiStateType state) {
        const auto r = call(e, kAccessible, QStringLiteral("GetState"));
        if (!r || r->isEmpty()) return false;
        QList<uint> words;
        if (r->first().userType() == qMetaTypeId<QDBusArgument>())
            r->first().value<QDBusArgument>() >> words;
        else
            words = r->first().value<QList<uint>>();
        const int word = int(state) / 32;
        return word < words.size() && (words.at(word) >> (int(state) % 32) & 1u);
    }

    QList<TextElement> children(const TextElement& e) {
        QList<TextElement> out;
        const auto r = call(e, kAccessible, QStringLiteral("GetChildren"));
        if (!r || r->isEmpty()) return out;
        const QDBusArgument arg = r->first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd() && out.size() < kMaxChildren) {
            const TextElement child = elementOf(arg);
            if (!child.isNull()) out << child;
        }
        arg.endArray();
        return out;
    }

    TextElement parent(const TextElement& e) {
        const auto v = property(e, kAccessible, QStringLiteral("Parent"));
        return v && v->canConvert<QDBusArgument>() ? elementOf(v->value<QDBusArgument>()) : TextElement{};
    }

    QString name(const TextElement& e) {
        const auto v = property(e, kAccessible, QStringLiteral("Name"));
        return v ? v->toString() : QString();
    }

    // The top-level window that holds `e` (the child of its application).
    TextElement windowOf(TextElement e) {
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
        switch (role(e).value_or(ATSPI_ROLE_INVALID)) {
            case ATSPI_ROLE_DOCUMENT_WEB:
                return NodeKind::Page;
            case ATSPI_ROLE_PAGE_TAB_LIST:
                return NodeKind::TabList;
            case ATSPI_ROLE_PAGE_TAB:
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
        if (timedOut) return std::nullopt;
        // The shown page of a window with one selected tab tells its title and address.
        if (result.selected()) {
            for (const TextElement& page : found.pages) {
                if (!hasState(page, ATSPI_STATE_SHOWING)) continue;
                const auto r = call(page, kDocument, QStringLiteral("GetAttributes"));
                if (!r || r->isEmpty()) break;
                QMap<QString, QString> attributes;
                r->first().value<QDBusArgument>() >> attributes;
                result.pageTitle = attributes.value(QStringLiteral("Title"));
                const QString address = attributes.value(QStringLiteral("URI"));
                if (!address.isEmpty()) result.pageAddress = address;
                break;
            }
        }
        return result;
    }

    bool select(const TextElement& tab) {
        timedOut = false;
        if (hasState(tab, ATSPI_STATE_SELECTED)) return true;
        // The tab's own switching action.
        if (const auto r = call(tab, kAction, QStringLiteral("GetActions")); r && !r->isEmpty()) {
            const QDBusArgument arg = r->first().value<QDBusArgument>();
            QStringList names;
            arg.beginArray();
            while (!arg.atEnd()) {
                QString actionName, description, keys;
                arg.beginStructure();
                arg >> actionName >> description >> keys;
                arg.endStructure();
                names << actionName;
            }
            arg.endArray();
            // Chromium's bridge lists its actions without names: each is asked for its own.
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (!names[i].isEmpty()) continue;
                const auto one = call(tab, kAction, QStringLiteral("GetName"), {int(i)});
                if (one && !one->isEmpty()) names[i] = one->first().toString();
            }
            for (const QString& wanted : switchActions()) {
                const qsizetype index = names.indexOf(wanted);
                if (index < 0) continue;
                const auto done = call(tab, kAction, QStringLiteral("DoAction"), {int(index)});
                if (done && !done->isEmpty() && done->first().toBool()) return true;
                break;
            }
        }
        // Else the tab list's selection.
        const TextElement list = parent(tab);
        const auto index = call(tab, kAccessible, QStringLiteral("GetIndexInParent"));
        if (list.isNull() || !index || index->isEmpty()) return false;
        const auto done = call(list, kSelection, QStringLiteral("SelectChild"), {index->first().toInt()});
        return done && !done->isEmpty() && done->first().toBool();
    }
};

AtspiBrowserTabs::TabWalk AtspiBrowserTabs::walk(const TextElement& window,
                                                 const std::function<NodeKind(const TextElement&)>& kind,
                                                 const std::function<QList<TextElement>(const TextElement&)>& children) {
    TabWalk result;
    QList<QPair<TextElement, int>> queue{{window, 0}};
    for (qsizetype next = 0; next < queue.size() && next < kMaxNodes; ++next) {
        const auto [node, depth] = queue.at(next);
        switch (kind(node)) {
            case NodeKind::Page:
                result.pages << node;
                continue;
            case NodeKind::TabList:
                for (const TextElement& child : children(node).mid(0, kMaxChildren))
                    if (kind(child) == NodeKind::TabLike) result.tabs << child;
                continue;
            default:
                break;
        }
        if (depth > kMaxDepth) continue;
        for (const TextElement& child : children(node).mid(0, kMaxChildren)) queue.append({child, depth + 1});
    }
    return result;
}

AtspiBrowserTabs::AtspiBrowserTabs() : bus_(std::make_unique<Bus>()) {
    pool_.setMaxThreadCount(1);
    pool_.setObjectName(QStringLiteral("team.zorvik.browser-tabs"));
}

AtspiBrowserTabs::~AtspiBrowserTabs() {
    pool_.waitForDone();
}

namespace {
// Runs `job` on `pool`; its answer comes back as a future.
template <typename T>
QFuture<T> runOn(QThreadPool& pool, std::function<T()> job) {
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

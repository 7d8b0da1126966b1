#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include <cstdlib>

#include <xcb/xcb.h>

namespace tz::test {

// How the X server stacks the top-level windows, read on a connection of its
// own: the root's mapped children, bottom first. A window manager's frame
// stands for the window it holds; a popup (override-redirect) stands for itself.
class WindowStacking {
public:
    WindowStacking() : connection_(xcb_connect(nullptr, nullptr)) {
        if (ok()) root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~WindowStacking() { xcb_disconnect(connection_); }
    WindowStacking(const WindowStacking&) = delete;
    WindowStacking& operator=(const WindowStacking&) = delete;

    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    // Whether `upper` shows above `lower`; false when either is not shown.
    bool isAbove(quint32 upper, quint32 lower) const {
        const QList<quint32> order = mappedChildren();
        const qsizetype u = order.indexOf(topLevel(upper)), l = order.indexOf(topLevel(lower));
        return u >= 0 && l >= 0 && u > l;
    }
    // Whether no other window covers any part of `window` (a panel beside it
    // may stay above it); false when it is not shown.
    bool isUncovered(quint32 window) const { return isShown(window) && coveringTitle(window).isNull(); }
    // The title of the first window above `window` that covers part of it
    // (of the first window inside it that has one: a window manager's frame
    // holds the titled window); a null string when none does.
    QString coveringTitle(quint32 window) const {
        const QList<quint32> order = mappedChildren();
        const qsizetype at = order.indexOf(topLevel(window));
        if (at < 0) return {};
        const QRect area = geometry(order[at]);
        for (qsizetype i = at + 1; i < order.size(); ++i)
            if (geometry(order[i]).intersects(area)) {
                const QString covering = title(order[i], 0);
                return covering.isEmpty() ? QStringLiteral("an untitled window") : covering;
            }
        return {};
    }

    // Whether the server shows `window` (or the frame that holds it).
    bool isShown(quint32 window) const { return mappedChildren().contains(topLevel(window)); }

private:
    QRect geometry(quint32 window) const {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width) : QRect();
        std::free(g);
        return r;
    }
    QString title(quint32 window, int depth) const {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        QString text;
        if (name && xcb_get_property_value_length(name) > 0)
            text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                     xcb_get_property_value_length(name));
        std::free(name);
        if (!text.isEmpty() || depth > 3) return text;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!tree) return text;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0, n = xcb_query_tree_children_length(tree); i < n && text.isEmpty(); ++i)
            text = title(children[i], depth + 1);
        std::free(tree);
        return text;
    }
    // The root's child that holds `window` (the window itself when it is one).
    quint32 topLevel(quint32 window) const {
        for (int depth = 0; depth < 16; ++depth) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (!tree) return XCB_WINDOW_NONE;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root_ || parent == XCB_WINDOW_NONE) return window;
            window = parent;
        }
        return XCB_WINDOW_NONE;
    }
    QList<quint32> mappedChildren() const {
        QList<quint32> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree) return out;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int n = xcb_query_tree_children_length(tree);
        for (int i = 0; i < n; ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
                out << children[i];
            std::free(attributes);
        }
        std::free(tree);
        return out;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace tz::test

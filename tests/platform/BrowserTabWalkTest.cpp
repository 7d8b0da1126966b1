// The tab walk of the accessibility implementation over made-up trees: which
// tab-like elements count as a window's tabs, and how far the walk looks.
#include "platform/linux/AtspiBrowserTabs.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace tz::platform;
using Kind = AtspiBrowserTabs::NodeKind;

namespace {

// A tree of named nodes; a node's identity is its name.
class Tree {
public:
    TextElement add(const QString& name, Kind kind, const QString& parent = {}) {
        kinds_[name] = kind;
        if (!parent.isEmpty()) children_[parent] << node(name);
        return node(name);
    }
    // A chain of `depth` plain nodes below `parent`; returns the last one's name.
    QString chain(const QString& parent, int depth) {
        QString last = parent;
        for (int d = 1; d <= depth; ++d) {
            const QString name = parent + QStringLiteral("/%1").arg(d);
            add(name, Kind::Other, last);
            last = name;
        }
        return last;
    }
    // A tab list with one tab below `parent`.
    void tabBar(const QString& parent, const QString& tab) {
        add(tab + QStringLiteral("-list"), Kind::TabList, parent);
        add(tab, Kind::TabLike, tab + QStringLiteral("-list"));
    }
    QList<QString> tabs() const {
        QList<QString> names;
        const auto walk = AtspiBrowserTabs::walk(
            node(QStringLiteral("window")), [this](const TextElement& e) { return kinds_.value(e.path, Kind::Other); },
            [this](const TextElement& e) { return children_.value(e.path); });
        for (const TextElement& e : walk.tabs) names << e.path;
        return names;
    }
    static TextElement node(const QString& name) { return {QStringLiteral(":1.9"), name}; }

private:
    QHash<QString, Kind> kinds_;
    QHash<QString, QList<TextElement>> children_;
};

TEST(BrowserTabWalkTest, TabsAreTheTabLikeChildrenOfTabListsOutsideWebPages) {
    Tree t;
    t.add("window", Kind::Other);
    t.add("toolbar", Kind::Other, "window");
    t.add("list", Kind::TabList, "toolbar");
    t.add("one", Kind::TabLike, "list");
    t.add("new tab button-like panel", Kind::Other, "list");
    t.add("two", Kind::TabLike, "list");
    t.add("nested", Kind::TabLike, "one");  // a tab's own children are not tabs
    t.add("page", Kind::Page, "window");
    t.tabBar("page", "in-page");              // a tab strip inside a web page
    t.tabBar("window", "second-bar");         // a second tab bar of the window
    EXPECT_EQ(t.tabs(), (QList<QString>{"second-bar", "one", "two"}));
}

TEST(BrowserTabWalkTest, WalkEndsTwelveLevelsDownAndAfter256Nodes) {
    const struct Case {
        const char* name;
        int depth;     // the tab list's depth below the window
        int before;    // plain siblings of the window's first level met before it
        bool found;
    } cases[] = {
        {"depth 12", 12, 0, true},
        {"depth 13", 13, 0, false},
        {"the 256th node", 1, 254, true},
        {"the 257th node", 1, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        t.add("window", Kind::Other);
        for (int i = 0; i < c.before; ++i) t.add(QStringLiteral("filler%1").arg(i), Kind::Other, "window");
        t.tabBar(t.chain("window", c.depth - 1), "tab");
        EXPECT_EQ(t.tabs().contains("tab"), c.found);
    }
}

}  // namespace

#pragma once

#include "platform/BrowserTabs.h"

#include <QList>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace tz::platform {

// Tab bars of other applications' windows over the accessibility bus, spoken
// to directly over D-Bus (so element identities are those of TextFields).
// Calls run one at a time on a thread of their own, each under a D-Bus time
// limit; the first call that runs out of time ends the operation.
//
// Chromium (started with its renderer accessibility on) shows its tab strip
// as a page tab list of page tabs, switches a tab through the tab's default
// action and reports the shown page's title and address on the page's
// document. Firefox shows the same roles (its tab bar also holds the new tab
// button), names its tabs' "switch" action only when asked one by one, and
// tells the page's address on its document and its title as the document's
// name. A toolkit notebook switches through its tab list's selection.
class AtspiBrowserTabs final : public BrowserTabs {
public:
    AtspiBrowserTabs();
    ~AtspiBrowserTabs() override;

    QCoro::Task<std::optional<WindowTabs>> readTabs(TextElement element) override;
    QCoro::Task<bool> selectTab(TextElement tab) override;

    // What the tab walk needs to know of a node.
    enum class NodeKind { Page, TabList, TabLike, Other };
    struct TabWalk {
        QList<TextElement> tabs;   // in walk order
        QList<TextElement> pages;  // web pages met (never searched)
    };
    static constexpr int kMaxDepth = 11;      // nodes deeper than this are not opened
    static constexpr int kMaxNodes = 256;     // nodes examined in one walk
    static constexpr int kMaxChildren = 256;  // children taken from one node

    // Breadth-first from `window`: a tab list gives its tab-like children and
    // is not searched further; a page is skipped.
    static TabWalk walk(const TextElement& window, const std::function<NodeKind(const TextElement&)>& kind,
                        const std::function<QList<TextElement>(const TextElement&)>& children);

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
    QThreadPool pool_;
};

}  // namespace tz::platform

#pragma once

#include "platform/TextFields.h"

#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace tz::platform {

// One tab of a window's tab bar, as the accessibility bus shows it.
struct BrowserTab {
    TextElement element;
    bool isSelected = false;
    QString name;  // the tab's accessible name (a browser may add notes to the page title)
    bool operator==(const BrowserTab&) const = default;
};

// The tabs of one window, with what the page it shows says of itself.
struct WindowTabs {
    TextElement window;
    QList<BrowserTab> tabs;              // in walk order; several tab bars are possible
    QString pageTitle;                   // the shown page's title, "" when none
    std::optional<QString> pageAddress;  // its address, where the browser reports it

    // The one selected tab; nothing when no tab or several tabs are selected.
    std::optional<BrowserTab> selected() const;
    // The tab with this identity, when the window still has it.
    std::optional<BrowserTab> find(const TextElement& tab) const;
};

// The tab bars of other applications' windows (Chromium's tab strip, a
// toolkit's notebook), through the desktop's accessibility bus. Tabs and
// windows are known by their identity only; calls run off the caller's thread
// under a time limit and answer as if the element were missing when it is
// gone or does not answer.
class BrowserTabs {
public:
    virtual ~BrowserTabs() = default;

    // The tabs of the top-level window that holds `element` (a field of the
    // window, or the window itself); nothing when the window cannot be read.
    // Web page content is never searched for tabs.
    virtual QCoro::Task<std::optional<WindowTabs>> readTabs(TextElement element) = 0;
    // Asks the tab's window to show `tab`: true when the tab already shows or
    // the request was accepted (the switch itself comes later: read again).
    virtual QCoro::Task<bool> selectTab(TextElement tab) = 0;
};

inline std::optional<BrowserTab> WindowTabs::selected() const {
    std::optional<BrowserTab> one;
    for (const BrowserTab& tab : tabs) {
        if (!tab.isSelected) continue;
        if (one) return std::nullopt;
        one = tab;
    }
    return one;
}

inline std::optional<BrowserTab> WindowTabs::find(const TextElement& tab) const {
    for (const BrowserTab& t : tabs)
        if (t.element == tab) return t;
    return std::nullopt;
}

}  // namespace tz::platform

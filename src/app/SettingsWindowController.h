#pragma once

#include "app/SettingsSection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tz::app {

// The separate settings window: an ordinary titled window that stays above
// other windows and shows the settings page with its tabs. Its size and place
// are kept across launches: saved shortly after each move or resize (one
// write per burst), when it closes and when the app quits with it open.
class SettingsWindowController final : public QObject {
    Q_OBJECT
public:
    static SettingsWindowController& shared();

    // Builds the settings page opened on `tab`; set once by the app's start-up.
    using ContentFactory = std::function<QWidget*(SettingsSection tab)>;
    void setContentFactory(ContentFactory factory) { factory_ = std::move(factory); }

    // Shows the window. With a tab: the page is rebuilt on that tab. Without
    // one: an open window only comes forward unchanged; a closed one opens on
    // the tab last asked for.
    void show(std::optional<SettingsSection> tab = std::nullopt);

    QWidget* window() const { return window_; }
    SettingsSection tab() const { return tab_; }
    QWidget* content() const { return content_; }

    static constexpr int kWidth = 560;
    static constexpr int kHeight = 560;
    static constexpr int kMinWidth = 520;
    static constexpr int kMinHeight = 480;
    // How long a burst of moves and resizes may last before its one save.
    static constexpr int kSaveDelayMs = 400;

private:
    SettingsWindowController();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setContent(QWidget* content);
    void saveFrame();

    ContentFactory factory_;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    SettingsSection tab_ = SettingsSection::General;
    QTimer saveTimer_;
};

}  // namespace tz::app

#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;

namespace tz::app {

class AppState;
class MenuBarWindowSizing;

// The app's one permanent surface: a tray icon whose picture and tool tip
// follow the central state, and the window it opens, placed at the icon.
// Without a tray host a small normal window stands in.
class TrayItem final : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(AppState& state, QObject* parent = nullptr);
    ~TrayItem() override;

    // The window's content (the tray window's view); the item takes it over.
    void setContent(QWidget* content);
    // Shows the tray icon, or the stand-in window when there is no tray.
    void show();
    void show(bool trayAvailable);

    void openWindow();
    void closeWindow();
    void toggleWindow();

    bool usesTray() const { return usesTray_; }
    QWidget* window() const { return window_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QString toolTip() const { return toolTip_; }
    QIcon icon() const { return icon_; }
    // The drawn picture shown now; null while a desktop icon stands in for it.
    const QImage* image() const { return image_; }

    // The Quit entry of the tray's menu, and closing the stand-in window.
    std::function<void()> onQuit;
    // Each real opening of the window (not its return after a screenshot hid it).
    std::function<void()> onWindowOpened;

    // Re-reads the state and updates the picture and the tool tip.
    void refresh();

private:
    void buildWindow();
    void placeAtIcon();

    AppState& state_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    MenuBarWindowSizing* sizing_ = nullptr;
    bool usesTray_ = false;
    QIcon icon_;
    const QImage* image_ = nullptr;
    QString symbol_;
    QString toolTip_;
    QElapsedTimer sinceClosed_;
};

}  // namespace tz::app

#include "app/TrayItem.h"

#include "app/AppState.h"
#include "app/MenuBarState.h"
#include "app/MenuBarWindowSizing.h"
#include "core/FloatingPlacement.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace tz::app {

namespace {
// The desktop icon that stands in for a picture when the app icon is missing.
QString themeIconName(const QString& symbol) {
    if (symbol == QLatin1String("pause.circle.fill")) return QStringLiteral("media-playback-pause");
    if (symbol == QLatin1String("record.circle.fill")) return QStringLiteral("media-record");
    if (symbol == QLatin1String("mic.fill")) return QStringLiteral("audio-input-microphone");
    if (symbol == QLatin1String("mic.slash.fill")) return QStringLiteral("microphone-sensitivity-muted");
    if (symbol == QLatin1String("hourglass")) return QStringLiteral("appointment-soon");
    return QStringLiteral("audio-input-microphone");
}

// The stand-in window: closing it quits the app, which has no other surface.
class StandInWindow final : public QWidget {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (onClose) onClose();
    }
};

// The tray window notes when it closes, so that the click on the icon that
// closed it does not open it again.
class TrayWindow final : public QWidget {
public:
    explicit TrayWindow(QElapsedTimer* sinceClosed)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), sinceClosed_(sinceClosed) {}

protected:
    void hideEvent(QHideEvent* event) override {
        sinceClosed_->restart();
        QWidget::hideEvent(event);
    }

private:
    QElapsedTimer* sinceClosed_;
};
}  // namespace

TrayItem::TrayItem(AppState& state, QObject* parent) : QObject(parent), state_(state) {
    connect(&state_, &AppState::menuBarChanged, this, &TrayItem::refresh);
    refresh();
}

TrayItem::~TrayItem() {
    delete window_;
    delete menu_;
}

void TrayItem::setContent(QWidget* content) {
    content_ = content;
    if (window_) {
        window_->layout()->addWidget(content);
        if (!sizing_) sizing_ = new MenuBarWindowSizing(window_, content);
    }
}

void TrayItem::buildWindow() {
    if (window_) return;
    QWidget* window = nullptr;
    if (usesTray_) {
        window = new TrayWindow(&sinceClosed_);
    } else {
        auto* standIn = new StandInWindow;
        standIn->setWindowTitle(QStringLiteral("Tavi Zorvik"));
        standIn->onClose = [this] {
            if (onQuit) onQuit();
        };
        window = standIn;
    }
    if (usesTray_) markFloatingWindow(window);
    window->setWindowIcon(QIcon(QPixmap::fromImage(appIcon())));
    TaviTheme::style(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    window_ = window;
    if (content_) setContent(content_);
}

void TrayItem::show() {
    show(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayItem::show(bool trayAvailable) {
    usesTray_ = trayAvailable;
    buildWindow();
    if (!usesTray_) {
        window_->show();
        return;
    }
    tray_ = new QSystemTrayIcon(this);
    menu_ = new QMenu;
    markFloatingWindow(menu_);
    connect(menu_->addAction(QStringLiteral("Open Tavi Zorvik")), &QAction::triggered, this, &TrayItem::openWindow);
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Quit Tavi Zorvik")), &QAction::triggered, this, [this] {
        if (onQuit) onQuit();
    });
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) toggleWindow();
    });
    refresh();
    tray_->show();
}

void TrayItem::refresh() {
    const MenuBarLabel label = MenuBarState::label(state_.menuBarInputs());
    // A new icon only when the picture changed: the cached image of a state is reused.
    if (icon_.isNull() || label.image != image_ || label.symbol != symbol_) {
        image_ = label.image;
        symbol_ = label.symbol;
        icon_ = label.image ? QIcon(QPixmap::fromImage(*label.image)) : QIcon::fromTheme(themeIconName(label.symbol));
    }
    toolTip_ = label.helpText;
    if (tray_) {
        tray_->setIcon(icon_);
        tray_->setToolTip(toolTip_);
    }
}

void TrayItem::toggleWindow() {
    if (window_ && window_->isVisible()) {
        closeWindow();
        return;
    }
    // The press on the icon that closed the window must not open it again.
    if (sinceClosed_.isValid() && sinceClosed_.elapsed() < 300) return;
    openWindow();
}

void TrayItem::openWindow() {
    buildWindow();
    if (usesTray_) {
        placeAtIcon();
    } else if (content_) {
        window_->resize(sizing_ ? sizing_->wantedSize() : content_->sizeHint().expandedTo(content_->minimumSizeHint()));
    }
    // A minimised stand-in window comes back: showing alone would leave it minimised.
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    if (!window_->isVisible() && onWindowOpened) onWindowOpened();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TrayItem::closeWindow() {
    if (window_ && usesTray_) window_->hide();
}

void TrayItem::placeAtIcon() {
    const QRect iconRect = tray_ ? tray_->geometry() : QRect();
    QScreen* screen = iconRect.isValid() ? QGuiApplication::screenAt(iconRect.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Where the window hangs from: just below an icon in the upper half of the
    // screen, just above one in the lower half. The desktop may not tell where
    // the icon is: then at the pointer that clicked it.
    const QPoint pointer = QCursor::pos();
    const bool below = (iconRect.isValid() ? iconRect.center().y() : pointer.y()) < screen->geometry().center().y();
    const int centerX = iconRect.isValid() ? iconRect.center().x() : pointer.x();
    const int edge = iconRect.isValid() ? (below ? iconRect.bottom() + 4 : iconRect.top() - 4)
                                        : (below ? pointer.y() + 8 : pointer.y() - 8);
    // The window stays on its side of the icon: it never covers it, and what
    // does not fit in the height left there scrolls.
    QRect bounds = area;
    if (below) bounds.setTop(std::clamp(edge, area.top(), area.bottom()));
    else bounds.setBottom(std::clamp(edge, area.top(), area.bottom()));
    if (sizing_) sizing_->setBounds(bounds);
    const QSize size = sizing_ && !sizing_->wantedSize().isEmpty() ? sizing_->wantedSize() : window_->size();
    window_->resize(size);
    QPoint topLeft(centerX - size.width() / 2, below ? bounds.top() : bounds.bottom() + 1 - size.height());
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    topLeft.setY(std::clamp(topLeft.y(), bounds.top(), std::max(bounds.top(), bounds.bottom() - size.height() + 1)));
    window_->move(freeFloatingPlace(window_, QRect(topLeft, size), bounds));
}

}  // namespace tz::app

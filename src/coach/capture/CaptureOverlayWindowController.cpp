#include "coach/capture/CaptureOverlayWindowController.h"

#include "platform/WindowHints.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace tz {

namespace {

// A frameless window that still takes the keyboard, so that the comment field
// receives typing.
class KeyableOverlayWindow final : public QWidget {
public:
    KeyableOverlayWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setAttribute(Qt::WA_QuitOnClose, false);
        setAutoFillBackground(true);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        setWindowTitle(QStringLiteral("Tavi Capture"));
    }
};

}  // namespace

CaptureOverlayWindowController::CaptureOverlayWindowController(QObject* parent) : QObject(parent) {}

CaptureOverlayWindowController::~CaptureOverlayWindowController() { dismiss(false); }

void CaptureOverlayWindowController::present(QScreen* screen, QWidget* content, std::function<void()> onEscape) {
    dismiss(false);
    previousWindow_ = platform::activeWindow();

    auto* window = new KeyableOverlayWindow;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    if (screen) {
        window->setScreen(screen);
        // The whole screen, not its work area: panels and docks are covered too.
        window->setGeometry(screen->geometry());
    }
    window->winId();  // the native window, for the hints below
    platform::keepOnAllWorkspaces(window->winId());
    window_ = window;

    onEscape_ = std::move(onEscape);
    qApp->installEventFilter(this);
    keyMonitor_ = true;

    window->showFullScreen();
    activate();
}

void CaptureOverlayWindowController::activate() {
    if (!window_) return;
    window_->raise();
    window_->activateWindow();
    platform::activateWindow(window_->winId());
}

void CaptureOverlayWindowController::dismiss(bool restoreFocus) {
    if (keyMonitor_) {
        qApp->removeEventFilter(this);
        keyMonitor_ = false;
    }
    onEscape_ = nullptr;
    if (window_) {
        window_->hide();
        window_->deleteLater();  // may be closing from inside one of its own events
        window_ = nullptr;
    }
    if (restoreFocus && previousWindow_) platform::activateWindow(*previousWindow_);
    previousWindow_.reset();
}

bool CaptureOverlayWindowController::eventFilter(QObject* watched, QEvent* event) {
    Q_UNUSED(watched);
    const auto type = event->type();
    if (keyMonitor_ && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        // The first delivery (to the window, or straight to a widget) is
        // swallowed, so the key reaches no widget and the handler runs once.
        if (type == QEvent::KeyPress) {
            if (auto handler = onEscape_) handler();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tz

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

CaptureOverlayWindowController::CaptureOverlayWindowController(QObject* parent) : QObject(parent) {
    grabRetry_.setInterval(50);
    connect(&grabRetry_, &QTimer::timeout, this, &CaptureOverlayWindowController::takeKeyboard);
}

CaptureOverlayWindowController::~CaptureOverlayWindowController() { dismiss(false); }

void CaptureOverlayWindowController::present(QScreen* screen, QWidget* content, std::function<void()> onEscape,
                                             std::function<void()> onClose) {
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
    platform::skipTaskbarAndPager(window->winId());
    window_ = window;

    onEscape_ = std::move(onEscape);
    onClose_ = std::move(onClose);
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
    takeKeyboard();
}

void CaptureOverlayWindowController::takeKeyboard() {
    if (!window_ || keyboardGrabbed_) {
        grabRetry_.stop();
        return;
    }
    keyboardGrabbed_ = platform::grabKeyboard(window_->winId());
    if (keyboardGrabbed_) grabRetry_.stop();
    else if (!grabRetry_.isActive()) grabRetry_.start();
}

void CaptureOverlayWindowController::dismiss(bool restoreFocus) {
    if (keyMonitor_) {
        qApp->removeEventFilter(this);
        keyMonitor_ = false;
    }
    onEscape_ = nullptr;
    onClose_ = nullptr;
    grabRetry_.stop();
    if (keyboardGrabbed_) {
        platform::releaseKeyboard();
        keyboardGrabbed_ = false;
    }
    if (window_) {
        window_->hide();
        window_->deleteLater();  // may be closing from inside one of its own events
        window_ = nullptr;
    }
    if (restoreFocus && previousWindow_) platform::activateWindow(*previousWindow_);
    previousWindow_.reset();
}

void CaptureOverlayWindowController::closedByUser() {
    if (auto handler = onClose_) handler();
    if (window_) dismiss(true);
}

bool CaptureOverlayWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (!keyMonitor_) return QObject::eventFilter(watched, event);
    const auto type = event->type();
    if (type == QEvent::Close && window_ && watched == window_.data()) {
        // The window manager's close (a task bar, a window menu): the overlay
        // is dismissed, never just hidden.
        event->ignore();
        closedByUser();
        return true;
    }
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool escape = key->key() == Qt::Key_Escape;
        // The keyboard grab keeps Alt+F4 from the window manager: it closes here.
        const bool closeKey = key->key() == Qt::Key_F4 && modifiers == Qt::AltModifier;
        if (escape || closeKey) {
            // The first delivery (to the window, or straight to a widget) is
            // swallowed, so the key reaches no widget and the handler runs once.
            if (type == QEvent::KeyPress) {
                if (escape) {
                    if (auto handler = onEscape_) handler();
                } else {
                    closedByUser();
                }
            }
            return true;
        }
    }
    if (type == QEvent::Hide && window_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
        // A closing menu of the app gives up the app's keyboard grab, ours too.
        keyboardGrabbed_ = false;
        grabRetry_.start();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tz

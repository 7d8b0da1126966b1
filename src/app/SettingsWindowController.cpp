/*
 * Builds the settings window on demand, fills it with a page from the factory and remembers its
 * frame in the user defaults. Closing destroys the window and its page, and the guarded pointers
 * to them turn null, so the next show() builds both again, on the tab kept here. An event filter
 * on the window sees moves, resizes and closing, and leads them to saveFrame().
 */
#include "app/SettingsWindowController.h"

#include "core/UserDefaults.h"
#include "core/TaviTheme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace tz::app {

namespace {
// Where the window's frame is kept between launches.
const QString kFrameKey = QStringLiteral("TaviSettingsWindow");
}  // namespace

SettingsWindowController::SettingsWindowController() {
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(kSaveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &SettingsWindowController::saveFrame);
    // A quit with the window open keeps its last frame too.
    if (qApp) connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            if (window_) saveFrame();
        });
}

SettingsWindowController& SettingsWindowController::shared() {
    static SettingsWindowController* controller = new SettingsWindowController;  // lives until the process ends
    return *controller;
}

void SettingsWindowController::show(std::optional<SettingsSection> tab) {
    if (tab) tab_ = *tab;
    if (!window_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                                                Qt::WindowStaysOnTopHint);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Tavi Settings"));
        window->setMinimumSize(kMinWidth, kMinHeight);
        window->resize(kWidth, kHeight);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        TaviTheme::style(window);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        // Comes after the default size and centring, so a stored frame replaces them and a first
        // launch keeps them.
        if (auto saved = UserDefaults::shared().data(kFrameKey)) window->restoreGeometry(*saved);
        window->installEventFilter(this);
        // Must be set before setContent(), which parents the page to this window and adds it to
        // its layout.
        window_ = window;
        setContent(factory_ ? factory_(tab_) : new QWidget);
    } else if (tab) {
        // A tab was asked for while the window is open: a fresh page on that tab.
        setContent(factory_ ? factory_(tab_) : new QWidget);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Needs an open window. The old page is hidden at once but deleted only back in the event loop,
// because the call may come from one of its own handlers.
void SettingsWindowController::setContent(QWidget* content) {
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    content->setParent(window_);
    window_->layout()->addWidget(content);
    content->show();
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Each event restarts the single-shot timer: moves at 0, 100 and 300 ms give one save
            // at about 700 ms.
            if (window_->isVisible()) saveTimer_.start();
            break;
        case QEvent::Close:
            // The window still exists here; once it is deleted there is no frame left to read.
            saveFrame();
            break;
        default:
            break;
    }
    return false;
}

void SettingsWindowController::saveFrame() {
    // Drops a pending delayed save, since this one already writes the latest frame.
    saveTimer_.stop();
    if (window_) UserDefaults::shared().setData(kFrameKey, window_->saveGeometry());
}

}  // namespace tz::app

#include "writing/views/WritingPanelController.h"

#include "core/Log.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "platform/WindowHints.h"
#include "writing/views/WritingInstructionsEditor.h"
#include "writing/views/WritingPanelView.h"
#include "writing/views/WritingViewModel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TZ_LOGGING_CATEGORY(lcWritingWindow, "writing-window")

namespace tz::writing {

WritingPanel::WritingPanel(WritingViewModel& model)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("writingWindow"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Write with Tavi"));
    TaviTheme::style(this);
    taviAppearance(this);
    setMinimumSize(560, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new WritingPanelView(model, this);
    layout->addWidget(view_);
}

void WritingPanel::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onDismiss) onDismiss();
}

void WritingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        hide();
        if (onDismiss) onDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

WritingPanelController::WritingPanelController(WritingViewModel& model, Clock& clock)
    : model_(model), activity_(model, clock) {
    activity_.onClose = [this] { hideActivity(); };
    activity_.onOpen = [this] { openResult(destinationScreen ? destinationScreen() : nullptr); };
}

WritingPanelController::~WritingPanelController() {
    delete panel_.data();
}

void WritingPanelController::show() {
    if (!panel_) {
        panel_ = new WritingPanel(model_);
        panel_->onDismiss = [this] { dismiss(); };
        panel_->resize(620, 600);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            panel_->move(area.center() - QPoint(310, 300));
        }
        platform::keepOnAllWorkspaces(panel_->winId());
    }
    panel_->setWindowTitle(model_.state().phase == WritingPhase::History ? QStringLiteral("Writing sessions")
                                                                         : QStringLiteral("Write with Tavi"));
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    platform::activateWindow(panel_->winId());
    qCInfo(lcWritingWindow, "Writing window: %dx%d", panel_->width(), panel_->height());
    QPointer<WritingPanel> window(panel_);
    QTimer::singleShot(0, window, [this, window] {
        if (!window) return;
        // Asked again once the window is mapped: a window manager ignores the request for an unmapped one.
        if (!window->isActiveWindow()) platform::activateWindow(window->winId());
        if (model_.state().phase == WritingPhase::Composing) WritingInstructionsEditor::focus(window);
    });
}

void WritingPanelController::hideWindow() {
    if (panel_) panel_->hide();
}

void WritingPanelController::showActivity(QScreen* screen) {
    activity_.show(screen);
}

void WritingPanelController::hideActivity() {
    activity_.hide();
}

void WritingPanelController::dismissActivityAfterCompletion() {
    activity_.dismissAfterCompletion();
}

void WritingPanelController::openResult(QScreen* screen) {
    hideActivity();
    if (model_.state().isBusy())
        showActivity(screen);
    else
        show();
}

void WritingPanelController::dismiss() {
    if (model_.state().isBusy()) {
        // The run goes on; the manager shows the window or the panel when it has news.
        hideWindow();
        hideActivity();
        return;
    }
    hideWindow();
    call(model_.actions.cancel);
}

}  // namespace tz::writing

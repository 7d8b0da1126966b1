#include "writing/views/WritingPanelController.h"

#include "core/Log.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "platform/WindowHints.h"
#include "writing/views/WritingComposePresentation.h"
#include "writing/views/WritingHistoryView.h"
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

namespace {
const QSize kMinimumSize(560, 500);
}  // namespace

WritingPanel::WritingPanel(WritingViewModel& model)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowStaysOnTopHint),
      model_(model) {
    setObjectName(QStringLiteral("writingWindow"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Write with Tavi"));
    TaviTheme::style(this);
    taviAppearance(this);
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new WritingPanelView(model, this);
    layout->addWidget(view_);
    // After the pages have taken the new state (they connected first).
    connect(&model_, &WritingViewModel::changed, this, [this] { fitPage(); });
}

bool WritingPanel::showsResult() const {
    return WritingComposePresentation::of(model_.state(), {}).form == WritingComposePresentation::Form::Result;
}

void WritingPanel::fitPage() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // The window manager's frame around the window, measured once it is shown.
    const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    if (!showsResult()) {
        if (!pageSize_) return;
        // Resized before the minimum grows, so the window manager is asked for one size only.
        resize(*pageSize_);
        setMinimumSize(kMinimumSize);
        pageSize_.reset();
    } else {
        if (!pageSize_) pageSize_ = size();
        // The pages have just changed what they show; the layouts learn of it
        // on their next turn, and a hidden window's not at all: measured afresh.
        for (QWidget* widget : view_->findChildren<QWidget*>())
            if (!view_->historyView()->isAncestorOf(widget)) widget->updateGeometry();
        view_->updateGeometry();
        QLayout* content = layout();
        int height = content->hasHeightForWidth() ? content->totalHeightForWidth(width())
                                                  : content->totalSizeHint().height();
        if (area.isValid()) height = std::min(height, area.height() - frame.top() - frame.bottom());
        setMinimumSize(kMinimumSize.width(), height);
        resize(width(), height);
    }
    // Moved up (or down) as far as needed for the whole window to stay on the screen.
    if (area.isValid() && isVisible()) {
        QRect outer = frameGeometry();
        outer.setSize(size().grownBy(frame));
        if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
        if (outer.top() < area.top()) outer.moveTop(area.top());
        if (outer.topLeft() != frameGeometry().topLeft()) move(outer.topLeft());
    }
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
        panel_->fitPage();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            panel_->move(area.center() - QPoint(panel_->width() / 2, panel_->height() / 2));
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

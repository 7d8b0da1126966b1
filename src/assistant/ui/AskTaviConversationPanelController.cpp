/*
 * Builds, shows and tears down one top-level window that holds the conversation view. show()
 * raises the window already there or makes a new one, and panelClosing clears panel_, view_ and
 * store_ together. Closing goes through the window's own close event, whether it starts from
 * close() or from a loss of focus, and the event filter turns that event into the cleanup and the
 * return to the previous window. The pin state and the file dialog flag hold back the closing on
 * lost focus.
 */
#include "assistant/ui/AskTaviConversationPanelController.h"

#include "core/TaviTheme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace tz {

AskTaviConversationPanelController::AskTaviConversationPanelController(QObject* parent) : QObject(parent) {}

AskTaviConversationPanelController::~AskTaviConversationPanelController() {
    // The filter goes first so that events sent during the deletion don't reach this
    // half-destroyed object. The window has no parent, so it is deleted here.
    if (panel_) {
        panel_->removeEventFilter(this);
        delete panel_;
    }
}

QPoint AskTaviConversationPanelController::topRightPosition(const QRect& available) {
    // QRect::right() is the last column inside the area, hence the + 1. On a 1920 wide area at 0,0
    // it is 1919, so x is 1920 - 440 - 18 = 1462 and y is 18.
    return {available.right() + 1 - kWidth - kMargin, available.top() + kMargin};
}

void AskTaviConversationPanelController::activate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void AskTaviConversationPanelController::show(AskPanelHost& host, QWidget* returnTo, bool pinned) {
    // For a panel already open, `pinned` can add a pin but not remove one; a new panel takes the
    // value as given further down.
    if (pinned) pinState_.setPinned(true);
    if (returnTo) {
        returnWindow_ = returnTo;
        returnTo->hide();
    }
    if (panel_) {
        activate(panel_);
        if (store_) store_->setPanelVisible(true);
        requestComposerFocus();
        return;
    }
    pinState_.setPinned(pinned);
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowStaysOnTopHint);
    // Qt deletes the window once it has closed, which is why the members pointing to it are
    // QPointers.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Ask Tavi"));
    window->setObjectName(QStringLiteral("AskTaviPanel"));
    TaviTheme::style(window);
    window->setMinimumSize(380, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new AskTaviConversationPanelView(host, focusCoordinator_, pinState_, window);
    layout->addWidget(view_);
    window->resize(kWidth, kHeight);
    window->installEventFilter(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window->move(topRightPosition(screen->availableGeometry()));
    }
    store_ = &host.conversation();
    panel_ = window;
    store_->setPanelVisible(true);
    activate(window);
    requestComposerFocus();
}

void AskTaviConversationPanelController::requestComposerFocus() {
    QPointer<AskTaviConversationPanelController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->focusCoordinator_.bump();
    });
}

void AskTaviConversationPanelController::close() {
    if (panel_) panel_->close();
}

bool AskTaviConversationPanelController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_) {
        if (event->type() == QEvent::WindowDeactivate) panelLostFocus();
        else if (event->type() == QEvent::Close) panelClosing();
    }
    return QObject::eventFilter(watched, event);
}

void AskTaviConversationPanelController::panelLostFocus() {
    if (!panel_ || isPresentingAttachmentPicker_ || pinState_.isPinned()) return;
    // A sheet or a menu of the panel itself keeps it open.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    QPointer<QWidget> panel(panel_);
    // Closing is deferred so a focus change inside the app (a menu, a tooltip) can settle first.
    QTimer::singleShot(0, this, [this, panel] {
        // A turn of the event loop has passed, so the conditions are tested again; the panel may
        // have been replaced, reactivated or pinned meanwhile.
        if (!panel || panel != panel_ || panel->isActiveWindow() || isPresentingAttachmentPicker_ ||
            pinState_.isPinned() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
            return;
        panel->close();
    });
}

void AskTaviConversationPanelController::panelClosing() {
    // Taken out before the members are cleared, because the deferred return below still needs it.
    // With panel_ null, a show() that comes before Qt deletes the old window builds a new one.
    QPointer<QWidget> back = returnWindow_;
    returnWindow_ = nullptr;
    pinState_.setPinned(false);
    if (store_) store_->setPanelVisible(false);
    if (panel_) panel_->removeEventFilter(this);
    panel_ = nullptr;
    view_ = nullptr;
    store_ = nullptr;
    if (back) {
        QTimer::singleShot(0, this, [this, back] {
            if (back) {
                activate(back);
                back->setFocus(Qt::ActiveWindowFocusReason);
            }
        });
    }
}

QCoro::Task<std::optional<QString>> AskTaviConversationPanelController::chooseAttachmentFile() {
    if (!panel_) co_return std::nullopt;
    // The dialog is a child of the panel and can vanish with it during the wait below, so both are
    // held by guarded pointers and tested again afterwards.
    QPointer<QWidget> panel(panel_);
    QPointer<QFileDialog> dialog = new QFileDialog(panel, QStringLiteral("Attach a file"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Attach"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    // Opening the dialog takes focus from the panel; without this flag panelLostFocus could close
    // it under the dialog.
    isPresentingAttachmentPicker_ = true;
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    isPresentingAttachmentPicker_ = false;
    std::optional<QString> chosen;
    if (result == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    if (dialog) dialog->deleteLater();
    if (panel && panel == panel_) {
        activate(panel);
        requestComposerFocus();
    }
    co_return chosen;
}

}  // namespace tz

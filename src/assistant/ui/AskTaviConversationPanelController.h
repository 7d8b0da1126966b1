#pragma once

#include "assistant/ui/AskTaviConversationPanelView.h"

#include <QObject>
#include <QPointer>

namespace tz {

class AskPanelHost;

// The floating "Ask Tavi" window: made on demand at the top right of the
// screen, closed when it loses focus unless pinned or picking a file, and
// handing focus back to the window the user came from when it closes.
class AskTaviConversationPanelController final : public QObject {
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 560;
    static constexpr int kMargin = 18;

    explicit AskTaviConversationPanelController(QObject* parent = nullptr);
    ~AskTaviConversationPanelController() override;

    // Brings the panel up for `host`'s conversation; `returnTo` is hidden now and shown again when the panel closes.
    void show(AskPanelHost& host, QWidget* returnTo, bool pinned);
    // The user's file for a message: nothing when cancelled or when no panel is open.
    QCoro::Task<std::optional<QString>> chooseAttachmentFile();
    void close();
    // The window given to show() is not brought back when the panel closes.
    void forgetReturnWindow() { returnWindow_ = nullptr; }

    QWidget* panel() const { return panel_; }
    AskTaviConversationPanelView* view() const { return view_; }
    bool isPresentingAttachmentPicker() const { return isPresentingAttachmentPicker_; }
    AskTaviConversationFocusCoordinator& focusCoordinator() { return focusCoordinator_; }
    AskTaviPanelPinState& pinState() { return pinState_; }

    // Where a new panel goes on a screen's available area: 18 from its right and top edges.
    static QPoint topRightPosition(const QRect& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestComposerFocus();
    void panelLostFocus();
    void panelClosing();
    void activate(QWidget* window);

    QPointer<AskTaviConversationStore> store_;
    QPointer<QWidget> panel_;
    QPointer<AskTaviConversationPanelView> view_;
    QPointer<QWidget> returnWindow_;
    bool isPresentingAttachmentPicker_ = false;
    AskTaviConversationFocusCoordinator focusCoordinator_;
    AskTaviPanelPinState pinState_;
};

}  // namespace tz

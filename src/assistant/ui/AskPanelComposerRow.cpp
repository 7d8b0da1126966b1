// The composer row's actions of the Ask panel view: sending the draft and choosing a file.
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskTaviConversationPanelView.h"
#include "assistant/ui/AskVoiceRecorder.h"

#include <QPointer>
#include <QUuid>

namespace tz {

void AskTaviConversationPanelView::send() {
    if (draftEmpty() || composer_.recorder().isRecording() || composer_.isTranscribing()) return;
    const QString comment = composer_.draft().trimmed();
    // Copies, because the steps below select another target and reset the attachment.
    const auto attachment = selectedAttachment_;
    const auto storeTarget = conversation_.target();
    if (comment.isEmpty()) return;
    if (!host_.isAvailable()) {
        host_.showAccountNotice();
        return;
    }
    // The send prologue shared with the capture overlay and the call coach.
    host_.clearCaptureError();
    // An idle host starts a new request; in the other phases the message joins the request already
    // under way.
    if (host_.phase() == AskPanelHost::Phase::Idle)
        host_.setRequestId(QStringLiteral("ask-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Raised before it is read: after 4, this message carries 5.
    host_.setNextSendSequence(host_.nextSendSequence() + 1);
    AskOutgoingMessage message;
    message.requestId = host_.requestId();
    message.sequence = host_.nextSendSequence();
    message.comment = comment;
    message.attachment = attachment;
    // The open conversation's target wins over the one from the capture.
    message.target = storeTarget ? storeTarget : host_.captureTarget();
    conversation_.select(message.target);
    // Taken after the selection, so that the version handed to the delivery belongs to the
    // conversation this message went to.
    const quint64 version = conversation_.noteSubmitted(comment, conversation_.expectsAssistantReply());
    composer_.clearDraft();
    host_.dismissCaptureUI();
    host_.enqueue(message, version);

    selectedAttachment_.reset();
    attachmentError_.reset();
    refreshComposer();
}

void AskTaviConversationPanelView::chooseAttachment() {
    // One chooser at a time; runChooseAttachment clears the flag when it ends without a stop.
    if (isChoosingAttachment_) return;
    attachmentError_.reset();
    isChoosingAttachment_ = true;
    refreshComposer();
    tasks_.start("choose attachment", [this](std::stop_token stop) { return runChooseAttachment(stop); });
}

QCoro::Task<void> AskTaviConversationPanelView::runChooseAttachment(std::stop_token stop) {
    std::optional<AssistantMessageAttachment> chosen;
    std::optional<QString> failure;
    try {
        chosen = co_await host_.chooseConversationAttachment();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A stopped task returns before it changes the panel.
    if (stop.stop_requested()) co_return;
    // A cancelled choice gives nothing and leaves the earlier attachment selected.
    if (chosen) selectedAttachment_ = std::move(chosen);
    if (failure) attachmentError_ = failure;
    isChoosingAttachment_ = false;
    refreshComposer();
    focusComposer();
}

}  // namespace tz

/*
 * Passes the changes of the current composer and of its recorder on as the model's own changed(),
 * so that the windows need to watch one object only.
 */
#include "writing/views/WritingViewModel.h"

#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskVoiceRecorder.h"

namespace tz::writing {

AskTaviComposer* WritingViewModel::composer() const {
    return composer_.data();
}

void WritingViewModel::setComposer(AskTaviComposer* composer) {
    if (composer_ == composer) return;
    if (composer_) {
        // Without this, a replaced composer that lives on would keep triggering refreshes.
        disconnect(composer_, nullptr, this, nullptr);
        disconnect(&composer_->recorder(), nullptr, this, nullptr);
    }
    composer_ = composer;
    if (composer_) {
        connect(composer_, &AskTaviComposer::changed, this, &WritingViewModel::changed);
        connect(&composer_->recorder(), &AskVoiceRecorder::changed, this, &WritingViewModel::changed);
    }
    emit changed();
}

}  // namespace tz::writing

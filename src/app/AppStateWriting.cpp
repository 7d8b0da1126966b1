#include "app/AppState.h"

#include "assistant/ui/AskVoiceRecorder.h"

namespace tz::app {

// The writing assistant: one manager for the life of the state object, triggered by the writing hotkey.
void AppState::setUpWriting() {
    writing::WritingSessionManager::Services s;
    // Without an account manager nobody is signed in.
    s.account = services_.auth ? writing::WritingSessionManager::Account::of(*services_.auth)
                               : writing::WritingSessionManager::Account{};
    s.textboxes = services_.writingTextboxes;
    s.screen = services_.recording.screen;
    if (services_.writingRecorder) s.recorder = services_.writingRecorder();
    s.dictation = services_.writingDictation;
    s.clock = services_.recording.clock;
    writing_ = std::make_unique<writing::WritingSessionManager>(std::move(s));
    hotkeys_.writing().onHotkey = [this] { writing_->trigger(); };
    // The tray icon shows a busy writing session.
    connect(writing_.get(), &writing::WritingSessionManager::changed, this, [this] {
        if (writing_->isBusy() == writingBusy_) return;
        writingBusy_ = writing_->isBusy();
        emit menuBarChanged();
    });
}

}  // namespace tz::app

#include "app/AppState.h"

#include "assistant/ui/AskVoiceRecorder.h"

#include <QPointer>

namespace tz::app {

namespace {

// The hooks hold the state object weakly: nothing is released once it is gone.
QCoro::Task<void> releaseAutocompleteModel(QPointer<AppState> self) {
    if (self && self->autocomplete()) co_await self->autocomplete()->releaseModel();
}

QCoro::Task<bool> releaseWriterModel(QPointer<AppState> self) {
    if (!self) co_return true;
    co_return co_await self->writing().localWriter().release();
}

}  // namespace

// One local model is loaded at a time: the local writer and autocomplete ask each other to give theirs back.
void AppState::linkLocalModelRelease() {
    if (!autocomplete_) return;
    const QPointer<AppState> self(this);
    writing_->localWriter().releaseOtherModel = [self] { return releaseAutocompleteModel(self); };
    autocomplete_->releaseOtherModel = [self] { return releaseWriterModel(self); };
}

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

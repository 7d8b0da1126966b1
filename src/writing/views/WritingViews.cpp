/*
 * Connects one session manager with the writing windows in both directions. Each `changed` signal
 * runs publish(), which takes a fresh copy of the manager's state, adjusts it for a permission
 * just granted and hands it to the view model. User actions go the other way, through callbacks
 * stored in the model that call the manager. The constructor fills in callbacks, composer and
 * first state before it registers the presenter, and the destructor takes the presenter back.
 */
#include "writing/views/WritingViews.h"

#include "assistant/ui/AskVoiceRecorder.h"
#include "writing/WritingSessionManager.h"
#include "writing/views/WritingPanelController.h"
#include "writing/views/WritingSection.h"

namespace tz::writing {

namespace {

WritingPhase phaseOf(WritingSessionManager::Phase phase) {
    switch (phase) {
    case WritingSessionManager::Phase::Idle:
        return WritingPhase::Idle;
    case WritingSessionManager::Phase::Capturing:
        return WritingPhase::Capturing;
    case WritingSessionManager::Phase::Composing:
        return WritingPhase::Composing;
    case WritingSessionManager::Phase::Generating:
        return WritingPhase::Generating;
    case WritingSessionManager::Phase::Finished:
        return WritingPhase::Finished;
    case WritingSessionManager::Phase::History:
        return WritingPhase::History;
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a phase is added and left unmapped.
    return WritingPhase::Idle;
}

// This desktop has no on-device writing switch: the Team account's sentence
// ends before the clause that points at it.
QString shownError(const QString& error) {
    if (error == WritingSessionManager::kSignInAppEdition)
        return QStringLiteral("Sign in via Zorvik to use Write with Tavi.");
    return error;
}

}  // namespace

WritingViewState WritingViews::stateOf(const WritingSessionManager& manager) {
    WritingViewState s;
    s.phase = phaseOf(manager.phase());
    s.status = manager.status();
    if (manager.error()) s.error = shownError(*manager.error());
    s.permissionNeeded = manager.permissionNeeded().has_value();
    s.screenshot = manager.screenshot();
    s.draftText = manager.draftText();
    s.projects = manager.projects();
    s.projectChoice = manager.projectChoice();
    s.sessionId = manager.sessionId();
    s.generationStartedAt = manager.generationStartedAt();
    s.sessions = manager.sessions();
    s.historyLoading = manager.historyLoading();
    s.nextCursor = manager.nextCursor();
    s.revisions = manager.revisions();
    s.selectedRevision = manager.selectedRevision();
    return s;
}

WritingViews::WritingViews(WritingSessionManager& manager, Links links, Clock& clock)
    : manager_(manager), presenter_(std::make_shared<WritingPanelController>(model_, clock)) {
    WritingActions& a = model_.actions;
    a.trigger = [this](std::optional<QString> revising) { manager_.trigger(std::move(revising)); };
    a.generate = [this] { manager_.generate(); };
    a.cancel = [this] { manager_.cancel(); };
    a.openHistory = [this] { manager_.openHistory(); };
    a.loadHistory = [this](bool more) { manager_.loadHistory(more); };
    a.openSession = [this](QString id) { manager_.openSession(id); };
    a.openRevision = [this](QString id) { manager_.openRevision(id); };
    // "Select revision" is no revision: the manager clears its selection without asking the service.
    a.clearRevision = [this] { manager_.openRevision(QString()); };
    a.deleteSelectedSession = [this] { manager_.deleteSelectedSession(); };
    a.setProjectChoice = [this](QString choice) { manager_.setProjectChoice(choice); };
    // False means that no link was supplied or that the permission is not granted yet, and then
    // nothing changes here. A grant is remembered in this object and not in the manager, so
    // publish() has to be called directly to show it.
    a.openPermissionSettings = [this, open = std::move(links.openPermissionSettings)] {
        if (!open || !open()) return false;
        permissionGranted_ = true;
        publish();
        return true;
    };
    a.openWritingModeSettings = std::move(links.openWritingModeSettings);

    presenter_->destinationScreen = [this]() -> QScreen* {
        const auto& destination = manager_.destination();
        return destination ? destination->screen() : nullptr;
    };
    model_.setComposer(&manager_.composer());
    connect(&manager_, &WritingSessionManager::changed, this, &WritingViews::publish);
    // Gives the model a state before the manager can call the presenter that works on it.
    publish();
    manager_.setPresenter(presenter_);
}

WritingViews::~WritingViews() {
    // Runs while model_ still exists. The presenter was built on model_ and is shared, so a
    // reference left with the manager could outlive it.
    manager_.setPresenter(nullptr);
}

void WritingViews::publish() {
    WritingViewState s = stateOf(manager_);
    // The flag keeps its effect through repeated publishes while the manager still reports the
    // missing permission. Once a state without that need arrives the flag falls, so a later
    // permission failure shows its own error again. Only the copy is edited; the manager keeps its
    // error.
    if (permissionGranted_ && s.permissionNeeded) {
        // The failure's sentence and button are answered: the window says it worked.
        s.permissionNeeded = false;
        s.error.reset();
        s.status = QStringLiteral("Accessibility is on");
        s.notice = kAccessibilityOnNotice;
    } else {
        // The next session has its own outcome.
        permissionGranted_ = false;
    }
    model_.setState(std::move(s));
}

WritingSection* WritingViews::makeSection(QWidget* parent) {
    auto* section = new WritingSection(model_, parent);
    // The screen is looked up when the result is opened, not now, and is null while the manager
    // has no destination.
    section->onOpenResult = [this] { presenter_->openResult(presenter_->destinationScreen()); };
    return section;
}

}  // namespace tz::writing

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "autocomplete/TesseractScreenText.h"
#include "core/AccessibleApplication.h"
#include "autocomplete/views/AutocompleteOverlay.h"
#include "app/ApplicationBusService.h"
#include "app/CorvalisApp.h"
#include "app/SettingsWindowController.h"
#include "app/SingleInstance.h"
#include "app/TrayItem.h"
#include "coach/CallCoachManager.h"
#include "coach/capture/CaptureAskManager.h"
#include "coach/capture/CaptureAskServices.h"
#include "core/Deployment.h"
#include "core/InstallLocation.h"
#include "core/MemoryFootprint.h"
#include "core/Settings.h"
#include "platform/Platform.h"
#include "popover/PopoverShell.h"
#include "transcription/ondevice/LocalTranscriber.h"
#include "transcription/ondevice/SpeechModelFiles.h"
#include "transcription/ondevice/SpeechWorkerEngine.h"
#include "writing/WritingDesktopTextboxes.h"
#include "writing/views/WritingSection.h"
#include "writing/views/WritingShortcutHint.h"
#include "writing/views/WritingViews.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <cstdio>

namespace {
// The call coach as recording control sees it.
class CoachSession final : public tz::app::CallCoachSession {
public:
    explicit CoachSession(tz::coach::CallCoachManager& coach) : coach_(coach) {}
    void beginSession(tz::TranscriptionEngine engine, bool systemAudio) override { coach_.beginSession(engine, systemAudio); }
    std::shared_ptr<tz::CoachAudioBuffer> audioBuffer() const override { return coach_.audioBuffer(); }
    void recordingEnded() override { coach_.recordingEnded(); }
    std::optional<tz::CoachHandoff> finalizeHandoff() override { return coach_.finalizeHandoff(); }
    void sessionDiscarded() override { coach_.sessionDiscarded(); }

private:
    tz::coach::CallCoachManager& coach_;
};

// Capture-and-ask as the call coach asks the assistant.
class CoachAssistantOf final : public tz::coach::CoachAssistant {
public:
    explicit CoachAssistantOf(tz::CaptureAskManager& manager) : manager_(&manager) {}
    void openConversation(const tz::AssistantConversationTarget& target, QWidget* returnTo) override {
        if (manager_) manager_->showConversation(target, returnTo, true);
    }
    bool isAvailable() const override { return manager_ && manager_->isAvailable(); }
    void showAccountNotice() override {
        if (manager_) manager_->showAccountNotice();
    }
    void send(const QString& comment, const tz::AssistantConversationTarget& target) override {
        if (manager_) manager_->send(comment, std::nullopt, {}, std::nullopt, target);
    }

private:
    QPointer<tz::CaptureAskManager> manager_;
};

// The on-device transcriber as the recording's live mix feeds it.
class LiveTranscriptionOf final : public tz::app::LiveTranscription {
public:
    explicit LiveTranscriptionOf(std::shared_ptr<tz::ondevice::LocalTranscriber> t) : t_(std::move(t)) {}
    tz::SerialQueue& serialQueue() override { return t_->serialQueue(); }
    QCoro::Task<void> beginLive(std::optional<QString> language) override { return t_->beginLive(std::move(language)); }
    void appendMixedAudio(const std::vector<float>& chunk) override { t_->appendMixedAudio(chunk); }
    QCoro::Task<void> discardLive() override { return t_->discardLive(); }

private:
    std::shared_ptr<tz::ondevice::LocalTranscriber> t_;
};

// The live transcript of the on-device engine as the coach reads it.
QCoro::Task<QList<tz::coach::CoachLine>> coachLinesOf(std::shared_ptr<tz::ondevice::LocalTranscriber> transcriber) {
    const std::vector<tz::ondevice::LiveTranscriptLine> snapshot = co_await transcriber->liveTranscriptSnapshot();
    QList<tz::coach::CoachLine> lines;
    for (const auto& line : snapshot) lines.append({line.startSec, line.text});
    co_return lines;
}

}  // namespace

int main(int argc, char** argv) {
    // A terminal shows warnings and errors only; the user's QT_LOGGING_RULES,
    // which Qt applies after these, can still turn lines on
    // ("team.zorvik.corvalis.lifecycle=true").
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // A sign-in callback link carries account tokens: take it out of the
    // argument memory that other local users can read before anything else runs.
    const QStringList links = tz::app::SingleInstance::takeArguments(argc, argv);
    // Hotkeys, screen images and typed keys need X11: on Wayland the app runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a display the toolkit would abort the process: say why in one sentence instead.
    if (const QString sentence = tz::app::CorvalisApp::missingDisplaySentence(); !sentence.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(sentence));
        return 1;
    }
    // Screen readers reach every window of the app, the tray window included.
    tz::AccessibleApplication::install();
    QApplication app(argc, argv);
    tz::app::CorvalisApp::applyThemeFont();
    QApplication::setApplicationName(QStringLiteral("Tavi Zorvik"));
    if (QApplication::applicationVersion().isEmpty()) QApplication::setApplicationVersion(tz::applicationVersion());
    QApplication::setDesktopFileName(QString::fromLatin1(tz::app::ApplicationBusService::kAppId));
    QApplication::setQuitOnLastWindowClosed(false);

    // One app per user: a later launch hands its links over the user-only socket and ends;
    // one without links opens the running app's window.
    // A quit asked for while the app sets itself up is carried out once it runs
    // (from before the instance socket exists, which tells others the app is there).
    tz::app::CorvalisApp::catchQuitSignals();
    tz::app::SingleInstance instance;
    if (!instance.claim()) {
        if (instance.forward(links)) return 0;
        tz::app::SingleInstance::reportNotAnswering();
        return 1;
    }

    // The desktop's services, owned here for the life of the process; each is
    // made on its first use (the sound server's thread only when audio is needed).
    const auto platform = tz::platform::Platform::createLinux();
    tz::MemoryFootprint::setSource(platform.memory);
    // The account's tokens live in the bundle's keyring; its pages open through the desktop's gate.
    tz::AuthManager::Options account;
    account.secrets = platform.secrets;
    account.openUrl = [desktop = platform.desktop](const QUrl& url) { desktop->openUrl(url); };
    tz::AuthManager::configureShared(std::move(account));
    tz::app::AppState::Services services{platform.hotkeys, platform.loginItem, &tz::AuthManager::shared(),
                                         [] { return tz::InstallLocation::isInstalledInApplications(); }};
    services.recording.audio = platform.audio;
    services.recording.screen = platform.screen;
    services.microphoneUse = platform.microphoneUse;
    services.systemEvents = platform.systemEvents;
    services.desktop = platform.desktop;
    // On-device speech runs in the speech worker process; the models load only while needed.
    auto transcriber = std::make_shared<tz::ondevice::LocalTranscriber>(
        std::make_shared<tz::ondevice::SpeechWorkerEngine>(tz::ondevice::SpeechWorkerEngine::Options{}),
        tz::ondevice::speechModelFiles());
    services.onDevice = transcriber;
    services.recording.localTranscriber = std::make_shared<LiveTranscriptionOf>(transcriber);
    // Autocomplete in other apps: their fields, keys and typing, and the ghost-text window.
    auto autocomplete = tz::AutocompleteManager::Services::of(platform);
    autocomplete.makeOverlay = [] { return std::make_unique<tz::AutocompleteOverlay>(); };
    autocomplete.ownBundleID = QStringLiteral("tavi-zorvik");
    services.autocomplete = std::move(autocomplete);
    // The call coach lives as long as the state object that calls it; on the
    // on-device engine its lines come from the live transcription.
    tz::coach::CallCoachManager::Services coachServices;
    coachServices.useAccount(tz::AuthManager::shared());
    coachServices.acquireLocalSnapshot = [transcriber] { return coachLinesOf(transcriber); };
    auto& coach = *new tz::coach::CallCoachManager(std::move(coachServices));
    services.recording.coach = std::make_shared<CoachSession>(coach);
    // The writing assistant: other apps' fields through the desktop's text layer,
    // its instructions dictated like an ask.
    services.writingTextboxes = std::make_shared<tz::writing::WritingDesktopTextboxes>(
        tz::writing::WritingDesktopTextboxes::Services{platform.textFields, platform.activeWindow,
                                                       platform.syntheticInput, platform.clipboard,
                                                       platform.browserTabs});
    const auto writingVoice = [&platform] { return tz::captureAskServices(platform, [] { return tz::Settings::serverURL(); }); };
    services.writingRecorder = [writingVoice] { return writingVoice().recorder; };
    services.writingDictation = writingVoice().dictation;
    auto& state = tz::app::AppState::createShared(std::move(services));
    // Capture-and-ask owns the one conversation, composer and Ask panel.
    tz::CaptureAskManager captureAsk(tz::captureAskServices(platform, [&state] { return state.serverURLString(); }));
    state.captureAskHotkey().onHotkey = [&captureAsk] { captureAsk.trigger(std::nullopt); };
    state.onStopCaptureAsk = [&captureAsk] {
        captureAsk.composer().abortRecording();
        captureAsk.dismissCaptureUI();
    };
    // A capture-and-ask shortcut that could not be registered is reported on its status line.
    const auto noteRefusedShortcut = [&state, &captureAsk] {
        if (state.captureAskHotkeyEnabled() && state.activeCaptureAskHotkeyLabel().isNull())
            captureAsk.setStatusNote(QStringLiteral("The ") + tz::Settings::captureAskHotkeyLabel() +
                                     QStringLiteral(" shortcut is taken by another app."));
    };
    noteRefusedShortcut();
    QObject::connect(&state, &tz::app::AppState::captureAskHotkeyEnabledChanged, &captureAsk, noteRefusedShortcut,
                     Qt::QueuedConnection);
    state.coachHotkey().onHotkey = [&coach] { coach.coachPressed(); };
    // The coach asks through capture-and-ask: the note's conversation, the account notice and the send.
    const auto coachAssistant = std::make_shared<CoachAssistantOf>(captureAsk);
    coach.setAssistant(coachAssistant);
    tz::app::CorvalisApp lifecycle(state, nullptr, *platform.clock);
    instance.onMessage = [&](const QString& url) { lifecycle.handleURL(url); };
    lifecycle.onOpenURL = [&](const QUrl& url) { state.auth()->handleCallbackURL(url); };
    tz::app::SettingsWindowController::shared().setContentFactory(
        [&](tz::app::SettingsSection tab) { return new tz::popover::PopoverShell(state, true, tab); });

    // The writing assistant's windows over its session manager; made after the
    // state object and gone before it (and before the tray window's section).
    tz::writing::WritingViews writingViews(
        state.writing(),
        {[] { tz::app::SettingsWindowController::shared().show(tz::app::SettingsSection::Autocomplete); },
         [accessibility = platform.accessibility] {
             // A desktop that refuses the switch shows where its state is read.
             if (accessibility.isProvided() && accessibility->enable()) return true;
             tz::app::SettingsWindowController::shared().show(tz::app::SettingsSection::Permissions);
             return false;
         }},
        tz::Clock::system());

    tz::app::TrayItem tray(state);
    auto* content = new tz::popover::PopoverShell(state, false);
    content->attachCoachAndNotes(coach, *platform.desktop);
    content->refreshConversation = [&captureAsk] { captureAsk.conversation().refreshOnPopoverOpen(); };
    content->attachAsk(captureAsk);
    auto* writingSection = writingViews.makeSection(content);
    const auto showWritingShortcut = [&state, writingSection] {
        writingSection->setShortcut(tz::writing::WritingShortcutHint::make(
            state.writingHotkeyEnabled(), state.writingHotkeyLabel(), !state.writingHotkeyError().isNull()));
    };
    showWritingShortcut();
    for (const auto signal : {&tz::app::AppState::writingHotkeyEnabledChanged,
                              &tz::app::AppState::writingHotkeyLabelChanged,
                              &tz::app::AppState::writingHotkeyErrorChanged})
        QObject::connect(&state, signal, writingSection, showWritingShortcut);
    content->setWritingSection(writingSection);
    // The card shows only while an account that can write with Tavi is signed in.
    const auto showWritingCard = [&state, writingSection] { writingSection->setVisible(state.writing().isAvailable()); };
    showWritingCard();
    QObject::connect(&state, &tz::app::AppState::menuBarChanged, writingSection, showWritingCard);
    content->dismiss = [&tray] { tray.closeWindow(); };
    tray.onWindowOpened = [content] { content->windowOpened(); };
    // A follow-up prompt the service accepted shows in the shared conversation before the service lists it.
    state.onFollowUpPosted = [&captureAsk](const tz::FollowUpPreview& p) {
        captureAsk.conversation().showLocalPreview(p.text, p.commentId, {p.projectId, p.objectId, p.objectType},
                                                   p.objectName, p.projectName);
    };
    content->onQuit = tray.onQuit = [&] { lifecycle.requestQuit(); };
    tray.setContent(content);
    tray.show();
    instance.onActivate = [&] { tray.openWindow(); };
    lifecycle.hasTrayHost = [&] { return tray.usesTray(); };

    // Links opened through the desktop entry's D-Bus activation arrive here.
    tz::app::ApplicationBusService bus;
    bus.onOpen = [&](const QString& url) { lifecycle.handleURL(url); };
    bus.onActivate = [&] { tray.openWindow(); };
    bus.registerOnSessionBus();

    lifecycle.start();
    for (const QString& url : links) lifecycle.handleURL(url);
    return app.exec();
}

// The settings window driven as a user drives it, against real neighbours: the
// on-device model downloaded from a loopback HTTPS host (digest checked) after
// the "Download on-device model?" offer, watched, retried and deleted; the notes
// folder chosen in its dialog and a recording's note landing there; meeting
// detection switched off while another program (parecord) takes the microphone;
// the follow-up prompt edited and reset; the capture-and-ask hotkey switched off
// and pressed with xdotool.
#include "RecordingFixture.h"
#include "X11Helpers.h"
#include "popover/PopoverTestSupport.h"

#include "../audio/AudioFileTestSignals.h"
#include "../audio/devices/TonePlayer.h"

#include "app/SettingsWindowController.h"
#include "meetings/MeetingDetector.h"
#include "meetings/MeetingOffers.h"
#include "meetings/MeetingPromptPanel.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulseMicrophoneUse.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "popover/PopoverShell.h"
#include "popover/settings/SettingsPage.h"
#include "support/PersonKeys.h"
#include "support/OtherRecorder.h"
#include "support/StreamingHttpsServer.h"
#include "transcription/models/DownloadedModelsList.h"
#include "transcription/models/SpeechModelStore.h"
#include "transcription/ondevice/LocalTranscriber.h"
#include "transcription/ondevice/ScriptedSpeechEngine.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using tz::app::SettingsSection;
using tz::app::SettingsWindowController;

using tz::test::OtherRecorder;

namespace {

// Puts a real AppState behind the shared settings window and replaces only what would need the
// outside world: the model comes from a loopback server and speech recognition from a scripted
// engine. The window controller is one object for the whole process and builds its content through
// a factory that refers to this fixture, so SetUp installs the factory last and TearDown removes
// it first. Tests reach the widgets by object name through open() and find().
class SettingsWindowEndToEndTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay() && platform::XcbGlobalHotkeys::available(), "An X11 display");
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        // Redirected before the store is created, so downloading and deleting stay inside the
        // temporary folder.
        SpeechModelStore::setModelsFolderForTesting(models_.file("Models"));
        QByteArray body(300'000, Qt::Uninitialized);
        // The fixed seed gives the same 300,000 bytes on every run. The size matters to the
        // download test, which stops the transfer at chosen byte counts.
        QRandomGenerator rng(7);
        for (auto& b : body) b = char(rng.generate());
        server.body = body;
        SpeechModelStore::Options options;
        // Digest and size are computed from the very bytes the server sends, so a complete
        // transfer passes the check and a cut one cannot match.
        options.source = SpeechModelSource{server.base().toString(),
                                           QStringLiteral("owner/speech-models"),
                                           QString(40, QLatin1Char('c')),
                                           QStringLiteral("ggml-test.bin"),
                                           QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()),
                                           body.size()};
        modelStore = std::make_shared<SpeechModelStore>(options);
        ondevice::LocalTranscriber::ModelFiles files;
        files.isInstalled = [] { return SpeechModelStore::isModelInstalled(); };
        files.modelFilePath = [] { return SpeechModelStore::modelFilePath(); };
        files.modelsFolder = [] { return SpeechModelStore::modelsFolder(); };
        files.readyMarkerPath = [] { return SpeechModelStore::readyMarkerPath(); };
        // The lambda holds its own shared pointer to the store, so the store lives as long as the
        // transcriber can still ask for a download.
        files.download = [store = modelStore](std::function<void(double)> progress) {
            return store->download(std::move(progress));
        };
        onDevice = std::make_shared<ondevice::LocalTranscriber>(engine, files);

        auto s = services(std::make_shared<platform::PulseAudioSystem>());
        s.recording.jobs = nullptr;             // the app's own transcription jobs write the notes
        s.recording.meetingPrompt = nullptr;    // the real meeting offers and their panel
        s.recording.meetingEndDetector = nullptr;
        s.onDevice = onDevice;
        s.hotkeys = std::make_shared<platform::XcbGlobalHotkeys>();
        s.microphoneUse = std::make_shared<platform::PulseMicrophoneUse>();
        state = std::make_unique<AppState>(std::move(s));
        // Counting the presses lets a test check that a shortcut fired exactly once, or not at
        // all.
        state->captureAskHotkey().onHotkey = [this] { ++captureAskPresses; };
        state->coachHotkey().onHotkey = [this] { ++coachPresses; };

        // The factory reads *state when it is called, not now. A test may therefore replace state,
        // as long as it does so before it opens the window.
        auto& controller = SettingsWindowController::shared();
        controller.setContentFactory(
            [this](SettingsSection tab) { return new popover::PopoverShell(*state, true, tab); });
    }
    void TearDown() override {
        // The shared window remembers the tab last asked for: leave it as a fresh start has it.
        auto& controller = SettingsWindowController::shared();
        // Cleared first, so that the show() below cannot build new content from a state object
        // that is about to go.
        controller.setContentFactory({});
        controller.show(SettingsSection::General);
        if (auto* window = controller.window()) window->close();
        // The window's content holds a reference to the state object, so the window has to be gone
        // before state is reset.
        processEventsUntil([] { return !SettingsWindowController::shared().window(); }, 5s);
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); }, 20s);
        }
        // Users go before what they use: the state object, then the transcriber, then the store.
        // The folder override is lifted only after that.
        state.reset();
        onDevice.reset();
        modelStore.reset();
        SpeechModelStore::setModelsFolderForTesting({});
        RecordingFixture::TearDown();
    }

    // The window on `tab`, laid out on screen.
    popover::SettingsPage* open(SettingsSection tab) {
        // Also switches tabs when the window is already open. A missing page records a failure and
        // returns null without ending the test, so a caller that uses the result checks it first.
        SettingsWindowController::shared().show(tab);
        auto* page = SettingsWindowController::shared().content()->findChild<popover::SettingsPage*>();
        EXPECT_NE(page, nullptr);
        processEventsUntil([&] { return page && page->isVisible(); }, 5s);
        return page;
    }
    template <typename T>
    T* find(const char* name) {
        // Searches the whole content by type and object name. A missing widget is reported under
        // its name and returned as null; the test goes on.
        T* found = SettingsWindowController::shared().content()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Picks an entry of a pop-up menu as a user does: open it, move to the entry, press Return.
    static void choose(QComboBox* combo, int index) {
        // Going through the pop-up matters: Return activates an entry even when it is already the
        // current one, which the download test needs to choose "on-device" again. Calling
        // setCurrentIndex() on the combo box would not count as a user's choice.
        combo->showPopup();
        ASSERT_TRUE(processEventsUntil([&] { return combo->view()->isVisible(); }, 5s));
        combo->view()->setCurrentIndex(combo->model()->index(index, 0));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(combo->view(), &press);
        processEventsUntil([&] { return !combo->view()->isVisible(); }, 5s);
    }
    QString modelProgress() { return find<QLabel>("modelProgressText")->text(); }

    TempDir models_;
    StreamingHttpsServer server;
    std::shared_ptr<SpeechModelStore> modelStore;
    std::shared_ptr<ScriptedSpeechEngine> engine = std::make_shared<ScriptedSpeechEngine>();
    std::shared_ptr<ondevice::LocalTranscriber> onDevice;
    std::unique_ptr<AppState> state;
    int captureAskPresses = 0;
    int coachPresses = 0;
};

}  // namespace

// Takes the model through its states in one run: not installed with the offer declined, failed
// after a broken transfer, downloading at a third, ready, and not installed again after deletion.
// The server's request count is followed throughout, because it shows whether a click really
// started a transfer.
TEST_F(SettingsWindowEndToEndTest, TheOnDeviceModelIsOfferedDownloadedRetriedAndDeletedFromTheWindow) {
    auto* page = open(SettingsSection::Transcription);
    ASSERT_NE(page, nullptr);
    auto* engineMenu = find<QComboBox>("engine");
    ASSERT_EQ(state->transcriptionEngine(), TranscriptionEngine::Cloud);
    EXPECT_FALSE(find<QWidget>("onDevice")->isVisible());

    // On-device without a model: the offer comes; "Not now" leaves the model as it is.
    choose(engineMenu, 1);
    // The engine changes as soon as the entry is chosen, before the offer is answered.
    EXPECT_EQ(state->transcriptionEngine(), TranscriptionEngine::Local);
    ASSERT_TRUE(processEventsUntil([&] { return page->downloadPrompt() && page->downloadPrompt()->isVisible(); }, 5s));
    QMessageBox* prompt = page->downloadPrompt();
    EXPECT_EQ(prompt->text(), "Download on-device model?");
    EXPECT_EQ(prompt->informativeText(), QString::fromUtf8(popover::SettingsPage::kPromptMessage));
    EXPECT_TRUE(find<QWidget>("downloadModel")->isVisible()) << "the block behind the offer";
    prompt->grab().save(screenshotPath("settings-download-offer.png"));
    prompt->findChild<QPushButton*>("notNow")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !page->downloadPrompt(); }, 5s));
    EXPECT_FALSE(state->showLocalModelDownloadPrompt());
    EXPECT_TRUE(std::holds_alternative<LocalModel::NotInstalled>(state->transcriptionJobs().localModelState()));
    // Declining must not contact the host at all.
    EXPECT_EQ(server.requestCount(), 0);

    // Chosen again: offered again; "Download" starts it, and the transfer breaks off.
    server.sendLimit = 60'000;
    server.closeAtLimit = true;
    choose(engineMenu, 1);
    ASSERT_TRUE(processEventsUntil([&] { return page->downloadPrompt() && page->downloadPrompt()->isVisible(); }, 5s));
    page->downloadPrompt()->findChild<QPushButton*>("download")->click();
    EXPECT_FALSE(state->showLocalModelDownloadPrompt());
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::holds_alternative<LocalModel::Failed>(state->transcriptionJobs().localModelState()); }, 20s));
    auto* failure = find<QLabel>("modelFailure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(failure->text().startsWith("The model download was interrupted")) << failure->text().toStdString();
    // The part that did arrive must not count as an installed model.
    EXPECT_FALSE(SpeechModelStore::isModelInstalled());

    // "Retry download": this time the host sends a third and stalls, so the progress shows.
    server.closeAtLimit = false;
    server.sendLimit = 100'000;
    find<QPushButton>("retryDownload")->click();
    ASSERT_TRUE(processEventsUntil([&] { return modelProgress().contains("33 %"); }, 20s)) << modelProgress().toStdString();
    EXPECT_TRUE(find<QProgressBar>("modelProgress")->isVisible());
    // One request for the broken transfer and one for the retry.
    EXPECT_EQ(server.requestCount(), 2);
    SettingsWindowController::shared().window()->grab().save(screenshotPath("settings-transcription-downloading.png"));

    // Chosen again while it downloads: no offer, the state stays, no second transfer starts.
    const LocalModelState during = state->transcriptionJobs().localModelState();
    choose(engineMenu, 1);
    // The condition is never true, so this simply runs the event loop for the full 300 ms and
    // gives an unwanted offer time to appear.
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(page->downloadPrompt(), nullptr);
    EXPECT_FALSE(state->showLocalModelDownloadPrompt());
    EXPECT_EQ(state->transcriptionJobs().localModelState(), during);
    // Even a block that shows the download button again starts nothing while one runs.
    state->transcriptionJobs().setLocalModelState(LocalModel::NotInstalled{});
    find<QPushButton>("downloadModel")->click();
    EXPECT_TRUE(std::holds_alternative<LocalModel::NotInstalled>(state->transcriptionJobs().localModelState()))
        << "no second preparation started";
    EXPECT_EQ(server.requestCount(), 2);

    // Lets the stalled transfer run to its end. The count is still two afterwards, so the model
    // came from the transfer already under way.
    server.release();
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::holds_alternative<LocalModel::Ready>(state->transcriptionJobs().localModelState()); }, 30s));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(SpeechModelStore::isModelInstalled());
    EXPECT_TRUE(find<QWidget>("deleteModel")->isVisible());

    // Deleted from the General tab's list of downloaded models.
    open(SettingsSection::General);
    const QString deleteName = QStringLiteral("delete-") + QLatin1String(DownloadedModelsList::kTranscriptionId);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Looked up again on every poll instead of keeping a pointer, since the list's rows
            // come and go with the models.
            auto* button = SettingsWindowController::shared().content()->findChild<QPushButton*>(deleteName);
            return button && button->isVisible();
        },
        10s));
    SettingsWindowController::shared().window()->grab().save(screenshotPath("settings-general-model-listed.png"));
    SettingsWindowController::shared().content()->findChild<QPushButton*>(deleteName)->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::holds_alternative<LocalModel::NotInstalled>(state->transcriptionJobs().localModelState()); },
        20s));
    // The whole models folder goes, not just the model file in it.
    EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::modelsFolder()));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            auto* button = SettingsWindowController::shared().content()->findChild<QPushButton*>(deleteName);
            // A button that was removed and one that is merely hidden both count as no longer
            // listed.
            return !button || !button->isVisible();
        },
        10s))
        << "the list no longer shows the model";
}

TEST_F(SettingsWindowEndToEndTest, ARecordingsNoteLandsInTheNotesFolderChosenInTheWindow) {
    // The on-device engine with its model in place: no service is needed for the note.
    ASSERT_TRUE(QDir().mkpath(SpeechModelStore::modelsFolder()));
    {
        // The inner scope closes the file, which flushes it, before markReady() declares the model
        // complete.
        QFile model(SpeechModelStore::modelFilePath());
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.write(server.body);
    }
    ASSERT_TRUE(SpeechModelStore::markReady());
    state->setTranscriptionEngine(TranscriptionEngine::Local);
    EXPECT_FALSE(state->showLocalModelDownloadPrompt()) << "installed: nothing to offer";

    open(SettingsSection::General);
    auto* useDefault = find<QPushButton>("useDefaultNotesFolder");
    TempDir chosenRoot;
    const QString chosen = chosenRoot.file("Team notes");
    ASSERT_TRUE(QDir().mkpath(chosen));

    // "Choose…" opens the folder dialog in front of the settings window, which
    // stays above other windows: the dialog belongs to it. The folder is typed in and chosen.
    QWindow* settingsWindow = SettingsWindowController::shared().window()->windowHandle();
    QWindow* dialogBelongsTo = nullptr;
    // The click below opens a modal dialog and does not return until that closes, so the dialog
    // has to be operated from a timer running in its event loop. For the same reason the lambda
    // may refer to the local dialogBelongsTo.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, chosen, &dialogBelongsTo] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Nothing to do until the dialog is on screen; the next tick, 50 ms later, looks again.
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the dialog is touched, so that events handled during the steps below
        // cannot start them a second time.
        poll->stop();
        poll->deleteLater();
        dialogBelongsTo = dialog->windowHandle()->transientParent();
        // The dialog is put in the parent folder and the last part of the path, "Team notes", is
        // typed as the name.
        dialog->setDirectory(QFileInfo(chosen).absolutePath());
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QFileInfo(chosen).fileName());
        // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        // If the choice was not accepted the dialog is closed anyway: the click then returns and
        // the checks below fail, where otherwise the test would hang.
        if (dialog->isVisible()) QMetaObject::invokeMethod(dialog, "reject");
    });
    poll->start(50);
    find<QPushButton>("chooseNotesFolder")->click();
    EXPECT_EQ(dialogBelongsTo, settingsWindow) << "the dialog comes in front of the settings window";
    // The stored setting and the running state object both have to know the new folder, because
    // the recording below uses it without a restart.
    EXPECT_EQ(Settings::outputDirectory(), chosen);
    EXPECT_EQ(state->outputDirectory(), chosen);
    EXPECT_TRUE(useDefault->isEnabled());
    EXPECT_EQ(find<QWidget>("notesFolderPath")->toolTip(), chosen);

    // A recording now: its note goes to the chosen folder.
    state->startMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }, 20s));
    // The microphone hears a tone; the recording runs until it holds two seconds of it.
    TonePlayer player;
    // Four seconds of tone leave room for the two seconds of recording waited for below.
    player.play({{"micsrc_sink", tone(440, 4.0, 48000, 0.5f)}});
    ASSERT_TRUE(processEventsUntil([&] { return state->micLevel().level() > 0.05; }, 10s)) << "the tone is heard";
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Without a timeline there is nothing to measure yet, so the wait goes on.
            const auto timeline = state->recordingTimeline();
            return timeline && timeline->activeDuration(QDateTime::currentDateTimeUtc()) >= 2.0;
        },
        10s));
    state->stopMeetingRecordingAndTranscribe();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }, 30s));
    ASSERT_TRUE(processEventsUntil([&] { return !state->transcriptionJobs().recentNotes().isEmpty(); }, 60s))
        << [&] {
               // Evaluated only when the assertion fails: it gathers the messages of the failed
               // jobs, so the output says why no note came.
               std::string out = "no note was saved:";
               for (const auto& job : state->transcriptionJobs().failedJobCards())
                   if (const auto* failed = std::get_if<JobState::Failed>(&job.state))
                       out += " " + failed->message.toStdString();
               return out;
           }();
    const QString note = state->transcriptionJobs().recentNotes().first().path;
    EXPECT_EQ(QFileInfo(note).absolutePath(), chosen);
    // A second note in the old folder would otherwise go unnoticed.
    EXPECT_TRUE(QDir(notesFolder()).entryList({"*.md"}).isEmpty()) << "nothing in the folder used before";
}

// An offer that does not come can only be shown by waiting, so the test first measures how long
// one takes with detection on and then waits longer than that with it off.
TEST_F(SettingsWindowEndToEndTest, MeetingDetectionSwitchedOffRaisesNoOfferWhenAnotherProgramTakesTheMicrophone) {
    open(SettingsSection::Meetings);
    auto* detection = find<QCheckBox>("meetingDetection");
    ASSERT_TRUE(detection->isChecked());

    // Switched on, another program's recording is offered: how long that takes bounds the wait below.
    QElapsedTimer offered;
    // Started before the other program is, so the measured time includes that program's own start
    // and errs on the long side.
    offered.start();
    {
        // The inner scope ends this recorder before detection is switched off, so the second one
        // is a fresh use of the microphone.
        OtherRecorder other;
        ASSERT_TRUE(other.running());
        ASSERT_TRUE(processEventsUntil([&] { return state->meetingOffers().startPromptShowing(); }, 30s))
            << "the positive case: detection on offers the meeting";
    }
    const auto offerDelay = std::chrono::milliseconds(offered.elapsed());
    // The first offer has to be gone, or the last check would take it for a new one.
    ASSERT_TRUE(processEventsUntil([&] { return !state->meetingPrompt().isShown(); }, 30s));

    // Switched off in the window: the same program raises no offer.
    detection->click();
    // The setting and the running detector are checked separately, since the switch must take
    // effect at once.
    EXPECT_FALSE(state->meetingDetectionEnabled());
    EXPECT_FALSE(state->meetingDetector().enabled());
    OtherRecorder again;
    ASSERT_TRUE(again.running());
    // An observer independent of the app's detector confirms that the microphone really is in use.
    // Without it, a recorder that never got the microphone would make the test pass for the wrong
    // reason.
    platform::PulseMicrophoneUse watcher(QStringLiteral("settings test watcher"));
    ASSERT_TRUE(processEventsUntil([&] { return watcher.snapshot().defaultInputInUse; }, 10s));
    // Waits twice the measured delay plus two seconds: an offer that took 3 s gives 8 s here. A
    // passing run uses all of that time, because only an offer ends the wait early.
    const bool offeredAnyway = processEventsUntil(
        [&] { return state->meetingOffers().startPromptShowing() || state->meetingPrompt().isShown(); },
        2 * offerDelay + 2s);
    EXPECT_FALSE(offeredAnyway);
}

TEST_F(SettingsWindowEndToEndTest, TheFollowUpPromptIsEditedAndResetAndTheCaptureAskHotkeySwitchedOff) {
    // The follow-up prompt exists for an app-edition account.
    const AuthUser user{"u1", "ann@x.example", "Ann", AuthProvider::ZorvikApp};
    // Stored before the AuthManager is built, so that it starts with this account and no sign-in
    // has to be played through.
    UserDefaults::shared().setData(QString::fromLatin1(AuthManager::kUserDefaultsKey),
                                   QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
    AuthManager::Options options;
    options.openUrl = [](const QUrl&) {};
    AuthManager auth(options);
    // The old state object goes before the new one is made: on X11 a key combination can be
    // grabbed by only one client at a time, and both would want the same ones.
    state.reset();
    auto s = services(std::make_shared<platform::PulseAudioSystem>());
    s.hotkeys = std::make_shared<platform::XcbGlobalHotkeys>();
    s.auth = &auth;
    state = std::make_unique<AppState>(std::move(s));
    // The callbacks belonged to the old state object's hotkeys, so they are set again on the new
    // one.
    state->captureAskHotkey().onHotkey = [this] { ++captureAskPresses; };
    state->coachHotkey().onHotkey = [this] { ++coachPresses; };

    open(SettingsSection::Assistant);
    auto* editor = find<QPlainTextEdit>("followUpPrompt");
    auto* reset = find<QPushButton>("resetFollowUpPrompt");
    ASSERT_TRUE(editor->isVisible());
    EXPECT_FALSE(reset->isEnabled());
    editor->setFocus();
    // The cursor goes to the end so that the typed "!" is appended, which the expected text below
    // relies on.
    editor->moveCursor(QTextCursor::End);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Exclam, Qt::NoModifier, QStringLiteral("!"));
    QCoreApplication::sendEvent(editor, &key);
    // No wait is needed: sendEvent() delivers the key directly, and the edit is stored as it is
    // made.
    EXPECT_EQ(UserDefaults::shared().string("followUpPrompt"), Settings::builtInFollowUpPrompt() + "!");
    EXPECT_TRUE(reset->isEnabled());
    SettingsWindowController::shared().window()->grab().save(screenshotPath("settings-assistant-edited.png"));
    reset->click();
    // Reset removes the stored value instead of storing a copy of the built-in text, so an absent
    // key stands for the built-in prompt.
    EXPECT_EQ(UserDefaults::shared().string("followUpPrompt"), std::nullopt);
    EXPECT_EQ(editor->toPlainText(), Settings::builtInFollowUpPrompt());
    EXPECT_FALSE(reset->isEnabled());

    // The capture-and-ask hotkey works, then is switched off in the window. The
    // coach's hotkey, pressed after it, shows that every earlier press was handled.
    state->setCoachHotkeyEnabled(true);
    // Presses the capture-and-ask shortcut first and the coach's second, then waits for the
    // coach's count to rise. By then the first press has been either counted or ignored, so the
    // caller can check for "nothing happened" without a fixed delay. A failed assertion in here
    // leaves only the lambda, not the test.
    auto pressAndSettle = [&] {
        const int coach = coachPresses;
        ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("alt+shift+a")));
        ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("alt+shift+c")));
        ASSERT_TRUE(processEventsUntil([&] { return coachPresses > coach; }, 5s));
    };
    auto* captureAsk = find<QCheckBox>("captureAskHotkeyEnabled");
    ASSERT_TRUE(captureAsk->isChecked());
    pressAndSettle();
    // The positive case: without it, the unchanged count after switching off would prove nothing.
    EXPECT_EQ(captureAskPresses, 1);
    captureAsk->click();
    EXPECT_FALSE(state->captureAskHotkeyEnabled());
    // With the shortcut off there is no active combination left to show, so the label is null.
    EXPECT_TRUE(state->activeCaptureAskHotkeyLabel().isNull());
    pressAndSettle();
    EXPECT_EQ(captureAskPresses, 1) << "the overlay's shortcut no longer fires";
    // The local auth is destroyed when this function ends, before TearDown runs, and the state
    // object holds a pointer to it, so state has to go here.
    state.reset();
}

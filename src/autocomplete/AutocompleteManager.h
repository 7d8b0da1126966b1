#pragma once

#include "autocomplete/AutocompleteFieldReader.h"
#include "autocomplete/AutocompleteKeyTap.h"
#include "autocomplete/AutocompleteModelCatalog.h"
#include "autocomplete/AutocompleteOverlayLayout.h"
#include "autocomplete/AutocompleteText.h"
#include "autocomplete/ScreenContext.h"
#include "core/OwnedTasks.h"
#include "core/SerialQueue.h"
#include "platform/AccessibilitySwitch.h"
#include "platform/ActiveWindow.h"
#include "platform/KeyWatcher.h"
#include "platform/Platform.h"
#include "platform/RunningProcesses.h"
#include "platform/SyntheticInput.h"
#include "platform/TextFields.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

class AutocompleteEngine;
class AutocompleteModelStore;

// The controller of next-word autocomplete in other applications: keeps the
// settings, decides the status, loads the local model when a suggestion needs
// it (sharing the memory with the local writer), and runs the suggestion
// cycle: key events → a debounced read of the focused field → a model request
// → ghost text at the caret; Tab types the next words, Escape dismisses.
// Main thread. Field text and typed text are never logged.
class AutocompleteManager final : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { Paused, Failed, Off, Unsupported, SignedOut, NeedsModel, NeedsAccessibility, Loading, Ready };
        Kind kind = Kind::Off;
        QString text;  // Paused: the reason; Failed: the message
        static Status paused(QString reason) { return {Kind::Paused, std::move(reason)}; }
        static Status failed(QString message) { return {Kind::Failed, std::move(message)}; }
        static Status of(Kind kind) { return {kind, {}}; }
        bool runs() const { return kind == Kind::Loading || kind == Kind::Ready; }
        // "ready", "paused(reason)", …
        QString describe() const;
        bool operator==(const Status&) const = default;
    };

    struct Services {
        std::shared_ptr<platform::TextFields> textFields;
        std::shared_ptr<platform::AccessibilitySwitch> accessibility;
        std::shared_ptr<platform::ActiveWindow> activeWindow;
        std::shared_ptr<platform::KeyWatcher> keyWatcher;
        std::shared_ptr<platform::SyntheticInput> input;
        // The process table, for other autocomplete programs (none: never looked for).
        std::shared_ptr<platform::RunningProcesses> processes;
        std::shared_ptr<Clock> clock;  // default: the system clock
        // The ghost-text panel; made once by the manager (none: suggestions are never shown).
        std::function<std::unique_ptr<AutocompleteOverlayPanel>()> makeOverlay;
        // Window text and text recognition for the prompt's screen block.
        ScreenContext::Sources screenSources;
        std::function<bool()> signedIn;              // an account is signed in
        std::function<QString()> profileText;        // the writer profile (TaviProfile)
        std::function<void(bool force)> refreshProfile;
        std::function<bool()> canRunLocalModel;      // default: the compute back end loads
        std::optional<QString> ownBundleID;          // this app's WM_CLASS class
        // Where the load-in-progress mark lives; default: the models folder.
        QString loadMarkFolder;
        int engineThreads = 0;

        // The text-field, key and typing services of a platform bundle.
        static Services of(const platform::Platform& platform);
    };

    static constexpr int kTypedDelayMs = 45;
    static constexpr int kAcceptDelayMs = 70;
    // How often the process table is read for other autocomplete programs while autocomplete is on.
    // Only a warning on the settings page follows it, and one scan reads a few files of every
    // process of the user (some 15 ms of a core with 200 processes): once a minute.
    static constexpr double kCompetitorCheckSeconds = 60;
    static constexpr double kWatchdogSeconds = 2;
    static QString crashedLoadMessage();

    explicit AutocompleteManager(Services services, QObject* parent = nullptr);
    ~AutocompleteManager() override;

    // --- settings (stored under their keys on every change) ---
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    QString modelID() const { return modelID_; }
    void setModelID(const QString& id);
    int wordsShown() const { return wordsShown_; }
    void setWordsShown(int words);
    int wordsPerTab() const { return wordsPerTab_; }
    void setWordsPerTab(int words);
    bool acceptAllKeyEnabled() const { return acceptAllKeyEnabled_; }
    void setAcceptAllKeyEnabled(bool on);
    bool usesWindowContext() const { return usesWindowContext_; }
    void setUsesWindowContext(bool on);
    bool usesScreenText() const { return usesScreenText_; }
    void setUsesScreenText(bool on);
    bool usesProfile() const { return usesProfile_; }
    void setUsesProfile(bool on);
    QString instructions() const { return instructions_; }
    void setInstructions(const QString& text);
    bool improvesBrowserCompatibility() const { return improvesBrowserCompatibility_; }
    void setImprovesBrowserCompatibility(bool on);
    const QMap<QString, QString>& disabledApps() const { return disabledApps_; }
    void disableApp(const QString& bundleID, const QString& name);
    void enableApp(const QString& bundleID);
    // Running applications the user may turn autocomplete off in (from `runningApps`), sorted by name.
    QList<QPair<QString, QString>> switchableApps() const;
    // (WM_CLASS class, name); default: the classes of the desktop's top-level windows.
    std::function<QList<QPair<QString, QString>>()> runningApps;
    // Asks the desktop to switch its accessibility bus on, then re-evaluates.
    void turnOnAccessibility();

    const Status& status() const { return status_; }
    // Another autocomplete program runs for this user (checked while autocomplete is on).
    bool competingAutocompleteRunning() const { return competing_; }
    AutocompleteModelStore& models() { return *models_; }
    AutocompleteEngine& engine() { return *engine_; }

    // --- hooks installed by the central state ---
    std::function<QCoro::Task<bool>()> releaseOtherModel;  // default: true
    std::function<bool()> isRecordingMeeting;              // default: false
    std::function<bool()> isLocalTranscriptionBusy;        // default: false

    // Frees the model so that the local writer can load its own.
    QCoro::Task<void> releaseModel();
    // Final clean-up; safe to call twice.
    void shutdown();

    void reevaluate();
    // The signed-in account changed: refreshes the profile, then re-evaluates.
    void accountChanged();
    // The writer profile's text changed, or another application became active: forgets the field.
    void profileChanged();
    // Makes sure the selected model is loaded; false when it is not (refused, failed, stopped meanwhile).
    QCoro::Task<bool> ensureModelLoaded();

    // The suggestion cycle (public for tests and the key tap's hop to the main thread).
    void handle(const AutocompleteKeyTap::Event& event);
    const std::optional<AutocompleteSuggestion>& suggestion() const { return suggestion_; }
    const QString& fieldHeader() const { return fieldHeader_; }
    const QString& lastNote() const { return lastNote_; }
    int generation() const { return generation_; }
    AutocompleteKeyTap* keyTap() const { return tap_.get(); }
    AutocompleteOverlayPanel* overlay() const { return overlay_.get(); }

    // The time a pass spent in each step, for the benchmark (milliseconds).
    struct PassTimings {
        double fieldRead = 0;
        double promptBuild = 0;
        double model = 0;
        double drawing = 0;
    };
    std::function<void(const PassTimings&)> onShown;

signals:
    void statusChanged();
    void competingAutocompleteRunningChanged();
    void settingsChanged();
    void suggestionChanged();
    void noteWritten(const QString& note);

private:
    void setStatus(const Status& status);
    void watchCompetitors();
    void checkCompetitors();
    QCoro::Task<void> scanProcesses(int ticket, std::stop_token stop);
    void stopRunning();
    void hide();
    void resetField();
    void configureTap();
    void refreshProfile(bool force);
    // The words an accept key types (none for the others).
    QString wordsFor(AutocompleteKeyTap::Event::Kind kind) const;
    // A taken press was kept: dismissed, or its words went into the field and
    // the rest waits for the next read.
    void settled(AutocompleteKeyTap::Event::Kind kind, const QString& words);
    // A press the tap answered at once (`Event::answered`).
    void answered(const AutocompleteKeyTap::Event& event);
    // Tells the tap what the keys do to the suggestion on screen.
    void prepareAnswer();
    // The suggestion no longer fits the field: it goes, and the tap's answer with it.
    void forgetSuggestion();
    void scheduleRefresh(int delayMs);
    QCoro::Task<void> refresh(int ticket);
    void beginField(const AutocompleteFieldSnapshot& snapshot);
    bool show(const AutocompleteSuggestion& suggestion, const AutocompleteFieldSnapshot& snapshot);
    QString header(const AutocompleteFieldSnapshot& snapshot) const;
    void note(const QString& message, const QString& app);
    bool modelCrashedBefore(const AutocompleteModel& model) const;
    QCoro::Task<void> readScreenContext(AutocompleteFieldSnapshot snapshot, int fieldTicket);
    QCoro::Task<void> unloadEngine();
    QCoro::Task<void> changeModel();  // the old model's engine goes, then the new one is evaluated
    bool startTap();
    // An element of `pid` took the focus.
    void focusMoved(qint64 pid);
    // The window in front is still the field's, so accepted words go where the suggestion was made.
    bool focusStillInField();
    // Typing goes on in the excluded window the last pass looked at, with the
    // focused element's verdict still kept: a new pass would find the same.
    bool stillInExcludedWindow();
    void watchFor(bool on);
    // A password field, or the keyboard held by another program, in `window` (the focused one).
    // Read once per focused element: a focus change or another window reads it again.
    QCoro::Task<bool> secureInput(quint64 window, qint64 pid);

    Services services_;
    bool enabled_ = false;
    QString modelID_;
    int wordsShown_ = 4;
    int wordsPerTab_ = 1;
    bool acceptAllKeyEnabled_ = true;
    bool usesWindowContext_ = true;
    bool usesScreenText_ = true;
    bool usesProfile_ = true;
    QString instructions_;
    bool improvesBrowserCompatibility_ = true;
    QMap<QString, QString> disabledApps_;
    Status status_;
    bool competing_ = false;
    TimerHandle competitorCheck_;
    int competitorTicket_ = 0;  // advanced when the checks stop: a scan under way is dropped
    std::unique_ptr<SerialQueue> processQueue_;  // reads the process table off the main thread

    std::unique_ptr<AutocompleteModelStore> models_;
    std::unique_ptr<AutocompleteEngine> engine_;
    std::unique_ptr<AutocompleteFieldReader> reader_;
    std::unique_ptr<AutocompleteOverlayPanel> overlay_;
    std::unique_ptr<AutocompleteKeyTap> tap_;

    std::optional<AutocompleteSuggestion> suggestion_;
    std::optional<AutocompleteFieldSnapshot> field_;
    quint64 fieldWindow_ = 0;  // the active window the field was read in
    quint64 answerID_ = 0;     // the last answer the tap was told of
    quint64 lastSequence_ = 0;  // the last press handled (`Event::sequence`)
    quint64 focusChangesSeen_ = 0;  // the focus changes announced up to the last one handled
    QString fieldHeader_;
    QString fieldScreenText_;
    int generation_ = 0;
    int fieldTicket_ = 0;  // advanced whenever the current field is forgotten
    std::optional<QString> dismissedAnchor_;
    QDateTime lastActivity_;
    QString lastNote_;
    QString crashedModelPath_;  // the file a load of an earlier run never finished
    QTimer refreshTimer_;
    // Looks again at what reports no change by itself: a pause's end, and the
    // accessibility switch on a desktop that does not report it.
    TimerHandle watchdog_;
    bool accessibilityWatched_ = false;  // the switch reports its changes
    bool shutDown_ = false;
    std::optional<int> focusSubscription_;
    // The secure-input verdict of the focused element of one window, kept until the focus moves.
    struct SecureVerdict {
        quint64 window = 0;
        qint64 pid = 0;
        bool secure = false;
    };
    std::optional<SecureVerdict> secureVerdict_;
    int focusEpoch_ = 0;  // advanced on every focus or window change: a verdict read meanwhile is not kept
    std::optional<platform::WindowInfo> excludedWindow_;  // the last pass's window, when it was excluded
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    OwnedTasks tasks_{"autocomplete"};  // last member
};

}  // namespace tz

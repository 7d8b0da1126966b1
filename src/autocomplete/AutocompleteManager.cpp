/*
 * Runs the suggestion cycle: a key reported by the tap schedules a delayed pass, refresh() reads
 * the focused field, asks the local model for a continuation and shows it in the overlay, and the
 * accept and dismiss keys then type it or remove it. reevaluate() decides whether any of this may
 * run and sets the status. Other events run while a coroutine waits, so passes, screen readings
 * and process scans each carry a number and leave the state alone once generation_, fieldTicket_
 * or competitorTicket_ has moved on. Tap events are queued to the manager's thread.
 */
#include "autocomplete/AutocompleteManager.h"

#include "autocomplete/AutocompleteEngine.h"
#include "autocomplete/AutocompleteExclusions.h"
#include "autocomplete/AutocompleteInserter.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/AutocompletePrompt.h"
#include "autocomplete/AutocompleteSettings.h"
#include "autocomplete/CompetingAutocomplete.h"
#include "autocomplete/LlamaRuntime.h"
#include "autocomplete/TesseractScreenText.h"
#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

TZ_LOGGING_CATEGORY(lcAutocomplete, "autocomplete")

namespace tz {

namespace {

const QString kEnabled = QStringLiteral("autocompleteEnabled");
const QString kModelID = QStringLiteral("autocompleteModelID");
const QString kWordsShown = QStringLiteral("autocompleteWordsShown");
const QString kWordsPerTab = QStringLiteral("autocompleteWordsPerTab");
const QString kAcceptAll = QStringLiteral("autocompleteAcceptAllKeyEnabled");
const QString kWindowContext = QStringLiteral("autocompleteUsesWindowContext");
const QString kScreenText = QStringLiteral("autocompleteUsesScreenText");
const QString kProfile = QStringLiteral("autocompleteUsesProfile");
const QString kInstructions = QStringLiteral("autocompleteInstructions");
const QString kBrowser = QStringLiteral("autocompleteImprovesBrowserCompatibility");
const QString kDisabledApps = QStringLiteral("autocompleteDisabledApps");

// The load in progress, and the load an earlier run never finished.
const QString kLoadMark = QStringLiteral(".autocomplete-load");
const QString kCrashedLoad = QStringLiteral(".autocomplete-load-failed");

constexpr int kWindowTextLimit = 4 * ScreenContext::kLimit;  // one element's text, UTF-16 units

UserDefaults& defaults() { return UserDefaults::shared(); }

// A stored 0 or 1 counts as a Boolean, as the settings page reads it.
bool readBool(const QString& key, bool fallback) { return Settings::boolean(key, fallback); }
int readInt(const QString& key, int fallback) {
    // The clamp comes before the cast, so a huge stored number does not change its value or sign
    // on becoming an int. Callers narrow the range further.
    return int(std::clamp<qint64>(defaults().typedInt(key).value_or(fallback), -1000, 1000));
}

// A file that cannot be opened gives nothing, while an empty one gives an empty text, so the
// caller can tell the two apart.
std::optional<QString> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so an interrupted write
// leaves no half-written path behind. The folder is made first because it may not exist yet.
bool writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

}  // namespace

QString AutocompleteManager::Status::describe() const {
    switch (kind) {
    case Kind::Paused:
        return QStringLiteral("paused(%1)").arg(text);
    case Kind::Failed:
        return QStringLiteral("failed(%1)").arg(text);
    case Kind::Off:
        return QStringLiteral("off");
    case Kind::Unsupported:
        return QStringLiteral("unsupported");
    case Kind::SignedOut:
        return QStringLiteral("signedOut");
    case Kind::NeedsModel:
        return QStringLiteral("needsModel");
    case Kind::NeedsAccessibility:
        return QStringLiteral("needsAccessibility");
    case Kind::Loading:
        return QStringLiteral("loading");
    case Kind::Ready:
        return QStringLiteral("ready");
    }
    return {};
}

// Fills in what the platform offers. The account, profile, overlay and folder members are left to
// the caller; the constructor has defaults for some of them.
AutocompleteManager::Services AutocompleteManager::Services::of(const platform::Platform& platform) {
    Services s;
    s.textFields = platform.textFields;
    s.accessibility = platform.accessibility;
    s.activeWindow = platform.activeWindow;
    s.keyWatcher = platform.keyWatcher;
    s.input = platform.syntheticInput;
    s.processes = platform.processes;
    s.clock = platform.clock;
    if (auto fields = s.textFields) {
        // The lambda holds its own shared pointer, so it can be copied and called apart from this
        // Services object.
        s.screenSources.windowLines = [fields](qint64 pid, platform::TextElement field) {
            return fields->readWindowLines(pid, std::move(field), kWindowTextLimit);
        };
    }
    // Recognition needs both an image and the window it is taken of, so the source stays unset
    // when either is not provided.
    if (platform.screen.isProvided() && platform.activeWindow.isProvided()) {
        // An image of the one window, read by text recognition.
        s.screenSources.recognizedLines = [screen = platform.screen, windows = platform.activeWindow](qint64 pid,
                                                                                                      QRectF frame) {
            return TesseractScreenText::recognizedLines(screen.get(), windows.get(), pid, frame);
        };
    }
    return s;
}

QString AutocompleteManager::crashedLoadMessage() {
    return QStringLiteral("The autocomplete model could not be loaded. Download it again.");
}

// The order counts: settings first, then the record of a crashed load, then the helpers and
// subscriptions, so that reevaluate() at the end finds all it uses in place.
AutocompleteManager::AutocompleteManager(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // 1. Settings, with their defaults and clamps.
    enabled_ = readBool(kEnabled, false);
    modelID_ = defaults().string(kModelID).value_or(QStringLiteral("qwen3.5-2b-base"));
    // A stored 20 becomes 8 and a stored 0 becomes 1.
    wordsShown_ = std::clamp(readInt(kWordsShown, 4), 1, 8);
    // Here 0 is allowed and stands for the whole suggestion, the same value wordsFor() passes for
    // the accept-all key.
    wordsPerTab_ = std::clamp(readInt(kWordsPerTab, 1), 0, 8);
    acceptAllKeyEnabled_ = readBool(kAcceptAll, true);
    usesWindowContext_ = readBool(kWindowContext, true);
    usesScreenText_ = readBool(kScreenText, true);
    usesProfile_ = readBool(kProfile, true);
    instructions_ = defaults().string(kInstructions).value_or(QString());
    improvesBrowserCompatibility_ = readBool(kBrowser, true);
    disabledApps_ = defaults().stringDictionary(kDisabledApps).value_or(QMap<QString, QString>());

    if (services_.loadMarkFolder.isEmpty()) services_.loadMarkFolder = AutocompleteModelStore::modelsFolder();
    if (!services_.canRunLocalModel) services_.canRunLocalModel = [] { return LlamaRuntime::ensureStarted(); };
    if (services_.activeWindow) {
        // Lists windows, not programs, so a program with three windows comes three times;
        // switchableApps() drops the repeats.
        runningApps = [windows = services_.activeWindow] {
            QList<QPair<QString, QString>> apps;
            for (const auto& window : windows->topLevelWindows()) apps.append({window.windowClass, window.applicationName});
            return apps;
        };
    }
    // Without an account hook nobody counts as signed in, and reevaluate() does not get past
    // SignedOut.
    if (!services_.signedIn) services_.signedIn = [] { return false; };
    // The system clock belongs to others, so the shared pointer gets a deleter that does nothing.
    if (!services_.clock) services_.clock = std::shared_ptr<Clock>(&Clock::system(), [](Clock*) {});

    // A load that an earlier run started and never finished took the process
    // down inside the library: that file is not loaded again. Its verification
    // marker goes, so the model shows as not installed and can be downloaded again.
    const QString markPath = QDir(services_.loadMarkFolder).filePath(kLoadMark);
    const QString crashedPath = QDir(services_.loadMarkFolder).filePath(kCrashedLoad);
    if (auto path = readFile(markPath)) {
        qCWarning(lcAutocomplete).noquote() << "The model load of an earlier run did not finish; not loading"
                                            << QFileInfo(*path).fileName() << "again";
        if (auto entry = AutocompleteModelStore::entryForFile(*path)) {
            QFile::remove(AutocompleteModelStore::markerURL(*entry));
        }
        // The failure record is written before the mark is removed. Should the process end between
        // the two steps, the next start still finds the mark and does this again.
        writeFile(crashedPath, *path);
        QFile::remove(markPath);
    }
    // Read at each start, so the record outlasts further restarts until reevaluate() finds the
    // model installed again.
    crashedModelPath_ = readFile(crashedPath).value_or(QString());

    // 2–6.
    models_ = std::make_unique<AutocompleteModelStore>();
    // Until the owner sets these hooks, nothing holds a load back: there is no other model to
    // release, no meeting and no transcription.
    releaseOtherModel = []() -> QCoro::Task<bool> { co_return true; };
    isRecordingMeeting = [] { return false; };
    isLocalTranscriptionBusy = [] { return false; };
    engine_ = std::make_unique<AutocompleteEngine>(4096, services_.engineThreads);
    reader_ = std::make_unique<AutocompleteFieldReader>(services_.textFields, services_.accessibility);
    // Without a factory overlay_ stays null; show() then returns false and keeps no suggestion.
    if (services_.makeOverlay) overlay_ = services_.makeOverlay();
    lastActivity_ = QDateTime::currentDateTimeUtc();

    // Each pass is scheduled by itself. The precise type is set because Qt's default timers may be
    // off by 5 percent.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setTimerType(Qt::PreciseTimer);
    // The session's accessibility switch, followed by its change signal where the desktop sends one.
    if (services_.accessibility) {
        // A Failed status is left alone, so a change of the switch does not replace a load failure
        // with Ready.
        accessibilityWatched_ = services_.accessibility->watch([this] {
            if (!shutDown_ && status_.kind != Status::Kind::Failed) reevaluate();
        });
    }

    // 8. The store's states.
    connect(models_.get(), &AutocompleteModelStore::statesChanged, this, [this] { reevaluate(); });
    // Another program or field took the focus (a dialog that came up by
    // itself): the suggestion belongs to the field it was made for.
    if (services_.textFields) {
        // The weak pointer tells the callback whether the manager still exists. A notice that
        // arrives after it is gone finds the pointer expired and returns before touching a member.
        focusSubscription_ = services_.textFields->subscribe(
            [this, alive = std::weak_ptr<int>(alive_)](platform::TextFieldChange change, qint64 pid,
                                                       quint64 focusChanges) {
                if (!alive.lock() || change != platform::TextFieldChange::Focus) return;
                // Takes the larger number, so a notice with an older count than the one already
                // seen does not set it back.
                focusChangesSeen_ = std::max(focusChangesSeen_, focusChanges);
                // Whatever took the focus (a password field included) is looked at afresh.
                ++focusEpoch_;
                secureVerdict_.reset();
                focusMoved(pid);
                // A change that leaves the suggestion up (our own ghost's window
                // announcing itself): the tap's answer counts it as seen.
                prepareAnswer();
            });
        // Changes announced before this point never come to us.
        focusChangesSeen_ = services_.textFields->focusChanges();
    }
    // 9.
    refreshProfile(true);
    // A statusChanged sent from here reaches no outside listener, since none can be connected
    // before the constructor ends; the owner has to read the status itself.
    reevaluate();
}

AutocompleteManager::~AutocompleteManager() {
    // The unsubscribing comes first, so that no focus notice begins new work while the rest is
    // taken down. The tasks end while the members their coroutines use still exist, and tap_,
    // whose handler refers to this object, has been stopped by shutdown() before it is reset.
    if (focusSubscription_ && services_.textFields) services_.textFields->unsubscribe(*focusSubscription_);
    shutdown();
    if (accessibilityWatched_) services_.accessibility->watch({});
    tasks_.shutdown();
    tap_.reset();
}

// --- settings -----------------------------------------------------------------

void AutocompleteManager::setEnabled(bool on) {
    // As in the other setters, the new value is in place before settingsChanged goes out, so a
    // listener that reads the setting back gets the new one.
    enabled_ = on;
    defaults().setBool(kEnabled, on);
    emit settingsChanged();
    // Has to follow the assignment to enabled_, because refreshProfile() does nothing while
    // autocomplete is off.
    if (on) refreshProfile(true);
    reevaluate();
}

void AutocompleteManager::setModelID(const QString& id) {
    modelID_ = id;
    defaults().setString(kModelID, id);
    emit settingsChanged();
    hide();
    // Unloading waits for the engine, so it runs as a task. The new model is not loaded here but
    // by the next pass that needs it, through ensureModelLoaded().
    tasks_.start("model change", [this](std::stop_token) { return changeModel(); });
}

QCoro::Task<void> AutocompleteManager::changeModel() {
    co_await unloadEngine();
    reevaluate();
}

void AutocompleteManager::setWordsShown(int words) {
    wordsShown_ = words;
    defaults().setInt(kWordsShown, words);
    emit settingsChanged();
    // The suggestion on screen was made for the old length. The engine gets the new one with the
    // next request.
    hide();
}

void AutocompleteManager::setWordsPerTab(int words) {
    wordsPerTab_ = words;
    defaults().setInt(kWordsPerTab, words);
    emit settingsChanged();
    // The suggestion itself stays, but the accept key now stands for other words, so the tap's
    // ready answer is made again.
    prepareAnswer();
}

void AutocompleteManager::setAcceptAllKeyEnabled(bool on) {
    acceptAllKeyEnabled_ = on;
    defaults().setBool(kAcceptAll, on);
    emit settingsChanged();
    configureTap();
}

void AutocompleteManager::setUsesWindowContext(bool on) {
    usesWindowContext_ = on;
    defaults().setBool(kWindowContext, on);
    emit settingsChanged();
    // The field's header was built under the old setting. Clearing the field makes the next pass
    // call beginField(), which builds it anew.
    resetField();
}

void AutocompleteManager::setUsesScreenText(bool on) {
    usesScreenText_ = on;
    defaults().setBool(kScreenText, on);
    emit settingsChanged();
    resetField();
}

void AutocompleteManager::setUsesProfile(bool on) {
    usesProfile_ = on;
    defaults().setBool(kProfile, on);
    emit settingsChanged();
    refreshProfile(true);
    resetField();
}

void AutocompleteManager::setInstructions(const QString& text) {
    instructions_ = text;
    defaults().setString(kInstructions, text);
    emit settingsChanged();
    resetField();
}

void AutocompleteManager::setImprovesBrowserCompatibility(bool on) {
    improvesBrowserCompatibility_ = on;
    defaults().setBool(kBrowser, on);
    emit settingsChanged();
    // With the record of tried browsers gone, turning the setting on again tries each of them
    // afresh.
    if (!on) reader_->restoreApplications();
}

void AutocompleteManager::disableApp(const QString& bundleID, const QString& name) {
    disabledApps_.insert(bundleID, name);
    defaults().setStringDictionary(kDisabledApps, disabledApps_);
    emit settingsChanged();
    // Takes down a suggestion already showing. Later passes find the program in disabledApps_ and
    // stop before they read its field.
    hide();
}

void AutocompleteManager::enableApp(const QString& bundleID) {
    disabledApps_.remove(bundleID);
    // The window was remembered under the old list. Kept, it would let stillInExcludedWindow() go
    // on skipping passes in the program just turned on.
    excludedWindow_.reset();
    defaults().setStringDictionary(kDisabledApps, disabledApps_);
    emit settingsChanged();
}

QList<QPair<QString, QString>> AutocompleteManager::switchableApps() const {
    QList<QPair<QString, QString>> out;
    if (!runningApps) return out;
    QSet<QString> seen;
    for (const auto& [id, name] : runningApps()) {
        if (id.isEmpty() || seen.contains(id)) continue;
        // The program's own windows are left out, whatever the case of their class.
        if (services_.ownBundleID && id.compare(*services_.ownBundleID, Qt::CaseInsensitive) == 0) continue;
        if (AutocompleteExclusions::isBuiltIn(id) || disabledApps_.contains(id)) continue;
        seen.insert(id);
        out.append({id, name.isEmpty() ? id : name});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps the windows' order among names the collator finds equal, for example
    // two that differ in case alone.
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return collator.compare(a.second, b.second) < 0; });
    return out;
}

void AutocompleteManager::turnOnAccessibility() {
    if (services_.accessibility) services_.accessibility->enable();
    // The bus may take a moment to come up: the watchdog sees it when it does.
    reevaluate();
}

void AutocompleteManager::accountChanged() {
    refreshProfile(true);
    reevaluate();
}

void AutocompleteManager::profileChanged() { resetField(); }

void AutocompleteManager::focusMoved(qint64 pid) {
    // A focus change within this process leaves the field and the suggestion as they are.
    if (shutDown_ || pid == QCoreApplication::applicationPid()) return;
    if (field_ || suggestion_) resetField();
}

// Lets handle() skip the pass a key would start. It takes a remembered excluded window, a
// secure-input verdict for that same window, and the window still being active with the same id,
// process and class; anything else has the next pass look again.
bool AutocompleteManager::stillInExcludedWindow() {
    if (!excludedWindow_ || !secureVerdict_ || !services_.activeWindow) return false;
    // A focus change since then dropped the verdict: the new element is looked at.
    if (secureVerdict_->window != excludedWindow_->id || secureVerdict_->pid != excludedWindow_->pid) return false;
    const auto window = services_.activeWindow->current();
    return window && window->id == excludedWindow_->id && window->pid == excludedWindow_->pid &&
           window->windowClass == excludedWindow_->windowClass;
}

bool AutocompleteManager::focusStillInField() {
    if (!field_) return false;
    // With no window service nothing can contradict the field, so the answer is yes. Otherwise the
    // process is compared, not the single window or element.
    if (!services_.activeWindow) return true;
    const auto window = services_.activeWindow->current();
    return window && window->pid == field_->pid;
}

// --- status -------------------------------------------------------------------

bool AutocompleteManager::modelCrashedBefore(const AutocompleteModel& model) const {
    // Full paths are compared, so the record holds back one model file while another model can
    // still be loaded.
    return !crashedModelPath_.isEmpty() && crashedModelPath_ == AutocompleteModelStore::fileURL(model);
}

// Derives the status from the present facts. The first reason that applies wins: with autocomplete
// off and no model installed, the status is Off and not NeedsModel. Settings, the account, the
// model store, the accessibility switch and the watchdog all lead here, so a call with nothing
// changed has to leave things as they are.
void AutocompleteManager::reevaluate() {
    if (shutDown_) return;
    watchCompetitors();
    const AutocompleteModel model = AutocompleteModelCatalog::resolve(modelID_);
    if (modelCrashedBefore(model) && AutocompleteModelStore::isInstalled(model)) {
        // Downloaded and verified again since: the record has served.
        crashedModelPath_.clear();
        QFile::remove(QDir(services_.loadMarkFolder).filePath(kCrashedLoad));
    }

    std::optional<Status> stopped;
    bool watch = !accessibilityWatched_;  // a state that ends without a notification
    if (!enabled_) {
        stopped = Status::of(Status::Kind::Off);
    } else if (!services_.canRunLocalModel()) {
        stopped = Status::of(Status::Kind::Unsupported);
    } else if (!services_.signedIn()) {
        stopped = Status::of(Status::Kind::SignedOut);
    } else if (!AutocompleteModelStore::isInstalled(model)) {
        // After a crashed load the verification marker was removed, so that model counts as not
        // installed. The record tells it from a model that was not downloaded yet.
        stopped = modelCrashedBefore(model) ? Status::failed(crashedLoadMessage()) : Status::of(Status::Kind::NeedsModel);
    } else if (services_.accessibility && !services_.accessibility->isEnabled()) {
        stopped = Status::of(Status::Kind::NeedsAccessibility);
    } else if (isRecordingMeeting && isRecordingMeeting()) {
        stopped = Status::paused(QStringLiteral("Paused while a meeting is being recorded."));
        // The end of a meeting or a transcription is not announced here, so the watchdog has to
        // ask again.
        watch = true;
    } else if (isLocalTranscriptionBusy && isLocalTranscriptionBusy()) {
        stopped = Status::paused(QStringLiteral("Paused while a recording is transcribed on this computer."));
        watch = true;
    }

    if (stopped) {
        // Stops the running parts when the reason changes. The watchdog comes here again with the
        // same reason, and that must not start another unload.
        if (*stopped != status_) stopRunning();
        setStatus(*stopped);
        // Off, SignedOut and NeedsModel end through a setting, the account or the store, and those
        // call reevaluate() themselves, so no timer is needed for them.
        const bool ends = stopped->kind == Status::Kind::NeedsAccessibility || stopped->kind == Status::Kind::Paused;
        watchFor(watch && ends);
        return;
    }

    // Autocomplete may run: the tap watches, the accept-all key is set, and the
    // model loads with the first suggestion.
    if (!startTap()) {
        stopRunning();
        setStatus(Status::failed(QStringLiteral("Autocomplete cannot watch the keyboard in this session.")));
        watchFor(false);
        return;
    }
    configureTap();
    // A status that already runs is kept; otherwise a load in progress would be shown as Ready.
    if (!status_.runs()) setStatus(Status::of(Status::Kind::Ready));
    // Running: only an accessibility switch that reports nothing is looked at again.
    watchFor(!accessibilityWatched_);
}

void AutocompleteManager::watchFor(bool on) {
    if (!on || shutDown_) {
        watchdog_.cancel();
        return;
    }
    // A running watchdog keeps its rhythm. Starting it anew at each call would push the next check
    // further away.
    if (watchdog_.isActive()) return;
    watchdog_ = services_.clock->repeating(Seconds(kWatchdogSeconds), [this] {
        // A load failure stays shown.
        if (status_.kind != Status::Kind::Failed) reevaluate();
    });
}

void AutocompleteManager::setStatus(const Status& s) {
    // An equal status neither logs nor signals, which lets reevaluate() run as often as it likes.
    if (s == status_) return;
    qCInfo(lcAutocomplete, "Status: %s trusted=%d signedIn=%d", qUtf8Printable(s.describe()),
           services_.accessibility ? int(services_.accessibility->isEnabled()) : 0, int(services_.signedIn()));
    status_ = s;
    emit statusChanged();
}

void AutocompleteManager::watchCompetitors() {
    if (!enabled_ || shutDown_ || !services_.processes) {
        competitorCheck_.cancel();
        // A scan still on its way carries the old ticket, so its result is dropped and cannot set
        // competing_ again after this.
        ++competitorTicket_;
        if (competing_) {
            competing_ = false;
            emit competingAutocompleteRunningChanged();
        }
        return;
    }
    if (competitorCheck_.isActive()) return;
    competitorCheck_ = services_.clock->repeating(Seconds(kCompetitorCheckSeconds), [this] { checkCompetitors(); });
    // The repeating timer first fires after one interval; this call spares the first result that
    // wait.
    checkCompetitors();
}

void AutocompleteManager::checkCompetitors() {
    tasks_.start("process scan",
                 [this, ticket = competitorTicket_](std::stop_token stop) { return scanProcesses(ticket, stop); });
}

QCoro::Task<void> AutocompleteManager::scanProcesses(int ticket, std::stop_token stop) {
    if (!processQueue_)
        processQueue_ = std::make_unique<SerialQueue>(QStringLiteral("team.zorvik.autocomplete-processes"));
    // The process list is read on a serial queue, made at the first scan. The lambda holds its own
    // pointer to the process service and touches no member of the manager from there.
    auto scan = processQueue_->run(
        [processes = services_.processes] { return CompetingAutocomplete::find(processes->all(), processes->self()); },
        std::move(stop));
    const std::optional<QString> found = co_await std::move(scan);
    // Ends on an outdated ticket, and also when the answer is the same as before, so the log and
    // the signal mark changes only.
    if (ticket != competitorTicket_ || found.has_value() == competing_) co_return;
    competing_ = found.has_value();
    if (found) {
        qCInfo(lcAutocomplete, "Another autocomplete program runs: %s", qUtf8Printable(*found));
    } else {
        qCInfo(lcAutocomplete, "No other autocomplete program runs any more");
    }
    emit competingAutocompleteRunningChanged();
}

void AutocompleteManager::stopRunning() {
    // The tap stops first, so the keys are the application's again before the suggestion is taken
    // down. The raised counters make passes and screen readings in flight end without writing
    // their results, and the unload gives the model's memory back.
    if (tap_) tap_->stop();
    hide();
    refreshTimer_.stop();
    ++generation_;
    ++fieldTicket_;
    field_.reset();
    excludedWindow_.reset();
    reader_->restoreApplications();
    tasks_.start("unload", [this](std::stop_token) { return unloadEngine(); });
}

QCoro::Task<void> AutocompleteManager::unloadEngine() { co_await engine_->unload(); }

bool AutocompleteManager::startTap() {
    if (!services_.keyWatcher) return false;
    if (!tap_) {
        // Called on the watcher's thread; the manager stops the tap before it goes.
        tap_ = std::make_unique<AutocompleteKeyTap>(
            services_.keyWatcher,
            [this](AutocompleteKeyTap::Event event) {
                // The event is copied and queued, which brings it from the watcher's thread to the
                // manager's and keeps the presses in their order.
                QMetaObject::invokeMethod(this, [this, event] { handle(event); }, Qt::QueuedConnection);
            },
            services_.input,
            [fields = services_.textFields]() -> quint64 { return fields ? fields->focusChanges() : 0; });
    }
    // A tap that was stopped is started again rather than built anew.
    return tap_->isRunning() || tap_->start();
}

void AutocompleteManager::hide() {
    if (overlay_ && overlay_->isVisible()) overlay_->hide();
    // Noted before the suggestion is cleared, so the signal goes out just when there was one. The
    // field and its header stay, unlike in resetField().
    const bool had = suggestion_.has_value();
    suggestion_.reset();
    if (tap_) tap_->setSuggestionVisible(false);
    if (had) emit suggestionChanged();
}

// Forgets the field together with its suggestion. The new generation_ outdates a pass in flight
// and the new fieldTicket_ a screen reading, so neither can bring the old field back. With field_
// empty the next pass takes what it reads for a new field.
void AutocompleteManager::resetField() {
    hide();
    refreshTimer_.stop();
    ++generation_;
    engine_->advanceTicket();
    ++fieldTicket_;
    field_.reset();
    fieldWindow_ = 0;
    fieldHeader_.clear();
    fieldScreenText_.clear();
    dismissedAnchor_.reset();
    excludedWindow_.reset();
}

void AutocompleteManager::configureTap() {
    if (!tap_) return;
    // Starts from the tap's present configuration so that suggestionVisible is kept; a fresh one
    // would release the keys of a suggestion on screen.
    auto configuration = tap_->configuration();
    configuration.acceptAllKeyCode =
        acceptAllKeyEnabled_ ? std::optional<quint32>(AutocompleteKeyTap::kAcceptAllKeyCode) : std::nullopt;
    tap_->setConfiguration(configuration);
}

void AutocompleteManager::refreshProfile(bool force) {
    if (usesProfile_ && enabled_ && services_.refreshProfile) services_.refreshProfile(force);
}

// --- the model ------------------------------------------------------------------

QCoro::Task<bool> AutocompleteManager::ensureModelLoaded() {
    // Makes sure the chosen model is the one loaded, and loads it at the first need. The status is
    // tested again after the waits before and during a load, because a setting, the account or a
    // recording may have stopped autocomplete meanwhile.
    const AutocompleteModel model = AutocompleteModelCatalog::resolve(modelID_);
    const QString path = AutocompleteModelStore::fileURL(model);
    const auto loaded = co_await engine_->loadedModelPath();
    if (loaded && *loaded == path) co_return true;
    if (modelCrashedBefore(model) || !status_.runs()) co_return false;

    const bool released = co_await releaseOtherModel();
    // Switched off, signed out or paused meanwhile: no load.
    if (!released || !status_.runs() || shutDown_) co_return false;
    // The model may have been removed during the waits; reevaluate() then shows the reason.
    if (!AutocompleteModelStore::isInstalled(model)) {
        reevaluate();
        co_return false;
    }

    setStatus(Status::of(Status::Kind::Loading));
    // A file that takes the process down inside the library leaves this mark
    // behind; the next launch does not load it again.
    const QString markPath = QDir(services_.loadMarkFolder).filePath(kLoadMark);
    writeFile(markPath, path);
    try {
        co_await engine_->load(model);  // checks that the file is still installed right before loading
    } catch (const AutocompleteEngineError& error) {
        // An exception is an orderly end, so the mark goes here just as it does after a successful
        // load. Left behind, it would make the next launch refuse this file as one that crashed.
        QFile::remove(markPath);
        qCCritical(lcAutocomplete, "Model load failed: %s", error.what());
        // When something else stopped autocomplete during the load, that status stays and is not
        // covered by the failure.
        if (status_.runs()) setStatus(Status::failed(QString::fromUtf8(error.what())));
        co_return false;
    }
    QFile::remove(markPath);
    if (!status_.runs() || shutDown_) {
        // Stopped while it loaded: the model does not stay resident.
        co_await engine_->unload();
        co_return false;
    }
    if (status_.kind == Status::Kind::Loading) setStatus(Status::of(Status::Kind::Ready));
    co_return true;
}

// Gives the model's memory up while the status stays as it is, so the next pass that needs the
// model loads it again. The counters move on first, which keeps a pass in flight from showing its
// result.
QCoro::Task<void> AutocompleteManager::releaseModel() {
    hide();
    refreshTimer_.stop();
    ++generation_;
    engine_->advanceTicket();
    const auto loaded = co_await engine_->loadedModelPath();
    if (loaded) {
        qCInfo(lcAutocomplete, "Autocomplete model released for writing");
        co_await engine_->unload();
    }
}

// Can run more than once, since the destructor calls it too. The steps above the shutDown_ test
// bear repeating; those below run a single time.
void AutocompleteManager::shutdown() {
    watchdog_.cancel();
    competitorCheck_.cancel();
    ++competitorTicket_;
    refreshTimer_.stop();
    if (tap_) tap_->stop();
    if (overlay_ && overlay_->isVisible()) overlay_->hide();
    if (shutDown_) return;
    // From here on reevaluate(), focusMoved() and the passes return early, so events still queued
    // start nothing new.
    shutDown_ = true;
    ++generation_;
    ++fieldTicket_;
    reader_->restoreApplications();
    engine_->shutdown();
}

// --- the suggestion cycle ---------------------------------------------------------

void AutocompleteManager::handle(const AutocompleteKeyTap::Event& event) {
    // Recorded before any return, even for an event that is then ignored, because the next ready
    // answer has to name the last press seen here.
    if (event.sequence != 0) lastSequence_ = event.sequence;
    using Kind = AutocompleteKeyTap::Event::Kind;
    // Tested before isRunning(): the tap has already kept the key and may have typed the words, so
    // the suggestion must catch up even if the tap has stopped since.
    if (event.answered != 0) {
        answered(event);
        return;
    }
    if (!tap_ || !tap_->isRunning() || shutDown_) return;
    switch (event.kind) {
    case Kind::Accept:
    case Kind::AcceptAll:
    case Kind::Dismiss: {
        const bool shown = suggestion_ && overlay_ && overlay_->isVisible();
        if (shown && !focusStillInField()) {
            // Another window has the keyboard now (a password prompt that came up
            // by itself): the words are not typed there, and it gets its key.
            qCInfo(lcAutocomplete, "The focus left the field: the suggestion is dropped");
            // Clears suggestion_ as well, so the test below gives the key back.
            resetField();
        }
        if (!suggestion_ || !overlay_ || !overlay_->isVisible()) {
            // The keyboard waits for this press. With nothing to accept it goes back, and a Tab
            // does what it does in that application.
            tap_->replay(event);
            return;
        }
        // The keys are the application's again before the keyboard goes on: a
        // Tab already pressed behind this one is not taken and held again.
        tap_->setSuggestionVisible(false);
        if (!tap_->keep(event)) {
            // Not answered in time: the application got the key, and it is not
            // followed by the words.
            qCInfo(lcAutocomplete, "The key reached the application: the suggestion is dropped");
            resetField();
            return;
        }
        // Taken before settled(), which moves the suggestion past these words. For a dismissal the
        // words are empty and nothing is typed.
        const QString words = wordsFor(event.kind);
        if (!words.isEmpty() && services_.input) AutocompleteInserter::type(*services_.input, words);
        settled(event.kind, words);
        return;
    }
    case Kind::Pointer:
        // A click can move the caret or change the field without any key. No pass starts here; the
        // next typed key brings one.
        resetField();
        return;
    case Kind::Typed:
        if (suggestion_ && !event.text.isEmpty()) {
            auto next = AutocompleteText::advance(*suggestion_, suggestion_->anchorText + event.text);
            if (next && overlay_ && overlay_->advance(event.text)) {
                suggestion_ = next;
                emit suggestionChanged();
                prepareAnswer();
                scheduleRefresh(kTypedDelayMs);
                return;
            }
        }
        // The ghost goes, and with it the keys the tap takes.
        hide();
        // Typing on in an excluded program: no pass per key.
        if (stillInExcludedWindow()) return;
        // Each key starts the delay over, so quick typing ends in a single pass after the last
        // key.
        scheduleRefresh(kTypedDelayMs);
        return;
    }
}

QString AutocompleteManager::wordsFor(AutocompleteKeyTap::Event::Kind kind) const {
    using Kind = AutocompleteKeyTap::Event::Kind;
    if (kind != Kind::Accept && kind != Kind::AcceptAll) return {};
    // Needs a suggestion, which both callers make sure of. A count of 0 asks for all of it.
    return AutocompleteText::leadingWords(suggestion_->text, kind == Kind::AcceptAll ? 0 : wordsPerTab_);
}

void AutocompleteManager::settled(AutocompleteKeyTap::Event::Kind kind, const QString& words) {
    if (kind == AutocompleteKeyTap::Event::Kind::Dismiss) {
        // While the text before the caret stays the same, refresh() shows nothing. The first pass
        // that finds another text lifts the dismissal.
        dismissedAnchor_ = suggestion_->anchorText;
        hide();
        return;
    }
    lastActivity_ = QDateTime::currentDateTimeUtc();
    // Until the rest shows again, the keys are the application's.
    overlay_->hide();
    if (tap_) tap_->setSuggestionVisible(false);
    suggestion_ = AutocompleteText::advance(*suggestion_, suggestion_->anchorText + words);
    emit suggestionChanged();
    // The delay leaves the application time to put the typed words into its field before the field
    // is read.
    scheduleRefresh(kAcceptDelayMs);
}

void AutocompleteManager::answered(const AutocompleteKeyTap::Event& event) {
    using Kind = AutocompleteKeyTap::Event::Kind;
    lastActivity_ = QDateTime::currentDateTimeUtc();
    if (shutDown_) return;
    // The tap kept the press (and typed the words) for the suggestion it was
    // told of. Another one shows by now, or none: what the field holds is
    // read again.
    if (event.answered != answerID_ || !suggestion_ || !overlay_ || !overlay_->isVisible()) {
        hide();
        // A dismissal typed nothing, so the field needs no new reading.
        if (event.kind != Kind::Dismiss) scheduleRefresh(kAcceptDelayMs);
        return;
    }
    settled(event.kind, event.text);
}

void AutocompleteManager::forgetSuggestion() {
    // The ghost may stay up until the pass decides, but a key pressed meanwhile
    // is no longer answered with its words.
    if (tap_) tap_->clearAnswer();
    if (!suggestion_) return;
    suggestion_.reset();
    emit suggestionChanged();
}

void AutocompleteManager::prepareAnswer() {
    // A fieldWindow_ of 0 means no window is known for the field, and the tap turns down an answer
    // without one.
    if (!tap_ || !suggestion_ || !overlay_ || !overlay_->isVisible() || fieldWindow_ == 0) return;
    AutocompleteKeyTap::Answer answer;
    answer.id = ++answerID_;
    // These values say what the manager had seen when it made the answer. After press 7 the tap
    // may use it for press 8 but not for press 9, because 8 would still be on its way here.
    answer.afterSequence = lastSequence_;
    answer.focusChanges = focusChangesSeen_;
    answer.window = fieldWindow_;
    answer.words = wordsFor(AutocompleteKeyTap::Event::Kind::Accept);
    answer.allWords = wordsFor(AutocompleteKeyTap::Event::Kind::AcceptAll);
    tap_->setAnswer(std::move(answer));
}

void AutocompleteManager::scheduleRefresh(int delayMs) {
    refreshTimer_.stop();
    // Removes the connection of the call before. Otherwise the lambdas would pile up and one
    // timeout would start several passes.
    refreshTimer_.disconnect();
    // The new number outdates a pass that is already running as well as the timer that was
    // pending.
    const int ticket = ++generation_;
    connect(&refreshTimer_, &QTimer::timeout, this, [this, ticket] {
        tasks_.start("refresh", [this, ticket](std::stop_token) { return refresh(ticket); });
    });
    refreshTimer_.start(delayMs);
}

// One pass from the active window to the ghost, with the cheap reasons to stop before the costly
// steps and the model last. A key, a click or a focus change may come during a wait, so stale() is
// asked afterwards; an outdated pass must leave the overlay to its successor.
QCoro::Task<void> AutocompleteManager::refresh(int ticket) {
    auto stale = [this, ticket] { return ticket != generation_ || shutDown_; };
    excludedWindow_.reset();
    if (!status_.runs()) {
        hide();
        co_return;
    }
    const auto window = services_.activeWindow ? services_.activeWindow->current() : std::nullopt;
    // An empty window class counts as none, and allows() refuses a program without one.
    const std::optional<QString> bundleID =
        window && !window->windowClass.isEmpty() ? std::optional<QString>(window->windowClass) : std::nullopt;
    const QString label = bundleID.value_or(QStringLiteral("?"));
    QSet<QString> userDisabled;
    for (auto it = disabledApps_.cbegin(); it != disabledApps_.cend(); ++it) userDisabled.insert(it.key());
    if (!window || !AutocompleteExclusions::allows(bundleID, services_.ownBundleID, userDisabled)) {
        // Secure input is told first, an excluded program's password prompt included.
        bool secure = false;
        if (window) secure = co_await secureInput(window->id, window->pid);
        if (stale()) co_return;
        hide();
        note(secure ? QStringLiteral("skipped: secure input") : QStringLiteral("skipped: app excluded"), label);
        // Empty when no window is active; the next key then starts a pass again.
        excludedWindow_ = window;
        co_return;
    }

    PassTimings timings;
    QElapsedTimer clock;
    clock.start();
    AutocompleteFieldReader::Application application{window->pid, bundleID, window->applicationName,
                                                     QPointF(window->frame.topLeft())};
    const auto snapshot = co_await reader_->read(application, improvesBrowserCompatibility_);
    timings.fieldRead = double(clock.nsecsElapsed()) / 1e6;
    if (stale()) co_return;
    if (!snapshot) {
        // Tell a password field (or a keyboard held by another program) from
        // no field at all, without reading any text.
        const bool secure = co_await secureInput(window->id, window->pid);
        if (stale()) co_return;
        hide();
        note(secure ? QStringLiteral("skipped: secure input") : QStringLiteral("skipped: no readable text field"), label);
        co_return;
    }

    clock.restart();
    // The process and the element decide. Moving to another field of the same window counts as a
    // new field and drops the header and the screen text.
    const bool newField = !field_ || field_->pid != snapshot->pid || !(field_->element == snapshot->element);
    // Set before beginField(), because the screen reading started there later compares itself with
    // field_.
    field_ = snapshot;
    fieldWindow_ = window->id;
    if (newField) beginField(*snapshot);
    if (snapshot->isEmpty) {
        hide();
        note(QStringLiteral("skipped: empty field"), label);
        co_return;
    }
    if (!snapshot->caretAtLineEnd) {
        hide();
        note(QStringLiteral("skipped: text after cursor"), label);
        co_return;
    }
    const QString text = snapshot->textBeforeCaret;
    if (AutocompleteText::isAtStartOfLine(text)) {
        hide();
        note(QStringLiteral("skipped: start of a line"), label);
        co_return;
    }
    if (dismissedAnchor_) {
        if (*dismissedAnchor_ == text) {
            hide();
            co_return;
        }
        dismissedAnchor_.reset();
    }
    if (suggestion_) {
        // A suggestion that still fits after typed or accepted words is shown again here, without
        // a call to the model.
        if (auto carried = AutocompleteText::advance(*suggestion_, text)) {
            show(*carried, *snapshot);
            co_return;
        }
    }
    forgetSuggestion();
    const QString window1500 = AutocompleteText::contextWindow(text, 1500, 500);
    const auto parts = AutocompleteText::promptParts(window1500);
    if (!parts) {
        hide();
        note(QStringLiteral("skipped: not completable here"), label);
        co_return;
    }
    timings.promptBuild = double(clock.nsecsElapsed()) / 1e6;

    const bool ok = co_await ensureModelLoaded();
    if (!ok || stale()) {
        // An outdated pass does not hide anything, since a newer one may have put its own
        // suggestion up.
        if (!stale()) hide();
        co_return;
    }
    clock.restart();
    // The header is taken after the wait for the model, so screen text that arrived during a load
    // is already in it.
    AutocompleteRequest request{fieldHeader_, parts->base, parts->required, wordsShown_};
    const auto result = co_await engine_->suggest(request);
    timings.model = double(clock.nsecsElapsed()) / 1e6;
    if (stale()) co_return;
    lastActivity_ = QDateTime::currentDateTimeUtc();
    if (!result) {
        hide();
        note(QStringLiteral("skipped: model had nothing"), label);
        co_return;
    }
    clock.restart();
    // The text read before the model ran still serves as the anchor: a key or a focus change since
    // then would have made the pass stale.
    const bool shown = show(AutocompleteSuggestion{text, result->text}, *snapshot);
    timings.drawing = double(clock.nsecsElapsed()) / 1e6;
    if (shown) {
        note(QStringLiteral("shown %1 caret=%2 ms=%3 evaluated=%4/%5")
                 .arg(overlay_->shownInline() ? QStringLiteral("inline") : QStringLiteral("card"),
                      snapshot->caret ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(qint64(result->milliseconds))
                 .arg(result->evaluatedTokens)
                 .arg(result->promptTokens),
             label);
        if (onShown) onShown(timings);
    } else {
        note(QStringLiteral("no place to show"), label);
    }
}

QCoro::Task<bool> AutocompleteManager::secureInput(quint64 window, qint64 pid) {
    if (!services_.textFields) co_return false;
    // The verdict holds for this window until a focus change drops it, so typing on does not ask
    // the accessibility layer at each pass.
    if (secureVerdict_ && secureVerdict_->window == window && secureVerdict_->pid == pid) co_return secureVerdict_->secure;
    // The focused element's kind only: no text is read.
    platform::TextFieldReadOptions options;
    options.maxLength = 0;
    options.geometry = false;
    options.font = false;
    const int epoch = focusEpoch_;
    const auto reading = co_await services_.textFields->readFocused(pid, options);
    const bool secure = reading && reading->isSecure();
    // Kept for an element that answered (a read that ran out of time is tried again at the
    // next key) and did not lose the focus meanwhile.
    if (reading && epoch == focusEpoch_) secureVerdict_ = SecureVerdict{window, pid, secure};
    co_return secure;
}

void AutocompleteManager::beginField(const AutocompleteFieldSnapshot& snapshot) {
    const int ticket = ++fieldTicket_;
    dismissedAnchor_.reset();
    forgetSuggestion();
    // Must be cleared before header() is called, or the previous field's screen text would enter
    // this field's prompt.
    fieldScreenText_.clear();
    // The first header has no screen text. Reading the screen runs beside the pass and rebuilds
    // the header when it is done, so the first suggestion need not wait for it.
    fieldHeader_ = header(snapshot);
    if (usesScreenText_ && (services_.screenSources.windowLines || services_.screenSources.recognizedLines)) {
        tasks_.start("screen context",
                     [this, snapshot, ticket](std::stop_token) { return readScreenContext(snapshot, ticket); });
    }
}

namespace {

// Window lines of a toolkit that reports them window-relative, placed on the screen.
QCoro::Task<ScreenContext::Lines> movedBy(QCoro::Task<ScreenContext::Lines> lines, QPointF offset) {
    // The task was taken by value, so it lives in this coroutine's frame and outlasts the lambda
    // call that made it.
    ScreenContext::Lines out = co_await std::move(lines);
    for (auto& line : out) line.frame.translate(offset);
    co_return out;
}

}  // namespace

QCoro::Task<void> AutocompleteManager::readScreenContext(AutocompleteFieldSnapshot snapshot, int ticket) {
    // A copy of the sources, because windowLines may be wrapped below. Wrapping the member itself
    // would add one more shift with each new field.
    ScreenContext::Sources sources = services_.screenSources;
    if (!snapshot.windowOffset.isNull() && sources.windowLines) {
        // For a window at (200, 100), a line at (10, 20) moves to (210, 120), the same coordinates
        // in which the field's and the window's frames are given.
        sources.windowLines = [inner = sources.windowLines, offset = snapshot.windowOffset](
                                  qint64 pid, platform::TextElement excluded) {
            return movedBy(inner(pid, std::move(excluded)), offset);
        };
    }
    const auto context = co_await ScreenContext::read(std::move(sources), snapshot.pid, snapshot.element,
                                                      snapshot.fieldFrame, snapshot.windowFrame);
    if (shutDown_ || ticket != fieldTicket_ || !field_ || field_->pid != snapshot.pid ||
        !(field_->element == snapshot.element)) {
        co_return;  // another field by now: its state is not touched
    }
    // The log gets the source and the number of characters, not the text.
    qCInfo(lcAutocomplete, "Screen context: source=%s characters=%ld",
           qUtf8Printable(LocalWritingScreenContext::sourceName(context.source)), long(context.text.size()));
    fieldScreenText_ = context.text;
    // Built from the current field_ and not from the snapshot passed in, since a later pass may
    // have read a newer window title for the same field.
    fieldHeader_ = header(*field_);
}

bool AutocompleteManager::show(const AutocompleteSuggestion& s, const AutocompleteFieldSnapshot& snapshot) {
    if (!overlay_) {
        suggestion_.reset();
        return false;
    }
    overlay_->setDebugAppName(snapshot.bundleID.value_or(QStringLiteral("app")));
    const bool ok = overlay_->show(s.text, snapshot.caret, snapshot.fieldFrame, snapshot.font, snapshot.caretIsCharacterBox);
    if (ok) {
        suggestion_ = s;
        // Has to come before prepareAnswer(): the tap ignores an answer while no suggestion is
        // marked visible.
        if (tap_) tap_->setSuggestionVisible(true);
        prepareAnswer();
    } else {
        suggestion_.reset();
        if (tap_) tap_->clearAnswer();
    }
    emit suggestionChanged();
    return ok;
}

// Gathers what the settings allow; a source that is turned off stays empty in the context. The
// screen text is empty until readScreenContext() has delivered it.
QString AutocompleteManager::header(const AutocompleteFieldSnapshot& snapshot) const {
    AutocompleteContext context;
    if (usesProfile_ && services_.profileText) context.profile = services_.profileText();
    context.instructions = instructions_;
    if (usesWindowContext_) {
        context.appName = snapshot.appName;
        context.windowTitle = snapshot.windowTitle;
    }
    if (usesScreenText_) context.screenText = fieldScreenText_;
    return AutocompletePrompt::header(context);
}

void AutocompleteManager::note(const QString& message, const QString& app) {
    // The part from " ms=" on changes with nearly each pass, so it is left out of the comparison:
    // "shown inline caret=true ms=120 evaluated=5/80" followed by the same with ms=95 is logged
    // and signalled once.
    const qsizetype cut = message.indexOf(QStringLiteral(" ms="));
    const QString key = app + QLatin1Char(' ') + (cut < 0 ? message : message.left(cut));
    if (key == lastNote_) return;
    lastNote_ = key;
    qCInfo(lcAutocomplete, "Suggest: app=%s %s", qUtf8Printable(app), qUtf8Printable(message));
    emit noteWritten(message);
}

}  // namespace tz

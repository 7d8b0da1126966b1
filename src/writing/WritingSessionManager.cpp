#include "writing/WritingSessionManager.h"

#include "writing/WritingClient.h"

#include "account/AuthManager.h"
#include "assistant/AskTaviConversationStore.h"
#include "assistant/AssistantMessageError.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "audio/ScreenFreezeCapture.h"
#include "autocomplete/AutocompleteEngine.h"
#include "coach/capture/CaptureJpeg.h"
#include "core/Cancellation.h"
#include "core/TextLimit.h"
#include "core/Timeout.h"

#include <QPointer>
#include <QScreen>

#include <exception>
#include <stdexcept>

namespace tz::writing {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

const QString kStatusAccessibility = QStringLiteral("Accessibility permission needed");
const QString kStatusSelectTextbox = QStringLiteral("Select a textbox to write in");
const QString kScreenAccessError = QStringLiteral(
    "Enable Screen & System Audio Recording for Tavi in System Settings, then quit and reopen Tavi and try the "
    "hotkey again.");
const QString kStatusScreenAccess = QStringLiteral("Screen Recording permission needed");
const QString kScreenshotError = QStringLiteral(
    "Tavi could not capture the screen. Try again; if this continues, check Screen Recording access in System "
    "Settings.");
const QString kStatusScreenshot = QStringLiteral("Screenshot unavailable");
const QString kInvalidStart = QStringLiteral("Zorvik returned an invalid writing request.");
const QString kSessionChangedPolling =
    QStringLiteral("Your Zorvik session changed. Open Writing sessions to retrieve the saved draft.");
const QString kSessionChangedInsert =
    QStringLiteral("Your Zorvik session changed. Your draft is saved and ready to copy.");
const QString kEmptyDraft = QStringLiteral("The assistant returned an empty draft.");
const QString kRunCancelled = QStringLiteral("Writing was cancelled. Your session is saved.");
const QString kTakingLonger =
    QStringLiteral("This draft is taking longer than expected. Open Writing sessions to check its progress.");
const QString kStatusDraftSaved = QStringLiteral("Draft saved; ready to copy");
const QString kStatusCouldNotFinish = QStringLiteral("Writing couldn\u2019t finish");

// A failure of the run whose text is shown as it is.
class RunFailure : public std::runtime_error {
public:
    explicit RunFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Something went wrong. Try again.");
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A recorder for a manager that was given none: dictation is unavailable.
class NoRecorder final : public AskVoiceRecorder {
public:
    bool isRecording() const override { return false; }
    int elapsedSec() const override { return 0; }
    double level() const override { return 0; }
    void start() override { throw std::runtime_error("Voice input is not available."); }
    std::optional<QString> stop() override { return std::nullopt; }
    void discard() override {}
};

// The work of the session's task, stopped by its own source and by the manager's.
QCoro::Task<void> linked(std::stop_token owner, std::shared_ptr<std::stop_source> own,
                         std::function<QCoro::Task<void>(std::stop_token)> work) {
    std::stop_callback link(owner, [own] { own->request_stop(); });
    co_await work(own->get_token());
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The first `limit` characters, never cutting a character in two.
QString firstCharacters(const QString& text, int limit) {
    return text.size() <= limit ? text : text::firstCharacters(text, limit);
}

}  // namespace

WritingSessionManager::Account WritingSessionManager::Account::of(AuthManager& auth) {
    const ConversationAccount base = ConversationAccount::of(auth);
    QPointer<AuthManager> p(&auth);
    Account account;
    account.user = base.user;
    account.validIdToken = base.validIdToken;
    account.tokenRejected = base.tokenRejected;
    account.observe = [p](QObject* context, std::function<void()> onChange) {
        if (p) QObject::connect(p.data(), &AuthManager::userChanged, context, std::move(onChange));
    };
    return account;
}

WritingSessionManager::WritingSessionManager(Services services, QObject* parent)
    : QObject(parent),
      account_(services.account ? std::move(*services.account) : Account::of(AuthManager::shared())),
      services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : Clock::system()),
      defaults_(services_.defaults ? *services_.defaults : UserDefaults::shared()) {
    if (!services_.captureScreen) {
        services_.captureScreen = [screenImages = services_.screen](QScreen* screen,
                                                                    std::stop_token) -> QCoro::Task<QImage> {
            const auto display = ScreenFreezeCapture::displayID(screen);
            if (!display || !screenImages) throw std::runtime_error("No display found for the screenshot");
            return ScreenFreezeCapture::capture(screenImages, *display, screen->devicePixelRatio());
        };
    }
    if (!services_.listProjects) {
        services_.listProjects = [](QString token, std::stop_token stop) {
            return ZorvikNotesClient::listProjects(std::move(token), std::move(stop));
        };
    }
    if (!services_.dictation.canDictate) services_.dictation.canDictate = [this] { return isAvailable(); };
    recorder_ = services_.recorder ? std::move(services_.recorder) : std::make_unique<NoRecorder>();
    composer_ = std::make_unique<AskTaviComposer>(*recorder_, services_.dictation);
    localWriter_ = std::make_unique<LocalWriter>();
    connect(composer_.get(), &AskTaviComposer::changed, this, &WritingSessionManager::changed);
    lastAccountKey_ = accountKey();
    if (services_.observeAccount) {
        if (services_.textboxes) services_.textboxes->trackApplications();
        if (account_.observe) account_.observe(this, [this] { onAccountChanged(); });
    }
}

WritingSessionManager::~WritingSessionManager() {
    tasks_.shutdown();
    localWriter_->shutdown();
}

void WritingSessionManager::setPresenter(std::shared_ptr<WritingPresenting> presenter) {
    presenter_ = std::move(presenter);
}

bool WritingSessionManager::isAvailable() const {
    const std::optional<AuthUser> user = account_.user ? account_.user() : std::nullopt;
    return user && user->isAppEdition();
}

QString WritingSessionManager::accountKey() const {
    const std::optional<AuthUser> user = account_.user ? account_.user() : std::nullopt;
    if (!user) return QStringLiteral("signed-out");
    return authProviderRawValue(user->provider) + QLatin1Char(':') + user->uid;
}

// ---- published state ----

void WritingSessionManager::setPhase(Phase phase) {
    phase_ = phase;
}

void WritingSessionManager::setProjectChoice(const QString& choice) {
    projectChoice_ = choice;
    const std::optional<AuthUser> user = account_.user ? account_.user() : std::nullopt;
    if (user) defaults_.setString(QStringLiteral("writingProject.") + user->uid, choice);
    emit changed();
}

void WritingSessionManager::loadProjectChoice() {
    const std::optional<AuthUser> user = account_.user ? account_.user() : std::nullopt;
    if (!user) return;
    const std::optional<QString> stored = defaults_.string(QStringLiteral("writingProject.") + user->uid);
    setProjectChoice(stored.value_or(kAutomatic));
}

// ---- presenter ----

void WritingSessionManager::show() {
    if (presenter_) presenter_->show(*this);
}

void WritingSessionManager::hideWindow() {
    if (presenter_) presenter_->hideWindow();
}

void WritingSessionManager::showActivity(QScreen* screen) {
    if (presenter_) presenter_->showActivity(*this, screen);
}

void WritingSessionManager::hideActivity() {
    if (presenter_) presenter_->hideActivity();
}

// ---- tasks ----

void WritingSessionManager::cancelTask() {
    if (task_) task_->request_stop();
    task_.reset();
}

void WritingSessionManager::startTask(const char* what, std::function<QCoro::Task<void>(std::stop_token)> work) {
    task_ = std::make_shared<std::stop_source>();
    tasks_.start(what, [own = task_, work = std::move(work)](std::stop_token owner) {
        return linked(std::move(owner), own, work);
    });
}

WritingClient::Options WritingSessionManager::clientOptions(std::stop_token stop) const {
    WritingClient::Options options;
    options.clock = &clock_;
    options.tokenRejected = account_.tokenRejected;
    options.stop = std::move(stop);
    return options;
}

QCoro::Task<QString> WritingSessionManager::token() {
    if (!account_.validIdToken) throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
    co_return co_await account_.validIdToken();
}

// ---- session ----

void WritingSessionManager::trigger(std::optional<QString> revising) {
    if (isBusy()) {
        showActivity(destination_ ? destination_->screen() : nullptr);
        return;
    }
    if (!isAvailable()) {
        const bool signedIn = account_.user && account_.user();
        error_ = signedIn ? kSignInAppEdition : kSignIn;
        setPhase(Phase::Finished);
        emit changed();
        show();
        return;
    }
    cancelTask();
    generation_ = QUuid::createUuid();
    revisionRequest_ = QUuid::createUuid();
    sessionRequest_ = QUuid::createUuid();
    historyLoading_ = false;
    error_.reset();
    permissionNeeded_.reset();
    hideActivity();
    draftText_.clear();
    sessionId_ = std::move(revising);
    runId_.reset();
    composer_->clearDraft();
    loadProjectChoice();

    // The field is read off the GUI thread under a time limit; the session
    // goes on in its task.
    const QUuid operation = generation_;
    emit changed();
    startTask("writing-capture", [this, operation](std::stop_token stop) { return captureTask(operation, stop); });
}

QCoro::Task<void> WritingSessionManager::captureTask(QUuid operation, std::stop_token stop) {
    WritingDestination captured;
    try {
        if (!services_.textboxes) throw WritingDestinationError(WritingDestinationError::Kind::NoTextbox);
        captured = co_await services_.textboxes->capture();
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception& failure) {
        if (stop.stop_requested() || generation_ != operation) co_return;
        const auto* e = dynamic_cast<const WritingDestinationError*>(&failure);
        if (e && e->kind() == WritingDestinationError::Kind::Accessibility) {
            permissionNeeded_ = platform::CapturePermission::Accessibility;
            status_ = kStatusAccessibility;
        } else {
            status_ = kStatusSelectTextbox;
        }
        error_ = e ? QString::fromUtf8(e->what())
                   : WritingDestinationError::text(WritingDestinationError::Kind::NoTextbox);
        setPhase(Phase::Finished);
        emit changed();
        show();
        co_return;
    }
    if (stop.stop_requested() || generation_ != operation) co_return;
    destination_ = captured;
    setPhase(Phase::Capturing);
    status_ = QStringLiteral("Capturing ") + captured.appNameOr(QStringLiteral("screen")) + QChar(0x2026);
    emit changed();
    hideWindow();
    QCoro::Task<void> continuation = captureContinuation(operation, captured, stop);
    co_await std::move(continuation);
}

QCoro::Task<void> WritingSessionManager::captureContinuation(QUuid operation, WritingDestination destination,
                                                             std::stop_token stop) {
    try {
        const QString screenName = destination.screenName;
        if (!destination.screen()) throw WritingDestinationError(WritingDestinationError::Kind::NoTextbox);
        TimedOperation<QImage> shoot = [capture = services_.captureScreen,
                                        screenName](std::stop_token s) -> QCoro::Task<QImage> {
            WritingDestination where;
            where.screenName = screenName;
            QScreen* screen = where.screen();
            if (!screen) throw std::runtime_error("No display found for the screenshot");
            return capture(screen, std::move(s));
        };
        QCoro::Task<QImage> shot = withTimeout<QImage>(kScreenshotSeconds, std::move(shoot), stop, clock_);
        const QImage frame = co_await std::move(shot);
        if (stop.stop_requested() || generation_ != operation) co_return;
        if (frame.isNull()) throw std::runtime_error("The screenshot is empty");
        std::optional<AssistantMessageImage> jpeg = CaptureJpeg::encode(frame, frame.rect());
        if (!jpeg) throw std::runtime_error("The screenshot could not be encoded");
        image_ = std::move(*jpeg);
        screenshot_ = frame;
        setPhase(Phase::Composing);
        status_ = destination.appNameOr(QStringLiteral("App")) + kMiddleDot + destination.label;
        emit changed();
        hideActivity();
        show();

        const QString accountToken = co_await token();
        if (generation_ != operation) co_return;
        const ZorvikProjectList list = co_await services_.listProjects(accountToken, stop);
        if (generation_ != operation) co_return;
        projects_ = list.projects;
        const bool known = std::any_of(projects_.cbegin(), projects_.cend(),
                                       [this](const ZorvikProject& p) { return p.id == projectChoice_; });
        if (projectChoice_ != kAutomatic && !known) {
            setProjectChoice(kAutomatic);  // emits
        } else {
            emit changed();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isCancellation(failure) || stop.stop_requested() || generation_ != operation) co_return;
        if (phase_ == Phase::Capturing) {
            if (platform::CapturePermissions::needsScreenAccess(failure)) {
                permissionNeeded_ = platform::CapturePermission::ScreenRecording;
                error_ = kScreenAccessError;
                status_ = kStatusScreenAccess;
            } else {
                error_ = kScreenshotError;
                status_ = kStatusScreenshot;
            }
            setPhase(Phase::Finished);
        } else if (phase_ == Phase::Composing) {
            error_ = describe(failure);
        }
        emit changed();
        show();
    }
}

void WritingSessionManager::cancel() {
    cancelTask();
    localWriter_->engine().advanceTicket();
    generation_ = QUuid::createUuid();
    revisionRequest_ = QUuid::createUuid();
    sessionRequest_ = QUuid::createUuid();
    historyLoading_ = false;
    composer_->abortRecording();
    hideWindow();
    hideActivity();
    generationStartedAt_.reset();
    if (sessionId_ && runId_ && phase_ == Phase::Generating) {
        tasks_.start("writing-cancel-run", [this, session = *sessionId_, run = *runId_](std::stop_token stop) {
            return sendLiveCancel(session, run, std::nullopt, std::move(stop));
        });
    }
    destination_.reset();
    image_.reset();
    screenshot_ = QImage();
    permissionNeeded_.reset();
    setPhase(Phase::Idle);
    status_.clear();
    emit changed();
}

QCoro::Task<void> WritingSessionManager::sendLiveCancel(QString sessionId, QString runId,
                                                        std::optional<QString> accountToken, std::stop_token stop) {
    try {
        QString t;
        if (accountToken)
            t = *accountToken;
        else
            t = co_await token();
        const QString action = QStringLiteral("cancel");
        const WritingClient::Options options = clientOptions(stop);
        co_await WritingClient::sessions(t, action, sessionId, runId, std::nullopt, false, options);
    } catch (...) {
        // The service keeps the session either way; nothing to report.
    }
}

void WritingSessionManager::onAccountChanged() {
    const QString key = accountKey();
    if (key == lastAccountKey_) return;
    lastAccountKey_ = key;
    cancel();
    // Nothing of the previous account's session, run or history stays.
    sessions_.clear();
    revisions_.clear();
    selectedRevision_.reset();
    projects_.clear();
    draftText_.clear();
    screenshot_ = QImage();
    historyLoading_ = false;
    nextCursor_.reset();
    error_.reset();
    sessionId_.reset();
    runId_.reset();
    projectChoice_ = kAutomatic;
    emit changed();
}

// ---- generation ----

void WritingSessionManager::generate() {
    const QString instructions = composer_->draft().trimmed();
    if (phase_ != Phase::Composing) return;
    if (firstCharacters(instructions, kMaxInstructions) != instructions) return;
    if (!image_ || !destination_ || !isAvailable()) return;
    if (composer_->recorder().isRecording() || composer_->isTranscribing()) return;
    cancelTask();
    const QUuid operation = QUuid::createUuid();
    generation_ = operation;
    const QString requestId = newId();
    const std::optional<QString> projectId =
        projectChoice_ == kAutomatic ? std::nullopt : std::optional<QString>(projectChoice_);
    error_.reset();
    status_ = projectId ? QStringLiteral("Writing with the selected project\u2019s assistant\u2026")
                        : QStringLiteral("Choosing project and writing\u2026");
    composer_->abortRecording();
    // The run keeps its own copies of the destination and the screenshot.
    const WritingDestination destination = *destination_;
    const AssistantMessageImage image = *image_;
    setPhase(Phase::Generating);
    generationStartedAt_ = clock_.now();
    emit changed();
    hideWindow();
    showActivity(destination.screen());
    startTask("writing-run", [this, operation, requestId, instructions, projectId, destination,
                              image](std::stop_token stop) {
        return run(operation, requestId, instructions, projectId, destination, image, std::move(stop));
    });
}

QCoro::Task<void> WritingSessionManager::run(QUuid operation, QString requestId, QString instructions,
                                             std::optional<QString> projectId, WritingDestination destination,
                                             AssistantMessageImage image, std::stop_token stop) {
    try {
        const QString startToken = co_await token();
        if (stop.stop_requested() || generation_ != operation) co_return;
        WritingTextboxContext textbox;
        textbox.appName = destination.appNameOr(QStringLiteral("App"));
        textbox.windowTitle = destination.windowTitle;
        textbox.label = destination.label;
        textbox.text = firstCharacters(destination.originalText, kMaxTextboxText);
        textbox.selectedText = firstCharacters(destination.selectedText, kMaxTextboxText);
        textbox.selectionLocation = destination.range.location;
        textbox.selectionLength = destination.range.length;
        const WritingEnvelope started = co_await WritingClient::start(
            startToken, requestId, sessionId_, instructions, projectId, image, textbox, clientOptions(stop));
        if (!started.sessionId || !started.runId) throw RunFailure(kInvalidStart);
        if (generation_ != operation) {
            // Superseded while the start was answered: the service stops the run it just began.
            tasks_.start("writing-cancel-run", [this, s = *started.sessionId, r = *started.runId,
                                                startToken](std::stop_token owner) {
                return sendLiveCancel(s, r, startToken, std::move(owner));
            });
            co_return;
        }
        sessionId_ = started.sessionId;
        runId_ = started.runId;
        emit changed();

        std::optional<WritingRevision> done;
        for (int waits = 0;;) {
            if (stop.stop_requested() || generation_ != operation) co_return;
            const QString current = co_await token();
            if (generation_ != operation) co_return;
            if (current != startToken) throw RunFailure(kSessionChangedPolling);
            const WritingEnvelope poll =
                co_await WritingClient::sessions(startToken, QStringLiteral("revision"), *started.sessionId,
                                                 *started.runId, std::nullopt, false, clientOptions(stop));
            if (generation_ != operation) co_return;
            // A reply without the run cannot be followed: it would leave the session generating for ever.
            if (!poll.revision) throw AssistantMessageError::invalidResponse();
            const WritingRevision& revision = *poll.revision;
            if (revision.projectName) {
                status_ = QStringLiteral("Using ") + *revision.projectName + kMiddleDot +
                          revision.assistantName.value_or(QStringLiteral("assistant"));
                emit changed();
            }
            if (revision.status == QLatin1String("completed")) {
                if (revision.draftText.value_or(QString()).isEmpty()) throw RunFailure(kEmptyDraft);
                done = revision;
                break;
            }
            if (revision.status == QLatin1String("failed") || revision.status == QLatin1String("cancelled"))
                throw RunFailure(revision.error.value_or(kRunCancelled));
            co_await clock_.sleep(Seconds(kPollSeconds), stop);
            if (++waits >= kMaxPollWaits) throw RunFailure(kTakingLonger);
        }

        draftText_ = *done->draftText;
        selectedRevision_ = done;
        emit changed();
        if (stop.stop_requested() || generation_ != operation) co_return;
        const QString current = co_await token();
        if (generation_ != operation) co_return;
        if (current != startToken) throw RunFailure(kSessionChangedInsert);
        if (!services_.textboxes) throw WritingDestinationError(WritingDestinationError::Kind::Changed);
        QCoro::Task<void> insertion = services_.textboxes->insert(destination, *done->draftText, stop);
        co_await std::move(insertion);
        if (generation_ != operation) co_return;
        setPhase(Phase::Finished);
        status_ = QStringLiteral("Inserted in ") + destination.appNameOr(QStringLiteral("your textbox")) + kMiddleDot +
                  done->projectName.value_or(QStringLiteral("Zorvik"));
        composer_->clearDraft();
        destination_.reset();
        image_.reset();
        screenshot_ = QImage();
        emit changed();
        showActivity(destination.screen());
        if (presenter_) presenter_->dismissActivityAfterCompletion();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isCancellation(failure) || stop.stop_requested() || generation_ != operation) co_return;
        bool accessibility = false;
        try {
            std::rethrow_exception(failure);
        } catch (const WritingDestinationError& e) {
            accessibility = e.kind() == WritingDestinationError::Kind::Accessibility;
        } catch (...) {
        }
        error_ = describe(failure);
        if (accessibility) permissionNeeded_ = platform::CapturePermission::Accessibility;
        setPhase(Phase::Finished);
        status_ = draftText_.isEmpty() ? kStatusCouldNotFinish : kStatusDraftSaved;
        emit changed();
        showActivity(destination.screen());
    }
}

// ---- history ----

void WritingSessionManager::openHistory() {
    if (isBusy()) {
        showActivity(destination_ ? destination_->screen() : nullptr);
        return;
    }
    cancel();
    setPhase(Phase::History);
    error_.reset();
    revisions_.clear();
    selectedRevision_.reset();
    nextCursor_.reset();
    emit changed();
    show();
    loadHistory(false);
}

void WritingSessionManager::loadHistory(bool more) {
    if (!isAvailable() || historyLoading_) return;
    const QUuid generation = generation_;
    historyLoading_ = true;
    emit changed();
    const std::optional<QString> cursor = more ? nextCursor_ : std::nullopt;
    tasks_.start("writing-history", [this, generation, more, cursor](std::stop_token stop) {
        return listTask(generation, more, cursor, std::move(stop));
    });
}

QCoro::Task<void> WritingSessionManager::listTask(QUuid generation, bool more, std::optional<QString> cursor,
                                                  std::stop_token stop) {
    try {
        const QString t = co_await token();
        const WritingEnvelope reply = co_await WritingClient::sessions(t, QStringLiteral("list"), std::nullopt,
                                                                       std::nullopt, cursor, false, clientOptions(stop));
        if (generation == generation_) {
            if (more) {
                if (reply.sessions) sessions_.append(*reply.sessions);
            } else {
                sessions_ = reply.sessions.value_or(QList<WritingSessionSummary>());
            }
            nextCursor_ = reply.nextCursor;
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isCancellation(failure)) co_return;
        if (generation == generation_) error_ = describe(failure);
    }
    if (generation == generation_) {
        historyLoading_ = false;
        emit changed();
    }
}

void WritingSessionManager::openSession(const QString& id) {
    const QUuid generation = generation_;
    sessionRequest_ = QUuid::createUuid();
    const QUuid request = sessionRequest_;
    sessionId_ = id;
    selectedRevision_.reset();
    revisions_.clear();
    error_.reset();
    emit changed();
    tasks_.start("writing-session-read", [this, generation, request, id](std::stop_token stop) {
        return readTask(generation, request, id, std::move(stop));
    });
}

QCoro::Task<void> WritingSessionManager::readTask(QUuid generation, QUuid request, QString id, std::stop_token stop) {
    try {
        const QString t = co_await token();
        const WritingEnvelope reply = co_await WritingClient::sessions(t, QStringLiteral("read"), id, std::nullopt,
                                                                       std::nullopt, false, clientOptions(stop));
        if (generation != generation_ || sessionId_ != id || request != sessionRequest_) co_return;
        revisions_ = reply.revisions.value_or(QList<WritingRevision>());
        emit changed();
        if (!revisions_.isEmpty()) openRevision(revisions_.first().id);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isCancellation(failure)) co_return;
        if (generation == generation_ && request == sessionRequest_) {
            error_ = describe(failure);
            emit changed();
        }
    }
}

void WritingSessionManager::openRevision(const QString& id) {
    if (!sessionId_) return;
    const QString session = *sessionId_;
    const QUuid generation = generation_;
    revisionRequest_ = QUuid::createUuid();
    const QUuid request = revisionRequest_;
    selectedRevision_.reset();
    emit changed();
    // No revision is chosen: the selection is cleared here, and a reply still on its way is dropped.
    if (id.isEmpty()) return;
    tasks_.start("writing-revision", [this, generation, request, session, id](std::stop_token stop) {
        return revisionTask(generation, request, session, id, std::move(stop));
    });
}

QCoro::Task<void> WritingSessionManager::revisionTask(QUuid generation, QUuid request, QString session, QString id,
                                                      std::stop_token stop) {
    try {
        const QString t = co_await token();
        const WritingEnvelope reply = co_await WritingClient::sessions(t, QStringLiteral("revision"), session, id,
                                                                       std::nullopt, true, clientOptions(stop));
        if (generation != generation_ || sessionId_ != session || request != revisionRequest_) co_return;
        selectedRevision_ = reply.revision;
        emit changed();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isCancellation(failure)) co_return;
        if (generation == generation_ && request == revisionRequest_) {
            error_ = describe(failure);
            emit changed();
        }
    }
}

void WritingSessionManager::deleteSelectedSession() {
    if (!sessionId_) return;
    const QString id = *sessionId_;
    const QUuid generation = generation_;
    tasks_.start("writing-session-delete", [this, generation, id](std::stop_token stop) {
        return deleteTask(generation, id, std::move(stop));
    });
}

QCoro::Task<void> WritingSessionManager::deleteTask(QUuid generation, QString id, std::stop_token stop) {
    try {
        const QString t = co_await token();
        co_await WritingClient::sessions(t, QStringLiteral("delete"), id, std::nullopt, std::nullopt, false,
                                         clientOptions(stop));
        if (generation != generation_) co_return;
        sessions_.removeIf([&id](const WritingSessionSummary& s) { return s.id == id; });
        if (sessionId_ == id) {
            revisions_.clear();
            selectedRevision_.reset();
            sessionId_.reset();
        }
        emit changed();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isCancellation(failure)) co_return;
        if (generation == generation_) {
            error_ = describe(failure);
            emit changed();
        }
    }
}

}  // namespace tz::writing

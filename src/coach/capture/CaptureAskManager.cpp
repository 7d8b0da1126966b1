/*
 * Freezes a screen, lets the user mark a part of it and posts the question with the cropped
 * picture, while phase_ goes from Idle through Capturing to Selecting and back. trigger() starts
 * the grab, runCapture() keeps the frame and opens the overlay, and send() crops the frame, notes
 * the message in the conversation, closes the overlay and calls enqueue(). post() then runs in the
 * background and ends in finish(), which settles the delivery record and the status line.
 * captureGeneration_ ties a running grab to its trigger, so dismissCaptureUI() can invalidate the
 * grab without waiting for it.
 */
#include "coach/capture/CaptureAskManager.h"

#include "account/AuthManager.h"
#include "account/ZorvikEndpoint.h"
#include "assistant/AssistantAttachmentFile.h"
#include "assistant/AssistantMessageClient.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "audio/ScreenFreezeCapture.h"
#include "coach/capture/CaptureJpeg.h"
#include "coach/capture/CaptureSelectionView.h"
#include "coach/capture/SelectionGeometry.h"
#include "core/Timeout.h"
#include "platform/CapturePermission.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QUuid>

namespace tz {

Q_LOGGING_CATEGORY(lcCaptureAsk, "team.zorvik.corvalis.capture-ask")

namespace {

using Payload = BackgroundAssistantMessageDelivery::Payload;

// Default poster. The payload's sequence number is not handed to the client; this class uses it to
// tell which messages began in the overlay.
QCoro::Task<AssistantMessageResult> postWithClient(QString token, Payload payload, AssistantMessageClientInfo client,
                                                   std::stop_token stop) {
    return AssistantMessageClient::send(std::move(token), payload.requestId, payload.comment, payload.image,
                                        payload.attachment, payload.target, std::move(client), std::move(stop));
}

void askForScreenAccess() {
    platform::CapturePermissions::askAgain(
        platform::CapturePermission::ScreenRecording, QStringLiteral("Screen recording access needed"),
        QStringLiteral("Allow Tavi to capture your screen in your desktop's settings, then try Capture & Ask again."),
        QStringLiteral("Not Now"));
}

}  // namespace

// Takes the operations shared with the conversation store from ConversationAccount and adds the
// sign-in page. The guarded pointer turns that last call into a no-op once the auth manager is
// gone.
CaptureAskManager::Account CaptureAskManager::Account::of(AuthManager& auth) {
    const ConversationAccount base = ConversationAccount::of(auth);
    QPointer<AuthManager> p(&auth);
    Account account;
    account.user = base.user;
    account.validIdToken = base.validIdToken;
    account.tokenRejected = base.tokenRejected;
    account.refreshBalance = base.refreshBalance;
    account.openSignInPage = [p] {
        if (p) p->openZorvikAppSignInPage();
    };
    return account;
}

// The initializers depend on the members' declaration order: account_ takes its part out of the
// parameter before services_ takes the rest, and clock_ reads the services_ member. The body must
// use services_ too, since the parameter has been moved from by then.
CaptureAskManager::CaptureAskManager(Services services, QObject* parent)
    : QObject(parent),
      account_(services.account ? std::move(*services.account) : Account::of(AuthManager::shared())),
      services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : Clock::system()) {
    // Empty services get their defaults here, so later code calls these three without checking.
    // Services that get no default, such as desktop and notifySendFailed, are tested where they
    // are used.
    if (!services_.poster) services_.poster = postWithClient;
    if (!services_.targetScreen) services_.targetScreen = [] { return ScreenFreezeCapture::targetScreen(); };
    if (!services_.askScreenAccess) services_.askScreenAccess = askForScreenAccess;

    // The recorder must be present and in place first, because the composer is built on a
    // reference to it. Declared earlier, it is also destroyed after the composer.
    recorder_ = std::move(services_.recorder);
    composer_ = std::make_unique<AskTaviComposer>(*recorder_, services_.dictation);
    AskTaviConversationStore::Options store;
    store.account = ConversationAccount{account_.user, account_.validIdToken, account_.tokenRejected,
                                        account_.refreshBalance};
    store.fetcher = services_.fetcher;
    store.clock = &clock_;
    conversation_ = std::make_unique<AskTaviConversationStore>(std::move(store));
    overlay_ = std::make_unique<CaptureOverlayWindowController>();
    accountNotice_ = std::make_unique<meetings::MeetingPromptPanel>(clock_);
    conversationPanel_ = std::make_unique<AskTaviConversationPanelController>();
    if (!services_.chooseFile)
        services_.chooseFile = [this] { return conversationPanel_->chooseAttachmentFile(); };
}

CaptureAskManager::~CaptureAskManager() {
    // Background work ends first, so no capture or post resumes while the objects it uses are
    // being torn down.
    tasks_.shutdown();
    // The overlay's content refers to the composer: it goes now, not later.
    QPointer<QWidget> window = overlay_->window();
    overlay_->dismiss(false);
    // The guarded pointer is null if dismissing already destroyed the window, and deleting null
    // does nothing.
    delete window.data();
    conversationPanel_.reset();  // its view refers to this manager
}

// Only the UUID is upper-cased; the "ask-" prefix stays in lower case.
QString CaptureAskManager::newRequestId() {
    return QStringLiteral("ask-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// An unchanged note emits nothing. Callers that also changed other state must therefore emit
// changed() themselves.
void CaptureAskManager::setStatusNote(const std::optional<QString>& note) {
    if (statusNote_ == note) return;
    statusNote_ = note;
    emit changed();
}

// Keeps the manager's copy and the open overlay in step. selectionView_ becomes null when the view
// is destroyed, so an error without an overlay is only stored.
void CaptureAskManager::setCaptureError(const std::optional<QString>& error) {
    captureError_ = error;
    if (selectionView_) selectionView_->setCaptureError(error);
    emit changed();
}

void CaptureAskManager::clearCaptureError() {
    if (captureError_) setCaptureError(std::nullopt);
}

// Needs a signed-in user of the app edition; a missing user callback counts as signed out.
bool CaptureAskManager::isAvailable() const {
    const auto user = account_.user ? account_.user() : std::nullopt;
    return user && user->isAppEdition();
}

bool CaptureAskManager::deliveryFailed() const {
    return std::holds_alternative<BackgroundAssistantMessageDelivery::Failed>(delivery_.state());
}

// The status line is written even when the notice is already up, as another message may have
// replaced it. The callback holds its own copy of the sign-in function and so does not depend on
// this manager.
void CaptureAskManager::showAccountNotice() {
    setStatusNote(kNeedsAccount);
    if (accountNotice_->isShown()) return;
    auto openSignIn = account_.openSignInPage;
    accountNotice_->show(meetings::MeetingPromptPanel::signInNotice(meetings::MeetingPromptPanel::SignInFeature::CaptureAndAsk),
                         std::nullopt, QString(), nullptr, nullptr, nullptr, [openSignIn] {
                             if (openSignIn) openSignIn();
                         });
}

// ---- capture ----

void CaptureAskManager::trigger(const std::optional<AssistantConversationTarget>& target) {
    // A repeated trigger never starts a second grab: it is ignored while one runs, and brings the
    // overlay forward once that is open.
    if (phase_ == Phase::Capturing) return;
    if (phase_ == Phase::Selecting) {
        overlay_->activate();
        return;
    }
    if (!isAvailable()) {
        showAccountNotice();
        return;
    }
    QScreen* screen = services_.targetScreen();
    // Both the screen and its display id are checked before any state changes, so a failure here
    // leaves the phase Idle and the earlier request id in place.
    const auto displayId = ScreenFreezeCapture::displayID(screen);
    if (!screen || !displayId) {
        setStatusNote(kNoScreen);
        return;
    }
    phase_ = Phase::Capturing;
    captureError_.reset();
    // The id is fixed when the capture starts, and send() reuses it for the question asked about
    // this frame.
    requestId_ = newRequestId();
    captureTarget_ = target;
    overlayTextOnly_ = false;
    // The task carries this number. If it starts with 5 and a dismissal raises the counter to 6,
    // runCapture() finds 5 against 6 and drops its frame.
    const quint64 generation = ++captureGeneration_;
    const double scale = screen->devicePixelRatio();
    emit changed();
    // The screen may be unplugged during the grab, so the task holds a guarded pointer, while the
    // display id and scale are copied now.
    tasks_.start("capture", [this, screen = QPointer<QScreen>(screen), id = *displayId, scale,
                             generation](std::stop_token stop) {
        return runCapture(screen, id, scale, generation, std::move(stop));
    });
}

QCoro::Task<void> CaptureAskManager::runCapture(QPointer<QScreen> screen, std::uint32_t displayId, double scale,
                                                quint64 generation, std::stop_token stop) {
    QImage image;
    std::exception_ptr error;
    try {
        TimedOperation<QImage> grab = [source = services_.screen, displayId, scale](std::stop_token) {
            return ScreenFreezeCapture::capture(source, displayId, scale);
        };
        auto timed = withTimeout<QImage>(kCaptureSeconds, std::move(grab), stop, clock_);
        image = co_await std::move(timed);
        // An empty image counts as a timeout, so it takes the same failure path as a grab that
        // threw.
        if (image.isNull()) throw TimeoutError(kCaptureSeconds);
    } catch (...) {
        // The error is only stored here. It is reported after the stop and generation checks, so a
        // capture that was dismissed fails silently.
        error = std::current_exception();
    }
    if (stop.stop_requested()) co_return;
    // Dismissed (or replaced) while the frame was taken: the frame is dropped,
    // so no overlay opens late under a request id a message may already carry.
    if (generation != captureGeneration_ || phase_ != Phase::Capturing) co_return;
    if (error) {
        phase_ = Phase::Idle;
        captureTarget_.reset();
        // Missing screen access brings up the permission alert instead of a status note, as trying
        // again would not help until access is granted.
        if (platform::CapturePermissions::needsScreenAccess(error)) {
            emit changed();
            services_.askScreenAccess();
        } else {
            setStatusNote(kCaptureFailed);
            // Needed besides setStatusNote(): when a second capture in a row fails, the note is
            // unchanged and emits nothing, yet the phase has gone back to Idle.
            emit changed();
        }
        co_return;
    }
    frameImage_ = image;
    phase_ = Phase::Selecting;
    // Falls back to the primary screen if the captured one has disappeared meanwhile.
    presentOverlay(screen ? screen.data() : QGuiApplication::primaryScreen());
    emit changed();
}

// Builds the selection view over the frozen frame and routes its signals and the window's
// callbacks back here. The view uses the shared composer, which must outlive it.
void CaptureAskManager::presentOverlay(QScreen* screen) {
    auto* view = new CaptureSelectionView(frameImage_, *composer_);
    view->setSelecting(true);
    view->setCaptureError(captureError_);
    // No target is passed, so send() falls back to the one given to trigger(). When send() returns
    // false the overlay stays open with the draft kept.
    connect(view, &CaptureSelectionView::sendRequested, this,
            [this](const QString& comment, const std::optional<QRectF>& rect, const QSizeF& size) {
                send(comment, rect, size, std::nullopt, std::nullopt);
            });
    // The view has dropped a dictation already.
    connect(view, &CaptureSelectionView::cancelRequested, this, &CaptureAskManager::dismissCaptureUI);
    connect(view, &CaptureSelectionView::textOnlyRequested, this, &CaptureAskManager::setTextOnly);
    selectionView_ = view;
    QPointer<CaptureAskManager> self(this);
    overlay_->present(
        screen, view,
        [self] {
            if (self) self->handleOverlayEscape();
        },
        [self] {
            // Closed through the window manager: a dismissal, as Cancel is.
            if (!self) return;
            self->composer_->abortRecording();
            self->dismissCaptureUI();
        });
}

// One-way for the life of an overlay: only a dismissal or a new trigger clears the flag.
void CaptureAskManager::setTextOnly() {
    if (phase_ != Phase::Selecting || overlayTextOnly_) return;
    overlayTextOnly_ = true;
    if (selectionView_) selectionView_->setTextOnly(true);
    emit changed();
}

// Escape works in two steps. The first press leaves the selection for text only, and the next
// stops any dictation and closes the overlay.
void CaptureAskManager::handleOverlayEscape() {
    if (phase_ == Phase::Selecting && !overlayTextOnly_) {
        setTextOnly();
        return;
    }
    composer_->abortRecording();
    dismissCaptureUI();
}

// Resets everything that belongs to one capture, in any phase. Raising the generation is what
// cancels a grab still running, and the frame is released here, so whatever needs it must be done
// before.
void CaptureAskManager::dismissCaptureUI() {
    ++captureGeneration_;
    overlay_->dismiss(true);
    selectionView_ = nullptr;
    frameImage_ = QImage();
    captureTarget_.reset();
    overlayTextOnly_ = false;
    captureError_.reset();
    phase_ = Phase::Idle;
    emit changed();
}

// ---- sending ----

bool CaptureAskManager::send(const QString& comment, const std::optional<QRectF>& viewRect, const QSizeF& viewSize,
                             const std::optional<AssistantMessageAttachment>& attachment,
                             const std::optional<AssistantConversationTarget>& target) {
    const QString trimmed = comment.trimmed();
    // A blank question is refused without a note, before the account is checked.
    if (trimmed.isEmpty()) return false;
    if (!isAvailable()) {
        showAccountNotice();
        return false;
    }
    clearCaptureError();
    // Outside Idle the id from trigger() stays. If the crop fails and the user adjusts the
    // selection and sends again, the second attempt carries the same id.
    if (phase_ == Phase::Idle) requestId_ = newRequestId();

    std::optional<AssistantMessageImage> image;
    // Without a selection or a frame the message goes out as text. A selection that yields no
    // picture stops the send instead, so a question is not posted without the screenshot it refers
    // to.
    if (viewRect && !frameImage_.isNull()) {
        const auto pixels = SelectionGeometry::pixelRect(*viewRect, viewSize, frameImage_.size());
        if (pixels) image = CaptureJpeg::encode(frameImage_, *pixels);
        if (!image) {
            setCaptureError(kScreenshotFailed);
            return false;
        }
    }

    ++nextSendSequence_;
    Payload payload;
    payload.requestId = requestId_;
    payload.sequence = nextSendSequence_;
    payload.comment = trimmed;
    payload.image = std::move(image);
    payload.attachment = attachment;
    // An explicit target wins over the capture's own. This must be read before dismissCaptureUI()
    // clears captureTarget_.
    payload.target = target ? target : captureTarget_;

    // Selecting comes first, so that the message is noted in the target's conversation and the
    // reply expectation is asked of that conversation. The returned version travels with the post
    // to noteAccepted().
    conversation_->select(payload.target);
    const quint64 version = conversation_->noteSubmitted(trimmed, conversation_->expectsAssistantReply());
    composer_->clearDraft();
    // Must precede the dismissal, which sets the phase to Idle and would make the message look
    // like one sent from the panel.
    if (phase_ != Phase::Idle) overlaySends_.insert(payload.sequence);
    dismissCaptureUI();
    enqueue(payload, version);
    return true;
}

// Also called directly by the Ask panel, which sets up the request id and sequence itself.
void CaptureAskManager::enqueue(const AskOutgoingMessage& message, quint64 selectionVersion) {
    delivery_.enqueue(message);
    // Read after the message has been added. A count of 3 gives "Sending 3 messages"; for a single
    // one the wording depends on whether it has a target.
    const auto* sending = std::get_if<BackgroundAssistantMessageDelivery::Sending>(&delivery_.state());
    const int n = sending ? sending->count : 1;
    if (n != 1)
        setStatusNote(QStringLiteral("Sending %1 messages in the background\u2026").arg(n));
    else if (message.target)
        setStatusNote(QStringLiteral("Adding comment in the background\u2026"));
    else
        setStatusNote(QStringLiteral("Sending to Tavi in the background\u2026"));
    emit changed();
    tasks_.start("post message", [this, message, selectionVersion](std::stop_token stop) {
        return post(message, selectionVersion, std::move(stop));
    });
}

QCoro::Task<void> CaptureAskManager::post(AskOutgoingMessage message, quint64 selectionVersion, std::stop_token stop) {
    std::optional<AssistantMessageResult> result;
    QString failure;
    try {
        // Fetched inside the try, so a token failure ends as a failed message with its text, just
        // like a failed post.
        const QString token = co_await account_.validIdToken();
        if (stop.stop_requested()) co_return;
        const AssistantMessageClientInfo client = AssistantMessageClientInfo::current(clock_);
        auto posting = services_.poster(token, message, client, stop);
        result = co_await std::move(posting);
    } catch (const AssistantMessageError& e) {
        // A refused token is also reported to the account, unless the manager is shutting down.
        if (e.kind() == AssistantMessageError::Kind::RelinkRequired && account_.tokenRejected && !stop.stop_requested())
            account_.tokenRejected();
        failure = e.description();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A stopped task leaves the delivery record and the conversation untouched.
    if (stop.stop_requested()) co_return;
    finish(message, selectionVersion, result, failure);
}

void CaptureAskManager::finish(const AskOutgoingMessage& message, quint64 selectionVersion,
                               const std::optional<AssistantMessageResult>& result, const QString& failure) {
    // Exactly one of result and failure is meaningful. The delivery record must be settled before
    // deliveryNote() reads it below.
    if (result) {
        delivery_.succeed(message, *result);
        conversation_->noteAccepted(*result, message.target, selectionVersion);
    } else {
        delivery_.fail(message, failure);
        conversation_->noteFailed(failure);
        // Only overlay messages notify, since their window has closed. The sequence number is
        // removed after this test, whatever the outcome.
        if (overlaySends_.contains(message.sequence) && services_.notifySendFailed) services_.notifySendFailed(failure);
    }
    overlaySends_.remove(message.sequence);
    lastResult_ = delivery_.lastResult();
    const QString note = deliveryNote();
    setStatusNote(note.isNull() ? std::nullopt : std::optional<QString>(note));
    emit changed();
}

// Describes the delivery state after a message has ended. With 1 left it says "1 more message",
// with 2 "2 more messages"; a null string means there is nothing to show and clears the note.
QString CaptureAskManager::deliveryNote() const {
    using D = BackgroundAssistantMessageDelivery;
    const auto& state = delivery_.state();
    if (const auto* s = std::get_if<D::Sending>(&state))
        return QStringLiteral("Sending %1 more message%2 to Tavi in the background\u2026")
            .arg(s->count)
            .arg(s->count == 1 ? QString() : QStringLiteral("s"));
    if (const auto* s = std::get_if<D::Sent>(&state)) {
        if (!s->result.expectsAssistantReply) return QStringLiteral("Comment added.");
        const QString name = s->result.assistantName.isEmpty() ? QStringLiteral("Tavi") : s->result.assistantName;
        return QStringLiteral("Sent to ") + name + QStringLiteral(".");
    }
    if (const auto* s = std::get_if<D::Failed>(&state)) return s->message;
    return QString();
}

// ---- the Ask panel's operations ----

QCoro::Task<std::optional<AssistantMessageAttachment>> CaptureAskManager::chooseConversationAttachment() {
    // A cancelled picker gives no attachment. Otherwise the path is copied into the job, which
    // reads the file on the files_ queue.
    const auto path = co_await services_.chooseFile();
    if (!path) co_return std::nullopt;
    const QString file = *path;
    auto reading = files_.run([file] { return AssistantAttachmentFile::read(file); }, tasks_.token());
    co_return co_await std::move(reading);
}

void CaptureAskManager::openConversationInZorvik() {
    const auto& thread = conversation_->thread();
    if (!thread || !thread->url) return;
    // Copied, as the thread belongs to the conversation store and the panel is closed before the
    // link is used.
    const QUrl url = *thread->url;
    // The link came from the service's reply: only its own https pages open.
    if (!ZorvikEndpoint::isTrusted(url)) {
        qCWarning(lcCaptureAsk, "conversation link refused: not an https page of the service");
        return;
    }
    // Comes before close(), which would otherwise bring back the window hidden by
    // showConversation() while the browser opens.
    conversationPanel_->forgetReturnWindow();
    conversationPanel_->close();
    if (services_.desktop) services_.desktop->openUrl(url);
}

// Accepts any web address, unlike the conversation link above, and returns false when nothing
// could be opened.
bool CaptureAskManager::openWebUrl(const QUrl& url) {
    if (!platform::UrlGate::isWebAddress(url) || !services_.desktop) return false;
    return services_.desktop->openUrl(url);
}

void CaptureAskManager::showConversation(const std::optional<AssistantConversationTarget>& target, QWidget* returnTo,
                                         bool pinned) {
    // Selected before showing, so the panel opens on the right conversation.
    conversation_->select(target);
    conversationPanel_->show(*this, returnTo, pinned);
}

}  // namespace tz

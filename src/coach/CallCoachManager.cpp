/*
 * Turns a press during a recording into coaching: runPress gathers transcript lines, pushes them
 * as a note and sends a prompt into that note's thread. beginSession sets up the session and the
 * audio buffer that presses work on; recordingEnded and sessionDiscarded let the buffer go, but
 * not while a press runs. The steps are coroutines, so session_ may be replaced or cleared during
 * a co_await; they work on copies and compare the session id before writing back. Progress and
 * failures reach the outside through state_ and stateChanged.
 */
#include "coach/CallCoachManager.h"

#include "account/AuthManager.h"
#include "account/ZorvikNotesError.h"
#include "audio/CoachAudioBuffer.h"
#include "core/Log.h"
#include "meetings/MeetingPromptPanel.h"
#include "transcription/TranscriptionClient.h"

#include <QFile>
#include <QWidget>

#include <algorithm>

namespace tz::coach {

TZ_LOGGING_CATEGORY(lcCoach, "call-coach")

namespace {
const QString kReading = QStringLiteral("Reading the transcript\u2026");
const QString kSaving = QStringLiteral("Saving live note to Zorvik\u2026");
const QString kAsking = QStringLiteral("Asking Tavi\u2026");

// openNoteChat and sendPrompt both build their target here, so a chat opened later shows the same
// thread the prompts went to.
AssistantConversationTarget targetOf(const ZorvikPushedNote& note) {
    return {note.projectId, note.noteId, QStringLiteral("notes")};
}
// The pointer comes by value so the coroutine frame keeps its own copy during the wait. An account
// that is already gone makes the co_await throw, which runPress shows as a failed state.
QCoro::Task<QString> accountToken(QPointer<AuthManager> account) {
    if (!account) throw std::runtime_error("Sign in to Zorvik first.");
    QString token = co_await account->validIdToken();
    co_return token;
}
}  // namespace

// Built from the session id alone, so each push of a session and its handoff carry the same id.
QString CallCoachManager::Session::externalId() const {
    return QStringLiteral("tavi-live-") + sessionId.toString(QUuid::WithoutBraces).toUpper();
}

// Each callback holds a QPointer, so after the account manager is destroyed there is no user, a
// token request throws and the other calls do nothing.
void CallCoachManager::Services::useAccount(AuthManager& auth) {
    QPointer<AuthManager> account(&auth);
    currentUser = [account]() -> std::optional<AuthUser> { return account ? account->user() : std::nullopt; };
    validIdToken = [account] { return accountToken(account); };
    tokenRejected = [account] {
        if (account) account->handleZorvikTokenRejected();
    };
    setCreditBalance = [account](qint64 balance) {
        if (account) account->setCreditBalance(balance);
    };
    openSignInPage = [account] {
        if (account) account->openZorvikAppSignInPage();
    };
}

// clock() reads services_, which is already set at that point because it is declared ahead of
// accountNotice_; the order of the members matters here.
CallCoachManager::CallCoachManager(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      accountNotice_(std::make_unique<meetings::MeetingPromptPanel>(clock())) {}

CallCoachManager::~CallCoachManager() {
    // A press touches these members up to its very end, so the tasks are shut down before the
    // buffer is closed and the members are destroyed.
    tasks_.shutdown();
    if (audioBuffer_) audioBuffer_->closeAndDelete();
}

Clock& CallCoachManager::clock() const {
    return services_.clock ? *services_.clock : Clock::system();
}

bool CallCoachManager::isAvailable() const {
    if (!services_.currentUser) return false;
    const auto user = services_.currentUser();
    return user && user->isAppEdition();
}

// The comparison covers the fields too: Preparing with a new label signals, a repeated Idle does
// not.
void CallCoachManager::setState(CoachState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

// False once the session was discarded or replaced, which tells a running press to leave the state
// and session_ alone.
bool CallCoachManager::isCurrent(const QUuid& sessionId) const {
    return session_ && session_->sessionId == sessionId;
}

// ---- the recording's calls ---------------------------------------------------

void CallCoachManager::beginSession(TranscriptionEngine engine, bool systemAudio) {
    if (audioBuffer_) {
        // A press still running keeps its own reference until its encoding ends.
        audioBuffer_->closeAndDelete();
        audioBuffer_.reset();
    }
    // A pending cleanup meant the buffer closed just above. Left set, it would make the end of an
    // old press dispose of the new session's buffer.
    bufferCleanupPending_ = false;
    Session session;
    session.sessionId = QUuid::createUuid();
    session.engine = engine;
    session.startedAt = clock().now();
    session.systemAudio = systemAudio;
    session_ = session;
    audioBuffer_ = services_.makeBuffer ? services_.makeBuffer(session.sessionId) : CoachAudioBuffer::create(session.sessionId);
    // The signals go out only after session_ and audioBuffer_ are in place, so a slot that reads
    // them sees the new recording.
    setState(CoachStates::Idle{});
    emit sessionChanged();
}

// While a press runs this only leaves a mark; EndOfPress calls it again once the press is over.
void CallCoachManager::disposeBuffer() {
    if (pressInFlight_) {
        bufferCleanupPending_ = true;
        return;
    }
    if (audioBuffer_) audioBuffer_->closeAndDelete();
    audioBuffer_.reset();
    bufferCleanupPending_ = false;
}

void CallCoachManager::recordingEnded() {
    if (session_) {
        // The session and its note stay, so finalizeHandoff still works and a later press opens
        // the chat instead of pushing again.
        session_->isRecording = false;
        emit sessionChanged();
    }
    disposeBuffer();
}

// Empty until a push has been written back into the session, and empty again after
// sessionDiscarded.
std::optional<CoachHandoff> CallCoachManager::finalizeHandoff() const {
    if (!session_ || !session_->note) return std::nullopt;
    return CoachHandoff{session_->externalId(), session_->note->url};
}

void CallCoachManager::sessionDiscarded() {
    // Cleared first, so a press that resumes later finds isCurrent false and cannot overwrite the
    // Idle state.
    session_.reset();
    setState(CoachStates::Idle{});
    emit sessionChanged();
    disposeBuffer();
}

// ---- presses -----------------------------------------------------------------

void CallCoachManager::showAccountNotice() {
    accountNotice_->show(meetings::MeetingPromptPanel::signInNotice(meetings::MeetingPromptPanel::SignInFeature::CallCoach),
                         std::nullopt, QString(), nullptr, nullptr, nullptr, [open = services_.openSignInPage] {
                             if (open) open();
                         });
}

// The account is checked before anything else, so the sign-in notice appears even without a
// session. A press without a session, or during another press, is dropped silently.
void CallCoachManager::coachPressed(QWidget* returnTo) {
    if (!isAvailable()) {
        showAccountNotice();
        return;
    }
    if (!session_ || pressInFlight_) return;
    if (!session_->isRecording) {
        if (session_->note) openNoteChat(*session_->note, returnTo);
        return;
    }
    // Set before the task starts: were it set afterwards, a press that ended at once would leave
    // the flag on and block the later ones.
    pressInFlight_ = true;
    tasks_.start("coach-press", [this, window = QPointer<QWidget>(returnTo)](std::stop_token stop) {
        return runPress(window, stop);
    });
}

void CallCoachManager::openChatIfAvailable(QWidget* returnTo) {
    if (session_ && session_->note) openNoteChat(*session_->note, returnTo);
}

void CallCoachManager::openNoteChat(const ZorvikPushedNote& note, QWidget* returnTo) {
    if (const auto assistant = assistant_.lock()) assistant->openConversation(targetOf(note), returnTo);
}

QCoro::Task<void> CallCoachManager::runPress(QPointer<QWidget> returnTo, std::stop_token stop) {
    // However the press ends, the next one may start and a buffer whose
    // recording ended meanwhile goes.
    struct EndOfPress {
        CallCoachManager* coach;
        ~EndOfPress() {
            // The flag has to drop first, since disposeBuffer only defers while it is set.
            coach->pressInFlight_ = false;
            if (coach->bufferCleanupPending_) coach->disposeBuffer();
        }
    } endOfPress{this};

    // The guard above already exists, so even this early return frees the next press.
    if (!session_) co_return;
    // Results are written back only into the session the press began with: a
    // press that spans the change to a new recording leaves the new one alone.
    const QUuid sessionId = session_->sessionId;
    setState(CoachStates::Preparing{kReading});
    try {
        QList<CoachLine> lines;
        if (session_->engine == TranscriptionEngine::Local)
            lines = co_await acquireLocalLines();
        else
            lines = co_await acquireCloudLines(*session_, stop);
        // Reached when there is neither enough new audio nor an earlier transcript, or when the
        // local snapshot is empty or not provided.
        if (lines.isEmpty()) {
            if (isCurrent(sessionId)) setState(CoachStates::Failed{QString::fromUtf8(kNeedsMoreAudio), std::nullopt});
            co_return;
        }
        // Goes with transcribedThroughFrame, which acquireCloudLines has already moved forward:
        // without these lines a failed push would leave a hole in the transcript that later
        // presses do not fill.
        if (isCurrent(sessionId)) session_->cachedLines = lines;
        if (!isCurrent(sessionId)) co_return;
        setState(CoachStates::Preparing{kSaving});
        // Copied after cachedLines is stored, because pushLiveNote renders the lines of this copy.
        const Session copy = *session_;
        // Judged by the note and before it is set, so a retry after a failed push still gets the
        // first prompt, not the update prompt.
        const bool firstPress = !copy.note;
        const ZorvikPushedNote note = co_await pushLiveNote(copy, stop);
        if (isCurrent(sessionId)) {
            session_->note = note;
            session_->lastNoteUpdateAt = clock().now();
            session_->pressCount += 1;
            emit sessionChanged();
        }
        // Done even when the session has been replaced meanwhile, because its note has been pushed
        // by then.
        Settings::addCoachedExternalId(copy.externalId());
        if (note.url)
            qCInfo(lcCoach, "coach note %s: %s", note.updated ? "updated" : "pushed",
                   qPrintable(note.url->toString(QUrl::FullyEncoded)));
        // A discarded or replaced session shows idle; its pushed note still gets its prompt.
        const bool current = isCurrent(sessionId);
        if (current) setState(CoachStates::Preparing{kAsking});
        sendPrompt(note, firstPress, returnTo.data());
        if (current) setState(CoachStates::Active{});
    } catch (const CancelledError&) {
        // Cancellation is handed on to the task's owner instead of being shown as a failure.
        throw;
    } catch (const CoachTranscriptionError& e) {
        if (isCurrent(sessionId)) setState(CoachStates::Failed{e.message(), e.code()});
    } catch (const ZorvikNotesError& e) {
        // Reported whether or not the session is still current, since the refusal concerns the
        // account and not the recording.
        if (e.kind() == ZorvikNotesError::Kind::RelinkRequired && services_.tokenRejected) services_.tokenRejected();
        if (isCurrent(sessionId)) setState(CoachStates::Failed{QString::fromUtf8(e.what()), std::nullopt});
    } catch (const std::exception& e) {
        if (isCurrent(sessionId)) setState(CoachStates::Failed{QString::fromUtf8(e.what()), std::nullopt});
    }
}

QCoro::Task<QList<CoachLine>> CallCoachManager::acquireLocalLines() {
    if (!services_.acquireLocalSnapshot) co_return QList<CoachLine>{};
    co_return co_await services_.acquireLocalSnapshot();
}

QCoro::Task<QList<CoachLine>> CallCoachManager::acquireCloudLines(Session copy, std::stop_token stop) {
    // This reference keeps the buffer object alive across the waits, even if beginSession drops
    // the member meanwhile.
    const std::shared_ptr<CoachAudioBuffer> buffer = audioBuffer_;
    if (!buffer) co_return copy.cachedLines;
    // With 960,000 frames transcribed and 1,440,000 in the buffer, 480,000 are new, or 30 s: too
    // few for an update press, which then pushes the cached lines again.
    const std::int64_t newFrames = buffer->totalFrames() - copy.transcribedThroughFrame;
    if (copy.pressCount > 0 && newFrames < kUpdatePressFrames) co_return copy.cachedLines;
    // A first press whose push failed after its transcription succeeded holds
    // those lines: a quick retry pushes them instead of waiting for more audio.
    if (copy.pressCount == 0 && newFrames < kFirstPressFrames) co_return copy.cachedLines;

    // The account's token and the call's audio go only to the service's own
    // hosts over TLS (plain http only to loopback, for tests).
    const QString server = services_.serverURL ? services_.serverURL() : Settings::serverURL();
    const auto endpoint = TranscriptionClient::transcribeURL(server);
    // Checked before the encoding and the token request, so a refused address costs neither.
    if (!endpoint || !TranscriptionClient::isAllowedEndpoint(*endpoint))
        throw TranscriptionClientError(TranscriptionClientError::kInvalidServerURL,
                                       QStringLiteral("The transcription server address is not a secure Zorvik "
                                                      "address. Check the server setting and try again."));

    setState(CoachStates::Preparing{QStringLiteral("Transcribing ") + LiveNoteDocument::minutesLabel(newFrames) +
                                    QStringLiteral(" of audio\u2026")});
    const CoachAudioBuffer::EncodedRange range = co_await buffer->encodeRange(copy.transcribedThroughFrame);
    // The upload file goes whatever the outcome.
    struct RemoveFile {
        QString path;
        ~RemoveFile() { QFile::remove(path); }
    } removeFile{range.url};

    if (!services_.validIdToken) throw std::runtime_error("Sign in to Zorvik first.");
    const QString token = co_await services_.validIdToken();
    std::optional<QString> provider;
    if (const auto user = services_.currentUser ? services_.currentUser() : std::nullopt)
        provider = authProviderRawValue(user->provider);
    const TranscribeResponse reply =
        co_await TranscriptionClient::transcribe(range.url, range.durationSec, server, token, provider, clock(), stop);
    // A reply marked successful but without segments fails too. The transcribed position has not
    // moved yet, so the next press sends the same audio again.
    if (!reply.success || !reply.segments)
        throw CoachTranscriptionError(reply.error.value_or(QStringLiteral("Transcription failed")), reply.code);

    if (reply.balance && services_.setCreditBalance) services_.setCreditBalance(*reply.balance);
    // Segment times count from the start of the uploaded range. After 960,000 transcribed frames
    // the offset is 60 s, and a segment at 2.5 s becomes a line at 62.5 s.
    const double offset = static_cast<double>(copy.transcribedThroughFrame) / 16000.0;
    QList<CoachLine> lines = copy.cachedLines;
    for (const TranscriptSegment& segment : *reply.segments) {
        const QString text = segment.text.trimmed();
        if (text.isEmpty()) continue;
        lines.append({segment.start + offset, text});
    }
    // Moves to the end of the encoded range, not to the buffer's current total, so audio that
    // arrived during the wait is left for the next press.
    if (isCurrent(copy.sessionId)) session_->transcribedThroughFrame = range.endFrame;
    // Stable, so lines with the same start keep the order in which they were added.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const CoachLine& a, const CoachLine& b) { return a.startSec < b.startSec; });
    co_return lines;
}

// Sends the whole document each time, not just the new lines. The title comes from the start of
// the session, so it does not move with the time of the press.
QCoro::Task<ZorvikPushedNote> CallCoachManager::pushLiveNote(Session copy, std::stop_token stop) {
    if (!services_.validIdToken) throw ZorvikNotesError::notLinked();
    const QString token = co_await services_.validIdToken();
    const QString title = LiveNoteDocument::liveTitle(copy.startedAt);
    const QString content = LiveNoteDocument::liveMarkdown(title, copy.cachedLines, copy.systemAudio, clock().now());
    ZorvikMeetingContext meeting;
    meeting.externalId = copy.externalId();
    meeting.title = title;
    co_return co_await ZorvikNotesClient::pushNote(token, title, content, {}, Settings::lastSelectedProjectId(),
                                                   std::nullopt, meeting, Settings::makeSyncedNotesPrivate(), true,
                                                   true, stop);
}

// The conversation opens before the prompt is looked at, so the user sees the thread even when
// nothing can be sent.
void CallCoachManager::sendPrompt(const ZorvikPushedNote& note, bool firstPress, QWidget* returnTo) {
    const auto assistant = assistant_.lock();
    if (!assistant) return;
    const AssistantConversationTarget target = targetOf(note);
    assistant->openConversation(target, returnTo);
    // The stored overrides are read at every press, after their one-time migration.
    const QString prompt = firstPress ? Settings::coachPromptOverride().value_or(Settings::builtInCoachPrompt())
                                      : Settings::coachUpdatePromptOverride().value_or(Settings::builtInCoachUpdatePrompt());
    const QString comment = prompt.trimmed();
    // value_or replaces only a missing override. One that holds just blanks ends here: the chat is
    // open but no message goes out.
    if (comment.isEmpty()) return;
    if (!assistant->isAvailable()) {
        assistant->showAccountNotice();
        return;
    }
    assistant->send(comment, target);
}

}  // namespace tz::coach

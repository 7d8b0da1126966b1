/*
 * Transcribes recorded files and live audio with the speech engine and labels the text by speaker.
 * Loading and unloading exclude each other through the gate, while file work and a finishing live
 * session are counted so that an unload waits for them. Live audio comes in through a
 * mutex-guarded inbox, moves to this object's thread by a queued call and is cut there into
 * windows of fixed length. Finishing a session transcribes the rest, reads the whole recording
 * back from the spool and attaches speakers to the collected results. Waiting is done by polling
 * the shared flags, so each path that sets one has to clear it.
 */
#include "transcription/ondevice/LocalTranscriber.h"

#include "audio/LiveAudioSpool.h"
#include "core/Log.h"
#include "core/MemoryFootprint.h"
#include "core/TempRoot.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

// The same category name as in SpeechModelStore.cpp, so one logging rule covers both.
TZ_LOGGING_CATEGORY(lcLocal, "local-transcriber")

namespace tz::ondevice {

namespace {
// Waits are polls.
const Seconds kGatePoll{0.025};
const Seconds kWindowPoll{0.020};
// The log text in loadRecognizer() spells this out as 900s; the two have to change together.
constexpr double kLoadWedgeSec = 900;

const QString kWaiting = QStringLiteral("Waiting for the active model operation\u2026");
const QString kLoading =
    QStringLiteral("Loading on-device model (about a minute) \u2014 you can already start transcribing\u2026");
const QString kDownloading = QStringLiteral("Downloading model\u2026");
const QString kPreparing = QStringLiteral("Preparing model \u2014 the first time can take a few minutes\u2026");
const QString kFinalizing = QStringLiteral("Finalizing\u2026");

// Spaces and tabs only: a line break is kept.
QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}
}  // namespace

// ---- errors ------------------------------------------------------------------------------------

const char* LocalTranscriberError::text(Code code) {
    switch (code) {
    case Code::notPrepared:
        return "On-device models are not ready";
    case Code::emptyAudio:
        return "The recording contained no audio";
    case Code::modelNotInstalled:
        return "The on-device transcription model isn't downloaded yet. Open Tavi's settings and tap Download, "
               "then transcribe again.";
    case Code::modelLoadFailed:
        return "The on-device model couldn't load \u2014 this computer may be short of memory. Restart Tavi and try again, or switch to the Cloud engine in "
               "Settings to transcribe this recording.";
    }
    return "";
}

LocalTranscriberError::LocalTranscriberError(Code code) : std::runtime_error(text(code)), code_(code) {}

// ---- per-session live state --------------------------------------------------------------------

struct LocalTranscriber::LiveSession {
    QUuid id = QUuid::createUuid();
    std::optional<QString> forcedLanguage;
    // True while the session takes audio. Once false, receiveAudio() drops chunks and
    // drainWindows() cuts no further window.
    bool streaming = false;
    // Set while a window or a snapshot is with the engine. It keeps the two from overlapping, and
    // whoever ends the session through unload(), finishLive() or discardLive() polls it first.
    bool processingWindow = false;
    // Audio received but not yet cut into a window; it also collects what arrives while the models
    // still load.
    std::vector<float> tail;
    // Position of the first sample of `tail`, counted from the start of the session. It has to
    // advance by as many samples as are taken from `tail`, or later times shift.
    std::size_t windowStartSample = 0;
    // One entry for each transcribed window that gave a result, with times already counted from
    // the start of the session.
    std::vector<RecognitionResult> results;
    // The language of the first result; later windows do not change it.
    std::optional<QString> language;
    // Made before the session takes audio; then written, read and closed on the serial queue only.
    std::unique_ptr<LiveAudioSpool> spool;
};

// Counts model work that an unload must wait for.
class LocalTranscriber::ModelUse {
public:
    // Counts for as long as the object lives, so an exception or a cancelled coroutine gives its
    // use back too. Copying is deleted because a copy would lower the count without having raised
    // it.
    explicit ModelUse(int& users) : users_(users) { ++users_; }
    ~ModelUse() { --users_; }
    ModelUse(const ModelUse&) = delete;
    ModelUse& operator=(const ModelUse&) = delete;

private:
    int& users_;
};

LocalTranscriber::LocalTranscriber(std::shared_ptr<SpeechEngine> engine, ModelFiles files, Clock& clock)
    : engine_(std::move(engine)), files_(std::move(files)), clock_(clock) {}

LocalTranscriber::~LocalTranscriber() {
    // Tasks end first, so that no window still works on the session while it is cleared. Then the
    // inbox closes to new audio. The drain comes last because resetLiveState() posts the closing
    // of the spool to that queue.
    tasks_.shutdown();
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.reset();
    }
    if (live_) resetLiveState(live_);
    queue_.drain();
}

void LocalTranscriber::setRecognitionTuningForTesting(std::function<void(RecognitionOptions&)> tune) {
    tune_ = std::move(tune);
}

// ---- models ------------------------------------------------------------------------------------

bool LocalTranscriber::isModelInstalled() const {
    // Without a callback the model counts as not installed.
    return files_.isInstalled && files_.isInstalled();
}

std::vector<QString> LocalTranscriber::whisperComputePlan(bool /*preferAccelerator*/) {
    // The recognizer's build has its CPU back end only; a GPU plan joins here when one is built.
    return {QStringLiteral("CPU")};
}

// Waits for its turn at the gate, then loads whatever is missing. Each pass of the loop does the
// first open step: recognizer, then diarizer, then marker. From nothing loaded that takes three
// passes. If the diarizer fails, the recognizer stays loaded and the next call resumes at the
// diarizer.
QCoro::Task<void> LocalTranscriber::prepare(ProgressCallback onProgress) {
    auto report = [&onProgress](std::optional<double> fraction, const QString& label) {
        if (onProgress) onProgress(fraction, label);
    };
    // Loaded models are handed out only while no operation holds them: never while they are released.
    if (recognizer_ && diarizer_ && !gate_.operation) co_return;
    if (gate_.operation) {
        report(std::nullopt, kWaiting);
        while (gate_.operation.has_value()) co_await clock_.sleep(kGatePoll, tasks_.token());
        // The operation waited for may have been another prepare() that loaded both. After an
        // unload the flags are false and loading goes on below.
        if (recognizer_ && diarizer_) co_return;
    }
    // Nothing suspends between seeing the gate free and taking it, so two waiting calls cannot
    // both get through.
    gate_.operation = LocalModelTransitionGate::Operation::prepare;
    // Frees the gate on return, failure and cancellation alike; a gate left taken would keep later
    // calls polling.
    struct Release {
        LocalModelTransitionGate& gate;
        ~Release() {
            if (gate.operation == LocalModelTransitionGate::Operation::prepare) gate.operation.reset();
        }
    } release{gate_};

    if (files_.modelsFolder) QDir().mkpath(files_.modelsFolder());
    for (;;) {
        if (!recognizer_) {
            if (isModelInstalled()) {
                report(std::nullopt, kLoading);
            } else {
                report(0.0, kDownloading);
                if (!files_.download) throw LocalTranscriberError(LocalTranscriberError::Code::modelNotInstalled);
                // Captures the callback by value, so it does not depend on this frame's `report`,
                // which holds only a reference.
                std::function<void(double)> progress = [onProgress](double fraction) {
                    if (onProgress) onProgress(fraction, kDownloading);
                };
                co_await files_.download(std::move(progress));
                report(std::nullopt, kPreparing);
            }
            co_await loadRecognizer();
            recognizer_ = true;
        } else if (!diarizer_) {
            report(std::nullopt, kFinalizing);
            try {
                co_await engine_->createDiarizer();
            } catch (const CancelledError&) {
                // Cancellation passes through unchanged; other failures become modelLoadFailed,
                // with the cause kept in the log only.
                throw;
            } catch (const std::exception& e) {
                qCCritical(lcLocal, "Diarization model load failed (%s)", e.what());
                throw LocalTranscriberError(LocalTranscriberError::Code::modelLoadFailed);
            }
            diarizer_ = true;
        } else {
            // The marker is written only here, with both models loaded, so a file that was merely
            // downloaded does not get one. A marker that can't be written does not fail the call.
            if (files_.readyMarkerPath) {
                QFile marker(files_.readyMarkerPath());
                if (marker.open(QIODevice::WriteOnly)) marker.close();
            }
            qCInfo(lcLocal, "On-device models ready");
            co_return;
        }
    }
}

// Tries the plans in order and returns at the first that loads; an error moves on to the next, and
// after the last one modelLoadFailed is thrown. With the single plan "CPU", one failure is final.
// Cancellation ends the loop at once.
QCoro::Task<void> LocalTranscriber::loadRecognizer() {
    const bool forceGPU = UserDefaults::shared().typedBool(QStringLiteral("localComputeForceGPU")).value_or(false);
    const std::vector<QString> plans = whisperComputePlan(!forceGPU);
    if (plans.empty()) throw LocalTranscriberError(LocalTranscriberError::Code::modelLoadFailed);
    const QString modelPath = files_.modelFilePath ? files_.modelFilePath() : QString();
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const QString& label = plans[i];
        qCInfo(lcLocal, "Loading on-device model on %s", qUtf8Printable(label));
        QElapsedTimer elapsed;
        elapsed.start();
        // A load that hangs is only reported: the engine's own limit ends it.
        TimerHandle watchdog = clock_.singleShot(Seconds(kLoadWedgeSec), [label] {
            qCCritical(lcLocal,
                       "on-device model load (%s) still running after 900s — possibly wedged; audio keeps buffering",
                       qUtf8Printable(label));
        });
        try {
            co_await engine_->createRecognizer(modelPath, label);
            watchdog.cancel();
            // Whole seconds, rounded down: 61500 ms are logged as 61s.
            qCInfo(lcLocal, "On-device model loaded on %s in %llds", qUtf8Printable(label),
                   static_cast<long long>(elapsed.elapsed() / 1000));
            co_return;
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            watchdog.cancel();
            qCCritical(lcLocal, "%s model load failed (%s)%s", qUtf8Printable(label), e.what(),
                      i + 1 < plans.size() ? " — trying next compute unit" : "");
        }
    }
    throw LocalTranscriberError(LocalTranscriberError::Code::modelLoadFailed);
}

// Ends a live session without a transcript, then releases both models. The gate is taken before
// waiting for running work, not after: otherwise new work could keep starting and the count might
// not reach zero.
QCoro::Task<void> LocalTranscriber::unload() {
    if (auto session = live_) {
        // Both steps stop the supply: no further window is cut, and appendMixedAudio() no longer
        // finds the session. A window already running is not counted in modelUsers_, so the loop
        // below waits for it by its own flag.
        session->streaming = false;
        {
            std::lock_guard lock(inboxMutex_);
            if (inbox_ == session) inbox_.reset();
        }
        while (session->processingWindow) co_await clock_.sleep(kWindowPoll, tasks_.token());
        resetLiveState(session);
        // A new session may have taken its place during the wait; that one is left alone.
        if (live_ == session) live_.reset();
    }
    // With nothing loaded the gate is not needed. This returns even while a prepare() is still
    // under way, which deleteModels() has to allow for.
    if (!recognizer_ && !diarizer_) co_return;
    while (gate_.operation.has_value()) co_await clock_.sleep(kGatePoll, tasks_.token());
    // Asked again because another unload may have finished during the wait.
    if (!recognizer_ && !diarizer_) co_return;
    gate_.operation = LocalModelTransitionGate::Operation::unload;
    struct Release {
        LocalModelTransitionGate& gate;
        ~Release() {
            if (gate.operation == LocalModelTransitionGate::Operation::unload) gate.operation.reset();
        }
    } release{gate_};
    // Work that already holds the models (a file, a finishing live session) ends first.
    while (modelUsers_ > 0) co_await clock_.sleep(kWindowPoll, tasks_.token());

    // Measured on both sides of the release, so that the log shows how much memory it gave back.
    const auto before = MemoryFootprint::currentBytes();
    if (recognizer_) co_await engine_->unloadRecognizer();
    if (diarizer_) co_await engine_->unloadDiarizer();
    recognizer_ = false;
    diarizer_ = false;
    const auto after = MemoryFootprint::currentBytes();
    qCInfo(lcLocal, "On-device models unloaded — footprint %s → %s (%s)",
           qUtf8Printable(MemoryFootprint::format(before)), qUtf8Printable(MemoryFootprint::format(after)),
           qUtf8Printable(MemoryFootprint::signedDifference(before, after)));
}

// Unloads, then deletes the models folder. One unload is not enough: during a first download no
// model is loaded yet, so unload() returns at once while prepare() goes on.
QCoro::Task<void> LocalTranscriber::deleteModels() {
    co_await unload();
    // A download or load under way ends before its files go.
    while (gate_.operation.has_value() || modelUsers_ > 0) co_await clock_.sleep(kGatePoll, tasks_.token());
    // The operation waited for may have been a prepare() that has just loaded the models.
    if (recognizer_ || diarizer_) co_await unload();
    if (files_.modelsFolder) {
        const QString folder = files_.modelsFolder();
        // QDir takes an empty path as the current directory, which would then be the one deleted.
        if (!folder.isEmpty()) QDir(folder).removeRecursively();
    }
}

// ---- files -------------------------------------------------------------------------------------

RecognitionOptions LocalTranscriber::recognitionOptions(const std::optional<QString>& language) {
    RecognitionOptions options;
    options.language = language;
    // Detection runs exactly when no language was asked for.
    options.detectLanguage = !language.has_value();
    return options;
}

RecognitionOptions LocalTranscriber::optionsFor(const std::optional<QString>& language) const {
    RecognitionOptions options = recognitionOptions(language);
    // Runs last, so a test's tuning overrides the values set above.
    if (tune_) tune_(options);
    return options;
}

DiarizationOptions LocalTranscriber::diarizationOptions() {
    return DiarizationOptions{};
}

QCoro::Task<LocalTranscript> LocalTranscriber::transcribeFile(QString filePath, std::optional<QString> language) {
    co_return co_await transcribeFile(std::move(filePath), std::move(language), nullptr);
}

// Loads the models if needed, decodes the file once and passes the same samples to recognition and
// then to diarization. Attaching speakers joins the two results. Unlike finishLive(), it goes on
// to diarization even when no text was recognized.
QCoro::Task<LocalTranscript> LocalTranscriber::transcribeFile(QString filePath, std::optional<QString> language,
                                                              StageCallback onStage) {
    // Checked first because prepare() would otherwise go on to download the model.
    if (!isModelInstalled()) throw LocalTranscriberError(LocalTranscriberError::Code::modelNotInstalled);
    co_await prepare(nullptr);
    if (!recognizer_ || !diarizer_) throw LocalTranscriberError(LocalTranscriberError::Code::notPrepared);
    // From here to the end of the call an unload waits, so the models stay loaded across the
    // engine calls below.
    ModelUse use(modelUsers_);
    Samples samples = co_await engine_->loadAudio(filePath);
    if (!samples || samples->empty()) throw LocalTranscriberError(LocalTranscriberError::Code::emptyAudio);
    if (onStage) onStage(Stage::transcribing);
    RecognitionOptions options = optionsFor(language);
    std::vector<RecognitionResult> results = co_await engine_->transcribe(samples, std::move(options));
    // The first result decides. Without results it is the language asked for, and without that
    // "unknown".
    QString code = !results.empty() ? results.front().language : language.value_or(QStringLiteral("unknown"));
    if (onStage) onStage(Stage::diarizing);
    Diarization diarization = co_await engine_->diarize(samples, diarizationOptions());
    SpeakerSegmentLists lists =
        co_await engine_->attachSpeakers(std::move(diarization), results, kBetweenWordThreshold);
    LocalTranscript transcript;
    transcript.segments = buildSegments(lists);
    transcript.languageCode = code;
    co_return transcript;
}

// Orders the pieces by start time, gives each a speaker label and joins neighbours of the same
// speaker into one segment.
Transcript LocalTranscriber::buildSegments(const SpeakerSegmentLists& lists) {
    // Pointers into `lists`, so sorting moves no texts. Pieces of spaces and tabs alone are left
    // out here and so neither take a speaker number nor bridge a gap.
    std::vector<const SpeakerSegment*> pieces;
    for (const auto& list : lists)
        for (const auto& piece : list)
            if (!trimBlanks(piece.text).isEmpty()) pieces.push_back(&piece);
    // Stable, so pieces with the same start keep the order of the lists.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const SpeakerSegment* a, const SpeakerSegment* b) { return a->start < b->start; });

    struct Building {
        QString speaker;
        float start;
        float end;
        QString text;
    };
    Transcript out;
    std::optional<Building> building;
    QHash<int, QString> labels;
    // A piece with no speaker or with several takes the label of the piece before it. This start
    // value serves such pieces at the very beginning.
    QString current = QStringLiteral("Speaker 1");
    auto emitBuilt = [&out](const Building& b) {
        out.append(TranscriptSegment{b.speaker, static_cast<double>(b.start), static_cast<double>(b.end),
                                     trimBlanks(b.text)});
    };
    for (const SpeakerSegment* piece : pieces) {
        // Labels are numbered by first appearance and not by id: the ids 3, 0, 3 become "Speaker
        // 1", "Speaker 2", "Speaker 1".
        if (piece->speakers.size() == 1) {
            const int id = piece->speakers.front();
            auto it = labels.find(id);
            if (it == labels.end())
                it = labels.insert(id, QStringLiteral("Speaker %1").arg(labels.size() + 1));
            current = it.value();
        }
        // Overlapping pieces give a negative gap and so count as close. A segment ending at 2.0
        // followed by a piece starting at 2.5 gives 0.5, which joins them if kMergeGapSec is at
        // least that.
        const float gap = building ? piece->start - building->end : 0.0f;
        if (building && building->speaker == current && gap <= static_cast<float>(kMergeGapSec)) {
            // Joined without a separator: the blanks between words have to come with the pieces,
            // and emitBuilt() trims only the outer ends.
            building->text += piece->text;
            building->end = piece->end;
            continue;
        }
        if (building) emitBuilt(*building);
        building = Building{current, piece->start, piece->end, piece->text};
    }
    // The loop emits a segment only when the next one starts, so the last is still open here.
    if (building) emitBuilt(*building);
    out.removeIf([](const TranscriptSegment& s) { return s.text.isEmpty(); });
    return out;
}

// ---- live --------------------------------------------------------------------------------------

QCoro::Task<void> LocalTranscriber::beginLive(std::optional<QString> language) {
    if (!isModelInstalled()) throw LocalTranscriberError(LocalTranscriberError::Code::modelNotInstalled);
    // One live transcription at a time: whatever an earlier one left goes.
    if (auto old = std::exchange(live_, nullptr)) {
        old->streaming = false;
        resetLiveState(old);
    }
    auto session = std::make_shared<LiveSession>();
    session->forcedLanguage = language;
    try {
        session->spool = LiveAudioSpool::create(session->id, TempRoot::path());
    } catch (const std::exception& e) {
        // Not fatal: windows are still transcribed, but without a spool finishLive() has no audio
        // to diarize and returns no segments.
        qCWarning(lcLocal, "no live spool: %s", e.what());
    }
    session->streaming = true;
    live_ = session;
    {
        std::lock_guard lock(inboxMutex_);
        // live_ is read without the lock, whereas inbox_ is the copy appendMixedAudio() reads
        // under it. Both have to be set for audio to reach the session.
        inbox_ = session;
    }
    MemoryFootprint::log(QStringLiteral("localTranscriber.beginLive"));
    try {
        co_await prepare(nullptr);
    } catch (...) {
        session->streaming = false;
        // While prepare() ran, another call may have ended or replaced this session. It is cleaned
        // up here only if it is still the current one.
        if (live_ == session) {
            {
                std::lock_guard lock(inboxMutex_);
                if (inbox_ == session) inbox_.reset();
            }
            resetLiveState(session);
            live_.reset();
        }
        throw;
    }
}

void LocalTranscriber::appendMixedAudio(const std::vector<float>& chunk) {
    std::shared_ptr<LiveSession> session;
    {
        // The lock covers only the copying of the pointer, so a caller delivering audio is not
        // held up by the work that follows.
        std::lock_guard lock(inboxMutex_);
        session = inbox_;
    }
    if (!session || chunk.empty()) return;
    if (session->spool) session->spool->append(chunk);
    // Queued, so the chunk is handled later on this object's thread, where `tail` is changed. The
    // session travels with it because a different one may be current by then.
    QMetaObject::invokeMethod(
        this, [this, session, chunk] { receiveAudio(session, chunk); }, Qt::QueuedConnection);
}

void LocalTranscriber::receiveAudio(std::shared_ptr<LiveSession> session, std::vector<float> chunk) {
    // Drops chunks that were queued before their session ended or was replaced.
    if (!session->streaming || live_ != session) return;
    session->tail.insert(session->tail.end(), chunk.begin(), chunk.end());
    // Started for each chunk; it returns at once when a drain is already running or less than a
    // window has collected.
    tasks_.start("live window", [this, session](std::stop_token) { return drainWindows(session); });
}

// Transcribes full windows one after the other until less than one is left. With 2.5 windows in
// `tail` at position 0, it sends those starting at 0 and at kWindowSamples, and leaves half a
// window with windowStartSample at twice kWindowSamples.
QCoro::Task<void> LocalTranscriber::drainWindows(std::shared_ptr<LiveSession> session) {
    if (!session->streaming || session->processingWindow || !recognizer_ ||
        gate_.operation == LocalModelTransitionGate::Operation::unload)
        co_return;
    session->processingWindow = true;
    while (session->streaming && session->tail.size() >= kWindowSamples) {
        std::vector<float> window(session->tail.begin(), session->tail.begin() + kWindowSamples);
        session->tail.erase(session->tail.begin(), session->tail.begin() + kWindowSamples);
        // The window is taken out and the position moved before the engine is awaited. Audio that
        // arrives meanwhile is appended behind, and `tail` still begins at windowStartSample.
        const std::size_t start = session->windowStartSample;
        session->windowStartSample += kWindowSamples;
        std::optional<RecognitionResult> result;
        try {
            result = co_await transcribeSlice(std::move(window), start, session->forcedLanguage);
        } catch (const CancelledError&) {
            // Cleared here as well, or those who poll the flag would wait without end.
            session->processingWindow = false;
            throw;
        } catch (const std::exception& e) {
            // The window's text is lost, but the session goes on and later times stay right
            // because the position has already advanced.
            qCWarning(lcLocal, "a live window was not transcribed: %s", e.what());
        }
        if (result) {
            if (!session->language) session->language = result->language;
            session->results.push_back(std::move(*result));
        }
    }
    session->processingWindow = false;
}

// Transcribes one piece of the session and shifts its times from the start of the piece to the
// start of the session. Only the first result is used; none gives nullopt.
QCoro::Task<std::optional<RecognitionResult>> LocalTranscriber::transcribeSlice(std::vector<float> samples,
                                                                                std::size_t startSample,
                                                                                std::optional<QString> language) {
    auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
    RecognitionOptions options = optionsFor(language);
    std::vector<RecognitionResult> results = co_await engine_->transcribe(std::move(shared), std::move(options));
    if (results.empty()) co_return std::nullopt;
    RecognitionResult result = std::move(results.front());
    // Samples to seconds: a slice starting at ten times kSampleRate gets 10 s added, so a word at
    // 1.5 becomes 11.5.
    const float offset = static_cast<float>(startSample) / static_cast<float>(kSampleRate);
    for (auto& segment : result.segments) {
        segment.start += offset;
        segment.end += offset;
        // Word times are optional, but where present they need the same shift as their segment.
        if (segment.words)
            for (auto& word : *segment.words) {
                word.start += offset;
                word.end += offset;
            }
    }
    co_return result;
}

QCoro::Task<LocalTranscript> LocalTranscriber::finishLive() {
    co_return co_await finishLive(nullptr);
}

// Ends the current session and returns its transcript. The texts come from the windows already
// transcribed plus the rest of `tail`; the speakers come from one pass over the whole recording. A
// missing session, model, text or recording gives a transcript without segments, not an error.
QCoro::Task<LocalTranscript> LocalTranscriber::finishLive(StageCallback onStage) {
    // The session is this call's from here on: a recording started meanwhile gets a new one.
    std::shared_ptr<LiveSession> session = std::exchange(live_, nullptr);
    {
        std::lock_guard lock(inboxMutex_);
        if (inbox_ == session) inbox_.reset();
    }
    if (!session) {
        LocalTranscript none;
        none.languageCode = QStringLiteral("unknown");
        co_return none;
    }
    session->streaming = false;
    if (!recognizer_ || !diarizer_ || gate_.operation == LocalModelTransitionGate::Operation::unload)
        co_return endSession(session, Transcript());
    // Nothing suspends between the model check above and this count, so an unload that starts
    // later waits for this call.
    ModelUse use(modelUsers_);
    while (session->processingWindow) co_await clock_.sleep(kWindowPoll, tasks_.token());
    if (!session->tail.empty()) {
        // What is left goes as one slice, whatever its length. The position moves on by the real
        // size, not by a full window.
        std::vector<float> tail = std::exchange(session->tail, {});
        const std::size_t start = session->windowStartSample;
        session->windowStartSample += tail.size();
        try {
            if (auto result = co_await transcribeSlice(std::move(tail), start, session->forcedLanguage)) {
                if (!session->language) session->language = result->language;
                session->results.push_back(std::move(*result));
            }
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            // The earlier windows are still worth returning, so a failure here costs only the last
            // piece.
            qCWarning(lcLocal, "the last live window was not transcribed: %s", e.what());
        }
    }
    // Without text there is nothing to attach speakers to, so reading the spool and diarizing are
    // skipped.
    if (session->results.empty()) co_return endSession(session, Transcript());

    std::function<std::optional<std::vector<float>>()> readSpool = [session]() -> std::optional<std::vector<float>> {
        if (!session->spool) return std::nullopt;
        return session->spool->readAll(kSpoolReadCap);
    };
    // Runs on the queue that also closes the spool, so the read cannot overlap the closing.
    std::optional<std::vector<float>> mix = co_await queue_.run(std::move(readSpool), tasks_.token());
    if (!mix || mix->empty()) {
        qCInfo(lcLocal, "Live mix unavailable for diarization — falling back to the recorded file");
        co_return endSession(session, Transcript());
    }
    if (onStage) onStage(Stage::diarizing);
    SpeakerSegmentLists lists;
    try {
        // Moves the samples instead of copying them, as a whole recording held twice would cost
        // much memory.
        Samples samples = std::make_shared<const std::vector<float>>(std::move(*mix));
        mix.reset();
        Diarization diarization = co_await engine_->diarize(std::move(samples), diarizationOptions());
        // The worker attaches the speakers: it too can fail, and the session's spool must still go.
        lists = co_await engine_->attachSpeakers(std::move(diarization), session->results, kBetweenWordThreshold);
    } catch (...) {
        // Called for its cleanup alone; the transcript it returns is dropped and the error goes on
        // to the caller.
        endSession(session, Transcript());
        throw;
    }
    co_return endSession(session, buildSegments(lists));
}

LocalTranscript LocalTranscriber::endSession(const std::shared_ptr<LiveSession>& session, Transcript segments) {
    LocalTranscript transcript;
    transcript.segments = std::move(segments);
    // Read before resetLiveState(), which clears the language.
    transcript.languageCode = session->language.value_or(QStringLiteral("unknown"));
    resetLiveState(session);
    MemoryFootprint::log(QStringLiteral("localTranscriber.finishLive.released"));
    return transcript;
}

// Returns the lines so far without ending the session. To the finished windows it adds a
// provisional reading of the audio still in `tail`.
QCoro::Task<std::vector<LiveTranscriptLine>> LocalTranscriber::liveTranscriptSnapshot() {
    const std::shared_ptr<LiveSession> session = live_;
    if (!session) co_return std::vector<LiveTranscriptLine>();
    while (session->processingWindow) co_await clock_.sleep(kWindowPoll, tasks_.token());
    // Taken after the wait, so that a window which was just running is included.
    std::vector<LiveTranscriptLine> lines = flattenLines(session->results);
    if (session->streaming && recognizer_ &&
        gate_.operation != LocalModelTransitionGate::Operation::unload && session->tail.size() >= kSnapshotTailMinimum) {
        // Keeps drainWindows() off while the tail is with the engine. Otherwise the same audio
        // could be cut into a window and change `results` in between.
        session->processingWindow = true;
        try {
            // Passes a copy and leaves `tail` and the position alone. The result goes into the
            // returned lines only, since the same audio is transcribed again later as part of its
            // window.
            if (auto result = co_await transcribeSlice(session->tail, session->windowStartSample, session->forcedLanguage)) {
                const auto more = flattenLines({*result});
                lines.insert(lines.end(), more.begin(), more.end());
            }
        } catch (const CancelledError&) {
            session->processingWindow = false;
            throw;
        } catch (const std::exception& e) {
            qCWarning(lcLocal, "the live tail was not transcribed for the snapshot: %s", e.what());
        }
        session->processingWindow = false;
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LiveTranscriptLine& a, const LiveTranscriptLine& b) { return a.startSec < b.startSec; });
    co_return lines;
}

// Ends the session without a transcript and waits for a running window before clearing what that
// window still writes to.
QCoro::Task<void> LocalTranscriber::discardLive() {
    const std::shared_ptr<LiveSession> session = live_;
    if (!session) co_return;
    session->streaming = false;
    {
        std::lock_guard lock(inboxMutex_);
        if (inbox_ == session) inbox_.reset();
    }
    while (session->processingWindow) co_await clock_.sleep(kWindowPoll, tasks_.token());
    resetLiveState(session);
    if (live_ == session) live_.reset();
    MemoryFootprint::log(QStringLiteral("localTranscriber.discardLive"));
}

void LocalTranscriber::resetLiveState(const std::shared_ptr<LiveSession>& session) {
    session->tail.clear();
    // clear() keeps the capacity; this asks for the memory back.
    session->tail.shrink_to_fit();
    session->windowStartSample = 0;
    session->results.clear();
    session->language.reset();
    session->forcedLanguage.reset();
    // The spool is the queue's: it is closed there, after the audio already handed to it.
    queue_.post([session] {
        // The captured pointer keeps the session alive until this has run. A second reset of the
        // same session finds no spool and does nothing.
        if (session->spool) session->spool->closeAndDelete();
        session->spool.reset();
    });
}

std::vector<LiveTranscriptLine> LocalTranscriber::flattenLines(const std::vector<RecognitionResult>& results) {
    // Matches markers such as "<|en|>", so "<|en|> Hello" becomes "Hello" after trimming. A
    // segment made of markers alone ends up empty and gives no line.
    static const QRegularExpression special(QStringLiteral("<\\|[^|]*\\|>"));
    std::vector<LiveTranscriptLine> lines;
    for (const auto& result : results)
        for (const auto& segment : result.segments) {
            QString text = segment.text;
            text.remove(special);
            text = text.trimmed();
            if (!text.isEmpty()) lines.push_back({static_cast<double>(segment.start), text});
        }
    return lines;
}

}  // namespace tz::ondevice

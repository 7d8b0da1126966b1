/*
 * Runs speech recognition and diarization in a separate worker process, reached over its standard
 * input and output. A call takes the turn, has ensureWorker() start the process and reload the
 * model where needed, then awaits exchange(), which writes one framed request and waits on a gate.
 * onOutput(), onWorkerGone() or the reply timer settles that gate, and the reply is checked field
 * by field before it becomes a result. The turn is essential: there is a single slot for the
 * pending request, the samples being sent and the model state.
 */
#include "transcription/ondevice/SpeechWorkerEngine.h"

#include "audio/AudioDecoder.h"
#include "core/Log.h"
#include "speech-worker/WorkerProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <cstring>

TZ_LOGGING_CATEGORY(lcSpeechWorker, "local-transcriber")

namespace tz::ondevice {

namespace {
// Both the size of one slice and the level of unsent bytes at which writeMore() pauses. 4 MiB is
// 1,048,576 floats, about 65.5 s of audio at 16 kHz, so a 30 s window (1,920,000 bytes) goes out
// in one slice.
constexpr qint64 kWriteChunk = 4 * 1024 * 1024;

// Absent words and an empty list both become []; resultsFromJson() reads [] back as absent.
QJsonArray wordsJson(const std::optional<std::vector<WordTiming>>& words) {
    QJsonArray out;
    if (words)
        for (const auto& w : *words) out.append(QJsonArray{w.text, w.start, w.end});
    return out;
}

QJsonObject segmentJson(const RecognizedSegment& s) {
    return QJsonObject{{"start", s.start}, {"end", s.end}, {"text", s.text}, {"words", wordsJson(s.words)}};
}

QJsonObject loadRequest(const QString& model) {
    return QJsonObject{{"command", "load"}, {"model", model}};
}

QJsonObject unloadRequest() {
    return QJsonObject{{"command", "unload"}};
}

QJsonObject transcribeRequest(const QJsonObject& options) {
    return QJsonObject{{"command", "transcribe"}, {"options", options}};
}

// Absent options are left out of the JSON instead of being sent as a default, so the diarizer can
// tell that the choice is its own.
QJsonObject diarizeRequest(const DiarizationOptions& options) {
    QJsonObject o{{"exclusiveReconciliation", options.exclusiveReconciliation}};
    if (options.numberOfSpeakers) o.insert(QStringLiteral("numberOfSpeakers"), *options.numberOfSpeakers);
    if (options.minActiveOffset) o.insert(QStringLiteral("minActiveOffset"), *options.minActiveOffset);
    if (options.clusterDistanceThreshold)
        o.insert(QStringLiteral("clusterDistanceThreshold"), *options.clusterDistanceThreshold);
    if (options.minClusterSize) o.insert(QStringLiteral("minClusterSize"), *options.minClusterSize);
    return QJsonObject{{"command", "diarize"}, {"options", o}};
}

// The segments of all results go into one flat list, in order, and the reply is expected to have
// one list per segment. Two results with 3 and 2 segments give 5 entries, and the borders between
// the results are not sent.
QJsonObject attachRequest(const Diarization& diarization, const std::vector<RecognitionResult>& results,
                          float threshold) {
    QJsonArray turns;
    for (const auto& t : diarization.turns) turns.append(QJsonArray{t.start, t.end, t.speaker});
    QJsonArray segments;
    for (const auto& r : results)
        for (const auto& s : r.segments) segments.append(segmentJson(s));
    return QJsonObject{{"command", "attach"}, {"turns", turns}, {"segments", segments}, {"threshold", threshold}};
}

// Reading a reply: every field must be there with its type, else the reply is a
// failure of the worker (never an empty result).
[[noreturn]] void unreadable(const char* what) {
    qCWarning(lcSpeechWorker, "unreadable reply from the speech worker (%s)", what);
    throw SpeechEngineError(SpeechWorkerEngine::kUnreadableMessage);
}

QJsonArray array(const QJsonValue& v, const char* what) {
    if (!v.isArray()) unreadable(what);
    return v.toArray();
}

QJsonObject object(const QJsonValue& v, const char* what) {
    if (!v.isObject()) unreadable(what);
    return v.toObject();
}

// A missing key reads as an undefined value and fails here too, so it never passes for 0.
float number(const QJsonValue& v, const char* what) {
    if (!v.isDouble()) unreadable(what);
    return static_cast<float>(v.toDouble());
}

// toInt() gives 0 for a fraction or a value outside int, so comparing it with the double rejects
// both: 2.0 passes as 2, while 1.5 and 3000000000 are compared with 0 and fail.
int integer(const QJsonValue& v, const char* what) {
    if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInt())) unreadable(what);
    return v.toInt();
}

QString string(const QJsonValue& v, const char* what) {
    if (!v.isString()) unreadable(what);
    return v.toString();
}

Diarization diarizationFromJson(const QJsonObject& reply) {
    Diarization diarization;
    for (const auto& t : array(reply.value(QStringLiteral("turns")), "turns")) {
        const QJsonArray a = array(t, "turn");
        if (a.size() != 3) unreadable("turn");
        diarization.turns.push_back({number(a.at(0), "turn start"), number(a.at(1), "turn end"),
                                     integer(a.at(2), "turn speaker")});
    }
    return diarization;
}

// An empty speakers array is valid and means that no speaker matched; a missing one makes the
// whole reply unreadable.
SpeakerSegmentLists speakerSegmentsFromJson(const QJsonObject& reply) {
    SpeakerSegmentLists lists;
    for (const auto& l : array(reply.value(QStringLiteral("speakerSegments")), "speakerSegments")) {
        std::vector<SpeakerSegment> list;
        for (const auto& p : array(l, "speaker segment list")) {
            const QJsonObject o = object(p, "speaker segment");
            SpeakerSegment piece;
            piece.start = number(o.value(QStringLiteral("start")), "speaker segment start");
            piece.end = number(o.value(QStringLiteral("end")), "speaker segment end");
            for (const auto& id : array(o.value(QStringLiteral("speakers")), "speakers"))
                piece.speakers.push_back(integer(id, "speaker"));
            piece.text = string(o.value(QStringLiteral("text")), "speaker segment text");
            list.push_back(std::move(piece));
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

// Builds the head of a request: a 4-byte length in the machine's own byte order, then that many
// bytes of JSON. The length leaves out the audio, which follows as raw floats and is announced by
// the "samples" count: 16000 samples mean 64000 more bytes. Without samples the key is absent and
// nothing follows.
QByteArray frameOf(QJsonObject header, qint64 id, const Samples& samples) {
    header.insert(QStringLiteral("id"), static_cast<double>(id));
    if (samples) header.insert(QStringLiteral("samples"), static_cast<double>(samples->size()));
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    const auto size = static_cast<std::uint32_t>(json.size());
    QByteArray frame(reinterpret_cast<const char*>(&size), sizeof size);
    frame.append(json);
    return frame;
}
}  // namespace

// Holding one keeps the engine to one caller; the next caller goes on when it is dropped.
class SpeechWorkerEngine::Turn {
public:
    explicit Turn(SpeechWorkerEngine* engine) : engine_(engine) {}
    // This also runs when an exception unwinds the call that holds the turn, so a failed request
    // does not block the callers behind it.
    ~Turn() { engine_->endTurn(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SpeechWorkerEngine* engine_;
};

SpeechWorkerEngine::SpeechWorkerEngine(Options options, Clock& clock)
    : options_(std::move(options)), clock_(clock) {
    if (options_.program.isEmpty()) options_.program = defaultProgram();
}

// Waiting calls are shut down first. The process is disconnected before it is killed, because
// waitForFinished() would otherwise deliver its end to onWorkerGone() in the middle of
// destruction.
SpeechWorkerEngine::~SpeechWorkerEngine() {
    tasks_.shutdown();
    replyTimer_.cancel();
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
        delete process_;
        process_ = nullptr;
    }
}

QString SpeechWorkerEngine::defaultProgram() {
    return programBeside(QCoreApplication::applicationDirPath());
}

// The first executable candidate wins. If there is none, the plain path is returned all the same,
// and ensureWorker() then reports the worker as missing when a call needs it.
QString SpeechWorkerEngine::programBeside(const QString& appDir) {
    const QDir dir(appDir);
    for (const QString& candidate : {dir.filePath(QStringLiteral("tavi-speech-worker")),
                                     dir.filePath(QStringLiteral("speech-worker/tavi-speech-worker"))})
        if (QFileInfo(candidate).isExecutable()) return candidate;
    return dir.filePath(QStringLiteral("tavi-speech-worker"));
}

qint64 SpeechWorkerEngine::workerProcessId() const {
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

// ---- turns: one call at a time, in order ----------------------------------------------------

QCoro::Task<std::shared_ptr<SpeechWorkerEngine::Turn>> SpeechWorkerEngine::takeTurn() {
    if (busy_) {
        auto gate = std::make_shared<ResultGate<void>>();
        waiting_.push_back(gate);
        co_await gate->wait(tasks_.token());
    }
    busy_ = true;
    co_return std::make_shared<Turn>(this);
}

void SpeechWorkerEngine::endTurn() {
    while (!waiting_.empty()) {
        auto next = waiting_.front();
        waiting_.pop_front();
        // A waiter whose gate does not accept the result is skipped and the next one is tried;
        // otherwise the turn would be lost with it.
        if (next->succeed()) return;  // the engine stays busy: the turn passes on
    }
    busy_ = false;
}

// ---- the worker process ---------------------------------------------------------------------

QCoro::Task<void> SpeechWorkerEngine::ensureWorker() {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        if (!QFileInfo(options_.program).isExecutable()) throw SpeechEngineError(kMissingMessage);
        // A worker that has ended leaves its QProcess behind; it is replaced, not restarted.
        delete process_;
        process_ = new QProcess(this);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(process_, &QProcess::readyReadStandardOutput, this, &SpeechWorkerEngine::onOutput);
        connect(process_, &QProcess::bytesWritten, this, &SpeechWorkerEngine::writeMore);
        connect(process_, &QProcess::finished, this, &SpeechWorkerEngine::onWorkerGone);
        // A failed start emits no finished signal, so it has to be caught here. A crash emits both
        // signals, which is harmless: the second onWorkerGone() finds no pending request.
        connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart || error == QProcess::Crashed) onWorkerGone();
        });
        // Half a line left by the previous process would otherwise be joined to the first reply of
        // the new one.
        output_.clear();
        modelInWorker_ = false;
        process_->start(options_.program, QStringList{});
        // This blocks the calling thread until the process runs, for 10 s at most.
        if (!process_->waitForStarted(10000)) {
            process_->kill();
            throw SpeechEngineError(kMissingMessage);
        }
        qCInfo(lcSpeechWorker, "speech worker started (pid %lld)", static_cast<long long>(process_->processId()));
    }
    // An empty modelPath_ means that no recognizer is wanted, and the worker then runs without a
    // model, as diarize() and attachSpeakers() allow.
    if (modelPath_ && !modelInWorker_) {
        QJsonObject request = loadRequest(*modelPath_);
        co_await exchange(std::move(request), nullptr, options_.loadTimeout);
        modelInWorker_ = true;
    }
}

void SpeechWorkerEngine::stopWorker() {
    if (!process_) return;
    // The end is intended, so onWorkerGone() must not hear of it.
    process_->disconnect(this);
    QProcess* process = process_;
    process_ = nullptr;
    modelInWorker_ = false;
    // Closing its input ends the worker. No request is under way (the caller holds
    // the turn), so it is in its read and ends at once; one that does not is killed.
    process->closeWriteChannel();
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
    }
    process->deleteLater();
}

// Clears what belonged to the dead process but keeps modelPath_, from which ensureWorker()
// restores the model. With no request pending it only resets state.
void SpeechWorkerEngine::onWorkerGone() {
    replyTimer_.cancel();
    modelInWorker_ = false;
    sending_.reset();
    // The gate is taken out of pending_ before it fails, so each request is settled once.
    if (auto pending = std::exchange(pending_, nullptr)) {
        qCWarning(lcSpeechWorker, "the speech worker ended during a request");
        pending->fail(std::make_exception_ptr(SpeechEngineError(kDiedMessage)));
    }
}

// Replies are single lines of JSON, and a read may bring part of a line or several. Complete lines
// are handled in turn, and an unfinished rest stays in output_ until more arrives.
void SpeechWorkerEngine::onOutput() {
    output_.append(process_->readAllStandardOutput());
    for (qsizetype end = output_.indexOf('\n'); end >= 0; end = output_.indexOf('\n')) {
        const QByteArray line = output_.left(end);
        output_.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // If the line is not a JSON object, object() is empty and the id is undefined, so the
        // check below covers broken JSON as well.
        const QJsonValue id = document.object().value(QStringLiteral("id"));
        if (!document.isObject() || !id.isDouble()) {
            // Without its request's id a reply cannot be matched: the request under way fails.
            qCWarning(lcSpeechWorker, "unreadable reply from the speech worker");
            replyTimer_.cancel();
            if (auto pending = std::exchange(pending_, nullptr))
                pending->fail(std::make_exception_ptr(SpeechEngineError(kUnreadableMessage)));
            continue;
        }
        // Example: request 4 failed on an unreadable line and request 5 is under way. A reply that
        // still arrives with id 4 does not match pendingId_ 5, so it cannot be taken for the
        // answer to 5.
        if (!pending_ || id.toDouble() != static_cast<double>(pendingId_)) {
            // A late answer to a request that already failed (or another one): not this request's.
            qCWarning(lcSpeechWorker, "dropped a speech worker reply for another request");
            continue;
        }
        replyTimer_.cancel();
        std::exchange(pending_, nullptr)->succeed(document.object());
    }
}

// Called once by exchange() and then on each bytesWritten signal, until the samples are out. Ten
// minutes of audio are 38,400,000 bytes: nine full slices and a last one of 651,264 bytes.
void SpeechWorkerEngine::writeMore() {
    if (!sending_ || !process_) return;
    const auto total = sending_->size() * sizeof(float);
    // Samples go out in slices as the pipe takes them, never all at once.
    while (sentBytes_ < total && process_->bytesToWrite() < kWriteChunk) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(kWriteChunk), total - sentBytes_);
        process_->write(reinterpret_cast<const char*>(sending_->data()) + sentBytes_, static_cast<qint64>(n));
        sentBytes_ += n;
    }
    // The last slice is now in the process's own buffer, so this share of the samples can go.
    if (sentBytes_ >= total) sending_.reset();
}

// The allowance grows with the length of the audio. 960000 samples are 60 s, so a
// timeoutPerAudioSecond of 2 would add 120 s to replyTimeout. Without samples, replyTimeout alone
// applies.
std::chrono::milliseconds SpeechWorkerEngine::timeoutFor(const Samples& samples) const {
    const double audioSec = samples ? static_cast<double>(samples->size()) / kSampleRate : 0.0;
    return options_.replyTimeout +
           std::chrono::milliseconds(static_cast<qint64>(audioSec * options_.timeoutPerAudioSecond * 1000.0));
}

// Sends one request and waits for its reply. The caller must hold the turn, since a second request
// would overwrite pending_ and sending_. It ends with the reply object, or throws when the worker
// dies, stays silent past the timeout, answers unreadably or reports an error.
QCoro::Task<QJsonObject> SpeechWorkerEngine::exchange(QJsonObject header, Samples samples,
                                                      std::chrono::milliseconds timeout) {
    if (!process_ || process_->state() != QProcess::Running) throw SpeechEngineError(kDiedMessage);
    pendingId_ = ++lastRequestId_;
    const QByteArray frame = frameOf(std::move(header), pendingId_, samples);
    auto gate = std::make_shared<ResultGate<QJsonObject>>();
    // Set before anything is written, so a worker that ends during the write finds a gate to fail.
    pending_ = gate;
    replyTimer_ = clock_.singleShot(Seconds(std::chrono::duration<double>(timeout)), [this, gate] {
        // The timer may act only on its own request, not on a later one that has taken the slot.
        if (pending_ != gate) return;
        qCWarning(lcSpeechWorker, "the speech worker did not answer in time; it is stopped");
        pending_.reset();
        sending_.reset();
        // The worker is abandoned at once: the next call starts a fresh one.
        if (QProcess* process = std::exchange(process_, nullptr)) {
            // Disconnected first, so that the kill does not come back through onWorkerGone().
            process->disconnect(this);
            process->kill();
            process->waitForFinished(2000);
            process->deleteLater();
        }
        modelInWorker_ = false;
        // The gate fails last, when process_ and the model state are already reset, so whoever
        // resumes sees a consistent engine.
        gate->fail(std::make_exception_ptr(SpeechEngineError(kHungMessage)));
    });
    process_->write(frame);
    // Null or empty samples leave nothing to stream, and writeMore() returns at once.
    sending_ = samples && !samples->empty() ? samples : nullptr;
    sentBytes_ = 0;
    writeMore();
    const QJsonObject reply = co_await gate->wait(tasks_.token());
    const QJsonValue ok = reply.value(QStringLiteral("ok"));
    if (!ok.isBool()) unreadable("ok");
    // A refusal by the worker is an ordinary failure: the process stays up, and its own error text
    // is passed on if it gave one.
    if (!ok.toBool()) {
        const QString error = reply.value(QStringLiteral("error")).toString();
        throw SpeechEngineError(
            (error.isEmpty() ? QStringLiteral("The on-device speech engine failed.") : error).toStdString());
    }
    co_return reply;
}

// ---- the calls ----------------------------------------------------------------------------------

QCoro::Task<void> SpeechWorkerEngine::createRecognizer(QString modelPath, QString computePlan) {
    auto turn = co_await takeTurn();
    // The old path goes first, so ensureWorker() does not load a model that is about to be
    // replaced. If the new load fails, the path stays empty and transcribe() reports that the
    // models are not ready.
    modelPath_.reset();
    co_await ensureWorker();
    qCInfo(lcSpeechWorker, "loading the speech model (%s)", qUtf8Printable(computePlan));
    // Until the reply arrives it is unknown which model the worker holds, if any.
    modelInWorker_ = false;
    QJsonObject request = loadRequest(modelPath);
    co_await exchange(std::move(request), nullptr, options_.loadTimeout);
    // Remembered only after a successful load, so a restarted worker is given a path that has
    // worked before.
    modelPath_ = modelPath;
    modelInWorker_ = true;
}

// A failed unload request is logged and not thrown. The path is already cleared, so later
// transcriptions are refused in any case.
QCoro::Task<void> SpeechWorkerEngine::unloadRecognizer() {
    auto turn = co_await takeTurn();
    modelPath_.reset();
    // A worker that is gone or holds no model has nothing to unload, and none is started for it.
    if (process_ && process_->state() != QProcess::NotRunning && modelInWorker_) {
        try {
            QJsonObject request = unloadRequest();
            co_await exchange(std::move(request), nullptr, options_.replyTimeout);
        } catch (const SpeechEngineError& e) {
            qCWarning(lcSpeechWorker, "unloading the speech model: %s", e.what());
        }
    }
    modelInWorker_ = false;
    // Nothing left in the worker: it ends, and its memory goes with it.
    if (!diarizerReady_) stopWorker();
}

QCoro::Task<void> SpeechWorkerEngine::createDiarizer() {
    // No process starts here; diarize() starts one when needed. The flag keeps unloadRecognizer()
    // from ending the worker while the diarizer is in use.
    diarizerReady_ = true;
    co_return;
}

QCoro::Task<void> SpeechWorkerEngine::unloadDiarizer() {
    auto turn = co_await takeTurn();
    diarizerReady_ = false;
    // The worker stays as long as a recognizer model is remembered; whichever of the two is
    // unloaded last ends it.
    if (!modelPath_) stopWorker();
}

// Decoding needs neither the worker nor the turn, so it can go on while a request is under way.
QCoro::Task<Samples> SpeechWorkerEngine::loadAudio(QString filePath) {
    std::function<std::vector<float>()> decode = [filePath] { return AudioDecoder::readAll(filePath, kSampleRate, 1); };
    std::vector<float> samples = co_await audioQueue_.run(std::move(decode), tasks_.token());
    co_return std::make_shared<const std::vector<float>>(std::move(samples));
}

// A recognition option reaches the worker only if it is listed here. An absent language leaves its
// key out, and so does a thread count of 0 or less.
QJsonObject SpeechWorkerEngine::optionsJson(const RecognitionOptions& o, int threads) {
    QJsonObject json{{"temperature", o.temperature},
                     {"temperatureIncrement", o.temperatureIncrement},
                     {"temperatureFallbackCount", o.temperatureFallbackCount},
                     {"sampleLength", o.sampleLength},
                     {"topK", o.topK},
                     // whisper spells its special tokens its own way ("[_TT_150]"): they stay out of the text.
                     {"skipSpecialTokens", true},
                     {"withoutTimestamps", o.withoutTimestamps},
                     {"wordTimestamps", o.wordTimestamps},
                     {"suppressBlank", o.suppressBlank},
                     {"compressionRatioThreshold", o.compressionRatioThreshold},
                     {"logProbThreshold", o.logProbThreshold},
                     {"noSpeechThreshold", o.noSpeechThreshold}};
    if (o.language) json.insert(QStringLiteral("language"), *o.language);
    if (threads > 0) json.insert(QStringLiteral("threads"), threads);
    return json;
}

std::vector<RecognitionResult> SpeechWorkerEngine::resultsFromJson(const QJsonObject& reply) {
    std::vector<RecognitionResult> results;
    for (const auto& r : array(reply.value(QStringLiteral("results")), "results")) {
        const QJsonObject o = object(r, "result");
        RecognitionResult result;
        result.language = string(o.value(QStringLiteral("language")), "language");
        for (const auto& s : array(o.value(QStringLiteral("segments")), "segments")) {
            const QJsonObject so = object(s, "segment");
            RecognizedSegment segment;
            segment.start = number(so.value(QStringLiteral("start")), "segment start");
            segment.end = number(so.value(QStringLiteral("end")), "segment end");
            segment.text = string(so.value(QStringLiteral("text")), "segment text");
            const QJsonArray words = array(so.value(QStringLiteral("words")), "words");
            // The words key must be present, but an empty array leaves segment.words absent, so a
            // present list always holds at least one word.
            if (!words.isEmpty()) {
                segment.words.emplace();
                for (const auto& w : words) {
                    const QJsonArray a = array(w, "word");
                    if (a.size() != 3) unreadable("word");
                    segment.words->push_back(
                        {string(a.at(0), "word text"), number(a.at(1), "word start"), number(a.at(2), "word end")});
                }
            }
            result.segments.push_back(std::move(segment));
        }
        results.push_back(std::move(result));
    }
    return results;
}

QCoro::Task<std::vector<RecognitionResult>> SpeechWorkerEngine::transcribe(Samples samples,
                                                                            RecognitionOptions options) {
    auto turn = co_await takeTurn();
    // Checked after the turn is taken, because an unload ahead in the line may have cleared the
    // path in the meantime.
    if (!modelPath_) throw SpeechEngineError("On-device models are not ready");
    co_await ensureWorker();
    QJsonObject request = transcribeRequest(optionsJson(options, options_.threads));
    const auto timeout = timeoutFor(samples);
    const QJsonObject reply = co_await exchange(std::move(request), samples, timeout);
    co_return resultsFromJson(reply);
}

// Unlike transcribe(), this needs no model path; ensureWorker() still reloads a remembered model
// first if the process is new.
QCoro::Task<Diarization> SpeechWorkerEngine::diarize(Samples samples, DiarizationOptions options) {
    auto turn = co_await takeTurn();
    co_await ensureWorker();
    QJsonObject request = diarizeRequest(options);
    const auto timeout = timeoutFor(samples);
    const QJsonObject reply = co_await exchange(std::move(request), samples, timeout);
    co_return diarizationFromJson(reply);
}

QCoro::Task<SpeakerSegmentLists> SpeechWorkerEngine::attachSpeakers(Diarization diarization,
                                                                     std::vector<RecognitionResult> results,
                                                                     float betweenWordThreshold) {
    auto turn = co_await takeTurn();
    co_await ensureWorker();
    QJsonObject request = attachRequest(diarization, results, betweenWordThreshold);
    // No audio is sent with this request, so the timeout does not grow with the length of the
    // recording.
    const QJsonObject reply = co_await exchange(std::move(request), nullptr, options_.replyTimeout);
    co_return speakerSegmentsFromJson(reply);
}

}  // namespace tz::ondevice

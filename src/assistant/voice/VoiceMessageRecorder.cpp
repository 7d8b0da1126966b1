/*
 * Records one voice message at a time and feeds a meter. start() builds a track and a shared power
 * value, hands both to the capture callbacks, and publishes the recording once the stream is open;
 * a repeating timer then turns the latest power and the time passed into published values. stop(),
 * discard(), the destructor and a new start() all go through stopInternal(), which silences the
 * stream before it finishes the track.
 */
#include "assistant/voice/VoiceMessageRecorder.h"

#include "audio/AudioLevelScale.h"
#include "audio/RecordingTrack.h"
#include "core/Log.h"
#include "core/TempRoot.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cmath>

TZ_LOGGING_CATEGORY(lcVoiceMessage, "voice-message")

namespace tz {

namespace {

// How long opening the microphone may take before the start counts as refused.
constexpr auto kOpenLimit = std::chrono::seconds(3);
// Far below the meter's floor of -50 dB, so the level stays 0 until a block has been measured.
constexpr double kSilenceDb = -160.0;

QString newRecordingPath() {
    return TempRoot::path() + QStringLiteral("/ask-tavi-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
}

}  // namespace

VoiceMessageRecorder::VoiceMessageRecorder(std::shared_ptr<platform::AudioSystem> audio, Clock& clock,
                                           QObject* parent)
    : AskVoiceRecorder(parent), audio_(std::move(audio)), clock_(clock) {}

VoiceMessageRecorder::~VoiceMessageRecorder() { stopInternal(); }

// For example, -25 dB gives (-25 + 50) / 50 = 0.5. NaN needs its own test, as it is not less than
// 0 and would slip past the range check.
double VoiceMessageRecorder::levelForPower(double db) {
    const double level = (db + 50.0) / 50.0;
    if (std::isnan(level) || level < 0.0) return 0.0;
    return std::min(level, 1.0);
}

void VoiceMessageRecorder::start() {
    stopInternal();

    const QString path = newRecordingPath();  // TempRootError passes on unchanged
    AudioFileWriter::Options options;
    options.sampleRate = kSampleRate;
    options.channels = 1;
    options.bitRate = kBitRate;
    // AudioFileError passes on unchanged.
    auto track = std::make_shared<RecordingTrack>(path, options, std::chrono::steady_clock::now());
    // Made anew for each recording and shared with the callbacks, so a callback that still holds
    // it does not depend on power_.
    auto power = std::make_shared<std::atomic<double>>(kSilenceDb);

    platform::AudioCaptureRequest request;
    request.source = platform::AudioCaptureSource::DefaultInput;
    request.sampleRate = kSampleRate;
    request.channels = 1;
    request.onData = [track, power](const platform::AudioChunk& chunk) {
        if (chunk.frames == 0) return;
        track->append(chunk.samples, chunk.frames, chunk.captureStart);
        if (auto db = AudioLevelMeter::blockDb(chunk.samples, chunk.frames, chunk.channels))
            power->store(*db, std::memory_order_relaxed);
    };
    request.onFailed = [power](const QString& reason) {
        // The file keeps what came so far; the meter falls silent.
        power->store(kSilenceDb, std::memory_order_relaxed);
        qCWarning(lcVoiceMessage) << "voice message capture ended:" << reason;
    };

    std::unique_ptr<platform::AudioCaptureStream> stream;
    try {
        if (!audio_) throw platform::AudioNoDeviceError("no sound server");
        stream = audio_->openCapture(std::move(request), kOpenLimit);
    } catch (const platform::AudioSystemError& error) {
        qCWarning(lcVoiceMessage) << "voice message could not start:" << error.what();
        track->finish();
        QFile::remove(path);
        throw VoiceRecordingError();
    }

    // The members are set once the stream is open, so a refused start leaves the recorder stopped.
    stream_ = std::move(stream);
    track_ = std::move(track);
    power_ = std::move(power);
    startedAt_ = clock_.now();
    setElapsed(0);
    setLevel(0.0);
    setRecording(true);
    meterTimer_ = clock_.repeating(Seconds(kTickSeconds), [this] { tick(); }, Clock::Precision::Coarse);
}

std::optional<QString> VoiceMessageRecorder::stop() { return stopInternal(); }

void VoiceMessageRecorder::discard() {
    // Taken first, because stopInternal() drops the track and the path with it.
    const QString path = track_ ? track_->filePath() : QString();
    stopInternal();
    if (!path.isEmpty()) QFile::remove(path);
}

std::optional<QString> VoiceMessageRecorder::stopInternal() {
    // The order matters: the timer goes first, then the stream, and finish() comes after the last
    // append().
    meterTimer_.cancel();
    std::optional<QString> file;
    if (stream_) {
        stream_->stop();  // no sample arrives after this
        stream_.reset();
    }
    if (track_) {
        file = track_->finish();
        track_.reset();
    }
    power_.reset();
    startedAt_.reset();
    setRecording(false);
    setLevel(0.0);
    return file;
}

void VoiceMessageRecorder::tick() {
    if (!track_ || !startedAt_ || !power_) return;
    setLevel(levelForPower(power_->load(std::memory_order_relaxed)));
    // A clock that was set back gives a negative difference, which counts as 0; 1999 ms gives 1
    // whole second.
    const qint64 ms = startedAt_->msecsTo(clock_.now());
    setElapsed(static_cast<int>(std::max<qint64>(ms, 0) / 1000));
    // Comes last, since the owner may stop the recording within this call and so clear the members
    // used above.
    if (elapsedSec_ >= kAutoStopSeconds && onAutoStop) onAutoStop();
}

// The new value is stored before changed() goes out, so a slot that reads it back sees the new
// state.
void VoiceMessageRecorder::setRecording(bool on) {
    if (isRecording_ == on) return;
    isRecording_ = on;
    emit changed();
}

void VoiceMessageRecorder::setElapsed(int seconds) {
    if (elapsedSec_ == seconds) return;
    elapsedSec_ = seconds;
    emit changed();
}

void VoiceMessageRecorder::setLevel(double value) {
    if (level_ == value) return;
    level_ = value;
    emit changed();
}

}  // namespace tz

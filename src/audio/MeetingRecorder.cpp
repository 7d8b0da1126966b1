#include "audio/MeetingRecorder.h"

#include "audio/AudioFileWriter.h"
#include "audio/CaptureError.h"
#include "audio/MeetingAudioEncoder.h"
#include "audio/MeetingScreenshotter.h"
#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>

#include <cmath>

namespace tz {

TZ_LOGGING_CATEGORY(lcRecorder, "recorder")

namespace {

const QString kMicFile = QStringLiteral("mic.m4a");
const QString kSystemFile = QStringLiteral("system.m4a");
const QString kUploadFile = QStringLiteral("upload.m4a");

QString makeMeetingFolder() {
    const QString dir = TempRoot::path() + "/meeting-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(dir)) throw std::runtime_error("Could not create the recording folder " + dir.toStdString());
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

void removeFolder(const QString& dir) {
    // A track still closing must not bring the folder back.
    AudioFileWriter::forgetFolder(dir);
    QDir(dir).removeRecursively();  // failures are ignored
}

}  // namespace

MeetingRecorder::MeetingRecorder(std::shared_ptr<platform::AudioSystem> audio,
                                 std::shared_ptr<platform::ScreenImages> screen, Clock& clock, QObject* parent)
    : QObject(parent),
      screen_(std::move(screen)),
      clock_(clock),
      systemRecorder_(std::make_unique<SystemAudioRecorder>(std::move(audio), clock)) {
    encoder = [](QStringList tracks, QString output) { return MeetingAudioEncoder::encode(tracks, output); };
}

// A coroutine of this recorder that is still waiting on the system-audio
// recorder is resumed (with CancelledError) while that recorder shuts down:
// that happens here, while every member still exists, and `alive_` tells the
// coroutine to touch nothing more.
MeetingRecorder::~MeetingRecorder() {
    *alive_ = false;
    systemRecorder_.reset();
}

QString MeetingRecorder::recoveryRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tavi Zorvik/Recovered Recordings");
}

QCoro::Task<MeetingRecorder::StartResult> MeetingRecorder::start(AudioLevelMonitor* monitor) {
    const std::uint64_t generation = ++generation_;
    const QString dir = makeMeetingFolder();
    workDir_ = dir;
    // The one origin of both tracks: frame 0 of each is this moment.
    const auto origin = std::chrono::steady_clock::now();
    // One writer thread encodes and writes both tracks; its failures reach the
    // main thread as the recording's write error.
    auto writer = std::make_shared<RecordingWriter>();
    QPointer<MeetingRecorder> self(this);
    const auto alive = alive_;
    writer->setOnError([self, generation](const QString& message) {
        QMetaObject::invokeMethod(
            self,
            [self, generation, message] {
                if (!self || generation != self->generation_) return;
                self->writeError_ = message;
                if (self->onWriteError) self->onWriteError(message);
            },
            Qt::QueuedConnection);
    });
    writer->setOnRecovered([self, generation] {
        QMetaObject::invokeMethod(
            self,
            [self, generation] {
                if (!self || generation != self->generation_) return;
                if (self->onWriteRecovered) self->onWriteRecovered();
            },
            Qt::QueuedConnection);
    });
    writeError_.reset();
    writer_ = writer;

    // The microphone runs already: its track records from the origin on, while
    // the system audio's stream is still being opened.
    try {
        monitor->startRecording(dir + "/" + kMicFile, origin, writer);
    } catch (...) {
        writer_.reset();
        systemAudioActive_ = false;
        workDir_.reset();
        timeline_.reset();
        screenshots_.clear();
        removeFolder(dir);
        throw;
    }

    bool systemActive = false;
    const QString systemPath = dir + "/" + kSystemFile;
    try {
        co_await systemRecorder_->start(systemPath, origin, writer);
        systemActive = true;
    } catch (const std::exception& e) {
        qCWarning(lcRecorder, "recording without system audio: %s", e.what());
    }
    if (!*alive) throw CancelledError();  // the recorder went away meanwhile
    if (generation != generation_) {
        // Given up (discarded or replaced) while the system audio started: the
        // recording that now owns the recorders (and the microphone's track) is left alone.
        removeFolder(dir);
        throw CancelledError();
    }

    const QDateTime now = clock_.now();
    keepWorkDir_ = false;
    timeline_ = RecordingTimeline::startingAt(now, clock_.monotonicNow());
    startedAt_ = now;
    systemAudioActive_ = systemActive;
    screenshots_.clear();
    screenshotsAsked_ = 0;
    co_return StartResult{now, systemActive, false};
}

bool MeetingRecorder::pause(AudioLevelMonitor* monitor, const QDateTime& at) {
    if (!timeline_) return false;
    RecordingTimeline paused = *timeline_;
    if (!paused.pause(at)) return false;
    monitor->setRecordingPaused(true);
    systemRecorder_->setPaused(true);
    timeline_ = paused;
    return true;
}

bool MeetingRecorder::resume(AudioLevelMonitor* monitor, const QDateTime& at) {
    if (!timeline_ || !timeline_->isPaused()) return false;
    RecordingTimeline resumed = *timeline_;
    resumed.resume(at);
    monitor->setRecordingPaused(false);
    systemRecorder_->setPaused(false);
    timeline_ = resumed;
    return true;
}

QCoro::Task<MeetingRecorder::Screenshot> MeetingRecorder::captureScreenshot() {
    if (!timeline_ || !workDir_) throw CaptureError(CaptureError::NotRecording, "Not recording");
    const double offset = timeline_->activeDuration(timeline_->wallAt(clock_));
    const QString dir = *workDir_;
    const QString file = dir + "/screenshot-" + QString::number(++screenshotsAsked_) + ".jpg";
    const auto alive = alive_;
    // Each grab hides our windows and waits for the screen to settle: a second
    // one waits until the grab before it has ended.
    auto previous = std::exchange(lastScreenshot_, std::make_shared<ResultGate<void>>());
    struct Done {
        std::shared_ptr<ResultGate<void>> gate;
        ~Done() { gate->succeed(); }
    } done{lastScreenshot_};
    if (previous) co_await previous->wait();
    const auto stillRecording = [&] { return *alive && timeline_ && workDir_ == dir; };
    if (!stillRecording()) throw CaptureError(CaptureError::NotRecording, "Not recording");
    co_await MeetingScreenshotter::capture(screen_, file);
    if (!stillRecording()) {
        // The recording ended while the still was taken.
        QFile::remove(file);
        throw CaptureError(CaptureError::NotRecording, "Not recording");
    }
    Screenshot shot{offset, file};
    screenshots_.push_back(shot);
    co_return shot;
}

QCoro::Task<MeetingRecorder::Result> MeetingRecorder::stop(AudioLevelMonitor* monitor) {
    if (!timeline_ || !workDir_) throw CaptureError(CaptureError::NotRecording, "Not recording");
    const long long seconds = std::llround(timeline_->activeDuration(timeline_->wallAt(clock_)));
    timeline_.reset();
    ++generation_;
    const QString dir = *workDir_;

    const auto alive = alive_;
    // Each track is closed under its name, written out again when its folder
    // went away meanwhile: the paths returned hold the audio.
    std::optional<QString> micFile = monitor->stopRecording();
    if (!micFile && QFile::exists(dir + "/" + kMicFile)) micFile = dir + "/" + kMicFile;
    const std::optional<QString> systemFile = co_await systemRecorder_->stop();
    if (!*alive) throw CancelledError();  // the work folder stays for the recovery
    writer_.reset();  // both tracks are closed

    QStringList tracks;
    if (micFile && QFile::exists(*micFile)) tracks << *micFile;
    if (systemFile && QFile::exists(*systemFile)) tracks << *systemFile;
    if (tracks.isEmpty()) throw CaptureError(CaptureError::NoAudioCaptured, "No audio was captured");

    const QString upload = dir + "/" + kUploadFile;
    std::string failure;
    try {
        if (!encoder) throw std::runtime_error("No audio encoder is available");
        co_await encoder(tracks, upload);
        if (!*alive) throw CancelledError();
    } catch (const CancelledError&) {
        if (!*alive) throw;
        failure = "Cancelled";
    } catch (const MeetingAudioEncoderError& e) {
        failure = e.message().toStdString();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!*alive) throw CancelledError();  // the tracks stay in the work folder for the recovery
    if (!failure.empty()) {
        QFile::remove(upload);
        QStringList keep;
        for (const QString& track : tracks) keep << QFileInfo(track).fileName();
        for (const Screenshot& shot : screenshots_) keep << QFileInfo(shot.filePath).fileName();
        const std::optional<QString> kept = recoverFiles(keep);
        std::string where;
        if (kept && !keepWorkDir_)
            where = " The recorded audio was kept in “" + kept->toStdString() + "”.";
        else if (kept)
            where = " The recorded audio was kept in “" + kept->toStdString() + "” and “" + dir.toStdString() + "”.";
        else
            where = " The recorded audio is still in “" + dir.toStdString() + "”.";
        if (!kept) keepWorkDir_ = true;
        // The encoder's sentence ends before the one that says where the audio is.
        if (failure.back() != '.' && failure.back() != '!' && failure.back() != '?') failure += '.';
        throw CaptureError(CaptureError::EncodingFailed, failure + where);
    }
    Result result;
    result.filePath = upload;
    result.durationSec = seconds >= 2 ? static_cast<int>(seconds) : 1;
    result.screenshots = screenshots_;
    co_return result;
}

QCoro::Task<void> MeetingRecorder::discard(AudioLevelMonitor* monitor) {
    ++generation_;
    timeline_.reset();
    const auto alive = alive_;
    monitor->stopRecording();
    co_await systemRecorder_->stop();
    if (!*alive) co_return;
    writer_.reset();
    if (workDir_) removeFolder(*workDir_);
    workDir_.reset();
    systemAudioActive_ = false;
    screenshots_.clear();
}

std::optional<QString> MeetingRecorder::cleanup() {
    std::optional<QString> kept;
    if (workDir_) {
        // An upload that was never handed on is the only copy of the meeting.
        if (QFile::exists(*workDir_ + "/" + kUploadFile)) {
            QStringList names{kUploadFile};
            for (const Screenshot& shot : screenshots_) names << QFileInfo(shot.filePath).fileName();
            kept = recoverFiles(names);
        }
        if (keepWorkDir_ || (!kept && QFile::exists(*workDir_ + "/" + kUploadFile)))
            qCWarning(lcRecorder, "the meeting audio could not be moved; its folder stays in place");
        else
            removeFolder(*workDir_);
    }
    workDir_.reset();
    timeline_.reset();
    systemAudioActive_ = false;
    screenshots_.clear();
    keepWorkDir_ = false;
    return kept;
}

std::optional<QString> MeetingRecorder::recoverFiles(const QStringList& names) {
    if (!workDir_) return std::nullopt;
    // Named after the meeting's start, as its note and audio are.
    const QDateTime start = startedAt_.isValid() ? startedAt_ : QDateTime::currentDateTime();
    const QString stamp = start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString target = recoveryRoot() + "/Meeting " + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = recoveryRoot() + "/Meeting " + stamp + " (" + QString::number(n) + ")";
    if (!QDir().mkpath(target)) return std::nullopt;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    bool all = true;
    for (const QString& name : names) {
        const QString from = *workDir_ + "/" + name;
        if (!QFile::exists(from)) continue;
        // rename() copies across file systems and removes the source only after a good copy;
        // such a copy is made with the default mode, and the recording stays private.
        if (QFile::rename(from, target + "/" + name))
            QFile::setPermissions(target + "/" + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        else
            all = false;
    }
    if (!all) {
        // What could not be moved stays where it is: the folder is not deleted.
        qCWarning(lcRecorder, "some recording files could not be moved to the recovery folder");
        keepWorkDir_ = true;
    }
    qCWarning(lcRecorder, "recording files kept in the recovery folder");
    return target;
}

}  // namespace tz

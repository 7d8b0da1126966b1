#pragma once

#include "audio/AudioLevelMonitor.h"
#include "audio/RecordingTimeline.h"
#include "audio/RecordingWriter.h"
#include "audio/SystemAudioRecorder.h"
#include "core/ResultGate.h"
#include "core/Clock.h"
#include "platform/AudioCapture.h"
#include "platform/ScreenImages.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {

// A meeting recording as seen from the file system: a private work folder
// "meeting-<UUID>" in the temp root holding "mic.m4a", "system.m4a" and the
// screenshots "screenshot-<n>.jpg"; at the stop both tracks are mixed into
// "upload.m4a". Both tracks start at the recording's start and leave out the
// same paused spans, so the mix keeps every voice in step. Both tracks are
// fragmented MP4 written by one writer thread per recording, so a crash leaves
// them readable and capture never waits on the disk. Main thread.
class MeetingRecorder final : public QObject {
    Q_OBJECT
public:
    struct StartResult {
        QDateTime startedAt;
        bool systemAudio = false;
        // Linux never refuses system audio; kept for the callers' sake.
        bool systemAudioPermissionDenied = false;
    };
    struct Screenshot {
        double offsetSec = 0;  // active recording time when it was taken
        QString filePath;
    };
    struct Result {
        QString filePath;  // "upload.m4a"
        int durationSec = 1;
        std::vector<Screenshot> screenshots;
    };
    // Mixes the track files into one upload file; throws on failure.
    using Encoder = std::function<QCoro::Task<void>(QStringList tracks, QString outputPath)>;

    MeetingRecorder(std::shared_ptr<platform::AudioSystem> audio, std::shared_ptr<platform::ScreenImages> screen,
                    Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MeetingRecorder() override;

    SystemAudioRecorder& systemRecorder() { return *systemRecorder_; }

    // Call while no recording runs and after the monitor's capture started.
    // A start overtaken by discard() (or stop()) meanwhile throws
    // CancelledError and leaves nothing behind.
    QCoro::Task<StartResult> start(AudioLevelMonitor* monitor);
    bool pause(AudioLevelMonitor* monitor, const QDateTime& at);
    bool resume(AudioLevelMonitor* monitor, const QDateTime& at);
    QCoro::Task<Screenshot> captureScreenshot();
    // Ends the recording and mixes the upload file. The work folder stays until
    // cleanup(). When mixing fails, the tracks and screenshots are first moved
    // to the recovery folder and the error says where.
    QCoro::Task<Result> stop(AudioLevelMonitor* monitor);
    // Ends the recording and deletes everything of it.
    QCoro::Task<void> discard(AudioLevelMonitor* monitor);
    // Deletes the work folder. Audio that was not handed on (an "upload.m4a"
    // still in the folder) is moved to the recovery folder first; returns that
    // folder when it did so.
    std::optional<QString> cleanup();

    // A failure to write the recording's tracks (a full disk, blocks the disk
    // could not keep up with), as the sentence to show. The recording goes on
    // and keeps what was written. Called on the main thread once per run of
    // failures; writeError() holds the latest one until the next start.
    std::function<void(const QString& message)> onWriteError;
    std::optional<QString> writeError() const { return writeError_; }
    // The disk takes the recording's writes again after a failure (main thread).
    std::function<void()> onWriteRecovered;

    bool isRecording() const { return timeline_.has_value(); }
    bool systemAudioActive() const { return systemAudioActive_; }
    const std::vector<Screenshot>& screenshots() const { return screenshots_; }
    std::optional<QString> workDir() const { return workDir_; }
    std::optional<RecordingTimeline> timeline() const { return timeline_; }

    // Where audio of a meeting that could not be finished is kept:
    // $XDG_DATA_HOME/Tavi Zorvik/Recovered Recordings.
    static QString recoveryRoot();

    Encoder encoder;

private:
    std::optional<QString> recoverFiles(const QStringList& names);

    std::shared_ptr<platform::ScreenImages> screen_;
    Clock& clock_;
    std::unique_ptr<SystemAudioRecorder> systemRecorder_;
    std::optional<QString> workDir_;
    std::optional<RecordingTimeline> timeline_;
    QDateTime startedAt_;  // of the last recording, for the names of what is kept of it
    bool systemAudioActive_ = false;
    std::vector<Screenshot> screenshots_;
    // Screenshots are taken one after the other, each under its own number:
    // the number is taken at the call, the grab waits for the one before.
    int screenshotsAsked_ = 0;
    std::shared_ptr<ResultGate<void>> lastScreenshot_;
    std::uint64_t generation_ = 0;
    bool keepWorkDir_ = false;
    std::shared_ptr<RecordingWriter> writer_;  // the current recording's writer thread
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<QString> writeError_;
};

}  // namespace tz

#pragma once

#include "core/Clock.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace tz {

// A failure of the meeting audio encoder (error domain "Corvalis", code 6).
// message() is the encoder's own sentence; when the encoding of recorded files
// fails, what() adds where those files are kept, since they are the only copy
// of the meeting.
class MeetingAudioEncoderError : public std::runtime_error {
public:
    explicit MeetingAudioEncoderError(const QString& message, const QStringList& keptFiles = {});

    static constexpr const char* kDomain = "Corvalis";
    static constexpr int kCode = 6;
    int code() const { return kCode; }
    QString message() const { return message_; }
    QStringList keptFiles() const { return keptFiles_; }

private:
    QString message_;
    QStringList keptFiles_;
};

// Turns recorded or imported media files into the upload file that
// transcription works from: AAC in an ".m4a" file, 16 kHz mono, 32 kbit/s.
// Holds no state between calls.
class MeetingAudioEncoder final {
public:
    MeetingAudioEncoder() = delete;

    static constexpr int kSampleRate = 16000;
    static constexpr int kBitRate = 32000;

    // Mixes the first audio stream of every file in `tracks`, each placed at
    // time 0 and summed, into `output`; the result is as long as the longest
    // input. Files without audio are skipped. The work runs on its own queue
    // ("team.zorvik.meeting-audio-encoder") and is bounded by timeLimitFor().
    // On failure the input files are left untouched, the partial output is
    // removed and MeetingAudioEncoderError is thrown.
    static QCoro::Task<void> encode(QStringList tracks, QString output, Clock& clock = Clock::system());

    // The file's length in seconds, rounded up; throws MeetingAudioEncoderError
    // when the file has no audio or no usable length, AudioFileError when it
    // cannot be opened.
    static QCoro::Task<int> durationSec(QString filePath);

    // The time allowed for encoding audio of this length: one second per second,
    // at least 120 s.
    static double timeLimitFor(double durationSeconds);
};

}  // namespace tz

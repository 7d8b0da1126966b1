#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tz {

// A failure of the meeting capture: what() is the sentence shown to the user,
// code() the number the rest of the app tells it apart by.
class CaptureError : public std::runtime_error {
public:
    CaptureError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

    enum Code {
        NoUsableMicrophone = 1,
        NoSystemAudioDisplay = 2,
        AudioWriterFailed = 3,
        NotRecording = 4,
        NoAudioCaptured = 5,
        EncodingFailed = 6,
        NoUsableRecordingDevice = 8,
        NoScreenshotDisplay = 11,
        ScreenshotEncodingFailed = 12,
        NoFreezeDisplay = 13,
    };

private:
    int code_;
};

// Why a capture whose (re)start failed with `failure` is not recording, as the
// user is told; nothing when the failure does not tell.
std::optional<QString> captureGapReasonOf(std::exception_ptr failure);

}  // namespace tz

/*
 * Sorts a stored failure by its exception type into one of two gap reasons: the audio server
 * cannot be reached, or it has no such device.
 */
#include "audio/CaptureError.h"

#include "platform/AudioCapture.h"

namespace tz {

std::optional<QString> captureGapReasonOf(std::exception_ptr failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const platform::AudioServerUnreachableError&) {
        return platform::captureGapReason(true);
    } catch (const platform::AudioNoDeviceError&) {
        return platform::captureGapReason(false);
    } catch (const CaptureError& e) {
        // The server answered and has no such device.
        if (e.code() == CaptureError::NoUsableMicrophone || e.code() == CaptureError::NoSystemAudioDisplay)
            return platform::captureGapReason(false);
    } catch (...) {
    }
    // Other CaptureError codes and foreign exceptions end here, without a reason.
    return std::nullopt;
}

}  // namespace tz

#pragma once

#include "platform/ScreenImages.h"

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

namespace tz {

// Meeting screenshots: one JPEG still of the first display, without this
// application's windows and without the cursor.
namespace MeetingScreenshotter {

// Writes the still to `filePath` (replacing a file there). Throws CaptureError
// (11: no display, 12: not encodable), the capture's own failure
// (platform::ScreenImagesError) unchanged, or a write failure as std::runtime_error.
QCoro::Task<void> capture(std::shared_ptr<platform::ScreenImages> screen, QString filePath);

}  // namespace MeetingScreenshotter
}  // namespace tz

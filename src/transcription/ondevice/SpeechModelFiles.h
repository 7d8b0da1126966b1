#pragma once

#include "transcription/ondevice/LocalTranscriber.h"

namespace tz::ondevice {

// The app's speech model store as the transcriber uses it: the files under
// "$XDG_DATA_HOME/Tavi Zorvik/Models" and their checked download. Main thread.
LocalTranscriber::ModelFiles speechModelFiles();

}  // namespace tz::ondevice

#pragma once

#include "transcription/TranscriptSegment.h"

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

// A transcript made on this machine, with the language it was spoken in.
struct LocalTranscript {
    Transcript segments;
    QString languageCode;
};

// The on-device speech engine as the transcription jobs use it. Failures are
// thrown with the sentence shown to the user as what().
class OnDeviceTranscriber {
public:
    virtual ~OnDeviceTranscriber() = default;

    // Ends the live transcription kept during a recording; empty segments when there was none.
    virtual QCoro::Task<LocalTranscript> finishLive() = 0;
    // Transcribes a whole file; `language` absent means detect it.
    virtual QCoro::Task<LocalTranscript> transcribeFile(QString filePath, std::optional<QString> language) = 0;
    // Downloads and loads the models, reporting (fraction 0…1 when known, label).
    virtual QCoro::Task<void> prepare(std::function<void(std::optional<double>, QString)> onProgress) = 0;
    virtual QCoro::Task<void> deleteModels() = 0;
    // Releases the loaded models; they load again when next needed.
    virtual QCoro::Task<void> unload() { co_return; }
    // Whether the model files are downloaded and complete.
    virtual bool isModelInstalled() const { return false; }
};

}  // namespace tz

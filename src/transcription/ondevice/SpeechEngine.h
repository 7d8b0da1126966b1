#pragma once

#include "transcription/ondevice/SpeechTypes.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace tz::ondevice {

// The recognizer and the diarizer as the on-device transcriber uses them. The
// app's implementation runs both in the speech worker process; tests use a
// scripted one. Every call throws on failure with the sentence for the user.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Loads the recognizer's model file with one compute plan.
    virtual QCoro::Task<void> createRecognizer(QString modelPath, QString computePlan) = 0;
    virtual QCoro::Task<void> unloadRecognizer() = 0;
    // Readies the diarizer (it needs no download).
    virtual QCoro::Task<void> createDiarizer() = 0;
    virtual QCoro::Task<void> unloadDiarizer() = 0;

    // A whole media file as 16 kHz mono samples (channels mixed down).
    virtual QCoro::Task<Samples> loadAudio(QString filePath) = 0;
    virtual QCoro::Task<std::vector<RecognitionResult>> transcribe(Samples samples, RecognitionOptions options) = 0;
    virtual QCoro::Task<Diarization> diarize(Samples samples, DiarizationOptions options) = 0;
    // Gives the words of `results` to the speakers of `diarization`: one list per
    // recognized segment, in order. `betweenWordThreshold` in seconds.
    virtual QCoro::Task<SpeakerSegmentLists> attachSpeakers(Diarization diarization,
                                                            std::vector<RecognitionResult> results,
                                                            float betweenWordThreshold) = 0;
};

}  // namespace tz::ondevice

/*
 * Holds the text of an unsent message and extends it with dictated speech. A dictation runs from
 * beginRecording through the permission coroutine to the recorder; finishRecording, called
 * directly or by the recorder's auto-stop, then hands the file to the transcribe coroutine, whose
 * text joins the draft. Both coroutines carry the value voiceGeneration_ had when they were
 * started. clearDraft and abortRecording raise that counter, so a late result is dropped instead
 * of landing in a newer draft.
 */
#include "assistant/ui/AskTaviComposer.h"

#include "assistant/ui/AskVoiceRecorder.h"

#include <QFile>
#include <QPointer>

namespace tz {

QString recognizedText(const TranscribeResponse& response) {
    QStringList parts;
    if (response.segments)
        for (const auto& segment : *response.segments) {
            const QString text = segment.text.trimmed();
            if (!text.isEmpty()) parts << text;
        }
    return parts.join(u' ');
}

AskTaviComposer::AskTaviComposer(AskVoiceRecorder& recorder, Services services, QObject* parent)
    : QObject(parent), recorder_(recorder), services_(std::move(services)) {
    QPointer<AskTaviComposer> self(this);
    // Auto-stop takes the same path as a manual stop. The recorder is owned elsewhere, so its
    // callback holds a guarded pointer.
    recorder_.onAutoStop = [self] {
        if (self) self->finishRecording();
    };
}

AskTaviComposer::~AskTaviComposer() {
    // The coroutines use this object's members, so they are shut down while those members still
    // exist.
    tasks_.shutdown();
    recorder_.onAutoStop = nullptr;
}

void AskTaviComposer::setDraft(const QString& text) {
    if (draft_ == text) return;
    draft_ = text;
    emit changed();
}

void AskTaviComposer::setTranscribing(bool on) {
    if (isTranscribing_ == on) return;
    isTranscribing_ = on;
    emit changed();
}

void AskTaviComposer::setVoiceError(std::optional<QString> error) {
    if (voiceError_ == error) return;
    voiceError_ = std::move(error);
    emit changed();
}

void AskTaviComposer::beginRecording() {
    // Set until askPermission is through, so a second press during the permission question starts
    // no second request.
    if (isRequestingMicPermission_) return;
    if (!services_.canDictate || !services_.canDictate()) {
        setVoiceError(kNeedsAccount);
        return;
    }
    setVoiceError(std::nullopt);
    isRequestingMicPermission_ = true;
    const quint64 generation = voiceGeneration_;
    tasks_.start("microphone permission",
                 [this, generation](std::stop_token stop) { return askPermission(generation, stop); });
}

QCoro::Task<void> AskTaviComposer::askPermission(quint64 generation, std::stop_token stop) {
    bool granted = true;
    try {
        if (services_.requestMicrophonePermission) granted = co_await services_.requestMicrophonePermission();
    } catch (...) {
        granted = false;  // a failed wait counts as not granted
    }
    if (stop.stop_requested()) co_return;
    // A clear or an abort during the wait changes the generation: recording doesn't start and no
    // error is shown, but the flag below is still reset so the next press works.
    if (generation == voiceGeneration_) {
        if (granted) {
            try {
                recorder_.start();
            } catch (const std::exception& e) {
                setVoiceError(QString::fromUtf8(e.what()));
            }
        } else {
            setVoiceError(kMicrophoneRequired);
            if (services_.showMicrophoneAlert) services_.showMicrophoneAlert();
        }
    }
    isRequestingMicPermission_ = false;
}

void AskTaviComposer::finishRecording() {
    const int seconds = recorder_.elapsedSec();
    const std::optional<QString> file = recorder_.stop();
    if (!file) return;
    // Less than one whole second is deleted without an upload or an error.
    if (seconds < 1) {
        QFile::remove(*file);
        return;
    }
    setTranscribing(true);
    const quint64 generation = voiceGeneration_;
    tasks_.start("dictation", [this, f = *file, seconds, generation](std::stop_token stop) {
        return transcribe(f, seconds, generation, stop);
    });
}

QCoro::Task<void> AskTaviComposer::transcribe(QString file, int seconds, quint64 generation, std::stop_token stop) {
    // The recording is deleted however the upload ends.
    struct RemoveFile {
        QString path;
        ~RemoveFile() { QFile::remove(path); }
    } removeFile{file};
    std::optional<TranscribeResponse> response;
    std::optional<QString> failure;
    try {
        if (!services_.transcribe) throw std::runtime_error("Invalid server URL");
        response = co_await services_.transcribe(file, std::max(1, seconds), stop);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // An outdated run leaves isTranscribing_ alone: whoever raised the generation already reset
    // it, and a newer dictation may have set it again.
    if (stop.stop_requested() || generation != voiceGeneration_) co_return;
    if (failure) {
        setVoiceError(*failure);
        setTranscribing(false);
        co_return;
    }
    const QString text = recognizedText(*response);
    if (!text.isEmpty()) {
        // Draft "Hello" and recognised "world" give "Hello world"; an empty draft gets no leading
        // space.
        setDraft(draft_.isEmpty() ? text : draft_ + u' ' + text);
    } else {
        setVoiceError(response->error.value_or(kNoSpeech));
    }
    setTranscribing(false);
}

void AskTaviComposer::clearDraft() {
    ++voiceGeneration_;
    setTranscribing(false);
    setDraft(QString());
    setVoiceError(std::nullopt);
}

void AskTaviComposer::abortRecording() {
    ++voiceGeneration_;
    setTranscribing(false);
    if (recorder_.isRecording()) recorder_.discard();
}

}  // namespace tz

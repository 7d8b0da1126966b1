/*
 * Methods that log do so as soon as they run. Loading, transcribing and diarizing then wait at
 * their own gate, and after it a set error is thrown or a scripted value returned. As errors and
 * `answer` are read after the gate, a test can still change them while a call is held. There is no
 * locking, so calls and release() belong on one thread.
 */
#pragma once

#include "transcription/ondevice/SpeechEngine.h"

#include <QStringList>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tz::test {

// A recognizer and diarizer that answer from a script, and hold a call when the
// test closes its gate. Every transcription is recorded with its samples.
class ScriptedSpeechEngine final : public ondevice::SpeechEngine {
public:
    // A call waits here while `closed` is set; release() lets the waiters go.
    struct Gate {
        bool closed = false;
        std::vector<std::coroutine_handle<>> waiters;
        bool await_ready() const { return !closed; }
        void await_suspend(std::coroutine_handle<> h) { waiters.push_back(h); }
        void await_resume() const {}
        // Handles are resumed inline, in order of arrival, before release() returns. The list is
        // moved out first because a resumed coroutine may close the gate and wait again, which
        // would grow `waiters` during the loop. Such a newcomer stays for the next release().
        void release() {
            closed = false;
            auto pending = std::move(waiters);
            for (auto h : pending) h.resume();
        }
    };
    // Awaits a gate through a pointer, so the handle lands in the shared `waiters` list where
    // release() finds it.
    struct Hold {
        Gate* gate;
        bool await_ready() const { return !gate->closed; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiters.push_back(h); }
        void await_resume() const {}
    };

    struct Call {
        std::size_t samples = 0;
        float firstSample = 0;
        ondevice::RecognitionOptions options;
    };

    // The recognizer entry carries its plan, as in "createRecognizer:CPU". loadAudio is logged
    // too, attachSpeakers is not.
    QStringList log;  // "createRecognizer", "unloadRecognizer", "createDiarizer", "unloadDiarizer", "transcribe", "diarize"
    std::vector<Call> transcriptions;
    std::vector<std::size_t> diarized;
    Gate loadGate, transcribeGate, diarizeGate;
    // Empty means success. A set text becomes what() of a std::runtime_error and stays in force
    // for later calls until it is reset.
    std::optional<QString> recognizerError, diarizerError, transcribeError, diarizeError, attachError;
    ondevice::Samples audio = std::make_shared<const std::vector<float>>(16000, 0.1f);
    // Answers a transcription; by default one segment "<|en|> text" over the slice, words timed within.
    std::function<std::vector<ondevice::RecognitionResult>(const Call&)> answer = [](const Call& call) {
        // At 16000 samples a second, 32000 samples give a segment from 0.5 to 2.0.
        const float seconds = static_cast<float>(call.samples) / 16000.0f;
        ondevice::RecognizedSegment segment{0.5f, seconds, QStringLiteral("<|en|> hello world"),
                                            std::vector<ondevice::WordTiming>{{" hello", 0.5f, 1.0f},
                                                                              {" world", 1.0f, 1.5f}}};
        return std::vector<ondevice::RecognitionResult>{{call.options.language.value_or("en"), {segment}}};
    };

    QCoro::Task<void> createRecognizer(QString, QString plan) override {
        log << "createRecognizer:" + plan;
        co_await Hold{&loadGate};
        if (recognizerError) throw std::runtime_error(recognizerError->toStdString());
    }
    QCoro::Task<void> unloadRecognizer() override {
        log << "unloadRecognizer";
        co_return;
    }
    QCoro::Task<void> createDiarizer() override {
        log << "createDiarizer";
        if (diarizerError) throw std::runtime_error(diarizerError->toStdString());
        co_return;
    }
    QCoro::Task<void> unloadDiarizer() override {
        log << "unloadDiarizer";
        co_return;
    }
    QCoro::Task<ondevice::Samples> loadAudio(QString) override {
        log << "loadAudio";
        ondevice::Samples copy = audio;  // a copy: QCoro moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<std::vector<ondevice::RecognitionResult>> transcribe(ondevice::Samples samples,
                                                                     ondevice::RecognitionOptions options) override {
        log << "transcribe";
        // front() on an empty vector is undefined, so an empty slice records 0. The call is
        // recorded before the gate, so a test can inspect it while it is held.
        Call call{samples->size(), samples->empty() ? 0.0f : samples->front(), options};
        transcriptions.push_back(call);
        co_await Hold{&transcribeGate};
        if (transcribeError) throw std::runtime_error(transcribeError->toStdString());
        co_return answer(call);
    }
    QCoro::Task<ondevice::Diarization> diarize(ondevice::Samples samples, ondevice::DiarizationOptions) override {
        log << "diarize";
        diarized.push_back(samples->size());
        co_await Hold{&diarizeGate};
        if (diarizeError) throw std::runtime_error(diarizeError->toStdString());
        // One turn of speaker 4, long enough to cover any slice a test would pass.
        co_return ondevice::Diarization{{{0.0f, 1e9f, 4}}};
    }
    // Every segment goes whole to speaker 4.
    QCoro::Task<ondevice::SpeakerSegmentLists> attachSpeakers(ondevice::Diarization,
                                                              std::vector<ondevice::RecognitionResult> results,
                                                              float) override {
        if (attachError) throw std::runtime_error(attachError->toStdString());
        ondevice::SpeakerSegmentLists lists;
        for (const auto& r : results)
            for (const auto& s : r.segments) {
                QString text;
                // The text is built from the words, not from s.text: the default answer gives "
                // hello world" without its "<|en|>" tag. A segment without words gets an empty
                // text.
                if (s.words)
                    for (const auto& w : *s.words) text += w.text;
                // One inner list per segment, so results with two and one segments give three
                // lists.
                lists.push_back({{s.start, s.end, {4}, text}});
            }
        co_return lists;
    }
};

}  // namespace tz::test

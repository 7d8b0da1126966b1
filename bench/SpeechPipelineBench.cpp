// Times on-device file transcription through the whole pipeline (m4a decoding,
// resampling, the worker's pipe round trips, speaker separation) against the
// recognizer's bare call on the same audio and model, and prints the ratio.
//
//   tz_speech_pipeline_bench [--seconds N] [--state N --heads N --layers N] [--tokens N] [--rounds N]
//
// By default: ten minutes of audio and a generated random-weight model as wide
// as the one the app downloads, with its four decoder layers (the generator
// gives the encoder as many, where the real one has 32: the real recognizer is
// slower still, so the overhead measured here is an upper bound); decoding is
// capped at --tokens per window (a real model ends a window by itself, random
// weights never do). Pipeline and bare call take turns for --rounds rounds.

#include "audio/AudioDecoder.h"
#include "core/UserDefaults.h"
#include "speech-worker/WhisperLibrary.h"
#include "transcription/ondevice/LocalTranscriber.h"
#include "transcription/ondevice/SpeechWorkerEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<void> {
        try {
            v.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), value, error, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 600, state = 1280, heads = 20, layers = 4, tokens = 32, rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        const QString a = args[i];
        const int v = args[i + 1].toInt();
        if (a == "--seconds") seconds = v;
        else if (a == "--state") state = v;
        else if (a == "--heads") heads = v;
        else if (a == "--layers") layers = v;
        else if (a == "--tokens") tokens = v;
        else if (a == "--rounds") rounds = std::max(1, v);
    }
    QTemporaryDir dir;
    tz::UserDefaults::setSharedForTesting(std::make_unique<tz::UserDefaults>(dir.filePath("settings.json")));
    const QString model = dir.filePath("model.bin");
    const QString media = dir.filePath("meeting.m4a");
    if (!run(TZ_GEN_TINY_WHISPER, {model, "--state", QString::number(state), "--heads", QString::number(heads),
                                   "--layers", QString::number(layers)}))
        return 1;
    // Two alternating "voices": tones at different pitches with pauses, stereo 44.1 kHz AAC.
    const QString source = QStringLiteral(
        "aevalsrc='if(lt(mod(t,8),3.5),0.3*sin(2*PI*220*t),if(lt(mod(t,8),4),0,if(lt(mod(t,8),7.5),0.3*sin(2*PI*330*t),0)))'"
        ":s=44100:d=%1").arg(seconds);
    if (!run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2", "-c:a", "aac", media})) return 1;

    tz::ondevice::RecognitionOptions options = tz::ondevice::LocalTranscriber::recognitionOptions(QStringLiteral("en"));
    options.sampleLength = tokens;
    options.temperatureFallbackCount = 0;
    const int threads = 4;

    // The whole pipeline, models already loaded.
    tz::ondevice::SpeechWorkerEngine::Options engineOptions;
    engineOptions.program = TZ_SPEECH_WORKER;
    engineOptions.threads = threads;
    auto engine = std::make_shared<tz::ondevice::SpeechWorkerEngine>(engineOptions);
    tz::ondevice::LocalTranscriber::ModelFiles files;
    files.isInstalled = [] { return true; };
    files.modelFilePath = [model] { return model; };
    tz::ondevice::LocalTranscriber transcriber(engine, files);
    transcriber.setRecognitionTuningForTesting([options](tz::ondevice::RecognitionOptions& o) {
        const auto language = o.language;
        o = options;
        o.language = language;
    });
    try {
        struct Unit {};
        await([](tz::ondevice::LocalTranscriber& t) -> QCoro::Task<Unit> {
            co_await t.prepare(nullptr);
            co_return Unit{};
        }(transcriber));
        const auto elapsed = [](const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; };

        // The bare recognizer call on the same samples and model, in this process.
        const std::vector<float> samples = tz::AudioDecoder::readAll(media, 16000, 1);
        tz::speech::WhisperLibrary whisper(TZ_WHISPER_LIBDIR);
        whisper.loadModel(model.toStdString());
        tz::speech::WhisperOptions bare;
        bare.language = "en";
        bare.sampleLength = tokens;
        bare.temperatureFallbackCount = 0;
        bare.threads = threads;

        // Pipeline and bare call take turns, so that a change in the machine's load
        // falls on both; the best of each counts.
        std::vector<double> pipelineRuns, bareRuns;
        std::size_t speakerSegments = 0, bareSegments = 0;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const tz::LocalTranscript transcript = await(transcriber.transcribeFile(media, QStringLiteral("en")));
            pipelineRuns.push_back(elapsed(timer));
            speakerSegments = static_cast<std::size_t>(transcript.segments.size());
            timer.restart();
            const auto result = whisper.transcribe(samples.data(), samples.size(), bare);
            bareRuns.push_back(elapsed(timer));
            bareSegments = result.segments.size();
            std::printf("round %d: pipeline %.2f s, bare call %.2f s\n", round + 1, pipelineRuns.back(),
                        bareRuns.back());
            std::fflush(stdout);
        }
        const double pipeline = *std::min_element(pipelineRuns.begin(), pipelineRuns.end());
        const double bareSec = *std::min_element(bareRuns.begin(), bareRuns.end());

        // The same steps one at a time through the worker, to see where the time goes.
        QElapsedTimer stage;
        stage.start();
        const tz::ondevice::Samples loaded = await(engine->loadAudio(media));
        const double decodeSec = elapsed(stage);
        tz::ondevice::RecognitionOptions stageOptions = options;
        stageOptions.language = QStringLiteral("en");
        stage.restart();
        const auto results = await(engine->transcribe(loaded, stageOptions));
        const double transcribeSec = elapsed(stage);
        std::size_t workerSegments = 0;
        for (const auto& r : results) workerSegments += r.segments.size();
        stage.restart();
        tz::ondevice::Diarization diarization =
            await(engine->diarize(loaded, tz::ondevice::LocalTranscriber::diarizationOptions()));
        const double diarizeSec = elapsed(stage);
        stage.restart();
        const auto lists = await(engine->attachSpeakers(std::move(diarization), results,
                                                        tz::ondevice::LocalTranscriber::kBetweenWordThreshold));
        const double attachSec = elapsed(stage);
        stage.restart();
        const auto segments = tz::ondevice::LocalTranscriber::buildSegments(lists);
        const double buildSec = elapsed(stage);

        std::printf("audio: %d s, model state %d heads %d layers %d, %d tokens per window, %d threads, %d rounds\n",
                    seconds, state, heads, layers, tokens, threads, rounds);
        std::printf("pipeline: best %.2f s (%zu speaker segments)\n", pipeline, speakerSegments);
        std::printf("bare recognizer call: best %.2f s (%zu segments; the worker's call gave %zu)\n", bareSec,
                    bareSegments, workerSegments);
        std::printf("ratio: %.3f (overhead %.1f %%, target at most 15 %%)\n", pipeline / bareSec,
                    (pipeline / bareSec - 1.0) * 100.0);
        const double steps = decodeSec + transcribeSec + diarizeSec + attachSec + buildSec;
        const auto share = [steps](double s) { return s / steps * 100.0; };
        std::printf("steps one at a time: %.2f s in all (%zu segments)\n", steps, static_cast<std::size_t>(segments.size()));
        std::printf("  decode m4a + resample: %.2f s (%.1f %%)\n", decodeSec, share(decodeSec));
        std::printf("  worker transcribe (samples over the pipe, recognizer, results back): %.2f s (%.1f %%)\n",
                    transcribeSec, share(transcribeSec));
        std::printf("  worker diarize: %.2f s (%.1f %%)\n", diarizeSec, share(diarizeSec));
        std::printf("  worker attach speakers: %.3f s (%.1f %%)\n", attachSec, share(attachSec));
        std::printf("  build segments: %.3f s (%.1f %%)\n", buildSec, share(buildSec));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The speech worker process on a tiny random-weight model the tests generate.
#include "transcription/ondevice/LocalTranscriber.h"
#include "transcription/ondevice/SpeechWorkerEngine.h"

#include "core/TempRoot.h"
#include "core/UserDefaults.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <csignal>

namespace tz::test {
namespace {

using ondevice::LocalTranscriber;
using ondevice::RecognitionOptions;
using ondevice::SpeechEngineError;
using ondevice::SpeechWorkerEngine;

// Random weights never end a window by themselves: decoding is cut short.
RecognitionOptions quick(RecognitionOptions options = LocalTranscriber::recognitionOptions(QStringLiteral("en"))) {
    // Both limits are set on whatever options come in, so a caller's language and other fields
    // pass through unchanged.
    options.sampleLength = 8;
    options.temperatureFallbackCount = 0;
    return options;
}

// Mono samples at 16 kHz with a peak of 0.3. The count is seconds times 16000 with any fraction
// cut off, so tone(3) holds 48000 floats.
ondevice::Samples tone(double seconds, double hz = 440) {
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0));
    return samples;
}

// Runs the real worker program against one model file shared by the suite, while settings, temp
// directory, engine and transcriber are new for each test.
class SpeechWorkerTest : public ::testing::Test {
protected:
    // Runs once before the first test, because generating the model is needed only once: the tests
    // just read its path.
    static void SetUpTestSuite() {
        models = new QTemporaryDir;
        QProcess gen;
        gen.start(QStringLiteral(TZ_GEN_TINY_WHISPER), {models->filePath("tiny.bin")});
        ASSERT_TRUE(gen.waitForFinished(60000));
        ASSERT_EQ(gen.exitCode(), 0);
        // Created only after the generator has exited with 0, so a failed generation leaves no
        // marker behind.
        QFile marker(models->filePath(".ready"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    static void TearDownTestSuite() {
        delete models;
        // Cleared so that a repeated run of the suite starts from null. modelPath() may be called
        // only between SetUpTestSuite and this point.
        models = nullptr;
    }

    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        // The directory is made before TempRoot is pointed at it, and it lies inside dir, so it
        // vanishes with the test.
        QDir().mkpath(dir.file("tmp"));
        TempRoot::setOverrideForTesting(dir.file("tmp"));
    }
    void TearDown() override {
        // The transcriber was built on the engine, so it is dropped first. Both go while the temp
        // override is still in place and dir still exists, since members are destroyed only after
        // TearDown.
        transcriber.reset();
        engine.reset();
        TempRoot::setOverrideForTesting(QString());
    }

    // The program and thread count are set here whatever the caller passes; other fields, such as
    // the reply timeout, are kept. The new engine also replaces the one held by the fixture.
    std::shared_ptr<SpeechWorkerEngine> makeEngine(SpeechWorkerEngine::Options options = {}) {
        options.program = QStringLiteral(TZ_SPEECH_WORKER);
        options.threads = 2;
        engine = std::make_shared<SpeechWorkerEngine>(options);
        return engine;
    }
    static QString modelPath() { return models->filePath("tiny.bin"); }

    void makeTranscriber() {
        // An engine the test has already made with its own options is kept.
        if (!engine) makeEngine();
        LocalTranscriber::ModelFiles files;
        files.isInstalled = [] { return true; };
        files.modelFilePath = [] { return modelPath(); };
        transcriber = std::make_shared<LocalTranscriber>(engine, files);
        // The callback rewrites the options in place through quick(), so the transcriber's own
        // choices survive except for the two decoding limits.
        transcriber->setRecognitionTuningForTesting([](RecognitionOptions& o) { o = quick(o); });
    }

    // A stereo 44.1 kHz m4a of a tone, through the real decoder and resampler.
    QString mediaFile(double seconds) {
        // The name is fixed and ffmpeg runs with -y, so a second call in the same test would
        // replace the first file.
        const QString path = dir.file("meeting.m4a");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("sine=frequency=300:duration=%1").arg(seconds), "-ac", "2", "-ar",
                                "44100", "-c:a", "aac", path});
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a QString.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0);
        return path;
    }

    // Static, as gtest builds a new fixture object for each test and the model must outlive them
    // all.
    static QTemporaryDir* models;
    TempDir dir;
    std::shared_ptr<SpeechWorkerEngine> engine;
    std::shared_ptr<LocalTranscriber> transcriber;
};

QTemporaryDir* SpeechWorkerTest::models = nullptr;

TEST_F(SpeechWorkerTest, TranscribesAndAWorkerKilledMidCallIsReplacedByTheNextCall) {
    makeEngine();
    runTask(engine->createRecognizer(modelPath(), "CPU"), std::chrono::seconds(60));
    // Kept both as the target of the kill below and to tell the replacement worker from this one.
    const qint64 first = engine->workerProcessId();
    ASSERT_GT(first, 0);
    const auto results = runTask(engine->transcribe(tone(3), quick()), std::chrono::seconds(60));
    // Random weights may give no text at all, so an empty list is accepted as well as one result.
    ASSERT_LE(results.size(), 1u);
    for (const auto& r : results) {
        EXPECT_EQ(r.language.toStdString(), "en");
        for (const auto& s : r.segments) EXPECT_LE(s.start, s.end);
    }

    // Full-length decoding keeps the worker busy long enough to be killed in the middle.
    TaskProbe<std::vector<ondevice::RecognitionResult>> busy(
        engine->transcribe(tone(30), LocalTranscriber::recognitionOptions(std::nullopt)));
    // The condition is never true, so this simply runs the event loop for 300 ms and lets the
    // request get under way.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    // If the call had already ended, the kill would hit an idle worker and the test would not
    // cover a death in mid-call.
    ASSERT_FALSE(busy.done());
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(busy.waitDone(std::chrono::seconds(30)));
    try {
        std::rethrow_exception(busy.error());
    } catch (const SpeechEngineError& e) {
        EXPECT_STREQ(e.what(), SpeechWorkerEngine::kDiedMessage);
    }

    // The next call starts a fresh worker, which loads the model again.
    runTask(engine->transcribe(tone(2), quick()), std::chrono::seconds(60));
    // An id of 0 means no worker is running, so both checks are needed: one exists, and it is not
    // the killed one.
    EXPECT_GT(engine->workerProcessId(), 0);
    EXPECT_NE(engine->workerProcessId(), first);
}

// SIGSTOP freezes the process without ending it, so its pipes stay open and only the reply timeout
// can reveal the trouble.
TEST_F(SpeechWorkerTest, AWorkerThatStopsAnsweringIsClosedAndTheCallFails) {
    SpeechWorkerEngine::Options options;
    // Long enough for a one-second call on a busy machine, short for a test.
    options.replyTimeout = std::chrono::seconds(10);
    // With nothing added per second of audio, the limit stays at the fixed ten seconds.
    options.timeoutPerAudioSecond = 0;
    makeEngine(options);
    runTask(engine->createRecognizer(modelPath(), "CPU"), std::chrono::seconds(60));
    const qint64 first = engine->workerProcessId();
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
    try {
        // The 30 seconds allowed here exceed the engine's ten, so the engine's own error arrives
        // before the test helper gives up.
        runTask(engine->transcribe(tone(1), quick()), std::chrono::seconds(30));
        FAIL() << "a stopped worker cannot answer";
    } catch (const SpeechEngineError& e) {
        EXPECT_STREQ(e.what(), SpeechWorkerEngine::kHungMessage);
    }
    runTask(engine->transcribe(tone(1), quick()), std::chrono::seconds(60));
    EXPECT_NE(engine->workerProcessId(), first);
}

TEST_F(SpeechWorkerTest, OverlappingCallsAreServedInOrderAndUnloadEndsTheWorker) {
    makeEngine();
    runTask(engine->createRecognizer(modelPath(), "CPU"), std::chrono::seconds(60));
    // The three calls, with 1, 2 and 3 seconds of audio, are all issued before any is awaited, so
    // they overlap.
    std::vector<std::unique_ptr<TaskProbe<std::vector<ondevice::RecognitionResult>>>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::make_unique<TaskProbe<std::vector<ondevice::RecognitionResult>>>(
            engine->transcribe(tone(1 + i), quick())));
    TaskProbe<void> unload(engine->unloadRecognizer());
    // Only the unload is awaited. The calls must already be done at that moment, which shows that
    // it queued behind them.
    ASSERT_TRUE(unload.waitDone(std::chrono::seconds(60)));
    for (auto& c : calls) {
        ASSERT_TRUE(c->done()) << "the unload came after the calls before it";
        EXPECT_FALSE(c->error());
    }
    EXPECT_EQ(engine->workerProcessId(), 0) << "nothing loaded: the worker ended";
}

TEST_F(SpeechWorkerTest, FileTranscriptionEndToEndAndUnloadWaitsForIt) {
    makeTranscriber();
    const QString file = mediaFile(4);
    TaskProbe<LocalTranscript> running(transcriber->transcribeFile(file, std::nullopt));
    // Also ends when the call itself finishes, so an early failure is reported at once instead of
    // after a minute of waiting for the model.
    ASSERT_TRUE(processEventsUntil([&] { return transcriber->recognizerLoaded() || running.done(); },
                                   std::chrono::seconds(60)));
    TaskProbe<void> unload(transcriber->unload());
    ASSERT_TRUE(running.waitDone(std::chrono::seconds(120)));
    // Rethrown so the test fails with the original error instead of going on to read a value that
    // was never produced.
    if (running.error()) std::rethrow_exception(running.error());
    EXPECT_FALSE(running.value().languageCode.isEmpty());
    for (const auto& s : running.value().segments) EXPECT_TRUE(s.speaker.startsWith("Speaker "));
    ASSERT_TRUE(unload.waitDone(std::chrono::seconds(30)));
    EXPECT_FALSE(transcriber->recognizerLoaded());
    EXPECT_EQ(engine->workerProcessId(), 0);

    // A file that is not audio fails with the decoder's error, and the engine stays usable.
    QFile junk(dir.file("junk.m4a"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not audio at all");
    junk.close();
    EXPECT_THROW(runTask(transcriber->transcribeFile(dir.file("junk.m4a"), std::nullopt), std::chrono::seconds(60)),
                 std::exception);
}

TEST_F(SpeechWorkerTest, LiveWindowsRunThroughTheWorker) {
    makeTranscriber();
    runTask(transcriber->beginLive(QStringLiteral("en")), std::chrono::seconds(60));
    // At 16 kHz, 33 seconds are 528000 samples, which the loop below posts as 165 chunks of 3200.
    const auto audio = tone(33, 220);
    // 0.2 s chunks, as the live mix delivers them.
    for (std::size_t at = 0; at < audio->size(); at += 3200) {
        // The min keeps the last chunk inside the buffer should the length not be a multiple of
        // 3200.
        std::vector<float> chunk(audio->begin() + static_cast<std::ptrdiff_t>(at),
                                 audio->begin() + static_cast<std::ptrdiff_t>(std::min(at + 3200, audio->size())));
        // The chunk and the shared pointer are captured by copy, because the task may run after
        // this loop iteration has ended.
        transcriber->serialQueue().post([t = transcriber, chunk] { t->appendMixedAudio(chunk); });
    }
    // Every posted chunk must have been handled before finishLive(), or the end of the audio could
    // be missing from the result.
    transcriber->serialQueue().drain();
    QCoreApplication::processEvents();  // the chunks reach the live tail
    const LocalTranscript result = runTask(transcriber->finishLive(), std::chrono::seconds(120));
    EXPECT_EQ(result.languageCode.toStdString(), "en") << "a window or the tail gave a result";
    for (const auto& s : result.segments) EXPECT_TRUE(s.speaker.startsWith("Speaker "));
    // The spool file may be removed a little later from the event loop, so events are processed
    // until it is gone if the first look still finds it.
    EXPECT_TRUE(QDir(dir.file("tmp")).entryList({"live-mix-spool-*"}).isEmpty() ||
                processEventsUntil([&] { return QDir(dir.file("tmp")).entryList({"live-mix-spool-*"}).isEmpty(); }));
}

}  // namespace
}  // namespace tz::test

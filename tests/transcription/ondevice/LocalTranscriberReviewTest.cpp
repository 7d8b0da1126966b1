// The engine's texts and decoding settings, and the models and live sessions
// when a finishing meeting fails or the models go while a meeting runs.
#include "transcription/ondevice/LocalTranscriber.h"
#include "transcription/ondevice/SpeechWorkerEngine.h"

#include "ScriptedSpeechEngine.h"

#include "core/TempRoot.h"
#include "core/UserDefaults.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace tz::test {
namespace {

using ondevice::LocalTranscriber;
using ondevice::LocalTranscriberError;
using Code = LocalTranscriberError::Code;

// Each error is built from its code alone, so the code decides the text. The comparison is byte
// for byte, dash included.
TEST(LocalTranscriberTextsTest, ErrorTextsAreTheUsersSentences) {
    const std::vector<std::pair<Code, const char*>> cases = {
        {Code::notPrepared, "On-device models are not ready"},
        {Code::emptyAudio, "The recording contained no audio"},
        {Code::modelNotInstalled,
         "The on-device transcription model isn't downloaded yet. Open Tavi's settings and tap Download, then "
         "transcribe again."},
        {Code::modelLoadFailed,
         "The on-device model couldn't load \u2014 this computer may be short of memory. Restart Tavi and try "
         "again, or switch to the Cloud engine in Settings to transcribe this recording."},
    };
    for (const auto& [code, text] : cases) {
        const LocalTranscriberError error(code);
        EXPECT_STREQ(error.what(), text);
        EXPECT_EQ(error.code(), code);
    }
}

TEST(LocalTranscriberTextsTest, RecognitionAndDiarizationSettings) {
    // Covers both ways in: no language, where detection must be on, and a given one, where it must
    // be off.
    for (const std::optional<QString>& language : {std::optional<QString>(), std::optional<QString>("de")}) {
        SCOPED_TRACE(language.value_or("detect").toStdString());
        const ondevice::RecognitionOptions o = LocalTranscriber::recognitionOptions(language);
        EXPECT_EQ(o.language, language);
        EXPECT_EQ(o.detectLanguage, !language.has_value());
        EXPECT_EQ(o.temperature, 0.0f);
        // Starting at 0, five fallbacks of 0.2 each would reach 1.0. The fractions are compared
        // with a tolerance, while 0 is exact.
        EXPECT_FLOAT_EQ(o.temperatureIncrement, 0.2f);
        EXPECT_EQ(o.temperatureFallbackCount, 5);
        EXPECT_EQ(o.sampleLength, 224);
        EXPECT_EQ(o.topK, 5);
        EXPECT_FALSE(o.withoutTimestamps);
        EXPECT_TRUE(o.wordTimestamps);
        EXPECT_FALSE(o.suppressBlank);
        EXPECT_FLOAT_EQ(o.windowClipTime, 1.0f);
        EXPECT_FLOAT_EQ(o.compressionRatioThreshold, 2.4f);
        EXPECT_FLOAT_EQ(o.logProbThreshold, -1.0f);
        EXPECT_FLOAT_EQ(o.firstTokenLogProbThreshold, -1.5f);
        EXPECT_FLOAT_EQ(o.noSpeechThreshold, 0.6f);

        // What the worker receives: no language at all when it is to detect one.
        const QJsonObject wire = ondevice::SpeechWorkerEngine::optionsJson(o, 0);
        // A missing key reads back as an empty string, so the value check below could not tell
        // "absent" from "empty"; this one can.
        EXPECT_EQ(wire.contains("language"), language.has_value());
        EXPECT_EQ(wire.value("language").toString(), language.value_or(QString()));
        // The second argument of optionsJson() was 0, and that must leave the key out rather than
        // send a zero.
        EXPECT_FALSE(wire.contains("threads")) << "the worker picks its threads";
        EXPECT_EQ(wire.value("sampleLength").toInt(), 224);
        EXPECT_EQ(wire.value("temperatureFallbackCount").toInt(), 5);
        EXPECT_TRUE(wire.value("wordTimestamps").toBool());
        // The option is a float, and 0.6f widened to double is about 0.60000002. Comparing with a
        // plain 0.6 would fail.
        EXPECT_DOUBLE_EQ(wire.value("noSpeechThreshold").toDouble(), static_cast<double>(0.6f));
    }
    const ondevice::DiarizationOptions d = LocalTranscriber::diarizationOptions();
    // One check for four settings: it fails as soon as one of them is set, without telling which.
    EXPECT_FALSE(d.numberOfSpeakers || d.minActiveOffset || d.clusterDistanceThreshold || d.minClusterSize);
    EXPECT_TRUE(d.exclusiveReconciliation);
}

// Starts with the model already installed, unlike a first run. No download function is given, so
// these tests rely on the files that SetUp() writes.
class LocalTranscriberReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        QDir().mkpath(dir.file("tmp"));
        QDir().mkpath(dir.file("Models"));
        TempRoot::setOverrideForTesting(dir.file("tmp"));
        // Empty files will do, because isInstalled below looks at nothing but their existence.
        for (const char* name : {"Models/model.bin", "Models/.ready"}) {
            QFile f(dir.file(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        LocalTranscriber::ModelFiles files;
        files.modelsFolder = [this] { return dir.file("Models"); };
        files.modelFilePath = [this] { return dir.file("Models/model.bin"); };
        files.readyMarkerPath = [this] { return dir.file("Models/.ready"); };
        files.isInstalled = [this] {
            return QFile::exists(dir.file("Models/.ready")) && QFile::exists(dir.file("Models/model.bin"));
        };
        transcriber = std::make_unique<LocalTranscriber>(engine, files);
    }
    void TearDown() override {
        // The transcriber goes before the override does, so that any spool file it still handles
        // while closing is in the test's folder.
        transcriber.reset();
        TempRoot::setOverrideForTesting(QString());
    }
    // Returns once the queue has taken the chunk and the events pending here have been handled. A
    // transcription started by it may still be running.
    void append(std::vector<float> chunk) {
        transcriber->serialQueue().post([this, chunk] { transcriber->appendMixedAudio(chunk); });
        transcriber->serialQueue().drain();
        QCoreApplication::processEvents();
    }
    // Polls, because the spool file may be deleted a little after the call that ended the session
    // has returned.
    bool spoolsGone() {
        return processEventsUntil([&] { return QDir(dir.file("tmp")).entryList({"live-mix-spool-*"}).isEmpty(); });
    }
    // The condition is never true, so this runs events for the full 60 ms. It stands before checks
    // that something has not happened, and proves it for that time only.
    void settle() { processEventsUntil([] { return false; }, std::chrono::milliseconds(60)); }

    TempDir dir;
    std::shared_ptr<ScriptedSpeechEngine> engine = std::make_shared<ScriptedSpeechEngine>();
    std::unique_ptr<LocalTranscriber> transcriber;
};

TEST_F(LocalTranscriberReviewTest, AFailedSpeakerAttachEndsTheSessionAndDeletesItsSpool) {
    runTask(transcriber->beginLive(std::nullopt));
    // One second at 16,000 samples per second, far below the 480,000 of a full window, so the
    // audio is left for finishLive() to handle.
    append(std::vector<float>(16000, 0.25f));
    ASSERT_FALSE(QDir(dir.file("tmp")).entryList({"live-mix-spool-*"}).isEmpty());
    engine->attachError = "the speech engine stopped";
    EXPECT_THROW(runTask(transcriber->finishLive()), std::runtime_error);
    EXPECT_TRUE(spoolsGone()) << "the meeting's spool does not outlive it";
    // The failed session must not leave lines behind that a later snapshot would show.
    EXPECT_TRUE(runTask(transcriber->liveTranscriptSnapshot()).empty());

    // The next meeting starts clean and finishes normally.
    engine->attachError.reset();
    runTask(transcriber->beginLive(std::nullopt));
    append(std::vector<float>(8000, 0.5f));
    const LocalTranscript next = runTask(transcriber->finishLive());
    ASSERT_EQ(next.segments.size(), 1);
    // The first entry is the failed meeting, which had been diarized before the attach failed. The
    // second is 8,000 and not 24,000, so the new meeting started with an empty spool.
    EXPECT_EQ(engine->diarized, (std::vector<std::size_t>{16000, 8000}));
}

TEST_F(LocalTranscriberReviewTest, UnloadWaitsForAFinishingMeetingThenReleasesBothModels) {
    runTask(transcriber->beginLive(std::nullopt));
    append(std::vector<float>(16000, 0.25f));
    // The closed gate holds the meeting inside diarization, which gives the unload below something
    // to wait for.
    engine->diarizeGate.closed = true;
    TaskProbe<LocalTranscript> finishing(transcriber->finishLive());
    // The log entry shows that the meeting has reached the held step. Without this wait the unload
    // might start first and the test would prove nothing.
    ASSERT_TRUE(processEventsUntil([&] { return engine->log.contains("diarize"); }));
    TaskProbe<void> unload(transcriber->unload());
    settle();
    EXPECT_FALSE(unload.done());
    EXPECT_FALSE(engine->log.contains("unloadRecognizer")) << "the meeting still uses the models";

    engine->diarizeGate.release();
    ASSERT_TRUE(finishing.waitDone());
    ASSERT_FALSE(finishing.error());
    EXPECT_EQ(finishing.value().segments.size(), 1);
    ASSERT_TRUE(unload.waitDone());
    // indexOf() gives -1 for a missing entry, so this also proves that the recognizer was unloaded
    // at all.
    EXPECT_GT(engine->log.indexOf("unloadRecognizer"), engine->log.lastIndexOf("diarize"));
    EXPECT_TRUE(engine->log.contains("unloadDiarizer"));
    EXPECT_FALSE(transcriber->recognizerLoaded() || transcriber->diarizerLoaded());
    // The gate must be free again, or the next operation on the models would wait forever.
    EXPECT_FALSE(transcriber->gateOperation().has_value());
}

TEST_F(LocalTranscriberReviewTest, DeleteDuringAMeetingStopsItReleasesTheModelsAndRemovesTheFolder) {
    runTask(transcriber->beginLive(QStringLiteral("en")));
    // At 6.25 s this is less than a window, so the meeting is still recording with audio left over
    // when the delete comes. It is stopped rather than waited for, unlike a meeting that is
    // already finishing.
    append(std::vector<float>(100000, 0.25f));
    runTask(transcriber->deleteModels());
    EXPECT_FALSE(QDir(dir.file("Models")).exists());
    EXPECT_FALSE(transcriber->isModelInstalled());
    EXPECT_TRUE(engine->log.contains("unloadRecognizer"));
    EXPECT_TRUE(spoolsGone());
    // Audio after the delete is dropped, and the meeting has nothing left to finish.
    append(std::vector<float>(480000, 0.5f));
    // The 480,000 samples just appended would fill a whole window. Given time to run, an empty
    // list means they were dropped and are not merely waiting for more.
    settle();
    EXPECT_TRUE(engine->transcriptions.empty());
    const LocalTranscript after = runTask(transcriber->finishLive());
    EXPECT_TRUE(after.segments.isEmpty());
    EXPECT_EQ(after.languageCode, "unknown");
}

}  // namespace
}  // namespace tz::test

/*
 * Runs the on-device transcriber against a scripted engine and checks how it loads and releases
 * models, cuts live audio into windows and turns recognized pieces into speaker segments. The
 * fixture keeps the model paths in a temporary folder and supplies a download that writes the
 * model file but no ready marker. Live audio enters on the transcriber's serial queue, and its
 * effects show once the event loop runs, so tests alternate append() with processEventsUntil().
 * Where order matters, a closed gate in the engine holds one step while a TaskProbe watches
 * another task wait for it. Sample counts assume 16,000 per second, so 480,000 fill a 30 second
 * window.
 */
#include "transcription/ondevice/LocalTranscriber.h"

#include "ScriptedSpeechEngine.h"

#include "core/TempRoot.h"
#include "core/UserDefaults.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <numeric>

namespace tz::test {
namespace {

using ondevice::LocalTranscriber;
using ondevice::LocalTranscriberError;
using ondevice::SpeakerSegment;
using Stage = LocalTranscriber::Stage;

// One call of the progress callback. No fraction means the step cannot tell how far it is.
// Fractions are compared exactly, which works because the tests use 0, 0.5 and 1.
struct Report {
    std::optional<double> fraction;
    QString label;
    bool operator==(const Report&) const = default;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Report. A
// failure then prints "0.500000 Downloading model…", or "-" in place of a missing fraction,
// instead of raw bytes.
void PrintTo(const Report& r, std::ostream* os) {
    *os << (r.fraction ? std::to_string(*r.fraction) : std::string("-")) << " " << r.label.toStdString();
}

const QString kDownloading = QStringLiteral("Downloading model\u2026");

// Starts with no model on disk. Tests that are not about the download call install() first.
class LocalTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        QDir().mkpath(dir.file("tmp"));
        TempRoot::setOverrideForTesting(dir.file("tmp"));
        files.modelsFolder = [this] { return dir.file("Models"); };
        files.modelFilePath = [this] { return dir.file("Models/model.bin"); };
        files.readyMarkerPath = [this] { return dir.file("Models/.ready"); };
        files.isInstalled = [this] {
            return QFile::exists(dir.file("Models/.ready")) && QFile::exists(dir.file("Models/model.bin"));
        };
        // Leaves the ready marker to the transcriber, so a test can check when it gets written.
        // The count shows whether a later prepare() downloads again.
        files.download = [this](std::function<void(double)> progress) {
            return taskOf([this, progress] {
                ++downloads;
                progress(0.5);
                QFile model(dir.file("Models/model.bin"));
                // Nothing in this fixture creates the Models folder for a first download, so the
                // open fails unless the transcriber has made it beforehand.
                if (!model.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the model");
                model.write("model");
                model.close();
                progress(1.0);
            });
        };
        transcriber = std::make_unique<LocalTranscriber>(engine, files);
    }

    void TearDown() override {
        // Destroyed while the temporary root still points into `dir`, so that its last work on
        // spool files stays there.
        transcriber.reset();
        TempRoot::setOverrideForTesting(QString());
    }

    // Puts an installed model on disk without a download. Both files are empty, which is enough
    // because isInstalled checks only that they exist.
    void install() {
        QDir().mkpath(dir.file("Models"));
        for (const char* name : {"Models/model.bin", "Models/.ready"}) {
            QFile f(dir.file(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    // The callback writes to a local list, which is fine because runTask() returns after the task
    // has ended. When prepare() fails, the exception passes through and the reports are lost.
    std::vector<Report> prepare() {
        std::vector<Report> reports;
        runTask(transcriber->prepare([&](std::optional<double> f, QString label) { reports.push_back({f, label}); }));
        return reports;
    }

    // Hands samples to the transcriber the way the live mix does: on its queue.
    void append(std::vector<float> chunk) {
        // The chunk is captured by value, as the lambda runs later on the queue. drain() waits
        // until it has been taken, and processEvents() then handles what it posted back here.
        transcriber->serialQueue().post([this, chunk] { transcriber->appendMixedAudio(chunk); });
        transcriber->serialQueue().drain();
        QCoreApplication::processEvents();
    }
    // Samples whose value is their position in the recording (in millions).
    std::vector<float> counting(std::size_t from, std::size_t count) {
        std::vector<float> out(count);
        // The first sample of a window thus tells where it was cut: 0.48 means position 480,000.
        // Floats hold these whole numbers exactly, as the tests stay far below 16 million.
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(from + i) / 1e6f;
        return out;
    }
    // Runs events for the full 60 ms, since the condition is never true. Used before checking that
    // nothing more has happened.
    void settle() { processEventsUntil([] { return false; }, std::chrono::milliseconds(60)); }

    TempDir dir;
    std::shared_ptr<ScriptedSpeechEngine> engine = std::make_shared<ScriptedSpeechEngine>();
    LocalTranscriber::ModelFiles files;
    int downloads = 0;
    std::unique_ptr<LocalTranscriber> transcriber;
};

// ---- speaker segments ------------------------------------------------------------------------

SpeakerSegment piece(float start, float end, std::vector<int> speakers, const char* text) {
    return SpeakerSegment{start, end, std::move(speakers), QString::fromUtf8(text)};
}

// Pieces are sorted by start, then joined when the speaker is the same and the pause is at most
// 1.5 s: from 1 to 2.5 joins, from 1 to 2.51 does not. A joined segment takes the end of its last
// piece, so 0 to 5 followed by 4 to 4.5 ends at 4.5. Speakers are numbered in order of appearance,
// whatever their ids.
TEST(BuildSegmentsTest, LabelsMergesAndDrops) {
    struct Case {
        const char* name;
        ondevice::SpeakerSegmentLists lists;
        Transcript expected;
    };
    // In the case with several ids, 9 appears first and becomes Speaker 1, and 4 becomes Speaker
    // 2. The piece with both ids takes Speaker 2 from the piece before it, and as it starts 0.5 s
    // after that one ends, the two join into 10 to 12.
    const std::vector<Case> cases = {
        {"a pause of exactly 1.5 s merges, with no added space",
         {{piece(0, 1, {1}, " Hello"), piece(2.5f, 3, {1}, " there ")}},
         {{"Speaker 1", 0, 3, "Hello there"}}},
        {"a pause just over 1.5 s does not",
         {{piece(0, 1, {1}, " a"), piece(2.51f, 3, {1}, " b")}},
         {{"Speaker 1", 0, 1, "a"}, {"Speaker 1", 2.51f, 3, "b"}}},
        {"overlapping pieces of one speaker merge; the later end wins even when earlier",
         {{piece(0, 5, {2}, " a"), piece(4, 4.5f, {2}, " b")}},
         {{"Speaker 1", 0, 4.5f, "a b"}}},
        {"ids 7, 3, 7 number 1, 2, 1 and the outer ones stay apart",
         {{piece(0, 1, {7}, " x"), piece(1, 2, {3}, " y"), piece(2, 3, {7}, " z")}},
         {{"Speaker 1", 0, 1, "x"}, {"Speaker 2", 1, 2, "y"}, {"Speaker 1", 2, 3, "z"}}},
        {"several ids or none take the label before them, and Speaker 1 first",
         {{piece(0, 1, {}, " first"), piece(5, 6, {9}, " p"), piece(10, 11, {4}, " q"), piece(11.5f, 12, {4, 9}, " r")}},
         {{"Speaker 1", 0, 1, "first"}, {"Speaker 1", 5, 6, "p"}, {"Speaker 2", 10, 12, "q r"}}},
        {"blank pieces number no speaker and break no merge",
         {{piece(0, 1, {5}, " a"), piece(1, 2, {6}, " \t "), piece(2, 3, {5}, " b")}},
         {{"Speaker 1", 0, 3, "a b"}}},
        {"a line break alone survives",
         {{piece(0, 1, {1}, "\n")}},
         {{"Speaker 1", 0, 1, "\n"}}},
        {"sorted by start across lists; equal starts keep their order",
         {{piece(2, 4, {2}, " late")}, {piece(0, 1, {1}, " one"), piece(0, 1, {2}, " two")}},
         {{"Speaker 1", 0, 1, "one"}, {"Speaker 2", 0, 4, "two late"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Transcript got = LocalTranscriber::buildSegments(c.lists);
        // Stops this test on a wrong count, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].speaker, c.expected[i].speaker);
            // The inputs are floats, so 2.51f is not quite 2.51. Both sides are brought back to
            // float before they are compared.
            EXPECT_FLOAT_EQ(static_cast<float>(got[i].start), static_cast<float>(c.expected[i].start));
            EXPECT_FLOAT_EQ(static_cast<float>(got[i].end), static_cast<float>(c.expected[i].end));
            EXPECT_EQ(got[i].text, c.expected[i].text);
        }
    }
}

// ---- models ----------------------------------------------------------------------------------

TEST_F(LocalTranscriberTest, PrepareDownloadsOnceThenLoadsFromDiskAndReportsEachWay) {
    // With nothing on disk this goes the whole way: download, load, mark as ready. The report of 0
    // comes from the transcriber itself, as the fake download starts at 0.5.
    const std::vector<Report> first = prepare();
    const std::vector<Report> expectedFirst = {
        {0.0, kDownloading},
        {0.5, kDownloading},
        {1.0, kDownloading},
        {std::nullopt, QStringLiteral("Preparing model \u2014 the first time can take a few minutes\u2026")},
        {std::nullopt, QStringLiteral("Finalizing\u2026")}};
    EXPECT_EQ(first, expectedFirst);
    EXPECT_TRUE(transcriber->isModelInstalled());
    EXPECT_EQ(prepare(), std::vector<Report>{}) << "loaded models: no report";

    // Frees the models from memory but leaves their files, so the next prepare() loads from disk
    // and shows the other loading text.
    runTask(transcriber->unload());
    EXPECT_FALSE(transcriber->recognizerLoaded());
    const std::vector<Report> expectedAgain = {
        {std::nullopt,
         QStringLiteral("Loading on-device model (about a minute) \u2014 you can already start transcribing\u2026")},
        {std::nullopt, QStringLiteral("Finalizing\u2026")}};
    EXPECT_EQ(prepare(), expectedAgain);
    EXPECT_EQ(downloads, 1);
    // Two creations for three calls of prepare(): the middle one found the models loaded and had
    // nothing to do.
    EXPECT_EQ(engine->log.count("createRecognizer:CPU"), 2);
}

TEST_F(LocalTranscriberTest, DiarizerFailureKeepsTheRecognizerAndWritesNoMarker) {
    // The recognizer loads before the diarizer, so this failure leaves the models half loaded.
    engine->diarizerError = "no memory";
    try {
        prepare();
        FAIL() << "prepare should fail";
    } catch (const LocalTranscriberError& e) {
        EXPECT_EQ(e.code(), LocalTranscriberError::Code::modelLoadFailed);
    }
    EXPECT_TRUE(transcriber->recognizerLoaded());
    // The marker is written after both models have loaded. The model file is there by now, yet the
    // model does not count as installed.
    EXPECT_FALSE(QFile::exists(dir.file("Models/.ready")));
    EXPECT_FALSE(transcriber->gateOperation().has_value());

    engine->diarizerError.reset();
    // The recognizer was kept, so the retry neither downloads nor loads it again. It goes straight
    // to the diarizer, which has just the one report.
    EXPECT_EQ(prepare(), (std::vector<Report>{{std::nullopt, QStringLiteral("Finalizing\u2026")}}));
    EXPECT_TRUE(transcriber->isModelInstalled());
}

TEST_F(LocalTranscriberTest, FailedLoadReleasesTheGateAndTheNextPrepareTriesAgain) {
    install();
    engine->recognizerError = "bad file";
    EXPECT_THROW(prepare(), LocalTranscriberError);
    // A gate still held here would make the next prepare() wait for an operation that has already
    // failed.
    EXPECT_FALSE(transcriber->gateOperation().has_value());
    engine->recognizerError.reset();
    prepare();
    EXPECT_TRUE(transcriber->recognizerLoaded() && transcriber->diarizerLoaded());
}

TEST_F(LocalTranscriberTest, ASecondPrepareWaitsForTheFirstAndLoadsNothing) {
    install();
    // Holds the first prepare() in the middle of its load, so that the second one meets a busy
    // gate.
    engine->loadGate.closed = true;
    TaskProbe<void> first(transcriber->prepare(nullptr));
    std::vector<Report> reports;
    TaskProbe<void> second(transcriber->prepare([&](std::optional<double> f, QString l) { reports.push_back({f, l}); }));
    settle();
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    engine->loadGate.release();
    ASSERT_TRUE(first.waitDone());
    ASSERT_TRUE(second.waitDone());
    EXPECT_FALSE(second.error());
    // The waiting text is its one report: once the first prepare() is done, the second finds both
    // models loaded.
    EXPECT_EQ(reports, (std::vector<Report>{{std::nullopt, QStringLiteral("Waiting for the active model operation\u2026")}}));
    EXPECT_EQ(engine->log.count("createRecognizer:CPU"), 1);
}

TEST_F(LocalTranscriberTest, UnloadDuringTheRecognizerLoadLeavesWhatThePrepareLoads) {
    install();
    engine->loadGate.closed = true;
    TaskProbe<void> loading(transcriber->prepare(nullptr));
    runTask(transcriber->unload());  // nothing loaded yet: returns at once
    engine->loadGate.release();
    ASSERT_TRUE(loading.waitDone());
    // The unload came and went during the load. It must not be remembered and applied to the
    // models that arrive afterwards.
    EXPECT_TRUE(transcriber->recognizerLoaded() && transcriber->diarizerLoaded());
    EXPECT_FALSE(engine->log.contains("unloadRecognizer"));
}

TEST_F(LocalTranscriberTest, UnloadAndDeleteWaitForAFileTranscriptionInProgress) {
    install();
    engine->transcribeGate.closed = true;
    TaskProbe<LocalTranscript> file(transcriber->transcribeFile(dir.file("a.m4a"), std::nullopt));
    // Started after the file transcription, which is held at the engine and still needs the models
    // that this call wants to remove.
    TaskProbe<void> removal(transcriber->deleteModels());
    settle();
    EXPECT_FALSE(removal.done());
    EXPECT_FALSE(engine->log.contains("unloadRecognizer")) << "never released while in use";
    // The files have to stay as well, not just the loaded models, until the transcription is over.
    EXPECT_TRUE(QFile::exists(dir.file("Models/model.bin")));
    // A prepare meanwhile waits for the unload instead of taking models about to go.
    std::vector<Report> reports;
    TaskProbe<void> next(transcriber->prepare([&](std::optional<double> f, QString l) { reports.push_back({f, l}); }));
    settle();
    EXPECT_FALSE(next.done());

    engine->transcribeGate.release();
    ASSERT_TRUE(file.waitDone());
    ASSERT_FALSE(file.error());
    EXPECT_EQ(file.value().segments.size(), 1);
    ASSERT_TRUE(removal.waitDone());
    ASSERT_TRUE(next.waitDone());
    // Diarization follows the held step, so this order shows that the removal waited for the whole
    // file and not merely for the gate to open.
    EXPECT_GT(engine->log.indexOf("unloadRecognizer"), engine->log.indexOf("diarize"));
    ASSERT_FALSE(reports.empty());
    // Only the first report is checked. What follows depends on what this prepare() finds on disk
    // after the removal.
    EXPECT_EQ(reports.front().label, QStringLiteral("Waiting for the active model operation\u2026"));
}

// ---- files -----------------------------------------------------------------------------------

TEST_F(LocalTranscriberTest, FileTranscriptionReportsItsStagesAndLabelsSpeakers) {
    install();
    std::vector<Stage> stages;
    const LocalTranscript result = runTask(transcriber->transcribeFile(
        dir.file("a.m4a"), QStringLiteral("de"), [&](Stage s) { stages.push_back(s); }));
    // Each stage is reported once, when it begins; loading the models is not a stage of its own.
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::transcribing, Stage::diarizing}));
    EXPECT_EQ(result.languageCode, "de");
    ASSERT_EQ(result.segments.size(), 1);
    EXPECT_EQ(result.segments[0].speaker, "Speaker 1");
    EXPECT_EQ(result.segments[0].text, "hello world");
    ASSERT_EQ(engine->transcriptions.size(), 1u);
    EXPECT_EQ(engine->transcriptions[0].options.language, QStringLiteral("de"));
    EXPECT_FALSE(engine->transcriptions[0].options.detectLanguage);
    EXPECT_EQ(engine->diarized, std::vector<std::size_t>{16000});
}

TEST_F(LocalTranscriberTest, FileTranscriptionErrorsAndEmptyResults) {
    // Not installed: nothing is loaded.
    try {
        runTask(transcriber->transcribeFile(dir.file("a.m4a"), std::nullopt));
        FAIL();
    } catch (const LocalTranscriberError& e) {
        EXPECT_EQ(e.code(), LocalTranscriberError::Code::modelNotInstalled);
        EXPECT_STREQ(e.what(), "The on-device transcription model isn't downloaded yet. Open Tavi's settings and tap "
                               "Download, then transcribe again.");
    }
    // The check for an installed model comes before any call to the engine, so the log has no
    // entry.
    EXPECT_TRUE(engine->log.isEmpty());

    install();
    engine->audio = std::make_shared<const std::vector<float>>();
    std::vector<Stage> stages;
    try {
        runTask(transcriber->transcribeFile(dir.file("a.m4a"), std::nullopt, [&](Stage s) { stages.push_back(s); }));
        FAIL();
    } catch (const LocalTranscriberError& e) {
        EXPECT_STREQ(e.what(), "The recording contained no audio");
    }
    // Audio without samples is refused before the first stage is reported, so a caller never shows
    // progress for it.
    EXPECT_TRUE(stages.empty());

    // Half a second of silence with no recognition result is not an error: it gives an empty
    // transcript. Its language is the requested one, or "unknown" when none was asked for.
    engine->audio = std::make_shared<const std::vector<float>>(8000, 0.0f);
    engine->answer = [](const ScriptedSpeechEngine::Call&) { return std::vector<ondevice::RecognitionResult>{}; };
    auto withLanguage = runTask(transcriber->transcribeFile(dir.file("a.m4a"), QStringLiteral("en")));
    EXPECT_EQ(withLanguage.languageCode, "en");
    EXPECT_TRUE(withLanguage.segments.isEmpty());
    EXPECT_EQ(runTask(transcriber->transcribeFile(dir.file("a.m4a"), std::nullopt)).languageCode, "unknown");

    engine->transcribeError = "recognizer broke";
    // A failing recognizer must end the call with an exception, not with an empty transcript that
    // looks like silence.
    EXPECT_THROW(runTask(transcriber->transcribeFile(dir.file("a.m4a"), std::nullopt)), std::runtime_error);
}

// ---- live ------------------------------------------------------------------------------------

TEST_F(LocalTranscriberTest, LiveWindowsAreCutEvery30SecondsOnOneTimeBase) {
    install();
    append(counting(0, 1000));  // before the start: dropped
    runTask(transcriber->beginLive(std::nullopt));
    // 1,000,000 samples are 62.5 s: two windows of 480,000 and a tail of 40,000, which stays until
    // the finish.
    append(counting(0, 1000000));
    ASSERT_TRUE(processEventsUntil([&] { return engine->transcriptions.size() == 2; }));
    // Gives a third window time to appear if the tail were wrongly sent early.
    settle();
    EXPECT_FLOAT_EQ(engine->transcriptions[0].firstSample, 0.0f);
    // Had the 1,000 samples before the start been kept, the second window would begin at 0.479
    // instead.
    EXPECT_FLOAT_EQ(engine->transcriptions[1].firstSample, 0.48f);
    for (const auto& t : engine->transcriptions) EXPECT_EQ(t.samples, LocalTranscriber::kWindowSamples);
    EXPECT_TRUE(engine->transcriptions[0].options.detectLanguage);

    const LocalTranscript result = runTask(transcriber->finishLive());
    ASSERT_EQ(engine->transcriptions.size(), 3u);
    EXPECT_EQ(engine->transcriptions[2].samples, 40000u) << "the tail left over";
    EXPECT_FLOAT_EQ(engine->transcriptions[2].firstSample, 0.96f);
    EXPECT_EQ(engine->diarized, std::vector<std::size_t>{1000000}) << "the whole spooled mix";
    ASSERT_EQ(result.segments.size(), 1) << "one speaker, pauses under 1.5 s";
    // The windows' pieces join into one segment, which keeps the start of the first window.
    EXPECT_FLOAT_EQ(static_cast<float>(result.segments[0].start), 0.5f);
    EXPECT_EQ(result.languageCode, "en");

    append(counting(0, 500000));  // after the finish: dropped
    // The 500,000 samples after the finish are more than a window, so an unchanged count means
    // they were dropped.
    settle();
    EXPECT_EQ(engine->transcriptions.size(), 3u);
}

TEST_F(LocalTranscriberTest, OneSampleShortOfAWindowWaitsForTheNext) {
    install();
    runTask(transcriber->beginLive(std::nullopt));
    append(counting(0, 479999));
    settle();
    EXPECT_TRUE(engine->transcriptions.empty());
    // This single sample brings the total to 480,000, the exact size at which a window is cut.
    append(counting(479999, 1));
    ASSERT_TRUE(processEventsUntil([&] { return engine->transcriptions.size() == 1; }));
    runTask(transcriber->discardLive());
}

TEST_F(LocalTranscriberTest, AudioDuringTheModelLoadIsTranscribedOnceTheRecognizerIsThere) {
    install();
    engine->loadGate.closed = true;
    TaskProbe<void> begin(transcriber->beginLive(QStringLiteral("de")));
    // Exactly two windows arrive while the load is held. The session has to collect them although
    // it cannot transcribe yet.
    append(counting(0, 960000));
    settle();
    EXPECT_TRUE(engine->transcriptions.empty());
    engine->loadGate.release();
    ASSERT_TRUE(begin.waitDone());
    // Another 0.2 s after the load. It is far too short for a third window, so the two
    // transcriptions can only come from the audio that was waiting.
    append(counting(960000, 3200));
    ASSERT_TRUE(processEventsUntil([&] { return engine->transcriptions.size() == 2; }));
    EXPECT_EQ(engine->transcriptions[1].options.language, QStringLiteral("de"));
    runTask(transcriber->discardLive());
}

TEST_F(LocalTranscriberTest, FinishWhileTheModelsLoadGivesNothingAtOnce) {
    install();
    engine->loadGate.closed = true;
    TaskProbe<void> begin(transcriber->beginLive(std::nullopt));
    append(counting(0, 16000));
    // The load gate is still closed, so the finish may not wait for the models. The limit of 2 s
    // turns such a wait into a failure.
    const LocalTranscript result = runTask(transcriber->finishLive(), std::chrono::seconds(2));
    EXPECT_TRUE(result.segments.isEmpty());
    EXPECT_EQ(result.languageCode, "unknown");
    engine->loadGate.release();
    ASSERT_TRUE(begin.waitDone());
    // The audio of the finished session must not be picked up when the load completes later.
    EXPECT_TRUE(engine->transcriptions.empty());
}

TEST_F(LocalTranscriberTest, AFinishingMeetingKeepsItsOwnAudioWhileTheNextOneRecords) {
    install();
    runTask(transcriber->beginLive(std::nullopt));
    // The two meetings use different sample values, 0.25 and 0.75, so a window shows which of them
    // its audio came from.
    append(std::vector<float>(16000, 0.25f));
    // Keeps the first meeting in diarization while the second one begins, which is when the two
    // could mix up their audio.
    engine->diarizeGate.closed = true;
    TaskProbe<LocalTranscript> first(transcriber->finishLive());
    ASSERT_TRUE(processEventsUntil([&] { return engine->log.contains("diarize"); }));

    // The next recording starts while the first is still being diarized.
    runTask(transcriber->beginLive(std::nullopt));
    append(std::vector<float>(32000, 0.75f));
    engine->diarizeGate.release();
    ASSERT_TRUE(first.waitDone());
    ASSERT_FALSE(first.error());
    ASSERT_EQ(first.value().segments.size(), 1);
    // A spool shared by both meetings would have given 48,000 here.
    EXPECT_EQ(engine->diarized, std::vector<std::size_t>{16000});

    const LocalTranscript second = runTask(transcriber->finishLive());
    ASSERT_EQ(engine->transcriptions.size(), 2u);
    EXPECT_EQ(engine->transcriptions[1].samples, 32000u);
    EXPECT_FLOAT_EQ(engine->transcriptions[1].firstSample, 0.75f) << "only the second meeting's audio";
    EXPECT_EQ(engine->diarized, (std::vector<std::size_t>{16000, 32000}));
    EXPECT_EQ(second.segments.size(), 1);
    // Without a live transcription (an import) there is nothing to finish.
    EXPECT_TRUE(runTask(transcriber->finishLive()).segments.isEmpty());
}

TEST_F(LocalTranscriberTest, SnapshotAddsTheTailFromFiveSecondsAndKeepsIt) {
    install();
    EXPECT_TRUE(runTask(transcriber->liveTranscriptSnapshot()).empty());
    runTask(transcriber->beginLive(std::nullopt));
    append(counting(0, 78400));  // 4.9 s
    // At 4.9 s the tail is below the limit of 5 s, so the snapshot is empty and the engine is not
    // even asked.
    EXPECT_TRUE(runTask(transcriber->liveTranscriptSnapshot()).empty());
    EXPECT_TRUE(engine->transcriptions.empty());
    append(counting(78400, 1600));  // 5 s
    // With 78,400 and 1,600 the tail reaches 80,000 samples, exactly 5 s, and is transcribed for
    // the snapshot.
    const auto lines = runTask(transcriber->liveTranscriptSnapshot());
    EXPECT_EQ(lines, (std::vector<ondevice::LiveTranscriptLine>{{0.5, "hello world"}})) << "special tokens stripped";
    append(counting(80000, 400000));
    // One transcription was for the snapshot and one is for the window. Had the snapshot used up
    // its 80,000 samples, the 400,000 added here would not fill a window.
    ASSERT_TRUE(processEventsUntil([&] { return engine->transcriptions.size() == 2; }));
    EXPECT_EQ(engine->transcriptions[1].samples, LocalTranscriber::kWindowSamples) << "the tail stayed for the window";
    runTask(transcriber->discardLive());
    EXPECT_TRUE(runTask(transcriber->liveTranscriptSnapshot()).empty());
}

TEST_F(LocalTranscriberTest, DiscardWaitsForTheWindowInProgressThenDropsIt) {
    install();
    runTask(transcriber->beginLive(std::nullopt));
    // Holds the window inside the engine, so that the discard arrives while it is being
    // transcribed.
    engine->transcribeGate.closed = true;
    append(counting(0, 480000));
    ASSERT_TRUE(processEventsUntil([&] { return engine->transcriptions.size() == 1; }));
    TaskProbe<void> discard(transcriber->discardLive());
    settle();
    // Returning now would leave a transcription running for a session that no longer exists.
    EXPECT_FALSE(discard.done());
    engine->transcribeGate.release();
    ASSERT_TRUE(discard.waitDone());
    const auto spools = QDir(dir.file("tmp")).entryList({"live-mix-spool-*"});
    EXPECT_TRUE(processEventsUntil([&] { return QDir(dir.file("tmp")).entryList({"live-mix-spool-*"}).isEmpty(); }))
        << "the spool is deleted";
    // The window did get its result after the gate opened, but a discarded session has nothing to
    // finish.
    EXPECT_TRUE(runTask(transcriber->finishLive()).segments.isEmpty());
}

TEST_F(LocalTranscriberTest, FailedWindowsKeepTheTimeBaseAndTheFirstResultDecidesTheLanguage) {
    install();
    int call = 0;
    engine->answer = [&call](const ScriptedSpeechEngine::Call& c) {
        ++call;
        // An empty answer for the first window adds no segment and no language, yet its 30 s must
        // still count.
        if (call == 1) return std::vector<ondevice::RecognitionResult>{};  // no results: no trace
        ondevice::RecognizedSegment s{1.0f, 2.0f, " hi", std::vector<ondevice::WordTiming>{{" hi", 1.0f, 2.0f}}};
        (void)c;
        return std::vector<ondevice::RecognitionResult>{{call == 2 ? "fr" : "de", {s}}};
    };
    runTask(transcriber->beginLive(std::nullopt));
    // 1,440,000 samples are exactly three windows, so no tail is left to add a fourth call at the
    // finish.
    append(counting(0, 1440000));
    ASSERT_TRUE(processEventsUntil([&] { return engine->transcriptions.size() == 3; }));
    settle();
    const LocalTranscript result = runTask(transcriber->finishLive());
    // The first window gave no result, so the second one decides, and the "de" of the third does
    // not change it.
    EXPECT_EQ(result.languageCode, "fr");
    ASSERT_EQ(result.segments.size(), 2);
    // The engine's times count from the start of each window: 30 + 1 is 31 for the second and 60 +
    // 1 is 61 for the third. The first segment ends at 32, and the 29 s pause keeps the two apart.
    EXPECT_FLOAT_EQ(static_cast<float>(result.segments[0].start), 31.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(result.segments[1].start), 61.0f);
}

}  // namespace
}  // namespace tz::test

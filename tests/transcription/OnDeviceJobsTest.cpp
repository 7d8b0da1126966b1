/*
 * Runs transcription jobs against a scripted engine and checks which source of words they use, how
 * they report failure and how the model's state changes. The fixture hands the engine and a
 * release counter to the jobs through services(), so a test that wants no engine has to drop it
 * before make(). Afterwards the tests steer the engine through its public fields, which it reads
 * when called, so values can change between jobs. Jobs run asynchronously, and the tests wait with
 * finished() or by processing events until a condition holds.
 */
#include "JobsFixture.h"

#include "support/Services.h"

namespace tz::test {
namespace {

// A stand-in for the on-device engine (the speech worker is wired elsewhere):
// it records what the jobs ask of it and answers from the test's values.
class ScriptedEngine final : public OnDeviceTranscriber {
public:
    QCoro::Task<LocalTranscript> finishLive() override {
        // Counted so that a test can tell "not asked" from "asked, and the answer ignored".
        ++finishLiveCalls;
        co_return live;
    }
    QCoro::Task<LocalTranscript> transcribeFile(QString filePath, std::optional<QString> language) override {
        // The call is recorded before the error is thrown, so failed attempts appear in the lists
        // too. A missing language is noted as "auto", which keeps both lists the same length.
        files.append(filePath);
        languages.append(language.value_or("auto"));
        if (!fileError.isEmpty()) throw std::runtime_error(fileError.toStdString());
        co_return whole;
    }
    QCoro::Task<void> prepare(std::function<void(std::optional<double>, QString)> onProgress) override {
        // A QCoro task starts running as soon as it is called, so this progress is reported before
        // the caller gets the task back. The download test depends on it and checks the state
        // without processing events.
        onProgress(0.5, "Downloading speech model");
        co_await GateWait{this};
        // Read only after the gate opens, so a test can choose the outcome while the download is
        // already waiting.
        if (!prepareError.isEmpty()) throw std::runtime_error(prepareError.toStdString());
    }
    QCoro::Task<void> deleteModels() override {
        ++deletes;
        co_return;
    }

    // Lets prepare() finish when the test says so (the awaiter may be copied).
    struct GateWait {
        // The gate and the handle live in the engine and not in the awaiter, so a copy of the
        // awaiter still works on the same state.
        ScriptedEngine* engine;
        bool await_ready() const { return engine->gateOpen; }
        // There is room for one waiting coroutine. A second prepare() at a closed gate would
        // overwrite the handle, and the first would not be resumed.
        void await_suspend(std::coroutine_handle<> h) { engine->waiter = h; }
        void await_resume() {}
    };
    // Opens the gate for good, so later prepare() calls pass without suspending. The handle is
    // cleared before resume(), because the resumed coroutine may run to its end in this call and
    // its handle must not be used again.
    void release() {
        gateOpen = true;
        if (auto h = std::exchange(waiter, nullptr)) h.resume();
    }
    bool gateOpen = false;
    std::coroutine_handle<> waiter;

    LocalTranscript live;
    LocalTranscript whole{{{"Speaker 1", 0, 2, "From the file."}}, "de"};
    QString fileError;
    QString prepareError;
    int finishLiveCalls = 0;
    int deletes = 0;
    QStringList files;
    QStringList languages;
};

class OnDeviceJobsTest : public JobsFixture {
protected:
    void SetUp() override {
        JobsFixture::SetUp();
        UserDefaults::shared().setString(SettingsKey::transcriptionEngine, "local");
        // With syncing of notes turned off, a request arriving at the test server can only come
        // from the job's other work.
        UserDefaults::shared().setBool(SettingsKey::autoSyncNotesToZorvik, false);
    }
    TranscriptionJobs::Services services() override {
        auto s = JobsFixture::services();
        s.onDevice = engine;
        // A plain lambda that passes on the task of release() and is no coroutine itself, so no
        // suspended code refers to its captures.
        s.releaseLocalModelsIfIdle = [this]() -> QCoro::Task<void> { return release(); };
        return s;
    }
    QCoro::Task<void> release() {
        // Adds 1 when a release is asked for while a local transcription still counts as active.
        // The jobs therefore have to lower that count before they ask, or a model could be
        // unloaded while in use.
        releasesWhileBusy += jobs->activeLocalTranscriptionJobs() > 0;
        ++releases;
        co_return;
    }

    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    int releases = 0;
    int releasesWhileBusy = 0;
};

TEST_F(OnDeviceJobsTest, LiveSegmentsAreUsedAndTheFileOnlyWithoutThem) {
    make();
    engine->live = {{{"Speaker 1", 3, 4, "Live words."}}, "en"};
    TranscriptionJob job = finished(startRecordingJob());
    ASSERT_TRUE(job.isSaved());
    EXPECT_TRUE(engine->files.isEmpty());
    const QByteArray note = readFile(std::get<JobState::Saved>(job.state).notePath);
    // Language directly followed by the closing words shows that no credits part was written:
    // on-device work costs none.
    EXPECT_TRUE(note.contains("Language: en \u00B7 Transcribed by Tavi Zorvik_")) << note.toStdString();
    EXPECT_TRUE(note.contains("**Speaker 1** _[0:03]_\nLive words."));
    EXPECT_TRUE(server.requests().empty());  // nothing leaves the machine

    // An empty live result sends the next job to the recorded file, and now the language setting
    // matters: German must reach the engine as "de".
    engine->live = {};
    Settings::setTranscriptionLanguage(TranscriptionLanguage::De);
    job = finished(startRecordingJob());
    // One entry after two jobs, so the first job did not touch the file at all.
    EXPECT_EQ(engine->files, QStringList{lastWorkFolder + "/upload.m4a"});
    EXPECT_EQ(engine->languages, QStringList{"de"});
    EXPECT_TRUE(readFile(std::get<JobState::Saved>(job.state).notePath).contains("From the file."));
    EXPECT_EQ(jobs->activeLocalTranscriptionJobs(), 0);
    // Two jobs with two requests each make 4; more are allowed.
    EXPECT_GE(releases, 4);  // after each transcription and at the end of each job
    EXPECT_EQ(releasesWhileBusy, 0);

    // The live result is still empty, so this job reaches the file and its error. The message must
    // carry the engine's text followed by where the audio went, and have no error code.
    engine->fileError = "The speech model could not be loaded.";
    job = finished(startRecordingJob());
    EXPECT_TRUE(std::get<JobState::Failed>(job.state).message.startsWith("The speech model could not be loaded. \u2014 audio saved as"));
    EXPECT_FALSE(std::get<JobState::Failed>(job.state).code);
    EXPECT_EQ(jobs->activeLocalTranscriptionJobs(), 0);
}

TEST_F(OnDeviceJobsTest, AnImportTranscribesItsFileAndLeavesTheLiveTranscriptionAlone) {
    make();
    // A recording's live transcription that an import must not take.
    engine->live = {{{"Speaker 1", 3, 4, "Words of another meeting."}}, "en"};
    TempDir media;
    const QString path = media.file("Call.m4a");
    // A real two-second AAC recording, made with ffmpeg, since the import needs media it can
    // actually read.
    ASSERT_TRUE(runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=2", "-c:a", "aac", path},
                           60000));
    const auto before = jobs->jobs().size();
    jobs->importMediaForTranscription(path);
    // The job is not in the list when the import call returns, so the test waits for the list to
    // grow and then takes the entry at the front as the new job.
    ASSERT_TRUE(processEventsUntil([&] { return jobs->jobs().size() > before; }, std::chrono::seconds(60)));
    const TranscriptionJob job = finished(jobs->jobs().front().id);
    ASSERT_TRUE(job.isSaved());
    EXPECT_EQ(engine->finishLiveCalls, 0);
    EXPECT_EQ(engine->files.size(), 1);
    EXPECT_TRUE(readFile(std::get<JobState::Saved>(job.state).notePath).contains("From the file."));
}

TEST_F(OnDeviceJobsTest, WithoutAnEngineTheJobFailsAndKeepsTheAudio) {
    // Must come before make(): the services get their own shared pointer, so a later reset would
    // not take the engine away from the jobs.
    engine.reset();
    make();
    const TranscriptionJob job = finished(startRecordingJob());
    EXPECT_TRUE(std::get<JobState::Failed>(job.state).message.startsWith(
        "On-device transcription is not available in this version. \u2014 audio saved as"));
    jobs->downloadLocalModel();
    // Without an engine a press on download changes nothing: the state neither sticks at preparing
    // nor turns into a failure.
    EXPECT_EQ(jobs->localModelState(), LocalModelState(LocalModel::NotInstalled{}));
}

TEST_F(OnDeviceJobsTest, ModelDownloadReportsProgressAndIgnoresASecondPress) {
    make();
    jobs->downloadLocalModel();
    EXPECT_EQ(jobs->localModelState(), LocalModelState(LocalModel::Preparing{0.5, "Downloading speech model"}));
    jobs->downloadLocalModel();  // already preparing
    engine->prepareError = "The download failed.";
    engine->release();
    // Waits for preparing to end and not for the failed state, so that a wrong outcome shows in
    // the comparison below and not as a timeout.
    ASSERT_TRUE(processEventsUntil([&] { return !std::holds_alternative<LocalModel::Preparing>(jobs->localModelState()); }));
    EXPECT_EQ(jobs->localModelState(), LocalModelState(LocalModel::Failed{"The download failed."}));

    engine->prepareError.clear();
    // A failure does not block another attempt. The gate is still open from before, so this one
    // runs through to ready.
    jobs->downloadLocalModel();
    ASSERT_TRUE(processEventsUntil([&] { return jobs->localModelState() == LocalModelState(LocalModel::Ready{}); }));

    jobs->deleteLocalModel();
    ASSERT_TRUE(processEventsUntil([&] { return jobs->localModelState() == LocalModelState(LocalModel::NotInstalled{}); }));
    EXPECT_EQ(engine->deletes, 1);
}

}  // namespace
}  // namespace tz::test

/*
 * Sends real media files, made with ffmpeg, through the import and checks the job, the upload and
 * what is left on disk. importAndWait() starts an import, waits for its job to appear and then for
 * that job to settle. The other tests cover input that is refused: lists of files, a file without
 * audio, and imports asked for while signed out or busy.
 */
#include "JobsFixture.h"

#include "support/Services.h"

namespace tz::test {
namespace {

class MediaImportTest : public JobsFixture {
protected:
    void SetUp() override {
        // The base goes first: it installs the private settings that the next line writes to.
        JobsFixture::SetUp();
        UserDefaults::shared().setBool(SettingsKey::autoSyncNotesToZorvik, false);
        server.route("POST", "/transcribe", [](const HttpRequest&) { return HttpReply::json(transcript()); });
    }

    QString ffmpeg(const QString& name, const QStringList& args) {
        const QString path = media.file(name);
        QByteArray output;
        // The path goes last, as ffmpeg expects its output there, and its extension picks the
        // container.
        const bool ok = runProgram("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path},
                                   60000, &output);
        EXPECT_TRUE(ok) << output.toStdString();
        return path;
    }

    TranscriptionJob importAndWait(const QString& path) {
        // No job is listed while the file is being prepared, so a growing count marks the end of
        // the preparation. The flag has to be set by the time the import call returns, and cleared
        // once the job is there. The new job is at the front of the list.
        const int before = jobs->jobs().size();
        jobs->importMediaForTranscription(path);
        EXPECT_TRUE(preparingImport);
        EXPECT_TRUE(processEventsUntil([&] { return jobs->jobs().size() > before; }, std::chrono::seconds(60)));
        EXPECT_FALSE(preparingImport);
        return finished(jobs->jobs().front().id);
    }

    // Source files are kept apart from `dir`, so checks of the temp root and notes folder don't
    // see them.
    TempDir media;
};

TEST_F(MediaImportTest, AudioAndVideoFilesBecomeNotes) {
    const QString audio = ffmpeg("Standup.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac"});
    const QString video = ffmpeg("Demo call.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f",
                                                   "lavfi", "-i", "sine=frequency=300:duration=2", "-c:v", "mpeg4",
                                                   "-c:a", "aac", "-shortest"});
    make();
    const std::pair<QString, QString> files[] = {{audio, "Standup"}, {video, "Demo call"}};
    // The expected header values in whole seconds, in the order of `files`; n moves on with each
    // file.
    const QByteArray durations[] = {"3", "2"};
    int n = 0;
    for (const auto& [path, title] : files) {
        SCOPED_TRACE(title.toStdString());
        const TranscriptionJob job = importAndWait(path);
        EXPECT_EQ(job.title, title);
        // The message is read only when the check fails, so std::get does not throw for a saved
        // job.
        ASSERT_TRUE(job.isSaved()) << std::get<JobState::Failed>(job.state).message.toStdString();
        EXPECT_TRUE(QFileInfo::exists(std::get<JobState::Saved>(job.state).notePath));
        const HttpRequest upload = server.requestsTo("/transcribe").back();
        EXPECT_EQ(upload.header("x-duration-sec"), durations[n++]);
        // An MPEG-4 file begins with a four-byte box size and then the type "ftyp", hence offset
        // 4.
        EXPECT_TRUE(upload.body.mid(4, 4) == "ftyp") << "an MPEG-4 upload";
    }
    // The import folders are gone; the chosen files stay.
    EXPECT_TRUE(QDir(dir.file("tmp")).entryList({"meeting-import-*"}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(audio) && QFileInfo::exists(video));
    // Two notes of the same minute both stay.
    EXPECT_EQ(QDir(notes()).entryList({"*.md"}, QDir::Files).size(), 2);
}

TEST_F(MediaImportTest, PlaylistsAndFileListsAreRefused) {
    const QString audio = ffmpeg("part.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    // Both lists point at a real audio file, so the refusal comes from the list itself and not
    // from missing media.
    writeFile(media.file("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + audio.toUtf8() + "\n#EXT-X-ENDLIST\n");
    writeFile(media.file("list.ffconcat"), "ffconcat version 1.0\nfile '" + audio.toUtf8() + "'\n");
    writeFile(media.file("notes.txt"), "just some text\n");
    make();
    const std::pair<QString, QString> cases[] = {
        {"list.m3u8", "is a playlist or a list of other files, not audio or video. Choose the media file itself."},
        {"list.ffconcat", "is a playlist or a list of other files, not audio or video. Choose the media file itself."},
        {"notes.txt", "The selected file does not contain an audio track"},
    };
    for (const auto& [name, sentence] : cases) {
        SCOPED_TRACE(name.toStdString());
        // A refused file still gets a job, in the failed state and titled after the file:
        // "list.m3u8" gives "list".
        const TranscriptionJob job = importAndWait(media.file(name));
        ASSERT_TRUE(job.isFailed());
        const QString& message = std::get<JobState::Failed>(job.state).message;
        EXPECT_TRUE(message.contains(sentence)) << message.toStdString();
        // The card shows the message alone: it names the file, once.
        EXPECT_EQ(message.count(name), 1) << message.toStdString();
        EXPECT_EQ(job.title, QFileInfo(name).completeBaseName());
    }
    EXPECT_TRUE(server.requestsTo("/transcribe").empty());
    EXPECT_TRUE(QDir(dir.file("tmp")).entryList({"meeting-import-*"}, QDir::Dirs).isEmpty());
}

TEST_F(MediaImportTest, ImportNeedsAnAccountAndAnIdleRecorder) {
    make();
    user.reset();
    // The file does not exist, yet the failure is about the account, so that is checked first. The
    // job is there without running the event loop, and its title comes from the clock instead of
    // the file name.
    jobs->importMediaForTranscription(media.file("any.m4a"));
    ASSERT_EQ(jobs->jobs().size(), 1);
    EXPECT_EQ(jobs->jobs().front().title, TranscriptionJobs::meetingTitle(clock.now()));
    EXPECT_EQ(std::get<JobState::Failed>(jobs->jobs().front().state).message,
              "Sign in with your Zorvik Team account first.");

    EXPECT_FALSE(jobs->prepareMediaImport());  // no dialog either
    // Asking to prepare an import while signed out adds a failed job of its own, the second one.
    EXPECT_EQ(jobs->jobs().size(), 2);

    user = AuthUser{"u1", "a@x.example", "Ann", AuthProvider::ZorvikApp};
    EXPECT_TRUE(jobs->prepareMediaImport());
    preparingImport = true;  // a recording is starting, running or another import is prepared
    EXPECT_FALSE(jobs->prepareMediaImport());
    jobs->importMediaForTranscription(media.file("any.m4a"));
    // A busy recorder refuses without adding a job, so the count stays at 2.
    EXPECT_EQ(jobs->jobs().size(), 2);
}

}  // namespace
}  // namespace tz::test

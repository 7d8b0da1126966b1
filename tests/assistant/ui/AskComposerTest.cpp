/*
 * Drives the composer through dictation with a fake recorder and fake voice services.
 * beginRecording checks the account, waits for the microphone answer and starts the recorder;
 * finishRecording stops it and sends the file for transcription; the result ends up in the draft
 * or in voiceError. Both waits hang on one gate, so a full dictation needs voice.release() twice,
 * and the tests act between the releases to reach the in-between states. The recording is a real
 * file, which lets them check that it is deleted on every outcome tried here.
 */
#include "assistant/ui/AskTaviComposer.h"

#include "AskPanelFakes.h"
#include "support/TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace tz::test {
namespace {

class AskComposerTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeRecorder recorder{dir.path()};
    FakeVoiceServices voice;
    // Members are built in order and destroyed in reverse. The composer comes last because it uses
    // the recorder and the voice fake, and the recorder needs the directory's path.
    AskTaviComposer composer{recorder, voice.services()};

    // Records for `seconds` and finishes.
    void dictate(int seconds) {
        composer.beginRecording();
        voice.release();
        // A failed assertion leaves this helper, not the calling test. On success the upload is
        // still waiting when the helper returns, so the caller must release once more to get a
        // result.
        ASSERT_TRUE(recorder.isRecording());
        recorder.setElapsed(seconds);
        composer.finishRecording();
    }
};

TEST_F(AskComposerTest, OnlyAnAppEditionAccountMayDictate) {
    voice.eligible = false;
    composer.beginRecording();
    EXPECT_EQ(composer.voiceError(), AskTaviComposer::kNeedsAccount);
    EXPECT_EQ(voice.permissionRequests, 0);
}

TEST_F(AskComposerTest, PermissionIsAskedOnceAndADenialExplainsItself) {
    voice.granted = false;
    composer.beginRecording();
    // The second request arrives while the first is unanswered and must not ask again, hence one
    // permission request and one alert.
    composer.beginRecording();
    voice.release();
    EXPECT_EQ(voice.permissionRequests, 1);
    EXPECT_EQ(voice.alerts, 1);
    EXPECT_EQ(composer.voiceError(), AskTaviComposer::kMicrophoneRequired);
    EXPECT_FALSE(recorder.isRecording());
    // The pending flag was cleared: asking again works.
    voice.granted = true;
    composer.beginRecording();
    // The old error goes as soon as a new attempt begins, before the permission answer is in.
    EXPECT_EQ(composer.voiceError(), std::nullopt);
    voice.release();
    EXPECT_EQ(voice.permissionRequests, 2);
    EXPECT_TRUE(recorder.isRecording());
}

TEST_F(AskComposerTest, ClearingWhileAskingDropsTheAnswer) {
    // Both rounds share one composer, so the second also shows that the first cancelled request
    // left nothing that blocks a new one.
    for (bool abort : {false, true}) {
        composer.beginRecording();
        if (abort) composer.abortRecording();
        else composer.clearDraft();
        voice.release();
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(recorder.starts, 0);
        EXPECT_EQ(composer.voiceError(), std::nullopt);
    }
}

TEST_F(AskComposerTest, AFailedStartShowsItsSentence) {
    recorder.startError = QStringLiteral("Could not start the voice recording");
    composer.beginRecording();
    voice.release();
    EXPECT_EQ(composer.voiceError(), QStringLiteral("Could not start the voice recording"));
}

TEST_F(AskComposerTest, AShortRecordingIsDeletedAndNothingSent) {
    // Zero elapsed seconds counts as too short, and the recording is dropped before the
    // transcription service is called.
    dictate(0);
    EXPECT_FALSE(QFileInfo::exists(recorder.file));
    EXPECT_TRUE(voice.uploads.empty());
    EXPECT_FALSE(composer.isTranscribing());
}

// Segment texts are trimmed, blank ones skipped and the rest joined with a space. A draft that
// isn't empty gets a space in front of the new text even after a line end, so "draft\n" becomes
// "draft\n one two". When nothing usable was heard the draft stays as it was, and the reply's own
// error is preferred to kNoSpeech.
TEST_F(AskComposerTest, RecognisedTextIsAppendedToTheDraft) {
    const struct {
        QString draft;
        TranscribeResponse reply;
        QString expectedDraft;
        std::optional<QString> expectedError;
    } cases[] = {
        {"", segments({"  one ", "", "two\n"}), "one two", std::nullopt},
        {"draft\n", segments({"  one ", "two"}), "draft\n one two", std::nullopt},
        {"keep", segments({}, QStringLiteral("Audio too quiet")), "keep", QStringLiteral("Audio too quiet")},
        {"keep", segments({" "}), "keep", AskTaviComposer::kNoSpeech},
    };
    for (const auto& c : cases) {
        composer.clearDraft();
        composer.setDraft(c.draft);
        voice.reply = c.reply;
        dictate(3);
        EXPECT_TRUE(composer.isTranscribing());
        voice.release();
        EXPECT_FALSE(composer.isTranscribing());
        EXPECT_EQ(composer.draft(), c.expectedDraft);
        EXPECT_EQ(composer.voiceError(), c.expectedError);
        EXPECT_FALSE(QFileInfo::exists(recorder.file));
        // The fake logs an upload as path, "@" and seconds, so this checks the length that was
        // passed on.
        EXPECT_TRUE(voice.uploads.back().endsWith("@3"));
    }
}

TEST_F(AskComposerTest, AFailedUploadShowsItsSentenceAndDeletesTheFile) {
    // Assigning a string selects the failure alternative, which makes the fake throw once it is
    // released.
    voice.reply = QStringLiteral("Invalid server URL");
    dictate(2);
    voice.release();
    EXPECT_EQ(composer.voiceError(), QStringLiteral("Invalid server URL"));
    EXPECT_FALSE(composer.isTranscribing());
    EXPECT_FALSE(QFileInfo::exists(recorder.file));
}

TEST_F(AskComposerTest, AStaleTranscriptionChangesNothingButItsFileIsDeleted) {
    voice.reply = segments({"late"});
    dictate(2);
    // Clearing ends the transcribing state at once, although the upload is still waiting. Its late
    // reply must not reach the draft typed afterwards, yet its file still has to go.
    composer.clearDraft();
    EXPECT_FALSE(composer.isTranscribing());
    composer.setDraft("new");
    voice.release();
    EXPECT_EQ(composer.draft(), "new");
    EXPECT_EQ(composer.voiceError(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(recorder.file));
}

TEST_F(AskComposerTest, TheAutomaticStopTranscribesLikeTheUser) {
    voice.reply = segments({"auto"});
    composer.beginRecording();
    voice.release();
    recorder.setElapsed(120);
    ASSERT_TRUE(recorder.onAutoStop);
    // The fake has no timer, so the test calls the handler itself. The release after it lets the
    // upload finish.
    recorder.onAutoStop();
    voice.release();
    EXPECT_EQ(composer.draft(), "auto");
}

TEST_F(AskComposerTest, AbortDiscardsTheRecording) {
    composer.beginRecording();
    voice.release();
    // Text entered during the recording must survive the abort, which throws away just the audio.
    composer.setDraft("kept");
    composer.abortRecording();
    EXPECT_EQ(recorder.discards, 1);
    EXPECT_FALSE(QFileInfo::exists(recorder.file));
    EXPECT_EQ(composer.draft(), "kept");
}

}  // namespace
}  // namespace tz::test

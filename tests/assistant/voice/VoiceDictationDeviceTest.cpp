/*
 * Plays synthesised speech into a virtual microphone, records it through PulseAudio and uploads
 * the recording to a loopback HTTP server playing the transcription service. The request's headers
 * and body are kept so the test can check the upload as well as the text that comes back. The temp
 * root and the deployment are static overrides: they are set before the recorder and the client
 * run, and put back near the end.
 */
#include "assistant/voice/VoiceMessageRecorder.h"

#include "audio/AudioDecoder.h"
#include "core/Deployment.h"
#include "core/TempRoot.h"
#include "platform/linux/PulseAudioSystem.h"
#include "transcription/TranscriptionClient.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace tz::test {
namespace {

// The loudest 100 ms of a file, in dBFS.
double loudestStretchDb(const QString& file) {
    // At 16000 samples a second, 1600 samples make one 100 ms window.
    const std::vector<float> samples = AudioDecoder::readAll(file, 16000);
    double loudest = -200;
    // Windows do not overlap, and a remainder shorter than 1600 samples is ignored. A file too
    // short for one window keeps the starting value of -200.
    for (std::size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
        double sum = 0;
        for (std::size_t i = at; i < at + 1600; ++i) sum += double(samples[i]) * samples[i];
        // The mean square goes straight into 10 * log10, so an RMS of 0.1 gives 0.01 and thus -20
        // dB. The 1e-20 keeps log10 away from zero: pure silence comes out at -200.
        loudest = std::max(loudest, 10 * std::log10(sum / 1600 + 1e-20));
    }
    return loudest;
}

TEST(VoiceDictationDevice, SpeechIntoTheMicrophoneReachesTheTranscriptionServerAsAacAndItsTextComesBack) {
    TZ_REQUIRE_SERVICE(hasPulseAudio(), "the sound server");
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    TZ_REQUIRE_SERVICE(!espeak.isEmpty(), "espeak-ng");

    TempDir dir;
    TempRoot::setOverrideForTesting(dir.file(QStringLiteral("root")));
    const QString speech = dir.file(QStringLiteral("speech.wav"));
    ASSERT_TRUE(runProgram(espeak, {QStringLiteral("-w"), speech, QStringLiteral("What is on my screen right now")}));

    LoopbackHttpServer server;
    Deployment deployment = Deployment::builtIn();
    // Names the loopback server as the deployment's host; the accepted transcribe call below uses
    // the same address and port.
    deployment.roomServerHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
    Deployment::setForTesting(deployment);
    const QString uploaded = dir.file(QStringLiteral("uploaded.m4a"));
    // The body is saved to a file because ffprobe and the decoder both read from a path. The
    // reply's text has a space at either end, which is why it is trimmed before the comparison.
    server.route("POST", QStringLiteral("/transcribe"), [&](const HttpRequest& request) {
        QFile out(uploaded);
        if (out.open(QIODevice::WriteOnly)) out.write(request.body);
        return HttpReply::json(QJsonObject{
            {"success", true},
            {"segments", QJsonArray{QJsonObject{{"speaker", "A"}, {"start", 0.2}, {"end", 1.9},
                                                {"text", " What is on my screen right now "}}}}});
    });

    auto audio = std::make_shared<platform::PulseAudioSystem>();
    VoiceMessageRecorder recorder(audio);
    recorder.start();
    // The virtual microphone records what is played into its sink.
    ASSERT_TRUE(runProgram(QStringLiteral("paplay"), {QStringLiteral("--device=micsrc_sink"), speech}, 30000));
    // The condition is never true, so this runs the event loop for the full 700 ms.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(700));  // the speech's tail
    // elapsedSec counts whole seconds, so a recording under one second would report 0; the client
    // is given at least 1.
    const int duration = std::max(recorder.elapsedSec(), 1);
    const auto file = recorder.stop();
    ASSERT_TRUE(file);

    const TranscribeResponse reply = runTask(TranscriptionClient::transcribe(
        *file, duration, QStringLiteral("wss://127.0.0.1:%1/").arg(server.port()), QStringLiteral("id-token"),
        QStringLiteral("zorvik-app")));

    // The ID token goes only over TLS to the service's hosts (plain http only to loopback).
    for (const QString& elsewhere : {QStringLiteral("wss://elsewhere.example/"), QStringLiteral("ws://10.0.0.7/")}) {
        try {
            runTask(TranscriptionClient::transcribe(*file, duration, elsewhere, QStringLiteral("id-token"), {}));
            ADD_FAILURE() << "uploaded to " << elsewhere.toStdString();
        } catch (const TranscriptionClientError& error) {
            EXPECT_STREQ(error.what(), "Invalid server URL");
        }
    }
    Deployment::resetForTesting();

    const auto requests = server.requestsTo(QStringLiteral("/transcribe"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), "audio/mp4");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer id-token");
    QByteArray codec;
    // These options make ffprobe print just the codec name of the first audio stream, followed by
    // a newline that trimmed() removes.
    ASSERT_TRUE(runProgram(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("a:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
                            QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), uploaded},
                           10000, &codec));
    EXPECT_EQ(codec.trimmed(), "aac");
    EXPECT_GT(loudestStretchDb(uploaded), -30.0) << "the speech is in the upload";

    ASSERT_TRUE(reply.success && reply.segments && !reply.segments->empty());
    EXPECT_EQ(reply.segments->front().text.trimmed(), QStringLiteral("What is on my screen right now"));
    // A stopped recording belongs to the caller, so the test deletes it itself.
    QFile::remove(*file);
    TempRoot::setOverrideForTesting(QString());
}

}  // namespace
}  // namespace tz::test

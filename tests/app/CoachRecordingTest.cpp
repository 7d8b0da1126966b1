// The call coach during a real recording, wired into recording control as the
// app wires it and signed in through the keyring's account: speech and tones
// played into the sound server's devices reach the coach's buffer through the
// live mix. The first press uploads the call so far to the loopback
// transcription server, pushes the live note and asks the assistant; a press
// after another minute uploads only what is new; the stopped recording's final
// note updates the live note.
#include "AppSignIn.h"
#include "RecordingFixture.h"

#include "../audio/AudioFileTestSignals.h"
#include "../audio/devices/TonePlayer.h"
#include "coach/CoachFixture.h"

#include "account/AuthManager.h"
#include "account/KeychainStore.h"
#include "audio/AudioDecoder.h"
#include "coach/CallCoachManager.h"
#include "core/Deployment.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"

#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using tz::coach::CallCoachManager;
using Kind = tz::app::RecordingState::Kind;

namespace {

constexpr int kPlayRate = 48000;
constexpr int kRate = CoachAudioBuffer::kSampleRate;
constexpr double kFirstTone = 1000, kSecondTone = 2000;

std::vector<float> silence(double seconds) {
    return tz::test::silence(seconds, kPlayRate);
}

// Start (s) of the first stretch of at least `minimum` seconds in which `frequency`
// stays loud: a played tone, never a passing formant of the speech.
std::optional<double> toneStart(const std::vector<float>& samples, double frequency, double minimum = 0.6) {
    const std::size_t window = kRate / 25, step = kRate / 100;
    std::size_t runStart = 0, run = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += step) {
        if (tonePower(samples.data() + at, window, frequency, kRate) < 0.001) {
            run = 0;
            continue;
        }
        if (run++ == 0) runStart = at;
        if (double(run * step) >= minimum * kRate) return double(runStart) / kRate;
    }
    return std::nullopt;
}

// Where the tone found at `start` (s) first sounded: back from `start` over gaps
// of at most 0.2 s, which a busy sound server may leave in a played tone.
double toneOnset(const std::vector<float>& samples, double frequency, double start) {
    const std::size_t window = kRate / 25, step = kRate / 100;
    std::size_t at = static_cast<std::size_t>(start * kRate), onset = at, quiet = 0;
    while (at >= step) {
        at -= step;
        if (tonePower(samples.data() + at, window, frequency, kRate) >= 0.001) {
            onset = at;
            quiet = 0;
        } else if ((quiet += step) > kRate / 5) {
            break;
        }
    }
    return double(onset) / kRate;
}

// Loudness (RMS) of each 20 ms block from `from`.
std::vector<double> envelope(const std::vector<float>& samples, std::size_t from, std::size_t blocks) {
    const std::size_t block = kRate / 50;
    std::vector<double> out;
    for (std::size_t i = 0; i < blocks; ++i) out.push_back(rms(samples, from + i * block, block));
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// How closely the loudness of `heard` around `at` (s) follows `speech` (both 16 kHz):
// the best correlation of their envelopes over shifts of up to half a second.
double speechMatch(const std::vector<float>& speech, const std::vector<float>& heard, double at) {
    const std::size_t block = kRate / 50, blocks = speech.size() / block;
    const auto reference = envelope(speech, 0, blocks);
    double best = -1;
    for (int shift = -25; shift <= 25; ++shift) {
        const double from = at * kRate + shift * double(block);
        if (from < 0) continue;
        best = std::max(best, correlation(reference, envelope(heard, std::size_t(from), blocks)));
    }
    return best;
}

// One upload as the transcription server received and decoded it.
struct Upload {
    HttpRequest request;
    std::vector<float> audio;  // 16 kHz mono
    std::optional<double> speechAt, firstToneAt, secondToneAt;
    double seconds() const { return double(audio.size()) / kRate; }
};

// The coach as recording control sees it, handed over as the app does.
class CoachSession final : public app::CallCoachSession {
public:
    explicit CoachSession(coach::CallCoachManager& coach) : coach_(coach) {}
    void beginSession(TranscriptionEngine engine, bool systemAudio) override { coach_.beginSession(engine, systemAudio); }
    std::shared_ptr<CoachAudioBuffer> audioBuffer() const override { return coach_.audioBuffer(); }
    void recordingEnded() override { coach_.recordingEnded(); }
    std::optional<CoachHandoff> finalizeHandoff() override { return coach_.finalizeHandoff(); }
    void sessionDiscarded() override { coach_.sessionDiscarded(); }

private:
    coach::CallCoachManager& coach_;
};

class CoachRecordingTest : public RecordingFixture {
protected:
    static inline const QString kKeyringService = QStringLiteral("team.zorvik.corvalis.coach-recording-test");

    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
        const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
        TZ_REQUIRE_SERVICE(!espeak.isEmpty(), "espeak-ng");
        const QString wav = tempRoot_.file("speech.wav");
        ASSERT_TRUE(runProgram(espeak, {"-w", wav, "The quarterly numbers look good, so let us talk about the budget."},
                               30000));
        speech = AudioDecoder::readAll(wav, kPlayRate);
        speech16k = AudioDecoder::readAll(wav, kRate);
        ASSERT_GT(speech.size(), std::size_t(kPlayRate));

        // The service, its sites and the transcription server on one loopback TLS server.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        Deployment d = Deployment::builtIn();
        d.appSiteHost = d.teamSiteHost = d.functionsHost = d.roomServerHost = host;
        d.trustedDomain = "zorvik.example";
        d.idpTokenUrl = server.url("/v1/token").toString();
        d.docDbUrl = server.url("/v1").toString();
        Deployment::setForTesting(d);
        UserDefaults::shared().setString(SettingsKey::serverURL, "wss://" + host);
        UserDefaults::shared().setBool(SettingsKey::followUpPromptEnabled, false);
        server.route("POST", "/api/menubar/session", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{"valid", true}, {"email", "ann@x.example"}, {"name", "Ann"}, {"gold", 10}});
        });
        server.route("POST", "/transcribe", [this](const HttpRequest& request) { return transcribe(request); });
        server.route("POST", "/menubarPushNote", [host](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{"success", true}, {"noteId", "n1"}, {"projectId", "p1"},
                                               {"projectName", "Team"}, {"url", "https://" + host + "/notes/n1"}});
        });

        signIn();
        if (HasFatalFailure()) return;

        // As the app wires them: the coach on the account, handed to recording control, and
        // the state's own transcription jobs on the same account.
        CallCoachManager::Services coachServices;
        coachServices.useAccount(*auth);
        callCoach = std::make_unique<CallCoachManager>(std::move(coachServices));
        callCoach->setAssistant(assistant);
        auto s = services(std::make_shared<platform::PulseAudioSystem>());
        s.auth = auth.get();
        s.recording.coach = std::make_shared<CoachSession>(*callCoach);
        s.recording.jobs = nullptr;
        s.recording.localTranscriber = nullptr;
        s.recording.isSignedIn = nullptr;
        state = std::make_unique<AppState>(std::move(s));
    }

    void TearDown() override {
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); }, 30s);
        }
        state.reset();
        callCoach.reset();
        auth.reset();
        if (hasKeyring()) runTask(KeychainStore(kKeyringService).remove(AuthManager::kZorvikAppTokenKey));
        Deployment::resetForTesting();
        RecordingFixture::TearDown();
    }

    // An app-edition sign-in through the browser callback; its token lives in the keyring.
    void signIn() {
        auth = signInAppEdition(kKeyringService, opened);
        ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();
        ASSERT_TRUE(auth->user()->isAppEdition());
    }

    // Decodes the upload and answers with a line at each sound it finds in it.
    HttpReply transcribe(const HttpRequest& request) {
        Upload upload{request, {}, {}, {}, {}};
        const QString file = tempRoot_.file(QStringLiteral("received-%1.m4a").arg(uploads.size()));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly)) out.write(request.body);
        out.close();
        try {
            upload.audio = AudioDecoder::readAll(file, kRate);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "upload " << uploads.size() << " does not decode: " << e.what();
        }
        upload.firstToneAt = toneStart(upload.audio, kFirstTone);
        upload.secondToneAt = toneStart(upload.audio, kSecondTone);
        // The speech is the first loud sound when it comes before the first tone.
        if (const long loud = firstAbove(upload.audio, 0.02f); loud >= 0) {
            const double at = double(loud) / kRate;
            if (upload.firstToneAt && at < *upload.firstToneAt - 1.0) upload.speechAt = at;
        }
        QJsonArray segments;
        const auto line = [&](const std::optional<double>& at, const char* text) {
            if (at) segments.append(QJsonObject{{"speaker", "A"}, {"start", *at}, {"end", *at + 1}, {"text", text}});
        };
        line(upload.speechAt, "Speech.");
        line(upload.firstToneAt, "First tone.");
        line(upload.secondToneAt, "Second tone.");
        uploads.push_back(std::move(upload));
        return HttpReply::json(QJsonObject{{"success", true}, {"segments", segments}, {"languageCode", "en"},
                                           {"creditsCharged", 1}, {"balance", 9}});
    }

    // Starts and waits until both sources deliver into the coach's buffer.
    void startRecording() {
        state->startMeetingRecording();
        ASSERT_TRUE(processEventsUntil([&] { return state->recording().kind != Kind::Starting; }, 20s));
        ASSERT_TRUE(state->recording().isRecording()) << jobReport();
        ASSERT_TRUE(state->recording().systemAudio);
        ASSERT_TRUE(processEventsUntil(
            [&] { return state->meetingRecorder().systemRecorder().lastBufferAt().has_value(); }, 5s));
        buffer = callCoach->audioBuffer();
        ASSERT_TRUE(buffer);
        ASSERT_TRUE(processEventsUntil([&] { return buffer->totalFrames() > kRate / 2; }, 10s));
    }
    double callSeconds() const { return double(buffer->totalFrames()) / kRate; }
    double transcribedSeconds() const { return double(callCoach->session()->transcribedThroughFrame) / kRate; }

    // Presses and waits until the press has ended in the active state.
    void press() {
        callCoach->coachPressed();
        ASSERT_TRUE(processEventsUntil([&] { return !callCoach->pressInFlight(); }, 120s));
        const auto* failed = std::get_if<coach::CoachStates::Failed>(&callCoach->state());
        ASSERT_TRUE(std::holds_alternative<coach::CoachStates::Active>(callCoach->state()))
            << (failed ? failed->message.toStdString() : "not active");
    }
    // The state's first job card, for a failure's message.
    std::string jobReport() {
        const auto& all = state->transcriptionJobs().jobs();
        if (all.isEmpty()) return "no job";
        const TranscriptionJob& job = all.front();
        if (const auto* failed = std::get_if<JobState::Failed>(&job.state)) return failed->message.toStdString();
        if (const auto* failed = std::get_if<PushState::Failed>(&job.pushState)) return failed->message.toStdString();
        return job.isTranscribing() ? "transcribing" : "saved";
    }
    std::vector<HttpRequest> pushes() const { return server.requestsTo("/menubarPushNote"); }

    LoopbackHttpServer server;
    std::vector<QUrl> opened;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<CallCoachManager> callCoach;
    std::shared_ptr<FakeAssistant> assistant = std::make_shared<FakeAssistant>();
    std::unique_ptr<AppState> state;
    std::shared_ptr<CoachAudioBuffer> buffer;
    std::deque<Upload> uploads;  // references stay valid as uploads arrive
    std::vector<float> speech, speech16k;
    TonePlayer player;
};

// Whether `at` (s into the call) lies where a sound played from `playedAt` (s into the
// call when it started) can land: after the sound server's and the mix's latency.
::testing::AssertionResult landsAt(std::optional<double> at, double playedAt) {
    if (!at) return ::testing::AssertionFailure() << "not heard";
    if (*at < playedAt - 0.3 || *at > playedAt + 2.0)
        return ::testing::AssertionFailure() << "heard at " << *at << " s, played at " << playedAt << " s";
    return ::testing::AssertionSuccess();
}

TEST_F(CoachRecordingTest, PressesUploadTheCallThenOnlyItsNewAudioAndTheFinalNoteUpdatesTheLiveNote) {
    startRecording();
    ASSERT_TRUE(callCoach->session());
    const QString externalId = callCoach->session()->externalId();

    // Speech on the microphone, then a tone from the call's side.
    const double speechSec = double(speech.size()) / kPlayRate;
    const double firstPlayAt = callSeconds();
    player.play({{"micsrc_sink", concat({silence(0.5), speech, silence(0.2)})},
                 {"meet", concat({silence(0.5 + speechSec + 1.5), tone(kFirstTone, 1.5, kPlayRate), silence(0.2)})}});

    // The first press once the call is 15 s long and the sounds are over.
    const auto firstReady = std::max<std::int64_t>(CallCoachManager::kFirstPressFrames,
                                                   std::int64_t((firstPlayAt + speechSec + 6.0) * kRate));
    ASSERT_TRUE(processEventsUntil([&] { return buffer->totalFrames() >= firstReady; }, 90s));
    press();
    ASSERT_EQ(uploads.size(), 1u);
    const double firstEnd = transcribedSeconds();
    const Upload& first = uploads[0];
    EXPECT_GE(firstEnd, 15.0);
    EXPECT_NEAR(first.seconds(), firstEnd, 0.2) << "the whole call so far";
    EXPECT_NEAR(first.request.header("x-duration-sec").toDouble(), firstEnd, 1.0);
    EXPECT_EQ(first.request.header("authorization"), "Bearer app-token") << "the keyring's account token";
    EXPECT_TRUE(landsAt(first.speechAt, firstPlayAt + 0.5));
    EXPECT_TRUE(landsAt(first.firstToneAt, firstPlayAt + 0.5 + speechSec + 1.5));
    if (first.speechAt) {
        EXPECT_GT(speechMatch(speech16k, first.audio, *first.speechAt), 0.7) << "it is the speech";
    }
    EXPECT_FALSE(first.secondToneAt);

    // The live note carries the lines; the assistant is asked in its thread.
    ASSERT_EQ(pushes().size(), 1u);
    const QJsonObject live = pushes()[0].json();
    EXPECT_EQ(live["meeting"].toObject()["externalId"], externalId);
    EXPECT_EQ(live["updateIfExists"], true);
    const QString liveContent = live["content"].toString();
    EXPECT_TRUE(liveContent.contains("_Live transcript"));
    EXPECT_LT(liveContent.indexOf("]_ Speech."), liveContent.indexOf("]_ First tone.")) << liveContent.toStdString();
    EXPECT_GE(liveContent.indexOf("]_ Speech."), 0) << liveContent.toStdString();
    const AssistantConversationTarget thread{"p1", "n1", "notes"};
    ASSERT_EQ(assistant->sent.size(), 1);
    EXPECT_EQ(assistant->sent[0], (std::pair{Settings::builtInCoachPrompt(), thread}));
    EXPECT_EQ(assistant->opened.value(0), thread);

    // A press before another minute of call uploads nothing: the held lines go again.
    press();
    EXPECT_EQ(uploads.size(), 1u);
    ASSERT_EQ(pushes().size(), 2u);
    EXPECT_EQ(pushes()[1].json()["content"].toString().count("]_ "), 2);

    // A second tone, then the press after a minute of new audio.
    const double secondPlayAt = callSeconds();
    player.play({{"meet", concat({silence(0.5), tone(kSecondTone, 1.5, kPlayRate), silence(0.2)})}});
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return buffer->totalFrames() - callCoach->session()->transcribedThroughFrame >= CallCoachManager::kUpdatePressFrames;
        },
        150s));
    press();
    ASSERT_EQ(uploads.size(), 2u);
    const double secondEnd = transcribedSeconds();
    const Upload& second = uploads[1];
    EXPECT_NEAR(second.seconds(), secondEnd - firstEnd, 0.2) << "only the audio since the first upload";
    EXPECT_GE(second.seconds(), 59.8);
    EXPECT_FALSE(second.firstToneAt);
    ASSERT_TRUE(second.secondToneAt);
    EXPECT_GE(double(firstAbove(second.audio, 0.02f)) / kRate,
              toneOnset(second.audio, kSecondTone, *second.secondToneAt) - 0.1)
        << "nothing loud before the second tone";
    EXPECT_TRUE(landsAt(firstEnd + *second.secondToneAt, secondPlayAt + 0.5)) << "it starts where the first ended";

    // The new line lands at its place in the call, after the first upload's lines.
    const auto& lines = callCoach->session()->cachedLines;
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].text, "Speech.");
    EXPECT_EQ(lines[1].text, "First tone.");
    EXPECT_EQ(lines[2].text, "Second tone.");
    EXPECT_TRUE(landsAt(lines[2].startSec, secondPlayAt + 0.5));
    ASSERT_EQ(pushes().size(), 3u);
    const QJsonObject updated = pushes()[2].json();
    EXPECT_EQ(updated["meeting"].toObject()["externalId"], externalId);
    EXPECT_TRUE(updated["content"].toString().contains(
        "_[" + coach::LiveNoteDocument::stamp(lines[2].startSec) + "]_ Second tone."));
    ASSERT_EQ(assistant->sent.size(), 3);
    EXPECT_EQ(assistant->sent[1], (std::pair{Settings::builtInCoachUpdatePrompt(), thread}));
    EXPECT_EQ(assistant->sent[2], (std::pair{Settings::builtInCoachUpdatePrompt(), thread}));

    // The stop: the whole call is transcribed and its note updates the live note.
    const double callEnd = callSeconds();
    state->stopMeetingRecordingAndTranscribe();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }, 60s));
    ASSERT_TRUE(processEventsUntil([&] { return pushes().size() == 4; }, 120s)) << jobReport();
    ASSERT_EQ(uploads.size(), 3u);
    const Upload& whole = uploads[2];
    EXPECT_GE(whole.seconds(), callEnd - 1.0) << "the whole call";
    EXPECT_TRUE(whole.speechAt && whole.firstToneAt && whole.secondToneAt);
    const QJsonObject finalNote = pushes()[3].json();
    EXPECT_EQ(finalNote["meeting"].toObject()["externalId"], externalId);
    EXPECT_EQ(finalNote["updateIfExists"], true);
    EXPECT_EQ(finalNote["enableAssistantChat"], true);
    const QString finalContent = finalNote["content"].toString();
    EXPECT_FALSE(finalContent.contains("_Live transcript")) << "the final note, not the live one";
    EXPECT_TRUE(finalContent.contains("Second tone.")) << finalContent.toStdString();
    EXPECT_EQ(assistant->sent.size(), 3) << "the stop asks nothing";
}

}  // namespace

/*
 * Surrounds a real AppState with recording fakes, so that a test can drive the state and then read
 * what reached each neighbour. services() puts the fakes into the bundle the state is built from,
 * while the fixture keeps the same shared pointers; tests read their lists and counters, or set
 * flags such as fail and signedIn to steer the outcome. SetUp() has to run before a state is made,
 * because it redirects the data home and the notes folder. The callbacks in the bundle refer to
 * the fixture, so a state must be destroyed before it.
 */
#pragma once

#include "AppFixture.h"

#include "app/AppState.h"
#include "audio/CoachAudioBuffer.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "support/RunTask.h"

#include <QDir>
#include <QImage>

#include <map>
#include <mutex>
#include <vector>

namespace tz::test {

// The job runner and its card list, as far as recording control sees them.
struct FakeJobSink final : app::TranscriptionJobSink {
    struct Job {
        QString title;
        QDateTime startedAt;
        QString filePath;
        int durationSec = 0;
        std::vector<MeetingRecorder::Screenshot> screenshots;
        QString ownedWorkDir;
        std::optional<app::CoachHandoff> handoff;
    };
    struct Card {
        QString title;
        QString message;
        std::optional<QString> code;
    };
    // Only records the call. The files in ownedWorkDir are neither moved nor deleted, so a test
    // can open them afterwards.
    void startTranscriptionJob(QString title, QDateTime startedAt, QString filePath, int durationSec,
                               std::vector<MeetingRecorder::Screenshot> screenshots, QString ownedWorkDir,
                               std::optional<app::CoachHandoff> handoff) override {
        jobs.push_back({title, startedAt, filePath, durationSec, std::move(screenshots), ownedWorkDir, handoff});
    }
    void addFailedJob(QString title, QString message, std::optional<QString> code) override {
        // Inserting at the front makes cards[0] the latest: after A and then B the list is B, A.
        cards.insert(cards.begin(), {title, message, code});
    }
    void removeFailedJobs(QString code) override {
        // A card without a code is never removed, since an empty optional equals no string, not
        // even an empty one.
        std::erase_if(cards, [&](const Card& c) { return c.code == code; });
    }
    std::vector<Job> jobs;
    std::vector<Card> cards;  // newest first
};

// The test sets capturing itself. The provider stays stored after stop(), so a test can still call
// it to see what the state reports as last audible.
struct FakeEndDetector final : app::MeetingEndDetection {
    void start(LastAudibleProvider provider) override {
        running = true;
        lastAudibleAt = std::move(provider);
    }
    void stop() override { running = false; }
    bool meetingAppIsCapturing() const override { return capturing; }
    bool running = false;
    bool capturing = false;
    LastAudibleProvider lastAudibleAt;
};

struct FakeCostCounter final : app::MeetingCostCounting {
    bool isActive() const override { return active; }
    bool startsWithRecording() const override { return withRecording; }
    // Counts each call, even when already active, so a double start shows up as 2.
    void start() override {
        active = true;
        ++starts;
    }
    void stop() override { active = false; }
    bool active = false;
    bool withRecording = true;
    int starts = 0;
};

struct FakePrompt final : app::MeetingPromptControl {
    void close() override { ++closes; }
    int closes = 0;
};

struct FakeCoach final : app::CallCoachSession {
    // Each session gets a new buffer under a fresh id; before the first one audioBuffer() returns
    // null. The calls list keeps the order of events, with "+system" marking a session that has
    // desktop audio.
    void beginSession(TranscriptionEngine, bool systemAudio) override {
        calls.push_back(systemAudio ? "begin+system" : "begin");
        buffer = CoachAudioBuffer::create(QUuid::createUuid());
    }
    std::shared_ptr<CoachAudioBuffer> audioBuffer() const override { return buffer; }
    void recordingEnded() override { calls.push_back("ended"); }
    // Returns whatever the test stored, or nothing by default, and leaves it in place for another
    // call.
    std::optional<app::CoachHandoff> finalizeHandoff() override {
        calls.push_back("handoff");
        return handoff;
    }
    void sessionDiscarded() override { calls.push_back("discarded"); }
    std::shared_ptr<CoachAudioBuffer> buffer;
    std::vector<std::string> calls;
    std::optional<app::CoachHandoff> handoff;
};

// Collects the live chunks on a serial queue of its own, as the on-device transcriber does.
struct FakeTranscriber final : app::LiveTranscription {
    SerialQueue& serialQueue() override { return queue; }
    QCoro::Task<void> beginLive(std::optional<QString> language) override {
        // A missing language is stored as "auto", so an empty began can only mean that live
        // transcription never started.
        began = language.value_or("auto");
        co_return;
    }
    void appendMixedAudio(const std::vector<float>& chunk) override {
        // Chunks have to arrive on the queue given out by serialQueue(); that is what keeps them
        // in order.
        EXPECT_TRUE(queue.isCurrent());
        // The queue may append while the test's thread reads, so readers of samples take this
        // mutex too.
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
        ++chunks;
    }
    // Samples already collected are kept; only the call is counted.
    QCoro::Task<void> discardLive() override {
        ++discards;
        co_return;
    }
    SerialQueue queue{QStringLiteral("team.zorvik.local-transcriber")};
    std::mutex mutex;
    std::vector<float> samples;
    int chunks = 0;
    std::optional<QString> began;
    int discards = 0;
};

// Stills of a plain grey screen, or a refusal.
struct FakeScreen final : platform::ScreenImages {
    // The callback runs before this function returns. A refusal gives a null image with a reason,
    // a success gives an image with an empty reason.
    void grabFirstDisplay(bool, std::function<void(const QImage&, const QString&)> done) override {
        if (fail) {
            done(QImage(), QStringLiteral("no display"));
            return;
        }
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::gray);
        done(image, QString());
    }
    // The display number is ignored, so both kinds of grab give the same picture or refusal.
    void grabDisplay(int, bool own, std::function<void(const QImage&, const QString&)> done) override {
        grabFirstDisplay(own, std::move(done));
    }
    bool fail = false;
};

struct Alert {
    platform::CapturePermission permission;
    QString title;
    QString message;
    QString dismiss;
};

// A state object with the recording's neighbours faked, a private temp root,
// a notes folder and a recovered-recordings folder of the test's own.
class RecordingFixture : public AppFixture {
protected:
    // The old data home is read before it is replaced, so that TearDown() can put it back for the
    // next test.
    void SetUp() override {
        AppFixture::SetUp();
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
        UserDefaults::shared().setString(QString::fromLatin1(SettingsKey::outputDirectoryPath), notesFolder());
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", savedDataHome_);
        AppFixture::TearDown();
    }

    // A null clock is passed on as it is. The audio system is the caller's choice, and a caller
    // may replace other members before building the state.
    app::AppState::Services services(std::shared_ptr<platform::AudioSystem> audio, Clock* clock = nullptr) {
        app::AppState::Services s;
        auto& r = s.recording;
        r.audio = std::move(audio);
        r.screen = screen;
        r.clock = clock;
        r.jobs = jobs;
        r.meetingEndDetector = endDetector;
        r.meetingCost = cost;
        r.meetingPrompt = prompt;
        r.coach = coach;
        r.localTranscriber = transcriber;
        r.isSignedIn = [this] { return signedIn; };
        // Permissions are granted unless their number is in refused, so the default empty set
        // grants them all. The set is read at each call and can change during a test.
        r.isGranted = [this](platform::CapturePermission p) { return !refused.contains(int(p)); };
        r.askAgain = [this](platform::CapturePermission p, QString title, QString message, QString dismiss) {
            alerts.push_back({p, title, message, dismiss});
        };
        return s;
    }

    QString notesFolder() const { return notes_.path(); }
    QString recoveredRoot() const { return data_.file("Tavi Zorvik/Recovered Recordings"); }
    // The pattern matches the recorder's folders and those named "meeting-job-" alike, so an empty
    // list means that neither kind was left behind.
    QStringList workFolders() const {
        return QDir(tempRoot_.path()).entryList({"meeting-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Shared pointers let the fakes outlive a state, so their records can be read after it is gone
    // and a second state can use them again.
    std::shared_ptr<FakeJobSink> jobs = std::make_shared<FakeJobSink>();
    std::shared_ptr<FakeEndDetector> endDetector = std::make_shared<FakeEndDetector>();
    std::shared_ptr<FakeCostCounter> cost = std::make_shared<FakeCostCounter>();
    std::shared_ptr<FakePrompt> prompt = std::make_shared<FakePrompt>();
    std::shared_ptr<FakeCoach> coach = std::make_shared<FakeCoach>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    std::vector<Alert> alerts;
    bool signedIn = true;
    QSet<int> refused;

private:
    TempDir data_;
    TempDir notes_;
    QByteArray savedDataHome_;
};

}  // namespace tz::test

// The app's side of the worker's replies, against a worker that answers from a
// script: a reply is taken only for its own request and only when every field is
// there with its type; anything else fails the call, never reads as "no speech".
#include "transcription/ondevice/SpeechWorkerEngine.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

namespace tz::test {
namespace {

using ondevice::SpeechEngineError;
using ondevice::SpeechWorkerEngine;

// Answers the createRecognizer call in engineAnswering. $ID is written to the script as it stands,
// and the worker puts in the id of the request it is answering.
constexpr const char* kLoaded = R"({"id":$ID,"ok":true,"version":"1"})";

class SpeechWorkerRepliesTest : public ::testing::Test {
protected:
    // The engine goes before the variable its worker depends on. The variable belongs to the whole
    // process, so left set it would reach later tests.
    void TearDown() override {
        engine.reset();
        qunsetenv("TZ_FAKE_WORKER_SCRIPT");
    }

    // An engine whose worker loads the model, then answers with `replies`, one per request.
    SpeechWorkerEngine& engineAnswering(const QStringList& replies) {
        const QString script = dir.file("script.txt");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One line per request, with the load reply first: two replies make a script of three
        // lines. The path is the same each time, so Truncate clears the script of the previous
        // round.
        file.write((QStringList{kLoaded} + replies).join('\n').toUtf8());
        file.close();
        // Set before the engine exists, because a child process takes its environment when it
        // starts.
        qputenv("TZ_FAKE_WORKER_SCRIPT", script.toLocal8Bit());
        SpeechWorkerEngine::Options options;
        options.program = QStringLiteral(TZ_FAKE_SPEECH_WORKER);
        // Longer than the 30 seconds given to runTask, so the engine's own timeout cannot stand in
        // for the error a test expects.
        options.replyTimeout = std::chrono::seconds(60);
        // This destroys the engine of an earlier round, so a reference returned before is no
        // longer valid.
        engine = std::make_unique<SpeechWorkerEngine>(options);
        // Uses up the first script line, so the next request meets the first of `replies`.
        runTask(engine->createRecognizer(dir.file("model.bin"), "CPU"), std::chrono::seconds(30));
        return *engine;
    }

    static ondevice::Samples samples() { return std::make_shared<const std::vector<float>>(1600, 0.0f); }

    // Declared before the engine so that it is destroyed after it.
    TempDir dir;
    std::unique_ptr<SpeechWorkerEngine> engine;
};

TEST_F(SpeechWorkerRepliesTest, ARecognitionReplyThatIsIncompleteOrMistypedFailsTheCall) {
    // A valid segment, placed beside a bare 7 below: one bad element must fail the whole reply,
    // not just be skipped.
    const QString segment = R"({"start":0,"end":1,"text":" Hi","words":[[" Hi",0,1]]})";
    // Most entries break one thing, such as an object where `results` needs an array, or a word
    // with a start but no end. In "$ID" the quotes turn the right id into a string, which must not
    // match.
    const QStringList replies = {
        R"({"id":$ID,"ok":true})",
        R"({"id":$ID,"ok":true,"results":{}})",
        R"({"id":$ID,"results":[]})",
        R"({"id":$ID,"ok":"yes","results":[]})",
        R"({"id":$ID,"ok":true,"results":[{"segments":[]}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":7,"segments":[]}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":"en"}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":"en","segments":[{"start":"0","end":1,"text":"a","words":[]}]}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":"en","segments":[{"start":0,"end":1,"words":[]}]}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":"en","segments":[{"start":0,"end":1,"text":"a"}]}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":"en","segments":[{"start":0,"end":1,"text":"a","words":[["a",0]]}]}]})",
        R"({"id":$ID,"ok":true,"results":[{"language":"en","segments":[)" + segment + R"(,7]}]})",
        // Without the request's id, or not JSON at all.
        R"({"ok":true,"results":[]})",
        R"({"id":"$ID","ok":true,"results":[]})",
        "not json",
    };
    // Each reply gets a fresh engine and script, so one failure cannot affect the next case.
    for (const QString& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        auto& worker = engineAnswering({reply});
        try {
            runTask(worker.transcribe(samples(), {}), std::chrono::seconds(30));
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining replies.
            ADD_FAILURE() << "the reply was taken";
        } catch (const SpeechEngineError& e) {
            // The type alone would not do, since a missing worker also raises SpeechEngineError.
            // The text shows that the reply was the cause.
            EXPECT_STREQ(e.what(), SpeechWorkerEngine::kUnreadableMessage);
        }
    }
}

TEST_F(SpeechWorkerRepliesTest, SpeakerRepliesThatAreIncompleteOrMistypedFailTheCall) {
    struct Case {
        // Chooses the call that receives the reply: diarize when true, attachSpeakers when false.
        bool diarize;
        QString reply;
    } cases[] = {
        {true, R"({"id":$ID,"ok":true})"},
        {true, R"({"id":$ID,"ok":true,"turns":[[0,1,"A"]]})"},
        {true, R"({"id":$ID,"ok":true,"turns":[[0,1]]})"},
        {true, R"({"id":$ID,"ok":true,"turns":[[0,1,1.5]]})"},
        {false, R"({"id":$ID,"ok":true})"},
        {false, R"({"id":$ID,"ok":true,"speakerSegments":[{"start":0}]})"},
        {false, R"({"id":$ID,"ok":true,"speakerSegments":[[{"start":0,"end":1,"speakers":["1"],"text":"a"}]]})"},
        {false, R"({"id":$ID,"ok":true,"speakerSegments":[[{"start":0,"end":1,"speakers":[1]}]]})"},
    };
    // The calls get silent or empty input, since the scripted reply alone decides the outcome. A
    // speaker must be a whole number, so "A", 1.5 and "1" all fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        auto& worker = engineAnswering({c.reply});
        try {
            if (c.diarize)
                runTask(worker.diarize(samples(), {}), std::chrono::seconds(30));
            else
                runTask(worker.attachSpeakers({}, {}, 0.15f), std::chrono::seconds(30));
            ADD_FAILURE() << "the reply was taken";
        } catch (const SpeechEngineError& e) {
            EXPECT_STREQ(e.what(), SpeechWorkerEngine::kUnreadableMessage);
        }
    }
}

TEST_F(SpeechWorkerRepliesTest, AReplyForAnotherRequestIsDroppedAndTheOwnOneIsTaken) {
    // The first two literals join into one script line, so a single request gets two replies
    // separated by a tab. The other two lines answer diarize and attachSpeakers, and the calls
    // below must keep that order.
    auto& worker = engineAnswering({
        R"({"id":$OTHER,"ok":true,"results":[]})"
        "\t"
        R"({"id":$ID,"ok":true,"results":[{"language":"de","segments":[{"start":0,"end":1,"text":" Hallo","words":[]}]}]})",
        R"({"id":$ID,"ok":true,"turns":[[0,1.5,2]]})",
        R"({"id":$ID,"ok":true,"speakerSegments":[[{"start":0,"end":1,"speakers":[2],"text":" Hallo"}],[]]})",
    });
    const auto results = runTask(worker.transcribe(samples(), {}), std::chrono::seconds(30));
    // Taking the reply for the other id would give 0 results here.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].language, "de");
    ASSERT_EQ(results[0].segments.size(), 1u);
    EXPECT_EQ(results[0].segments[0].text, " Hallo");
    // An empty `words` array is valid and reads as no word timings, whereas a missing `words`
    // field fails the call in the first test.
    EXPECT_FALSE(results[0].segments[0].words);

    // Well-formed speaker replies are read as they are.
    const auto diarization = runTask(worker.diarize(samples(), {}), std::chrono::seconds(30));
    ASSERT_EQ(diarization.turns.size(), 1u);
    EXPECT_EQ(diarization.turns[0].end, 1.5f);
    EXPECT_EQ(diarization.turns[0].speaker, 2);
    const auto lists = runTask(worker.attachSpeakers(diarization, results, 0.15f), std::chrono::seconds(30));
    // Two lists come back though only one segment went in: the reply's lists are kept as sent,
    // including the empty one.
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].speakers, std::vector<int>{2});
    EXPECT_TRUE(lists[1].empty());
}

}  // namespace
}  // namespace tz::test

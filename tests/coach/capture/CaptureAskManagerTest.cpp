/*
 * Drives a CaptureAskManager from the trigger through the screen grab and the selection to the
 * background delivery of a message. A trigger leaves a grab waiting in FakeScreenImages; answering
 * it moves the phase from Capturing to Selecting, and a send then closes the overlay and hands a
 * payload to FakePoster, which holds it until the test settles it. Because the fakes hold their
 * answers, a test can act between any two of these steps. The desktop test adds a real X server
 * and window manager to check the keyboard grab, and the loopback test lets the message go out
 * over HTTP.
 */
#include "coach/capture/CaptureAskManager.h"

#include "assistant/ui/AskPanelFakes.h"
#include "coach/capture/CaptureSelectionView.h"
#include "core/ResultGate.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "core/Deployment.h"
#include "core/UserDefaults.h"
#include "support/FakePlatform.h"
#include "support/LoopbackHttpServer.h"
#include "support/PersonKeys.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include "WindowManagerSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

namespace tz::test {
namespace {

using namespace std::chrono_literals;

using Payload = BackgroundAssistantMessageDelivery::Payload;
using Phase = AskPanelHost::Phase;

// Screen grabs that the test answers: with an image, an error, or never.
class FakeScreenImages final : public platform::ScreenImages {
public:
    using Done = std::function<void(const QImage&, const QString&)>;
    // Both kinds of grab end in one queue, so tests need not care which of them the manager calls.
    void grabFirstDisplay(bool leaveOut, Done done) override { grabDisplay(0, leaveOut, std::move(done)); }
    void grabDisplay(int, bool, Done done) override { pending.push_back(std::move(done)); }

    // Answers the oldest grab. It leaves the queue before its callback runs, so a callback that
    // asks for a new grab finds the queue consistent. The queue must not be empty, which is why
    // tests wait for pending first.
    void answer(const QImage& image) {
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(image, QString());
    }
    // A failed grab carries a null image and a reason, where a good one carries an image and an
    // empty reason.
    void failWith(const QString& reason) {
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(QImage(), reason);
    }
    std::vector<Done> pending;
};

// The message endpoint as a fake: each post waits until the test settles it.
struct FakePoster {
    struct Post {
        Payload payload;
        QString token;
        // Shared by the waiting coroutine and the test, so either side can let go first.
        std::shared_ptr<ResultGate<AssistantMessageResult>> gate;
    };
    std::vector<Post> posts;

    // A static coroutine with its arguments by value: they live in the coroutine's own frame. Were
    // the lambda in poster() the coroutine, its captures would live only as long as the lambda
    // object.
    static QCoro::Task<AssistantMessageResult> post(FakePoster* self, QString token, Payload payload,
                                                    std::stop_token stop) {
        auto gate = std::make_shared<ResultGate<AssistantMessageResult>>();
        // Recorded before the wait begins, so a growing posts list tells a test that the manager
        // has reached the poster.
        self->posts.push_back({std::move(payload), std::move(token), gate});
        auto waiting = gate->wait(stop);
        co_return co_await std::move(waiting);
    }
    // The returned function keeps a pointer to this object, so the FakePoster must outlive the
    // manager that holds it.
    CaptureAskManager::Poster poster() {
        return [this](QString token, Payload payload, AssistantMessageClientInfo, std::stop_token stop) {
            return post(this, std::move(token), std::move(payload), std::move(stop));
        };
    }
    void succeed(int index, AssistantMessageResult result) {
        // at() throws on a post that was never made, instead of reading past the end.
        posts.at(index).gate->succeed(std::move(result));
        // Lets the manager take in the result, so that a test can check its status on the very
        // next line.
        settleEvents();
    }
    void fail(int index, std::exception_ptr error) {
        posts.at(index).gate->fail(error);
        settleEvents();
    }
};

// A reply as the service would give it. An empty assistant name and expectsReply = false each lead
// to a different status note in the batch test.
AssistantMessageResult accepted(QString assistant = "Nova", bool expectsReply = true) {
    AssistantMessageResult r;
    r.projectId = "p1";
    r.commentId = "c1";
    r.chatId = "chat-1";
    r.assistantName = std::move(assistant);
    r.expectsAssistantReply = expectsReply;
    return r;
}

QImage frame(QSize size, QColor color = QColor(40, 120, 200)) {
    QImage image(size, QImage::Format_RGB32);
    // QImage leaves new pixels uninitialised, so the fill is needed for a defined picture.
    image.fill(color);
    return image;
}

// Builds the manager on fakes owned by the fixture, so tests can steer each service and count the
// calls that come back.
class CaptureAskManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The size helpers below dereference the primary screen without a check.
        ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
        manager = make();
    }
    // Members of a derived fixture are destroyed before those of this class. Dropping the manager
    // here makes it go before them too, not just before the fakes.
    void TearDown() override { manager.reset(); }

    std::unique_ptr<CaptureAskManager> make() {
        CaptureAskManager::Services s;
        CaptureAskManager::Account a;
        const auto base = account.account();
        // Tests change the account after this point, for example its provider, and expect the
        // manager to see the change.
        a.user = base.user;
        a.validIdToken = base.validIdToken;
        a.tokenRejected = [this] { ++tokenRejections; };
        a.refreshBalance = base.refreshBalance;
        a.openSignInPage = [this] { ++signInPages; };
        s.account = a;
        s.screen = screen;
        s.desktop = desktop;
        // The manager owns the recorder; tests reach it again through recorder().
        s.recorder = std::make_unique<FakeRecorder>(dir.path());
        s.dictation = voice.services();
        s.fetcher = conversations.fetcher();
        s.poster = poster.poster();
        // Time-outs measured on this clock run out only when a test advances it.
        s.clock = &clock;
        // noScreen is read at each call, so a test can take the screen away after the manager is
        // built.
        s.targetScreen = [this] { return noScreen ? nullptr : QGuiApplication::primaryScreen(); };
        s.chooseFile = [this] { return finishedTask(chosenFile); };
        s.askScreenAccess = [this] { ++screenAccessAlerts; };
        return std::make_unique<CaptureAskManager>(std::move(s));
    }

    // Size in device pixels, as a grab delivers it: a screen of 1280 by 800 points at ratio 2
    // gives 2560 by 1600.
    QSize screenPixels() const {
        QScreen* s = QGuiApplication::primaryScreen();
        return (QSizeF(s->geometry().size()) * s->devicePixelRatio()).toSize();
    }
    // Size in logical points, the unit of the selection rectangles passed to send().
    QSizeF screenPoints() const { return QGuiApplication::primaryScreen()->geometry().size(); }

    // Trigger, then hand over a frame of the whole screen.
    void openOverlay(std::optional<AssistantConversationTarget> target = std::nullopt) {
        manager->trigger(target);
        // The grab may be asked for after trigger() returns, and answer() needs one in the queue.
        // A failed ASSERT here leaves just this helper, not the calling test.
        ASSERT_TRUE(processEventsUntil([&] { return !screen->pending.empty(); }));
        screen->answer(frame(screenPixels()));
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Selecting; }));
    }

    // The cast holds because make() installs a FakeRecorder in each manager it builds.
    FakeRecorder& recorder() { return static_cast<FakeRecorder&>(manager->composer().recorder()); }

    TempDir dir;
    ManualClock clock;
    FakeAccount account;
    FakeConversationService conversations;
    FakeVoiceServices voice;
    FakePoster poster;
    // Shared with the manager, so the test can still answer grabs through its own pointer.
    std::shared_ptr<FakeScreenImages> screen = std::make_shared<FakeScreenImages>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Empty stands for a file dialog that was cancelled.
    std::optional<QString> chosenFile;
    bool noScreen = false;
    int tokenRejections = 0;
    int signInPages = 0;
    int screenAccessAlerts = 0;
    // Declared last and so destroyed first, while the clock, poster and other fakes it points to
    // still exist.
    std::unique_ptr<CaptureAskManager> manager;
};

TEST_F(CaptureAskManagerTest, CaptureShowsOverlayAndSendCarriesTheCroppedSelection) {
    const AssistantConversationTarget target{"p1", "n1", "notes"};
    openOverlay(target);
    ASSERT_NE(manager->overlay().window(), nullptr);
    ASSERT_NE(manager->selectionView(), nullptr);
    EXPECT_EQ(manager->frameImage().size(), screenPixels());
    // Read now, because the payload sent later must carry this same id.
    const QString captureId = manager->requestId();
    EXPECT_TRUE(captureId.startsWith("ask-"));
    // Equal to its own upper-case form: the part after "ask-" holds no lower-case letters.
    EXPECT_EQ(captureId.mid(4), captureId.mid(4).toUpper());

    // A second press while the overlay is up changes nothing but the focus.
    manager->trigger(std::nullopt);
    EXPECT_EQ(manager->phase(), Phase::Selecting);
    // The second press passed no target, yet the one from the first press stays.
    EXPECT_EQ(manager->captureTarget(), target);
    EXPECT_TRUE(screen->pending.empty());

    manager->composer().setDraft("What is this?");
    // Pixels per point. The selection is given in points and the sent image is measured in pixels,
    // so at ratio 2 the 100 by 50 selection becomes 200 by 100.
    const double ratio = screenPixels().width() / screenPoints().width();
    ASSERT_TRUE(manager->send("  What is this?\n", QRectF(10, 20, 100, 50), screenPoints(), std::nullopt,
                              std::nullopt));
    // send() closes the overlay and clears the frame and the draft before it returns, without
    // waiting for the delivery.
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(manager->overlay().window(), nullptr);
    EXPECT_TRUE(manager->frameImage().isNull());
    EXPECT_EQ(manager->composer().draft(), "");
    EXPECT_EQ(manager->statusNote(), "Adding comment in the background\u2026");
    // The message shows in the conversation at once, trimmed of its outer blanks, although nothing
    // has been posted yet.
    ASSERT_EQ(manager->conversation().displayedMessages().size(), 1);
    EXPECT_EQ(manager->conversation().displayedMessages().back().text, "What is this?");

    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 1; }));
    const Payload& sent = poster.posts[0].payload;
    EXPECT_EQ(sent.requestId, captureId);
    EXPECT_EQ(sent.sequence, 1);
    EXPECT_EQ(sent.comment, "What is this?");
    EXPECT_EQ(sent.target, target);  // the overlay passes none: the capture's target
    ASSERT_TRUE(sent.image);
    EXPECT_EQ(sent.image->mimeType, "image/jpeg");
    EXPECT_EQ(sent.image->width, qRound(100 * ratio));
    EXPECT_EQ(sent.image->height, qRound(50 * ratio));
    EXPECT_EQ(poster.posts[0].token, "tok-ann@x.example");

    // Until here the post was held open, so the earlier note could be checked without a race.
    poster.succeed(0, accepted("Nova"));
    EXPECT_EQ(manager->statusNote(), "Sent to Nova.");
    EXPECT_EQ(manager->lastResult(), accepted("Nova"));
}

TEST_F(CaptureAskManagerTest, CaptureFailuresReturnToIdle) {
    // Every grab fails or never answers; the target is dropped and the status says why.
    struct Case {
        const char* name;
        // The grab can end in three ways without a picture: a reported error, a clock that passes
        // the limit, and an answer without an error whose image is null. All must end in the same
        // state.
        std::function<void()> fail;
    } cases[] = {
        {"grab error", [&] { screen->failWith("BadMatch"); }},
        {"six seconds without a frame", [&] { clock.advance(Seconds(CaptureAskManager::kCaptureSeconds)); }},
        {"a null frame", [&] { screen->answer(QImage()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one failure text, so a note left from the case before would hide a
        // missing one.
        manager->setStatusNote(std::nullopt);
        manager->trigger(AssistantConversationTarget{"p1", "n1", "notes"});
        EXPECT_EQ(manager->phase(), Phase::Capturing);
        manager->trigger(std::nullopt);  // ignored while capturing
        // Exactly one grab: the second trigger did not ask for another.
        ASSERT_TRUE(processEventsUntil([&] { return screen->pending.size() == 1; }));
        c.fail();
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Idle; }));
        EXPECT_EQ(manager->statusNote(), CaptureAskManager::kCaptureFailed);
        EXPECT_EQ(manager->captureTarget(), std::nullopt);
        EXPECT_EQ(manager->overlay().window(), nullptr);
        // A frame that arrives after the time-out is dropped.
        while (!screen->pending.empty()) screen->answer(frame(screenPixels()));
        // Gives a late frame time to take effect; without it the phase check could pass too early.
        // Just the time-out case still has a grab to answer, since the other two used theirs up.
        settleEvents();
        EXPECT_EQ(manager->phase(), Phase::Idle);
    }
    EXPECT_EQ(screenAccessAlerts, 0);  // the screen needs no permission here

    noScreen = true;
    // With no screen the manager is back in Idle when trigger() returns, so nothing has to be
    // waited for.
    manager->trigger(std::nullopt);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(manager->statusNote(), CaptureAskManager::kNoScreen);
}

TEST_F(CaptureAskManagerTest, WithoutAppAccountOnlyTheNoticeShows) {
    account.user->provider = AuthProvider::ZorvikTeam;
    manager->trigger(std::nullopt);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(manager->statusNote(), CaptureAskManager::kNeedsAccount);
    ASSERT_TRUE(manager->accountNotice().isShown());
    // Kept to show that the refused send below reuses the notice that is already up.
    QWidget* notice = manager->accountNotice().panel();
    EXPECT_FALSE(manager->send("Hello", std::nullopt, {}, std::nullopt, std::nullopt));
    EXPECT_EQ(manager->accountNotice().panel(), notice);  // not a second one
    EXPECT_EQ(manager->nextSendSequence(), 0);
    EXPECT_TRUE(screen->pending.empty());
    // The condition is never true, so this runs events for the full 50 ms and gives an unwanted
    // post the chance to appear.
    processEventsUntil([&] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(poster.posts.empty());
}

TEST_F(CaptureAskManagerTest, RefusedSendsKeepOverlayAndSequence) {
    openOverlay();
    manager->composer().setDraft("draft");
    // Blank text is refused without an error, unlike a bad selection.
    EXPECT_FALSE(manager->send(" \n\t", QRectF(10, 10, 100, 100), screenPoints(), std::nullopt, std::nullopt));
    EXPECT_EQ(manager->captureError(), std::nullopt);

    // Under four points, and outside the frame: the screenshot cannot be made.
    for (const QRectF& rect : {QRectF(10, 10, 3, 3), QRectF(-500, -500, 100, 100)}) {
        // The crop is tried before anything is closed or counted, so a refusal leaves the overlay,
        // the draft and the sequence as they were.
        EXPECT_FALSE(manager->send("Look", rect, screenPoints(), std::nullopt, std::nullopt));
        EXPECT_EQ(manager->captureError(), CaptureAskManager::kScreenshotFailed);
        EXPECT_EQ(manager->phase(), Phase::Selecting);
        EXPECT_NE(manager->overlay().window(), nullptr);
        EXPECT_EQ(manager->composer().draft(), "draft");
        EXPECT_EQ(manager->nextSendSequence(), 0);
    }
    // A good send also clears the error left by the refused ones.
    ASSERT_TRUE(manager->send("Look", QRectF(10, 10, 40, 40), screenPoints(), std::nullopt, std::nullopt));
    EXPECT_EQ(manager->captureError(), std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 1; }));
    // The first accepted send gets 1, so the three refused ones used up no number.
    EXPECT_EQ(poster.posts[0].payload.sequence, 1);
}

TEST_F(CaptureAskManagerTest, CaptureFinishingAfterDismissalNeverOpensOrReusesTheSentId) {
    const AssistantConversationTarget target{"p1", "n1", "notes"};
    manager->trigger(target);
    ASSERT_TRUE(processEventsUntil([&] { return screen->pending.size() == 1; }));
    const QString captureId = manager->requestId();

    // The Ask panel sends while the frame is still being taken: the message
    // keeps the capture's id and closes the capture.
    ASSERT_TRUE(manager->send("From the panel", std::nullopt, {}, std::nullopt, std::nullopt));
    EXPECT_EQ(manager->phase(), Phase::Idle);
    // The grab outlives its capture. Its answer must find the capture closed, or it would open an
    // overlay for a message already sent.
    screen->answer(frame(screenPixels()));
    settleEvents();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(manager->overlay().window(), nullptr);
    EXPECT_TRUE(manager->frameImage().isNull());

    // Escape while the frame is taken also ends it for good.
    manager->trigger(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return screen->pending.size() == 1; }));
    manager->handleOverlayEscape();
    // Also empties the queue. openOverlay() below answers the oldest grab, so one left over here
    // would be taken for the new capture's frame.
    screen->answer(frame(screenPixels()));
    settleEvents();
    EXPECT_EQ(manager->overlay().window(), nullptr);

    openOverlay();
    ASSERT_TRUE(manager->send("From the overlay", std::nullopt, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 2; }));
    EXPECT_EQ(poster.posts[0].payload.requestId, captureId);
    EXPECT_EQ(poster.posts[0].payload.target, target);
    EXPECT_NE(poster.posts[1].payload.requestId, captureId);
    // The target of the first capture must not carry over to a later capture that was started
    // without one.
    EXPECT_EQ(poster.posts[1].payload.target, std::nullopt);
    EXPECT_EQ(poster.posts[1].payload.sequence, 2);

    // Idle sends each get a new id.
    ASSERT_TRUE(manager->send("Third", std::nullopt, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 3; }));
    EXPECT_NE(poster.posts[2].payload.requestId, poster.posts[1].payload.requestId);
}

TEST_F(CaptureAskManagerTest, EscapeTurnsTextOnlyThenClosesAndDropsDictation) {
    openOverlay(AssistantConversationTarget{"p1", "n1", "notes"});
    // The first Escape gives up the screenshot but keeps the overlay open for text.
    manager->handleOverlayEscape();
    EXPECT_TRUE(manager->overlayTextOnly());
    EXPECT_TRUE(manager->selectionView()->textOnly());
    EXPECT_EQ(manager->phase(), Phase::Selecting);

    manager->composer().beginRecording();
    ASSERT_TRUE(processEventsUntil([&] {
        // Released at each check rather than once, so it does not matter when the start of the
        // recording comes to wait.
        voice.release();
        return recorder().isRecording();
    }));
    manager->handleOverlayEscape();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_FALSE(manager->overlayTextOnly());
    EXPECT_EQ(manager->captureTarget(), std::nullopt);
    EXPECT_EQ(manager->overlay().window(), nullptr);
    EXPECT_FALSE(recorder().isRecording());
    // The recording was thrown away once, not stopped and passed on for transcription.
    EXPECT_EQ(recorder().discards, 1);
}

TEST_F(CaptureAskManagerTest, BackgroundStatusFollowsTheBatch) {
    // Sending needs no capture: both messages go out from Idle and form one batch.
    for (const char* text : {"one", "two"})
        ASSERT_TRUE(manager->send(text, std::nullopt, {}, std::nullopt, std::nullopt));
    EXPECT_EQ(manager->statusNote(), "Sending 2 messages in the background\u2026");
    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 2; }));

    // Settled out of order on purpose: the second message finishes while the first still waits, so
    // the note counts one left. An empty assistant name reads as "Tavi".
    poster.succeed(1, accepted(""));
    EXPECT_EQ(manager->statusNote(), "Sending 1 more message to Tavi in the background\u2026");
    poster.fail(0, std::make_exception_ptr(AssistantMessageError::relinkRequired()));
    // This error also tells the account that its token was rejected.
    EXPECT_EQ(tokenRejections, 1);
    ASSERT_TRUE(manager->deliveryFailed());
    const QString failure = AssistantMessageError::relinkRequired().description();
    // With the batch done, the failure decides the note, although the other message got through.
    EXPECT_EQ(manager->statusNote(), failure);

    // The retry re-posts the failed message unchanged.
    const auto retry = manager->retryPayload();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->comment, "one");
    // The conversation marks its entry as retrying, and what it returns goes along with the
    // payload, tying the delivery to that entry.
    manager->enqueue(*retry, manager->conversation().noteRetrying(true));
    EXPECT_EQ(manager->statusNote(), "Sending to Tavi in the background\u2026");
    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 3; }));
    EXPECT_EQ(poster.posts[2].payload, *retry);
    // No reply is expected, so the note says that the comment was added; the next send expects one
    // and reads "Sent to Tavi."
    poster.succeed(2, accepted("", false));
    EXPECT_EQ(manager->statusNote(), "Comment added.");

    ASSERT_TRUE(manager->send("three", std::nullopt, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(processEventsUntil([&] { return poster.posts.size() == 4; }));
    poster.succeed(3, accepted(""));
    EXPECT_EQ(manager->statusNote(), "Sent to Tavi.");

    // A token that cannot be had fails the message with its sentence.
    account.tokenError = "Sign in again.";
    ASSERT_TRUE(manager->send("four", std::nullopt, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(processEventsUntil([&] { return manager->deliveryFailed(); }));
    EXPECT_EQ(manager->statusNote(), "Sign in again.");
    // Still four: the token is fetched before the post, so the fifth message never reached the
    // poster.
    EXPECT_EQ(poster.posts.size(), 4u);
}

TEST_F(CaptureAskManagerTest, ConversationOpensOnlyOnServicePages) {
    Deployment d = Deployment::builtIn();
    d.appSiteHost = "app.zorvik.example";
    d.functionsHost = "functions.zorvik.example";
    d.trustedDomain = "zorvik.example";
    // The deployment is global to the process, so it is put back at the end of the test.
    Deployment::setForTesting(d);
    struct Case {
        // An address opens if it uses https and its host is the app's or lies under the trusted
        // domain, as "eu." does. Plain http, a host that merely begins with the domain, a file
        // address and a missing one stay closed.
        std::optional<QUrl> url;
        bool opened;
    } cases[] = {
        {QUrl("https://app.zorvik.example/chat/1"), true},
        {QUrl("https://eu.zorvik.example/chat/1"), true},
        {QUrl("http://app.zorvik.example/chat/1"), false},
        {QUrl("https://zorvik.example.evil.test/chat"), false},
        {QUrl("file:///etc/passwd"), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url->toString().toStdString() : "no url");
        auto t = thread("chat-1");
        t.url = c.url;
        // Queued before the conversation is shown, so that the fetch finds this thread.
        conversations.reply(page({}, t));
        manager->showConversation(std::nullopt, nullptr, true);
        // Each case uses the same chat id, so the wait is for this case's address; the thread of
        // the case before could still be on show.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto& shown = manager->conversation().thread();
            return shown && shown->url == c.url;
        }));
        desktop->opened.clear();
        manager->openConversationInZorvik();
        settleEvents();
        EXPECT_EQ(!desktop->opened.empty(), c.opened);
        // Opening the page closes the panel, while a refused address leaves it up.
        EXPECT_EQ(manager->conversationPanel().panel() == nullptr, c.opened);
        manager->conversationPanel().close();
        settleEvents();
        conversations.replies.clear();
    }
    Deployment::resetForTesting();
}

TEST_F(CaptureAskManagerTest, AttachmentIsReadFromTheChosenFile) {
    EXPECT_EQ(runTask(manager->chooseConversationAttachment()), std::nullopt);  // cancelled

    const QString big = dir.file("big.bin");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Sets the length without writing the data. One byte over 10,000,000 is refused, so the 10 MB
    // of the message are decimal; 10 times 1024 squared would still admit this file.
    ASSERT_TRUE(f.resize(10'000'001));
    f.close();
    chosenFile = big;
    try {
        runTask(manager->chooseConversationAttachment());
        ADD_FAILURE() << "a file over the limit was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The selected file is larger than 10 MB. Choose a smaller file and try again.");
    }

    // The leading space is part of the name on disk; the attachment's name must come back without
    // it.
    const QString note = dir.file(" notes.txt");
    QFile n(note);
    ASSERT_TRUE(n.open(QIODevice::WriteOnly));
    n.write("hello");
    // Closing flushes the text to disk before the manager reads the file.
    n.close();
    chosenFile = note;
    const auto attachment = runTask(manager->chooseConversationAttachment());
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->fileName, "notes.txt");
    EXPECT_EQ(attachment->mimeType, "text/plain");
    EXPECT_EQ(QByteArray::fromBase64(attachment->dataBase64.toLatin1()), "hello");
}

// Another X client of the same display, as a test's own connection: it tries
// to take the keyboard and asks the window manager to close windows.
class OtherXClient {
public:
    // With null arguments xcb takes the display from the environment. On failure it still returns
    // a connection object, in an error state, so ok() asks for the error and the root window stays
    // 0.
    OtherXClient() : connection_(xcb_connect(nullptr, nullptr)) {
        if (ok()) root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~OtherXClient() { xcb_disconnect(connection_); }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    // The status of a keyboard grab on the root window; a grab that succeeds is released at once.
    int grabStatus() {
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
            connection_, xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC),
            nullptr);
        // No reply gives -1, which matches neither status, so a broken connection counts as
        // neither free nor held.
        const int status = reply ? reply->status : -1;
        std::free(reply);
        // A grab kept here would itself lock the overlay out of the keyboard, and this check is
        // polled many times.
        if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        // The ungrab has no reply to wait for and would otherwise sit in xcb's output buffer.
        xcb_flush(connection_);
        return status;
    }
    bool keyboardFree() { return grabStatus() == XCB_GRAB_STATUS_SUCCESS; }
    bool keyboardHeldByAnother() { return grabStatus() == XCB_GRAB_STATUS_ALREADY_GRABBED; }

    // What a task bar's close button does: _NET_CLOSE_WINDOW to the window manager,
    // which sends the window WM_DELETE_WINDOW.
    void askWindowManagerToClose(WId window) {
        // 17 is the length of the atom's name, which xcb does not take from a terminating zero.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, 17, "_NET_CLOSE_WINDOW"), nullptr);
        ASSERT_TRUE(atom);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        // The data travel as 32-bit values, which makes data32 the right member to fill.
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window);
        event.type = atom->atom;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2;  // from a pager
        std::free(atom);
        // Sent to the root window with the substructure masks, because a window manager listens
        // there for such requests. The target window is named inside the event.
        xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// A window of the app that counts the Escape presses it receives.
class EscapeCounter final : public QWidget {
public:
    int escapes = 0;
    bool receivesEscape() {
        // sendEvent() delivers before it returns, so comparing the count before and after tells
        // whether this press arrived. Filters on the application see the press first and can keep
        // it from the window.
        const int before = escapes;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(this, &press);
        return escapes > before;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
    }
};

// The manager's overlay under a window manager, opened by a global shortcut
// pressed on the X server.
class CaptureAskOverlayDesktopTest : public CaptureAskManagerTest {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay() && platform::XcbGlobalHotkeys::available(), "An X11 display");
        for (const char* tool : {"xdotool", "openbox", "xprop"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
        // After the checks for the display and the tools, since the rest needs them.
        CaptureAskManagerTest::SetUp();
        ASSERT_TRUE(windowManager.ensure());
        ASSERT_TRUE(other.ok());
        // Ctrl+Alt+Shift+J: bound by no window manager's defaults.
        ASSERT_EQ(hotkeys.registerHotkey(1, {0x6a, platform::KeyCombination::Control | platform::KeyCombination::Alt |
                                                    platform::KeyCombination::Shift}),
                  platform::GlobalHotkeys::Result::Registered);
        hotkeys.onHotkey = [this](quint32) {
            // The shortcut outlives the manager, both in TearDown() and where the test resets the
            // manager itself.
            if (manager) manager->trigger(std::nullopt);
        };
    }
    void TearDown() override {
        CaptureAskManagerTest::TearDown();
        hotkeys.unregisterHotkey(1);
    }

    // The shortcut captures the screen and the overlay takes the keyboard.
    void captureWithShortcut() {
        // A trigger while an overlay is up asks for no new grab, so the wait below would run out.
        ASSERT_EQ(manager->phase(), Phase::Idle);
        ASSERT_TRUE(holdKeys(QStringLiteral("ctrl+alt+shift+j"), 180ms));
        ASSERT_TRUE(processEventsUntil([&] { return !screen->pending.empty(); }, 10s)) << "the shortcut captures";
        screen->answer(frame(screenPixels()));
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Selecting; }, 10s));
        ASSERT_TRUE(manager->overlay().window());
        // Polled, because the overlay may get its grab a little after the phase changes.
        EXPECT_TRUE(processEventsUntil([&] { return other.keyboardHeldByAnother(); }, 10s))
            << "the overlay holds the keyboard: no other client can take it";
    }

    // Nothing of the overlay is left: the capture can start again.
    void expectDismissed() {
        EXPECT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Idle; }, 10s));
        EXPECT_FALSE(manager->overlay().window());
        EXPECT_FALSE(manager->overlayTextOnly());
        // Asks the X server through a second connection: a hidden window alone would not prove
        // that the grab is gone.
        EXPECT_TRUE(processEventsUntil([&] { return other.keyboardFree(); }, 10s)) << "the keyboard is given back";
        EXPECT_TRUE(appWindow.receivesEscape()) << "Escape reaches the app's windows again";
    }

    WindowManagerSession windowManager;
    OtherXClient other;
    platform::XcbGlobalHotkeys hotkeys;
    EscapeCounter appWindow;
};

TEST_F(CaptureAskOverlayDesktopTest, EveryWayOutReleasesTheKeyboardAndTheShortcutCapturesAgain) {
    captureWithShortcut();
    QWidget* overlay = manager->overlay().window();
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(appWindow.receivesEscape()) << "Escape belongs to the overlay while it is up";
    QByteArray state;
    // Reads the state from the X server, and so checks what the window manager sees, not what Qt
    // believes it has set.
    ASSERT_TRUE(runProgram("xprop", {"-id", QString::number(overlay->winId()), "_NET_WM_STATE"}, 3000, &state));
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER")) << state.toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_FULLSCREEN")) << state.toStdString();

    // The ways look up the overlay when they run, not when the table is built, since each round
    // opens its own.
    struct Way {
        const char* name;
        std::function<void()> out;
    } ways[] = {
        {"the window manager closes it",
         [&] { other.askWindowManagerToClose(manager->overlay().window()->winId()); }},
        {"Alt+F4", [&] { ASSERT_TRUE(holdKeys(QStringLiteral("alt+F4"))); }},
        {"Escape with modifiers, twice",
         [&] {
             ASSERT_TRUE(holdKeys(QStringLiteral("shift+Escape")));
             // The second Escape closes the overlay only once the first has switched it to text
             // only, so the first must have arrived.
             ASSERT_TRUE(processEventsUntil([&] { return manager->overlayTextOnly(); }, 10s));
             EXPECT_EQ(manager->phase(), Phase::Selecting);
             ASSERT_TRUE(holdKeys(QStringLiteral("ctrl+Escape")));
         }},
        {"Cancel",
         [&] {
             ASSERT_TRUE(manager->selectionView());
             // The button is found by its label, so a changed label would leave the overlay open
             // and fail the dismissal check.
             for (auto* button : manager->selectionView()->findChildren<QPushButton*>())
                 if (button->text() == "Cancel") button->click();
         }},
        {"a send", [&] { ASSERT_TRUE(manager->send("Why?", std::nullopt, {}, std::nullopt, std::nullopt)); }},
    };
    bool first = true;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The first round uses the overlay opened at the top. Later rounds open one with the
        // shortcut, which shows that the way out before it left the shortcut working.
        if (!first) captureWithShortcut();
        first = false;
        way.out();
        expectDismissed();
    }

    // The manager going takes the overlay and its grab with it.
    captureWithShortcut();
    // Here nothing dismisses the overlay first; destroying the manager must do it.
    manager.reset();
    EXPECT_TRUE(processEventsUntil([&] { return other.keyboardFree(); }, 10s));
    EXPECT_TRUE(appWindow.receivesEscape());
}

// The whole road to the service: the frozen frame, cropped to the selection,
// reaches a loopback HTTPS endpoint as a JPEG with the question.
TEST(CaptureAskLoopbackTest, CroppedJpegReachesTheService) {
    TempDir dir;
    LoopbackHttpServer server;
    // Settings go to a file in the temporary folder, so the test neither reads nor changes the
    // user's own.
    UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
    Deployment d = Deployment::builtIn();
    // The port is known only once the server runs, so the hosts are set from it here.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    d.appSiteHost = host;
    d.functionsHost = host;
    Deployment::setForTesting(d);
    server.route("POST", "/menubarAssistantMessage", [](const HttpRequest&) {
        return HttpReply::json(QJsonObject{{"success", true},
                                           {"projectId", "p1"},
                                           {"commentId", "c9"},
                                           {"chatId", "chat-1"},
                                           {"assistantName", "Nova"},
                                           {"expectsAssistantReply", true}});
    });

    FakeAccount account;
    FakeConversationService conversations;
    FakeVoiceServices voice;
    auto screen = std::make_shared<FakeScreenImages>();
    CaptureAskManager::Services s;
    // Filled by position, so the order must follow the members of Account: the no-op handles a
    // rejected token, and the empty one leaves the sign-in page unset.
    s.account = CaptureAskManager::Account{account.account().user, account.account().validIdToken, [] {}, {},
                                           account.account().refreshBalance};
    s.screen = screen;
    s.desktop = std::make_shared<FakeDesktop>();
    s.recorder = std::make_unique<FakeRecorder>(dir.path());
    s.dictation = voice.services();
    s.fetcher = conversations.fetcher();
    // Unlike the fixture, this sets no poster, so the manager's own delivery sends a request to
    // the loopback server.
    auto manager = std::make_unique<CaptureAskManager>(std::move(s));

    QScreen* primary = QGuiApplication::primaryScreen();
    const QSizeF points = primary->geometry().size();
    const QSize pixels = (points * primary->devicePixelRatio()).toSize();
    // Left half red, right half blue: the selection lies in the blue half.
    QImage image(pixels, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = pixels.width() / 2; x < pixels.width(); ++x) image.setPixel(x, y, qRgb(0, 0, 255));

    manager->trigger(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return !screen->pending.empty(); }));
    screen->answer(image);
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == AskPanelHost::Phase::Selecting; }));
    const QString captureId = manager->requestId();

    // Starts at 60 % of the width, clear of the colour border at 50 %: on 1280 points it covers
    // 768 to 968. The screen needs at least 500 points of width, or the crop would be cut short
    // and the width check fail.
    const QRectF selection(points.width() * 0.6, 40, 200, 120);
    ASSERT_TRUE(manager->send("What does this say?", selection, points, std::nullopt, std::nullopt));
    // The longer limit leaves room for encoding the picture and for a real connection.
    ASSERT_TRUE(processEventsUntil([&] { return manager->statusNote() == QStringLiteral("Sent to Nova."); },
                                   std::chrono::seconds(30)));

    const auto requests = server.requestsTo("/menubarAssistantMessage");
    ASSERT_EQ(requests.size(), 1u);
    const QJsonObject body = requests[0].json();
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(body["requestId"].toString(), captureId);
    EXPECT_EQ(body["comment"].toString(), "What does this say?");
    EXPECT_EQ(body["token"].toString(), "tok-ann@x.example");
    const QJsonObject sent = body["image"].toObject();
    EXPECT_EQ(sent["mimeType"].toString(), "image/jpeg");
    QByteArray jpeg = QByteArray::fromBase64(sent["dataBase64"].toString().toLatin1());
    // The buffer reads from jpeg without copying it, so jpeg must stay alive until the picture is
    // decoded.
    QBuffer buffer(&jpeg);
    QImageReader reader(&buffer, "jpeg");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull());
    const double ratio = pixels.width() / points.width();
    EXPECT_EQ(decoded.width(), qRound(200 * ratio));
    EXPECT_EQ(decoded.height(), qRound(120 * ratio));
    // The stated size must match the encoded picture itself, not just the selection.
    EXPECT_EQ(sent["width"].toInt(), decoded.width());
    EXPECT_EQ(sent["height"].toInt(), decoded.height());
    const QColor centre = decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
    // JPEG loses some colour accuracy, so bounds are used instead of equal values. A crop from the
    // wrong half would be red and fail both.
    EXPECT_GT(centre.blue(), 200);
    EXPECT_LT(centre.red(), 60);

    // The manager goes before the global deployment and settings are put back, so it never runs
    // with them swapped underneath.
    manager.reset();
    Deployment::resetForTesting();
    UserDefaults::setSharedForTesting(nullptr);
}

}  // namespace
}  // namespace tz::test

/*
 * Drives a WritingSessionManager through capture, composing, generation, history and deletion,
 * with HTTP going to a loopback server and the other services faked. SetUp points the environment
 * at that server before make() builds the manager. The fakes read the fixture's fields when
 * called, so a test changes user, token, actions or a failure flag and the next call sees it.
 * Tests start an operation, let events run until a phase, list or request appears, moving the
 * manual clock where polling has to go on, and then check the manager's state, the presenter's log
 * and the recorded requests.
 */
#include "writing/WritingSessionManager.h"

#include "account/AuthManager.h"
#include "core/Cancellation.h"

#include "account/AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include "WritingTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

using namespace tz;
using namespace tz::test;
using namespace tz::writing;
using Phase = WritingSessionManager::Phase;

namespace {

// The first endpoint starts a run. The second carries the revision, cancel, list, read and delete
// requests and tells them apart by the action field in the JSON body, which is the key of the
// actions map and of sessionRequests().
const QString kStart = QStringLiteral("/menubarWritingStart");
const QString kSession = QStringLiteral("/menubarWritingSession");

// The field the hotkey finds, and what happens to the draft.
class FakeTextboxes final : public WritingTextboxes {
public:
    void trackApplications() override { ++tracked; }
    // The count rises before the throw, so a refused capture still counts as an attempt. Because
    // this is a coroutine, the exception is kept in the task and surfaces where the task is
    // awaited, not at the call.
    QCoro::Task<WritingDestination> capture() override {
        ++captures;
        if (captureError) throw WritingDestinationError(*captureError);
        co_return WritingDestination(destination);  // a copy: QCoro moves a returned lvalue
    }
    QCoro::Task<void> insert(WritingDestination, QString draft, std::stop_token) override {
        // Recorded before the possible throw, so the list holds attempted insertions, refused ones
        // included.
        inserted << draft;
        if (insertError) throw WritingDestinationError(*insertError);
        co_return;
    }
    WritingDestination destination;
    // Both errors stay set until a test changes them; an empty value lets the call succeed.
    std::optional<WritingDestinationError::Kind> captureError;
    std::optional<WritingDestinationError::Kind> insertError;
    QStringList inserted;
    int captures = 0;
    int tracked = 0;
};

// Logs calls by name in the order they come, so a test can look at the last one, count one kind,
// or clear the log to see just what a later step does.
class RecordingPresenter final : public WritingPresenting {
public:
    void show(WritingSessionManager&) override { calls << "show"; }
    void hideWindow() override { calls << "hideWindow"; }
    void showActivity(WritingSessionManager&, QScreen*) override { calls << "showActivity"; }
    void hideActivity() override { calls << "hideActivity"; }
    void dismissActivityAfterCompletion() override { calls << "dismiss"; }
    QStringList calls;
};

// The values in extra go in last, and insert() replaces a key that exists, so extra can override a
// default as well as add fields.
QJsonObject revisionJson(const QString& id, const QString& status, const QJsonObject& extra = {}) {
    QJsonObject o{{"id", id}, {"instructions", "Say hi"}, {"status", status}, {"createdAt", 1700000000000.0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

QJsonObject summaryJson(const QString& id) {
    return QJsonObject{{"id", id}, {"title", "Title " + id}, {"updatedAt", 1.0}, {"status", "done"}};
}

// The manager over a loopback HTTPS writing service, a fake text layer, a
// manual clock and a fake account.
class WritingSessionManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        // The host is built from the port the server listens on and applied before make() creates
        // the manager.
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
        // This provider is the one the manager accepts for writing; a ZorvikTeam user gets an
        // explanation instead, as a test below shows.
        user = AuthUser{"uid-1", "a@example.com", "Ann", AuthProvider::ZorvikApp};
        textboxes->destination.appName = "editor";
        textboxes->destination.pid = 4242;
        textboxes->destination.label = "Message";
        textboxes->destination.windowTitle = "Notes";
        textboxes->destination.originalText = "Dear team";
        // Location 5 and length 4 in "Dear team" cut out "team", so the range agrees with
        // selectedText. The first test expects both the location and the text in the start
        // request.
        textboxes->destination.range = {5, 4};
        textboxes->destination.selectedText = "team";
        textboxes->destination.screenName = QGuiApplication::primaryScreen()->name();
        // startReply is looked up for each request, so a test can set it after SetUp. Without it
        // the run starts as s-1 and r-1, the ids that later checks expect.
        server.route("POST", kStart, [this](const HttpRequest&) {
            return startReply ? *startReply : HttpReply::json({{"success", true}, {"sessionId", "s-1"}, {"runId", "r-1"}});
        });
        server.route("POST", kSession, [this](const HttpRequest& r) {
            const QString action = r.json().value("action").toString();
            // An action without a handler gets a bare success. That is enough for cancel, but a
            // poll answered this way carries no revision and ends the run with an error.
            if (auto it = actions.find(action); it != actions.end()) return it->second(r);
            return HttpReply::json({{"success", true}});
        });
        make();
    }

    void make() {
        // Any earlier manager goes first, because its successor's observe call overwrites the
        // single accountChanged slot.
        manager.reset();
        WritingSessionManager::Services s;
        WritingSessionManager::Account a;
        a.user = [this] { return user; };
        // User and token are read when a token is fetched, so a handler that assigns a new token
        // in the middle of a run changes what the next fetch yields.
        a.validIdToken = [this] {
            return taskOf([this] {
                if (!user) throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
                return token;
            });
        };
        a.tokenRejected = [] {};
        // Only stores the callback. Assigning user notifies nobody; a test that switches accounts
        // has to call accountChanged() itself.
        a.observe = [this](QObject*, std::function<void()> onChange) { accountChanged = std::move(onChange); };
        s.account = std::move(a);
        s.textboxes = textboxes;
        s.captureScreen = [this](QScreen*, std::stop_token) {
            return taskOf([this] {
                if (screenshotFails) throw std::runtime_error("capture failed");
                // The first test expects this 64 by 48 size back from screenshot().
                QImage image(64, 48, QImage::Format_RGB32);
                image.fill(Qt::darkCyan);
                return image;
            });
        };
        s.listProjects = [this](QString, std::stop_token) {
            return taskOf([this] {
                if (projectsFail) throw std::runtime_error("Projects failed");
                // p-1 is the one project on offer, so any other stored project id counts as no
                // longer listed.
                return ZorvikProjectList{std::nullopt, {ZorvikProject{"p-1", "Sales", "", false}}};
            });
        };
        s.clock = &clock;
        s.defaults = &env.defaults();
        manager = std::make_unique<WritingSessionManager>(std::move(s));
        manager->setPresenter(presenter);
    }

    // Brings the manager to the point where generate() can work. A failed ASSERT here returns from
    // this helper alone, so the calling test carries on with the failure recorded.
    void compose() {
        manager->trigger();
        // The phase is not enough: a manager can be Composing while it has no projects, as
        // ProjectsFailureKeepsComposing shows.
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Composing && !manager->projects().isEmpty(); }));
    }

    // Moves the clock by each poll interval until `done`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return processEventsUntil(
            [&] {
                // Checked before the clock moves, so no further interval passes once the awaited
                // state is reached.
                if (done()) return true;
                // Advancing only while something waits on the clock keeps time still during a
                // request. The elapsed time in the 360-wait test depends on that. The limit is not
                // measured on this clock: that test lets 540 clock seconds pass under a limit of
                // 120.
                if (clock.pendingTimers() > 0) clock.advance(Seconds(WritingSessionManager::kPollSeconds));
                return false;
            },
            limit);
    }

    // Counts from this filter also serve as proof that a request was not sent.
    std::vector<HttpRequest> sessionRequests(const QString& action) const {
        std::vector<HttpRequest> out;
        for (const auto& r : server.requestsTo(kSession))
            if (r.json().value("action").toString() == action) out.push_back(r);
        return out;
    }

    AccountEnvironment env;
    LoopbackHttpServer server;
    ManualClock clock;
    std::optional<AuthUser> user;
    QString token = "tok-1";
    std::function<void()> accountChanged;
    std::shared_ptr<FakeTextboxes> textboxes = std::make_shared<FakeTextboxes>();
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::optional<HttpReply> startReply;
    std::map<QString, std::function<HttpReply(const HttpRequest&)>> actions;
    bool screenshotFails = false;
    bool projectsFail = false;
    // Declared last and therefore destroyed first, while the clock and the defaults it points to
    // and the fields its lambdas read still exist.
    std::unique_ptr<WritingSessionManager> manager;
};

// Follows one run from the hotkey to the inserted draft: trigger() captures the textbox and the
// screen and loads the projects, generate() posts the start request, and polling goes on until a
// completed revision supplies the text to insert.
TEST_F(WritingSessionManagerTest, HotkeyCapturesComposesWritesAndInsertsTheDraft) {
    // The key ends in the user's id. The stored value differs from p-1, which forces the fallback
    // checked below.
    env.defaults().setString("writingProject.uid-1", "gone-project");
    // Tracking has begun by the time the fixture is set up, before any hotkey.
    EXPECT_EQ(textboxes->tracked, 1);
    compose();
    EXPECT_EQ(manager->status(), QString("editor \u00B7 Message"));
    // The fake delivers a plain QImage, so the JPEG encoding is the manager's own step.
    EXPECT_EQ(manager->image()->mimeType, "image/jpeg");
    EXPECT_EQ(manager->screenshot().size(), QSize(64, 48));
    // A stored project that is no longer listed falls back to the automatic choice, stored.
    EXPECT_EQ(manager->projectChoice(), "automatic");
    EXPECT_EQ(env.defaults().string("writingProject.uid-1"), "automatic");
    EXPECT_TRUE(presenter->calls.contains("show"));

    int polls = 0;
    actions["revision"] = [&](const HttpRequest&) {
        // Polls 1 and 2 answer "running" and poll 3 "completed". The draft text is in all three
        // replies, so the single insertion below shows that the manager waits for the status and
        // not for text to appear.
        ++polls;
        const QString status = polls < 3 ? "running" : "completed";
        return HttpReply::json({{"success", true},
                                {"revision", revisionJson("r-1", status, {{"draftText", "Hi all"},
                                                                          {"projectName", "Sales"}})}});
    };
    // The surrounding blanks must not reach the service: the start request below carries just "Say
    // hi".
    manager->composer().setDraft("  Say hi  \n");
    manager->generate();
    // No events have run since generate(), so the phase and the status change before it returns,
    // ahead of any reply.
    EXPECT_EQ(manager->phase(), Phase::Generating);
    EXPECT_EQ(manager->status(), QString("Choosing project and writing\u2026"));
    ASSERT_TRUE(runUntil([&] { return manager->phase() == Phase::Finished; }));

    EXPECT_EQ(manager->error(), std::nullopt);
    // The project name comes from the revision, since the request left the choice to the service.
    EXPECT_EQ(manager->status(), QString("Inserted in editor \u00B7 Sales"));
    EXPECT_EQ(textboxes->inserted, QStringList{"Hi all"});
    EXPECT_EQ(manager->draftText(), "Hi all");
    EXPECT_EQ(manager->sessionId(), "s-1");
    EXPECT_EQ(manager->runId(), "r-1");
    // After an insertion the destination, the image and the typed instructions are dropped, while
    // the draft text and both ids stay readable.
    EXPECT_FALSE(manager->destination());
    EXPECT_FALSE(manager->image());
    EXPECT_TRUE(manager->composer().draft().isEmpty());
    EXPECT_EQ(presenter->calls.last(), "dismiss");
    EXPECT_EQ(polls, 3);

    const QJsonObject start = server.requestsTo(kStart).at(0).json();
    EXPECT_EQ(start.value("instructions").toString(), "Say hi");
    // The keys are absent rather than empty: the automatic choice sends no project, and a first
    // run has no session to continue.
    EXPECT_FALSE(start.contains("projectId"));
    EXPECT_FALSE(start.contains("sessionId"));
    EXPECT_EQ(start.value("textbox").toObject().value("selectedText").toString(), "team");
    EXPECT_EQ(start.value("textbox").toObject().value("selectionLocation").toInt(), 5);
    const auto revisions = sessionRequests("revision");
    ASSERT_EQ(revisions.size(), 3u);
    EXPECT_EQ(revisions[0].json().value("runId").toString(), "r-1");
    // Polls do not ask for the image, whereas opening a revision from the history does. toBool()
    // gives false for a missing key too, so this accepts either form.
    EXPECT_FALSE(revisions[0].json().value("includeImage").toBool());
}

// Covers both refusals, no user and a user of the wrong provider. No events run between trigger()
// and the checks, so the refusal has to be complete when trigger() returns.
TEST_F(WritingSessionManagerTest, TriggerWithoutAnAppAccountOnlyExplains) {
    struct Case {
        std::optional<AuthUser> user;
        QString text;
    } cases[] = {
        {std::nullopt, WritingSessionManager::kSignIn},
        {AuthUser{"u", "e", "n", AuthProvider::ZorvikTeam}, WritingSessionManager::kSignInAppEdition},
    };
    for (const Case& c : cases) {
        user = c.user;
        manager->trigger();
        EXPECT_EQ(manager->phase(), Phase::Finished);
        EXPECT_EQ(manager->error(), c.text);
        EXPECT_FALSE(manager->isAvailable());
    }
    // Neither case got as far as reading a textbox, yet each one showed the window with its
    // explanation.
    EXPECT_EQ(textboxes->captures, 0);
    EXPECT_EQ(presenter->calls.count("show"), 2);
}

TEST_F(WritingSessionManagerTest, CaptureAndScreenshotFailuresFinishWithTheirTexts) {
    using K = WritingDestinationError::Kind;
    struct Case {
        std::optional<K> capture;
        bool screenshot;
        QString status;
        std::optional<platform::CapturePermission> permission;
        QString error;
    } cases[] = {
        {K::Accessibility, false, "Accessibility permission needed", platform::CapturePermission::Accessibility,
         WritingDestinationError::text(K::Accessibility)},
        {K::NoTextbox, false, "Select a textbox to write in", std::nullopt, WritingDestinationError::text(K::NoTextbox)},
        {std::nullopt, true, "Screenshot unavailable", std::nullopt,
         "Tavi could not capture the screen. Try again; if this continues, check Screen Recording access in System "
         "Settings."},
    };
    for (const Case& c : cases) {
        // Both switches are set for each case, so a failure from one case does not leak into the
        // next.
        textboxes->captureError = c.capture;
        screenshotFails = c.screenshot;
        manager->trigger();
        // From the second case on the manager is already Finished when trigger() is called, so
        // this wait works only because trigger() leaves that phase before it returns.
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }));
        EXPECT_EQ(manager->status(), c.status);
        // The failed screenshot mentions Screen Recording in its text but sets no permission. Its
        // error is fixed wording; the exception's own "capture failed" does not appear.
        EXPECT_EQ(manager->permissionNeeded(), c.permission);
        EXPECT_EQ(manager->error(), c.error);
    }
}

// The project list is not required for composing. Unlike a screenshot failure, this one puts the
// exception's own text into the error.
TEST_F(WritingSessionManagerTest, ProjectsFailureKeepsComposing) {
    projectsFail = true;
    manager->trigger();
    // compose() cannot be used here, because it waits for a project list that is not empty.
    ASSERT_TRUE(processEventsUntil([&] { return manager->error().has_value(); }));
    EXPECT_EQ(manager->phase(), Phase::Composing);
    EXPECT_EQ(manager->error(), "Projects failed");
}

// The cases follow the order of a run: two fail at the start request, four on the polled reply and
// one at insertion. Only the last has a draft to keep, so its status offers the text for copying.
TEST_F(WritingSessionManagerTest, RunFailuresKeepTheDraftWhenOneArrived) {
    using K = WritingDestinationError::Kind;
    struct Case {
        const char* name;
        std::optional<HttpReply> start;
        QJsonObject revisionReply;  // empty: a reply without a revision
        std::optional<K> insertError;
        QString error;
        QString status;
    } cases[] = {
        {"start without run id", HttpReply::json({{"success", true}, {"sessionId", "s-1"}}), {}, std::nullopt,
         "Zorvik returned an invalid writing request.", "Writing couldn\u2019t finish"},
        {"service error", HttpReply::json({{"success", false}, {"error", "Out of credits"}}, 402), {}, std::nullopt,
         "Out of credits", "Writing couldn\u2019t finish"},
        {"failed with reason", std::nullopt, revisionJson("r-1", "failed", {{"error", "Model refused"}}), std::nullopt,
         "Model refused", "Writing couldn\u2019t finish"},
        {"cancelled", std::nullopt, revisionJson("r-1", "cancelled"), std::nullopt,
         "Writing was cancelled. Your session is saved.", "Writing couldn\u2019t finish"},
        {"empty draft", std::nullopt, revisionJson("r-1", "completed", {{"draftText", ""}}), std::nullopt,
         "The assistant returned an empty draft.", "Writing couldn\u2019t finish"},
        {"poll without a revision", std::nullopt, QJsonObject{}, std::nullopt,
         "Zorvik returned an unreadable response.", "Writing couldn\u2019t finish"},
        {"insertion refused", std::nullopt, revisionJson("r-1", "completed", {{"draftText", "Hi"}}), K::Focus,
         WritingDestinationError::text(K::Focus), "Draft saved; ready to copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in each round, empty values included, so that the previous case's reply or
        // insertion error is gone.
        startReply = c.start;
        textboxes->insertError = c.insertError;
        actions["revision"] = [&](const HttpRequest&) {
            QJsonObject reply{{"success", true}};
            // An empty object leaves the key out altogether, which gives a successful reply
            // without a revision.
            if (!c.revisionReply.isEmpty()) reply.insert("revision", c.revisionReply);
            return HttpReply::json(reply);
        };
        compose();
        // No instructions were typed, and the run starts all the same: empty instructions are
        // valid.
        manager->generate();
        ASSERT_TRUE(runUntil([&] { return manager->phase() == Phase::Finished; }));
        EXPECT_EQ(manager->error(), c.error);
        EXPECT_EQ(manager->status(), c.status);
        // A failed run ends with the activity panel showing, where a successful one ends with
        // "dismiss".
        EXPECT_EQ(presenter->calls.last(), "showActivity");
    }
}

TEST_F(WritingSessionManagerTest, TokenChangeWhilePollingEndsTheRun) {
    compose();
    actions["revision"] = [&](const HttpRequest&) {
        // The token changes while the first poll is being answered. The run began with tok-1, so
        // the manager finds a different token afterwards, ends the run and, as the count below
        // shows, sends no second poll.
        token = "tok-2";
        return HttpReply::json({{"success", true}, {"revision", revisionJson("r-1", "running")}});
    };
    manager->generate();
    ASSERT_TRUE(runUntil([&] { return manager->phase() == Phase::Finished; }));
    EXPECT_EQ(manager->error(), "Your Zorvik session changed. Open Writing sessions to retrieve the saved draft.");
    EXPECT_EQ(sessionRequests("revision").size(), 1u);
}

TEST_F(WritingSessionManagerTest, PollingStopsAfterThe360thWait) {
    compose();
    actions["revision"] = [](const HttpRequest&) {
        return HttpReply::json({{"success", true}, {"revision", revisionJson("r-1", "running")}});
    };
    manager->generate();
    // Read before any event runs, so it marks the clock at the start of the run.
    const auto started = clock.monotonicNow();
    // The limit is twice the default because the run makes 360 loopback round trips.
    ASSERT_TRUE(runUntil([&] { return manager->phase() == Phase::Finished; }, std::chrono::seconds(120)));
    EXPECT_EQ(manager->error(),
              "This draft is taking longer than expected. Open Writing sessions to check its progress.");
    EXPECT_EQ(sessionRequests("revision").size(), 360u);
    // The first poll needs no wait ahead of it, and each of the 360 polls is followed by one, the
    // last included: 360 * 1.5 = 540 seconds. The literal 1.5 makes the test fail if kPollSeconds
    // changes.
    EXPECT_NEAR(std::chrono::duration<double>(clock.monotonicNow() - started).count(), 360 * 1.5, 0.01);
}

TEST_F(WritingSessionManagerTest, CancelWhilePollingAsksTheServiceOnceAndKeepsTheDraftFields) {
    compose();
    actions["revision"] = [](const HttpRequest&) {
        return HttpReply::json({{"success", true}, {"revision", revisionJson("r-1", "running")}});
    };
    manager->generate();
    // The clock is not advanced here, so the run stops at its first pending timer after the first
    // poll has reached the server. That gives cancel() a run with a known session and run id.
    ASSERT_TRUE(processEventsUntil([&] { return !sessionRequests("revision").empty() && clock.pendingTimers() > 0; }));
    manager->cancel();
    // cancel() settles the local state before it returns; the request to the service follows once
    // events run. The session id survives, so the saved session can still be found.
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_FALSE(manager->destination());
    EXPECT_EQ(manager->sessionId(), "s-1");
    ASSERT_TRUE(processEventsUntil([&] { return !sessionRequests("cancel").empty(); }));
    const QJsonObject cancel = sessionRequests("cancel").at(0).json();
    EXPECT_EQ(cancel.value("sessionId").toString(), "s-1");
    EXPECT_EQ(cancel.value("runId").toString(), "r-1");
    EXPECT_EQ(cancel.value("token").toString(), "tok-1") << "the account's token, fetched for the cancel";
    // Ten seconds go well past the 1.5 second interval, so a polling loop that outlived the cancel
    // would send its second request while the events below are processed.
    clock.advance(Seconds(10));
    processEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sessionRequests("revision").size(), 1u);
    EXPECT_EQ(sessionRequests("cancel").size(), 1u);
    EXPECT_EQ(manager->phase(), Phase::Idle);
}

TEST_F(WritingSessionManagerTest, GenerateDoesNothingUnlessTheSessionIsReady) {
    // The instructions are acceptable, so the phase alone stops the first call.
    manager->composer().setDraft("hi");
    manager->generate();  // not composing
    EXPECT_EQ(manager->phase(), Phase::Idle);
    compose();
    // One character over the limit. The phase is right this time, so the length alone stops the
    // call, and it does so without leaving Composing.
    manager->composer().setDraft(QString(WritingSessionManager::kMaxInstructions + 1, QLatin1Char('x')));
    manager->generate();
    EXPECT_EQ(manager->phase(), Phase::Composing);
    EXPECT_TRUE(server.requestsTo(kStart).empty());
}

TEST_F(WritingSessionManagerTest, HotkeyWhileBusyOnlyShowsTheProgressPanel) {
    compose();
    actions["revision"] = [](const HttpRequest&) {
        return HttpReply::json({{"success", true}, {"revision", revisionJson("r-1", "running")}});
    };
    manager->generate();
    // Cleared so that the exact comparison below does not see the calls made by compose() and
    // generate().
    presenter->calls.clear();
    manager->trigger();
    EXPECT_EQ(presenter->calls, QStringList{"showActivity"});
    EXPECT_EQ(manager->phase(), Phase::Generating);
    // Still the capture from compose(): a second hotkey press must not replace the field that the
    // running draft is meant for.
    EXPECT_EQ(textboxes->captures, 1);
}

TEST_F(WritingSessionManagerTest, AccountSwitchClearsTheSessionRunErrorAndLists) {
    compose();
    // A failed run leaves an error, a session id and a run id behind, which gives the account
    // switch something to clear.
    actions["revision"] = [](const HttpRequest&) {
        return HttpReply::json({{"success", true}, {"revision", revisionJson("r-1", "failed", {{"error", "x"}})}});
    };
    manager->generate();
    ASSERT_TRUE(runUntil([&] { return manager->phase() == Phase::Finished; }));
    ASSERT_TRUE(manager->error());
    // The same account published again changes nothing.
    accountChanged();
    EXPECT_TRUE(manager->error());
    user = AuthUser{"uid-2", "b@example.com", "Bo", AuthProvider::ZorvikApp};
    // The checks follow without running events, so the callback has to clear everything before it
    // returns.
    accountChanged();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_FALSE(manager->error());
    EXPECT_FALSE(manager->sessionId());
    EXPECT_FALSE(manager->runId());
    EXPECT_TRUE(manager->projects().isEmpty());
    EXPECT_TRUE(manager->draftText().isEmpty());
}

TEST_F(WritingSessionManagerTest, HistoryPagesAppendAndEnd) {
    int lists = 0;
    actions["list"] = [&](const HttpRequest& r) {
        ++lists;
        // Without a cursor the reply is a, b and the cursor c2; with one it is b, c and no cursor,
        // which ends the paging. Since b is on both pages, the ids below show whether pages are
        // merged or just appended.
        if (!r.json().contains("cursor"))
            return HttpReply::json({{"success", true}, {"sessions", QJsonArray{summaryJson("a"), summaryJson("b")}},
                                    {"nextCursor", "c2"}});
        return HttpReply::json({{"success", true}, {"sessions", QJsonArray{summaryJson("b"), summaryJson("c")}}});
    };
    manager->openHistory();
    manager->loadHistory(false);  // a second refresh while the first runs sends nothing
    EXPECT_EQ(manager->phase(), Phase::History);
    ASSERT_TRUE(processEventsUntil([&] { return !manager->historyLoading(); }));
    EXPECT_EQ(manager->sessions().size(), 2);
    EXPECT_EQ(manager->nextCursor(), "c2");
    manager->loadHistory(true);
    ASSERT_TRUE(processEventsUntil([&] { return !manager->historyLoading(); }));
    EXPECT_EQ(sessionRequests("list").back().json().value("cursor").toString(), "c2");
    QStringList ids;
    for (const auto& s : manager->sessions()) ids << s.id;
    EXPECT_EQ(ids, (QStringList{"a", "b", "b", "c"}));  // duplicates kept
    EXPECT_EQ(manager->nextCursor(), std::nullopt);
    // One request from openHistory() and one for the second page; the refresh made while the first
    // was running added none.
    EXPECT_EQ(lists, 2);

    // Signed out: nothing is sent, nothing is reported.
    user.reset();
    manager->loadHistory(false);
    // A fixed wait, because the expected outcome is that nothing happens and there is no state to
    // wait for.
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(lists, 2);
    EXPECT_FALSE(manager->error());
}

// Opens B while the reply for A is held back, then lets A's reply through. The late reply must
// change neither the open session nor its revisions.
TEST_F(WritingSessionManagerTest, OpeningSessionsAndRevisionsKeepsOnlyTheLatest) {
    auto gateA = std::make_shared<ReplyGate>();
    actions["read"] = [&](const HttpRequest& r) {
        const QString id = r.json().value("sessionId").toString();
        HttpReply reply = HttpReply::json(
            {{"success", true},
             {"revisions", id == "A" ? QJsonArray{revisionJson("ra", "completed")}
                                     : QJsonArray{revisionJson("rb1", "completed"), revisionJson("rb2", "completed")}}});
        // Only A is held, so B can load completely in the meantime.
        if (id == "A") reply.gate = gateA;
        return reply;
    };
    actions["revision"] = [](const HttpRequest& r) {
        return HttpReply::json(
            {{"success", true},
             {"revision", revisionJson(r.json().value("runId").toString(), "completed", {{"draftText", "D"}})}});
    };
    manager->openHistory();
    manager->openSession("A");
    // A's request has to be at the server before B is opened, or there would be no late reply to
    // drop.
    ASSERT_TRUE(processEventsUntil([&] { return !sessionRequests("read").empty(); }));
    manager->openSession("B");
    ASSERT_TRUE(processEventsUntil([&] { return manager->selectedRevision().has_value(); }));
    gateA->open();
    processEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(manager->sessionId(), "B");
    EXPECT_EQ(manager->revisions().size(), 2);
    // Opening a session also selects and fetches its first revision, so B leads to exactly one
    // revision request, for rb1.
    EXPECT_EQ(manager->selectedRevision()->id, "rb1");
    const auto revisionRequests = sessionRequests("revision");
    ASSERT_EQ(revisionRequests.size(), 1u);
    EXPECT_TRUE(revisionRequests[0].json().value("includeImage").toBool());
}

TEST_F(WritingSessionManagerTest, DeletingTheOpenSessionRemovesItOrReportsTheFailure) {
    actions["list"] = [](const HttpRequest&) {
        return HttpReply::json({{"success", true}, {"sessions", QJsonArray{summaryJson("a"), summaryJson("b")}}});
    };
    actions["read"] = [](const HttpRequest&) {
        // With no revisions, opening the session leaves nothing to select, and the test deals with
        // the deletion alone.
        return HttpReply::json({{"success", true}, {"revisions", QJsonArray{}}});
    };
    bool deleteFails = true;
    actions["delete"] = [&](const HttpRequest&) {
        return deleteFails ? HttpReply::json({{"success", false}, {"error", "Cannot delete"}})
                           : HttpReply::json({{"success", true}});
    };
    manager->deleteSelectedSession();  // nothing open: nothing sent
    manager->openHistory();
    ASSERT_TRUE(processEventsUntil([&] { return manager->sessions().size() == 2; }));
    manager->openSession("a");
    ASSERT_TRUE(processEventsUntil([&] { return !sessionRequests("read").empty(); }));
    // The server records the read request before the manager has handled the reply; this pause
    // lets the reply arrive before the deletion starts.
    processEventsFor(std::chrono::milliseconds(50));
    manager->deleteSelectedSession();
    ASSERT_TRUE(processEventsUntil([&] { return manager->error().has_value(); }));
    EXPECT_EQ(manager->error(), "Cannot delete");
    // A refused deletion leaves the list and the open session as they were, so the same call can
    // be repeated below.
    EXPECT_EQ(manager->sessions().size(), 2);
    EXPECT_EQ(manager->sessionId(), "a");

    deleteFails = false;
    manager->deleteSelectedSession();
    // The list handler still answers with both a and b, so the shorter list comes from removing
    // the entry locally and not from loading the list again.
    ASSERT_TRUE(processEventsUntil([&] { return manager->sessions().size() == 1; }));
    EXPECT_EQ(manager->sessions().first().id, "b");
    EXPECT_FALSE(manager->sessionId());
    // The refused and the successful attempt; the call made with no session open sent nothing.
    EXPECT_EQ(sessionRequests("delete").size(), 2u);
}

}  // namespace

// Selecting no revision has to do two things: clear the current selection at once, and make the
// reply for r2, still held at the gate, count as outdated.
TEST_F(WritingSessionManagerTest, NoRevisionClearsTheSelectionWithoutAskingAndDropsTheReplyOnItsWay) {
    actions["read"] = [](const HttpRequest&) {
        return HttpReply::json({{"success", true},
                                {"revisions", QJsonArray{revisionJson("r1", "completed"), revisionJson("r2", "completed")}}});
    };
    auto gate = std::make_shared<ReplyGate>();
    actions["revision"] = [gate](const HttpRequest& r) {
        const QString id = r.json().value("runId").toString();
        HttpReply reply = HttpReply::json(
            {{"success", true}, {"revision", revisionJson(id, "completed", {{"draftText", "D"}})}});
        // r1 is answered straight away so that the session opens with a selection, while r2 stays
        // pending.
        if (id == "r2") reply.gate = gate;
        return reply;
    };
    manager->openHistory();
    manager->openSession("S");
    ASSERT_TRUE(processEventsUntil([&] { return manager->selectedRevision().has_value(); }));
    manager->openRevision("r2");
    // The first request was for r1, sent when the session opened; the second shows that r2 is now
    // on its way.
    ASSERT_TRUE(processEventsUntil([&] { return sessionRequests("revision").size() == 2u; }));

    manager->openRevision("");
    EXPECT_FALSE(manager->selectedRevision().has_value());
    gate->open();
    processEventsFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(manager->selectedRevision().has_value());
    // The count has not moved, so clearing the selection asked the service for nothing.
    EXPECT_EQ(sessionRequests("revision").size(), 2u);
    EXPECT_FALSE(manager->error().has_value());
}

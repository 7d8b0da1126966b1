/*
 * Runs a project store against a scripted server through a signed-out load, a good load, a failed
 * reload, an account switch during a request, a refused token and destruction during a retry wait.
 * Each test queues its reply before the load that uses it, then checks the store, the sign-in
 * state and the request count. That count builds up within a test, so later checks include earlier
 * loads.
 */
#include "account/ZorvikProjectStore.h"

#include "AuthTestFixture.h"

#include <QJsonArray>

using namespace tz;
using namespace tz::test;

namespace {

HttpReply projects(std::initializer_list<const char*> names) {
    QJsonArray list;
    for (const char* name : names) list.append(QJsonObject{{"id", QString("id-") + name}, {"name", name}});
    return HttpReply::json(QJsonObject{{"success", true}, {"projects", list}, {"defaultProjectId", "id-A"}});
}

}  // namespace

TEST_F(AuthTest, ProjectsLoadForTheSignedInAccount) {
    ZorvikProjectStore store(*auth);
    runTask(store.load());
    EXPECT_TRUE(server.requests().empty()) << "nobody signed in";

    signInApp("a@x", "tok-a");
    server.enqueue("POST", "/menubarProjects", projects({"A", "B"}));
    // runTask would finish the load before isLoading() could be seen as true, so a probe holds it
    // while the test looks.
    TaskProbe<void> probe(store.load());
    EXPECT_TRUE(store.isLoading());
    ASSERT_TRUE(probe.waitDone());
    EXPECT_FALSE(store.isLoading());
    EXPECT_TRUE(store.isLoaded());
    ASSERT_EQ(store.projects().size(), 2);
    EXPECT_EQ(store.defaultProjectId(), "id-A");
    EXPECT_EQ(server.requestsTo("/menubarProjects").back().json().value("token").toString(), "tok-a");

    // A failed load keeps the list and says why.
    server.enqueue("POST", "/menubarProjects", HttpReply::text("{}", 404));
    runTask(store.load());
    EXPECT_EQ(store.projects().size(), 2);
    EXPECT_EQ(store.loadError(), "Saving to Zorvik failed.");

    // Another account: the list is cleared, and an answer for the old account is dropped.
    HttpReply slow = projects({"Old"});
    // The closed gate holds this reply back, which keeps the request in flight while the account
    // changes.
    slow.gate = std::make_shared<ReplyGate>();
    server.enqueue("POST", "/menubarProjects", slow);
    TaskProbe<void> stale(store.load());
    // The third request is this one, after the good load and the 404; the signed-out load sent
    // none. Waiting for it means the old account's request has gone out before the switch.
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/menubarProjects").size() == 3; }));
    signInApp("b@x", "tok-b");
    EXPECT_TRUE(store.projects().isEmpty());
    EXPECT_FALSE(store.isLoaded());
    EXPECT_FALSE(store.loadError());
    slow.gate->open();
    ASSERT_TRUE(stale.waitDone());
    EXPECT_TRUE(store.projects().isEmpty());
    EXPECT_FALSE(store.isLoading());
}

TEST_F(AuthTest, RefusedTokenWhileLoadingProjectsSignsTheAppAccountOut) {
    signInApp("a@x", "tok-a");
    ZorvikProjectStore store(*auth);
    server.enqueue("POST", "/menubarProjects", HttpReply::json(QJsonObject{{"error", "token expired"}}, 401));
    runTask(store.load());
    EXPECT_FALSE(auth->user());
    EXPECT_EQ(auth->authMessage(), "Your Zorvik session is no longer valid — please sign in again.");
    EXPECT_TRUE(store.projects().isEmpty());
    EXPECT_EQ(server.requestsTo("/menubarProjects").size(), 1u) << "a refused token is not retried";
}

TEST_F(AuthTest, AStoreDestroyedWhileALoadWaitsToRetryEndsTheLoad) {
    signInApp("a@x", "tok-a");
    // The retry wait runs on a clock of its own, which never moves here.
    ManualClock notesClock;
    ZorvikNotesClient::setClockForTesting(&notesClock);
    // Restores the clock even when an ASSERT leaves the test early. Declared after notesClock, it
    // is destroyed first, so the client drops its pointer while the clock still exists.
    struct ClockBack {
        ~ClockBack() { ZorvikNotesClient::setClockForTesting(nullptr); }
    } clockBack;
    auto store = std::make_unique<ZorvikProjectStore>(*auth);
    server.enqueue("POST", "/menubarProjects", HttpReply::json(QJsonObject{{"error", "busy"}}, 503));
    TaskProbe<void> load(store->load());
    ASSERT_TRUE(processEventsUntil([&] { return notesClock.pendingTimers() > 0; }));
    ASSERT_FALSE(load.done()) << "the load waits before it tries again";
    store.reset();
    EXPECT_TRUE(load.waitDone(std::chrono::milliseconds(2000)));
    EXPECT_EQ(server.requestsTo("/menubarProjects").size(), 1u);
}

/*
 * Checks what the conversation store requests, when it polls, how it merges pages and what it
 * shows while a message is on its way. A test queues replies, calls the store and can read the
 * outcome straight away, because a refresh whose reply is not held has finished when the call
 * returns. Held replies end with release() and timed waits with advance(). Call counts matter
 * because a refresh without a queued reply gets an empty page and not an error, so an extra
 * request would otherwise go unnoticed.
 */
#include "ConversationStoreFixture.h"

namespace tz::test {
namespace {

using Role = AssistantConversationMessage::Role;

TEST_F(ConversationStoreTest, SelectionEmptiesTheConversationAndLoadsOnlyWhenShown) {
    // Hidden: a new target empties the conversation and loads nothing.
    store->refreshNow();
    service.reply(page({user("c1")}));
    store->refreshNow();
    ASSERT_EQ(ids(), QStringList({"c1"}));
    const auto calls = service.calls.size();
    store->select(noteThread);
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->hasLoadedOnce());
    EXPECT_EQ(store->target(), noteThread);
    EXPECT_EQ(service.calls.size(), calls);

    // Shown: the same target again changes nothing and loads nothing.
    store->setPanelVisible(true);
    // The version must not move when the same target is selected again, or an acceptance still on
    // its way would be taken for one of another conversation.
    const auto version = store->selectionVersion();
    const auto shownCalls = service.calls.size();
    store->select(noteThread);
    EXPECT_EQ(store->selectionVersion(), version);
    EXPECT_EQ(service.calls.size(), shownCalls);

    // A change while a refresh runs: its page is thrown away, and exactly one
    // more refresh follows, marking read as the panel is shown then.
    service.hold(page({user("old")}));
    // This request takes "old" off the queue at once and then waits, so the page queued next goes
    // to the refresh that follows.
    store->refreshNow();
    service.reply(page({user("new")}, thread("chat-2")));
    // Three changes during one request lead to one further refresh, for the last target.
    store->select(otherThread);
    store->select(std::nullopt);
    store->select(otherThread);
    // Hidden before the reply arrives: the follow-up looks at the panel when it starts, so it does
    // not mark as read although the panel was shown when the selection changed.
    store->setPanelVisible(false);
    release();
    ASSERT_EQ(service.calls.size(), shownCalls + 2);
    EXPECT_EQ(service.calls.back().target, otherThread);
    EXPECT_FALSE(service.calls.back().markRead);
    EXPECT_EQ(ids(), QStringList({"new"}));
}

TEST_F(ConversationStoreTest, OneRefreshAtATime) {
    service.hold(page({user("c1")}));
    store->refreshNow();
    EXPECT_TRUE(store->isRefreshing());
    store->refreshNow();  // dropped, not queued
    EXPECT_EQ(service.calls.size(), 1u);
    EXPECT_TRUE(store->isRefreshing());
    release();
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(ids(), QStringList({"c1"}));
    EXPECT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(service.calls[0].limit, 30);
    EXPECT_EQ(service.calls[0].token, "tok-ann@x.example");
}

TEST_F(ConversationStoreTest, PagesMerge) {
    service.reply(page({user("c3"), answer("a3")}, thread("chat-1"), 2, true, 1000.0));
    store->refreshNow();
    EXPECT_FALSE(store->isLoadingOlder());

    // An older page goes in front, without the messages already loaded, and
    // its thread, counts and cursor replace the ones before.
    service.hold(page({user("c1"), answer("a1"), user("c3")}, thread("chat-1"), 1, true, 500.0));
    store->loadOlder();
    EXPECT_TRUE(store->isLoadingOlder());
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(service.calls.back().before, 1000.0);
    release();
    EXPECT_FALSE(store->isLoadingOlder());
    // c3 is on both pages but appears once: c1 and a1 go in front, and the c3 already loaded keeps
    // its place before a3.
    EXPECT_EQ(ids(), QStringList({"c1", "a1", "c3", "a3"}));
    EXPECT_EQ(store->unreadCount(), 1);

    // A page of only known messages changes the list not at all, but the rest.
    service.reply(page({answer("a1")}, std::nullopt, 0, false, std::nullopt));
    store->loadOlder();
    EXPECT_EQ(ids(), QStringList({"c1", "a1", "c3", "a3"}));
    EXPECT_FALSE(store->thread());
    EXPECT_FALSE(store->hasMore());

    // Without a thread the chat stays known: the next request still names it.
    store->refreshNow();
    // The chat id comes from an earlier page, as the last one had no thread. before is absent
    // because a refresh asks for the newest page.
    EXPECT_EQ(service.calls.back().chatId, "chat-1");
    EXPECT_FALSE(service.calls.back().before);
    // The newest page replaces the list.
    EXPECT_TRUE(store->messages().isEmpty());

    // Nothing older to load: loadOlder does nothing.
    const auto calls = service.calls.size();
    store->loadOlder();
    EXPECT_EQ(service.calls.size(), calls);
}

TEST_F(ConversationStoreTest, LoadOlderWhileARefreshRunsLoadsNothing) {
    service.reply(page({user("c3")}, thread("chat-1"), 0, true, 1000.0));
    store->refreshNow();
    // Held, so that loadOlder() finds a refresh running. It has to lower its flag again at once,
    // or it would seem to be loading with no request behind it. The two calls are the first page
    // and this one.
    service.hold(page({user("c9")}));
    store->refreshNow();
    store->loadOlder();
    EXPECT_FALSE(store->isLoadingOlder());  // its refresh found another running
    store->loadOlder();
    release();
    EXPECT_EQ(ids(), QStringList({"c9"}));
    EXPECT_EQ(service.calls.size(), 2u);
}

TEST_F(ConversationStoreTest, TheAnswerArrives) {
    // An answer is judged against those known at submission until the accepted comment c1 is
    // listed; then position decides. In the fifth row a0 was unknown but stands before c1, so it
    // does not count, and a1 is still pending. In the first row c1 is not listed, so a0 counts
    // even though it comes before zz.
    struct Case {
        const char* name;
        QList<AssistantConversationMessage> before;  // loaded when the message is submitted
        QList<AssistantConversationMessage> next;    // the page after its acceptance
        bool waiting;
    } cases[] = {
        {"empty baseline: any settled answer", {}, {answer("a0"), user("zz")}, false},
        {"an answer known at submission is not one", {answer("a0")}, {answer("a0")}, true},
        {"a new answer is one", {answer("a0")}, {answer("a0"), answer("a1")}, false},
        {"pending answers are none", {answer("a0")}, {answer("a0"), answer("a1", true)}, true},
        {"the accepted comment listed: only answers after it", {}, {answer("a0"), user("c1"), answer("a1", true)}, true},
        {"an answer after the accepted comment", {}, {user("c1"), answer("a1")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.calls.clear();
        service.replies.clear();
        // A new store per row, because the known answers and the wait would carry over.
        store = makeStore();
        service.reply(page(c.before));
        store->refreshNow();
        // Queued before send(), since the acceptance starts the first refresh immediately.
        service.reply(page(c.next));
        send("Hello", "c1");
        EXPECT_EQ(store->awaitingAssistant(), c.waiting);
        EXPECT_EQ(store->isAnswerPolling(), c.waiting);
    }

    // The listed comment replaces its local copy: it shows once.
    EXPECT_EQ(ids(), QStringList({"c1", "a1"}));
    EXPECT_FALSE(store->optimisticMessage());
}

TEST_F(ConversationStoreTest, BalanceFollowsTheUnreadCount) {
    // cleared decides when it is present, and unread counts only without it: {3, 0} refreshes
    // nothing while {0, 1} does.
    struct Case {
        qint64 unread;
        std::optional<qint64> cleared;
        int refreshes;
    } cases[] = {{0, std::nullopt, 0}, {0, 0, 0}, {3, std::nullopt, 1}, {3, 2, 1}, {3, 0, 0}, {0, 1, 1}};
    // The account's counter runs on over the rows, so it is compared with a running sum: 0, 0, 1,
    // 2, 2, 3.
    int expected = 0;
    for (const Case& c : cases) {
        auto p = page({});
        p.unreadCount = c.unread;
        p.clearedUnreadCount = c.cleared;
        service.reply(p);
        store->refreshNow();
        expected += c.refreshes;
        EXPECT_EQ(account.balanceRefreshes, expected) << c.unread;
    }
}

TEST_F(ConversationStoreTest, AnotherAccountEmptiesEverything) {
    store->select(noteThread);
    store->showLocalPreview(" Follow up ", "c7", noteThread, "Standup", "Project");
    ASSERT_TRUE(store->localPreview());
    EXPECT_EQ(store->localPreview()->message.text, "Follow up");
    EXPECT_EQ(store->localPreview()->message.id, "c7");
    service.reply(page({user("c1")}));
    store->refreshNow();
    ASSERT_EQ(ids(), QStringList({"c1"}));

    const AuthUser ann = *account.user;
    account.user.reset();
    store->refreshNow();  // signed out: nothing loads, nothing is reset yet
    EXPECT_EQ(service.calls.size(), 1u);
    // Opening the popover notices that the user is gone and empties the store, including the
    // selection and the preview.
    store->refreshOnPopoverOpen();
    EXPECT_FALSE(store->target());
    EXPECT_FALSE(store->localPreview());
    EXPECT_TRUE(store->messages().isEmpty());

    // The same account signing in again is a change too.
    service.reply(page({user("c2")}));
    // Still signed out, so the page stays in the queue until the refresh after signing in takes
    // it.
    store->refreshNow();
    EXPECT_TRUE(store->messages().isEmpty());
    account.user = ann;
    store->refreshNow();
    EXPECT_EQ(ids(), QStringList({"c2"}));

    // An account of the team edition has no conversation: nothing changes.
    account.user->provider = AuthProvider::ZorvikTeam;
    const auto calls = service.calls.size();
    store->refreshNow();
    EXPECT_EQ(service.calls.size(), calls);
    EXPECT_EQ(ids(), QStringList({"c2"}));
    EXPECT_FALSE(store->isRefreshing());
}

TEST_F(ConversationStoreTest, ExpectsAReplyAndInitialLoading) {
    // Without a target an answer is expected before any page is loaded. With one, that is unknown
    // until its thread arrives, and the store says no for the time being.
    EXPECT_TRUE(store->expectsAssistantReply());  // own assistant chat
    EXPECT_TRUE(store->isInitialLoading());
    store->select(noteThread);
    EXPECT_FALSE(store->expectsAssistantReply());  // thread not loaded yet

    // An answer is expected if either flag is true, even with {true, false}. With both absent it
    // is expected as well; the remaining rows, such as absent and false, say no.
    struct Case {
        std::optional<bool> isAssistantThread;
        std::optional<bool> replyEnabled;
        bool expected;
    } cases[] = {
        {true, false, true}, {false, true, true}, {false, std::nullopt, false},
        {std::nullopt, std::nullopt, true}, {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        service.reply(page({}, thread("chat-9", c.isAssistantThread, c.replyEnabled)));
        store->refreshNow();
        EXPECT_EQ(store->expectsAssistantReply(), c.expected);
    }
    EXPECT_FALSE(store->isInitialLoading());

    store->select(otherThread);
    EXPECT_TRUE(store->isInitialLoading());
    service.fail(AssistantMessageError::server(503, std::nullopt));
    // A failure ends the initial loading too, so a view does not wait on for a page that is not
    // coming.
    store->refreshNow();
    EXPECT_FALSE(store->isInitialLoading());
}

TEST_F(ConversationStoreTest, FailuresShowTheirTextAndKeepTheConversation) {
    service.reply(page({user("c1")}));
    store->refreshNow();

    service.fail(AssistantMessageError::transport(-1001));
    store->refreshNow();
    EXPECT_EQ(store->errorMessage(), "Could not reach Zorvik. Check your connection and try again.");
    EXPECT_EQ(ids(), QStringList({"c1"}));
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(account.rejected, 0);

    // This error also tells the account that its token was rejected, which the transport failure
    // above did not.
    service.fail(AssistantMessageError::relinkRequired());
    store->refreshNow();
    EXPECT_EQ(account.rejected, 1);
    EXPECT_EQ(store->errorMessage(), QString::fromUtf8("Your Zorvik session has expired \u2014 sign in again to ask Tavi."));

    // The token is needed before the request can be made, so this fails without a call to the
    // service and shows its own text.
    account.tokenError = "Not signed in";
    store->refreshNow();
    EXPECT_EQ(store->errorMessage(), "Not signed in");
    account.tokenError.reset();

    // A page clears the error.
    store->refreshNow();
    EXPECT_FALSE(store->errorMessage());

    // A failure of a request made for an earlier selection still shows.
    service.fail(AssistantMessageError::server(500, std::nullopt));
    // fail() cannot hold a reply, so the flag is set in the queue. The selection can then change
    // while the request is under way.
    service.replies.front().hold = true;
    store->refreshNow();
    store->select(noteThread);
    release();
    EXPECT_EQ(store->errorMessage(), "Zorvik is temporarily unavailable. Try again in a moment.");
}

TEST_F(ConversationStoreTest, SubmissionsShowAtOnce) {
    service.reply(page({answer("a0")}));
    store->refreshNow();
    // A blank submission must leave this error standing; a real one clears it.
    store->noteFailed("earlier");

    store->noteSubmitted(" \n\t", true);  // nothing to show
    EXPECT_FALSE(store->optimisticMessage());
    EXPECT_EQ(store->errorMessage(), "earlier");

    store->noteSubmitted("first", true);
    store->noteSubmitted("  second \n", true);
    ASSERT_TRUE(store->optimisticMessage());
    const auto& local = *store->optimisticMessage();
    EXPECT_EQ(local.text, "second");
    EXPECT_EQ(local.richText, "second");
    EXPECT_EQ(local.authorName, "You");
    EXPECT_EQ(local.role, Role::User);
    EXPECT_TRUE(local.id.startsWith("local-"));
    // "local-" has 6 characters and a UUID without braces has 36.
    EXPECT_EQ(local.id.size(), 6 + 36);
    // Raising the id to upper case and restoring the prefix changes nothing, so the UUID is in
    // capitals.
    EXPECT_EQ(local.id, local.id.toUpper().replace("LOCAL-", "local-"));
    EXPECT_EQ(local.createdAt, static_cast<double>(clock.now().toMSecsSinceEpoch()));
    EXPECT_EQ(local.links, QList<ZorvikRichTextLink>{});
    EXPECT_EQ(ids(), QStringList({"a0", local.id}));
    EXPECT_TRUE(store->awaitingAssistant());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->canRetrySend());
}

TEST_F(ConversationStoreTest, AcceptanceWithoutAReplyRefreshesOnce) {
    store->noteSubmitted("note this", true);
    const auto calls = service.calls.size();
    // No page has mentioned chat-7 yet; the refresh that the acceptance starts must already use
    // it.
    store->noteAccepted(accepted("c1", false, "chat-7"), std::nullopt, store->selectionVersion());
    EXPECT_FALSE(store->awaitingAssistant());
    EXPECT_FALSE(store->isAnswerPolling());
    ASSERT_EQ(service.calls.size(), calls + 1);
    EXPECT_EQ(service.calls.back().chatId, "chat-7");
    EXPECT_FALSE(service.calls.back().markRead);
    advance(30);
    EXPECT_EQ(service.calls.size(), calls + 1);

    // Submitted without a reply expected, accepted with one: the loop ends at its first check.
    store->noteSubmitted("again", false);
    // Polling goes on while an answer is awaited, and that was settled at submission. The
    // acceptance does not turn it on afterwards.
    store->noteAccepted(accepted("c2", true), std::nullopt, store->selectionVersion());
    EXPECT_EQ(service.calls.size(), calls + 1);
    EXPECT_FALSE(store->isAnswerPolling());
}

TEST_F(ConversationStoreTest, FailedSendsOfferARetry) {
    service.reply(page({answer("a0")}));
    store->refreshNow();
    store->noteSubmitted("help", true);
    // The failure ends the wait but keeps the local message, so its text can be sent again.
    store->noteFailed("Zorvik is rate limiting requests. Try again in a moment.");
    EXPECT_FALSE(store->awaitingAssistant());
    EXPECT_TRUE(store->canRetrySend());
    EXPECT_EQ(store->displayedMessages().last().text, "help");

    // An error from sending outlives a good refresh, unlike one from loading. Otherwise a poll
    // would wipe it while the message is still unsent.
    store->refreshNow();  // a good page keeps the failure's text
    EXPECT_EQ(store->errorMessage(), "Zorvik is rate limiting requests. Try again in a moment.");

    const auto calls = service.calls.size();
    const QString localId = store->optimisticMessage()->id;
    // Takes up the same local message, hence the same id. Nothing is requested yet, because
    // polling begins with the acceptance.
    store->noteRetrying(true);
    EXPECT_TRUE(store->awaitingAssistant());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->canRetrySend());
    EXPECT_EQ(store->optimisticMessage()->id, localId);
    EXPECT_FALSE(store->isAnswerPolling());
    EXPECT_EQ(service.calls.size(), calls);
}

TEST_F(ConversationStoreTest, AnswerPollingOnTheClock) {
    store->noteSubmitted("anyone there?", true);
    // No reply is queued, so the refreshes get empty pages and the wait goes on.
    store->noteAccepted(accepted("c1"), std::nullopt, store->selectionVersion());
    ASSERT_EQ(service.calls.size(), 1u);  // the first refresh at once
    EXPECT_FALSE(service.calls.back().markRead);
    // Just short of the interval, then exactly on it: the second refresh is due 1.5 s after the
    // first.
    advance(1.49);
    EXPECT_EQ(service.calls.size(), 1u);
    advance(0.01);
    EXPECT_EQ(service.calls.size(), 2u);

    // 80 refreshes and no answer: the loop ends, the wait does not.
    for (int i = 0; i < 100; ++i) advance(1.5);
    // Two refreshes came before the loop and 78 of its 100 steps add one; the other 22 show that
    // the limit holds.
    EXPECT_EQ(service.calls.size(), 80u);
    EXPECT_FALSE(store->isAnswerPolling());
    EXPECT_TRUE(store->awaitingAssistant());

    // With the panel open, a visible poll that brings the answer ends the wait.
    store->setPanelVisible(true);
    EXPECT_TRUE(service.calls.back().markRead);
    // Queued for the visible poll 5 s later. c1 is listed and a1 follows it, so the wait ends
    // although the answer loop stopped long ago.
    service.reply(page({user("c1"), answer("a1")}));
    advance(5);
    EXPECT_FALSE(store->awaitingAssistant());
}

TEST_F(ConversationStoreTest, AnswerPollingStopsWhenTheAnswerComesOrTheSendFails) {
    store->setPanelVisible(true);
    store->noteSubmitted("q", true);
    // Lists the accepted comment without an answer, so polling goes on until the next page brings
    // a1 after it.
    service.reply(page({user("c1")}));
    store->noteAccepted(accepted("c1"), std::nullopt, store->selectionVersion());
    EXPECT_TRUE(service.calls.back().markRead);  // the panel is shown
    EXPECT_TRUE(store->isAnswerPolling());
    service.reply(page({user("c1"), answer("a1")}));
    advance(1.5);
    EXPECT_FALSE(store->awaitingAssistant());
    EXPECT_FALSE(store->isAnswerPolling());

    store->noteSubmitted("q2", true);
    store->noteAccepted(accepted("c2"), std::nullopt, store->selectionVersion());
    EXPECT_TRUE(store->isAnswerPolling());
    // A failure reported after the acceptance stops the loop at once, not at its next check.
    store->noteFailed("lost");
    EXPECT_FALSE(store->isAnswerPolling());
}

TEST_F(ConversationStoreTest, VisiblePolling) {
    store->setPanelVisible(true);
    // Showing a panel that is already shown must start neither a refresh nor a second loop, which
    // would double the calls after 5 s.
    store->setPanelVisible(true);
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_TRUE(service.calls[0].markRead);
    advance(4.9);
    EXPECT_EQ(service.calls.size(), 1u);
    advance(0.1);
    EXPECT_EQ(service.calls.size(), 2u);  // one loop only
    EXPECT_TRUE(service.calls[1].markRead);

    // Hiding the panel stops this loop, not the answer polling.
    store->noteSubmitted("q", true);
    store->noteAccepted(accepted("c1"), std::nullopt, store->selectionVersion());
    store->setPanelVisible(false);
    EXPECT_FALSE(store->isVisiblePolling());
    EXPECT_TRUE(store->isAnswerPolling());
    const auto calls = service.calls.size();
    // Advanced one interval at a time, so that settle() brings the loop to its next wait before
    // time moves on.
    advance(1.5);
    advance(1.5);
    EXPECT_EQ(service.calls.size(), calls + 2);  // 1.5 s apart
    EXPECT_FALSE(service.calls.back().markRead);
}

TEST_F(ConversationStoreTest, OpeningThePopoverReturnsToTheOwnChatUnlessThePanelShows) {
    store->select(noteThread);
    // With the panel hidden the selection is dropped before the request is made, so this one
    // refresh already goes out without a target.
    store->refreshOnPopoverOpen();
    EXPECT_FALSE(store->target());
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_FALSE(service.calls[0].target);
    EXPECT_FALSE(service.calls[0].markRead);

    store->setPanelVisible(true);
    store->select(noteThread);
    // A panel that is shown keeps its conversation. This refresh still does not mark as read,
    // unlike those the panel starts.
    store->refreshOnPopoverOpen();
    EXPECT_EQ(store->target(), noteThread);
    EXPECT_EQ(service.calls.back().target, noteThread);
    EXPECT_FALSE(service.calls.back().markRead);
}

// A message accepted after the user moved to another conversation must not
// name its chat as the one shown now.
TEST_F(ConversationStoreTest, LateAcceptanceForAnotherConversationIsIgnored) {
    store->select(noteThread);
    const quint64 version = store->noteSubmitted("about the note", true);
    store->select(otherThread);
    // Target and version both belong to the earlier selection, so neither the chat id nor the
    // polling may be taken over.
    store->noteAccepted(accepted("c1", true, "chat-of-note"), noteThread, version);
    EXPECT_FALSE(store->isAnswerPolling());
    store->refreshNow();
    EXPECT_FALSE(service.calls.back().chatId);

    // Back on the same thread, the selection is another one all the same.
    store->select(noteThread);
    // The target matches again and only the version differs, so comparing targets would not be
    // enough: going to otherThread and back has emptied the conversation in between.
    store->noteAccepted(accepted("c1", false, "chat-of-note"), noteThread, version);
    store->refreshNow();
    EXPECT_FALSE(service.calls.back().chatId);

    // The acceptance of the conversation shown counts.
    const quint64 current = store->noteSubmitted("again", true);
    store->noteAccepted(accepted("c2", false, "chat-of-note"), noteThread, current);
    EXPECT_EQ(service.calls.back().chatId, "chat-of-note");
}

TEST_F(ConversationStoreTest, PublishesChanges) {
    int changes = 0;
    int messageChanges = 0;
    QObject::connect(store.get(), &AskTaviConversationStore::changed, [&] { ++changes; });
    QObject::connect(store.get(), &AskTaviConversationStore::messagesChanged, [&] { ++messageChanges; });
    service.reply(page({user("c1")}));
    store->refreshNow();
    EXPECT_GT(changes, 0);
    EXPECT_GT(messageChanges, 0);
    const int before = messageChanges;
    // The panel is hidden already and there is no local message to retry, so neither call may
    // report a changed list.
    store->setPanelVisible(false);  // no change at all
    store->noteRetrying(false);
    EXPECT_EQ(messageChanges, before);
}

}  // namespace
}  // namespace tz::test

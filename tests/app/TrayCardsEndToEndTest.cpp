// The tray window's account, Ask and room cards against loopback peers: the
// account service over HTTPS (session, balance, summary, messages and the
// conversation), the room server over WebSocket, and the test sound server's
// default microphone. Screenshots of each card in both appearances, with the
// contrast of their texts measured on them.
#include "AppSignIn.h"
#include "../account/AuthTestFixture.h"
#include "RecordingFixture.h"
#include "popover/PopoverTestSupport.h"

#include "../audio/rooms/RoomServer.h"
#include "../audio/rooms/SecondMicrophone.h"

#include "account/KeychainStore.h"
#include "app/MenuBarState.h"
#include "app/RoomSession.h"
#include "app/TrayItem.h"
#include "coach/capture/CaptureAskManager.h"
#include "coach/capture/CaptureAskServices.h"
#include "core/Deployment.h"
#include "core/TaviTheme.h"
#include "platform/Platform.h"
#include "platform/linux/PulseAudioSystem.h"
#include "popover/AccountSection.h"
#include "popover/AskSection.h"
#include "popover/Disclosure.h"
#include "assistant/ui/ZorvikCommentText.h"
#include "popover/CardScroll.h"
#include "popover/PopoverShell.h"
#include "popover/RoomSection.h"
#include "popover/notes/ElidedLabel.h"
#include "support/Contrast.h"
#include "support/ContrastAudit.h"
#include "support/LoopbackHttpServer.h"
#include "support/FakePlatform.h"
#include "support/Services.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using tz::app::ConnectionStatus;

namespace {

// The contrast of a label's text on the picture.
double measuredContrast(const QImage& shot, QWidget* root, QWidget* label) {
    // The picture is in device pixels while widget positions are in logical ones, so both corner
    // and size are scaled by the picture's ratio. At ratio 2 a label at (10, 20) sized 50×16 is
    // measured at (20, 40) over 100×32. `root` must be the widget the picture was taken of and an
    // ancestor of the label, or the rectangle falls on other pixels.
    const QRect r(label->mapTo(root, QPoint(0, 0)) * shot.devicePixelRatio(), label->size() * shot.devicePixelRatio());
    return tz::test::measuredContrast(shot, r);
}

// Types as a user would, over what the field held: one key event per character.
void typeInto(QWidget* field, const QString& text) {
    // The events go straight to the field with sendEvent, so they are handled before this returns
    // and need no active window. Ctrl+A selects the old content and the first character replaces
    // it; with an empty `text` the old content stays, merely selected.
    field->setFocus();
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(field, &selectAll);
    for (QChar c : text) {
        // The key code is 0 because the editors insert the event's text, not its code, so any
        // character can be typed without a key table.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

// The reply's summary part. `commentAt` is in milliseconds since the epoch. The values sit where
// the cards behave specially: 120 notifications are more than the tile spells out, and the project
// and object names carry markup that must show as typed.
QJsonObject summaryJson(double commentAt) {
    return QJsonObject{
        {"openTasksToday", 250},
        {"unreadMessages", QJsonObject{{"followed", 3}, {"unfollowed", 500}}},
        {"unreadNotifications", QJsonObject{{"followed", 0}, {"all", 120}}},
        {"lastComment", QJsonObject{{"projectId", "p9"},
                                    {"projectName", "<b>Ops</b>"},
                                    {"objectId", "n1"},
                                    {"objectType", "notes"},
                                    {"objectName", "Weekly <i>sync</i>"},
                                    {"authorName", "Bo"},
                                    {"text", "Earlier comment"},
                                    {"createdAt", commentAt},
                                    {"pending", false},
                                    {"unreadCount", 2},
                                    {"followed", true}}}};
}

// Every event queued so far has been handled (zero timers run in order).
void handleQueuedEvents() {
    // The flag is shared with the timer's callback, so a callback that fires after the wait has
    // given up still writes to live memory. A failed ASSERT leaves just this helper; the calling
    // test goes on with the failure recorded.
    auto done = std::make_shared<bool>(false);
    QTimer::singleShot(0, [done] { *done = true; });
    ASSERT_TRUE(processEventsUntil([&] { return *done; }, 5s));
}

// The identity service's replies of the account tests.
struct IdentityReplies : AuthTest {
    using AuthTest::jwt;
    using AuthTest::kApiKey;
    using AuthTest::tokenReply;
};

// The label of `row` that holds text.
QLabel* textOf(QWidget* row) {
    // Labels without text, such as those holding a picture, are passed over. A row with no text at
    // all gives a null pointer, which must not be handed on to pictures().
    for (QLabel* label : row->findChildren<QLabel*>())
        if (!label->text().isEmpty()) return label;
    return nullptr;
}

// Builds the real account, state, capture and window objects on top of loopback servers. A test
// acts on the window's widgets or sends a server message, waits with processEventsUntil, then
// checks both the cards and what the servers or the sound server hold. Tests change the account by
// setting the session members and signing in again.
class TrayCardsEndToEndTest : public RecordingFixture {
protected:
    // A keyring entry of its own keeps the token these tests store apart from entries under other
    // service names; TearDown removes it again.
    static inline const QString kKeyringService = QStringLiteral("team.zorvik.corvalis.tray-cards-test");

    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
        // The microphone starts as the default source and unmuted, so a mute seen later is the
        // work of the room and not left over from an earlier test.
        ASSERT_TRUE(chooseDefaultSource(SecondMicrophone::kMain));
        setSourceMuted(SecondMicrophone::kMain, false);
        // The three hosts share one loopback server, so its routes are told apart by path alone.
        // The override has to be in place before the sign-in below, which already talks to it.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        Deployment d = Deployment::builtIn();
        d.appSiteHost = d.teamSiteHost = d.functionsHost = host;
        // The team edition signs in at the identity service and reads its balance from the user document.
        d.idpTokenUrl = server.url("/v1/token").toString();
        d.idpApiKey = IdentityReplies::kApiKey;
        // This address, the project and the database together form the path the team account's
        // balance is read from: /v1/projects/zorvik-test/databases/europe/documents/users/team-1.
        // Changing one of them means changing the route in the team account's test too.
        d.docDbUrl = server.url("/v1").toString();
        d.docDbProject = "zorvik-test";
        d.docDbDatabase = "europe";
        Deployment::setForTesting(d);
        // One hour ago in milliseconds. The summary's comment is thereby older than what a test
        // sends now, so an answer can take its place as the last comment.
        const double before = double(QDateTime::currentMSecsSinceEpoch() - 3'600'000);
        // The handler reads the session members at each request instead of copying them here. A
        // test that wants another name, address or a missing summary sets the member first and
        // then signs in again.
        server.route("POST", "/api/menubar/session", [this, before](const HttpRequest&) {
            QJsonObject session{{"valid", true}, {"email", sessionEmail}, {"name", sessionName}, {"gold", 120}};
            if (sessionHasSummary) session.insert("summary", summaryJson(before));
            return HttpReply::json(session);
        });
        auth = signInAppEdition(kKeyringService, opened);
        ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();

        // The audio side is the real PulseAudio one, so muting can be checked at the sound server
        // itself and not just in the state's own flag.
        auto s = services(std::make_shared<platform::PulseAudioSystem>());
        s.auth = auth.get();
        state = std::make_unique<AppState>(std::move(s));
        state->setServerURLString(rooms.url().toString());
        platform = std::make_unique<platform::Platform>(platform::Platform::createLinux());
        // The address is asked from the state when it is needed, so a later setServerURLString
        // reaches the capture manager too. The callback goes through `state`, which therefore has
        // to outlive `captureAsk`.
        CaptureAskManager::Services ask = captureAskServices(*platform, [this] { return state->serverURLString(); });
        ask.account = CaptureAskManager::Account::of(*auth);
        ask.desktop = desktop;  // what the comment's links open; the real address gate decides
        captureAsk = std::make_unique<CaptureAskManager>(std::move(ask));
        shell = std::make_unique<popover::PopoverShell>(*state, false);
        shell->attachAsk(*captureAsk);
        // Requests to close are counted and the window stays open, so a test can go on looking at
        // its cards. Tests that need a real closing put their own handler here.
        shell->dismiss = [this] { ++dismissals; };
        shell->show();
        // Test bodies start with the window up and the balance on show, so they can read the
        // account card without waiting for it first.
        ASSERT_TRUE(processEventsUntil([&] { return shell->isVisible() && shell->account()->balanceBadge()->isVisible(); }, 10s));
    }
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        // Once setContent has put the view into the tray's window, that window deletes it along
        // with the tray. The pointer is released and not reset, or the view would be deleted
        // twice; the shell.reset() below then finds null and does nothing.
        if (tray) {
            tray.reset();  // the window it made holds the view
            (void)shell.release();
        }
        // Users go before what they use: the window refers to the capture manager and the state,
        // the capture manager to the state, the platform and the account, and the state holds a
        // plain pointer to the account. Googletest runs TearDown after a SetUp that stopped early
        // as well, when some of these are still null and resetting them does nothing.
        shell.reset();
        captureAsk.reset();
        state.reset();
        platform.reset();
        auth.reset();
        // The keyring is asked for again because SetUp may have ended for want of one, and there
        // is then no token to remove.
        if (hasKeyring()) runTask(KeychainStore(kKeyringService).remove(AuthManager::kZorvikAppTokenKey));
        Deployment::resetForTesting();
        setSourceMuted(SecondMicrophone::kMain, false);
        RecordingFixture::TearDown();
    }

    // Light and dark pictures of the window with all of its cards in view: every
    // text reads at 4.5:1 or more and every control's outline at 3:1 or more on
    // both, the labels in `named` among them.
    void pictures(const QString& name, const QList<QWidget*>& named) {
        // The window is sized anew after the appearance changes and given 150 ms to lay out and
        // repaint, so that the picture shows the finished look. The check on the whole window
        // covers texts nobody named; the loop after it repeats the measurement for the named ones,
        // so that a failure tells which text it was.
        QWidget* window = shell->window();
        for (bool dark : {false, true}) {
            switchAppearance(dark);
            window->resize(window->sizeHint());
            processEventsFor(150ms);
            const QImage shot = window->grab().toImage();
            shot.save(screenshotPath(QStringLiteral("tray-") + name + (dark ? "-dark.png" : "-light.png")));
            EXPECT_EQ(contrastFaults(shot, window), "") << name.toStdString() << (dark ? " dark" : " light");
            // A text is measured when it is wholly in view. If a 100×16 label has its lowest 6
            // rows scrolled off, its visible rectangle is 100×10, differs from the label's own and
            // is skipped. Hidden labels are skipped too, so a caller may name one that shows in
            // some states alone, but the entries must not be null.
            for (QWidget* text : named) {
                // What the window scrolls out of view on this screen is not in the picture.
                if (!text->isVisible() || text->visibleRegion().boundingRect() != text->rect()) continue;
                EXPECT_GE(measuredContrast(shot, window, text), 4.5)
                    << name.toStdString() << (dark ? " dark: " : " light: ") << text->objectName().toStdString() << " "
                    << (qobject_cast<QLabel*>(text) ? qobject_cast<QLabel*>(text)->text().toStdString() : "");
            }
        }
        // Back to light, so that the steps after a picture do not depend on the last appearance
        // taken.
        switchAppearance(false);
    }

    // Expands the room card, fills in the form and joins; returns once the room server holds the socket.
    void joinRoom() {
        // A click on the header toggles the card, so it is clicked only while collapsed; clicking
        // an open card would hide the form that the next line waits for.
        popover::RoomSection& room = *shell->room();
        if (!room.isExpanded()) room.header()->click();
        ASSERT_TRUE(processEventsUntil([&] { return room.form()->isVisible(); }));
        typeInto(room.nameField(), "Ana");
        typeInto(room.codeField(), "AB1C");
        room.connectButton()->click();
        // Both ends are waited for: the client's own status and the server's socket. sendRoomState
        // writes to that socket without checking it, so it may be called only after this has
        // succeeded.
        ASSERT_TRUE(processEventsUntil(
            [&] { return state->status() == ConnectionStatus::Connected && rooms.current(); }, 20s));
    }

    // The room server speaks for the room: the user (Ana) and Bo, with the open
    // microphone on `speaker` (none when empty) and the claim with `claimedBy`.
    void sendRoomState(const QString& speaker, const QString& claimedBy = {}) {
        // sendRoomState("bo-2") marks Bo active, Ana inactive and names "bo-2" as the speaker,
        // with no claim. The id of the user is taken from the state, since the client recognises
        // itself by it. Nothing is waited for here: the message arrives through the event loop, so
        // callers wait for its effect.
        const QString me = state->participantId();
        const QJsonArray people{
            QJsonObject{{"id", me}, {"name", "Ana"}, {"level", 0.1}, {"isActive", speaker == me},
                        {"hasClaim", claimedBy == me}},
            QJsonObject{{"id", "bo-2"}, {"name", "<b>Bo</b>"}, {"level", 0.6}, {"isActive", speaker == "bo-2"},
                        {"hasClaim", claimedBy == "bo-2"}}};
        QJsonObject message{{"type", "state"}, {"roomCode", "AB1C"}, {"participants", people}};
        // An absent speaker or claim is left out of the message altogether, not sent as an empty
        // id. That is how a test takes a claim away: it sends the next state without one.
        if (!speaker.isEmpty()) message.insert("activeSpeakerId", speaker);
        if (!claimedBy.isEmpty()) message.insert("claimedById", claimedBy);
        rooms.current()->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

    // The types of the messages the room server got, without the level reports.
    QStringList roomMessages() const {
        // The list covers the messages received since the server started, in order, so counts in
        // it add up over the test. Level reports would make it depend on how long the test has
        // run.
        QStringList types;
        for (const QByteArray& bytes : rooms.received()) {
            const QString type = QJsonDocument::fromJson(bytes).object().value("type").toString();
            if (type != "level") types.append(type);
        }
        return types;
    }

    LoopbackHttpServer server;
    RoomServer rooms{false};
    std::vector<QUrl> opened;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // The state gets a plain pointer to this and the capture manager an account made from it, so
    // it is declared before both and outlives them when members are destroyed in reverse order.
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<AppState> state;
    std::unique_ptr<platform::Platform> platform;
    std::unique_ptr<CaptureAskManager> captureAsk;
    std::unique_ptr<popover::PopoverShell> shell;
    // Null unless a test shows the view in the tray's own window. After setContent that window
    // owns the view `shell` points to, which TearDown has to take into account.
    std::unique_ptr<app::TrayItem> tray;
    int dismissals = 0;
    // These three are read by the session route at each request. A change takes effect with the
    // next sign-in, not on the account already shown.
    bool sessionHasSummary = true;
    QString sessionName = QStringLiteral("Ann <script>");
    QString sessionEmail = QStringLiteral("ann@x.example");
};

}  // namespace

// Checks the card against the values SetUp's session reply carried, then signs out and waits for
// the window to change over. Sign-out finishes through the event loop, so the account and the
// cards are each waited for.
TEST_F(TrayCardsEndToEndTest, AccountCardShowsTheAccountAndSignOutSignsOut) {
    popover::AccountSection& account = *shell->account();
    // As rich text "<script>" would vanish from the name, so both the text and the plain format
    // are checked.
    EXPECT_EQ(account.nameLabel()->text(), "Ann <script>");
    EXPECT_EQ(account.nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(account.balanceLabel()->text(), "120");
    EXPECT_EQ(account.balanceBadge()->toolTip(), "Gold balance — 1 gold per active minute");
    ASSERT_TRUE(account.metricStrip()->isVisible());
    ASSERT_EQ(account.metricTiles().size(), 3);
    EXPECT_EQ(account.metricTiles()[1]->toolTip(), "Unread followed messages");
    // A count above 99 is cut to "+99": the summary has 120 notifications. The messages tile
    // before it stands for the followed ones, 3 in the summary, and not the 500 others.
    EXPECT_EQ(account.metricTiles()[2]->accessibleName(), "Notifications +99");
    // The summary's last comment, with its outside names as plain text.
    popover::LastCommentCard* card = shell->ask()->lastComment();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->objectLabel()->text(), "Weekly <i>sync</i>");
    EXPECT_EQ(card->objectLabel()->textFormat(), Qt::PlainText);
    // The footer goes on with the comment's time, which depends on the clock, so just its
    // beginning is compared.
    EXPECT_TRUE(card->footerLabel()->text().startsWith("Bo · <b>Ops</b> · "));
    EXPECT_EQ(card->unreadBadge()->text(), "2");
    pictures("account", {account.nameLabel(), account.emailLabel(), account.balanceLabel(), card->objectLabel(),
                         card->footerLabel(), card->unreadBadge(), shell->ask()->signInLabel()});

    // Opening the window asks for the balance; the tile opens its page of the service.
    account.metricTiles()[0]->click();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().host(), "127.0.0.1");

    account.signOutButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !auth->user(); }, 10s));
    ASSERT_TRUE(processEventsUntil([&] { return shell->signedOutCard()->isVisible(); }, 5s));
    EXPECT_FALSE(shell->signedInCards()->isVisible());
    pictures("signed-out", {});
}

// Follows one question from the field to the service and its answer back onto the card, then into
// the panel. The two routes share `answered`: the conversation stays empty until the message has
// been posted, so an answer on the card proves that the message came first and the conversation
// was read afterwards.
TEST_F(TrayCardsEndToEndTest, AQuestionFromTheAskCardIsSentAndItsAnswerOpensInTheAskPanel) {
    // The service answers the message; the conversation holds the question and the answer.
    const double asked = double(QDateTime::currentMSecsSinceEpoch());
    bool answered = false;
    server.route("POST", "/menubarAssistantMessage", [&answered](const HttpRequest&) {
        answered = true;
        return HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}, {"commentId", "c9"},
                                           {"chatId", "chat-1"}, {"assistantName", "Nova"},
                                           {"expectsAssistantReply", true}});
    });
    // The answer starts with a link to the service, then plain text.
    const QString link = QStringLiteral("https://127.0.0.1:%1/notes/n1").arg(server.port());
    // The card shows this as "Notes say blue, <b>clearly</b>.", with "Notes" as the link and the
    // tags as plain characters. The click positions further down are worked out from that shown
    // text, so a change here has to be carried over to them.
    const QString answer = QStringLiteral("[Notes](%1) say blue, <b>clearly</b>.").arg(link);
    server.route("POST", "/menubarAssistantThread", [&answered, asked, answer](const HttpRequest&) {
        QJsonArray messages;
        if (answered) {
            messages.append(QJsonObject{{"id", "c9"}, {"role", "user"}, {"authorName", "Ann"}, {"text", "Which colour?"},
                                        {"createdAt", asked}, {"updatedAt", asked}, {"pending", false},
                                        {"attachments", QJsonArray{}}});
            // The answer is dated two seconds after the question, which makes it the later of the
            // two and so the one the last-comment card has to pick.
            messages.append(QJsonObject{{"id", "c10"}, {"role", "assistant"}, {"authorName", "Nova"},
                                        {"text", answer}, {"createdAt", asked + 2000},
                                        {"updatedAt", asked + 2000}, {"pending", false}, {"attachments", QJsonArray{}}});
        }
        return HttpReply::json(QJsonObject{
            {"success", true},
            {"thread", QJsonObject{{"projectId", "p1"}, {"projectName", "Personal"}, {"assistantId", "a1"},
                                   {"assistantName", "Nova"}, {"chatId", "chat-1"}, {"title", "Nova"},
                                   {"isAssistantThread", true}}},
            {"messages", messages},
            {"unreadCount", 0},
            {"hasMore", false}});
    });
    popover::AskSection& ask = *shell->ask();
    ASSERT_TRUE(ask.composerRow()->isVisible());
    EXPECT_FALSE(ask.sendButton()->isEnabled()) << "nothing to send";
    // The blanks around the question test the trimming: the service has to receive "Which colour?"
    // without them.
    typeInto(ask.draftField(), "  Which colour?  ");
    ASSERT_TRUE(ask.sendButton()->isEnabled());
    pictures("ask-draft", {ask.feedbackLabel()});

    ask.sendButton()->click();
    // The delivery line: sending first, then sent to the service's assistant.
    EXPECT_EQ(ask.feedbackLabel()->text(), "Sending to Tavi in the background…");
    EXPECT_TRUE(ask.draftField()->toPlainText().isEmpty());
    pictures("ask-sending", {ask.feedbackLabel()});
    ASSERT_TRUE(processEventsUntil([&] { return ask.feedbackLabel()->text() == "Sent to Nova"; }, 20s))
        << ask.feedbackLabel()->text().toStdString();
    EXPECT_TRUE(ask.openChatsButton()->isVisible());
    const auto sent = server.requestsTo("/menubarAssistantMessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["comment"].toString(), "Which colour?");
    EXPECT_TRUE(sent[0].json()["requestId"].toString().startsWith("ask-"));

    // The answer becomes the last comment once the conversation lists it.
    popover::LastCommentCard* card = ask.lastComment();
    // The comment keeps its source text, link markup included, so it is compared with `answer` as
    // sent and not with what the label shows. The card may hold no comment yet, hence the check
    // before the access.
    ASSERT_TRUE(processEventsUntil([&] { return card->data() && card->data()->text == answer; }, 30s));
    EXPECT_EQ(card->data()->authorName, "Nova");
    EXPECT_FALSE(card->data()->destination) << "the user's own assistant chat";
    pictures("ask-answered", {ask.feedbackLabel(), card->footerLabel(), card->objectLabel()});

    // Clicks on the comment's own text, as the user makes them. The window is the
    // active one, as after the tray icon opened it; closing it hides it, as the tray item does.
    shell->dismiss = [this] {
        ++dismissals;
        shell->hide();
    };
    shell->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return shell->isActiveWindow(); }, 10s));
    // The click positions assume the whole comment sits in a single label; text split over several
    // would put the words elsewhere.
    ASSERT_EQ(card->commentText()->textLabels().size(), 1);
    QLabel* text = card->commentText()->textLabels().front();
    const QFontMetrics metrics(text->font());
    // Half a line down is the middle of the first line: with a line spacing of 18 the click lands
    // at y = 9.
    const int line = metrics.lineSpacing() / 2;
    // The panel does not exist before it is first opened nor after it is closed, so its existence
    // is checked ahead of its visibility.
    const auto panelShown = [&] {
        return captureAsk->conversationPanel().panel() && captureAsk->conversationPanel().panel()->isVisible();
    };
    const auto settle = handleQueuedEvents;

    // On the link: the link goes to the address gate, and the window stays.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(metrics.horizontalAdvance("Notes") / 2, line));
    ASSERT_TRUE(processEventsUntil([&] { return !desktop->opened.isEmpty(); }, 5s));
    EXPECT_EQ(desktop->opened.front(), QUrl(link));
    // The checks after this expect that nothing happened, so there is no condition to wait for.
    // Two rounds also cover work that a queued event queues in its turn: it runs in the second
    // one.
    settle();
    settle();
    EXPECT_FALSE(panelShown());
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(shell->isVisible());

    // On the plain words after it: the window closes and the chat opens in the Ask panel.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(metrics.horizontalAdvance("Notes say b"), line));
    ASSERT_TRUE(processEventsUntil(panelShown, 10s));
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(desktop->opened.size(), 1);
    EXPECT_FALSE(captureAsk->conversation().target());

    // Closing the panel leaves the window closed: only the tray icon opens it again.
    captureAsk->conversationPanel().close();
    settle();
    settle();
    EXPECT_FALSE(captureAsk->conversationPanel().panel());
    EXPECT_FALSE(shell->isVisible());
}

// Takes the room card from collapsed to connected and back, then lets the server hand the floor
// over. The microphone is checked twice each time, in the state and at the sound server, since the
// flag alone would not show that anything was muted.
TEST_F(TrayCardsEndToEndTest, ARoomJoinedFromTheFormMutesTheMicrophoneWhileAnotherHasTheFloor) {
    popover::RoomSection& room = *shell->room();
    EXPECT_FALSE(room.form()->isVisible()) << "starts collapsed";
    // Kept as the reference picture: an open card's chevron must differ from it and a closed one's
    // must match it again.
    const QImage collapsedChevron = room.chevron()->pixmap().toImage();
    // The header opens the card in an animation: the chevron turns and the form grows in.
    room.header()->click();
    // Read right after the click: the form counts as visible from the first step, while the
    // chevron is still on its way from 0 to 90 degrees and the fade effect is in place. The effect
    // has to be gone once the animation stops.
    ASSERT_TRUE(room.form()->isVisible());
    EXPECT_TRUE(room.disclosure()->isRunning());
    EXPECT_LT(room.disclosure()->chevronRotation(), 90);
    EXPECT_TRUE(room.body()->graphicsEffect()) << "it fades in";
    ASSERT_TRUE(processEventsUntil([&] { return !room.disclosure()->isRunning(); }, 5s));
    EXPECT_EQ(room.disclosure()->chevronRotation(), 90);
    EXPECT_FALSE(room.body()->graphicsEffect());
    EXPECT_NE(room.chevron()->pixmap().toImage(), collapsedChevron);
    // Closing runs it backwards; the form stays until the end.
    room.header()->click();
    EXPECT_TRUE(room.form()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return !room.form()->isVisible(); }, 5s));
    EXPECT_EQ(room.disclosure()->chevronRotation(), 0);
    EXPECT_EQ(room.chevron()->pixmap().toImage(), collapsedChevron);
    // The card was just closed again, so it is opened once more before typing, and the animation
    // is left to end first.
    room.header()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !room.disclosure()->isRunning(); }, 5s));
    typeInto(room.nameField(), "Ana");
    // Lower case is raised and the hyphen and the blank are dropped, so "ab-1 c" becomes "AB1C",
    // the code the room is then joined with.
    typeInto(room.codeField(), "ab-1 c");
    EXPECT_EQ(state->displayName(), "Ana");
    EXPECT_EQ(room.codeField()->text(), "AB1C") << "the group code is cleaned as it is typed";
    EXPECT_EQ(room.caption()->text(), "Costs 1 gold per active minute while connected.");
    // The field being typed in shows its focus, and its outline reads too.
    shell->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return shell->isActiveWindow() && room.codeField()->hasFocus(); }, 10s));
    pictures("room-form", {room.caption()});

    room.connectButton()->click();
    // The connected view replaces the form on the click itself, before the server has answered;
    // the connection is waited for afterwards.
    EXPECT_TRUE(room.connectedView()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return state->status() == ConnectionStatus::Connected && rooms.current(); }, 20s));
    EXPECT_EQ(room.headerStatus()->text(), "AB1C");

    // The test server speaks for the room: Bo joins and takes the floor.
    sendRoomState("bo-2");
    ASSERT_TRUE(processEventsUntil([&] { return state->isMicMuted() && sourceMuted(SecondMicrophone::kMain); }, 10s))
        << "the default microphone of the sound server is muted";
    ASSERT_TRUE(processEventsUntil([&] { return room.cardTitle()->text() == "Stay muted"; }, 5s));
    EXPECT_EQ(room.cardSubtitle()->text(), "<b>Bo</b> is speaking.");
    EXPECT_EQ(room.micState()->text(), "MUTED");
    EXPECT_EQ(room.claimButton()->text(), "Claim mic");
    // One name label for each of the two people in the state message. Bo's name carries tags, so
    // the labels have to be plain text.
    const auto names = room.participantList()->findChildren<QLabel*>("name");
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(state->menuBarInputs().roomHasActiveSpeaker, true);
    pictures("room-muted", {room.cardTitle(), room.cardSubtitle(), room.micState(), room.headerStatus(), names[0], names[1]});

    // The floor comes back: the microphone is given back at the sound server.
    sendRoomState(state->participantId());
    // The mute must be undone at the sound server as well, or the user would be live in the card
    // and silent to everyone.
    ASSERT_TRUE(processEventsUntil([&] { return !state->isMicMuted() && !sourceMuted(SecondMicrophone::kMain); }, 10s));
    ASSERT_TRUE(processEventsUntil([&] { return room.cardTitle()->text() == "You are live"; }, 5s));
    EXPECT_EQ(room.micState()->text(), "OPEN");
    EXPECT_EQ(app::MenuBarState::badge(state->menuBarInputs()), app::MenuBarIcon::Badge::live()) << "the tray icon's live badge";
    pictures("room-live", {room.cardTitle(), room.cardSubtitle(), room.micState()});

    room.disconnectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return state->status() == ConnectionStatus::Disconnected; }, 10s));
    EXPECT_TRUE(room.form()->isVisible());
    EXPECT_FALSE(sourceMuted(SecondMicrophone::kMain));
}

TEST_F(TrayCardsEndToEndTest, AFailedSendOffersRetryWhichSendsTheSameMessageAgain) {
    // The first post is refused with status 400 and later ones succeed, so the way from the
    // failure to "Sent to Nova" can come only from a second request.
    int posts = 0;
    server.route("POST", "/menubarAssistantMessage", [&posts](const HttpRequest&) {
        if (++posts == 1) return HttpReply::json(QJsonObject{{"error", "Comment must not be empty."}}, 400);
        return HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}, {"commentId", "c9"},
                                           {"chatId", "chat-1"}, {"assistantName", "Nova"},
                                           {"expectsAssistantReply", false}});
    });
    popover::AskSection& ask = *shell->ask();
    typeInto(ask.draftField(), "Which colour?");
    ask.sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return ask.retryButton()->isVisible(); }, 20s))
        << ask.feedbackLabel()->text().toStdString();
    EXPECT_EQ(ask.feedback().kind, popover::AskPresenter::Feedback::Kind::Failed);
    EXPECT_FALSE(ask.feedbackLabel()->text().isEmpty());
    EXPECT_FALSE(ask.openChatsButton()->isVisible());
    pictures("ask-failed", {ask.feedbackLabel(), ask.retryButton()});

    ask.retryButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return ask.feedbackLabel()->text() == "Sent to Nova"; }, 20s))
        << ask.feedbackLabel()->text().toStdString();
    EXPECT_FALSE(ask.retryButton()->isVisible());
    const auto sent = server.requestsTo("/menubarAssistantMessage");
    // Exactly two requests: the failed one and the retry. Both carry the same request id and text,
    // which is what makes the second a repetition and not a new question.
    ASSERT_EQ(sent.size(), 2u);
    for (const char* field : {"requestId", "comment"})
        EXPECT_EQ(sent[1].json()[field], sent[0].json()[field]) << field << ": the same message again";
    EXPECT_EQ(sent[1].json()["comment"].toString(), "Which colour?");
}

TEST_F(TrayCardsEndToEndTest, EscapeInTheMessageFieldTakesOnlyTheFocusAndASecondOneClosesTheWindow) {
    // The view in the tray's own window, opened as the tray icon opens it.
    tray = std::make_unique<app::TrayItem>(*state);
    // A plain pointer is kept because the tray's window takes the view over in the next step;
    // `shell` still points to it until TearDown lets go.
    popover::PopoverShell* view = shell.get();
    tray->setContent(view);
    view->dismiss = [this] { tray->closeWindow(); };
    tray->show();
    ASSERT_TRUE(tray->usesTray());
    tray->openWindow();
    QWidget* window = tray->window();
    // The window is a popup, and Qt sends key presses to the active popup. Waiting for it to
    // become that one makes sure the Escapes below arrive there.
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible() && QApplication::activePopupWidget() == window; }, 10s));

    popover::AskSection& ask = *view->ask();
    ask.draftField()->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return ask.draftField()->hasFocus(); }, 5s));
    typeInto(ask.draftField(), "Keep me");
    // The key goes to the native window, not to the field as in typeInto, so it takes the usual
    // way through the focused widget. That is the point of the test: the field has to use up the
    // first Escape, and the second, with no field focused, has to reach the window.
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(ask.draftField()->hasFocus());
    EXPECT_TRUE(window->isVisible()) << "the first Escape only takes the focus";
    EXPECT_EQ(ask.draftField()->toPlainText(), "Keep me");

    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, 5s)) << "the second reaches the window";
}

// On the 1280×800 test screen, with its tray at the top: the window hangs below
// the icon, never taller than the screen below it; the cards scroll while the
// header and Quit stay in view, and the room's join form keeps its size.
TEST_F(TrayCardsEndToEndTest, TheTrayWindowStaysBelowItsIconOnTheScreenAndScrollsItsCards) {
    tray = std::make_unique<app::TrayItem>(*state);
    popover::PopoverShell* view = shell.get();
    tray->setContent(view);
    tray->show();
    ASSERT_TRUE(tray->usesTray());
    // The icon has no valid place until the tray has taken it in, and the position of the window
    // is judged against it.
    ASSERT_TRUE(processEventsUntil([&] { return tray->trayIcon()->geometry().isValid(); }, 10s));
    const QRect icon = tray->trayIcon()->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    tray->openWindow();
    QWidget* window = tray->window();
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }, 10s));

    // Everything on the screen, below the icon, and in view inside the window.
    const auto onScreenBelowTheIcon = [&](const char* when) {
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << when << ": frame " << frame.y() << "+" << frame.height();
        EXPECT_GT(frame.top(), icon.bottom()) << when << ": the icon stays clear";
        EXPECT_LE(frame.top(), icon.bottom() + 40) << when;
        const QRect quit(view->quitButton()->mapToGlobal(QPoint(0, 0)), view->quitButton()->size());
        EXPECT_TRUE(view->quitButton()->isVisible() && screen.contains(quit)) << when << ": Quit on the screen";
    };
    // The window has followed its content once the window asks for no other size.
    const auto settled = [&] {
        // A change made just before may still be waiting as a queued layout request. Without this
        // round the old height could match the old hint and the wait would end too early.
        handleQueuedEvents();
        return processEventsUntil([&] {
            if (view->room()->disclosure()->isRunning()) return false;  // the room card opens in steps
            const QSize natural = view->sizeHint();
            // QRect's bottom is its last row, hence the + 1. With the last row at 799 and the
            // window's top at 40 there are 760 rows: content 900 high has to give a window of 760,
            // content 500 high one of 500.
            const int room = screen.bottom() - window->frameGeometry().top() + 1;
            return window->height() == std::min(natural.height(), room);
        }, 10s);
    };

    // A writing card, then the room card opened: taller than the screen below the icon, so the cards scroll.
    auto* tall = new QWidget;
    tall->setMinimumHeight(300);
    view->setWritingSection(tall);
    tall->show();
    popover::RoomSection& room = *view->room();
    room.header()->click();
    ASSERT_TRUE(processEventsUntil([&] { return room.form()->isVisible(); }));
    ASSERT_TRUE(settled());
    // Guards the test's own premise. If the content fitted under the icon, nothing would have to
    // scroll and the checks below would pass without testing it.
    ASSERT_GT(view->sizeHint().height(), screen.bottom() - icon.bottom())
        << "the test needs content taller than the room: cards " << view->cards()->sizeHint().height() << " column "
        << view->cards()->widget()->sizeHint().height() << " window " << window->height() << " writing "
        << view->writingCard()->isVisible() << " min " << view->minimumSizeHint().height();
    onScreenBelowTheIcon("room card open");
    EXPECT_TRUE(view->cards()->verticalScrollBar()->isVisible());
    // The join form has its full size and is scrolled into view.
    ASSERT_TRUE(processEventsUntil([&] {
        const QRect viewport(view->cards()->viewport()->mapToGlobal(QPoint(0, 0)), view->cards()->viewport()->size());
        const QRect connect(room.connectButton()->mapToGlobal(QPoint(0, 0)), room.connectButton()->size());
        return viewport.contains(connect);
    }, 5s)) << "the form scrolled into view";
    for (QWidget* field : {static_cast<QWidget*>(room.nameField()), static_cast<QWidget*>(room.codeField())})
        EXPECT_GE(field->height(), field->sizeHint().height());
    // Takes the whole screen and not the window, so that the picture shows where the window hangs
    // from the tray.
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("screen-tray-room-form.png"));
    typeInto(room.nameField(), "Ana");
    typeInto(room.codeField(), "AB1C");
    room.connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return state->status() == ConnectionStatus::Connected && rooms.current(); }, 20s))
        << "a room can be joined from the form";

    // Content that grows while the window is open, then the next opening: still below the icon.
    tall->setMinimumHeight(500);
    ASSERT_TRUE(settled());
    onScreenBelowTheIcon("grown while open");
    tray->closeWindow();
    ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }));
    tray->openWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(settled());
    onScreenBelowTheIcon("opened again");
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("screen-tray-tall.png"));
}

// The click has to close the window and leave the idle phase at once, both checked before any
// event is handled, so that the window is out of the way of the capture. The selection itself
// comes later and is waited for.
TEST_F(TrayCardsEndToEndTest, CaptureAndAskFromTheCardClosesTheWindowAndStartsTheCapture) {
    popover::AskSection& ask = *shell->ask();
    ASSERT_TRUE(ask.captureButton()->isEnabled());
    ask.captureButton()->click();
    EXPECT_EQ(dismissals, 1) << "the window closes first";
    EXPECT_NE(captureAsk->phase(), AskPanelHost::Phase::Idle) << "the capture starts";
    EXPECT_FALSE(captureAsk->captureTarget()) << "for the user's own assistant chat";
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk->phase() == AskPanelHost::Phase::Selecting; }, 20s))
        << captureAsk->captureError().value_or("").toStdString();
    ASSERT_TRUE(captureAsk->overlay().window());
    EXPECT_TRUE(captureAsk->overlay().window()->isVisible());

    // Escape leaves the selection for the text alone, and a second one closes the overlay.
    captureAsk->handleOverlayEscape();
    EXPECT_TRUE(captureAsk->overlayTextOnly());
    captureAsk->handleOverlayEscape();
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk->phase() == AskPanelHost::Phase::Idle; }, 10s));
    EXPECT_FALSE(captureAsk->overlay().window());
}

// The claim button sends a request and changes nothing by itself. The test plays the server by
// hand, so it can look at the card between the request and the answer.
TEST_F(TrayCardsEndToEndTest, ClaimAndReleaseReachTheRoomServerAndTheCardFollowsItsAnswer) {
    popover::RoomSection& room = *shell->room();
    joinRoom();
    const QString me = state->participantId();

    // Bo holds the claim: the button takes it over.
    sendRoomState("bo-2", "bo-2");
    ASSERT_TRUE(processEventsUntil([&] { return room.claimButton()->text() == "Take over claim"; }, 5s));
    EXPECT_EQ(room.cardTitle()->text(), "<b>Bo</b> claimed the mic");
    ASSERT_TRUE(processEventsUntil([&] { return sourceMuted(SecondMicrophone::kMain); }, 10s));
    const auto claimMarks = room.participantList()->findChildren<QLabel*>("claim");
    EXPECT_EQ(claimMarks.size(), 1);
    pictures("room-claim-taken", {room.cardTitle(), room.cardSubtitle(), room.micState(), room.claimButton()});

    room.claimButton()->click();
    // The message having arrived shows that the click worked; the unchanged button text after it
    // shows that the card waits for the server's next state.
    ASSERT_TRUE(processEventsUntil([&] { return roomMessages().contains("claim"); }, 10s));
    EXPECT_EQ(room.claimButton()->text(), "Take over claim") << "nothing changes before the server answers";

    // The server gives the user the claim: the button releases it.
    sendRoomState(me, me);
    ASSERT_TRUE(processEventsUntil([&] { return room.claimButton()->text() == "Release mic"; }, 5s));
    EXPECT_EQ(room.cardTitle()->text(), "You claimed the mic");
    ASSERT_TRUE(processEventsUntil([&] { return !sourceMuted(SecondMicrophone::kMain); }, 10s));
    pictures("room-claimed", {room.cardTitle(), room.cardSubtitle(), room.micState(), room.claimButton()});

    room.claimButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return roomMessages().contains("release"); }, 10s));
    // Still a single claim after the release: the second click sent a release alone. The filter
    // matches parts of words, and "release" does not contain "claim".
    EXPECT_EQ(roomMessages().filter("claim").size(), 1);
    // The user keeps the floor but the state names no claim any more, so the card goes back to
    // "You are live" and the button to "Claim mic".
    sendRoomState(me);
    ASSERT_TRUE(processEventsUntil([&] { return room.claimButton()->text() == "Claim mic"; }, 5s));
    EXPECT_EQ(room.cardTitle()->text(), "You are live");
    pictures("room-unclaimed", {room.cardTitle(), room.cardSubtitle(), room.claimButton()});
}

TEST_F(TrayCardsEndToEndTest, SigningOutInARoomLeavesItFirstAndGivesTheMicrophoneBack) {
    popover::RoomSection& room = *shell->room();
    joinRoom();
    sendRoomState("bo-2");
    ASSERT_TRUE(processEventsUntil([&] { return state->isMicMuted() && sourceMuted(SecondMicrophone::kMain); }, 10s));
    // Empty until the account is gone, so a signal that never came fails the comparison below
    // instead of passing for a status. The first status seen is kept and later signals do not
    // overwrite it, because the order at the moment of sign-out is what counts.
    std::optional<ConnectionStatus> statusAtSignOut;
    QObject::connect(auth.get(), &AuthManager::userChanged, shell.get(), [&] {
        if (!auth->user() && !statusAtSignOut) statusAtSignOut = state->status();
    });
    // The server may delete its socket once the connection ends. The guarded pointer turns null
    // then, and the wait below accepts that as well as a socket that is still there but
    // unconnected.
    const QPointer<QWebSocket> socket = rooms.current();

    shell->account()->signOutButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !auth->user(); }, 10s));
    EXPECT_EQ(statusAtSignOut, ConnectionStatus::Disconnected) << "the room is left before the account goes";
    EXPECT_EQ(state->status(), ConnectionStatus::Disconnected);
    ASSERT_TRUE(processEventsUntil([&] { return !sourceMuted(SecondMicrophone::kMain); }, 10s))
        << "the microphone is given back";
    EXPECT_FALSE(state->isMicMuted());
    ASSERT_TRUE(processEventsUntil([&] { return !socket || socket->state() == QAbstractSocket::UnconnectedState; }, 10s))
        << "the room server sees the user leave";
    ASSERT_TRUE(processEventsUntil([&] { return shell->signedOutCard()->isVisible(); }, 5s));
    EXPECT_FALSE(room.isVisible());
}

TEST_F(TrayCardsEndToEndTest, TheRoomWhileConnectingAndTheFormWithARoomServerError) {
    popover::RoomSection& room = *shell->room();
    // A server that takes the connection and never answers: the room stays connecting.
    SilentServer silent;
    state->setServerURLString(silent.url().toString());
    room.header()->click();
    typeInto(room.nameField(), "Ana");
    typeInto(room.codeField(), "AB1C");
    room.connectButton()->click();
    ASSERT_EQ(state->status(), ConnectionStatus::Connecting);
    // The server has taken the connection, so the state is connecting because no answer came and
    // not because nothing was reached.
    ASSERT_TRUE(processEventsUntil([&] { return silent.connections() > 0; }, 20s));
    EXPECT_EQ(room.headerStatus()->text(), "Connecting…");
    EXPECT_EQ(room.cardTitle()->text(), "No active speaker");
    EXPECT_EQ(room.claimButton()->text(), "Claim mic");
    pictures("room-connecting", {room.headerStatus(), room.cardTitle(), room.cardSubtitle(), room.claimButton()});
    room.disconnectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return room.form()->isVisible(); }, 10s));
    handleQueuedEvents();  // the socket's word that it closed

    // The room server ends the connection for want of balance: the form returns with the top-up.
    state->setServerURLString(rooms.url().toString());
    room.connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return state->status() == ConnectionStatus::Connected && rooms.current(); }, 20s))
        << state->lastError().toStdString() << " status " << int(state->status());
    // The code decides what the form offers, here the top-up button, while the message is shown to
    // the user word for word.
    const QJsonObject error{{"type", "error"}, {"code", "insufficient_credits"}, {"message", "Your balance is empty."}};
    rooms.current()->sendTextMessage(QString::fromUtf8(QJsonDocument(error).toJson()));
    ASSERT_TRUE(processEventsUntil([&] { return room.form()->isVisible() && room.topUpButton()->isVisible(); }, 10s));
    EXPECT_EQ(room.formError()->text(), "Your balance is empty.");
    pictures("room-error", {room.formError(), room.topUpButton(), room.caption()});

    // No room server listens at the address: the card says so while the connection is tried again.
    quint16 closedPort = 0;
    {
        // Listening without naming a port lets the system pick a free one. The probe closes at the
        // end of the block, which leaves a local port number whose listener is gone.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    state->setServerURLString(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort));
    room.connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return room.roomError()->isVisible(); }, 20s));
    // The error is shown while the status stays at connecting, so an unreachable server is not
    // treated like the refusal above, which brought the form back. Disconnecting is what ends the
    // attempt.
    EXPECT_EQ(state->status(), ConnectionStatus::Connecting) << "it goes on trying";
    EXPECT_EQ(room.roomError()->text(), QString::fromUtf8(app::RoomSession::kUnreachable));
    EXPECT_EQ(room.headerStatus()->text(), "Connecting…");
    pictures("room-unreachable", {room.roomError(), room.headerStatus()});
    room.disconnectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return room.form()->isVisible(); }, 10s));
}

// Names, addresses and meeting titles longer than the card are shortened with an
// ellipsis before the badge, the button or the start time beside them.
TEST_F(TrayCardsEndToEndTest, TheAccountCardShortensLongTextsBeforeWhatStandsBesideThem) {
    popover::AccountSection& account = *shell->account();
    // The long name and address come with the session reply, so the account is signed out and in
    // again after they are set.
    state->signOut();
    ASSERT_TRUE(processEventsUntil([&] { return !auth->user(); }, 10s));
    sessionName = QStringLiteral("Maximiliana Wolkenstein-Bergenthal von Hohenlohe-Schillingsfürst");
    sessionEmail = QStringLiteral("maximiliana.wolkenstein-bergenthal@research-department.x.example");
    const QString title = QStringLiteral("Quarterly planning with the research, design and operations teams of both offices");
    server.route("POST", "/menubarUpcoming", [title](const HttpRequest&) {
        // Times are in milliseconds: the meeting starts in 40 × 60,000 = 2,400,000 ms and lasts 30
        // minutes, so it is still to come throughout the test.
        const double startsAt = double(QDateTime::currentMSecsSinceEpoch() + 40 * 60'000);
        const QJsonObject meeting{{"id", "m1"},
                                  {"title", title},
                                  {"startsAt", startsAt},
                                  {"endsAt", startsAt + 30 * 60'000},
                                  {"joinUrl", "https://meet.x.example/abc"},
                                  {"joinProvider", "meet"}};
        return HttpReply::json(
            QJsonObject{{"success", true}, {"calendarConnected", true}, {"meetings", QJsonArray{meeting}}});
    });
    state->setMeetingReminderPreference(true);
    auth->openZorvikAppSignInPage();
    // The callback has to carry the state value of the sign-in page just opened, which is
    // therefore read from the last opened address. A value from an earlier page would belong to
    // another sign-in.
    runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" +
                                      QUrlQuery(opened.back()).queryItemValue("state") + "&token=app-token")));
    ASSERT_TRUE(processEventsUntil([&] { return account.nextMeetingButton()->isVisible(); }, 10s))
        << bool(auth->user()) << state->meetingRemindersActive();
    shell->window()->resize(shell->window()->sizeHint());
    processEventsFor(150ms);

    struct Shortened {
        QLabel* label;
        QString whole;
        QWidget* beside;  // what stands to its right in its row
    };
    // Each row pairs a label with its full text and the widget it must stop short of. The name and
    // the address share the balance badge as their neighbour.
    const Shortened texts[] = {{account.nameLabel(), sessionName, account.balanceBadge()},
                               {account.emailLabel(), sessionEmail, account.balanceBadge()},
                               {account.nextMeetingTitle(), title, account.nextMeetingTime()}};
    for (const Shortened& t : texts) {
        SCOPED_TRACE(t.whole.toStdString());
        auto* elided = dynamic_cast<popover::ElidedLabel*>(t.label);
        ASSERT_NE(elided, nullptr) << "a plain label cuts its text at its edge, inside a glyph";
        EXPECT_EQ(elided->text(), t.whole) << "the whole text stays the label's";
        const QString shown = elided->shownText();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        // Without the ellipsis the shown text has to be the beginning of the whole one:
        // "Maximiliana Wolk…" passes because "Maximiliana Wolk" starts the name. This rules out
        // text cut in the middle or at the front.
        EXPECT_TRUE(t.whole.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_LE(elided->fontMetrics().horizontalAdvance(shown), elided->contentsRect().width());
        const QWidget* row = t.beside->parentWidget();
        // The label may sit deeper in the row than its neighbour, so its right edge is mapped into
        // the row's coordinates first. A label from 40 with width 180 ends at 220, and the badge
        // may start at 220 or later.
        EXPECT_LE(t.label->mapTo(row, QPoint(t.label->width(), 0)).x(), t.beside->x())
            << "the text ends before what stands beside it";
    }
    pictures("account-long-texts", {account.nameLabel(), account.emailLabel(), account.nextMeetingTitle(),
                                     account.nextMeetingTime()});
}

TEST_F(TrayCardsEndToEndTest, TheAccountCardWhileTheSummaryLoadsAndForATeamAccount) {
    popover::AccountSection& account = *shell->account();
    // The "Capture & Ask" title as it reads in the window, light then dark.
    const auto captureTitleContrast = [&] {
        QLabel* title = nullptr;
        for (QLabel* label : shell->ask()->captureButton()->findChildren<QLabel*>())
            if (label->text() == "Capture & Ask") title = label;
        // Index 0 is light and 1 is dark, as the flag converts. If the title is not found both
        // stay 0, which fails the 4.5 check at the end instead of ending the test with a null
        // pointer.
        std::array<double, 2> ratios{};
        if (!title) return ratios;
        for (bool dark : {false, true}) {
            switchAppearance(dark);
            QWidget* window = shell->window();
            window->resize(window->sizeHint());
            processEventsFor(150ms);
            ratios[dark] = measuredContrast(window->grab().toImage(), window, title);
        }
        switchAppearance(false);
        return ratios;
    };
    ASSERT_TRUE(shell->ask()->captureButton()->isEnabled());
    // Measured now, while the signed-in account has the button enabled; the team account at the
    // end switches it off, and the two results are compared there.
    const std::array<double, 2> enabled = captureTitleContrast();
    // An app-edition account whose summary has not come yet.
    state->signOut();
    ASSERT_TRUE(processEventsUntil([&] { return !auth->user(); }, 10s));
    // The session reply now lacks its summary but still has the balance, so the loading row has to
    // stand in for the tiles while "120" shows at once.
    sessionHasSummary = false;
    auth->openZorvikAppSignInPage();
    runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" +
                                      QUrlQuery(opened.back()).queryItemValue("state") + "&token=app-token")));
    ASSERT_TRUE(processEventsUntil([&] { return shell->signedInCards()->isVisible() && account.loadingRow()->isVisible(); }, 10s))
        << bool(auth->user()) << shell->signedInCards()->isVisible() << account.loadingRow()->isVisible()
        << account.metricStrip()->isVisible() << bool(auth->accountSummary());
    EXPECT_FALSE(account.metricStrip()->isVisible());
    EXPECT_EQ(account.balanceLabel()->text(), "120");
    pictures("account-loading", {account.nameLabel(), account.emailLabel(), account.balanceLabel(), textOf(account.loadingRow())});

    // A team-edition account: the user row alone, with its credit balance.
    state->signOut();
    ASSERT_TRUE(processEventsUntil([&] { return !auth->user(); }, 10s));
    auth->openSignInPage();
    const QString signInState = QUrlQuery(opened.back()).queryItemValue("state");
    // The user id has to agree in three places: the token, the callback's uid and the last part of
    // the document's path are all "team-1". The balance is read from that document, where the
    // number is held as a string.
    server.enqueue("POST", "/v1/token",
                   IdentityReplies::tokenReply(IdentityReplies::jwt({{"user_id", "team-1"}, {"email", "tea@x.example"}}), "rt-1"));
    server.route("GET", "/v1/projects/zorvik-test/databases/europe/documents/users/team-1", [](const HttpRequest&) {
        return HttpReply::json(QJsonObject{{"fields", QJsonObject{{"credits", QJsonObject{{"integerValue", "120"}}}}}});
    });
    runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + signInState + "&refreshToken=cb&uid=team-1")));
    ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();
    // Both are waited for, since the earlier account had the same balance of 120: the number alone
    // would not show that the badge is there for the new one.
    ASSERT_TRUE(processEventsUntil([&] { return account.balanceBadge()->isVisible() && account.balanceLabel()->text() == "120"; }, 10s));
    EXPECT_EQ(account.balanceBadge()->toolTip(), "Credit balance — 1 credit per active minute");
    EXPECT_FALSE(account.metricStrip()->isVisible());
    EXPECT_FALSE(account.loadingRow()->isVisible());
    EXPECT_FALSE(shell->ask()->composerRow()->isVisible()) << "the assistant needs the app edition";
    pictures("account-team", {account.nameLabel(), account.emailLabel(), account.balanceLabel(), shell->ask()->signInLabel()});

    // Its capture button is switched off and looks it: its title reads clearly fainter, yet still reads.
    EXPECT_FALSE(shell->ask()->captureButton()->isEnabled());
    const std::array<double, 2> disabled = captureTitleContrast();
    // With an enabled contrast of 10 the disabled title has to stay below 7 to look switched off,
    // and at 1.5 or more to be readable at all. The bound is relative because the two appearances
    // may have different full contrasts.
    for (int dark : {0, 1}) {
        EXPECT_GE(enabled[dark], 4.5) << "dark " << dark;
        EXPECT_LT(disabled[dark], enabled[dark] * 0.7) << "dark " << dark << ": " << disabled[dark] << " against " << enabled[dark];
        EXPECT_GE(disabled[dark], 1.5) << "dark " << dark;
    }
}

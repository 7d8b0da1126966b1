// The tray window's account, Ask and room cards against loopback peers: the
// account service over HTTPS (session, balance, summary, messages and the
// conversation), the room server over WebSocket, and the test sound server's
// default microphone. Screenshots of each card in both appearances, with the
// contrast of their texts measured on them.
#include "AppSignIn.h"
#include "RecordingFixture.h"
#include "popover/PopoverTestSupport.h"

#include "../audio/rooms/RoomServer.h"
#include "../audio/rooms/SecondMicrophone.h"

#include "account/KeychainStore.h"
#include "app/MenuBarState.h"
#include "coach/capture/CaptureAskManager.h"
#include "coach/capture/CaptureAskServices.h"
#include "core/Deployment.h"
#include "core/TaviTheme.h"
#include "platform/Platform.h"
#include "platform/linux/PulseAudioSystem.h"
#include "popover/AccountSection.h"
#include "popover/AskSection.h"
#include "assistant/ui/ZorvikCommentText.h"
#include "popover/PopoverShell.h"
#include "popover/RoomSection.h"
#include "support/Contrast.h"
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
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using tz::app::ConnectionStatus;

namespace {

// The contrast of a label's text on the picture.
double measuredContrast(const QImage& shot, QWidget* root, QWidget* label) {
    const QRect r(label->mapTo(root, QPoint(0, 0)) * shot.devicePixelRatio(), label->size() * shot.devicePixelRatio());
    return tz::test::measuredContrast(shot, r);
}

// Types as a user would, over what the field held: one key event per character.
void typeInto(QWidget* field, const QString& text) {
    field->setFocus();
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(field, &selectAll);
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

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

class TrayCardsEndToEndTest : public RecordingFixture {
protected:
    static inline const QString kKeyringService = QStringLiteral("team.zorvik.corvalis.tray-cards-test");

    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
        ASSERT_TRUE(chooseDefaultSource(SecondMicrophone::kMain));
        setSourceMuted(SecondMicrophone::kMain, false);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        Deployment d = Deployment::builtIn();
        d.appSiteHost = d.teamSiteHost = d.functionsHost = host;
        Deployment::setForTesting(d);
        const double before = double(QDateTime::currentMSecsSinceEpoch() - 3'600'000);
        server.route("POST", "/api/menubar/session", [before](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{"valid", true}, {"email", "ann@x.example"}, {"name", "Ann <script>"},
                                               {"gold", 120}, {"summary", summaryJson(before)}});
        });
        auth = signInAppEdition(kKeyringService, opened);
        ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();

        auto s = services(std::make_shared<platform::PulseAudioSystem>());
        s.auth = auth.get();
        state = std::make_unique<AppState>(std::move(s));
        state->setServerURLString(rooms.url().toString());
        platform = std::make_unique<platform::Platform>(platform::Platform::createLinux());
        CaptureAskManager::Services ask = captureAskServices(*platform, [this] { return state->serverURLString(); });
        ask.account = CaptureAskManager::Account::of(*auth);
        ask.desktop = desktop;  // what the comment's links open; the real address gate decides
        captureAsk = std::make_unique<CaptureAskManager>(std::move(ask));
        shell = std::make_unique<popover::PopoverShell>(*state, false);
        shell->attachAsk(*captureAsk);
        shell->dismiss = [this] { ++dismissals; };
        shell->show();
        ASSERT_TRUE(processEventsUntil([&] { return shell->isVisible() && shell->account()->balanceBadge()->isVisible(); }, 10s));
    }
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        shell.reset();
        captureAsk.reset();
        state.reset();
        platform.reset();
        auth.reset();
        if (hasKeyring()) runTask(KeychainStore(kKeyringService).remove(AuthManager::kZorvikAppTokenKey));
        Deployment::resetForTesting();
        setSourceMuted(SecondMicrophone::kMain, false);
        RecordingFixture::TearDown();
    }

    // Light and dark pictures of the window; every label in `texts` reads at 4.5:1 or more on both.
    void pictures(const QString& name, const QList<QWidget*>& texts) {
        for (bool dark : {false, true}) {
            switchAppearance(dark);
            shell->adjustSize();
            processEventsFor(150ms);
            const QImage shot = shell->grab().toImage();
            shot.save(screenshotPath(QStringLiteral("tray-") + name + (dark ? "-dark.png" : "-light.png")));
            for (QWidget* text : texts) {
                if (!text->isVisible()) continue;
                EXPECT_GE(measuredContrast(shot, shell.get(), text), 4.5)
                    << name.toStdString() << (dark ? " dark: " : " light: ") << text->objectName().toStdString() << " "
                    << (qobject_cast<QLabel*>(text) ? qobject_cast<QLabel*>(text)->text().toStdString() : "");
            }
        }
        switchAppearance(false);
    }

    LoopbackHttpServer server;
    RoomServer rooms{false};
    std::vector<QUrl> opened;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<AppState> state;
    std::unique_ptr<platform::Platform> platform;
    std::unique_ptr<CaptureAskManager> captureAsk;
    std::unique_ptr<popover::PopoverShell> shell;
    int dismissals = 0;
};

}  // namespace

TEST_F(TrayCardsEndToEndTest, AccountCardShowsTheAccountAndSignOutSignsOut) {
    popover::AccountSection& account = *shell->account();
    EXPECT_EQ(account.nameLabel()->text(), "Ann <script>");
    EXPECT_EQ(account.nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(account.balanceLabel()->text(), "120");
    EXPECT_EQ(account.balanceBadge()->toolTip(), "Gold balance — 1 gold per active minute");
    ASSERT_TRUE(account.metricStrip()->isVisible());
    ASSERT_EQ(account.metricTiles().size(), 3);
    EXPECT_EQ(account.metricTiles()[1]->toolTip(), "Unread followed messages");
    EXPECT_EQ(account.metricTiles()[2]->accessibleName(), "Notifications +99");
    // The summary's last comment, with its outside names as plain text.
    popover::LastCommentCard* card = shell->ask()->lastComment();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->objectLabel()->text(), "Weekly <i>sync</i>");
    EXPECT_EQ(card->objectLabel()->textFormat(), Qt::PlainText);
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
    const QString answer = QStringLiteral("[Notes](%1) say blue, <b>clearly</b>.").arg(link);
    server.route("POST", "/menubarAssistantThread", [&answered, asked, answer](const HttpRequest&) {
        QJsonArray messages;
        if (answered) {
            messages.append(QJsonObject{{"id", "c9"}, {"role", "user"}, {"authorName", "Ann"}, {"text", "Which colour?"},
                                        {"createdAt", asked}, {"updatedAt", asked}, {"pending", false},
                                        {"attachments", QJsonArray{}}});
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
    ASSERT_EQ(card->commentText()->textLabels().size(), 1);
    QLabel* text = card->commentText()->textLabels().front();
    const QFontMetrics metrics(text->font());
    const int line = metrics.lineSpacing() / 2;
    const auto panelShown = [&] {
        return captureAsk->conversationPanel().panel() && captureAsk->conversationPanel().panel()->isVisible();
    };
    // Every event queued so far has been handled (zero timers run in order).
    const auto settle = [] {
        auto done = std::make_shared<bool>(false);
        QTimer::singleShot(0, [done] { *done = true; });
        ASSERT_TRUE(processEventsUntil([&] { return *done; }, 5s));
    };

    // On the link: the link goes to the address gate, and the window stays.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(metrics.horizontalAdvance("Notes") / 2, line));
    ASSERT_TRUE(processEventsUntil([&] { return !desktop->opened.isEmpty(); }, 5s));
    EXPECT_EQ(desktop->opened.front(), QUrl(link));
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

TEST_F(TrayCardsEndToEndTest, ARoomJoinedFromTheFormMutesTheMicrophoneWhileAnotherHasTheFloor) {
    popover::RoomSection& room = *shell->room();
    EXPECT_FALSE(room.form()->isVisible()) << "starts collapsed";
    room.header()->click();
    ASSERT_TRUE(room.form()->isVisible());
    typeInto(room.nameField(), "Ana");
    typeInto(room.codeField(), "ab-1 c");
    EXPECT_EQ(state->displayName(), "Ana");
    EXPECT_EQ(room.codeField()->text(), "AB1C") << "the group code is cleaned as it is typed";
    EXPECT_EQ(room.caption()->text(), "Costs 1 gold per active minute while connected.");
    pictures("room-form", {room.caption()});

    room.connectButton()->click();
    EXPECT_TRUE(room.connectedView()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return state->status() == ConnectionStatus::Connected && rooms.current(); }, 20s));
    EXPECT_EQ(room.headerStatus()->text(), "AB1C");

    // The test server speaks for the room: Bo joins and takes the floor.
    const auto sendState = [&](const QString& speaker) {
        const QJsonArray people{
            QJsonObject{{"id", state->participantId()}, {"name", "Ana"}, {"level", 0.1}, {"isActive", speaker != "bo-2"},
                        {"hasClaim", false}},
            QJsonObject{{"id", "bo-2"}, {"name", "<b>Bo</b>"}, {"level", 0.6}, {"isActive", speaker == "bo-2"},
                        {"hasClaim", false}}};
        const QJsonObject message{{"type", "state"}, {"roomCode", "AB1C"}, {"activeSpeakerId", speaker},
                                  {"participants", people}};
        rooms.current()->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    };
    sendState("bo-2");
    ASSERT_TRUE(processEventsUntil([&] { return state->isMicMuted() && sourceMuted(SecondMicrophone::kMain); }, 10s))
        << "the default microphone of the sound server is muted";
    ASSERT_TRUE(processEventsUntil([&] { return room.cardTitle()->text() == "Stay muted"; }, 5s));
    EXPECT_EQ(room.cardSubtitle()->text(), "<b>Bo</b> is speaking.");
    EXPECT_EQ(room.micState()->text(), "MUTED");
    EXPECT_EQ(room.claimButton()->text(), "Claim mic");
    const auto names = room.participantList()->findChildren<QLabel*>("name");
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(state->menuBarInputs().roomHasActiveSpeaker, true);
    pictures("room-muted", {room.cardTitle(), room.cardSubtitle(), room.micState(), room.headerStatus(), names[0], names[1]});

    // The floor comes back: the microphone is given back at the sound server.
    sendState(state->participantId());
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

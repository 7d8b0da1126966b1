// Capture-and-ask wired as the app wires it, on the real desktop: the global
// shortcut held as a person holds it, the frozen X11 screen, a drag with
// xdotool and typing as a person types, the message posted to a loopback HTTPS
// service, and the keyboard handed back to the window that had it.
#include "X11Helpers.h"

#include "account/AuthTestFixture.h"
#include "app/AppState.h"
#include "coach/capture/CaptureAskManager.h"
#include "coach/capture/CaptureAskServices.h"
#include "coach/capture/WindowManagerSession.h"
#include "core/TempRoot.h"
#include "platform/Platform.h"
#include "platform/WindowHints.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "support/NotificationDaemon.h"
#include "support/PersonKeys.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using tz::app::AppState;
using Phase = tz::AskPanelHost::Phase;

namespace tz::test {
namespace {

const QString kPictureTitle = QStringLiteral("tz-capture-picture");
const QString kOtherTitle = QStringLiteral("tz-capture-other");


// The first index from `from` toward `to` (exclusive) where `is` holds; -1 when none.
int firstWhere(int from, int to, const std::function<bool(int)>& is) {
    for (int i = from; i < to; ++i)
        if (is(i)) return i;
    return -1;
}

bool reddish(QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool bluish(QColor c) { return c.blue() > 200 && c.red() < 80 && c.green() < 80; }
bool greenish(QColor c) { return c.green() > 200 && c.red() < 80 && c.blue() < 80; }
bool yellowish(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; }

class CaptureAskEndToEndTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        TZ_REQUIRE_SERVICE(hasDisplay() && platform::XcbGlobalHotkeys::available(), "An X11 display");
        for (const char* tool : {"xdotool", "openbox", "xprop"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
        TempRoot::setOverrideForTesting(tempRoot.path());
        ASSERT_TRUE(windowManager.ensure());

        // Two other applications, full screen in four coloured quarters; the
        // picture has the keyboard.
        otherWindow = startWindow(other, kOtherTitle);
        pictureWindow = startWindow(picture, kPictureTitle);
        ASSERT_NE(otherWindow, 0u);
        ASSERT_NE(pictureWindow, 0u);
        ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(pictureWindow)}));
        ASSERT_TRUE(processEventsUntil([this] { return platform::activeWindow() == WId(pictureWindow); }, 10s));
        // Painted full screen: the quarters meet in the middle of the screen.
        ASSERT_TRUE(processEventsUntil(
            [] {
                const QImage shot = screen()->grabWindow(0).toImage();
                const QPoint c = middle();
                return reddish(shot.pixelColor(c + QPoint(-8, -8))) && bluish(shot.pixelColor(c + QPoint(8, -8))) &&
                       greenish(shot.pixelColor(c + QPoint(-8, 8))) && yellowish(shot.pixelColor(c + QPoint(8, 8)));
            },
            10s))
            << "the picture shows full screen";
    }
    void TearDown() override {
        stopProcess(picture);
        stopProcess(other);
        TempRoot::setOverrideForTesting(QString());
        AuthTest::TearDown();
    }

    // Starts the quarters window with this title; returns its X window, 0 when it did not show.
    static qulonglong startWindow(QProcess& process, const QString& title) {
        process.start(qEnvironmentVariable("TZ_BINARY_DIR") + "/tests/app/tz_quarters_window", {title});
        if (!process.waitForStarted()) return 0;
        QByteArray id;
        if (!runProgram(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title}, 10000, &id))
            return 0;
        return id.trimmed().split('\n').last().toULongLong();
    }
    static QScreen* screen() { return QGuiApplication::primaryScreen(); }
    // Where the quarters meet: the first column and row of the right and lower ones.
    static QPoint middle() {
        const QRect g = screen()->geometry();
        return g.topLeft() + QPoint(g.width() / 2, g.height() / 2);
    }

    // The combination the app registers for capture-and-ask (A with Alt and Shift), held as a person holds it.
    static void pressShortcut() { ASSERT_TRUE(holdKeys(QStringLiteral("alt+shift+a"), 180ms)); }

    TempDir tempRoot;
    WindowManagerSession windowManager;
    QProcess picture, other;
    qulonglong pictureWindow = 0, otherWindow = 0;
};

TEST_F(CaptureAskEndToEndTest, TheShortcutFreezesTheScreenAndTheCroppedSelectionReachesTheService) {
    signInApp("ann@x.example", "app-token");
    // How the service answers: 0 as it should, 1 refusing the message, 2 gone
    // (each connection closed without an answer).
    int serviceFails = 0;
    server.route("POST", "/menubarAssistantMessage", [&serviceFails](const HttpRequest&) {
        if (serviceFails == 1) return HttpReply::json(QJsonObject{{"error", "The assistant is not available."}}, 503);
        if (serviceFails == 2) {
            HttpReply gone;
            gone.hangUp = true;
            return gone;
        }
        return HttpReply::json(QJsonObject{{"success", true},
                                           {"projectId", "p1"},
                                           {"commentId", "c9"},
                                           {"chatId", "chat-1"},
                                           {"assistantName", "Nova"},
                                           {"expectsAssistantReply", true}});
    });

    // As main() wires it: the desktop's hotkeys, screen images and microphone.
    const auto platform = platform::Platform::createLinux();
    AppState::Services services;
    services.hotkeys = platform.hotkeys;
    services.auth = auth.get();
    AppState state(std::move(services));
    ASSERT_TRUE(state.captureAskHotkey().isRegistered());
    CaptureAskManager::Services askServices = captureAskServices(platform, [&state] { return state.serverURLString(); });
    askServices.account = CaptureAskManager::Account::of(*auth);  // the test's account manager, not the shared one
    CaptureAskManager captureAsk(std::move(askServices));
    state.captureAskHotkey().onHotkey = [&captureAsk] { captureAsk.trigger(std::nullopt); };

    // The shortcut freezes the screen under the overlay, which takes the keyboard.
    pressShortcut();
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk.phase() == Phase::Selecting; }, 15s));
    const QString captureId = captureAsk.requestId();
    QWidget* overlay = captureAsk.overlay().window();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(processEventsUntil([&] { return platform::activeWindow() == overlay->winId(); }, 10s))
        << "the overlay takes the keyboard";
    const QSize pixels = (QSizeF(screen()->geometry().size()) * screen()->devicePixelRatio()).toSize();
    EXPECT_EQ(captureAsk.frameImage().size(), pixels);

    // A drag across the middle of the picture selects 200 × 120 points around it.
    const QPoint m = middle();
    const QPoint from = m - QPoint(100, 60), to = m + QPoint(100, 60);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                         "mousemove", QString::number(m.x()), QString::number(m.y()), "mousemove",
                         QString::number(to.x()), QString::number(to.y()), "mouseup", "1"}));
    CaptureSelectionView* view = captureAsk.selectionView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(processEventsUntil([&] { return view->model().mode() == CaptureSelectionModel::Mode::Placed; }, 10s));
    EXPECT_EQ(view->model().selection(), QRectF(from, to));
    ASSERT_TRUE(processEventsUntil([&] { return view->commentField()->hasFocus(); }, 5s));
    ASSERT_TRUE(typeAsPerson(QStringLiteral("Which colours meet here?")));
    ASSERT_TRUE(processEventsUntil([&] { return view->commentField()->text() == "Which colours meet here?"; }, 10s))
        << view->commentField()->text().toStdString();
    EXPECT_EQ(view->draft(), "Which colours meet here?");
    processEventsUntil([] { return false; }, 300ms);  // let the card paint
    EXPECT_TRUE(screen()->grabWindow(0).save(screenshotPath("capture-ask-shortcut-selection.png")));

    // Return sends: the overlay closes, the picture has the keyboard again and
    // the question with the crop reaches the service.
    ASSERT_TRUE(holdKeys(QStringLiteral("Return")));
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk.statusNote() == QStringLiteral("Sent to Nova."); }, 30s))
        << captureAsk.statusNote().value_or("(no status)").toStdString();
    EXPECT_EQ(captureAsk.phase(), Phase::Idle);
    EXPECT_FALSE(captureAsk.overlay().window());
    EXPECT_TRUE(processEventsUntil([&] { return platform::activeWindow() == WId(pictureWindow); }, 10s))
        << "sending hands the keyboard back";

    const auto requests = server.requestsTo("/menubarAssistantMessage");
    ASSERT_EQ(requests.size(), 1u);
    const QJsonObject body = requests[0].json();
    EXPECT_EQ(body["requestId"].toString(), captureId);
    EXPECT_EQ(body["comment"].toString(), "Which colours meet here?");
    EXPECT_EQ(body["token"].toString(), "app-token");
    const QJsonObject sent = body["image"].toObject();
    EXPECT_EQ(sent["mimeType"].toString(), "image/jpeg");
    QByteArray jpeg = QByteArray::fromBase64(sent["dataBase64"].toString().toLatin1());
    QBuffer buffer(&jpeg);
    QImageReader reader(&buffer, "jpeg");
    const QImage crop = reader.read();
    ASSERT_FALSE(crop.isNull());
    const double ratio = screen()->devicePixelRatio();
    ASSERT_EQ(crop.size(), QSize(qRound(200 * ratio), qRound(120 * ratio)));
    EXPECT_EQ(sent["width"].toInt(), crop.width());
    EXPECT_EQ(sent["height"].toInt(), crop.height());
    // The quarters meet where the middle of the screen lies in the crop: the
    // selection was cut from the right place of the frozen screen.
    const int w = crop.width(), h = crop.height();
    EXPECT_TRUE(reddish(crop.pixelColor(w / 4, h / 4)));
    EXPECT_TRUE(bluish(crop.pixelColor(3 * w / 4, h / 4)));
    EXPECT_TRUE(greenish(crop.pixelColor(w / 4, 3 * h / 4)));
    EXPECT_TRUE(yellowish(crop.pixelColor(3 * w / 4, 3 * h / 4)));
    const int blueFrom = firstWhere(0, w, [&](int x) { return bluish(crop.pixelColor(x, h / 4)); });
    const int greenFrom = firstWhere(0, h, [&](int y) { return greenish(crop.pixelColor(w / 4, y)); });
    EXPECT_NEAR(blueFrom, qRound(100 * ratio), 3);
    EXPECT_NEAR(greenFrom, qRound(60 * ratio), 3);

    // Again with the shortcut. The user turns to another window meanwhile and
    // the shortcut brings the same overlay back.
    pressShortcut();
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk.phase() == Phase::Selecting; }, 15s));
    overlay = captureAsk.overlay().window();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(processEventsUntil([&] { return platform::activeWindow() == overlay->winId(); }, 10s));
    const QString secondId = captureAsk.requestId();
    EXPECT_NE(secondId, captureId) << "a new capture, a new message";
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(otherWindow)}));
    ASSERT_TRUE(processEventsUntil([&] { return platform::activeWindow() == WId(otherWindow); }, 10s));
    pressShortcut();
    ASSERT_TRUE(processEventsUntil([&] { return platform::activeWindow() == overlay->winId(); }, 10s))
        << "the shortcut brings the overlay to the front";
    EXPECT_EQ(captureAsk.overlay().window(), overlay);
    EXPECT_EQ(captureAsk.requestId(), secondId);

    // Escape drops the screenshot; a second Escape ends the overlay, and the
    // window that had the keyboard when it opened has it again (not the one
    // the user turned to meanwhile).
    ASSERT_TRUE(holdKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk.overlayTextOnly(); }, 10s));
    EXPECT_EQ(captureAsk.phase(), Phase::Selecting);
    ASSERT_TRUE(holdKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(processEventsUntil([&] { return captureAsk.phase() == Phase::Idle; }, 10s));
    EXPECT_FALSE(captureAsk.overlay().window());
    EXPECT_TRUE(processEventsUntil([&] { return platform::activeWindow() == WId(pictureWindow); }, 10s))
        << "focus returns to the window that had it";
    EXPECT_EQ(server.requestsTo("/menubarAssistantMessage").size(), 1u) << "Escape sends nothing";

    // A send from the overlay that the service refuses, or that cannot reach
    // it: the overlay has closed, so the desktop's notification tells of it.
    NotificationDaemon daemon;
    const bool ownDaemon = daemon.serve();
    for (const int failure : {1, 2}) {
        SCOPED_TRACE(failure == 1 ? "refused" : "unreachable");
        serviceFails = failure;
        const qsizetype notified = daemon.calls.size();
        const size_t posted = server.requestsTo("/menubarAssistantMessage").size();
        pressShortcut();
        ASSERT_TRUE(processEventsUntil([&] { return captureAsk.phase() == Phase::Selecting; }, 15s));
        ASSERT_TRUE(
            processEventsUntil([&] { return platform::activeWindow() == captureAsk.overlay().window()->winId(); }, 10s));
        ASSERT_TRUE(holdKeys(QStringLiteral("Escape")));  // the text alone
        ASSERT_TRUE(processEventsUntil([&] { return captureAsk.overlayTextOnly(); }, 10s));
        ASSERT_TRUE(captureAsk.selectionView());
        ASSERT_TRUE(processEventsUntil([&] { return captureAsk.selectionView()->commentField()->hasFocus(); }, 5s));
        ASSERT_TRUE(typeAsPerson(QStringLiteral("Still there?")));
        QLineEdit* field = captureAsk.selectionView()->commentField();
        ASSERT_TRUE(processEventsUntil([&] { return field->text() == "Still there?"; }, 10s))
            << field->text().toStdString();
        EXPECT_EQ(captureAsk.selectionView()->draft(), "Still there?");
        ASSERT_TRUE(holdKeys(QStringLiteral("Return")));
        EXPECT_FALSE(captureAsk.overlay().window());
        ASSERT_TRUE(processEventsUntil(
            [&] { return server.requestsTo("/menubarAssistantMessage").size() > posted && captureAsk.deliveryFailed(); },
            30s));
        if (ownDaemon) {
            ASSERT_TRUE(processEventsUntil([&] { return daemon.calls.size() > notified; }, 30s))
                << "a notification tells of it";
            EXPECT_EQ(daemon.calls.size(), notified + 1) << "once";
            EXPECT_EQ(daemon.calls.back().value(3).toString(), "Your message to Tavi was not sent");
            EXPECT_FALSE(daemon.calls.back().value(4).toString().isEmpty()) << "with the reason";
        }
    }
}

}  // namespace
}  // namespace tz::test

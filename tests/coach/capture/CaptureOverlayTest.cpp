/*
 * Drives the capture overlay on a real X display, with xdotool for the pointer and helper
 * functions for the keys. The fixture needs a window manager and gives the keyboard to an xev
 * window, so that a test can see the overlay take the focus and hand it back. Tests then present a
 * CaptureSelectionView through the controller and wait for each effect, since input and focus
 * changes arrive asynchronously. The last test shows a view without the controller and calls its
 * methods directly. The views work on a composer that the test owns and that has to outlive them.
 */
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/SwitchRecorder.h"
#include "coach/capture/CaptureOverlayWindowController.h"
#include "coach/capture/CaptureSelectionView.h"

#include "platform/WindowHints.h"

#include "support/PersonKeys.h"
#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/Services.h"

#include "WindowManagerSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <chrono>

namespace tz::test {
namespace {

using namespace std::chrono_literals;


// The condition is never true, so this waits out the whole time. It serves where nothing can be
// awaited, such as showing that something did not happen.
void settle(int ms = 150) {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

bool xdotool(const QStringList& args, QByteArray* output = nullptr) {
    return runProgram(QStringLiteral("xdotool"), args, 10000, output);
}

// The shared composer of a signed-out user: dictation is refused with its text.
struct Composer {
    // Declared before composer, which is built on a reference to it: members are made in this
    // order and destroyed in reverse.
    SwitchRecorder recorder;
    AskTaviComposer composer{recorder, AskTaviComposer::Services{
                                           [] { return false; },
                                           []() -> QCoro::Task<bool> { co_return false; },
                                           [] {},
                                           [](QString, int, std::stop_token) -> QCoro::Task<TranscribeResponse> {
                                               co_return TranscribeResponse{};
                                           },
                                       }};
};

// A still of a desktop to freeze: a window with a chart and some text.
QImage frozenDesktop(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(0x3A, 0x6E, 0xA5));
    sky.setColorAt(1, QColor(0x8E, 0x5C, 0xA8));
    p.fillRect(image.rect(), sky);
    // The window is inset by 160 at the sides and 110 at the top and bottom, so a 1280 x 800 still
    // gets one of 960 x 580. Its contents have fixed offsets and don't scale with the size.
    const QRect window(160, 110, size.width() - 320, size.height() - 220);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF7, 0xF7, 0xF9));
    p.drawRoundedRect(window, 10, 10);
    p.setBrush(QColor(0xE4, 0xE6, 0xEB));
    p.drawRoundedRect(QRect(window.x(), window.y(), window.width(), 34), 10, 10);
    const QColor bars[] = {QColor(0x4C, 0x8B, 0xF5), QColor(0x34, 0xC7, 0x59), QColor(0xFF, 0x9F, 0x0A)};
    for (int i = 0; i < 9; ++i) {
        // Gives uneven but repeatable heights: bar 1 is 93 high, bar 4 is 252, and bar 5 wraps
        // round to 85. Subtracting h from a common base line makes the bars stand on the same
        // level.
        const int h = 40 + (i * 53) % 220;
        p.setBrush(bars[i % 3]);
        p.drawRect(window.x() + 60 + i * 48, window.y() + 330 - h, 32, h);
    }
    p.setPen(QColor(0x33, 0x33, 0x38));
    p.setFont(QFont(QStringLiteral("Roboto"), 16, QFont::Bold));
    p.drawText(window.x() + 60, window.y() + 70, QStringLiteral("Quarterly signups"));
    p.setFont(QFont(QStringLiteral("Roboto"), 11));
    for (int line = 0; line < 8; ++line)
        p.drawText(window.x() + 560, window.y() + 110 + line * 26,
                   QStringLiteral("Region %1 grew by %2 % over the quarter").arg(line + 1).arg(3 + line * 2));
    return image;
}

class CaptureOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        for (const char* tool : {"xdotool", "xev", "openbox", "xprop"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
        // A window manager of our own for these tests, unless one runs already.
        if (!wm) wm = new WindowManagerSession;
        // The session is static and stays up between tests. A failed assertion in SetUp keeps the
        // test body from running.
        ASSERT_TRUE(wm->ensure());
        // Another application's window has the keyboard before the overlay opens.
        other.start(QStringLiteral("xev"), {QStringLiteral("-name"), QStringLiteral("tz-capture-other"),
                                            QStringLiteral("-geometry"), QStringLiteral("320x200+40+40")});
        ASSERT_TRUE(other.waitForStarted());
        QByteArray id;
        // A started process need not have a window yet; --sync makes the search wait until one
        // with this name exists.
        ASSERT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                             QStringLiteral("tz-capture-other")},
                            &id));
        // The search prints one id per line and the last is taken. Output that is no number
        // becomes 0, which the next check catches.
        otherWindow = id.trimmed().split('\n').last().toULongLong();
        ASSERT_NE(otherWindow, 0u);
        ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(otherWindow)}));
        // Confirms the focus through the same call the tests use later. Without it the overlay
        // could open before xev is active, and there would be no known window to return to.
        ASSERT_TRUE(processEventsUntil([this] { return platform::activeWindow() == WId(otherWindow); }, 10s));
    }
    // Runs after failed tests as well, and after tests that closed the overlay themselves, so
    // dismiss has to cope with having nothing open. The overlay goes before xev does.
    void TearDown() override {
        controller.dismiss(false);
        settle();
        stopProcess(other);
    }
    // Clearing the pointer lets SetUp create a new session if the suite is run again in the same
    // process.
    static void TearDownTestSuite() {
        delete wm;
        wm = nullptr;
    }

    // Grabs the whole screen instead of rendering the widget, so the picture shows what the window
    // manager and X server really display. The pause gives the last changes time to be painted.
    static void saveScreen(const QString& name) {
        settle(300);
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_TRUE(shot.save(screenshotPath(name)));
    }

    static inline WindowManagerSession* wm = nullptr;
    QProcess other;
    qulonglong otherWindow = 0;
    // Stands before controller and is therefore destroyed after it, because the presented views
    // were built on this composer.
    Composer shared;
    CaptureOverlayWindowController controller;
};

TEST_F(CaptureOverlayTest, SelectsAnAreaTakesTheKeyboardAndGivesItBackOnEscape) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // The still has twice the screen's size, as on a high-density display, so a mix-up of image
    // pixels and view points would show in the checks below. The test doesn't delete the view, and
    // doesn't touch it after the second Escape.
    auto* view = new CaptureSelectionView(frozenDesktop(screen->geometry().size() * 2), shared.composer);
    int escapes = 0;
    controller.present(screen, view, [&] {
        // As the manager does: the first Escape drops the screenshot, the second closes.
        if (++escapes == 1)
            view->setTextOnly(true);
        else
            controller.dismiss(true);
    });
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    // The window manager grants activation some time after present returns, so the state has to be
    // awaited.
    ASSERT_TRUE(processEventsUntil([&] { return platform::activeWindow() == window->winId(); }, 10s))
        << "the overlay takes the keyboard";
    EXPECT_EQ(window->geometry(), screen->geometry());
    QByteArray state;
    // Reads the property from the X server, which tells what is in force there and not merely
    // which flags were set on the widget.
    ASSERT_TRUE(runProgram(QStringLiteral("xprop"),
                           {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_STATE")},
                           3000, &state));
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE")) << state.toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_FULLSCREEN")) << state.toStdString();
    saveScreen(QStringLiteral("capture-overlay-empty.png"));

    // A drag with the real pointer selects an area; the card shows with the field focused.
    ASSERT_TRUE(xdotool({"mousemove", "300", "200", "mousedown", "1", "mousemove", "420", "280", "mousemove", "700",
                         "450", "mouseup", "1"}));
    ASSERT_TRUE(processEventsUntil([&] { return view->model().mode() == CaptureSelectionModel::Mode::Placed; }, 10s));
    // The press at (300, 200) and the last move to (700, 450) span 400 x 250. The point in between
    // leaves no trace.
    EXPECT_EQ(view->model().selection(), QRectF(300, 200, 400, 250));
    ASSERT_TRUE(processEventsUntil([&] { return view->commentField()->hasFocus(); }, 5s));
    EXPECT_TRUE(view->card()->isVisible());

    ASSERT_TRUE(typeAsPerson(QStringLiteral("What does this chart show?")));
    ASSERT_TRUE(processEventsUntil([&] { return view->commentField()->text() == "What does this chart show?"; }, 10s))
        << view->commentField()->text().toStdString();
    EXPECT_EQ(view->draft(), "What does this chart show?");
    saveScreen(QStringLiteral("capture-overlay-selection.png"));

    std::optional<QRectF> sentRect;
    QString sentComment;
    // The size sent along is that of the screen in points, not of the doubled still, so the
    // receiver can relate the rectangle to the image.
    QObject::connect(view, &CaptureSelectionView::sendRequested, view,
                     [&](const QString& comment, const std::optional<QRectF>& rect, const QSizeF& size) {
                         sentComment = comment;
                         sentRect = rect;
                         EXPECT_EQ(size, QSizeF(screen->geometry().size()));
                     });
    ASSERT_TRUE(holdKeys(QStringLiteral("Return")));
    ASSERT_TRUE(processEventsUntil([&] { return !sentComment.isEmpty(); }, 10s));
    EXPECT_EQ(sentRect, QRectF(300, 200, 400, 250));

    // Escape goes to the owner and never to the field.
    ASSERT_TRUE(holdKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(processEventsUntil([&] { return escapes == 1; }, 10s));
    // The next check is that the text did not change, so a stray key first gets time to reach the
    // field.
    settle();
    // Neither sending nor the first Escape clears the draft; only the selection is gone.
    EXPECT_EQ(view->draft(), "What does this chart show?");
    EXPECT_TRUE(view->textOnly());
    EXPECT_FALSE(view->model().hasSelection());
    saveScreen(QStringLiteral("capture-overlay-text-only.png"));

    // The wait below looks for a comment, and the one from the first send would end it at once.
    // sentRect keeps its old rectangle, so finding it empty later proves that the second signal
    // carried none.
    sentComment.clear();
    ASSERT_TRUE(holdKeys(QStringLiteral("Return")));
    ASSERT_TRUE(processEventsUntil([&] { return !sentComment.isEmpty(); }, 10s));
    EXPECT_FALSE(sentRect) << "a text-only question goes without a screenshot";

    // The second Escape closes the overlay and the other application has the keyboard again.
    ASSERT_TRUE(holdKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(processEventsUntil([&] { return escapes == 2; }, 10s));
    EXPECT_FALSE(controller.window());
    EXPECT_TRUE(processEventsUntil([&] { return platform::activeWindow() == WId(otherWindow); }, 10s))
        << "focus returns to the window that had it";
}

TEST_F(CaptureOverlayTest, PresentingAgainLeavesOneOverlay) {
    QScreen* screen = QGuiApplication::primaryScreen();
    controller.present(screen, new CaptureSelectionView(frozenDesktop(screen->size()), shared.composer), [] {});
    // QPointer turns null when the widget is destroyed, which lets the test ask about it without
    // touching freed memory.
    QPointer<QWidget> first = controller.window();
    controller.present(screen, new CaptureSelectionView(frozenDesktop(screen->size()), shared.composer), [] {});
    settle();
    // deleteLater() only posts an event, and processing events outside a running loop can leave it
    // waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // what the app's event loop does
    EXPECT_TRUE(first.isNull()) << "the first overlay is released";
    int overlays = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == QStringLiteral("Tavi Capture")) ++overlays;
    // Hidden windows and those with other titles are left out, so a first overlay that was still
    // on screen would make this 2.
    EXPECT_EQ(overlays, 1);
    controller.dismiss(false);
    settle();
    EXPECT_FALSE(controller.window());
}

TEST(CaptureSelectionView, TheCardGatesSendingAndShowsErrorsAndModeTexts) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
    // Declared before the view, so it is destroyed after it.
    Composer shared;
    AskTaviComposer& composer = shared.composer;
    CaptureSelectionView view(frozenDesktop({1280, 800}), composer);
    view.resize(1280, 800);
    view.show();
    int sends = 0, cancels = 0, textOnlyRequests = 0;
    QObject::connect(&view, &CaptureSelectionView::sendRequested, &view, [&] { ++sends; });
    QObject::connect(&view, &CaptureSelectionView::cancelRequested, &view, [&] { ++cancels; });
    QObject::connect(&view, &CaptureSelectionView::textOnlyRequested, &view, [&] { ++textOnlyRequests; });
    settle();
    EXPECT_FALSE(view.card()->isVisible()) << "no card without a selection in image mode";

    // Finds a button by its exact text, or gives null. The cast is needed because both returns of
    // the lambda must have the same type.
    auto button = [&](const QString& text) {
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    // isVisible is false when a parent is hidden, so a label inside a hidden card doesn't count.
    auto labelShowing = [&](const QString& text) {
        for (auto* l : view.findChildren<QLabel*>())
            if (l->text() == text && l->isVisible()) return true;
        return false;
    };
    ASSERT_TRUE(button("Ask without screenshot"));
    button("Ask without screenshot")->click();
    // The click only raises a request; the test then plays the owner's part by calling setTextOnly
    // itself.
    EXPECT_EQ(textOnlyRequests, 1);

    view.setTextOnly(true);
    settle();
    EXPECT_TRUE(view.card()->isVisible());
    // With a card 420 wide, x is (1280 - 420) / 2 = 430, and y is 0.3 * 800 = 240.
    EXPECT_EQ(view.card()->pos(), QPoint(430, 240)) << "centred at 30 % of the height";
    EXPECT_TRUE(labelShowing("Ask Tavi"));
    EXPECT_TRUE(labelShowing("Enter to send · Esc to cancel"));

    // A draft of blanks counts as empty for sending.
    composer.setDraft("   ");
    EXPECT_FALSE(view.sendButton()->isEnabled());
    composer.setDraft("What is this?");
    EXPECT_EQ(view.commentField()->text(), "What is this?") << "the field shows the shared draft";
    EXPECT_TRUE(view.sendButton()->isEnabled());
    shared.recorder.set(true);
    EXPECT_FALSE(view.sendButton()->isEnabled());
    EXPECT_TRUE(view.commentField()->isEnabled()) << "the field stays editable while recording";
    // This call doesn't pass through the disabled button, so sendNow has to check the recording
    // itself.
    view.sendNow();
    EXPECT_EQ(sends, 0) << "nothing is sent while a dictation is recorded";
    shared.recorder.set(false);
    view.sendNow();
    EXPECT_EQ(sends, 1);
    view.setSelecting(false);
    view.sendNow();
    EXPECT_EQ(sends, 1) << "nothing is sent once the overlay stops selecting";

    composer.beginRecording();  // refused: nobody is signed in
    // The dictation notice and the capture error are set from different places, and both must be
    // readable together.
    view.setCaptureError(QStringLiteral("Could not prepare the screenshot. Adjust the selection and try again."));
    settle();
    EXPECT_TRUE(labelShowing(AskTaviComposer::kNeedsAccount));
    EXPECT_TRUE(labelShowing("Could not prepare the screenshot. Adjust the selection and try again."));
    composer.clearDraft();
    view.setCaptureError(std::nullopt);
    settle();
    EXPECT_FALSE(labelShowing(AskTaviComposer::kNeedsAccount));
    EXPECT_EQ(view.commentField()->text(), "");

    // Cancel drops a dictation in progress before the overlay is asked to close.
    shared.recorder.set(true);
    ASSERT_TRUE(button("Cancel"));
    // Selecting has been off since the sending checks, so this also shows that Cancel still works
    // when sending does not.
    button("Cancel")->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(shared.recorder.recording);
}

}  // namespace
}  // namespace tz::test

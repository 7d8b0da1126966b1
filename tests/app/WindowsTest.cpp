/*
 * Drives the tray icon, its popup, the settings window, content-based window sizing and the theme
 * against a running Qt application, mostly on an X11 display. A typical test builds an AppState,
 * hands it to a page or window, lets the event loop run, then compares geometry, palettes or
 * grabbed pixels. The settings controller, the theme's dark override and the application palette
 * outlive a single test, so the tests that change them put them back or close the window before
 * they end. Pages refer to a state local to the test, which is why the settings window is closed
 * and events are run while that state still exists.
 */
#include "X11Helpers.h"
#include "AppFixture.h"

#include "app/AppState.h"
#include "popover/settings/PermissionsSettingsView.h"
#include "app/MenuBarIcon.h"
#include "app/MenuBarWindowSizing.h"
#include "app/SettingsWindowController.h"
#include "app/TrayItem.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "core/UserDefaults.h"
#include "popover/PopoverShell.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace tz;
using tz::app::AppState;
using tz::app::SettingsSection;
using tz::app::SettingsWindowController;

namespace {
using tz::test::screenshotPath;

// The predicate never holds, so events are processed for the whole time given. Meant for changes
// that offer no condition to wait for, such as painting or a window manager's answer; a plain
// sleep would leave those events unhandled.
void settle(int ms = 200) {
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// Reads the screen itself rather than a widget, so the result shows what the tray host has
// painted, not what the app believes it handed over.
QImage grabScreenArea(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

class WindowsTest : public tz::test::AppFixture {
protected:
    // The icon source is set before a test body creates its TrayItem, so the tray's picture and
    // the expected MenuBarIcon::image() are built from the same source.
    void SetUp() override {
        AppFixture::SetUp();
        app::MenuBarIcon::setSourceForTesting(appIcon());
    }
};
}  // namespace

TEST_F(WindowsTest, TrayIconShowsFollowsTheStateAndOpensItsWindowAtTheIcon) {
    // A display alone is not enough here: without a tray host the icon is never embedded, and the
    // click further down would have nothing to hit.
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay() && QSystemTrayIcon::isSystemTrayAvailable(), "A tray host");
    AppState state(AppState::Services{});
    app::TrayItem tray(state);
    int quits = 0;
    tray.onQuit = [&] { ++quits; };
    auto* content = new popover::PopoverShell(state, false);
    // Has to come after tray.onQuit is set, since the handler is taken from it; the shell's button
    // and the tray then raise the same counter.
    content->onQuit = tray.onQuit;
    tray.setContent(content);
    tray.show();
    ASSERT_TRUE(tray.usesTray());
    ASSERT_TRUE(tray.trayIcon()->isVisible());
    EXPECT_EQ(tray.toolTip(), "Tavi Zorvik");
    EXPECT_EQ(tray.trayIcon()->toolTip(), "Tavi Zorvik");
    // Embedding happens in another process and takes time. The geometry is used below for the
    // grabs and the click, so nothing may go on until it is valid.
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return tray.trayIcon()->geometry().isValid(); }))
        << "the tray host embeds the icon";
    // A valid geometry does not mean the host has painted yet; the idle picture grabbed next is
    // the reference for the later comparison.
    settle(500);
    const QRect iconArea = tray.trayIcon()->geometry();
    const QImage idleOnScreen = grabScreenArea(iconArea);
    EXPECT_EQ(tray.image(), app::MenuBarIcon::image(app::MenuBarIcon::Badge::none(), false));

    // A recording puts the orange dot on the icon, in the tray itself.
    state.setRecording(app::RecordingState::recording(QDateTime::currentDateTimeUtc(), true));
    // No events run between the state change and this check, so the tray must update its picture
    // within setRecording() itself.
    EXPECT_EQ(tray.image(), app::MenuBarIcon::image(app::MenuBarIcon::Badge::recording(), false));
    settle(500);
    const QImage recordingOnScreen = grabScreenArea(iconArea);
    // Both grabs cover the same rectangle, so the comparison relies on the icon keeping its place
    // in the tray between them.
    EXPECT_NE(idleOnScreen, recordingOnScreen) << "the tray host shows the new picture";
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("screen-tray-recording.png"));
    // The recording is still running here: the setting alone removes the dot, and taking it back
    // restores the indicator.
    state.setHideRecordingIndicator(true);
    EXPECT_EQ(tray.image(), app::MenuBarIcon::image(app::MenuBarIcon::Badge::none(), false));
    state.setHideRecordingIndicator(false);

    // A click on the icon opens the window just below it.
    const QPoint click = iconArea.center();
    // The click goes through the X server and the tray host, so the whole way from the pointer to
    // the opened window is exercised, not just a slot of the tray item.
    ASSERT_TRUE(tz::test::xdotool({"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"}));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return tray.window() && tray.window()->isVisible(); }));
    settle(300);
    const QRect frame = tray.window()->frameGeometry();
    // QRect::bottom() is top + height - 1. For an icon at y 0 that is 24 high, bottom is 23, so
    // the window's top may lie from 23 to 63.
    EXPECT_GE(frame.top(), iconArea.bottom());
    EXPECT_LE(frame.top(), iconArea.bottom() + 40);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(frame));
    EXPECT_EQ(tray.window()->windowType(), Qt::Popup) << "no taskbar entry";
    EXPECT_EQ(tray.window()->width(), popover::PopoverShell::kWidth);
    tray.window()->grab().save(screenshotPath("tray-window.png"));
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("screen-tray-window.png"));

    // The shell's Quit asks the app to quit.
    auto buttons = content->findChildren<QPushButton*>();
    auto quit = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->text() == "Quit"; });
    // Checked before the iterator is dereferenced; a shell without such a button ends the test
    // here instead of crashing it.
    ASSERT_NE(quit, buttons.end());
    (*quit)->click();
    EXPECT_EQ(quits, 1);
    tray.closeWindow();
    // closeWindow() hides the window but leaves the object in place, so window() can still be
    // asked.
    EXPECT_FALSE(tray.window()->isVisible());
}

TEST_F(WindowsTest, WithoutATrayASmallNormalWindowStandsInAndClosingItQuits) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    AppState state(AppState::Services{});
    app::TrayItem tray(state);
    int quits = 0;
    tray.onQuit = [&] { ++quits; };
    // The shell gets no onQuit of its own, so the count below can only come from closing the tray
    // item's window.
    tray.setContent(new popover::PopoverShell(state, false));
    tray.show(false);
    EXPECT_FALSE(tray.usesTray());
    EXPECT_EQ(tray.trayIcon(), nullptr);
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return tray.window()->isVisible(); }));
    EXPECT_EQ(tray.window()->windowType(), Qt::Window);
    EXPECT_EQ(tray.window()->windowTitle(), "Tavi Zorvik");
    tray.window()->close();
    // Read right after close() without running events: the quit is reported during the close, and
    // exactly once.
    EXPECT_EQ(quits, 1);
}

TEST_F(WindowsTest, SettingsWindowOpensOnTheAskedTabAndRemembersIt) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    AppState state(AppState::Services{});
    auto& controller = SettingsWindowController::shared();
    // The factory holds a reference to this test's state, while the controller is shared and
    // outlives it. Each test that uses the controller therefore sets its own factory before
    // calling show().
    controller.setContentFactory([&](SettingsSection tab) { return new popover::PopoverShell(state, true, tab); });
    // Gives -1 when there is no page or no tab widget, so a missing page fails the comparison
    // instead of crashing. The index is compared with the section's enum value, so tabs must stand
    // in the enum's order.
    auto currentTab = [&] {
        auto* tabs = controller.content() ? controller.content()->findChild<QTabWidget*>() : nullptr;
        return tabs ? tabs->currentIndex() : -1;
    };

    controller.show();
    ASSERT_NE(controller.window(), nullptr);
    QWidget* window = controller.window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tavi Settings");
    EXPECT_EQ(window->minimumSize(), QSize(520, 480));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Holds only if no tab has been remembered before this point, since show() without a section
    // falls back on the last one asked for.
    EXPECT_EQ(currentTab(), int(SettingsSection::General));

    // The user switches tabs; the gear keeps the window as it is.
    controller.content()->findChild<QTabWidget*>()->setCurrentIndex(int(SettingsSection::Meetings));
    // The address tells reuse from rebuilding: the same pointer after show() means the page, with
    // the tab the user chose, was left alone.
    QWidget* page = controller.content();
    controller.show();
    EXPECT_EQ(controller.content(), page);
    EXPECT_EQ(currentTab(), int(SettingsSection::Meetings));

    // A tab asked for while open: a fresh page on that tab.
    controller.show(SettingsSection::Permissions);
    // Only the addresses are compared; the old page may already be deleted and must not be
    // dereferenced.
    EXPECT_NE(controller.content(), page);
    EXPECT_EQ(currentTab(), int(SettingsSection::Permissions));
    settle(1300);  // one permission refresh
    window->grab().save(screenshotPath("settings-window.png"));

    // Closed and reopened without a tab: the tab last asked for, at the same place.
    window->resize(600, 500);
    settle();
    // Read back after settling rather than taken as 600 x 500, because a window manager may adjust
    // the size that was asked for.
    const QSize size = window->size();
    window->close();
    settle();
    // Once the close has been processed the controller no longer has a window, so the local
    // pointer must not be used any more; the lines below ask the controller again.
    EXPECT_EQ(controller.window(), nullptr);
    controller.show();
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_EQ(currentTab(), int(SettingsSection::Permissions));
    EXPECT_EQ(controller.window()->size(), size);
    // Closed and settled while the state is still alive, because the page was built on a reference
    // to it.
    controller.window()->close();
    settle();
}

TEST_F(WindowsTest, TheWindowFollowsItsContentWithOneFitPerPass) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    // With no margins the window and its content have equal sizes, which the size comparison below
    // depends on.
    layout->setContentsMargins(0, 0, 0, 0);
    // By default a layout imposes its minimum size on a top-level window. Switching that off
    // leaves the sizing object as the one that decides the window's size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* label = new QLabel("one");
    column->addWidget(label);
    layout->addWidget(content);
    auto* sizing = new app::MenuBarWindowSizing(&window, content);
    window.move(100, 100);
    window.show();
    settle();
    const QPoint topLeft = window.pos();
    // Showing the window may already have caused a fit, so the test counts from here instead of
    // from zero.
    const int resizesBefore = sizing->resizes();
    for (int i = 0; i < 5; ++i) {
        auto* more = new QLabel(QString("line %1").arg(i));
        // The minimum height makes each label enlarge the content's size hint. All five are added
        // before events run again, so they should end in a single fit.
        more->setMinimumHeight(40);
        column->addWidget(more);
    }
    settle();
    EXPECT_EQ(sizing->resizes() - resizesBefore, 1) << "several changes in one pass give one resize";
    EXPECT_EQ(window.size(), content->sizeHint());
    EXPECT_EQ(window.pos(), topLeft) << "the window grows downward from its top-left corner";

    // Content taller than the screen: the window takes the screen's height and no more, and stays on it.
    auto* huge = new QLabel("huge");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Asks for 100 px more than the screen offers: with 1040 px available the label alone wants
    // 1140, and the window must stop at 1040.
    huge->setMinimumHeight(area.height() + 100);
    column->addWidget(huge);
    settle();
    EXPECT_EQ(window.height(), area.height());
    // The window stood at y 100, so at the full available height it must also have moved up to
    // fit.
    EXPECT_TRUE(area.contains(window.frameGeometry()));
    // Within bounds set for it, below a tray icon: their height and their top.
    sizing->setBounds(QRect(area.left(), area.top() + 30, area.width(), area.height() - 30));
    // A direct call fits at once, so the result is read without settling. With an available area
    // from y 0 and 1040 high, the bounds start at 30 and the window becomes 1010 high.
    sizing->fitWindowToContent();
    EXPECT_EQ(window.height(), area.height() - 30);
    EXPECT_EQ(window.pos().y(), area.top() + 30);
}

TEST_F(WindowsTest, TheWindowTakesTheHeightOfWrappedTextAtItsWidth) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto* content = new QWidget;
    // Fixes the width at which the text wraps, so one exact height can be expected.
    content->setFixedWidth(360);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* wrapped = new QLabel(QString("A caption that wraps onto several lines of the window. ").repeated(6));
    // A word-wrapping QLabel picks a width of its own for its size hint, so the hint's height need
    // not suit 360 px; the fit has to use the height for the actual width.
    wrapped->setWordWrap(true);
    column->addWidget(wrapped);
    layout->addWidget(content);
    auto* sizing = new app::MenuBarWindowSizing(&window, content);
    window.show();
    settle();
    sizing->fitWindowToContent();
    settle();
    // No blank band under the text: the window is as tall as the text at 360 px.
    EXPECT_EQ(window.height(), wrapped->heightForWidth(360));
    // The label fills exactly the height its text needs, so no spare room is hidden inside the
    // window either.
    EXPECT_EQ(wrapped->height(), wrapped->heightForWidth(wrapped->width()));
}

TEST(Theme, PaletteFontsAndComponents) {
    using namespace platform;
    EXPECT_EQ(TaviTheme::color(0xFFFFFF, 0).light, QColor(255, 255, 255));
    // Checks the order of the channels: 0x00, 0x7F and 0xFF become red 0, green 127 and blue 255.
    EXPECT_EQ(TaviTheme::color(0x007FFF, 0).light, QColor(0, 127, 255));
    // current() follows this override instead of the desktop, so the expected colours do not
    // depend on the machine running the test.
    TaviTheme::setDarkOverrideForTesting(true);
    EXPECT_EQ(TaviTheme::blueWash().current(), QColor(0x1C, 0x31, 0x4B));
    EXPECT_EQ(TaviTheme::blueBorder().current(), QColor(0x34, 0x57, 0x80));
    TaviTheme::setDarkOverrideForTesting(false);
    EXPECT_EQ(TaviTheme::border().current(), QColor(0xD8, 0xE3, 0xED));
    // Clears the override. Left set, it would keep isDark() from following the application
    // palette, which a later test switches.
    TaviTheme::setDarkOverrideForTesting(std::nullopt);

    // Sizes are device-independent pixels, fonts included.
    const QFont medium = TaviTheme::font(13, QFont::Medium);
    EXPECT_EQ(medium.pixelSize(), 13);
    // QFont holds what was asked for, QFontInfo what the system really uses; both have to be 13
    // px.
    EXPECT_EQ(QFontInfo(medium).pixelSize(), 13);
    if (QFile::exists(TaviTheme::fontsFolder() + "/Roboto-Medium.ttf")) {
        EXPECT_EQ(QFontInfo(medium).family(), "Roboto");
        // The returned weight can differ from the one asked for: DemiBold comes back as Bold, and
        // Black as Normal. Checked only where the font file is present.
        EXPECT_EQ(TaviTheme::font(11, QFont::DemiBold).weight(), QFont::Bold);
        EXPECT_EQ(TaviTheme::font(11, QFont::Black).weight(), QFont::Normal);
    }

    TaviAvatar avatar(40);
    // For a size of 40 the radius is 0.28 of it, 11.2, and the symbol 0.48 of it, 19.2.
    EXPECT_DOUBLE_EQ(avatar.cornerRadius(), 11.2);
    EXPECT_DOUBLE_EQ(avatar.fallbackSymbolSize(), 19.2);

    // Primary and the sized secondary buttons are equally high; the secondary is smaller.
    QWidget root;
    taviAppearance(&root);
    auto* primary = new QPushButton("Send", &root);
    auto* sized = new QPushButton("Dictate", &root);
    auto* secondary = new QPushButton("Cancel", &root);
    setButtonStyle(primary, TaviButtonStyle::Primary);
    setButtonStyle(sized, TaviButtonStyle::PrimarySizedSecondary);
    EXPECT_EQ(primary->sizeHint().height(), sized->sizeHint().height());
    EXPECT_LT(secondary->sizeHint().height(), primary->sizeHint().height());
    // This button was given no style of its own; it has the appearance only through its parent.
    EXPECT_TRUE(hasTaviAppearance(secondary));
    EXPECT_EQ(root.font().pixelSize(), 13);
}

namespace {
// Makes the desktop's palette light or dark, as a switch of the desktop's appearance does.
void setDesktopDark(bool dark) {
    // Starts from the style's standard palette, so calling this with false undoes an earlier dark
    // switch without having to remember the old palette.
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Base, QColor(0x18, 0x18, 0x1c));
    }
    QApplication::setPalette(palette);
}

// A pixel counts when red, green and blue each differ by at most the tolerance: with 8, a channel
// of 100 accepts 92 to 108. The area's edges are included and it must lie inside the image,
// because a pixel outside reads as an invalid colour with all channels 0 and would count as black.
int countNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 24) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= tolerance && std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                ++n;
        }
    return n;
}
}  // namespace

TEST(Theme, ButtonStylesApplyOutsideAThemedTree) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    QWidget themed;
    taviAppearance(&themed);
    auto* inside = new QPushButton("Send", &themed);
    setButtonStyle(inside, TaviButtonStyle::Primary);

    QWidget plain;  // no appearance anywhere above
    auto* outside = new QPushButton("Send", &plain);
    setButtonStyle(outside, TaviButtonStyle::Primary);
    // No layout sizes this button, so it takes its own hint before it is grabbed.
    outside->resize(outside->sizeHint());
    EXPECT_EQ(outside->sizeHint(), inside->sizeHint());
    EXPECT_EQ(outside->font().pixelSize(), 13);
    const QImage image = outside->grab().toImage();
    const QColor accent = TaviTheme::accentFill().resolve(TaviTheme::isDark());
    // Sampled in the middle of the width, 2 px below the top edge, where the caption does not
    // reach and the bare fill shows.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 2), accent) << "the primary fill, not a default button";

    // A button without a style of its own outside a themed tree stays a plain button.
    auto* other = new QPushButton("Other", &plain);
    // Styling one button must not reach its sibling under the same plain parent; equal heights
    // would mean that it did.
    EXPECT_NE(other->sizeHint().height(), inside->sizeHint().height());
}

TEST(Theme, TheHeadingCutsItsSubtitleAfterTwoLinesAndTintsItsIcon) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    QWidget root;
    taviAppearance(&root);
    root.resize(360, 140);
    auto* layout = new QVBoxLayout(&root);
    QPixmap symbol(32, 32);
    // A solid square leaves no transparent parts, so the accent pixels counted below measure the
    // drawn size of the icon.
    symbol.fill(Qt::black);
    const QString longText = QString("A subtitle that goes on and on about what the panel does. ").repeated(4);
    auto* heading = new TaviWindowHeading("Write with Tavi", longText, QIcon(symbol), &root);
    layout->addWidget(heading);
    layout->addStretch(1);
    root.show();
    settle();
    const int lineSpacing = QFontMetrics(heading->subtitleLabel()->font()).lineSpacing();
    EXPECT_EQ(heading->subtitleLabel()->height(), 2 * lineSpacing);
    // At 200 px the text would need more lines than at the heading's width, yet the height asked
    // for stays at two.
    EXPECT_EQ(heading->subtitleLabel()->heightForWidth(200), 2 * lineSpacing);
    EXPECT_EQ(heading->subtitleLabel()->text(), longText) << "the whole text stays readable to assistive tools";
    EXPECT_EQ(QFontInfo(heading->subtitleLabel()->font()).pixelSize(), 11);

    // The icon is drawn in the accent colour, as large as the surrounding 13 px text.
    const QImage image = heading->grab().toImage();
    const QRect iconArea(heading->width() - 40, 0, 40, heading->height());
    const QColor accent = TaviTheme::accent().resolve(TaviTheme::isDark());
    const int accentPixels = countNear(image, iconArea, accent, 8);
    // Accepts 149 to 225 pixels: a 13 px square has 169, less up to 20 at blended edges, and the
    // upper limit is a 15 px square.
    EXPECT_GE(accentPixels, 13 * 13 - 20);
    EXPECT_LE(accentPixels, 15 * 15);
    // The pixmap was black, so any black left in this strip would mean the icon was drawn without
    // its tint.
    EXPECT_EQ(countNear(image, iconArea, Qt::black, 8), 0);
    image.save(screenshotPath("heading.png"));
}

TEST_F(WindowsTest, SwitchingLightAndDarkRecoloursTheOpenSettingsWindow) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    AppState state(AppState::Services{});
    auto& controller = SettingsWindowController::shared();
    controller.setContentFactory([&](SettingsSection tab) { return new popover::PopoverShell(state, true, tab); });
    controller.show(SettingsSection::Permissions);
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    window->resize(SettingsWindowController::kMinWidth, SettingsWindowController::kMinHeight);
    settle(300);

    // At the minimum size every tab title shows whole.
    auto* tabs = controller.content()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i)) continue;  // a section without a tab
        SCOPED_TRACE(bar->tabText(i).toStdString());
        // A tab at least as wide as its title does not need to shorten it, and a tab inside the
        // bar's rectangle is not scrolled out of view.
        EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(i)));
    }
    window->grab().save(screenshotPath("settings-window-min-light.png"));

    auto* view = controller.content()->findChild<popover::PermissionsSettingsView*>();
    ASSERT_NE(view, nullptr);
    // Gathers the distinct text colours of the wrapped labels. Comparing with a set of one colour
    // demands both that such labels exist and that they all agree.
    auto explanationColors = [&] {
        QSet<QRgb> colors;
        for (QLabel* label : view->findChildren<QLabel*>())
            if (label->wordWrap()) colors << label->palette().color(QPalette::WindowText).rgb();
        return colors;
    };
    EXPECT_EQ(explanationColors(), QSet<QRgb>{TaviTheme::secondary().light.rgb()});
    // The page stays open and is not rebuilt, so the colours below must come from widgets reacting
    // to the palette change.
    setDesktopDark(true);
    settle();
    EXPECT_TRUE(TaviTheme::isDark());
    EXPECT_EQ(explanationColors(), QSet<QRgb>{TaviTheme::secondary().dark.rgb()});
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (label->text() == "Microphone") {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), TaviTheme::text().dark);
        }
    }
    // QLabel is a QFrame too, so this search also returns the labels; the frame shape picks out
    // the horizontal dividers.
    for (QFrame* divider : view->findChildren<QFrame*>()) {
        if (divider->frameShape() == QFrame::HLine) {
            EXPECT_EQ(divider->palette().color(QPalette::WindowText), TaviTheme::border().dark);
        }
    }
    window->grab().save(screenshotPath("settings-window-min-dark.png"));
    // Checks the way back to light and also leaves the standard palette for the tests that follow.
    setDesktopDark(false);
    settle();
    EXPECT_EQ(explanationColors(), QSet<QRgb>{TaviTheme::secondary().light.rgb()});
    window->close();
    settle();
}

TEST_F(WindowsTest, TheSettingsWindowKeepsAMoveOrResizeWhileItStaysOpen) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    AppState state(AppState::Services{});
    auto& controller = SettingsWindowController::shared();
    controller.setContentFactory([&](SettingsSection tab) { return new popover::PopoverShell(state, true, tab); });
    controller.show(SettingsSection::General);
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    settle();
    window->move(140, 90);
    window->resize(610, 530);
    // Saved while the window stays open, as a quit now would leave it.
    auto stored = [&] {
        // The saved bytes are decoded by restoring them into a widget that is never shown. Missing
        // or unreadable data gives an empty rectangle, so the wait below simply goes on.
        QWidget probe;
        const auto data = UserDefaults::shared().data("TaviSettingsWindow");
        if (!data || !probe.restoreGeometry(*data)) return QRect();
        return probe.geometry();
    };
    // Saving may lag behind the resize, so the store is polled for up to five seconds until the
    // new size appears.
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return stored().size() == QSize(610, 530); },
                                             std::chrono::seconds(5)));
    // Compared with the window's actual geometry, not with 140, 90, since a window manager may
    // place the window differently from what was asked.
    EXPECT_EQ(stored(), window->geometry());
    window->close();
    settle();
}


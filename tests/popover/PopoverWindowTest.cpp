// The tray window on the test display: the signed-out card and the signed-in
// cards, the refreshes of each opening, the meeting notes card in every
// recording state, the discard confirmation, the clock on the manual clock,
// the hand-painted meters and the switch between light and dark. Screenshots
// of each state in both appearances land in build-test/screenshots/.
#include "PopoverTestSupport.h"

#include "app/TrayItem.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "meetings/MeetingCostCounter.h"
#include "meetings/MeetingCostPanel.h"
#include "meetings/MeetingCostSection.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/UpcomingMeetingScheduler.h"
#include "popover/DiscardDialog.h"
#include "popover/LevelMeters.h"
#include "popover/MeetingNotesSection.h"
#include "popover/PopoverColors.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/RoomPresenter.h"
#include "popover/RoomSection.h"
#include "popover/notes/ElidedLabel.h"
#include "support/ContrastAudit.h"
#include "support/ManualClock.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::popover;
using namespace tz::test;
using app::RecordingState;

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

TranscriptionJob failedJob() {
    TranscriptionJob j;
    j.id = QUuid::createUuid();
    j.title = "Meeting at 9:41 AM";
    j.state = JobState::Failed{"Not enough credits to transcribe this meeting.", QString("insufficient_credits")};
    return j;
}

TranscriptionJob transcribingJob() {
    TranscriptionJob j;
    j.id = QUuid::createUuid();
    j.title = "Meeting at 10:00 AM";
    return j;
}

class PopoverWindowTest : public PopoverFixture {
protected:
    void SetUp() override {
        PopoverFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    }
    std::unique_ptr<PopoverShell> makeShell() {
        auto shell = std::make_unique<PopoverShell>(*state, false, app::SettingsSection::General, nullptr,
                                                    platform.clock.get());
        shell->setWindowFlags(Qt::FramelessWindowHint);
        return shell;
    }
    void showAndSettle(QWidget& w) {
        w.show();
        w.resize(w.sizeHint());
        settle(150);
    }
    // Both appearances of the shell as it is now, with all of its cards in view;
    // every text reads at 4.5:1 or more, every control's outline at 3:1 or more.
    void screenshots(PopoverShell& shell, const QString& name) {
        for (bool dark : {false, true}) {
            switchAppearance(dark);
            shell.resize(shell.sizeHint());
            settle(120);
            const QImage shot = shell.grab().toImage();
            ASSERT_TRUE(shot.save(screenshotPath("popover-" + name + (dark ? "-dark" : "-light") + ".png")));
            // Under the discard confirmation the window is dimmed: the confirmation is what is read.
            QWidget* audited = shell.discardDialog() && shell.discardDialog()->isVisible()
                                   ? static_cast<QWidget*>(shell.discardDialog())
                                   : static_cast<QWidget*>(&shell);
            EXPECT_EQ(contrastFaults(shot, audited), "") << name.toStdString() << (dark ? " dark" : " light");
            EXPECT_EQ(cutButtonLabels(&shell), QStringList()) << name.toStdString() << ": cut button labels";
        }
        switchAppearance(false);
    }
    PopoverSnapshot signedInSnapshot() {
        PopoverSnapshot s = PopoverSnapshot::of(*state, auth.get());
        s.balanceUnit = "gold";
        return s;
    }
};

}  // namespace

TEST_F(PopoverWindowTest, SignedOutShowsOnlyTheSignInCardWhoseButtonsOpenTheSignInPages) {
    makeApp(std::nullopt);
    auto shell = makeShell();
    showAndSettle(*shell);
    EXPECT_EQ(shell->width(), PopoverShell::kWidth);
    EXPECT_TRUE(shell->signedOutCard()->isVisible());
    EXPECT_FALSE(shell->signedInCards()->isVisible());
    EXPECT_FALSE(shell->roomStatusLabel()->isVisible());
    EXPECT_FALSE(shell->updateButton()->isVisible()) << "the package manager updates the app";
    EXPECT_FALSE(shell->authMessageLabel()->isVisible());
    EXPECT_EQ(shell->settingsButton()->toolTip(), "Settings");
    screenshots(*shell, "signed-out");

    shell->signInTeamButton()->click();
    shell->signInAppButton()->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_NE(opened[0], opened[1]) << "one page per edition";

    // A sign-in failure from the server shows as text, never as markup.
    PopoverSnapshot s = PopoverSnapshot::of(*state, auth.get());
    s.authMessage = "<b>Sign-in failed</b>";
    s.roomStatus = app::ConnectionStatus::Connecting;
    shell->apply(s);
    EXPECT_TRUE(shell->authMessageLabel()->isVisible());
    EXPECT_EQ(shell->authMessageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shell->authMessageLabel()->text(), "<b>Sign-in failed</b>");
    EXPECT_EQ(shell->roomStatusLabel()->text(), "Connecting…");
    EXPECT_TRUE(shell->roomStatusLabel()->isVisible());
    screenshots(*shell, "signed-out-failure");
}

TEST_F(PopoverWindowTest, EachOpeningRunsTheRefreshesOnceAndCollapsesTheRecentNotes) {
    makeApp(AuthProvider::ZorvikApp);
    app::TrayItem tray(*state);
    auto* shell = makeShell().release();
    tray.setContent(shell);
    tray.onWindowOpened = [shell] { shell->windowOpened(); };
    tray.show();
    EXPECT_EQ(shell->openings(), 0);
    tray.openWindow();
    settle(150);
    EXPECT_EQ(shell->openings(), 1);
    EXPECT_EQ(Settings::lastPopoverOpenedAt(), platform.clock->now());
    EXPECT_TRUE(auth->hasAccountSummaryRefreshTimer());

    shell->setRecentNotesExpanded(true);
    shell->refresh();  // a re-render is not an opening
    // A meeting screenshot hides the app's windows and shows them again: not an opening.
    QWindow* window = tray.window()->windowHandle();
    ASSERT_TRUE(window);
    window->setVisible(false);
    settle(50);
    window->setVisible(true);
    settle(100);
    EXPECT_TRUE(tray.window()->isVisible());
    EXPECT_EQ(shell->openings(), 1);
    EXPECT_TRUE(shell->recentNotesExpanded());

    tray.window()->hide();
    platform.clock->advance(Seconds(90));
    platform.loginItem->current = platform::LoginItem::Status::Enabled;
    tray.openWindow();
    settle(150);
    EXPECT_EQ(shell->openings(), 2);
    EXPECT_FALSE(shell->recentNotesExpanded());
    EXPECT_EQ(Settings::lastPopoverOpenedAt(), platform.clock->now());
    EXPECT_EQ(state->launchAtLoginStatus(), platform::LoginItem::Status::Enabled) << "read fresh on opening";
}

TEST_F(PopoverWindowTest, SignedInIdleCardStartsAndShowsItsCost) {
    makeApp(AuthProvider::ZorvikApp);
    auto shell = makeShell();
    showAndSettle(*shell);
    EXPECT_FALSE(shell->signedOutCard()->isVisible());
    EXPECT_TRUE(shell->signedInCards()->isVisible());
    ASSERT_TRUE(shell->meetingNotes()->isVisible());
    EXPECT_TRUE(shell->meetingCost()->isVisible());
    MeetingNotesSection& notes = *shell->meetingNotes();
    EXPECT_TRUE(notes.startButton()->isVisible());
    EXPECT_EQ(notes.startButton()->text(), "Transcribe meeting");
    EXPECT_TRUE(notes.costCaption()->text().startsWith("Mic + meeting audio · speaker notes · 5 "));
    EXPECT_EQ(notes.uploadButton()->toolTip(), "Upload audio or video to transcribe");
    EXPECT_FALSE(notes.progressLabel()->isVisible());
    EXPECT_FALSE(notes.pauseButton()->isVisible());
    EXPECT_FALSE(notes.uploadButton()->icon().isNull()) << "the icon theme is installed";
    screenshots(*shell, "idle");

    // The upload's file dialog belongs to the tray window, so that it comes in front of it.
    QWindow* belongsTo = nullptr;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &belongsTo] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        belongsTo = dialog->windowHandle()->transientParent();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    poll->start(50);
    notes.uploadButton()->click();
    EXPECT_EQ(belongsTo, shell->windowHandle());
}

// A name longer than its place is shortened with an ellipsis, never cut inside a
// glyph; the words after a name in a title stay whole.
TEST_F(PopoverWindowTest, LongNamesAreShortenedWithAnEllipsisAndKeepTheWordsAfterThem) {
    ElidedLabel title(Qt::ElideRight);
    title.setFont(TaviTheme::font(13, QFont::Bold));
    const QString name = QStringLiteral("Maximiliana Wolkenstein-Bergenthal von Hohenlohe");
    title.setFullText(name + QStringLiteral(" claimed the mic"), QStringLiteral(" claimed the mic"));
    title.resize(200, 20);
    EXPECT_TRUE(title.shownText().endsWith(QStringLiteral("\u2026 claimed the mic"))) << title.shownText().toStdString();
    EXPECT_TRUE(title.shownText().startsWith(QStringLiteral("Maxim")));
    EXPECT_LE(title.fontMetrics().horizontalAdvance(title.shownText()), 200);
    EXPECT_EQ(title.text(), name + QStringLiteral(" claimed the mic")) << "the whole text stays the label's";
    title.resize(2000, 20);
    EXPECT_EQ(title.shownText(), title.text());
    ElidedLabel plain(Qt::ElideRight);
    plain.setFullText(name);
    plain.resize(120, 20);
    EXPECT_TRUE(plain.shownText().endsWith(QStringLiteral("\u2026")));
    EXPECT_LE(plain.fontMetrics().horizontalAdvance(plain.shownText()), 120);
}

// The room card's header with the keyboard: its ring goes round the title, not through it.
TEST_F(PopoverWindowTest, TheRoomHeadersFocusRingGoesRoundItsTitle) {
    makeApp(AuthProvider::ZorvikApp);
    auto shell = makeShell();
    showAndSettle(*shell);
    QAbstractButton* header = shell->room()->header();
    QLabel* title = nullptr;
    for (QLabel* label : header->findChildren<QLabel*>())
        if (label->text() == QString::fromUtf8(RoomPresenter::kTitle)) title = label;
    ASSERT_NE(title, nullptr);
    shell->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return shell->isActiveWindow(); }, std::chrono::seconds(5)));
    const QImage plain = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
    header->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return header->hasFocus(); }, std::chrono::seconds(5)));
    const QImage focused = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(plain.size(), focused.size());
    const qreal ratio = focused.devicePixelRatio();
    const QRect glyphs(title->geometry().topLeft() * ratio, title->geometry().size() * ratio);
    int ring = 0, throughTitle = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            if (plain.pixel(x, y) == focused.pixel(x, y)) continue;
            ++ring;
            if (glyphs.contains(x, y)) ++throughTitle;
        }
    EXPECT_GT(ring, plain.width()) << "the focused header shows a ring";
    EXPECT_EQ(throughTitle, 0) << "ring pixels inside the title";
    shell->grab().save(screenshotPath("popover-room-header-focused.png"));
}

TEST_F(PopoverWindowTest, RecordingPausedAndBusyStatesUpdateInPlace) {
    makeApp(AuthProvider::ZorvikApp);
    auto shell = makeShell();
    showAndSettle(*shell);
    MeetingNotesSection& notes = *shell->meetingNotes();
    QWidget* stop = notes.stopButton();

    platform.clock->setNow(kStart.addSecs(61));
    PopoverSnapshot s = signedInSnapshot();
    s.recording = RecordingState::recording(kStart, true);
    s.timeline = RecordingTimeline::startingAt(kStart);
    s.autoSyncNotes = true;
    s.activeNoteJobs = {transcribingJob()};
    shell->apply(s);
    settle(50);
    EXPECT_TRUE(notes.stopButton()->isVisible());
    EXPECT_EQ(notes.clockLabel()->text(), "01:01");
    EXPECT_EQ(notes.stateWordLabel()->text(), "Recording");
    EXPECT_EQ(notes.dot()->color(), ColorToken::Red);
    EXPECT_TRUE(notes.screenshotButton()->isEnabled());
    EXPECT_TRUE(notes.pauseButton()->text().isEmpty());
    EXPECT_EQ(notes.pauseButton()->accessibleName(), "Pause recording");
    EXPECT_TRUE(notes.meter()->isVisible());
    EXPECT_FALSE(notes.pausedLabel()->isVisible());
    EXPECT_FALSE(notes.warningLabel()->isVisible());
    EXPECT_TRUE(notes.syncToggle()->isVisible());
    EXPECT_TRUE(notes.projectMenuButton()->isVisible());
    EXPECT_EQ(notes.progressLabel()->text(), "Transcribing Meeting at 10:00 AM…");
    screenshots(*shell, "recording");

    // The clock ticks on the shared clock, once a second.
    platform.clock->advance(Seconds(1));
    EXPECT_EQ(notes.clockLabel()->text(), "01:02");
    platform.clock->advance(Seconds(3));
    EXPECT_EQ(notes.clockLabel()->text(), "01:05");

    // Paused: the clock stands, the controls follow, the same widgets stay.
    s.timeline->pause(platform.clock->now());
    shell->apply(s);
    platform.clock->advance(Seconds(5));
    EXPECT_EQ(notes.clockLabel()->text(), "01:05");
    EXPECT_EQ(notes.stateWordLabel()->text(), "Paused");
    EXPECT_EQ(notes.dot()->color(), ColorToken::Orange);
    EXPECT_FALSE(notes.screenshotButton()->isEnabled());
    EXPECT_EQ(notes.pauseButton()->text(), "Resume");
    EXPECT_FALSE(notes.meter()->isVisible());
    EXPECT_TRUE(notes.pausedLabel()->isVisible());
    EXPECT_EQ(notes.stopButton(), stop);
    screenshots(*shell, "paused");

    // A mic-only recording with a screenshot note: the note is outside text.
    s.timeline->resume(platform.clock->now());
    s.recording = RecordingState::recording(kStart, false);
    s.screenshotNote = "<i>Screenshot</i> failed";
    shell->apply(s);
    EXPECT_TRUE(notes.warningLabel()->isVisible());
    EXPECT_FALSE(notes.warningButton()->isVisible());
    s.systemAudioPermissionMissing = true;
    shell->apply(s);
    EXPECT_TRUE(notes.warningButton()->isVisible());
    EXPECT_TRUE(notes.warningLabel()->text().startsWith("Tavi can only capture your microphone"));
    screenshots(*shell, "recording-warnings");

    // Busy: spinner and sentence; the clock stops.
    s.recording = RecordingState::finishing();
    s.timeline.reset();
    shell->apply(s);
    EXPECT_TRUE(notes.busyLabel()->isVisible());
    EXPECT_EQ(notes.busyLabel()->text(), "Finishing recording…");
    EXPECT_FALSE(notes.stopButton()->isVisible());
    screenshots(*shell, "finishing");

    s.recording = RecordingState::idle();
    s.activeNoteJobs = {transcribingJob(), transcribingJob()};
    s.failedJobCards = {failedJob()};
    shell->apply(s);
    EXPECT_EQ(notes.progressLabel()->text(), "Processing 2 meeting notes…");
    screenshots(*shell, "failed-job");
}

TEST_F(PopoverWindowTest, ATeamAccountGetsNoSyncControls) {
    makeApp(AuthProvider::ZorvikTeam);
    auto shell = makeShell();
    showAndSettle(*shell);
    PopoverSnapshot s = PopoverSnapshot::of(*state, auth.get());
    s.recording = RecordingState::recording(kStart, true);
    s.timeline = RecordingTimeline::startingAt(kStart);
    s.autoSyncNotes = true;
    shell->apply(s);
    EXPECT_FALSE(shell->meetingNotes()->syncToggle()->isVisible());
    EXPECT_TRUE(shell->meetingNotes()->costCaption()->text().isEmpty() ||
                !shell->meetingNotes()->costCaption()->isVisible());
}

TEST_F(PopoverWindowTest, DiscardAsksFirstAndKeepChangesNothing) {
    makeApp(AuthProvider::ZorvikApp);
    auto shell = makeShell();
    showAndSettle(*shell);
    PopoverSnapshot s = signedInSnapshot();
    s.recording = RecordingState::recording(kStart, true);
    s.timeline = RecordingTimeline::startingAt(kStart);
    shell->apply(s);
    DiscardDialog& dialog = *shell->discardDialog();
    EXPECT_FALSE(dialog.isVisible());
    shell->meetingNotes()->discardButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.geometry(), shell->rect()) << "drawn over the whole window";
    EXPECT_EQ(dialog.keepButton()->text(), "Keep Recording");
    EXPECT_EQ(dialog.discardButton()->text(), "Discard Recording");
    screenshots(*shell, "discard-dialog");
    dialog.keepButton()->click();
    EXPECT_FALSE(dialog.isVisible());

    // The recording ending under an open dialog closes it.
    shell->meetingNotes()->discardButton()->click();
    s.recording = RecordingState::idle();
    shell->apply(s);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PopoverWindowTest, MetersArePaintedSegmentBySegment) {
    LevelMeterBar bar;
    bar.resize(218, 7);  // 20 segments of 9 px and 19 gaps of 2 px
    const auto pixel = [&](int segment) { return bar.grab().toImage().pixelColor(segment * 11 + 4, 3); };
    switchAppearance(false);
    bar.setLevel(1.0, false);
    EXPECT_EQ(bar.litSegments(), 20);
    EXPECT_EQ(pixel(0), resolve(ColorToken::Green, false));
    EXPECT_EQ(pixel(16), resolve(ColorToken::Yellow, false));
    EXPECT_EQ(pixel(19), resolve(ColorToken::Red, false));
    bar.setLevel(0.3, true);
    EXPECT_EQ(pixel(0), resolve(ColorToken::Red, false));
    EXPECT_NE(pixel(10), resolve(ColorToken::Red, false)) << "unlit";

    AudioLevelModel mic, system;
    mic.setInputDeviceName(QString("<b>USB</b> Mic"));
    mic.setMetering(true);
    system.setMetering(true);
    RecordingLevelMeter meter(mic, system);
    mic.report(0.2);
    system.report(0.6);
    EXPECT_EQ(meter.bar()->litSegments(), 12) << "both tracks record: the louder shows";
    EXPECT_EQ(meter.caption()->text(), "<b>USB</b> Mic + meeting audio");
    EXPECT_EQ(meter.caption()->textFormat(), Qt::PlainText);
    meter.setMuted(true);
    EXPECT_EQ(meter.caption()->text(), "Your mic is muted while someone else holds the floor.");
    EXPECT_TRUE(meter.bar()->muted());
}

TEST_F(PopoverWindowTest, EverySymbolMapsToAnInstalledIcon) {
    for (const QString& symbol : PopoverIcons::symbols()) {
        EXPECT_TRUE(QFileInfo::exists(PopoverIcons::path(symbol))) << symbol.toStdString();
        EXPECT_FALSE(PopoverIcons::icon(symbol, ColorToken::Text).isNull()) << symbol.toStdString();
    }
    EXPECT_TRUE(PopoverIcons::path("no.such.symbol").isEmpty());
    // Drawn in the token's colour.
    const QImage image = PopoverIcons::icon("record.circle", ColorToken::Red, 16).pixmap(16, 16).toImage();
    EXPECT_EQ(image.pixelColor(8, 8).rgb(), resolve(ColorToken::Red).rgb());
}

TEST_F(PopoverWindowTest, SwitchingAppearanceRecoloursLabelsAndSettingsTabs) {
    makeApp(AuthProvider::ZorvikApp);
    auto shell = makeShell();
    showAndSettle(*shell);
    QLabel* caption = shell->meetingNotes()->costCaption();
    switchAppearance(true);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), resolve(ColorToken::Muted, true));
    switchAppearance(false);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), resolve(ColorToken::Muted, false));

    PopoverShell settings(*state, true);
    settings.resize(560, 420);
    settings.show();
    settle(100);
    const auto tabText = [&] {
        QTabBar* bar = settings.settingsTabs()->tabBar();
        const QImage image = bar->grab().toImage();
        // The darkest or lightest pixel of the selected tab's label.
        const QRect tab = bar->tabRect(bar->currentIndex());
        QColor extreme = image.pixelColor(tab.center());
        for (int y = tab.top() + 2; y < tab.bottom() - 2; ++y)
            for (int x = tab.left() + 2; x < tab.right() - 2; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (TaviTheme::isDark() ? c.lightness() > extreme.lightness() : c.lightness() < extreme.lightness())
                    extreme = c;
            }
        return extreme;
    };
    const QColor light = tabText();
    switchAppearance(true);
    settle(100);
    const QColor dark = tabText();
    EXPECT_LT(light.lightness(), 110) << "dark text on the light appearance";
    EXPECT_GT(dark.lightness(), 150) << "light text on the dark appearance";
    settings.grab().save(screenshotPath("settings-tabs-dark.png"));
}

// The project menu is open near the bottom-right corner when the projects
// arrive: the rebuilt, taller menu is moved back onto the screen's free area.
TEST_F(PopoverWindowTest, ProjectMenuRebuiltWhileOpenStaysOnTheScreen) {
    makeApp(AuthProvider::ZorvikApp);
    auto shell = makeShell();
    showAndSettle(*shell);
    PopoverSnapshot s = signedInSnapshot();
    s.recording = RecordingState::recording(kStart, true);
    s.timeline = RecordingTimeline::startingAt(kStart);
    s.autoSyncNotes = true;
    s.projectsLoading = true;
    shell->apply(s);
    settle(50);
    MeetingNotesSection& notes = *shell->meetingNotes();
    ASSERT_TRUE(notes.projectMenuButton()->isVisible());

    QMenu* menu = notes.projectMenuButton()->menu();
    const QRect area = notes.projectMenuButton()->screen()->availableGeometry();
    menu->popup(area.bottomRight() - QPoint(menu->sizeHint().width() + 2, menu->sizeHint().height() + 2));
    ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }, std::chrono::seconds(5)));

    s.projectsLoading = false;
    s.projectsLoaded = true;
    for (int i = 0; i < 40; ++i)
        s.projects.append(ZorvikProject{QString("p%1").arg(i), QString("A project with a long name %1").arg(i), {}, i == 0});
    shell->apply(s);
    settle(50);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_GT(menu->actions().size(), 40);
    EXPECT_TRUE(area.contains(menu->geometry())) << "menu " << menu->geometry().x() << "," << menu->geometry().y() << " "
                                                 << menu->geometry().width() << "x" << menu->geometry().height()
                                                 << " area " << area.width() << "x" << area.height();
    menu->hide();
}

// The cost counter, the capture-and-ask notice and the tray window all want the
// screen's top-right corner: shown together, each takes its own free place.
TEST_F(PopoverWindowTest, FloatingWindowsShownTogetherDoNotOverlap) {
    makeApp(AuthProvider::ZorvikApp);
    UserDefaults::shared().remove(meetings::MeetingCostPanelController::frameKey);
    meetings::MeetingCostCounter counter(false, {}, *platform.clock);
    meetings::MeetingCostPanelController cost(counter);
    meetings::MeetingPromptPanel notice(*platform.clock);
    app::TrayItem tray(*state);
    auto* shell = makeShell().release();
    tray.setContent(shell);
    tray.show();

    // Opened from the tray at the top right, where the desktop cannot say where the icon is.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCursor::setPos(area.right() - 40, area.top() + 4);
    cost.show();
    notice.show(meetings::MeetingPromptPanel::signInNotice(meetings::MeetingPromptPanel::SignInFeature::CaptureAndAsk),
                std::nullopt, {}, {}, {}, {}, {});
    tray.openWindow();
    QList<QWidget*> windows{cost.panel(), notice.panel(), tray.window()};
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return std::all_of(windows.begin(), windows.end(), [](QWidget* w) {
                return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
            });
        },
        std::chrono::seconds(10)));
    const QStringList names{"cost counter", "notice", "tray window"};
    for (int i = 0; i < windows.size(); ++i) {
        const QRect frame = windows[i]->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << names[i].toStdString() << " leaves the screen";
        for (int j = i + 1; j < windows.size(); ++j)
            EXPECT_FALSE(frame.intersects(windows[j]->frameGeometry()))
                << names[i].toStdString() << " overlaps the " << names[j].toStdString();
    }
    notice.close();
    cost.hide();
    tray.closeWindow();
}

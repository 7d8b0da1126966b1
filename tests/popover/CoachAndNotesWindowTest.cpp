// The tray window with the coach's controls, the failed-job cards and the
// recent-notes tray placed in its meeting notes card, as main builds it.
#include "PopoverTestSupport.h"

#include "coach/CallCoachManager.h"
#include "popover/MeetingNotesSection.h"
#include "popover/notes/CoachControls.h"
#include "popover/notes/FailedJobCards.h"
#include "popover/notes/RecentNotesTray.h"

#include <QAbstractButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <QPushButton>

using namespace tz;
using namespace tz::popover;
using namespace tz::test;

namespace {

// Returns the first widget of type T that sits directly in the slot's layout, or null. Spacers and
// nested layouts have no widget; the cast of that null pointer is null again, so they are passed
// over.
template <typename T>
T* placedIn(QVBoxLayout* slot) {
    for (int i = 0; i < slot->count(); ++i)
        if (auto* w = dynamic_cast<T*>(slot->itemAt(i)->widget())) return w;
    return nullptr;
}

class CoachAndNotesWindowTest : public PopoverFixture {
protected:
    void SetUp() override {
        PopoverFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    }
};

TEST_F(CoachAndNotesWindowTest, TheCoachAndNoteWidgetsSitInTheirPlacesAndTheTrayClosesOnEachOpening) {
    makeApp(AuthProvider::ZorvikApp);
    coach::CallCoachManager::Services services;
    services.clock = platform.clock.get();
    // Declared before the shell so that it is destroyed after it: the shell's controls are
    // attached to this coach. With nothing but a clock among its services, it stays idle
    // throughout.
    coach::CallCoachManager coach(std::move(services));
    PopoverShell shell(*state, false, app::SettingsSection::General, nullptr, platform.clock.get());
    // Set while the window is still hidden, since Qt hides a visible window when its flags change.
    shell.setWindowFlags(Qt::FramelessWindowHint);
    // The slots are searched only after this call, which puts the widgets in them.
    shell.attachCoachAndNotes(coach, *platform.desktop);

    MeetingNotesSection* notes = shell.meetingNotes();
    ASSERT_NE(notes, nullptr);
    EXPECT_NE(placedIn<CoachButton>(notes->coachButtonSlot()), nullptr);
    EXPECT_NE(placedIn<CoachStatusRow>(notes->coachStatusSlot()), nullptr);
    EXPECT_NE(placedIn<FailedJobCards>(notes->jobCardsSlot()), nullptr);
    auto* tray = placedIn<RecentNotesTray>(notes->recentNotesSlot());
    ASSERT_NE(tray, nullptr);

    shell.show();
    shell.resize(shell.sizeHint());
    settle(150);
    // The user opens the tray: the window's flag follows it ...
    tray->header()->click();
    EXPECT_TRUE(tray->isExpanded());
    // The click is made on the tray's header, yet the shell must report it too.
    EXPECT_TRUE(shell.recentNotesExpanded());
    // ... and the next opening of the window closes it again.
    shell.hide();
    // Called while the window is hidden, so the tray is folded before the window is seen again.
    shell.windowOpened();  // as the tray item announces it
    shell.show();
    settle(100);
    EXPECT_FALSE(tray->isExpanded());
    EXPECT_FALSE(shell.recentNotesExpanded());

    // While recording, refreshes leave the idle coach's row hidden and its
    // button as the coach set it; the pause button shows its whole label.
    PopoverSnapshot recording = PopoverSnapshot::of(*state, auth.get());
    recording.recording = app::RecordingState::recording(QDateTime::currentDateTimeUtc(), true);
    recording.timeline = RecordingTimeline::startingAt(QDateTime::currentDateTimeUtc());
    recording.timeline->pause(QDateTime::currentDateTimeUtc());
    shell.apply(recording);
    shell.resize(shell.sizeHint());
    settle(100);
    EXPECT_EQ(cutButtonLabels(notes), QStringList()) << "paused: every button's label is whole";
    // Both appearances are only photographed here; the label check above measured the current one.
    for (bool dark : {false, true}) {
        switchAppearance(dark);
        settle(50);
        ASSERT_TRUE(shell.grab().save(screenshotPath(QStringLiteral("popover-with-notes-paused-") +
                                                     (dark ? "dark" : "light") + ".png")));
    }
    // Back to light, so that the remaining checks don't run in the loop's last appearance.
    switchAppearance(false);
    auto* row = placedIn<CoachStatusRow>(notes->coachStatusSlot());
    auto* button = placedIn<CoachButton>(notes->coachButtonSlot());
    EXPECT_FALSE(row->isVisibleTo(&shell)) << "an idle coach shows no status row";
    EXPECT_TRUE(button->isVisibleTo(&shell));
    EXPECT_FALSE(button->isEnabled()) << "disabled while paused";
    // The same snapshot goes from paused to running and is applied again, which must enable the
    // coach's button but still leave its row hidden.
    recording.timeline->resume(QDateTime::currentDateTimeUtc());
    shell.apply(recording);
    settle(50);
    EXPECT_EQ(cutButtonLabels(notes), QStringList()) << "recording: every button's label is whole";
    EXPECT_FALSE(row->isVisibleTo(&shell));
    QPushButton* pause = notes->pauseButton();
    // Text width plus icon width plus 6 pixels is the least that fits: a 40 pixel label with a 16
    // pixel icon needs a button of at least 62.
    EXPECT_GE(pause->width(), pause->fontMetrics().horizontalAdvance(pause->text()) + pause->iconSize().width() + 6)
        << "the label fits with its icon";
    EXPECT_TRUE(button->isEnabled());

    for (bool dark : {false, true}) {
        switchAppearance(dark);
        // The size hint is asked for again in each appearance, before the picture is taken.
        shell.resize(shell.sizeHint());
        settle(120);
        ASSERT_TRUE(shell.grab().save(screenshotPath(QStringLiteral("popover-with-notes-") +
                                                     (dark ? "dark" : "light") + ".png")));
    }
    switchAppearance(false);
}

}  // namespace

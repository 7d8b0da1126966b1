// The tray window opened from its icon on the 1280×800 test screen (the tray
// host's panel at the top): with an app-edition account, a failure card, the
// recent notes and the room card open, the window stays on the screen below
// its icon, its cards scroll, and every card keeps the size it needs; opened
// again, the window takes its new size and still leaves the icon clear.
#include "PopoverTestSupport.h"

#include "app/TrayItem.h"
#include "coach/CallCoachManager.h"
#include "popover/CardScroll.h"
#include "popover/Disclosure.h"
#include "popover/MeetingNotesSection.h"
#include "popover/RoomSection.h"
#include "popover/notes/FailedJobCards.h"
#include "popover/notes/RecentNotesTray.h"
#include "support/PersonKeys.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tz;
using namespace tz::popover;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// A widget's rectangle on the screen.
QRect onScreen(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The texts, fields and buttons under `root` that are shorter than they need or
// overlap the next one down: what a layout squeezed below its size draws.
QStringList squeezedPieces(QWidget* root) {
    QList<QWidget*> pieces;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root) && (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w)))
            pieces << w;
    const auto top = [root](QWidget* w) { return w->mapTo(root, QPoint(0, 0)).y(); };
    std::sort(pieces.begin(), pieces.end(), [&](QWidget* a, QWidget* b) { return top(a) < top(b); });
    QStringList out;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QWidget* w = pieces[i];
        const QString name = w->accessibleName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->accessibleName();
        const int needed = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
        if (w->height() < needed)
            out << QStringLiteral("%1 %2 px high").arg(name).arg(w->height());
        if (i + 1 < pieces.size() && top(pieces[i + 1]) < top(w) + w->height())
            out << QStringLiteral("%1 overlaps the next").arg(name);
    }
    return out;
}

class TrayWindowFitTest : public PopoverFixture {
protected:
    void SetUp() override {
        PopoverFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
        TZ_REQUIRE_SERVICE(QSystemTrayIcon::isSystemTrayAvailable(), "A tray host");
    }

    // Five notes never saved to the service, and two failed jobs, one with the top-up.
    void notesThatNeedAttention() {
        TranscriptionJobs& jobs = state->transcriptionJobs();
        QDir().mkpath(jobs.outputDirectory());
        for (int i = 0; i < 5; ++i) {
            QFile file(jobs.outputDirectory() + QStringLiteral("/Weekly planning %1.md").arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("# Meeting Notes\n\nText\n");
        }
        jobs.refreshRecentNotes();
        ASSERT_EQ(jobs.recentNotes().size(), 5);
        jobs.addFailedJob(QStringLiteral("Meeting at 9:41 AM"),
                          QStringLiteral("Not enough gold to transcribe this meeting. The recording is kept: top up "
                                         "your balance, then try again from this card."),
                          QStringLiteral("insufficient_credits"));
        jobs.addFailedJob(QStringLiteral("Meeting at 11:00 AM"),
                          QStringLiteral("The transcription service did not answer. The recording is kept."), std::nullopt);
        ASSERT_EQ(jobs.failedJobCards().size(), 2);
    }
};

TEST_F(TrayWindowFitTest, TheWindowStaysBelowItsIconOnTheScreenAndEveryCardKeepsItsSize) {
    makeApp(AuthProvider::ZorvikApp);
    notesThatNeedAttention();
    coach::CallCoachManager::Services coachServices;
    coachServices.clock = platform.clock.get();
    coach::CallCoachManager coach(std::move(coachServices));

    app::TrayItem tray(*state);
    auto* view = new PopoverShell(*state, false, app::SettingsSection::General, nullptr, platform.clock.get());
    view->attachCoachAndNotes(coach, *platform.desktop);
    tray.setContent(view);  // the tray's window takes the view over
    tray.onWindowOpened = [view] { view->windowOpened(); };
    tray.show();
    ASSERT_TRUE(tray.usesTray());
    ASSERT_TRUE(processEventsUntil([&] { return tray.trayIcon()->geometry().isValid(); }, 10s));
    const QRect icon = tray.trayIcon()->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget* window = tray.window();

    MeetingNotesSection& notes = *view->meetingNotes();
    RecentNotesTray* recent = nullptr;
    for (QWidget* w : notes.findChildren<QWidget*>())
        if (auto* tray = dynamic_cast<RecentNotesTray*>(w)) recent = tray;
    ASSERT_NE(recent, nullptr);
    RoomSection& room = *view->room();

    // The window has followed its content: as tall as the content, or as the screen below the icon.
    const auto settled = [&] {
        return processEventsUntil([&] {
            if (!window->isVisible() || room.disclosure()->isRunning() || recent->disclosure()->isRunning()) return false;
            const int below = screen.bottom() - window->frameGeometry().top() + 1;
            return window->height() == std::min(view->sizeHint().height(), below);
        }, 10s);
    };
    const auto fits = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(settled()) << "window " << window->height() << " content " << view->sizeHint().height();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << "frame y " << frame.y() << " height " << frame.height();
        EXPECT_GT(frame.top(), icon.bottom()) << "the icon stays clear to be clicked";
        EXPECT_LE(frame.top(), icon.bottom() + 40) << "the window hangs from its icon";
        EXPECT_TRUE(view->quitButton()->isVisible() && screen.contains(onScreen(view->quitButton())))
            << "Quit on the screen";
        // The idle buttons keep their height and the caption under them stays under them.
        const QRect start = onScreen(notes.startButton());
        EXPECT_GE(start.height(), notes.startButton()->minimumHeight());
        EXPECT_GE(onScreen(notes.costCaption()).top(), start.bottom())
            << "the caption is drawn under the button; notes card " << notes.height() << " of "
            << notes.heightForWidth(notes.width()) << ", cards " << view->cards()->widget()->height() << " of "
            << view->cards()->widget()->heightForWidth(view->cards()->widget()->width());
        if (::testing::Test::HasFailure())
            QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath(QStringLiteral("screen-tray-fit-%1.png").arg(when)));
    };
    const auto reopen = [&] {
        tray.closeWindow();
        ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, 5s));
        tray.openWindow();
    };

    tray.openWindow();
    fits("opened");
    EXPECT_TRUE(recent->isVisible()) << "the notes the state holds are listed";
    EXPECT_FALSE(recent->isExpanded());

    // The recent notes opened under the failure card: taller than the screen below the icon.
    recent->header()->click();
    ASSERT_TRUE(recent->isExpanded());
    ASSERT_TRUE(processEventsUntil([&] { return view->sizeHint().height() > screen.bottom() - icon.bottom(); }, 10s))
        << "the test needs content taller than the screen: " << view->sizeHint().height();
    fits("recent notes open");
    EXPECT_TRUE(view->cards()->verticalScrollBar()->isVisible()) << "the cards scroll";
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("screen-tray-fit-recent-notes.png"));

    // The next opening closes the recent notes: the window takes its new, shorter size below the icon.
    reopen();
    fits("opened again");
    EXPECT_FALSE(recent->isExpanded());

    // The room card opened at the bottom: its join form in full and in view. While
    // it grows in, the form is cut off at its bottom, never squeezed.
    room.header()->click();
    ASSERT_TRUE(processEventsUntil([&] { return room.form()->isVisible(); }, 5s));
    QStringList squeezed;
    processEventsUntil([&] {
        if (!room.disclosure()->isRunning()) return true;
        squeezed << squeezedPieces(room.form());
        return false;
    }, 5s);
    squeezed.removeDuplicates();
    EXPECT_TRUE(squeezed.isEmpty()) << "the join form was squeezed while the card opened: "
                                    << squeezed.join(QStringLiteral("; ")).toStdString();
    fits("room card open");
    const auto formUsable = [&] {
        EXPECT_EQ(squeezedPieces(room.form()).join(QStringLiteral("; ")).toStdString(), "");
        const QRect viewport = onScreen(view->cards()->viewport());
        EXPECT_TRUE(processEventsUntil([&] { return viewport.contains(onScreen(room.connectButton())); }, 5s))
            << "Connect is scrolled into view: " << onScreen(room.connectButton()).y() << " in " << viewport.y() << "+"
            << viewport.height() << ", scrolled " << view->cards()->verticalScrollBar()->value() << " of "
            << view->cards()->verticalScrollBar()->maximum();
        EXPECT_GE(room.connectButton()->height(), room.connectButton()->minimumHeight());
    };
    formUsable();
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("screen-tray-fit-room.png"));

    // Both open at once, then a reopening with the room card still open.
    recent->header()->click();
    fits("room and recent notes open");
    reopen();
    fits("opened again with the room card open");
    room.header()->click();  // closed, and open again: the form comes into view
    room.header()->click();
    fits("room card opened again");
    formUsable();
    room.nameField()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(holdKeys(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(typeAsPerson(QStringLiteral("Ana")));
    EXPECT_TRUE(processEventsUntil([&] { return state->displayName() == "Ana"; }, 5s)) << "the form takes typing";
}

}  // namespace

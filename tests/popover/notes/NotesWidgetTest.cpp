/*
 * Runs the coach controls, the recent-notes tray and the failed-job cards as real widgets on a
 * display. The coach widgets are fed snapshots by hand, while the tray and the cards read the
 * fixture's jobs, so a queued server reply passes through a push job and comes out as a changed
 * row. Clicks and menu triggers go back the other way, into the jobs or a fake desktop. The light
 * and dark passes also grab an image, save it and measure contrast, so animations have to end
 * before the grab.
 */
#include "popover/notes/CoachControls.h"
#include "popover/notes/ElidedLabel.h"
#include "popover/notes/FailedJobCards.h"
#include "popover/notes/NotesSymbols.h"
#include "popover/notes/RecentNotesTray.h"

#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "support/Contrast.h"
#include "support/ContrastAudit.h"
#include "support/FakePlatform.h"
#include "support/Screenshots.h"
#include "support/Services.h"
#include "transcription/JobsFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace tz;
using namespace tz::popover;
using tz::test::HttpReply;

namespace {
using tz::test::screenshotPath;

// The condition never holds, so the event loop runs for the whole time given. It suits layout and
// painting after a change; where there is a state to wait for, the tests can wait for that state
// instead.
void settle(int ms) {
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// Matches the exact text and takes the first hit, hidden entries included. Callers trigger the
// result without a null check, so the text passed has to exist in the menu.
QAction* menuEntry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Separators come out as a dash, so a comparison also covers the grouping and would notice a
// separator left behind by a hidden entry.
QStringList visibleEntries(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        if (action->isVisible()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

class NotesWidgetTest : public test::JobsFixture {
protected:
    void SetUp() override {
        JobsFixture::SetUp();
        // The coach row is given no locale in these tests, so the default one decides how it
        // writes the time; without this line the 3:07 PM check would depend on the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UserDefaults::shared().setBool(SettingsKey::followUpPromptEnabled, false);
    }
    void TearDown() override {
        // Dark mode and the default locale belong to the whole process. TearDown also runs after a
        // failed ASSERT has ended a test halfway through a dark pass, so neither carries over to
        // the next test.
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        QLocale::setDefault(QLocale::system());
        JobsFixture::TearDown();
    }
    QString note(const QString& name, qint64 ageSecs) {
        QDir().mkpath(notes());
        const QString path = notes() + "/" + name;
        writeFile(path, "# Meeting Notes\n\nText\n");
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSecs), QFileDevice::FileModificationTime);
        return path;
    }
    // Three notes: one never saved, one whose push failed though an earlier
    // push left a page, and one whose push failed with a message in markup.
    void threeNotesNeedAttention() {
        // Needs make() first, as it works on jobs. The ages 30, 20 and 10 put Design review at the
        // top and the unsaved meeting note last.
        note("Meeting 2026-01-05 09.00.md", 30);
        const QString linked = note("Weekly sync.with.dots.md", 20);
        const QString failing = note("Design review.md", 10);
        // The page is stored under the bare file name, not the path, and before the refresh that
        // reads the notes.
        Settings::setZorvikNoteURL(QUrl("https://app.zorvik.example/notes/n9"), QFileInfo(linked).fileName());
        jobs->refreshRecentNotes();
        for (const QString& path : {linked, failing}) {
            const auto job = jobs->ensurePushJob(path);
            // One reply is queued and used up before the next is queued, because finished() is
            // called inside the loop. That ties Server busy to the linked note and the quota
            // message to the other.
            server.enqueue("POST", "/menubarPushNote",
                           HttpReply::json(QJsonObject{{"error", path == failing ? "Quota <b>reached</b>" : "Server busy"}},
                                           400));
            jobs->pushMeetingToZorvik(job->id, std::nullopt);
            finished(job->id);
        }
    }
};
}  // namespace

TEST_F(NotesWidgetTest, CoachButtonAndRowFollowTheCoach) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    QWidget frame;
    auto* layout = new QVBoxLayout(&frame);
    auto* button = new CoachButton;
    auto* row = new CoachStatusRow;
    layout->addWidget(button);
    layout->addWidget(row);
    taviAppearance(&frame);
    frame.show();
    settle(50);

    int presses = 0, retries = 0, chats = 0;
    button->onPress = [&](QWidget*) { ++presses; };
    row->onRetry = [&](QWidget*) { ++retries; };
    row->onOpenChat = [&](QWidget*) { ++chats; };

    // Idle: no row; the lightbulb is pressable.
    EXPECT_FALSE(row->isVisible());
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(presses, 1);

    // Preparing: the button spins and is disabled; the row spins beside its label.
    button->setSnapshot({CoachSnapshot::Preparing{"Transcribing\u2026"}, std::nullopt});
    row->setSnapshot({CoachSnapshot::Preparing{"Transcribing\u2026"}, std::nullopt});
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->view().spinning);
    EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(row->spinner()->isVisible());
    EXPECT_TRUE(row->spinner()->isSpinning());
    EXPECT_FALSE(row->retryButton()->isVisible());

    // Failed: the message as plain text, wrapped, with "Try again".
    const QString message = QStringLiteral("<b>Upload</b> refused by the transcription server because the file was too long");
    // There is no error code, so the row shows the message as it is; with insufficient_credits the
    // presenter can put its own sentence there instead.
    row->setSnapshot({CoachSnapshot::Failed{message, std::nullopt}, std::nullopt});
    EXPECT_FALSE(row->spinner()->isVisible());
    EXPECT_EQ(row->textLabel()->text(), message);
    EXPECT_EQ(row->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(row->textLabel()->wordWrap());
    ASSERT_TRUE(row->retryButton()->isVisible());
    row->retryButton()->click();
    EXPECT_EQ(retries, 1);

    // Active: "Open chat" beside the update text.
    row->setSnapshot({CoachSnapshot::Active{}, std::nullopt});
    EXPECT_EQ(row->textLabel()->text(), "Coach note saved");
    ASSERT_TRUE(row->openChatButton()->isVisible());
    row->openChatButton()->click();
    EXPECT_EQ(chats, 1);
    row->setSnapshot({CoachSnapshot::Active{}, QDateTime(QDate(2026, 3, 2), QTime(15, 7), Qt::LocalTime)});
    EXPECT_EQ(row->textLabel()->text().replace(QChar(0x202f), QChar(' ')), "Coach note updated 3:07 PM");
    button->setSnapshot({CoachSnapshot::Active{}, std::nullopt});
    frame.setFixedWidth(336);
    frame.adjustSize();
    settle(100);
    frame.grab().save(screenshotPath(QStringLiteral("notes-coach-active.png")));

    // Paused recording: the button is disabled whatever the coach does.
    button->setSnapshot({CoachSnapshot::Active{}, std::nullopt}, true);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->view().spinning);

    row->setSnapshot({});
    EXPECT_FALSE(row->isVisible());
}

TEST_F(NotesWidgetTest, TrayListsNotesThatNeedAttentionAndUpdatesInPlace) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    make();
    threeNotesNeedAttention();
    test::FakeDesktop desktop;
    QWidget frame;
    frame.setFixedWidth(336);
    auto* layout = new QVBoxLayout(&frame);
    auto* tray = new RecentNotesTray(*jobs, nullptr, desktop);
    layout->addWidget(tray);
    taviAppearance(&frame);
    frame.show();
    settle(50);

    // Collapsed at first: the header with the count.
    EXPECT_FALSE(tray->isExpanded());
    EXPECT_FALSE(tray->list()->isVisible());
    EXPECT_EQ(tray->header()->badge(), "3");
    EXPECT_EQ(tray->header()->toolTip(), "Show notes that need attention");
    tray->header()->click();
    EXPECT_TRUE(tray->list()->isVisible());
    EXPECT_EQ(tray->header()->toolTip(), "Collapse recent notes");
    // The list fades in while it grows to its full height.
    EXPECT_TRUE(tray->list()->graphicsEffect());
    // Fade and growth are waited for separately: the effect is gone when the fade ends, and the
    // height has to reach the size hint as well.
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return !tray->list()->graphicsEffect(); }));
    EXPECT_TRUE(tz::test::processEventsUntil(
        [&] { return tray->list()->height() == tray->list()->sizeHint().height(); }));
    EXPECT_FALSE(tray->nothingLabel()->isVisible());

    const auto rows = tray->rowsInOrder();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->titleLabel()->fullText(), "Design review");
    EXPECT_EQ(rows[0]->statusLabel()->fullText(), "Couldn\u2019t save to Zorvik");
    EXPECT_EQ(rows[0]->actionButton()->text(), "Try again");
    EXPECT_TRUE(rows[0]->toolTip().contains("&lt;b&gt;reached&lt;/b&gt;")) << "the message is shown, not rendered";
    EXPECT_EQ(rows[1]->titleLabel()->fullText(), "Weekly sync.with.dots");
    EXPECT_EQ(rows[2]->actionButton()->text(), "Save");
    EXPECT_EQ(rows[2]->toolTip(), "Save this meeting note to Zorvik");

    // Only the note with a page on the service offers it.
    EXPECT_EQ(visibleEntries(rows[1]->menu()),
              (QStringList{"Open note", "Show in File Manager", "-", "Open in Zorvik", "-", "Dismiss"}));
    // With no page to offer, the separator that goes with Open in Zorvik is hidden too, so one
    // dash is left and not two in a row.
    EXPECT_EQ(visibleEntries(rows[0]->menu()), (QStringList{"Open note", "Show in File Manager", "-", "Dismiss"}));
    menuEntry(rows[1]->menu(), "Open in Zorvik")->trigger();
    menuEntry(rows[1]->menu(), "Open note")->trigger();
    menuEntry(rows[1]->menu(), "Show in File Manager")->trigger();
    EXPECT_EQ(desktop.opened, (QList<QUrl>{QUrl("https://app.zorvik.example/notes/n9"),
                                           QUrl::fromLocalFile(notes() + "/Weekly sync.with.dots.md")}));
    EXPECT_EQ(desktop.revealed, QStringList{notes() + "/Weekly sync.with.dots.md"});

    for (bool dark : {false, true}) {
        // The tray was built before the override, so refreshColors has to pass the new appearance
        // on to it before the grab.
        TaviTheme::setDarkOverrideForTesting(dark);
        tray->refreshColors();
        frame.update();
        frame.adjustSize();
        ASSERT_TRUE(tz::test::processEventsUntil([&] { return tray->header()->chevronRotation() == 90; }))
            << "the chevron turns with the list";
        const QImage shot = frame.grab().toImage();
        shot.save(screenshotPath(QStringLiteral("notes-tray-%1.png").arg(dark ? "dark" : "light")));
        EXPECT_EQ(tz::test::contrastFaults(shot, &frame), "") << (dark ? "dark" : "light");
    }
    TaviTheme::setDarkOverrideForTesting(std::nullopt);

    // A menu left open survives a change of the rows; the same row keeps it.
    RecentNoteRow* saveRow = rows[2];
    saveRow->menu()->popup(saveRow->menuButton()->mapToGlobal(QPoint(0, 20)));
    settle(50);
    menuEntry(rows[0]->menu(), "Dismiss")->trigger();
    settle(50);
    EXPECT_EQ(tray->header()->badge(), "2");
    ASSERT_EQ(tray->rowsInOrder().size(), 2);
    // Comparing pointers proves that the row was kept and moved from index 2 to 1; a rebuilt row
    // with the same text would have lost its open menu.
    EXPECT_EQ(tray->rowsInOrder()[1], saveRow);
    EXPECT_TRUE(saveRow->menu()->isVisible());
    saveRow->menu()->close();

    // Saving the last unsaved note: the row turns into a push and leaves once it is saved.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(pushed("n3", "p1")));
    saveRow->actionButton()->click();
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return tray->rowsInOrder().size() == 1; }));
    EXPECT_EQ(tray->header()->badge(), "1");
    menuEntry(tray->rowsInOrder()[0]->menu(), "Dismiss")->trigger();
    EXPECT_FALSE(tray->header()->badge());
    EXPECT_TRUE(tray->nothingLabel()->isVisible());
    EXPECT_EQ(tray->nothingLabel()->text(), "Nothing needs attention.");
    tray->openFolderButton()->click();  // the folder opens through the jobs' own folder service
    tray->header()->click();
    // The view says hidden as soon as the header is clicked, while the widget itself stays up
    // until the fade has ended, which is why the two are checked differently.
    EXPECT_FALSE(tray->view().listVisible);
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return !tray->list()->isVisible(); })) << "the list fades out";
}

TEST_F(NotesWidgetTest, FailedJobCardsShowTheMessageTheCloseButtonAndTheTopUp) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    make();
    const QString longMessage = QStringLiteral(
        "Transcription failed: you have no credits left on your <b>Zorvik</b> account. The recording was saved to "
        "your notes folder, so nothing is lost.");
    // Added first, so its card comes second: newer failures stand at the top, which makes list[0]
    // the one with no credits.
    const QUuid other = jobs->addFailedJob("Meeting at 9:00 AM", "The microphone could not be started.",
                                           QString("audio_capture_start_failed"));
    const QUuid broke = jobs->addFailedJob("Meeting at 10:00 AM", longMessage, QString("insufficient_credits"));

    for (bool dark : {false, true}) {
        TaviTheme::setDarkOverrideForTesting(dark);
        // A new frame in each pass builds the cards under the appearance just set, while the two
        // jobs live on from the light pass to the dark one.
        QWidget frame;
        frame.setFixedWidth(336);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(12, 12, 12, 12);
        auto* cards = new FailedJobCards(*jobs, nullptr);
        layout->addWidget(cards);
        auto* coach = new CoachStatusRow;
        coach->setSnapshot({CoachSnapshot::Failed{"x", QString("insufficient_credits")}, std::nullopt});
        layout->addWidget(coach);
        taviAppearance(&frame);
        frame.show();
        frame.adjustSize();
        settle(100);

        const auto list = cards->cardsInOrder();
        ASSERT_EQ(list.size(), 2);
        FailedJobCard* card = list[0];
        EXPECT_EQ(card->view().id, broke);
        EXPECT_EQ(card->messageLabel()->text(), longMessage);
        EXPECT_EQ(card->messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_GT(card->messageLabel()->height(), 2 * card->messageLabel()->fontMetrics().height())
            << "the message wraps over several lines";
        EXPECT_EQ(card->dismissButton()->y(), card->messageLabel()->y()) << "the close button stays at the top";
        // x plus width minus 1 is the label's last column: a label at 0 with width 280 ends at
        // 279, so the button has to start at 280 or later.
        EXPECT_GT(card->dismissButton()->x(), card->messageLabel()->x() + card->messageLabel()->width() - 1);
        ASSERT_TRUE(card->topUpButton()->isVisible());
        EXPECT_EQ(card->topUpButton()->text(), "Buy credits");
        EXPECT_GE(card->topUpButton()->width(), card->width() - 1) << "full width";
        EXPECT_FALSE(list[1]->topUpButton()->isVisible());
        const QImage shot = frame.grab().toImage();
        shot.save(screenshotPath(QStringLiteral("notes-failed-job-%1.png").arg(dark ? "dark" : "light")));
        EXPECT_EQ(tz::test::contrastFaults(shot, &frame), "") << (dark ? "dark" : "light");

        // Dismissing removes the job itself and not just the card, and both passes share the jobs.
        // Done in the light pass, it would leave the dark one with a single card and fail its
        // count of 2.
        if (dark) {
            list[0]->dismissButton()->click();
            ASSERT_EQ(cards->cardsInOrder().size(), 1);
            EXPECT_EQ(cards->cardsInOrder()[0]->view().id, other);
            EXPECT_FALSE(jobs->job(broke));
        }
    }
}

// The focused header's ring goes round the whole row and never through the
// count badge, in both appearances: the pixels the focus adds all lie outside
// the badge's capsule.
TEST_F(NotesWidgetTest, HeaderFocusRingStaysClearOfTheBadge) {
    for (bool dark : {false, true}) {
        TaviTheme::setDarkOverrideForTesting(dark);
        QWidget window;
        TaviTheme::style(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(12, 12, 12, 12);
        // The window may take focus onto the header as soon as it is activated,
        // so the unfocused look comes from a twin that can never hold focus.
        auto* twin = new NotesTrayHeader;
        twin->setFocusPolicy(Qt::NoFocus);
        twin->setBadge(QStringLiteral("12"));
        auto* header = new NotesTrayHeader;
        header->setFocusPolicy(Qt::StrongFocus);
        header->setBadge(QStringLiteral("12"));
        layout->addWidget(twin);
        layout->addWidget(header);
        window.resize(320, 2 * header->sizeHint().height() + 30);
        window.show();
        ASSERT_TRUE(tz::test::processEventsUntil(
            [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, std::chrono::seconds(5)));

        window.activateWindow();
        header->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(tz::test::processEventsUntil([&] { return header->hasFocus(); }, std::chrono::seconds(5)));
        // Both pictures get one format without alpha, so a difference between pixels is a
        // difference in visible colour.
        const QImage plain = twin->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage focused = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(window.grab().save(screenshotPath(QStringLiteral("notes-header-focused-%1.png")
                                                          .arg(dark ? "dark" : "light"))));
        ASSERT_EQ(plain.size(), focused.size());

        // The capsule: the pixels of the badge's fill in the unfocused header.
        const QColor accent = resolve(ColorToken::AccentFill, dark);
        QRect capsule;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const QColor c = plain.pixelColor(x, y);
                // The three channel differences are added up: 3 + 4 + 4 = 11 still counts as the
                // fill, 4 + 4 + 4 = 12 does not. This allows for rounding and leaves out edge
                // pixels blended further than that.
                if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                        std::abs(c.blue() - accent.blue()) < 12)
                    capsule |= QRect(x, y, 1, 1);
            }
        // Without this stop an empty box would contain no pixel, and the check on the badge at the
        // end would pass without having tested anything.
        ASSERT_FALSE(capsule.isEmpty());
        // The count inside, clear of the rounded ends, reads at 4.5:1 at least.
        EXPECT_GE(tz::test::measuredContrast(plain, capsule.adjusted(4, 2, -4, -2)), 4.5) << (dark ? "dark" : "light");
        int ringPixels = 0;
        QStringList throughBadge;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) == focused.pixel(x, y)) continue;
                ++ringPixels;
                // The box includes the corners outside the rounded ends, so this is a little
                // stricter than the capsule itself. The positions are kept so that a failure can
                // name the first eight.
                if (capsule.contains(x, y)) throughBadge << QStringLiteral("%1,%2").arg(x).arg(y);
            }
        // At a scale of 1 the header is 296 pixels wide, 320 less two margins of 12, so more than
        // 592 pixels have to change. One-pixel lines along the top and bottom alone would not be
        // enough.
        EXPECT_GT(ringPixels, 2 * plain.width()) << "the focused header shows a ring";
        EXPECT_TRUE(throughBadge.isEmpty()) << (dark ? "dark" : "light") << ": ring pixels inside the badge at "
                                            << throughBadge.mid(0, 8).join(' ').toStdString();
    }
}

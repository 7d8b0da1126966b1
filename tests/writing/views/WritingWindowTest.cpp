/*
 * Drives the writing window through a WritingPanelController and checks what it shows and which
 * actions it sends out. A typical test puts a state in with setState(), compose() or the
 * composer's draft, calls presenter->show(), then finds widgets by object name to read, type into
 * or click. Actions come back as strings in the fixture's calls list, for example "trigger:s9",
 * and a test clears that list before a step whose whole outcome it compares. State changes build
 * on the state already set, so later steps in a test depend on the earlier ones.
 */
#include "WritingViewFixture.h"

#include "writing/WritingDestination.h"
#include "writing/views/WritingComposeView.h"
#include "writing/views/WritingHistoryView.h"
#include "writing/views/WritingInstructionsEditor.h"
#include "writing/views/WritingPanelController.h"
#include "writing/views/WritingPanelView.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "support/Contrast.h"

namespace tz::writing::test {
namespace {

class WritingWindowTest : public WritingViewFixture {
protected:
    // The controller is handed the fixture's model and clock, so the base set-up runs before it is
    // built.
    void SetUp() override {
        WritingViewFixture::SetUp();
        presenter = std::make_unique<WritingPanelController>(model, clock);
    }
    // Reverse order of SetUp(): the controller goes first, while the model and clock it was given
    // are still in place.
    void TearDown() override {
        presenter.reset();
        WritingViewFixture::TearDown();
    }
    // Asks the controller each time instead of keeping a pointer, so a test compares against the
    // current window. The tests call this, and find(), after presenter->show().
    WritingPanel* window() { return presenter->window(); }
    // Searches the whole widget tree under the window by object name and type. A wrong name or a
    // wrong type both give nullptr: with the default T, a QToolButton's name finds nothing, which
    // is why the mode badge is looked up as find<QToolButton>.
    template <typename T = QPushButton>
    T* find(const char* name) {
        return window()->findChild<T*>(name);
    }
    // A finished revision with every part the history page shows. Tests that need another stage
    // change their own copy, for instance by resetting draftText, which is an optional.
    WritingRevision revision() {
        WritingRevision r;
        r.id = "r1";
        r.instructions = "Thank Ann and confirm <b>Friday</b>";
        r.draftText = "Hi Ann,\n\nThanks for the numbers. Friday works for me.\n\nBest,\nSam";
        r.projectName = "Quarterly report";
        r.createdAt = 1699963200000.0;
        // The encoded picture has the same 640 × 360 size as the fields beside it, so this image
        // is consistent with its own description.
        r.image = AssistantMessageImage{"image/png", pngBase64(QSize(640, 360)), 640, 360};
        return r;
    }

    // Held by pointer so that SetUp() and TearDown() choose the moments at which the controller is
    // built and destroyed.
    std::unique_ptr<WritingPanelController> presenter;
};

// Shows the window, moves it, hides it and shows it again in another phase. The same object must
// come back at the moved place, with only the title following the phase.
TEST_F(WritingWindowTest, OneWindowCentredAndTitledByThePhase) {
    compose();
    presenter->show();
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->size(), QSize(620, 600));
    EXPECT_EQ(window()->minimumSize(), QSize(560, 500));
    EXPECT_EQ(window()->windowTitle(), "Write with Tavi");
    EXPECT_TRUE(window()->windowFlags() & Qt::WindowStaysOnTopHint);
    // The instructions take the keyboard without a click.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == find<WritingInstructionsEditor>("writing-instructions"); }));

    // The offset takes the window away from where it first appeared; a show() that placed it
    // afresh would give another pos() and fail the comparison below.
    WritingPanel* first = window();
    first->move(first->pos() + QPoint(40, 30));
    const QPoint moved = first->pos();
    presenter->hideWindow();
    // The phase changes while the window is hidden, so the title has to be right when it returns.
    // The later change to Finished happens while it is visible.
    setState([](WritingViewState& s) { s.phase = WritingPhase::History; });
    presenter->show();
    EXPECT_EQ(window(), first);
    EXPECT_EQ(window()->pos(), moved);
    EXPECT_EQ(window()->windowTitle(), "Writing sessions");
    setState([](WritingViewState& s) { s.phase = WritingPhase::Finished; });
    presenter->show();
    EXPECT_EQ(window()->windowTitle(), "Write with Tavi");
}

// The small accent texts on the cards read at 4.5:1 or more in both appearances.
TEST_F(WritingWindowTest, AccentTextsOnTheComposeCardsReadInBothAppearances) {
    compose();
    presenter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    settle();
    // Both pointers are taken once and used again after the switch to dark, so the test relies on
    // an appearance change keeping these widgets instead of rebuilding them.
    QWidget* texts[] = {find<QLabel>("writingScreenshotIncluded"), find<QToolButton>("writingModeBadge")};
    for (bool dark : {false, true}) {
        switchAppearance(dark);
        const QImage shot = window()->grab().toImage();
        for (QWidget* text : texts) {
            ASSERT_TRUE(text);
            // Widget geometry is in logical pixels and the grabbed image in device pixels, so
            // position and size are both scaled. At a ratio of 2, a text of 80 × 16 at (30, 40) is
            // measured in the image at (60, 80) with 160 × 32.
            const QRect r(text->mapTo(window(), QPoint(0, 0)) * shot.devicePixelRatio(),
                          text->size() * shot.devicePixelRatio());
            EXPECT_GE(tz::test::measuredContrast(shot, r), 4.5) << text->objectName().toStdString() << " dark=" << dark;
        }
    }
    // The loop ends on dark; this goes back to the light appearance it started with.
    switchAppearance(false);
}

// Walks the compose page through typing, sending, choosing a project, the length limit and
// recording. Generate is checked both as a button and through its keyboard shortcut.
TEST_F(WritingWindowTest, ComposePageGeneratesWithinTheLimitAndShowsEveryServiceTextLiterally) {
    compose();
    presenter->show();
    auto* editor = find<WritingInstructionsEditor>("writing-instructions");
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == editor; }));
    auto* generate = find("writing-generate");
    EXPECT_TRUE(generate->isEnabled());  // empty instructions are allowed
    EXPECT_EQ(find<QComboBox>("writingProject")->currentText(), "Hiring");
    EXPECT_EQ(find<QComboBox>("writingProject")->count(), 3);
    EXPECT_EQ(find<QLabel>("writingStatus")->text(), "Writing into Mail · Reply to Ann");
    EXPECT_EQ(find<QLabel>("writingStatus")->textFormat(), Qt::PlainText);

    QTest::keyClicks(editor, "Thank Ann");
    EXPECT_EQ(composer->draft(), "Thank Ann");
    // Return alone is a line break in the instructions and sends nothing; only with Control held
    // does it generate.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(composer->draft(), "Thank Ann\n");
    EXPECT_TRUE(calls.isEmpty());
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(calls, QStringList{"generate"});
    // Emits the signal itself, because QComboBox sends activated() for a user's choice and not for
    // setCurrentIndex(). Entry 1 must lead to project p1.
    find<QComboBox>("writingProject")->activated(1);
    EXPECT_EQ(calls.last(), "project:p1");
    shoot(window(), "window-compose");

    // The limit of 4,000 counts the text without its outer white space: this draft has 4,002
    // characters, of which 4,000 remain after trimming, and passes. The next one has 4,001 that
    // all count, and does not.
    composer->setDraft(" " + QString(4000, 'x') + "\n");
    EXPECT_TRUE(generate->isEnabled());
    composer->setDraft(QString(4001, 'x'));
    EXPECT_FALSE(generate->isEnabled());
    // The shortcut must respect the limit as the button does. Without emptying the list first, the
    // earlier "generate" would still be in it.
    calls.clear();
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(calls.isEmpty());

    // Goes back to a short draft first, so that recording is the only reason left for Generate to
    // be disabled. The dictation button has to stay enabled meanwhile, as it is what stops the
    // recording.
    composer->setDraft("Thank Ann");
    recorder.set(true);
    EXPECT_EQ(find("writingDictation")->text(), "Stop recording");
    EXPECT_TRUE(find("writingDictation")->isEnabled());
    EXPECT_FALSE(generate->isEnabled());
    shoot(window(), "window-compose-recording");
    recorder.set(false);
    EXPECT_TRUE(generate->isEnabled());
    EXPECT_EQ(find("writingDictation")->text(), "Speak instructions");
}

// Covers both directions between the composer and the editor: a draft set from outside must not
// disturb caret or selection, and typing, which itself changes the draft, must not either.
TEST_F(WritingWindowTest, InstructionsFromOutsideKeepTheCaretAndTheFocusIsReported) {
    compose();
    presenter->show();
    auto* editor = find<WritingInstructionsEditor>("writing-instructions");
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == editor; }));
    auto* compose = find<WritingComposeView>("writingComposeView");
    ASSERT_TRUE(processEventsUntil([&] { return compose->instructionFocused(); }));

    QTest::keyClicks(editor, "Hello");
    // A dictation appends to the instructions: the caret stays where it was.
    composer->setDraft("Hello there, and more");
    EXPECT_EQ(editor->toPlainText(), "Hello there, and more");
    EXPECT_EQ(editor->textCursor().position(), 5);
    // A selection past a shorter text's end is pulled inside it.
    QTextCursor cursor = editor->textCursor();
    // Selects characters 12 to 20 of a 21-character text. The replacement has only 14 characters,
    // so the start at 12 is kept and the end is pulled back from 20 to 14.
    cursor.setPosition(12);
    cursor.setPosition(20, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    composer->setDraft("Hello there, x");
    EXPECT_EQ(editor->textCursor().selectionStart(), 12);
    EXPECT_EQ(editor->textCursor().selectionEnd(), 14);
    // Typing never resets the caret.
    QTest::keyClick(editor, Qt::Key_End);
    // End has dropped the selection and left the caret at 14, so two typed characters bring it to
    // 16. A caret reset on the way through the composer would show up as another position.
    QTest::keyClicks(editor, "yz");
    EXPECT_EQ(editor->textCursor().position(), 16);

    // Another widget takes the focus, and the view's flag has to follow. It is polled, as above,
    // because focus changes may arrive through the event loop.
    find("writingCancel")->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return !compose->instructionFocused(); }));
}

// Closing means two things depending on the phase: during generation it only puts the windows away
// and the run goes on, while after the end it cancels.
TEST_F(WritingWindowTest, EscapeHidesWhileBusyAndCancelsOtherwise) {
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Generating;
        s.status = "Tavi is writing your draft…";
    });
    presenter->show();
    // Opens the activity panel next to the window, so that the single Escape below has two things
    // to hide.
    presenter->showActivity();
    shoot(window(), "window-progress");
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(presenter->activity().panel()->isVisible());
    EXPECT_TRUE(calls.isEmpty());

    setState([](WritingViewState& s) { s.phase = WritingPhase::Finished; });
    presenter->show();
    // The second half uses close() and not the Escape key. In the Finished phase it sends exactly
    // one "cancel" and also hides the window.
    window()->close();
    EXPECT_EQ(calls, QStringList{"cancel"});
    EXPECT_FALSE(window()->isVisible());
}

// Follows one window through three states: a failure with a kept draft, a successful insertion,
// and idle with nothing to show. Each step checks which rows are visible.
TEST_F(WritingWindowTest, AFailedRunLeavesTheInstructionsAndTheDraftToCopyAndTryAgainKeepsThem) {
    composer->setDraft("Thank Ann and confirm <b>Friday</b>");
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.status = "Writing couldn’t finish";
        s.error = "The draft could not be pasted: <i>the field went away</i>.";
        s.draftText = "Hi Ann,\n\nThanks for the numbers. Friday works for me.\n\nBest,\nSam";
        s.sessionId = "s9";
    });
    presenter->show();
    EXPECT_EQ(find<QLabel>("writingError")->text(), "The draft could not be pasted: <i>the field went away</i>.");
    // QLabel::text() returns the stored string whether or not it is rendered as rich text, so
    // comparing the text alone proves little. The format is what makes the tags appear as typed
    // characters.
    EXPECT_EQ(find<QLabel>("writingError")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(find<QLabel>("writingInstructionsShown")->isVisible());
    EXPECT_EQ(find<QLabel>("writingInstructionsShown")->text(), "Thank Ann and confirm <b>Friday</b>");
    EXPECT_EQ(find<QPlainTextEdit>("writingDraft")->toPlainText(), model.state().draftText);
    shoot(window(), "window-failed");

    QTest::mouseClick(find("writingCopyDraft"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model.state().draftText);

    // Trying again sends the session's id and leaves the composer's draft alone, so the user's
    // instructions are still there for the new run.
    QTest::mouseClick(find("writingTryAgain"), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"trigger:s9"});
    EXPECT_EQ(composer->draft(), "Thank Ann and confirm <b>Friday</b>");

    // After an insertion: the draft and the two buttons, no instructions, no error.
    composer->clearDraft();
    // Only error and status change here; the Finished phase and the draft text remain from the
    // failure above. The instructions row goes because the composer's draft was just cleared.
    setState([](WritingViewState& s) {
        s.error.reset();
        s.status = "Text inserted";
    });
    EXPECT_FALSE(find<QLabel>("writingError")->isVisible());
    EXPECT_FALSE(find<QLabel>("writingInstructionsShown")->isVisible());
    EXPECT_TRUE(find("writingCopyDraft")->isVisible());
    shoot(window(), "window-inserted");

    // With no draft there is nothing to copy, and with no permission needed no settings button, so
    // only the ways onward stay: try again and the sessions list.
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Idle;
        s.draftText.clear();
        s.status.clear();
    });
    EXPECT_FALSE(find("writingCopyDraft")->isVisible());
    EXPECT_FALSE(find("writingOpenSettings")->isVisible());
    EXPECT_TRUE(find("writingTryAgain")->isVisible());
    EXPECT_TRUE(find("writingSessions")->isVisible());
    shoot(window(), "window-idle");
}

// A failure with 3,999 characters of instructions (46 lines) and a 2,800-character
// service error: both scroll inside the window, every character reachable, and
// the buttons under them stay in the window.
TEST_F(WritingWindowTest, LongInstructionsAndALongErrorScrollInsideTheWindow) {
    QStringList lines;
    // Each line is 8 characters of numbered prefix plus 78 of filler, 86 in all. 46 lines and 45
    // line breaks make 4,001 characters, which the truncation below brings to 3,999, one under the
    // compose limit.
    for (int i = 0; i < 46; ++i) lines << QStringLiteral("Line %1 ").arg(i + 1, 2, 10, QLatin1Char('0')) + QString(78, 'i');
    QString instructions = lines.join('\n');
    instructions.truncate(3999);
    ASSERT_EQ(instructions.size(), 3999);
    // Repeats a phrase made of ordinary words, so the label has places to wrap, until the text is
    // long enough to cut to exactly 2,800.
    QString error = QStringLiteral("The service answered: ");
    while (error.size() < 2800) error += QStringLiteral("upstream timeout while writing the draft; ");
    error.truncate(2800);
    composer->setDraft(instructions);
    setState([&](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.status = "Writing couldn’t finish";
        s.error = error;
        s.sessionId = "s9";
    });
    presenter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    settle();
    const struct {
        const char* area;
        const char* label;
        // A reference to the local strings above, which outlive the table; the labels are compared
        // with the very strings that were put into the state.
        const QString& text;
    } texts[] = {{"writingErrorScroll", "writingError", error},
                 {"writingInstructionsScroll", "writingInstructionsShown", instructions}};
    for (const auto& t : texts) {
        auto* area = find<QScrollArea>(t.area);
        ASSERT_TRUE(area) << t.area;
        EXPECT_TRUE(area->isVisible()) << t.area;
        EXPECT_EQ(find<QLabel>(t.label)->text(), t.text);
        // The whole text is in the area; what does not fit is reached by scrolling, to its end.
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << t.area;
        // Two long texts compete for the height, so each area must keep at least this much and
        // neither may be squeezed away by the other.
        EXPECT_GE(area->height(), 40) << t.area;
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        const QWidget* label = find<QLabel>(t.label);
        // With the bar at its maximum, the label's lower edge must fall exactly on the viewport's.
        // A label 700 high in a viewport of 200 is then moved up by 500, and its end sits at 200;
        // a larger value would mean text that cannot be reached.
        EXPECT_EQ(label->mapTo(area->viewport(), QPoint(0, label->height())).y(), area->viewport()->height()) << t.area;
    }
    for (const char* button : {"writingTryAgain", "writingSessions"}) {
        const QRect r(find(button)->mapTo(window(), QPoint(0, 0)), find(button)->size());
        EXPECT_TRUE(window()->rect().contains(r)) << button;
    }
    shoot(window(), "window-failed-long");
}

// With the desktop's accessibility off the window says so in this desktop's
// words, and its button asks for the switch only while it is still needed.
TEST_F(WritingWindowTest, AccessibilityOffShowsItsSentenceAndTheButtonTurnsItOn) {
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.status = "Writing couldn’t finish";
        // Takes the sentence from WritingDestinationError instead of repeating it here, so the
        // check below runs on the wording the program really uses.
        s.error = WritingDestinationError::text(WritingDestinationError::Kind::Accessibility);
        s.permissionNeeded = true;
    });
    presenter->show();
    auto* turnOn = find<QPushButton>("writingOpenSettings");
    ASSERT_TRUE(turnOn->isVisible());
    EXPECT_EQ(turnOn->text(), "Turn On Accessibility");
    EXPECT_FALSE(find<QLabel>("writingError")->text().contains("System Settings"));
    shoot(window(), "window-accessibility-off");
    QTest::mouseClick(turnOn, Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"permission"});
}

// Each failure's page fits the window: all of it shows, the screen holds the
// whole window, and no empty space is left under the last row. A later page
// (a new capture's compose page) gets the window's size back.
TEST_F(WritingWindowTest, TheWindowTakesTheHeightOfEachFailuresPage) {
    // Each repeat is 60 letters and a space, 61 characters, so 46 of them and the 22-character
    // opening give 2,828. The spaces give the label its places to wrap.
    const QString longError = QStringLiteral("The service answered: ") + QString(60, 'x').append(' ').repeated(46);
    const struct Case {
        const char* name;
        QString error;
        QString instructions;
        QString draft;
        bool permission;
    } cases[] = {
        {"no-textbox", WritingDestinationError::text(WritingDestinationError::Kind::NoTextbox), {}, {}, false},
        {"accessibility", WritingDestinationError::text(WritingDestinationError::Kind::Accessibility), {}, {}, true},
        {"service", "The assistant could not write this draft.", "Thank Ann", {}, false},
        {"draft-kept", "The draft could not be pasted: the field went away.", "Thank Ann",
         "Hi Ann,\n\nThanks for the numbers. Friday works for me.\n\nBest,\nSam", false},
        {"long", longError, QStringLiteral("Line of instructions\n").repeated(46), {}, false},
    };
    // The cases share one window that is never hidden between them, so each also checks the change
    // from the previous page's height, from short pages up to the long one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        composer->setDraft(c.instructions);
        setState([&](WritingViewState& s) {
            // Starts from a default state, as a permission flag or a draft left from the case
            // before would add rows that do not belong to this page.
            s = WritingViewState{};
            s.phase = WritingPhase::Finished;
            s.status = "Writing couldn’t finish";
            s.error = c.error;
            s.draftText = c.draft;
            s.permissionNeeded = c.permission;
        });
        presenter->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        settle();
        const QRect screen = window()->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window()->frameGeometry())) << window()->frameGeometry().height();
        // Every row shows whole, the error and the buttons included.
        QWidget* last = find("writingTryAgain");
        // Looked up as plain QWidget because the rows are of different types. Every one must exist
        // in each case, but only those visible on this page are measured.
        for (const char* name : {"writingErrorScroll", "writingInstructionsScroll", "writingDraft",
                                 "writingOpenSettings", "writingCopyDraft", "writingTryAgain", "writingSessions"}) {
            auto* widget = window()->findChild<QWidget*>(name);
            ASSERT_TRUE(widget) << name;
            if (!widget->isVisible()) continue;
            const QRect r(widget->mapTo(window(), QPoint(0, 0)), widget->size());
            EXPECT_TRUE(window()->rect().contains(r)) << name;
        }
        auto* error = find<QLabel>("writingError");
        auto* errorArea = find<QScrollArea>("writingErrorScroll");
        // heightForWidth() gives the height the wrapped text needs at the label's present width.
        // Up to 140 the area must show the error without scrolling; a longer one, such as the
        // "long" case, may scroll.
        if (error->heightForWidth(error->width()) <= 140)
            EXPECT_GE(errorArea->viewport()->height(), error->heightForWidth(error->width()));
        auto* draft = find<QPlainTextEdit>("writingDraft");
        if (draft->isVisible()) EXPECT_EQ(draft->verticalScrollBar()->maximum(), 0) << "the short draft scrolls";
        // The root view's bottom padding, and nothing more, under the last row.
        const int under = window()->height() - (last->mapTo(window(), QPoint(0, last->height())).y());
        // The distance from the lower edge of the Try again button to the window's. If the window
        // is 500 high and the button ends at 480, 20 is left, which passes; a window that kept a
        // taller page's height would leave more.
        EXPECT_LE(under, 24) << window()->height();
        shoot(window(), QStringLiteral("window-fitted-") + c.name);
    }

    // The next capture's compose page has the window's size back.
    composer->clearDraft();
    // Both the composer's draft and the state are emptied before compose(), so the last failure's
    // fitted size has no reason to stay. The sizes expected are those of a window shown for the
    // first time.
    setState([](WritingViewState& s) { s = WritingViewState{}; });
    compose();
    EXPECT_EQ(window()->size(), QSize(620, 600));
    EXPECT_EQ(window()->minimumSize(), QSize(560, 500));
}

// "Load more" adds the next page's rows under the shown ones, which stay as
// they are; a refresh that changes the list replaces the rows from the change on.
TEST_F(WritingWindowTest, LoadMoreAddsRowsAndKeepsTheShownOnes) {
    // Builds count sessions numbered from the given start, so page(50, 50) continues page(0, 50)
    // with s50 to s99 and no id appears twice. Calling it again with the same numbers gives equal
    // sessions.
    const auto page = [](int from, int count) {
        QList<WritingSessionSummary> sessions;
        for (int i = from; i < from + count; ++i) {
            WritingSessionSummary s;
            s.id = QStringLiteral("s%1").arg(i);
            s.title = QStringLiteral("Session %1").arg(i);
            // A higher number gets an earlier time, so the list runs from newest to oldest.
            s.updatedAt = 1699963200000.0 - i * 60000.0;
            sessions << s;
        }
        return sessions;
    };
    setState([&](WritingViewState& s) {
        s.phase = WritingPhase::History;
        s.sessions = page(0, 50);
        s.nextCursor = "c2";
    });
    presenter->show();
    // The rows on the page (a replaced row is hidden at once and deleted on the next turn of the loop).
    const auto rows = [&] {
        // The order of this list is taken as the order on the page: the checks below expect last()
        // to be s99 and index 10 to be the eleventh session.
        QList<QPushButton*> shown;
        for (QPushButton* row : window()->findChildren<QPushButton*>("writingSessionRow"))
            if (!row->isHidden()) shown << row;
        return shown;
    };
    ASSERT_EQ(rows().size(), 50);
    // QPointer becomes null when its widget is deleted, so it can tell a kept row from a rebuilt
    // one without touching freed memory.
    QList<QPointer<QPushButton>> first;
    for (QPushButton* row : rows()) first << row;

    setState([&](WritingViewState& s) { s.sessions += page(50, 50); });
    ASSERT_EQ(rows().size(), 100);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(first[i]) << i;  // not rebuilt
        EXPECT_EQ(first[i]->accessibleName(), QStringLiteral("Session %1").arg(i));
    }
    QTest::mouseClick(rows().last(), Qt::LeftButton);
    EXPECT_EQ(calls.last(), "openSession:s99");

    // A session renamed on the service: its row and those after it are new, the ones before stay.
    setState([&](WritingViewState& s) { s.sessions[10].title = "Renamed"; });
    // Delivers the pending deletions now. Until then a replaced row is merely hidden, and
    // first[10] would still point to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(rows().size(), 100);
    EXPECT_TRUE(first[9]);
    EXPECT_FALSE(first[10]);
    EXPECT_EQ(rows()[10]->accessibleName(), "Renamed");
    // The first three sessions are the same as before, so their rows survive while the others go.
    // No deletions need delivering here, because rows() already leaves out hidden ones.
    setState([&](WritingViewState& s) { s.sessions = page(0, 3); });
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(first[2]);
}

// Goes through the history page in the order a user would: loading, the list, opening a session, a
// revision and its buttons, the picker, and deletion. Each step relies on the state left by the
// one before.
TEST_F(WritingWindowTest, HistoryPageListsOpensAndClearsTheRevisionLocally) {
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::History;
        s.historyLoading = true;
    });
    presenter->show();
    EXPECT_FALSE(find("writingRefresh")->isEnabled());
    setState([](WritingViewState& s) { s.historyLoading = false; });
    EXPECT_TRUE(find("writingRefresh")->isEnabled());
    shoot(window(), "window-history-empty");

    WritingSessionSummary session;
    session.id = "s1";
    session.title = "Reply to Ann about the <b>quarterly</b> numbers";
    session.updatedAt = 1699963200000.0;
    // A copy that differs in id, title and project, so the list holds one session with a project
    // name and one without.
    WritingSessionSummary other = session;
    other.id = "s2";
    other.title = "Hiring note";
    other.projectName = "Hiring";
    setState([&](WritingViewState& s) {
        s.sessions = {session, other};
        s.nextCursor = "c2";
    });
    auto rows = window()->findChildren<QPushButton*>("writingSessionRow");
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    EXPECT_EQ(calls.last(), "openSession:s1");
    QTest::mouseClick(find("writingLoadMore"), Qt::LeftButton);
    EXPECT_EQ(calls.last(), "loadMore");

    const WritingRevision r = revision();
    // Fills in what opening the session would bring, since the click above was only recorded as a
    // call. sessionId is what Revise sends on as "trigger:s1".
    setState([&](WritingViewState& s) {
        s.sessionId = "s1";
        s.revisions = {r};
        s.selectedRevision = r;
    });
    EXPECT_EQ(find<QLabel>("writingRevisionSource")->text(), "Quarterly report · assistant");
    EXPECT_EQ(find<QLabel>("writingRevisionInstructions")->text(), "Thank Ann and confirm <b>Friday</b>");
    EXPECT_EQ(find<QLabel>("writingRevisionBody")->text(), *r.draftText);
    settle();
    shoot(window(), "window-history-revision");

    QTest::mouseClick(find("writingRevisionCopy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *r.draftText);
    QTest::mouseClick(find("writingRevise"), Qt::LeftButton);
    EXPECT_EQ(calls.last(), "trigger:s1");

    // "Select revision" clears the shown revision here; nothing goes to the service.
    calls.clear();
    auto* picker = find<QComboBox>("writingRevisionPicker");
    // Entry 0 of the picker is this placeholder, so revisions start at 1: entry 1 opens r1, the
    // only revision in the list.
    ASSERT_EQ(picker->itemText(0), "Select revision");
    picker->activated(0);
    EXPECT_EQ(calls, QStringList{"clearRevision"});
    EXPECT_TRUE(find<QLabel>("writingRevisionPlaceholder")->isVisible());
    EXPECT_FALSE(find("writingRevisionCopy")->isVisible());
    picker->activated(1);
    EXPECT_EQ(calls.last(), "openRevision:r1");

    // Deleting asks first; only a confirmed deletion reaches the manager.
    setState([&](WritingViewState& s) { s.selectedRevision = r; });
    auto* history = find<WritingHistoryView>("writingHistoryView");
    bool answer = false;
    // Puts a function in place of the question to the user, so no dialog waits for an answer. It
    // reads answer by reference, so changing the variable changes the reply to the next click.
    history->confirmDelete = [&answer](QWidget*) { return answer; };
    calls.clear();
    QTest::mouseClick(find("writingDeleteSession"), Qt::LeftButton);
    EXPECT_TRUE(calls.isEmpty());
    answer = true;
    QTest::mouseClick(find("writingDeleteSession"), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"delete"});
}

// A revision without a draft shows a substitute in the body: a progress text, or the error once
// there is one. In both cases the Copy button is disabled, unlike the page with no revision
// selected, where it is hidden.
TEST_F(WritingWindowTest, ARevisionStillWritingOrFailedHasNothingToCopy) {
    WritingRevision r = revision();
    r.draftText.reset();
    r.image = AssistantMessageImage{"image/png", "bm90IGFuIGltYWdl", 10, 10};  // bytes that are no image
    setState([&](WritingViewState& s) {
        s.phase = WritingPhase::History;
        s.revisions = {r};
        s.selectedRevision = r;
    });
    presenter->show();
    EXPECT_EQ(find<QLabel>("writingRevisionBody")->text(), "Writing…");
    EXPECT_FALSE(find("writingRevisionCopy")->isEnabled());
    r.error = "The service is busy.";
    // The state holds a copy of the revision, so the error set on the local r reaches the page
    // only when it is assigned again.
    setState([&](WritingViewState& s) { s.selectedRevision = r; });
    EXPECT_EQ(find<QLabel>("writingRevisionBody")->text(), "The service is busy.");
    EXPECT_FALSE(find("writingRevisionCopy")->isEnabled());
}

}  // namespace
}  // namespace tz::writing::test

// Dialogs opened from the app's windows that stay above others (the settings
// window, the writing window, the tray window, the Ask panel), under a window manager that
// keeps such windows in a layer of their own: each dialog shows in front of the
// window it came from, on top of everything, and has the keyboard; keys held
// and typed as a person does answer it. And the writing window's size on a
// failure's page as the window manager gives it.
#include "WindowStacking.h"
#include "assistant/ui/AskPanelFixture.h"
#include "coach/capture/WindowManagerSession.h"
#include "popover/PopoverTestSupport.h"
#include "writing/views/WritingViewFixture.h"

#include "app/SettingsWindowController.h"
#include "app/TrayItem.h"
#include "core/Settings.h"
#include "popover/MeetingNotesSection.h"
#include "popover/settings/SettingsPage.h"
#include "support/PersonKeys.h"
#include "support/TempDir.h"
#include "writing/WritingDestination.h"
#include "writing/views/WritingPanelController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace tz::test {
namespace {

// What a person saw of a dialog.
struct Seen {
    QString title;
    bool shown = false;
    bool aboveOwner = false;  // in front of the window it was opened from, while that shows
    QString coveredBy;        // the window above it that covers part of it, if any
    bool hasKeyboard = false;
    bool answered = false;  // closed by the keys of `answer`
};

QDialog* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Runs `open` (which may wait in the dialog's own event loop) and looks at the
// dialog it opens from `owner`; `answer` then answers it with the keyboard. A
// dialog still open after that is cancelled, so that the test goes on.
Seen openAndLook(QWidget* owner, const std::function<void()>& open, const std::function<void(QDialog*)>& answer) {
    Seen seen;
    bool looked = false;
    QTimer::singleShot(0, qApp, [&] {
        QDialog* found = nullptr;
        WindowStacking stacking;
        seen.shown = processEventsUntil([&] { return (found = shownDialog()) != nullptr; }, 10s) &&
                     processEventsUntil([&] { return stacking.isShown(quint32(found->winId())); }, 10s);
        // The dialog may be deleted once answered.
        QPointer<QDialog> dialog(found);
        if (dialog) seen.title = dialog->windowTitle();
        if (seen.shown) {
            const auto id = quint32(dialog->winId());
            seen.aboveOwner = processEventsUntil(
                [&] { return !owner->isVisible() || stacking.isAbove(id, quint32(owner->winId())); }, 10s);
            seen.coveredBy = stacking.coveringTitle(id);
            seen.hasKeyboard = processEventsUntil([&] { return QApplication::activeWindow() == dialog; }, 10s);
            if (seen.hasKeyboard) answer(dialog);
            seen.answered = processEventsUntil([&] { return !dialog || !dialog->isVisible(); }, 10s);
            if (dialog && dialog->isVisible()) dialog->reject();
        }
        looked = true;
    });
    open();
    processEventsUntil([&] { return looked; }, 60s);
    return seen;
}

void expectInFront(const Seen& seen) {
    ASSERT_TRUE(seen.shown) << "no dialog showed on the screen " << seen.title.toStdString();
    EXPECT_TRUE(seen.aboveOwner) << seen.title.toStdString() << " shows behind the window it came from";
    EXPECT_TRUE(seen.coveredBy.isNull()) << seen.title.toStdString() << " is covered by " << seen.coveredBy.toStdString();
    EXPECT_TRUE(seen.hasKeyboard) << seen.title.toStdString() << " does not have the keyboard";
    EXPECT_TRUE(seen.answered) << seen.title.toStdString() << " did not take the keys";
}

void requireDesktop(WindowManagerSession& windowManager) {
    for (const char* tool : {"xdotool", "openbox", "xprop"})
        TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    TZ_REQUIRE_SERVICE(hasDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"), "An X display");
    ASSERT_TRUE(WindowStacking().ok());
    ASSERT_TRUE(windowManager.ensure());
}

class SettingsDialogsTest : public PopoverFixture {
protected:
    void SetUp() override {
        PopoverFixture::SetUp();
        requireDesktop(windowManager);
        if (HasFatalFailure() || IsSkipped()) return;
        makeApp(std::nullopt);
        app::SettingsWindowController::shared().setContentFactory(
            [this](app::SettingsSection tab) { return new popover::PopoverShell(*state, true, tab); });
    }
    void TearDown() override {
        auto& controller = app::SettingsWindowController::shared();
        controller.setContentFactory({});
        if (QWidget* window = controller.window()) window->close();
        processEventsUntil([] { return !app::SettingsWindowController::shared().window(); }, 5s);
        PopoverFixture::TearDown();
    }
    QWidget* openSettings(app::SettingsSection tab) {
        auto& controller = app::SettingsWindowController::shared();
        controller.show(tab);
        QWidget* window = controller.window();
        EXPECT_TRUE(processEventsUntil([&] { return window->isActiveWindow(); }, 10s)) << "the settings window shows";
        return window;
    }

    WindowManagerSession windowManager;
};

// "Choose…": the folder typed into the dialog as a person types it and Return
// held; the dialog chooses it.
TEST_F(SettingsDialogsTest, TheNotesFolderChooserShowsInFrontAndTakesTheTypedFolder) {
    TempDir root;
    const QString current = root.file("Notes"), chosen = root.file("Notes/Team");
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(Settings::setOutputDirectory(current));
    state.reset();
    makeApp(std::nullopt);  // the state reads the notes folder when it is made
    QWidget* settings = openSettings(app::SettingsSection::General);
    auto* choose = settings->findChild<QPushButton*>(QStringLiteral("chooseNotesFolder"));
    ASSERT_TRUE(choose);

    QString typed;
    const Seen seen = openAndLook(
        settings, [&] { QTest::mouseClick(choose, Qt::LeftButton); },
        [&](QDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name || !processEventsUntil([&] { return name->hasFocus(); }, 5s)) return;
            typeAsPerson(QStringLiteral("Team"));
            processEventsUntil([&] { return name->text() == QLatin1String("Team"); }, 5s);
            typed = name->text();
            // The first Return may only take the completion the field offers, as a person sees.
            holdKeys(QStringLiteral("Return"));
            if (!processEventsUntil([&] { return !dialog->isVisible(); }, 3s)) holdKeys(QStringLiteral("Return"));
        });
    expectInFront(seen);
    EXPECT_EQ(seen.title, "Choose notes & screenshots folder");
    EXPECT_EQ(typed, "Team");
    EXPECT_EQ(QDir(Settings::outputDirectory()).absolutePath().toStdString(), QDir(chosen).absolutePath().toStdString());
}

// The offer to download the on-device model, answered "Not now" with Escape.
TEST_F(SettingsDialogsTest, TheModelDownloadOfferShowsInFrontAndEscapeDeclinesIt) {
    QWidget* settings = openSettings(app::SettingsSection::Transcription);
    const Seen seen = openAndLook(
        settings, [&] { state->setShowLocalModelDownloadPrompt(true); },
        [](QDialog*) { holdKeys(QStringLiteral("Escape")); });
    expectInFront(seen);
    EXPECT_FALSE(state->showLocalModelDownloadPrompt());
}

// The tray window's "Upload audio or video": the import dialog, cancelled with Escape.
TEST_F(SettingsDialogsTest, TheImportDialogOfTheTrayWindowShowsInFrontAndEscapeCancelsIt) {
    state.reset();
    makeApp(AuthProvider::ZorvikApp);
    app::TrayItem tray(*state);
    auto* shell = new popover::PopoverShell(*state, false);
    tray.setContent(shell);
    tray.show();
    tray.openWindow();
    QWidget* window = tray.window();
    ASSERT_TRUE(processEventsUntil([&] { return window && window->isVisible() && shell->meetingNotes()->isVisible(); },
                                   10s));
    QAbstractButton* upload = shell->meetingNotes()->uploadButton();
    const Seen seen = openAndLook(
        window, [&] { QTest::mouseClick(upload, Qt::LeftButton); },
        [](QDialog*) { holdKeys(QStringLiteral("Escape")); });
    expectInFront(seen);
    EXPECT_EQ(seen.title, "Choose meeting audio or video");
    EXPECT_TRUE(state->transcriptionJobs().jobs().isEmpty()) << "nothing chosen, nothing imported";
}

class WritingDialogsTest : public writing::test::WritingViewFixture {
protected:
    void SetUp() override {
        WritingViewFixture::SetUp();
        requireDesktop(windowManager);
    }
    void TearDown() override {
        presenter.reset();
        WritingViewFixture::TearDown();
    }
    WindowManagerSession windowManager;
    std::unique_ptr<writing::WritingPanelController> presenter;
};

// "Delete session…" asks first; Escape keeps the session.
TEST_F(WritingDialogsTest, TheDeleteConfirmationShowsInFrontAndEscapeKeepsTheSession) {
    presenter = std::make_unique<writing::WritingPanelController>(model, clock);
    writing::WritingRevision revision;
    revision.id = QStringLiteral("r1");
    revision.instructions = QStringLiteral("Thank Ann");
    revision.draftText = QStringLiteral("Hi Ann, thanks.");
    revision.createdAt = 1699963200000.0;
    setState([&](writing::WritingViewState& s) {
        s.phase = writing::WritingPhase::History;
        s.revisions = {revision};
        s.selectedRevision = revision;
    });
    presenter->show();
    QWidget* window = presenter->window();
    ASSERT_TRUE(processEventsUntil([&] { return window->isActiveWindow(); }, 10s));
    auto* remove = window->findChild<QPushButton*>(QStringLiteral("writingDeleteSession"));
    ASSERT_TRUE(remove && remove->isVisible());

    const Seen seen = openAndLook(
        window, [&] { QTest::mouseClick(remove, Qt::LeftButton); },
        [](QDialog*) { holdKeys(QStringLiteral("Escape")); });
    expectInFront(seen);
    EXPECT_EQ(seen.title, "Delete session");
    EXPECT_FALSE(calls.contains("delete"));
}

class AskPanelDialogsTest : public AskPanelFixture {
protected:
    void SetUp() override {
        AskPanelFixture::SetUp();
        requireDesktop(windowManager);
    }
    WindowManagerSession windowManager;
};

// "Attach a file" of the Ask panel, cancelled with Escape; the panel stays open.
TEST_F(AskPanelDialogsTest, TheAttachmentPickerShowsInFrontAndEscapeCancelsIt) {
    AskTaviConversationPanelController controller;
    controller.show(*host, nullptr, false);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(processEventsUntil([&] { return panel->isActiveWindow(); }, 10s));
    std::optional<TaskProbe<std::optional<QString>>> pick;
    const Seen seen = openAndLook(
        panel, [&] { pick.emplace(controller.chooseAttachmentFile()); },
        [](QDialog*) { holdKeys(QStringLiteral("Escape")); });
    expectInFront(seen);
    EXPECT_EQ(seen.title, "Attach a file");
    ASSERT_TRUE(pick && pick->waitDone(10s));
    EXPECT_EQ(pick->value(), std::nullopt);
    EXPECT_EQ(controller.panel(), panel) << "the panel stays open";
}

// A failure's page is short: the window manager gives the window the page's
// height, not the compose page's 600 px, and the whole frame stays on the screen.
TEST_F(WritingDialogsTest, AFailuresPageGetsItsContentsHeightFromTheWindowManager) {
    presenter = std::make_unique<writing::WritingPanelController>(model, clock);
    setState([](writing::WritingViewState& s) {
        s.phase = writing::WritingPhase::Finished;
        s.status = QStringLiteral("Writing couldn\u2019t finish");
        s.error = writing::WritingDestinationError::text(writing::WritingDestinationError::Kind::NoTextbox);
    });
    presenter->show();
    QWidget* window = presenter->window();
    ASSERT_TRUE(processEventsUntil([&] { return window->isActiveWindow(); }, 10s));
    QWidget* last = window->findChild<QWidget*>(QStringLiteral("writingTryAgain"));
    ASSERT_TRUE(last);
    // The root view's padding, and nothing more, under the last row.
    const auto under = [&] { return window->height() - last->mapTo(window, QPoint(0, last->height())).y(); };
    EXPECT_TRUE(processEventsUntil([&] { return under() <= 24; }, 10s))
        << window->width() << "x" << window->height() << ", " << under() << " px under the last row";
    EXPECT_LT(window->height(), 400);
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
    const QImage shot = window->screen()->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
                                                     window->frameGeometry().width(),
                                                     window->frameGeometry().height()).toImage();
    shot.save(screenshotPath(QStringLiteral("writing-window-failure-framed.png")));
}

}  // namespace
}  // namespace tz::test

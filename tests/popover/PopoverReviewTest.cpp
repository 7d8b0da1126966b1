// The note project menu of a recording: project names and load failures from
// the service are shown literally (no shortcut letter from an '&', no markup in
// the tool tip), and "Loading…" is shown only while a load of the list runs.
#include "PopoverTestSupport.h"

#include "popover/MeetingNotesSection.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::popover;
using namespace tz::test;
using app::RecordingState;

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// What a button or menu entry of this text draws: the '&' marks nothing, and
// "&&" is one ampersand.
QString drawn(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

class PopoverReviewTest : public PopoverFixture {
protected:
    void SetUp() override {
        PopoverFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
        makeApp(AuthProvider::ZorvikApp);
        shell = std::make_unique<PopoverShell>(*state, false, app::SettingsSection::General, nullptr,
                                               platform.clock.get());
        shell->setWindowFlags(Qt::FramelessWindowHint);
        shell->show();
        settle(100);
    }
    void TearDown() override {
        shell.reset();
        PopoverFixture::TearDown();
    }
    PopoverSnapshot syncing() {
        PopoverSnapshot s = PopoverSnapshot::of(*state, auth.get());
        s.recording = RecordingState::recording(kStart, true);
        s.timeline = RecordingTimeline::startingAt(kStart);
        s.autoSyncNotes = true;
        s.projectsLoaded = true;
        return s;
    }
    QPushButton* button() { return shell->meetingNotes()->projectMenuButton(); }
    QStringList entries() {
        QStringList out;
        for (QAction* a : button()->menu()->actions())
            if (!a->isSeparator()) out << a->text();
        return out;
    }

    std::unique_ptr<PopoverShell> shell;
};

}  // namespace

TEST_F(PopoverReviewTest, ProjectNamesAndFailuresAreShownLiterally) {
    PopoverSnapshot s = syncing();
    s.projects = {ZorvikProject{"p1", "R&D <b>Ops</b>", {}, false}, ZorvikProject{"p2", "Sales", {}, false}};
    s.autoSyncProjectId = QString("p1");
    shell->apply(s);
    ASSERT_TRUE(button()->isVisible());
    EXPECT_EQ(drawn(button()->text()), "Project: R&D <b>Ops</b>");
    EXPECT_TRUE(QKeySequence::mnemonic(button()->text()).isEmpty()) << "no shortcut letter from a project name";
    EXPECT_TRUE(button()->toolTip().contains("R&amp;D &lt;b&gt;Ops&lt;/b&gt;")) << button()->toolTip().toStdString();
    const QStringList items = entries();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(drawn(items[1]), "R&D <b>Ops</b>");
    EXPECT_TRUE(QKeySequence::mnemonic(items[1]).isEmpty());

    // A failed load names the server's sentence, literally.
    s.projects.clear();
    s.autoSyncProjectId.reset();
    s.projectsLoaded = false;
    s.projectsLoadError = QString("Bad & <i>gateway</i>");
    shell->apply(s);
    EXPECT_TRUE(entries().contains("Could not load projects: Bad && <i>gateway</i>")) << entries().join('|').toStdString();
}

TEST_F(PopoverReviewTest, LoadingIsShownOnlyWhileALoadRuns) {
    const struct {
        const char* name;
        bool loading;
        std::optional<QString> error;
        const char* label;
        const char* info;
    } cases[] = {
        {"running", true, std::nullopt, "Project: Loading…", "Loading projects…"},
        {"failed", false, QString("Server unavailable"), "Project: Unavailable",
         "Could not load projects: Server unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverSnapshot s = syncing();
        s.autoSyncProjectId = QString("p9");  // chosen before, not in the (empty) list
        s.projectsLoaded = false;
        s.projectsLoading = c.loading;
        s.projectsLoadError = c.error;
        shell->apply(s);
        EXPECT_EQ(drawn(button()->text()), QString::fromUtf8(c.label));
        EXPECT_EQ(entries().value(1), QString::fromUtf8(c.info));
    }
}

/*
 * Checks the rules that turn coach state, transcription jobs and recent notes into what the
 * popover shows, and the actions behind the note rows. The first tests feed hand-built values to
 * the presenters and compare whole views, so a changed text, colour or icon fails them. The
 * NotesJobsTest cases run jobs against a fake server: a snapshot of the jobs gives the rows,
 * NoteActions acts on a row, and a fresh snapshot shows the result. Settings and server replies
 * have to be in place before the step that uses them.
 */
#include "popover/notes/CoachRowPresenter.h"
#include "popover/notes/JobCardPresenter.h"
#include "popover/notes/NoteActions.h"
#include "popover/notes/NotesPresentation.h"
#include "popover/notes/RecentNotesPresenter.h"

#include "support/FakePlatform.h"
#include "transcription/JobsFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

using namespace tz;
using namespace tz::popover;
using tz::test::HttpReply;
using tz::test::HttpRequest;

namespace {
const QString kStartHelp = QStringLiteral(
    "Live call coach \u2014 send the transcript so far to Zorvik and get coaching from Tavi (cloud engine uses "
    "transcription credits)");
const QString kUpdateHelp =
    QStringLiteral("Update the coach \u2014 refresh the live note with the newest transcript and ask Tavi again");
}  // namespace

TEST(CoachRowPresenterTest, EachCoachStateGivesItsButtonAndRow) {
    using Kind = CoachRowView::Kind;
    // A fixed locale keeps the 12-hour time, so 15:07 reads as 3:07 with a PM marker whatever the
    // machine is set to.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime at(QDate(2026, 3, 2), QTime(15, 7), Qt::LocalTime);
    // In the button values the first flag is the spinner and the second says whether the button
    // can be pressed; preparing has the spinner on, no icon and no press.
    struct Case {
        const char* name;
        CoachSnapshot coach;
        bool paused;
        CoachButtonView button;
        CoachRowView row;
    } cases[] = {
        {"idle", {CoachSnapshot::Idle{}, std::nullopt}, false, {false, "lightbulb.max.fill", true, kStartHelp}, {}},
        {"idle while paused", {CoachSnapshot::Idle{}, std::nullopt}, true,
         {false, "lightbulb.max.fill", false, kStartHelp}, {}},
        {"preparing", {CoachSnapshot::Preparing{"Transcribing the call\u2026"}, std::nullopt}, false,
         {true, "", false, kStartHelp},
         {Kind::Preparing, "Transcribing the call\u2026", ColorToken::Secondary, "", ""}},
        {"active, no update yet", {CoachSnapshot::Active{}, std::nullopt}, false,
         {false, "lightbulb.max.fill", true, kUpdateHelp},
         {Kind::Active, "Coach note saved", ColorToken::Secondary, "lightbulb.min", "Open chat"}},
        {"active, updated at 15:07", {CoachSnapshot::Active{}, at}, false, {false, "lightbulb.max.fill", true, kUpdateHelp},
         {Kind::Active, "Coach note updated 3:07\u202fPM", ColorToken::Secondary, "lightbulb.min", "Open chat"}},
        {"failed, no credits", {CoachSnapshot::Failed{"HTTP 402", QString("insufficient_credits")}, std::nullopt}, false,
         {false, "lightbulb.max.fill", true, kStartHelp},
         {Kind::Failed, "Not enough credits for the coach transcription. Top up on Zorvik and try again.",
          ColorToken::Error, "", "Try again"}},
        {"failed, other letter case", {CoachSnapshot::Failed{"Out of credits", QString("INSUFFICIENT_CREDITS")}, std::nullopt},
         false, {false, "lightbulb.max.fill", true, kStartHelp},
         {Kind::Failed, "Out of credits", ColorToken::Error, "", "Try again"}},
        {"failed, no code", {CoachSnapshot::Failed{"<b>Server</b> said no", std::nullopt}, std::nullopt}, false,
         {false, "lightbulb.max.fill", true, kStartHelp},
         {Kind::Failed, "<b>Server</b> said no", ColorToken::Error, "", "Try again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoachRowPresenter::button(c.coach, c.paused), c.button);
        CoachRowView row = CoachRowPresenter::row(c.coach, english);
        // Some locale data writes a narrow space before the day period, some a plain one.
        row.text.replace(QChar(0x202f), QChar(' '));
        CoachRowView expected = c.row;
        expected.text.replace(QChar(0x202f), QChar(' '));
        EXPECT_EQ(row, expected) << row.text.toStdString();
    }
}

TEST(RecentNotesPresenterTest, TitlesDropOnlyTheLastExtension) {
    // Only the part after the last dot goes, so plan.v2.final.md keeps its inner dots and becomes
    // plan.v2.final. A name that is nothing but .md stays whole, as cutting it would leave an
    // empty title.
    const std::pair<const char*, const char*> cases[] = {
        {"/n/Meeting 2026-01-05 09.00.md", "Meeting 2026-01-05 09.00"},
        {"/n/plan.v2.final.md", "plan.v2.final"},
        {"/n/no extension", "no extension"},
        {"/n/.md", ".md"},
        {"/n/Caf\u00e9 \u2014 review.md", "Caf\u00e9 \u2014 review"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(RecentNotesPresenter::noteTitle(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
}

TEST(RecentNotesPresenterTest, RowsFollowTheAttentionTable) {
    // The trusted domain decides which stored links a row may offer, and the deployment is shared
    // by the whole process. The checks below are EXPECTs, which let the test run on after a
    // failure, so the reset at the end is still reached.
    Deployment d = Deployment::builtIn();
    d.trustedDomain = "zorvik.example";
    Deployment::setForTesting(d);
    const QUrl page("https://app.zorvik.example/notes/n1");
    struct Case {
        const char* name;
        AttentionNote note;
        NoteRowView row;
    } cases[] = {
        {"save", {{"/n/a.md", std::nullopt}, Attention::Save{}},
         {"/n/a.md", "a", "arrow.up.doc", ColorToken::Accent, "Not saved to Zorvik", "Save",
          "Save this meeting note to Zorvik", std::nullopt}},
        {"failed push, pushed before", {{"/n/b.md", page}, Attention::RetryPush{"Quota <i>reached</i>"}},
         {"/n/b.md", "b", "exclamationmark.triangle.fill", ColorToken::Error, "Couldn\u2019t save to Zorvik", "Try again",
          "Quota <i>reached</i>", page}},
        {"failed follow-up", {{"/n/c.md", std::nullopt}, Attention::RetryFollowUp{"Sending to Zorvik failed."}},
         {"/n/c.md", "c", "exclamationmark.triangle.fill", ColorToken::Error, "Follow-up prompt failed", "Try again",
          "Sending to Zorvik failed.", std::nullopt}},
        // A stored link that is not https on a service host is never offered.
        {"plain http link", {{"/n/d.md", QUrl("http://app.zorvik.example/notes/n1")}, Attention::RetryPush{"x"}},
         {"/n/d.md", "d", "exclamationmark.triangle.fill", ColorToken::Error, "Couldn\u2019t save to Zorvik", "Try again",
          "x", std::nullopt}},
        {"foreign host", {{"/n/e.md", QUrl("https://zorvik.example.evil.test/n")}, Attention::RetryPush{"x"}},
         {"/n/e.md", "e", "exclamationmark.triangle.fill", ColorToken::Error, "Couldn\u2019t save to Zorvik", "Try again",
          "x", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecentNotesPresenter::row(c.note), c.row);
    }

    // The tray: hidden without recent notes; the badge counts the rows without a cap.
    EXPECT_FALSE(RecentNotesPresenter::present({}).visible);
    // The first flag says that recent notes exist and the last that the list is expanded. With
    // notes but none needing attention, the tray shows and the badge stays empty instead of
    // reading 0.
    NotesTrayInput input{true, {}, false};
    NotesTrayView view = RecentNotesPresenter::present(input);
    EXPECT_TRUE(view.visible);
    EXPECT_FALSE(view.badge);
    EXPECT_FALSE(view.listVisible);
    EXPECT_EQ(view.headerToolTip, "Show notes that need attention");
    EXPECT_EQ(view.chevronRotation, 0);
    input.expanded = true;
    view = RecentNotesPresenter::present(input);
    EXPECT_TRUE(view.listVisible);
    EXPECT_TRUE(view.showsNothingNeedsAttention);
    EXPECT_EQ(view.headerToolTip, "Collapse recent notes");
    EXPECT_EQ(view.chevronRotation, 90);
    // 120 is above 99, so a badge cut to something like 99+ or a list cut to a page would show up
    // here.
    for (int i = 0; i < 120; ++i) input.notes.append({{QString("/n/%1.md").arg(i), std::nullopt}, Attention::Save{}});
    view = RecentNotesPresenter::present(input);
    EXPECT_EQ(view.badge, "120");
    EXPECT_FALSE(view.showsNothingNeedsAttention);
    EXPECT_EQ(view.rows.size(), 120);
    Deployment::resetForTesting();
}

TEST(JobCardPresenterTest, OnlyTheExactCodeBringsTheTopUpButton) {
    const AuthUser app{"u1", "a@x.example", "Ann", AuthProvider::ZorvikApp};
    const AuthUser team{"u2", "b@x.example", "Bob", AuthProvider::ZorvikTeam};
    // The code is compared exactly: another letter case or a leading space loses the button, and
    // without the button the label is empty. The user only picks the label, so a missing user
    // still gets the button.
    struct Case {
        std::optional<QString> code;
        std::optional<AuthUser> user;
        bool topUp;
        QString label;
    } cases[] = {
        {QString("insufficient_credits"), app, true, "Get gold on Zorvik"},
        {QString("insufficient_credits"), team, true, "Buy credits"},
        {QString("insufficient_credits"), std::nullopt, true, "Buy credits"},
        {QString("Insufficient_Credits"), app, false, ""},
        {QString("auth_required"), app, false, ""},
        {QString(" insufficient_credits"), app, false, ""},
        {std::nullopt, app, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.value_or("(none)").toStdString());
        TranscriptionJob failed;
        failed.id = QUuid::createUuid();
        failed.state = JobState::Failed{"No credits left", c.code};
        // A saved job and a fresh one surround the failed job, so a single card proves that the
        // other two are left out.
        TranscriptionJob saved;
        saved.state = JobState::Saved{"/n/a.md"};
        TranscriptionJob running;
        const auto cards = JobCardPresenter::cards({saved, failed, running}, c.user);
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards[0], (JobCardView{failed.id, "No credits left", c.topUp, c.label}));
    }
    EXPECT_EQ(JobCardPresenter::buyBalanceLabel(app), "Get gold on Zorvik");
    EXPECT_EQ(JobCardPresenter::buyBalanceLabel(team), "Buy credits");
    EXPECT_EQ(JobCardPresenter::buyBalanceLabel(std::nullopt), "Buy credits");
}

TEST(NotesPresentationTest, ToolTipsShowOutsideTextLiterally) {
    EXPECT_EQ(plainToolTip("Quota reached"), "Quota reached");
    // Qt tooltips render text that looks like HTML, so a message has to be escaped to be seen as
    // it was written; plain text passes through unchanged.
    const QString markup = plainToolTip("<img src=x> <b>bold</b>");
    EXPECT_FALSE(markup.contains("<b>"));
    EXPECT_TRUE(markup.contains("&lt;b&gt;bold&lt;/b&gt;"));
}

namespace {
// The job runner with a follow-up sender that always fails, and a notes folder with notes.
class NotesJobsTest : public test::JobsFixture {
protected:
    // Keeps the fixture's services and replaces just the follow-up sender. The count goes up when
    // the sender is called, before the failing task is handed back, so it counts attempts.
    TranscriptionJobs::Services services() override {
        auto s = JobsFixture::services();
        s.sendFollowUp = [this](FollowUpMessage) {
            ++followUps;
            return test::taskOf(
                []() -> FollowUpReceipt { throw FollowUpError(QStringLiteral("The assistant is busy.")); });
        };
        return s;
    }
    // Writes a note whose modification time lies ageSecs in the past, which gives notes made in
    // quick succession a clear order by age. Returns the full path.
    QString note(const QString& name, qint64 ageSecs) {
        QDir().mkpath(notes());
        const QString path = notes() + "/" + name;
        writeFile(path, "# Meeting Notes\n\nText\n");
        // The time is set after the write, since writing would move it back to now. QFile needs
        // the file open for setFileTime, and ReadWrite opens it without emptying it.
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSecs), QFileDevice::FileModificationTime);
        return path;
    }
    int followUps = 0;
};
}  // namespace

TEST_F(NotesJobsTest, AttentionRowsAndTheirActions) {
    // With the prompt off, a successful push ends the job's work, so the row can leave without a
    // follow-up step. The project id is the one the push request must carry further down.
    UserDefaults::shared().setBool(SettingsKey::followUpPromptEnabled, false);
    UserDefaults::shared().setString(SettingsKey::lastSelectedProjectId, "p7");
    make();
    // Ages of 30, 20 and 10 seconds put the rows in the order C, B, A, so index 1 below is B.
    const QString a = note("A.md", 30), b = note("B.md", 20), c = note("C.md", 10);
    jobs->refreshRecentNotes();

    // Three notes that were never saved: three rows, newest first.
    NotesTrayInput input = RecentNotesPresenter::snapshot(*jobs, false);
    ASSERT_EQ(input.notes.size(), 3);
    EXPECT_EQ(input.notes[0].note.path, c);
    EXPECT_EQ(RecentNotesPresenter::present(input).badge, "3");

    // Save on a note without a job makes one at the head of the list and pushes
    // it into the project last chosen for sync.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{{"error", "Quota <b>reached</b>"}}, 400));
    NoteActions::performAttentionAction(*jobs, input.notes[1].attention, input.notes[1].note);
    ASSERT_EQ(jobs->jobs().size(), 1);
    const QUuid id = jobs->jobs().front().id;
    finished(id);
    ASSERT_EQ(server.requestsTo("/menubarPushNote").size(), 1u);
    EXPECT_EQ(server.requestsTo("/menubarPushNote").back().json()["projectId"], "p7");
    input = RecentNotesPresenter::snapshot(*jobs, true);
    ASSERT_EQ(input.notes.size(), 3);
    EXPECT_EQ(input.notes[1].attention, RecentNoteAttention(Attention::RetryPush{"Quota <b>reached</b>"}));
    EXPECT_EQ(RecentNotesPresenter::present(input).rows[1].status, "Couldn\u2019t save to Zorvik");

    // "Try again" resends it; this time it is saved, and the row leaves.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(pushed("n2", "p7")));
    // The attention is now RetryPush, so the same call takes the other path: it resends through
    // the job that exists, and the request count goes from 1 to 2.
    NoteActions::performAttentionAction(*jobs, input.notes[1].attention, input.notes[1].note);
    finished(id);
    EXPECT_EQ(server.requestsTo("/menubarPushNote").size(), 2u);
    input = RecentNotesPresenter::snapshot(*jobs, true);
    ASSERT_EQ(input.notes.size(), 2);
    EXPECT_EQ(input.notes[0].note.path, c);
    EXPECT_EQ(input.notes[1].note.path, a);

    // Dismissing a note takes its row away for good.
    jobs->dismissRecentNote(input.notes[0].note);
    EXPECT_EQ(RecentNotesPresenter::present(RecentNotesPresenter::snapshot(*jobs, true)).badge, "1");

    // A retry whose job is gone does nothing.
    const auto requests = server.requests().size();
    // Save may create a job, RetryPush may not: with no job for Gone.md neither the request count
    // nor the job count moves.
    NoteActions::performAttentionAction(*jobs, Attention::RetryPush{"x"}, RecentNote{notes() + "/Gone.md", std::nullopt});
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(jobs->jobs().size(), 1);

    // A team-edition account has nothing to save: no rows, no badge.
    user->provider = AuthProvider::ZorvikTeam;
    const NotesTrayView team = RecentNotesPresenter::present(RecentNotesPresenter::snapshot(*jobs, true));
    EXPECT_TRUE(team.visible);
    EXPECT_FALSE(team.badge);
    EXPECT_TRUE(team.showsNothingNeedsAttention);
    (void)b;
}

TEST_F(NotesJobsTest, AFailedFollowUpIsRetried) {
    UserDefaults::shared().setBool(SettingsKey::followUpPromptEnabled, true);
    // A route stays in place for later requests. A second push would therefore succeed and be
    // counted, which gives the request count at the end its weight.
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) { return HttpReply::json(pushed("n1", "p1")); });
    make();
    note("A.md", 10);
    jobs->refreshRecentNotes();
    auto input = RecentNotesPresenter::snapshot(*jobs, true);
    ASSERT_EQ(input.notes.size(), 1);
    // The push succeeds and the follow-up then fails, so the note stays in the list, now with
    // RetryFollowUp in place of Save.
    NoteActions::performAttentionAction(*jobs, input.notes[0].attention, input.notes[0].note);
    finished(jobs->jobs().front().id);
    EXPECT_EQ(followUps, 1);
    input = RecentNotesPresenter::snapshot(*jobs, true);
    ASSERT_EQ(input.notes.size(), 1);
    EXPECT_EQ(input.notes[0].attention, RecentNoteAttention(Attention::RetryFollowUp{"The assistant is busy."}));

    NoteActions::performAttentionAction(*jobs, input.notes[0].attention, input.notes[0].note);
    finished(jobs->jobs().front().id);
    EXPECT_EQ(followUps, 2);
    EXPECT_EQ(server.requestsTo("/menubarPushNote").size(), 1u) << "only the prompt is sent again";
}

TEST_F(NotesJobsTest, NotesOpenOnlyInsideTheNotesFolderAndPagesOnlyOnServiceHosts) {
    test::FakeDesktop desktop;
    const QString inside = note("A.md", 10);
    // One outside file is reached in three ways below: directly, through a dot-dot path and
    // through a link placed in the folder. The last two paths begin with the notes folder, so
    // comparing the text of the path would let them in; the place the path leads to has to count.
    writeFile(dir.file("outside.md"), "secret");
    QFile::link(dir.file("outside.md"), notes() + "/link.md");

    EXPECT_TRUE(NoteActions::openNote(desktop, notes(), {inside, std::nullopt}));
    EXPECT_TRUE(NoteActions::revealNote(desktop, notes(), {inside, std::nullopt}));
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(inside)});
    EXPECT_EQ(desktop.revealed, QStringList{inside});
    for (const QString& path : {dir.file("outside.md"), notes() + "/../outside.md", notes() + "/link.md"}) {
        EXPECT_FALSE(NoteActions::openNote(desktop, notes(), {path, std::nullopt})) << path.toStdString();
        EXPECT_FALSE(NoteActions::revealNote(desktop, notes(), {path, std::nullopt})) << path.toStdString();
    }

    // The trusted domain of the fixture is zorvik.example.
    const std::pair<const char*, bool> pages[] = {
        {"https://app.zorvik.example/notes/n1", true},
        {"http://app.zorvik.example/notes/n1", false},
        {"https://zorvik.example.evil.test/notes/n1", false},
        {"https://user@app.zorvik.example/notes/n1", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    // The refused pages include two that look close: a host that only starts with the trusted
    // domain, and the right host with a user name before it.
    for (const auto& [page, opens] : pages) {
        desktop.opened.clear();
        EXPECT_EQ(NoteActions::openInZorvik(desktop, {inside, QUrl(page)}), opens) << page;
        EXPECT_EQ(desktop.opened.size(), opens ? 1 : 0) << page;
    }
    EXPECT_FALSE(NoteActions::openInZorvik(desktop, {inside, std::nullopt}));
}

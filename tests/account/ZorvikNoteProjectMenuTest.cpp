/*
 * Checks the texts and rows that ZorvikNoteProjectMenu::make derives from one set of inputs. Those
 * are the projects, the selected id, whether a load is running, whether one has finished, and the
 * load error. The first test uses a loaded list; the second covers a selected id that the list
 * does not hold, and empty lists.
 */
#include "account/ZorvikNoteProjectMenu.h"

#include <gtest/gtest.h>

using namespace tz;

namespace {
// Two projects share the name Ops, so a match by name would show up as a second checkmark.
const QList<ZorvikProject> kProjects = {{"p1", "Sales", "", false}, {"p2", "Ops", "", true}, {"p3", "Ops", "", false}};
}

TEST(ZorvikNoteProjectMenu, LabelAndHelpFollowTheSelection) {
    auto menu = ZorvikNoteProjectMenu::make({kProjects, std::nullopt, false, true, std::nullopt});
    EXPECT_EQ(menu.label, "Project: Auto");
    EXPECT_EQ(menu.helpText, "Tavi files the note into the right project automatically.");
    // The automatic entry comes first and the three projects follow it, so a project's row is its
    // index plus one.
    ASSERT_EQ(menu.items.size(), 4);
    EXPECT_TRUE(menu.items[0].checked);
    EXPECT_TRUE(menu.items[1].separatorBefore);

    menu = ZorvikNoteProjectMenu::make({kProjects, QString("p3"), false, true, std::nullopt});
    EXPECT_EQ(menu.label, "Project: Ops");
    EXPECT_EQ(menu.helpText, "Finished notes are filed into Ops.");
    EXPECT_FALSE(menu.items[0].checked);
    EXPECT_FALSE(menu.items[2].checked) << "the checkmark follows the id, not the name";
    EXPECT_TRUE(menu.items[3].checked);
    EXPECT_EQ(menu.items[3].projectId, "p3");
}

TEST(ZorvikNoteProjectMenu, UnavailableOnlyOnceALoadHasFinished) {
    // A selected id that is not in the list, by the state of the list's loads.
    struct Case {
        QList<ZorvikProject> projects;
        bool isLoading;
        bool isLoaded;
        std::optional<QString> loadError;
        QString name;
    };
    const QString loading = "Loading…";
    const QString unavailable = "Unavailable";
    // A running load wins over a finished one, as the third case shows: the id may still appear in
    // the new list. With no load running, either a finished load or an error makes the id
    // unavailable, and with neither of them the menu goes on saying that it is loading.
    const std::vector<Case> cases = {
        {{}, true, false, std::nullopt, loading},                             // first load running
        {{}, false, false, std::nullopt, loading},                            // account changed, no load yet
        {kProjects, true, true, std::nullopt, loading},                       // reloading a list without it
        {kProjects, false, true, std::nullopt, unavailable},                  // loaded, not in the list
        {{}, false, true, std::nullopt, unavailable},                         // loaded, no projects at all
        {{}, false, false, QString("Could not reach Zorvik."), unavailable},  // the load failed
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const auto menu = ZorvikNoteProjectMenu::make({c.projects, QString("gone"), c.isLoading, c.isLoaded, c.loadError});
        EXPECT_EQ(menu.label, "Project: " + c.name);
        EXPECT_EQ(menu.helpText, c.name == loading ? "Loading the selected project."
                                                   : "The previously selected project is no longer available.");
    }

    // An account without projects says so; a failed load says why.
    auto menu = ZorvikNoteProjectMenu::make({{}, std::nullopt, false, true, std::nullopt});
    // The automatic entry stays, and one further row stands in for the projects.
    ASSERT_EQ(menu.items.size(), 2);
    EXPECT_EQ(menu.items[1].title, "No projects in this account");
    EXPECT_FALSE(menu.items[1].enabled);
    menu = ZorvikNoteProjectMenu::make({{}, QString("p1"), false, false, QString("Could not reach Zorvik.")});
    ASSERT_EQ(menu.items.size(), 2);
    EXPECT_EQ(menu.items[1].title, "Could not load projects: Could not reach Zorvik.");
}

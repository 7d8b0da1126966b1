#include "account/ZorvikNoteProjectMenu.h"

#include <gtest/gtest.h>

using namespace tz;

namespace {
const QList<ZorvikProject> kProjects = {{"p1", "Sales", "", false}, {"p2", "Ops", "", true}, {"p3", "Ops", "", false}};
}

TEST(ZorvikNoteProjectMenu, LabelAndHelpFollowTheSelection) {
    auto menu = ZorvikNoteProjectMenu::make({kProjects, std::nullopt, false, true, std::nullopt});
    EXPECT_EQ(menu.label, "Project: Auto");
    EXPECT_EQ(menu.helpText, "Tavi files the note into the right project automatically.");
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

TEST(ZorvikNoteProjectMenu, LoadingUnavailableAndEmptyStates) {
    auto menu = ZorvikNoteProjectMenu::make({{}, QString("gone"), true, false, std::nullopt});
    EXPECT_EQ(menu.label, "Project: Loading…");
    EXPECT_EQ(menu.helpText, "Loading the selected project.");

    menu = ZorvikNoteProjectMenu::make({kProjects, QString("gone"), false, true, std::nullopt});
    EXPECT_EQ(menu.label, "Project: Unavailable");
    EXPECT_EQ(menu.helpText, "The previously selected project is no longer available.");

    // An account without projects says so; it is not shown as loading.
    menu = ZorvikNoteProjectMenu::make({{}, std::nullopt, false, true, std::nullopt});
    ASSERT_EQ(menu.items.size(), 2);
    EXPECT_EQ(menu.items[1].title, "No projects in this account");
    EXPECT_FALSE(menu.items[1].enabled);

    menu = ZorvikNoteProjectMenu::make({{}, QString("p1"), false, false, QString("Could not reach Zorvik.")});
    EXPECT_EQ(menu.label, "Project: Unavailable");
    ASSERT_EQ(menu.items.size(), 2);
    EXPECT_EQ(menu.items[1].title, "Could not load projects: Could not reach Zorvik.");
}

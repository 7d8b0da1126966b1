/*
 * Pins the built-in prompt texts and the rules for the overrides that may replace them. An
 * override is stored under its prompt's key, and without one the built-in text applies. A
 * migration removes overrides that merely repeat a built-in or former text and raises
 * promptDefaultsMigrationVersion to 3. Reading an override starts it, at most once per process, so
 * the tests tell apart what the stored version decides and what the process remembers.
 */
#include "core/Settings.h"

#include "SettingsFixture.h"

#include <QCryptographicHash>

using namespace tz;

namespace {

class SettingsPrompts : public tz::test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The note that the migration has run belongs to the process, not to the settings file, so
        // it would carry over from one test to the next.
        Settings::resetPromptOverrideMigrationForTesting();
    }
};

TEST(BuiltInPrompts, HaveTheirExactWording) {
    const QByteArray followUp = Settings::builtInFollowUpPrompt().toUtf8();
    // These sizes count UTF-8 bytes: a curly quote or a long dash counts as three.
    EXPECT_EQ(followUp.size(), 2311);
    // 25 line breaks and none at the end make 26 lines, so lines[25] below is the last.
    EXPECT_EQ(followUp.count('\n'), 25);
    EXPECT_FALSE(followUp.endsWith('\n'));
    EXPECT_TRUE(
        followUp.startsWith("Create a concise, well-structured summary of this note in Markdown. Include an "
                            "\xE2\x80\x9C"
                            "Action Items"
                            "\xE2\x80\x9D"));
    const QStringList lines = Settings::builtInFollowUpPrompt().split('\n');
    EXPECT_EQ(lines[4], "[Meeting start time] | [Date] | [Topic]");
    EXPECT_EQ(lines[12], "   - Use its title as [Topic].");
    EXPECT_EQ(lines[16].size(), 76);
    EXPECT_TRUE(lines[16].startsWith("     - If both name and email are available, use: `Name <"));
    EXPECT_EQ(lines[25],
              "8. Use the local meeting start time and date. Keep [Topic] concise and remove redundant "
              "date or time information from it.");

    const QByteArray coach = Settings::builtInCoachPrompt().toUtf8();
    EXPECT_EQ(coach.size(), 347);
    EXPECT_EQ(coach.count("\xE2\x80\x94"), 2);
    EXPECT_TRUE(coach.startsWith("I'm live in this meeting right now \xE2\x80\x94 this note"));
    EXPECT_TRUE(coach.endsWith("Be skimmable; I'm reading this mid-call."));
    EXPECT_EQ(Settings::builtInCoachUpdatePrompt().toUtf8().size(), 169);
    EXPECT_TRUE(Settings::builtInCoachUpdatePrompt().endsWith("anything worth fact-checking?"));

    const QStringList former = Settings::formerFollowUpPrompts();
    // An assertion, because the lines below index the list.
    ASSERT_EQ(former.size(), 3);
    EXPECT_EQ(former[0].toUtf8().size(), 208);
    EXPECT_EQ(former[1].toUtf8().size(), 204);
    EXPECT_EQ(former[2].toUtf8().size(), 158);
}

TEST_F(SettingsPrompts, OverridesAreStoredUntrimmedAndBlankRemoves) {
    EXPECT_TRUE(Settings::setPromptOverride(QString(" Summarise "), "followUpPrompt"));
    EXPECT_EQ(onDisk().value("followUpPrompt"), QJsonValue(" Summarise "));
    EXPECT_EQ(Settings::followUpPromptOverride(), " Summarise ");
    EXPECT_EQ(Settings::followUpPrompt(), " Summarise ");

    // Trimming only decides whether a text is blank; a text that is kept keeps its spaces, as
    // above.
    EXPECT_TRUE(Settings::setPromptOverride(QString("   \n"), "followUpPrompt"));
    EXPECT_FALSE(onDisk().contains("followUpPrompt"));
    EXPECT_EQ(Settings::followUpPrompt(), Settings::builtInFollowUpPrompt());

    EXPECT_TRUE(Settings::setPromptOverride(QString("Coach me"), "coachPrompt"));
    EXPECT_TRUE(Settings::setPromptOverride(std::nullopt, "coachPrompt"));
    EXPECT_FALSE(onDisk().contains("coachPrompt"));

    // An override equal to the built-in text is stored as it is.
    EXPECT_TRUE(Settings::setPromptOverride(Settings::builtInCoachUpdatePrompt(), "coachUpdatePrompt"));
    EXPECT_EQ(Settings::coachUpdatePromptOverride(), Settings::builtInCoachUpdatePrompt());

    // A key that belongs to no prompt is refused, and nothing is written under it.
    EXPECT_FALSE(Settings::setPromptOverride(QString("x"), "serverURL"));
    EXPECT_FALSE(onDisk().contains("serverURL"));
}

TEST_F(SettingsPrompts, MigrationDropsOnlyExactRepeatsOfBuiltInTexts) {
    struct Case {
        QJsonObject stored;
        QJsonObject expected;  // the prompt keys and the version afterwards
    };
    const QString coach = Settings::builtInCoachPrompt();
    const QString update = Settings::builtInCoachUpdatePrompt();
    const QString followUp = Settings::builtInFollowUpPrompt();
    const QString thirdFormer = Settings::formerFollowUpPrompts()[2];
    // A repeated text goes while the version is missing or below 3, and stays at 3 or 7. A version
    // stored as the string "1" does not stop the migration. One added space or line break makes a
    // text the user's own, so it is kept. A former follow-up text counts as a repeat only under
    // followUpPrompt.
    const std::vector<Case> cases{
        {{}, {{"promptDefaultsMigrationVersion", 3}}},
        {{{"followUpPrompt", followUp}, {"coachPrompt", coach}, {"coachUpdatePrompt", update}},
         {{"promptDefaultsMigrationVersion", 3}}},
        {{{"followUpPrompt", thirdFormer}, {"promptDefaultsMigrationVersion", 2}},
         {{"promptDefaultsMigrationVersion", 3}}},
        {{{"followUpPrompt", Settings::formerFollowUpPrompts()[0]}, {"promptDefaultsMigrationVersion", "1"}},
         {{"promptDefaultsMigrationVersion", 3}}},
        {{{"followUpPrompt", thirdFormer + " "}, {"coachPrompt", coach + "\n"}},
         {{"followUpPrompt", thirdFormer + " "}, {"coachPrompt", coach + "\n"}, {"promptDefaultsMigrationVersion", 3}}},
        // The coach prompts have no former texts.
        {{{"coachPrompt", thirdFormer}}, {{"coachPrompt", thirdFormer}, {"promptDefaultsMigrationVersion", 3}}},
        // Already migrated: nothing changes.
        {{{"coachPrompt", coach}, {"promptDefaultsMigrationVersion", 3}},
         {{"coachPrompt", coach}, {"promptDefaultsMigrationVersion", 3}}},
        {{{"followUpPrompt", followUp}, {"promptDefaultsMigrationVersion", 7}},
         {{"followUpPrompt", followUp}, {"promptDefaultsMigrationVersion", 7}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        storeRaw(cases[i].stored);
        // This direct call does its work in every round without a reset in between, so only the
        // stored version decides.
        Settings::runPromptOverrideMigration();
        // Compares the whole file, so a stray key would fail as well.
        EXPECT_EQ(onDisk(), cases[i].expected);
    }
}

TEST_F(SettingsPrompts, FirstReadInAProcessMigratesOnce) {
    storeRaw({{"coachPrompt", Settings::builtInCoachPrompt()}});
    // This first read runs the migration, which finds the built-in text and removes it before the
    // value is returned.
    EXPECT_EQ(Settings::coachPromptOverride(), std::nullopt);
    EXPECT_EQ(onDisk().value("promptDefaultsMigrationVersion"), QJsonValue(3));

    // Set again later in the same run: kept, also when the version is lowered by hand.
    Settings::setPromptOverride(Settings::builtInCoachPrompt(), "coachPrompt");
    // The process has already migrated, so a version below 3 does not start it again.
    defaults().setInt("promptDefaultsMigrationVersion", 0);
    EXPECT_EQ(Settings::coachPrompt(), Settings::builtInCoachPrompt());
    // The line above would pass with or without the override, as both texts are equal; only the
    // key in the file shows that it was kept.
    EXPECT_TRUE(onDisk().contains("coachPrompt"));

    // The next launch below version 3 drops it.
    Settings::resetPromptOverrideMigrationForTesting();
    // The version is still the 0 set above, so after the reset this read migrates again.
    EXPECT_EQ(Settings::coachPromptOverride(), std::nullopt);
    EXPECT_FALSE(onDisk().contains("coachPrompt"));
}

TEST_F(SettingsPrompts, DirectReadersRunTheMigrationFirst) {
    storeRaw({{"followUpPrompt", Settings::formerFollowUpPrompts()[1]}});
    // For code that reads the store directly: the call runs the migration if it is still due and
    // returns true in either case.
    EXPECT_TRUE(Settings::promptOverridesMigrated());
    EXPECT_FALSE(defaults().contains("followUpPrompt"));
    EXPECT_EQ(onDisk().value("promptDefaultsMigrationVersion"), QJsonValue(3));

    // Once per process: a later run leaves what is stored alone.
    storeRaw({{"followUpPrompt", Settings::formerFollowUpPrompts()[1]}});
    // storeRaw() also removed the version, so only the memory of the process keeps this former
    // text from being dropped.
    EXPECT_TRUE(Settings::promptOverridesMigrated());
    EXPECT_TRUE(defaults().contains("followUpPrompt"));
}

}  // namespace

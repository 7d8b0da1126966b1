#include "autocomplete/AutocompleteSettings.h"
#include "autocomplete/AutocompleteSettingsModel.h"

#include "autocomplete/AutocompleteModelStore.h"

#include "core/SettingsFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

using namespace tz;
using namespace tz::test;

namespace {

using Kind = AutocompleteStatus::Kind;

class AutocompleteSettingsTest : public SettingsFixture {};

TEST_F(AutocompleteSettingsTest, BooleansAndIntegersReadOnlyValuesOfTheirOwnType) {
    storeRaw(QJsonObject{
        {"bTrue", true}, {"bOne", 1}, {"bZero", 0.0}, {"bTwo", 2}, {"bYes", "yes"}, {"bTrueText", "true"},
        {"bHalf", 0.5},  {"i12", 12}, {"iNeg", -3},   {"iHalf", 2.5}, {"iText", "7"}, {"iBool", true},
        {"iBig", 1e30},  {"iList", QJsonArray{1}},
    });
    const struct {
        const char* key;
        bool fallback;
        bool expected;
    } bools[] = {
        {"bTrue", false, true},      {"bOne", false, true},  {"bZero", true, false},  {"bTwo", true, true},
        {"bTwo", false, false},      {"bYes", false, false}, {"bTrueText", false, false},
        {"bHalf", true, true},       {"absent", true, true}, {"absent", false, false},
    };
    for (const auto& row : bools)
        EXPECT_EQ(Settings::boolean(QString::fromLatin1(row.key), row.fallback), row.expected)
            << row.key << " default " << row.fallback;
    const struct {
        const char* key;
        qint64 expected;
    } ints[] = {{"i12", 12}, {"iNeg", -3}, {"iHalf", 4}, {"iText", 4}, {"iBool", 4}, {"iBig", 4}, {"iList", 4},
                {"absent", 4}};
    for (const auto& row : ints) EXPECT_EQ(Settings::integer(QString::fromLatin1(row.key), 4), row.expected) << row.key;
    // Reading writes nothing back.
    EXPECT_EQ(onDisk().value("iHalf"), 2.5);
}

TEST_F(AutocompleteSettingsTest, TheClampsOfWordsShownAndWordsPerTab) {
    const struct {
        qint64 stored, shown, perTab;
    } table[] = {{12, 8, 8}, {0, 1, 0}, {-3, 1, 0}, {1, 1, 1}, {5, 5, 5}, {8, 8, 8}};
    for (const auto& row : table) {
        EXPECT_EQ(Settings::clampWordsShown(row.stored), row.shown) << row.stored;
        EXPECT_EQ(Settings::clampWordsPerTab(row.stored), row.perTab) << row.stored;
    }
}

TEST_F(AutocompleteSettingsTest, TheDisabledAppsTableReadsWholeOrNotAtAll) {
    const QString key = QString::fromLatin1(AutocompleteSettingsKey::disabledApps);
    const struct {
        const char* what;
        QJsonValue stored;
        QMap<QString, QString> expected;
    } table[] = {
        {"two names", QJsonObject{{"org.gnome.gedit", "Text Editor"}, {"firefox", "Firefox"}},
         {{"org.gnome.gedit", "Text Editor"}, {"firefox", "Firefox"}}},
        {"one value a number", QJsonObject{{"firefox", "Firefox"}, {"gedit", 3}}, {}},
        {"an array", QJsonArray{"firefox"}, {}},
        {"a string", QJsonValue("firefox"), {}},
        {"absent", QJsonValue(QJsonValue::Undefined), {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        QJsonObject raw;
        if (!row.stored.isUndefined()) raw.insert(key, row.stored);
        storeRaw(raw);
        EXPECT_EQ(Settings::autocompleteDisabledApps(), row.expected);
    }
}

// The settings model over the settings file, with the desktop's answers given by the test.
class StoredSettingsTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        AutocompleteModelStore::setModelsFolderForTesting(models.path());
    }
    void TearDown() override {
        AutocompleteModelStore::setModelsFolderForTesting({});
        SettingsFixture::TearDown();
    }
    StoredAutocompleteSettings::Services services() {
        return {[this] { return x11; }, [this] { return signedIn; }, [this] { return accessibility; },
                [this] {
                    turnOnAsked = true;
                    return true;
                },
                [this] { return running; }};
    }
    void install(const AutocompleteModel& model) {
        for (const QString& path : {AutocompleteModelStore::fileURL(model), AutocompleteModelStore::markerURL(model)}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        }
    }

    TempDir models;
    bool x11 = true, signedIn = true, accessibility = true, turnOnAsked = false;
    AutocompleteSettingsModel::AppList running;
};

TEST_F(StoredSettingsTest, TheStatusNamesTheFirstThingInTheWay) {
    AutocompleteModelStore store;
    StoredAutocompleteSettings settings(store, services());
    EXPECT_EQ(settings.status().kind, Kind::Off) << "switched off";
    settings.setEnabled(true);
    x11 = false;
    signedIn = false;
    accessibility = false;
    EXPECT_EQ(settings.status().kind, Kind::Unsupported);
    x11 = true;
    EXPECT_EQ(settings.status().kind, Kind::SignedOut);
    signedIn = true;
    EXPECT_EQ(settings.status().kind, Kind::NeedsModel);
    install(AutocompleteModelCatalog::all().first());
    store.download(AutocompleteModelCatalog::all().first());  // installed: the store only takes note
    EXPECT_EQ(settings.status().kind, Kind::NeedsAccessibility);
    accessibility = true;
    EXPECT_EQ(settings.status().kind, Kind::Off) << "nothing in the way; no controller runs";

    // A stored id that names no model, or tries to reach out of the models folder, stands for the default model.
    for (const char* id : {"no-such-model", "../../etc/passwd", ""}) {
        settings.setModelID(QString::fromLatin1(id));
        EXPECT_EQ(settings.status().kind, Kind::Off) << id;
    }
    settings.setModelID(QStringLiteral("eurollm-1.7b"));
    EXPECT_EQ(settings.status().kind, Kind::NeedsModel);

    int changes = 0;
    QObject::connect(&settings, &AutocompleteSettingsModel::changed, [&] { ++changes; });
    settings.turnOnAccessibility();
    EXPECT_TRUE(turnOnAsked);
    EXPECT_EQ(changes, 1) << "the tab reads the bus again";
}

TEST_F(StoredSettingsTest, SettersWriteTheirKeysAndTheAppListsFollowTheTable) {
    AutocompleteModelStore store;
    StoredAutocompleteSettings settings(store, services());
    EXPECT_EQ(settings.wordsShown(), 4);
    EXPECT_EQ(settings.wordsPerTab(), 1);
    EXPECT_EQ(settings.modelID(), QStringLiteral("qwen3.5-2b-base"));
    settings.setWordsShown(12);
    settings.setWordsPerTab(-3);
    settings.setUsesProfile(false);
    settings.setInstructions(QStringLiteral("Short."));
    EXPECT_EQ(settings.wordsShown(), 8);
    EXPECT_EQ(settings.wordsPerTab(), 0);
    const QJsonObject disk = onDisk();
    EXPECT_EQ(disk.value("autocompleteWordsShown"), 12) << "stored as given";
    EXPECT_EQ(disk.value("autocompleteWordsPerTab"), -3);
    EXPECT_EQ(disk.value("autocompleteUsesProfile"), false);
    EXPECT_EQ(disk.value("autocompleteInstructions"), "Short.");

    running = {{"org.gnome.gedit", "gedit"}, {"firefox", "Firefox"}, {"b", "Builder"}};
    settings.disableApp(QStringLiteral("firefox"), QStringLiteral("Firefox"));
    settings.disableApp(QStringLiteral("firefox"), QStringLiteral("Firefox Web"));  // the later name wins
    EXPECT_EQ(settings.disabledApps(), (QMap<QString, QString>{{"firefox", "Firefox Web"}}));
    EXPECT_EQ(settings.switchableApps(),
              (AutocompleteSettingsModel::AppList{{"b", "Builder"}, {"org.gnome.gedit", "gedit"}}));
    settings.enableApp(QStringLiteral("firefox"));
    settings.enableApp(QStringLiteral("never-disabled"));
    EXPECT_TRUE(settings.disabledApps().isEmpty());
    EXPECT_EQ(onDisk().value("autocompleteDisabledApps"), QJsonObject());
}

}  // namespace

/*
 * Checks how the Settings getters and setters map a JSON store to typed values. Many tests write
 * raw JSON through the fixture's storeRaw, call a static getter and compare the result with a
 * default, a clamped number or a converted value; setters are checked the other way round, through
 * onDisk. Getters differ in how strictly they treat the stored type, so a value ignored under one
 * key may be converted under another, and the tables pin this per key. Some tests also change
 * process-wide state, the default locale or the deployment, and put it back before they end.
 */
#include "core/Deployment.h"
#include "core/HotkeyLabel.h"
#include "core/Settings.h"

#include "SettingsFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

#include <functional>

using namespace tz;

namespace {

class SettingsTest : public tz::test::SettingsFixture {};

QJsonObject one(const char* key, const QJsonValue& value) {
    return QJsonObject{{key, value}};
}

// The getter is held as a function so that one loop can run the same five stores against each key.
// A new boolean setting needs only a new row, but its read style must be chosen deliberately.
struct BoolCase {
    const char* key;
    std::function<bool()> read;
    bool fallback;
    bool platformRead;  // converts numbers and numeric strings; else only a boolean counts
};

TEST_F(SettingsTest, BooleansReadTheirDefaultAndTheirOwnReadStyle) {
    const std::vector<BoolCase> cases{
        {"writingHotkeyEnabled", Settings::writingHotkeyEnabled, true, false},
        {"captureAskHotkeyEnabled", Settings::captureAskHotkeyEnabled, true, false},
        {"meetingDetectionEnabled", Settings::meetingDetectionEnabled, true, false},
        {"autoScreenshotEnabled", Settings::autoScreenshotEnabled, true, false},
        {"suppressMeetingPopups", Settings::suppressMeetingPopups, false, false},
        {"hideRecordingIndicator", Settings::hideRecordingIndicator, false, false},
        {"followUpPromptEnabled", Settings::followUpPromptEnabled, true, false},
        {"coachHotkeyEnabled", Settings::coachHotkeyEnabled, false, true},
        {"makeSyncedNotesPrivate", Settings::makeSyncedNotesPrivate, false, true},
        {"hasShownFirstLaunchNotice", Settings::hasShownFirstLaunchNotice, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        storeRaw({});
        EXPECT_EQ(c.read(), c.fallback) << "absent";
        // Storing the opposite of the default matters: a getter that ignored the store would still
        // pass if the two were equal.
        storeRaw(one(c.key, !c.fallback));
        EXPECT_EQ(c.read(), !c.fallback) << "stored boolean";
        // A number or numeric string: converted by the platform read, ignored by the typed one.
        storeRaw(one(c.key, c.fallback ? 0 : 1));
        // For writingHotkeyEnabled (default true, typed read) a stored 0 is ignored and true
        // remains. For coachHotkeyEnabled (default false, platform read) a stored 1 is converted
        // and gives true.
        EXPECT_EQ(c.read(), c.platformRead ? !c.fallback : c.fallback) << "stored number";
        storeRaw(one(c.key, c.fallback ? "0" : "1"));
        EXPECT_EQ(c.read(), c.platformRead ? !c.fallback : c.fallback) << "stored string";
        // Neither read style converts an array, even one that holds true, so the default is
        // expected for both.
        storeRaw(one(c.key, QJsonArray{true}));
        EXPECT_EQ(c.read(), c.fallback) << "stored array";
    }
}

TEST_F(SettingsTest, HotkeyCodesKeepTheirRangeAndReadStyle) {
    // A null in stored means that the key is left out altogether, so such a row states the default
    // of the getter.
    struct Case {
        const char* key;
        std::function<std::uint32_t()> read;
        QJsonValue stored;
        std::uint32_t expected;
    };
    // The value 4294967296 is one more than a 32-bit unsigned integer can hold. It must count as
    // unusable instead of wrapping to 0: the writing key code then reads 13 and the coach key code
    // 8. Fractions and negative numbers are likewise never rounded or wrapped for the writing key
    // code, where 12.5 and -1 both give 13.
    const std::vector<Case> cases{
        // The writing hotkey takes any 32-bit unsigned integer, 0 included.
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, QJsonValue(), 13},
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, 0, 0},
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, 4294967295.0, 4294967295u},
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, 4294967296.0, 13},
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, -1, 13},
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, "12", 13},
        {"writingHotkeyKeyCode", Settings::writingHotkeyKeyCode, 12.5, 13},
        {"writingHotkeyModifiers", Settings::writingHotkeyModifiers, QJsonValue(), 2560},
        {"writingHotkeyModifiers", Settings::writingHotkeyModifiers, 0, 0},
        {"writingHotkeyModifiers", Settings::writingHotkeyModifiers, 4096, 4096},
        // The other two treat a value below 1 as absent and convert numeric strings.
        {"captureAskHotkeyKeyCode", Settings::captureAskHotkeyKeyCode, QJsonValue(), 0},
        {"captureAskHotkeyKeyCode", Settings::captureAskHotkeyKeyCode, 9, 9},
        {"captureAskHotkeyKeyCode", Settings::captureAskHotkeyKeyCode, "9", 9},
        {"captureAskHotkeyKeyCode", Settings::captureAskHotkeyKeyCode, 4294967296.0, 0},
        {"captureAskHotkeyModifiers", Settings::captureAskHotkeyModifiers, 0, 2560},
        {"captureAskHotkeyModifiers", Settings::captureAskHotkeyModifiers, 256, 256},
        {"coachHotkeyKeyCode", Settings::coachHotkeyKeyCode, QJsonValue(), 8},
        {"coachHotkeyKeyCode", Settings::coachHotkeyKeyCode, 0, 8},
        {"coachHotkeyKeyCode", Settings::coachHotkeyKeyCode, -4, 8},
        {"coachHotkeyKeyCode", Settings::coachHotkeyKeyCode, 4294967296.0, 8},
        {"coachHotkeyKeyCode", Settings::coachHotkeyKeyCode, 1, 1},
        {"coachHotkeyModifiers", Settings::coachHotkeyModifiers, "x", 2560},
    };
    for (const auto& c : cases) {
        // A QJsonDocument holds an array or an object at its top level, so the single value is
        // wrapped in an array to print it.
        SCOPED_TRACE(std::string(c.key) + " = " + QJsonDocument(QJsonArray{c.stored}).toJson().toStdString());
        storeRaw(c.stored.isNull() ? QJsonObject{} : one(c.key, c.stored));
        EXPECT_EQ(c.read(), c.expected);
    }
}

// The capture label is computed from the stored code and modifiers, while the writing label is a
// text of its own under writingHotkeyLabel. With nothing stored, code 0 and modifiers 2560 give
// "Alt+Shift+A".
TEST_F(SettingsTest, HotkeyLabelsFollowTheStoredCombination) {
    EXPECT_EQ(Settings::captureAskHotkeyLabel(), "Alt+Shift+A");
    EXPECT_EQ(Settings::writingHotkeyLabel(), "Alt+Shift+W");
    // The modifiers add up to 4352 and replace the default 2560 as a whole, so neither Alt nor
    // Shift remains in the capture label.
    storeRaw({{"captureAskHotkeyKeyCode", 8}, {"captureAskHotkeyModifiers", 4096 + 256}, {"writingHotkeyLabel", "X"}});
    EXPECT_EQ(Settings::captureAskHotkeyLabel(), "Ctrl+Super+C");
    EXPECT_EQ(Settings::writingHotkeyLabel(), "X");
}

// The accepted range is 1 to 30 minutes, both ends included: 45 becomes 30 and -3 becomes 1. The
// string "12" and the boolean true are not converted, so they give the default of 1.
TEST_F(SettingsTest, ReminderLeadMinutesAreClamped) {
    const std::vector<std::pair<QJsonValue, int>> cases{{QJsonValue(), 1}, {0, 1},   {-3, 1},   {1, 1},   {12, 12},
                                                        {30, 30},          {45, 30}, {"12", 1}, {true, 1}};
    for (const auto& [stored, expected] : cases) {
        storeRaw(stored.isNull() ? QJsonObject{} : one("meetingReminderLeadMinutes", stored));
        EXPECT_EQ(Settings::meetingReminderLeadMinutes(), expected)
            << QJsonDocument(QJsonArray{stored}).toJson().data();
    }
}

// These settings have a third state, no value, which callers can tell from false. Passing nullopt
// to a setter deletes the key instead of storing a null.
TEST_F(SettingsTest, OptionalBooleansAndDatesAreRemovedByNoValue) {
    EXPECT_EQ(Settings::meetingReminderEnabled(), std::nullopt);
    Settings::setMeetingReminderEnabled(false);
    // An explicit false must reach the store, since dropping it would turn a refusal into "not
    // chosen yet" on the next read.
    EXPECT_EQ(onDisk().value("meetingReminderEnabled"), QJsonValue(false));
    EXPECT_EQ(Settings::meetingReminderEnabled(), false);
    Settings::setMeetingReminderEnabled(std::nullopt);
    EXPECT_FALSE(onDisk().contains("meetingReminderEnabled"));

    // Only a real boolean counts here. The number 1 and the string "true" read as no value, not as
    // true.
    storeRaw({{"meetingReminderEnabled", 1}, {"autoSyncNotesToZorvik", "true"}});
    EXPECT_EQ(Settings::meetingReminderEnabled(), std::nullopt);
    EXPECT_EQ(Settings::autoSyncNotesToZorvik(), std::nullopt);
    storeRaw({{"autoSyncNotesToZorvik", false}});
    EXPECT_EQ(Settings::autoSyncNotesToZorvik(), false);

    // The 125 milliseconds make the comparison below fail if the stored form keeps whole seconds
    // only.
    const QDateTime opened(QDate(2026, 12, 16), QTime(7, 5, 0, 125), Qt::UTC);
    Settings::setLastPopoverOpenedAt(opened);
    // Reopening the store before the read shows that the date survives storage and is not just
    // held in memory.
    reopen();
    EXPECT_EQ(Settings::lastPopoverOpenedAt(), opened);
    Settings::setLastPopoverOpenedAt(std::nullopt);
    EXPECT_FALSE(onDisk().contains("lastPopoverOpenedAt"));
    storeRaw(one("lastPopoverOpenedAt", "2026-12-16T07:05:00Z"));  // a string is not a date
    EXPECT_EQ(Settings::lastPopoverOpenedAt(), std::nullopt);
}

// Matching is exact: no trimming and no change of case. "Local" and " local" therefore select
// Cloud, and "EN" selects Auto, just as an absent key does.
TEST_F(SettingsTest, TranscriptionChoicesReadOnlyExactRawValues) {
    const std::vector<std::pair<QJsonValue, TranscriptionEngine>> engines{
        {QJsonValue(), TranscriptionEngine::Cloud}, {"local", TranscriptionEngine::Local},
        {"Local", TranscriptionEngine::Cloud},      {"cloud", TranscriptionEngine::Cloud},
        {" local", TranscriptionEngine::Cloud},     {7, TranscriptionEngine::Cloud}};
    for (const auto& [stored, expected] : engines) {
        storeRaw(stored.isNull() ? QJsonObject{} : one("transcriptionEngine", stored));
        EXPECT_EQ(Settings::transcriptionEngine(), expected);
    }
    const std::vector<std::pair<QJsonValue, TranscriptionLanguage>> languages{
        {QJsonValue(), TranscriptionLanguage::Auto}, {"de", TranscriptionLanguage::De},
        {"en", TranscriptionLanguage::En},           {"fr", TranscriptionLanguage::Auto},
        {"EN", TranscriptionLanguage::Auto},         {"auto", TranscriptionLanguage::Auto}};
    for (const auto& [stored, expected] : languages) {
        storeRaw(stored.isNull() ? QJsonObject{} : one("transcriptionLanguage", stored));
        EXPECT_EQ(Settings::transcriptionLanguage(), expected);
    }
    Settings::setTranscriptionLanguage(TranscriptionLanguage::De);
    EXPECT_EQ(onDisk().value("transcriptionLanguage"), QJsonValue("de"));
    // Auto is written out as "auto" although it is also the default, so choosing it does not
    // remove the key.
    Settings::setTranscriptionLanguage(TranscriptionLanguage::Auto);
    EXPECT_EQ(onDisk().value("transcriptionLanguage"), QJsonValue("auto"));
}

// Each listed enumerator must survive the trip to its raw value and back, so a new one needs both
// directions. Auto has a raw value but no language code, which is why code() returns nullopt for
// it.
TEST(TranscriptionEnums, RawValuesCodesAndCostLabels) {
    for (auto e : kAllTranscriptionEngines) EXPECT_EQ(transcriptionEngineFromRawValue(rawValue(e)), e);
    for (auto l : kAllTranscriptionLanguages) EXPECT_EQ(transcriptionLanguageFromRawValue(rawValue(l)), l);
    EXPECT_EQ(transcriptionEngineFromRawValue("Cloud"), std::nullopt);
    EXPECT_EQ(transcriptionLanguageFromRawValue(""), std::nullopt);
    EXPECT_EQ(code(TranscriptionLanguage::Auto), std::nullopt);
    EXPECT_EQ(code(TranscriptionLanguage::De), "de");
    EXPECT_EQ(code(TranscriptionLanguage::En), "en");
    // Only the exact unit "credit" gets a plural s. Other units, including "Credit" with a
    // capital, are used as given, and the Local engine ignores the unit.
    EXPECT_EQ(costLabel(TranscriptionEngine::Cloud, "credit"), "5 credits/min");
    EXPECT_EQ(costLabel(TranscriptionEngine::Cloud, "minutes"), "5 minutes/min");
    EXPECT_EQ(costLabel(TranscriptionEngine::Cloud, "Credit"), "5 Credit/min");
    EXPECT_EQ(costLabel(TranscriptionEngine::Local, "credit"), "on-device, free");
}

// Whether an empty or zero value counts as absent is decided per key. An empty project id reads as
// no value, but an empty currency is returned as it is.
TEST_F(SettingsTest, TextsFallBackOnlyWhereTheirRuleSays) {
    EXPECT_EQ(Settings::lastSelectedProjectId(), std::nullopt);
    storeRaw(one("lastSelectedProjectId", ""));
    EXPECT_EQ(Settings::lastSelectedProjectId(), std::nullopt);
    storeRaw(one("lastSelectedProjectId", 42));  // a number reads as its decimal text
    EXPECT_EQ(Settings::lastSelectedProjectId(), "42");

    storeRaw(one("meetingCostCurrency", ""));
    EXPECT_EQ(Settings::meetingCostCurrency(), "");
    storeRaw(one("meetingCostCurrency", "JPY"));
    EXPECT_EQ(Settings::meetingCostCurrency(), "JPY");

    storeRaw({});
    EXPECT_EQ(Settings::meetingCostParticipants(), 5);
    EXPECT_EQ(Settings::meetingCostAnnualSalary(), 80000.0);
    EXPECT_EQ(Settings::lastRoomCode(), "");
    // Zero participants is a stored choice and must not fall back to 5.
    storeRaw({{"meetingCostParticipants", 0}, {"meetingCostAnnualSalary", 123456}});
    EXPECT_EQ(Settings::meetingCostParticipants(), 0);
    EXPECT_EQ(Settings::meetingCostAnnualSalary(), 123456.0);
    // Numeric strings are not converted for these two keys, so both defaults return.
    storeRaw({{"meetingCostParticipants", "9"}, {"meetingCostAnnualSalary", "1"}});
    EXPECT_EQ(Settings::meetingCostParticipants(), 5);
    EXPECT_EQ(Settings::meetingCostAnnualSalary(), 80000.0);
}

TEST_F(SettingsTest, CurrencyFollowsTheLocaleWhenNoneIsStored) {
    // A default-constructed QLocale takes the current default, so this copy can restore it at the
    // end. The EXPECT checks in the loop do not leave the test, so a mismatch still reaches the
    // restore.
    const QLocale saved;
    // The territory decides, not the language: de_CH gives CHF while de_DE gives EUR. Japan and
    // the C locale show that EUR also serves where no other listed currency applies.
    const std::vector<std::pair<const char*, const char*>> cases{{"de_CH", "CHF"}, {"en_GB", "GBP"}, {"en_US", "USD"},
                                                                 {"de_DE", "EUR"}, {"ja_JP", "EUR"}, {"C", "EUR"}};
    for (const auto& [locale, expected] : cases) {
        QLocale::setDefault(QLocale(locale));
        EXPECT_EQ(Settings::meetingCostCurrency(), expected) << locale;
    }
    QLocale::setDefault(saved);
}

// The order is stored name, then the account's full name, then the host name, and an empty text
// passes on to the next step. The expected value is worked out from the running system, so the
// test holds on machines with or without a full name.
TEST_F(SettingsTest, DisplayNameFallsThroughEmptyTexts) {
    storeRaw(one("displayName", "Ana"));
    EXPECT_EQ(Settings::displayName(), "Ana");

    passwd* pw = getpwuid(getuid());
    // The full name is the first comma-separated part of the pw_gecos field. Both the entry and
    // the field may be null, which leads to the empty text and so to the host name.
    const QString full = pw && pw->pw_gecos ? QString::fromLocal8Bit(pw->pw_gecos).section(',', 0, 0).trimmed() : "";
    char host[256] = {};
    // The buffer starts zeroed and its last byte is kept out of reach, so the name stays
    // terminated even if it is cut short.
    gethostname(host, sizeof host - 1);
    const QString expected = !full.isEmpty() ? full : QString::fromLocal8Bit(host);
    storeRaw(one("displayName", ""));
    EXPECT_EQ(Settings::displayName(), expected);
    storeRaw({});
    EXPECT_EQ(Settings::displayName(), expected);
}

TEST_F(SettingsTest, ServerUrlDefaultsToTheDeploymentsRoomServer) {
    Deployment d = Deployment::builtIn();
    d.roomServerHost = "rooms.test.example";
    Deployment::setForTesting(d);
    EXPECT_EQ(Settings::serverURL(), "wss://rooms.test.example");
    storeRaw(one("serverURL", ""));
    EXPECT_EQ(Settings::serverURL(), "wss://rooms.test.example");
    storeRaw(one("serverURL", "ws://127.0.0.1:9000"));
    EXPECT_EQ(Settings::serverURL(), "ws://127.0.0.1:9000");
    // The deployment is process-wide, so the replaced host would otherwise show up in later tests.
    Deployment::resetForTesting();
}

// Without a stored value of its own, the flag is the opposite of hasShownFirstLaunchNotice. A
// stored boolean wins over that, in both directions.
TEST_F(SettingsTest, StartAtLoginPendingFollowsTheFirstLaunchNotice) {
    EXPECT_TRUE(Settings::startAtLoginDefaultPending());
    storeRaw(one("hasShownFirstLaunchNotice", true));
    EXPECT_FALSE(Settings::startAtLoginDefaultPending());
    storeRaw({{"hasShownFirstLaunchNotice", true}, {"startAtLoginDefaultPending", true}});
    EXPECT_TRUE(Settings::startAtLoginDefaultPending());
    storeRaw({{"hasShownFirstLaunchNotice", false}, {"startAtLoginDefaultPending", false}});
    EXPECT_FALSE(Settings::startAtLoginDefaultPending());
    // The number 1 counts as a shown notice, as in the boolean table above, and "yes" is not taken
    // for true, so nothing is pending.
    storeRaw({{"hasShownFirstLaunchNotice", 1}, {"startAtLoginDefaultPending", "yes"}});
    EXPECT_FALSE(Settings::startAtLoginDefaultPending());
}

TEST_F(SettingsTest, NotesFolderDefaultsToDocumentsAndKeepsAChosenPath) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString fallback = QDir::cleanPath(documents + "/Tavi Zorvik Meetings");
    EXPECT_EQ(Settings::defaultOutputDirectory(), fallback);
    EXPECT_EQ(Settings::outputDirectory(), fallback);
    EXPECT_TRUE(Settings::usesDefaultOutputDirectory());

    // A bookmark left by another system cannot be resolved: it stays and the path applies.
    defaults().setData("outputDirectoryBookmark", QByteArray("book\x01mark"));
    EXPECT_EQ(Settings::outputDirectory(), fallback);
    EXPECT_TRUE(onDisk().contains("outputDirectoryBookmark"));

    // The dot parts and the trailing slash check that the path is cleaned before it is stored:
    // "/notes/./sub/../Meetings/" becomes "/notes/Meetings".
    const QString chosen = dir_.path() + "/notes/./sub/../Meetings/";
    EXPECT_TRUE(Settings::setOutputDirectory(chosen));
    EXPECT_EQ(onDisk().value("outputDirectoryPath"), QJsonValue(dir_.path() + "/notes/Meetings"));
    // A successful choice also drops the old bookmark, so the store does not keep two locations
    // that may disagree.
    EXPECT_FALSE(onDisk().contains("outputDirectoryBookmark"));
    reopen();
    EXPECT_EQ(Settings::outputDirectory(), dir_.path() + "/notes/Meetings");
    EXPECT_FALSE(Settings::usesDefaultOutputDirectory());

    // Nothing usable is stored for an empty or relative choice.
    EXPECT_FALSE(Settings::setOutputDirectory(""));
    EXPECT_FALSE(Settings::setOutputDirectory("notes/Meetings"));
    // A refused choice returns false and leaves the earlier folder in force.
    EXPECT_EQ(Settings::outputDirectory(), dir_.path() + "/notes/Meetings");

    // Choosing the default folder explicitly counts as the default; clearing the keys resets.
    EXPECT_TRUE(Settings::setOutputDirectory(fallback));
    EXPECT_TRUE(Settings::usesDefaultOutputDirectory());
    // The rule against relative paths applies on reading too, for a value that did not come
    // through the setter.
    storeRaw(one("outputDirectoryPath", "relative/path"));
    EXPECT_EQ(Settings::outputDirectory(), fallback);
    defaults().remove("outputDirectoryPath");
    EXPECT_EQ(Settings::outputDirectory(), fallback);
}

// The values are changed through defaults(), behind the back of Settings. The first read would
// fill a cache if there were one, and the second would then still return true.
TEST_F(SettingsTest, ReadsAreNeverCached) {
    EXPECT_TRUE(Settings::meetingDetectionEnabled());
    defaults().setBool("meetingDetectionEnabled", false);
    EXPECT_FALSE(Settings::meetingDetectionEnabled());
    defaults().setInt("meetingReminderLeadMinutes", 7);
    EXPECT_EQ(Settings::meetingReminderLeadMinutes(), 7);
}

}  // namespace

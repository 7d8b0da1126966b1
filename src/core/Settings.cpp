/*
 * Reads and writes the user's preferences through the shared UserDefaults store and supplies
 * defaults for values that are absent or unusable. No value is kept here, so each getter asks the
 * store again. Defaults are constants or come from the system, such as the account name, the
 * locale and the documents folder. The typed reads return an optional, which keeps "nothing
 * stored" apart from a stored false or 0; intValue and boolValue return a plain value and cannot
 * make that distinction.
 */
#include "core/Settings.h"

#include "core/Deployment.h"
#include "core/HotkeyLabel.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QLocale>
#include <QStandardPaths>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tz {

QString rawValue(TranscriptionEngine engine) {
    return engine == TranscriptionEngine::Local ? QStringLiteral("local") : QStringLiteral("cloud");
}

// The match is exact and case-sensitive. Unknown text gives nullopt, whereas
// Settings::transcriptionEngine() turns it into Cloud.
std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(const QString& raw) {
    if (raw == QLatin1String("cloud")) return TranscriptionEngine::Cloud;
    if (raw == QLatin1String("local")) return TranscriptionEngine::Local;
    return std::nullopt;
}

// Only the singular "credit" is put into the plural; any other unit is used as given. "credit"
// yields "5 credits/min" and "EUR" yields "5 EUR/min".
QString costLabel(TranscriptionEngine engine, const QString& balanceUnit) {
    if (engine == TranscriptionEngine::Local) return QStringLiteral("on-device, free");
    const QString unit = balanceUnit == QLatin1String("credit") ? QStringLiteral("credits") : balanceUnit;
    return QStringLiteral("5 ") + unit + QStringLiteral("/min");
}

QString rawValue(TranscriptionLanguage language) {
    switch (language) {
        case TranscriptionLanguage::De:
            return QStringLiteral("de");
        case TranscriptionLanguage::En:
            return QStringLiteral("en");
        case TranscriptionLanguage::Auto:
            break;
    }
    return QStringLiteral("auto");
}

// Searches with rawValue(), so both directions share one spelling. A new language is recognised
// only once it is listed in kAllTranscriptionLanguages and has its own case in rawValue().
std::optional<TranscriptionLanguage> transcriptionLanguageFromRawValue(const QString& raw) {
    for (TranscriptionLanguage language : kAllTranscriptionLanguages)
        if (rawValue(language) == raw) return language;
    return std::nullopt;
}

// Auto is a choice but not a language, so it has no code and the caller gets nullopt instead of
// "auto".
std::optional<QString> code(TranscriptionLanguage language) {
    if (language == TranscriptionLanguage::Auto) return std::nullopt;
    return rawValue(language);
}

namespace Settings {
namespace {

UserDefaults& store() {
    return UserDefaults::shared();
}

bool typedBoolOr(const char* key, bool fallback) {
    return store().typedBool(key).value_or(fallback);
}

// A typed integer that fits in 32 unsigned bits (0 included), else the default.
std::uint32_t typedUInt32Or(const char* key, std::uint32_t fallback) {
    const auto v = store().typedInt(key);
    // The range is checked before the cast, which would wrap: 4294967296 would turn into 0.
    if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return fallback;
    return static_cast<std::uint32_t>(*v);
}

// A platform-read integer in 1…2^32-1, else the default.
std::uint32_t positiveUInt32Or(const char* key, std::uint32_t fallback) {
    const qint64 v = store().intValue(key);
    // A plain read cannot tell a missing key from a stored 0, so 0 counts as unset here.
    if (v < 1 || v > 0xFFFFFFFFLL) return fallback;
    return static_cast<std::uint32_t>(v);
}

// Fallback for all three hotkeys, whose defaults therefore differ only in the key code: 13, 0 and
// 8.
constexpr std::uint32_t kDefaultModifiers = HotkeyModifier::Alt | HotkeyModifier::Shift;  // 2560

// The user's full name from the account database (the first field of GECOS).
QString osFullName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it knows no limit, hence the fixed size. The strings in pwd point
    // into this buffer, so they must be copied before it is destroyed.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd pwd{};
    passwd* result = nullptr;
    // A user without an account entry is not an error: the call returns 0 and leaves result null,
    // so both are checked.
    if (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_gecos)
        return {};
    // "Jane Doe,Room 5,," becomes "Jane Doe"; a field without commas is taken whole.
    return QString::fromLocal8Bit(result->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

std::optional<QString> hostName() {
    // The zeroed array and the length one byte short keep the name terminated even if the system
    // cuts it off.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return QString::fromLocal8Bit(name);
}

// Works on the text alone: the folder need not exist and symbolic links are not resolved.
// "/home/a/../b/" becomes "/home/b", while an empty or relative path gives an empty string, which
// the callers treat as invalid.
QString standardizedAbsolutePath(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return {};
    return QDir::cleanPath(path);
}

}  // namespace

// An empty stored name counts as unset, so clearing it brings back the name from the system. "Me"
// is used only when even the host name cannot be read.
QString displayName() {
    if (const auto stored = store().string(SettingsKey::displayName); stored && !stored->isEmpty()) return *stored;
    if (const QString full = osFullName(); !full.isEmpty()) return full;
    if (const auto host = hostName()) return *host;
    return QStringLiteral("Me");
}

QString lastRoomCode() {
    return store().string(SettingsKey::lastRoomCode).value_or(QString());
}

// A non-empty stored address is returned as it stands, including its scheme; only the default is
// built from the deployment's host.
QString serverURL() {
    if (const auto stored = store().string(SettingsKey::serverURL); stored && !stored->isEmpty()) return *stored;
    return QStringLiteral("wss://") + Deployment::current().roomServerHost;
}

QString defaultOutputDirectory() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) documents = QDir::homePath() + QStringLiteral("/Documents");
    return QDir::cleanPath(documents + QStringLiteral("/Tavi Zorvik Meetings"));
}

// A stored bookmark (written by another platform) cannot be resolved here: it is
// left in place and the stored path applies.
QString outputDirectory() {
    if (const auto stored = store().string(SettingsKey::outputDirectoryPath)) {
        // A stored relative path is ignored, because its meaning would depend on the process's
        // working directory.
        if (const QString path = standardizedAbsolutePath(*stored); !path.isEmpty()) return path;
    }
    return defaultOutputDirectory();
}

// The path is validated before the store is touched, so a rejected one leaves the path and the
// bookmark as they were.
bool setOutputDirectory(const QString& directory) {
    const QString path = standardizedAbsolutePath(directory);
    if (path.isEmpty()) return false;
    store().setString(SettingsKey::outputDirectoryPath, path);
    // The path alone reaches the folder again; an older bookmark would name
    // another folder, so it goes.
    store().remove(SettingsKey::outputDirectoryBookmark);
    return true;
}

// Compares the paths in effect, so storing the default folder explicitly still counts as using the
// default.
bool usesDefaultOutputDirectory() {
    return outputDirectory() == defaultOutputDirectory();
}

qint64 meetingCostParticipants() {
    return store().typedInt(SettingsKey::meetingCostParticipants).value_or(5);
}

double meetingCostAnnualSalary() {
    return store().typedDouble(SettingsKey::meetingCostAnnualSalary).value_or(80000.0);
}

// A stored currency is returned even if it is not in the list below; only the locale's own code is
// limited to it. A locale with SEK therefore gives EUR.
QString meetingCostCurrency() {
    if (const auto stored = store().string(SettingsKey::meetingCostCurrency)) return *stored;
    const QString code = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    static const QStringList known{"EUR", "USD", "GBP", "CHF"};
    return known.contains(code) ? code : QStringLiteral("EUR");
}

bool writingHotkeyEnabled() {
    return typedBoolOr(SettingsKey::writingHotkeyEnabled, true);
}
// Unlike the other two hotkeys, this one accepts a stored 0 as a key code.
std::uint32_t writingHotkeyKeyCode() {
    return typedUInt32Or(SettingsKey::writingHotkeyKeyCode, 13);
}
std::uint32_t writingHotkeyModifiers() {
    return typedUInt32Or(SettingsKey::writingHotkeyModifiers, kDefaultModifiers);
}
QString writingHotkeyLabel() {
    if (const auto stored = store().string(SettingsKey::writingHotkeyLabel)) return *stored;
    return HotkeyLabel::label(13, kDefaultModifiers);
}

bool captureAskHotkeyEnabled() {
    return typedBoolOr(SettingsKey::captureAskHotkeyEnabled, true);
}
// Here 0 is also the fallback, so treating a stored 0 as unset does not change the result.
std::uint32_t captureAskHotkeyKeyCode() {
    return positiveUInt32Or(SettingsKey::captureAskHotkeyKeyCode, 0);
}
std::uint32_t captureAskHotkeyModifiers() {
    return positiveUInt32Or(SettingsKey::captureAskHotkeyModifiers, kDefaultModifiers);
}
// Built from the key and modifiers in effect at each call, so it follows a change of either
// without a label being stored.
QString captureAskHotkeyLabel() {
    return HotkeyLabel::label(captureAskHotkeyKeyCode(), captureAskHotkeyModifiers());
}

// Has no fallback of its own, unlike the switches of the other two hotkeys, which default to on.
bool coachHotkeyEnabled() {
    return store().boolValue(SettingsKey::coachHotkeyEnabled);
}
std::uint32_t coachHotkeyKeyCode() {
    return positiveUInt32Or(SettingsKey::coachHotkeyKeyCode, 8);
}
std::uint32_t coachHotkeyModifiers() {
    return positiveUInt32Or(SettingsKey::coachHotkeyModifiers, kDefaultModifiers);
}

bool meetingDetectionEnabled() {
    return typedBoolOr(SettingsKey::meetingDetectionEnabled, true);
}

// Three states: nullopt means that no choice is stored, which callers can tell apart from a stored
// "off".
std::optional<bool> meetingReminderEnabled() {
    return store().typedBool(SettingsKey::meetingReminderEnabled);
}

// Passing nullopt deletes the key, which brings back the undecided state instead of storing a
// false.
void setMeetingReminderEnabled(std::optional<bool> enabled) {
    if (enabled)
        store().setBool(SettingsKey::meetingReminderEnabled, *enabled);
    else
        store().remove(SettingsKey::meetingReminderEnabled);
}

int meetingReminderLeadMinutes() {
    const qint64 stored = store().typedInt(SettingsKey::meetingReminderLeadMinutes).value_or(1);
    // Clamping happens in 64 bits before the narrowing cast, so a huge number cannot wrap into the
    // range: 0 gives 1, 90 gives 30.
    return static_cast<int>(std::clamp<qint64>(stored, 1, 30));
}

bool autoScreenshotEnabled() {
    return typedBoolOr(SettingsKey::autoScreenshotEnabled, true);
}
bool suppressMeetingPopups() {
    return typedBoolOr(SettingsKey::suppressMeetingPopups, false);
}
bool hideRecordingIndicator() {
    return typedBoolOr(SettingsKey::hideRecordingIndicator, false);
}

TranscriptionEngine transcriptionEngine() {
    const auto stored = store().string(SettingsKey::transcriptionEngine);
    // An empty optional equals no string, so a missing value ends at Cloud just like an unknown
    // one.
    return stored == QLatin1String("local") ? TranscriptionEngine::Local : TranscriptionEngine::Cloud;
}

TranscriptionLanguage transcriptionLanguage() {
    const auto stored = store().string(SettingsKey::transcriptionLanguage);
    if (stored == QLatin1String("de")) return TranscriptionLanguage::De;
    if (stored == QLatin1String("en")) return TranscriptionLanguage::En;
    return TranscriptionLanguage::Auto;
}

// Auto is written out as "auto" rather than removed; the getter maps both to Auto.
void setTranscriptionLanguage(TranscriptionLanguage language) {
    store().setString(SettingsKey::transcriptionLanguage, rawValue(language));
}

std::optional<bool> autoSyncNotesToZorvik() {
    return store().typedBool(SettingsKey::autoSyncNotesToZorvik);
}

// An empty stored id is reported as no selection, so callers have a single case to test.
std::optional<QString> lastSelectedProjectId() {
    auto stored = store().string(SettingsKey::lastSelectedProjectId);
    if (!stored || stored->isEmpty()) return std::nullopt;
    return stored;
}

bool makeSyncedNotesPrivate() {
    return store().boolValue(SettingsKey::makeSyncedNotesPrivate);
}

bool followUpPromptEnabled() {
    return typedBoolOr(SettingsKey::followUpPromptEnabled, true);
}

// An explicit value wins. Without one the answer follows the first-launch notice: pending until it
// has been shown, then not.
bool startAtLoginDefaultPending() {
    if (const auto stored = store().typedBool(SettingsKey::startAtLoginDefaultPending)) return *stored;
    return !hasShownFirstLaunchNotice();
}

bool hasShownFirstLaunchNotice() {
    return store().boolValue(SettingsKey::hasShownFirstLaunchNotice);
}

std::optional<QDateTime> lastPopoverOpenedAt() {
    return store().typedDate(SettingsKey::lastPopoverOpenedAt);
}

// An invalid date is treated like none and clears the key, so this setter stores only valid dates.
void setLastPopoverOpenedAt(const std::optional<QDateTime>& date) {
    if (date && date->isValid())
        store().setDate(SettingsKey::lastPopoverOpenedAt, *date);
    else
        store().remove(SettingsKey::lastPopoverOpenedAt);
}

}  // namespace Settings
}  // namespace tz

#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tz {

// The engine that transcribes a recording. Stored as its raw value.
enum class TranscriptionEngine { Cloud, Local };
inline constexpr std::array<TranscriptionEngine, 2> kAllTranscriptionEngines{TranscriptionEngine::Cloud,
                                                                             TranscriptionEngine::Local};
QString rawValue(TranscriptionEngine engine);  // "cloud", "local"
std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(const QString& raw);
// The price text shown next to the engine choice: "5 credits/min" (a unit of
// exactly "credit" is written "credits"), or "on-device, free".
QString costLabel(TranscriptionEngine engine, const QString& balanceUnit);

// The spoken language of a recording. Stored as its raw value.
enum class TranscriptionLanguage { Auto, De, En };
inline constexpr std::array<TranscriptionLanguage, 3> kAllTranscriptionLanguages{
    TranscriptionLanguage::Auto, TranscriptionLanguage::De, TranscriptionLanguage::En};
QString rawValue(TranscriptionLanguage language);  // "auto", "de", "en"
std::optional<TranscriptionLanguage> transcriptionLanguageFromRawValue(const QString& raw);
// The language code handed to transcription; nothing for Auto (detected).
std::optional<QString> code(TranscriptionLanguage language);

// The keys of the application core in the settings file.
namespace SettingsKey {
inline constexpr char displayName[] = "displayName";
inline constexpr char lastRoomCode[] = "lastRoomCode";
inline constexpr char serverURL[] = "serverURL";
inline constexpr char outputDirectoryBookmark[] = "outputDirectoryBookmark";
inline constexpr char outputDirectoryPath[] = "outputDirectoryPath";
inline constexpr char meetingCostParticipants[] = "meetingCostParticipants";
inline constexpr char meetingCostAnnualSalary[] = "meetingCostAnnualSalary";
inline constexpr char meetingCostCurrency[] = "meetingCostCurrency";
inline constexpr char writingHotkeyEnabled[] = "writingHotkeyEnabled";
inline constexpr char writingHotkeyKeyCode[] = "writingHotkeyKeyCode";
inline constexpr char writingHotkeyModifiers[] = "writingHotkeyModifiers";
inline constexpr char writingHotkeyLabel[] = "writingHotkeyLabel";
inline constexpr char captureAskHotkeyEnabled[] = "captureAskHotkeyEnabled";
inline constexpr char captureAskHotkeyKeyCode[] = "captureAskHotkeyKeyCode";
inline constexpr char captureAskHotkeyModifiers[] = "captureAskHotkeyModifiers";
inline constexpr char coachHotkeyEnabled[] = "coachHotkeyEnabled";
inline constexpr char coachHotkeyKeyCode[] = "coachHotkeyKeyCode";
inline constexpr char coachHotkeyModifiers[] = "coachHotkeyModifiers";
inline constexpr char meetingDetectionEnabled[] = "meetingDetectionEnabled";
inline constexpr char meetingReminderEnabled[] = "meetingReminderEnabled";
inline constexpr char meetingReminderLeadMinutes[] = "meetingReminderLeadMinutes";
inline constexpr char autoScreenshotEnabled[] = "autoScreenshotEnabled";
inline constexpr char suppressMeetingPopups[] = "suppressMeetingPopups";
inline constexpr char hideRecordingIndicator[] = "hideRecordingIndicator";
inline constexpr char transcriptionEngine[] = "transcriptionEngine";
inline constexpr char transcriptionLanguage[] = "transcriptionLanguage";
inline constexpr char autoSyncNotesToZorvik[] = "autoSyncNotesToZorvik";
inline constexpr char lastSelectedProjectId[] = "lastSelectedProjectId";
inline constexpr char makeSyncedNotesPrivate[] = "makeSyncedNotesPrivate";
inline constexpr char followUpPromptEnabled[] = "followUpPromptEnabled";
inline constexpr char followUpPrompt[] = "followUpPrompt";
inline constexpr char coachPrompt[] = "coachPrompt";
inline constexpr char coachUpdatePrompt[] = "coachUpdatePrompt";
inline constexpr char promptDefaultsMigrationVersion[] = "promptDefaultsMigrationVersion";
inline constexpr char startAtLoginDefaultPending[] = "startAtLoginDefaultPending";
inline constexpr char hasShownFirstLaunchNotice[] = "hasShownFirstLaunchNotice";
inline constexpr char lastPopoverOpenedAt[] = "lastPopoverOpenedAt";
inline constexpr char meetingExternalIds[] = "meetingExternalIds";
inline constexpr char zorvikNoteURLs[] = "zorvikNoteURLs";
inline constexpr char meetingCalendarContexts[] = "meetingCalendarContexts";
inline constexpr char coachedExternalIds[] = "coachedExternalIds";
inline constexpr char remindedMeetingKeys[] = "remindedMeetingKeys";
inline constexpr char dismissedRecentNoteFileNames[] = "dismissedRecentNoteFileNames";
}  // namespace SettingsKey

// The app's persistent preferences: static accessors over UserDefaults::shared().
// Every accessor reads the store afresh (nothing is cached) and yields the key's
// default for an absent, mistyped or out-of-range value; every setter writes at
// once. Keys without a setter here are written by their owners directly into
// UserDefaults::shared() under the same key and type.
namespace Settings {

// Room: the stored name when not empty, else the user's full name, else the
// host name, else "Me".
QString displayName();
QString lastRoomCode();  // "" when absent
// The stored room server address when not empty, else "wss://" and the
// deployment's room server host.
QString serverURL();

// Notes folder. Linux keeps only the chosen folder's path; the folder
// "Tavi Zorvik Meetings" in the user's Documents is the default.
QString defaultOutputDirectory();
QString outputDirectory();
// Stores the chosen folder (an absolute path); false when it cannot be stored.
bool setOutputDirectory(const QString& directory);
bool usesDefaultOutputDirectory();

// Meeting cost.
qint64 meetingCostParticipants();  // 5
double meetingCostAnnualSalary();  // 80000
// A stored text unchanged (also empty); absent: the locale's currency when it is
// EUR, USD, GBP or CHF, else "EUR".
QString meetingCostCurrency();

// Hotkeys. The writing hotkey takes any stored value in 0…2^32-1; the other two
// treat a value below 1 as absent.
bool writingHotkeyEnabled();                // true
std::uint32_t writingHotkeyKeyCode();       // 13 (W)
std::uint32_t writingHotkeyModifiers();     // Alt+Shift
QString writingHotkeyLabel();               // the label of the default combination
bool captureAskHotkeyEnabled();             // true
std::uint32_t captureAskHotkeyKeyCode();    // 0 (A)
std::uint32_t captureAskHotkeyModifiers();  // Alt+Shift
QString captureAskHotkeyLabel();
bool coachHotkeyEnabled();             // false
std::uint32_t coachHotkeyKeyCode();    // 8 (C)
std::uint32_t coachHotkeyModifiers();  // Alt+Shift

// Meetings.
bool meetingDetectionEnabled();                               // true
std::optional<bool> meetingReminderEnabled();                 // nothing: the user has made no choice
void setMeetingReminderEnabled(std::optional<bool> enabled);  // nothing removes the key
int meetingReminderLeadMinutes();                             // 1, clamped to 1…30
bool autoScreenshotEnabled();                                 // true
bool suppressMeetingPopups();                                 // false
bool hideRecordingIndicator();                                // false

// Transcription.
TranscriptionEngine transcriptionEngine();      // exactly "local" reads Local, else Cloud
TranscriptionLanguage transcriptionLanguage();  // exactly "de"/"en", else Auto
void setTranscriptionLanguage(TranscriptionLanguage language);

// Notes sync.
std::optional<bool> autoSyncNotesToZorvik();
std::optional<QString> lastSelectedProjectId();  // an empty text reads as none
bool makeSyncedNotesPrivate();                   // false
bool followUpPromptEnabled();                    // true

// Lifecycle.
// The stored boolean; absent: true until the first-launch notice was shown.
bool startAtLoginDefaultPending();
bool hasShownFirstLaunchNotice();
std::optional<QDateTime> lastPopoverOpenedAt();
void setLastPopoverOpenedAt(const std::optional<QDateTime>& date);  // nothing removes the key

}  // namespace Settings
}  // namespace tz

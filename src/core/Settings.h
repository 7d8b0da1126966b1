#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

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

// ---- Per-note records ------------------------------------------------------
// A note is known by its file name in the notes folder (the last path component,
// extension included). The records outlive the note and are never pruned by age.

// The calendar meeting a note belongs to, sent with the note when it is pushed.
struct MeetingCalendarContext {
    std::optional<QString> recurringKey;
    std::optional<QString> title;
    QStringList attendeeEmails;

    bool operator==(const MeetingCalendarContext&) const = default;
};

inline constexpr int kMaxMeetingCalendarContexts = 40;
inline constexpr int kMaxCoachedExternalIds = 20;
inline constexpr int kMaxRemindedMeetingKeys = 40;

void setMeetingExternalId(const QString& externalId, const QString& notesFileName);
// The note's external id; on first use a new "tavi-<UUID>" is made and stored.
QString meetingExternalId(const QString& notesFileName);

// Stores the pushed note's address for the note; nothing (or an invalid URL)
// removes the entry.
void setZorvikNoteURL(const std::optional<QUrl>& url, const QString& notesFileName);
QMap<QString, QString> zorvikNoteURLs();  // notes file name to address

// Keeps the newest 40 notes' contexts; replacing a context keeps its age.
void setMeetingCalendarContext(const MeetingCalendarContext& context, const QString& notesFileName);
std::optional<MeetingCalendarContext> meetingCalendarContext(const QString& notesFileName);

// Remembers the newest 20 ids / 40 keys; a value already present keeps its place.
void addCoachedExternalId(const QString& externalId);
QStringList coachedExternalIds();  // oldest first
void addRemindedMeetingKey(const QString& key);
QStringList remindedMeetingKeys();  // oldest first

// Stored sorted, without bound.
void setDismissedRecentNoteFileNames(const QSet<QString>& names);
QSet<QString> dismissedRecentNoteFileNames();

// ---- Prompts sent to the assistant and the user's overrides -------------------

QString builtInFollowUpPrompt();
QString builtInCoachPrompt();
QString builtInCoachUpdatePrompt();
// Earlier built-in wordings of the follow-up prompt, dropped as overrides.
QStringList formerFollowUpPrompts();

// A stored override, untrimmed; nothing means the built-in text applies. The
// first read in a process drops overrides that merely repeat a built-in text.
std::optional<QString> followUpPromptOverride();
std::optional<QString> coachPromptOverride();
std::optional<QString> coachUpdatePromptOverride();
// The override, or the built-in text.
QString followUpPrompt();
QString coachPrompt();
QString coachUpdatePrompt();

// Stores the text untrimmed under one of "followUpPrompt", "coachPrompt",
// "coachUpdatePrompt"; nothing or blank text removes the override. Other keys
// are refused (false).
bool setPromptOverride(const std::optional<QString>& text, const QString& key);

// Makes sure the once-per-process migration below has run; every read of a
// stored override (also one made directly on the user defaults, such as the
// settings page's test for its reset buttons) calls it first. Always true.
bool promptOverridesMigrated();
// Drops overrides equal to a current or former built-in text and marks the
// stored overrides as version 3. Runs once per process before the first read.
void runPromptOverrideMigration();
void resetPromptOverrideMigrationForTesting();

}  // namespace Settings
}  // namespace tz

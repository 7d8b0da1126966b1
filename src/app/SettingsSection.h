#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tz::app {

// The sections of the settings page, in order. Each has a raw value (also the
// tab's title) and a symbol; every section has a tab.
enum class SettingsSection { General, Meetings, Transcription, Assistant, Autocomplete, Permissions };

inline constexpr std::array<SettingsSection, 6> kAllSettingsSections{
    SettingsSection::General,   SettingsSection::Meetings,     SettingsSection::Transcription,
    SettingsSection::Assistant, SettingsSection::Autocomplete, SettingsSection::Permissions};

// "General", "Meetings", …: the stored and shown name, never translated.
QString rawValue(SettingsSection section);
// The section whose raw value is exactly `raw` (case-sensitive); none for any other text.
std::optional<SettingsSection> settingsSectionFromRawValue(const QString& raw);
// The symbol of the section's tab ("gearshape", "person.2.wave.2", …).
QString symbol(SettingsSection section);
// Whether the settings page shows a tab for it (every section has one).
bool hasTab(SettingsSection section);

}  // namespace tz::app

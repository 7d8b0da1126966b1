/*
 * Keeps the name, symbol and tab flag of each settings section in one table, which the lookups
 * search from the top in both directions, from section to text and from text to section.
 */
#include "app/SettingsSection.h"

namespace tz::app {

namespace {
struct Entry {
    SettingsSection section;
    const char* raw;
    const char* symbol;
    bool hasTab;
};
constexpr Entry kEntries[] = {
    {SettingsSection::General, "General", "gearshape", true},
    {SettingsSection::Meetings, "Meetings", "person.2.wave.2", true},
    {SettingsSection::Transcription, "Transcription", "waveform", true},
    {SettingsSection::Assistant, "Assistant", "square.and.pencil", true},
    {SettingsSection::Autocomplete, "Autocomplete", "text.cursor", true},
    {SettingsSection::Permissions, "Permissions", "lock.shield", true},
};

const Entry& entry(SettingsSection section) {
    for (const auto& e : kEntries)
        if (e.section == section) return e;
    // Reached only for a value outside the table; the first entry, General, stands in so the
    // returned reference is valid.
    return kEntries[0];
}
}  // namespace

QString rawValue(SettingsSection section) {
    return QString::fromLatin1(entry(section).raw);
}

// Compares the whole text exactly: "Meetings" gives its section, while "meetings" or an empty text
// gives none.
std::optional<SettingsSection> settingsSectionFromRawValue(const QString& raw) {
    for (const auto& e : kEntries)
        if (raw == QLatin1String(e.raw)) return e.section;
    return std::nullopt;
}

QString symbol(SettingsSection section) {
    return QString::fromLatin1(entry(section).symbol);
}

bool hasTab(SettingsSection section) {
    return entry(section).hasTab;
}

}  // namespace tz::app

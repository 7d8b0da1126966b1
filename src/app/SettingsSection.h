#pragma once

namespace tz::app {

// The tabs of the settings page, in order.
enum class SettingsSection { General, Meetings, Transcription, Assistant, Autocomplete, Permissions };

}  // namespace tz::app

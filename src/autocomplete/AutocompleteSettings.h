#pragma once

#include "core/Settings.h"

#include <QMap>
#include <QString>

namespace tz {

// The settings keys of autocomplete and of writing with a local model.
namespace AutocompleteSettingsKey {
inline constexpr char enabled[] = "autocompleteEnabled";                            // bool, false
inline constexpr char modelID[] = "autocompleteModelID";                            // string, "qwen3.5-2b-base"
inline constexpr char wordsShown[] = "autocompleteWordsShown";                      // int, 4 (1…8)
inline constexpr char wordsPerTab[] = "autocompleteWordsPerTab";                    // int, 1 (0…8, 0 = all)
inline constexpr char acceptAllKeyEnabled[] = "autocompleteAcceptAllKeyEnabled";    // bool, true
inline constexpr char usesWindowContext[] = "autocompleteUsesWindowContext";        // bool, true
inline constexpr char usesScreenText[] = "autocompleteUsesScreenText";              // bool, true
inline constexpr char usesProfile[] = "autocompleteUsesProfile";                    // bool, true
inline constexpr char instructions[] = "autocompleteInstructions";                  // string, ""
inline constexpr char improvesBrowserCompatibility[] = "autocompleteImprovesBrowserCompatibility";  // bool, true
inline constexpr char disabledApps[] = "autocompleteDisabledApps";  // {app id: app name}
inline constexpr char writingUsesLocalModel[] = "writingUsesLocalModel";  // bool, false
inline constexpr char writingLocalModelID[] = "writingLocalModelID";      // string, "gemma-4-e4b-it"
}  // namespace AutocompleteSettingsKey

// Read accessors over UserDefaults::shared(). They never write and never fail:
// an absent key or a value of another type reads as the caller's default.
namespace Settings {

// A stored boolean, or the number 0 or 1; a string never counts, whatever it spells.
bool boolean(const QString& key, bool fallback);
// A stored whole number that fits 64 bits; a fraction or a string reads as the default.
qint64 integer(const QString& key, qint64 fallback);
// "autocompleteDisabledApps": app id → app name. Not a dictionary, or any value
// that is not a string: the whole table reads as empty.
QMap<QString, QString> autocompleteDisabledApps();

// The clamps the autocomplete settings apply after reading.
qint64 clampWordsShown(qint64 stored);   // 1…8
qint64 clampWordsPerTab(qint64 stored);  // 0…8 (below 1: 0, all words)

}  // namespace Settings

}  // namespace tz

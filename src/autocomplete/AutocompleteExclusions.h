#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace tz::AutocompleteExclusions {

// WM_CLASS classes (compared in lower case) of the applications autocomplete
// never runs in: terminals, code editors, password managers, virtual machines
// and remote desktops, and this app.
const QSet<QString>& builtInBundleIDs();

// In the set above, or a JetBrains editor ("jetbrains-…").
bool isBuiltIn(const QString& bundleID);

// Whether autocomplete may run in the application with this WM_CLASS class:
// not without one, not in this app (`ownBundleID`), not in the built-in
// exclusions and not in those the user turned off.
bool allows(const std::optional<QString>& bundleID, const std::optional<QString>& ownBundleID,
            const QSet<QString>& userDisabled);

}  // namespace tz::AutocompleteExclusions

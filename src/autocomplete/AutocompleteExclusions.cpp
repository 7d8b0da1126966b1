/*
 * Decides from an application's window id whether autocomplete may work there. allows() is the
 * full decision: it turns down missing ids, the app's own id, the built-in list and the user's
 * list, in that order, and accepts the rest. All comparisons ignore case, by lowering the id for
 * the built-in set and by case-insensitive compares elsewhere.
 */
#include "autocomplete/AutocompleteExclusions.h"

namespace tz::AutocompleteExclusions {

namespace {

// Terminals whose window class carries their developer's name or handle: kept
// apart so that the list is easy to change.
const char* const kNamedTerminals[] = {"org.wezfurlong.wezterm", "com.mitchellh.ghostty", "io.elementary.terminal"};

// Entries must be lower case, because isBuiltIn() lowers the id before the lookup; one with a
// capital letter would never match.
const char* const kBuiltIn[] = {
    // terminals
    "gnome-terminal-server", "gnome-terminal", "org.gnome.console", "kgx", "konsole", "xterm", "uxterm", "urxvt",
    "rxvt", "st-256color", "alacritty", "kitty", "wezterm", "tilix", "terminator", "xfce4-terminal", "lxterminal",
    "mate-terminal", "qterminal", "terminology", "guake", "yakuake", "foot", "warp", "hyper", "ghostty",
    // code editors
    "code", "code - insiders", "code-oss", "vscodium", "cursor", "windsurf", "zed", "dev.zed.zed", "sublime_text",
    "gvim", "neovide", "emacs", "android-studio",
    // password managers
    "1password", "bitwarden", "keepassxc", "org.keepassxc.keepassxc", "keepass2", "seahorse",
    "org.gnome.seahorse.application", "kwalletmanager5", "enpass", "proton pass",
    // virtual machines and remote desktops
    "virt-manager", "virtualbox machine", "virtualbox manager", "vmware", "vmplayer", "gnome-boxes",
    "org.gnome.boxes", "remote-viewer", "virt-viewer", "remmina", "org.remmina.remmina", "vncviewer", "tigervnc",
    "xfreerdp", "wlfreerdp", "org.gnome.connections", "krdc", "anydesk", "teamviewer", "rustdesk",
    // this app (Qt's window class is the application name)
    "tavi zorvik"};

}  // namespace

const QSet<QString>& builtInBundleIDs() {
    // Built on the first call and shared afterwards; C++ makes this initialization safe when
    // several threads arrive at once.
    static const QSet<QString> ids = [] {
        QSet<QString> s;
        for (const char* id : kBuiltIn) s.insert(QString::fromLatin1(id));
        for (const char* id : kNamedTerminals) s.insert(QString::fromLatin1(id));
        return s;
    }();
    return ids;
}

bool isBuiltIn(const QString& bundleID) {
    const QString id = bundleID.toLower();
    // The set matches whole ids only, which is why "xterm" and "uxterm" are both listed. The
    // prefix test covers a family of ids that differ after the hyphen.
    return builtInBundleIDs().contains(id) || id.startsWith(QLatin1String("jetbrains-"));
}

bool allows(const std::optional<QString>& bundleID, const std::optional<QString>& ownBundleID,
            const QSet<QString>& userDisabled) {
    // Without an id no exclusion could be checked, so the answer is no.
    if (!bundleID || bundleID->isEmpty()) return false;
    if (ownBundleID && !ownBundleID->isEmpty() && bundleID->compare(*ownBundleID, Qt::CaseInsensitive) == 0)
        return false;
    if (isBuiltIn(*bundleID)) return false;
    // A loop and not a set lookup, because the user's entries may be in any case and contains()
    // compares exactly.
    for (const QString& disabled : userDisabled) {
        if (bundleID->compare(disabled, Qt::CaseInsensitive) == 0) return false;
    }
    return true;
}

}  // namespace tz::AutocompleteExclusions

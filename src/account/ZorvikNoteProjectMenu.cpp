/*
 * Turns the state of the project list into the texts and items of the note project menu, without
 * side effects. The selected id is first looked up in the list; the result, together with the
 * loading flags, decides the label and the tool tip. The items are built separately, so the list
 * can offer projects while the selection itself is missing.
 */
#include "account/ZorvikNoteProjectMenu.h"

namespace tz {

ZorvikNoteProjectMenu ZorvikNoteProjectMenu::make(const Input& input) {
    ZorvikNoteProjectMenu menu;
    std::optional<QString> selectedName;
    if (input.selectedProjectId) {
        for (const auto& p : input.projects) {
            if (p.id == *input.selectedProjectId) {
                selectedName = p.name;
                break;
            }
        }
    }
    // The order matters: a project found in the list keeps its name even while a reload runs.
    // "Unavailable" remains for a missing one once loading has ended, with success or with an
    // error.
    if (!input.selectedProjectId) {
        menu.name = QStringLiteral("Auto");
        menu.helpText = QStringLiteral("Tavi files the note into the right project automatically.");
    } else if (selectedName) {
        menu.name = *selectedName;
        menu.helpText = QStringLiteral("Finished notes are filed into ") + *selectedName + QStringLiteral(".");
    } else if (input.isLoading || (!input.isLoaded && !input.loadError)) {
        // Until a load of this account's list has finished, the project may still come.
        menu.name = QStringLiteral("Loading…");
        menu.helpText = QStringLiteral("Loading the selected project.");
    } else {
        menu.name = QStringLiteral("Unavailable");
        menu.helpText = QStringLiteral("The previously selected project is no longer available.");
    }
    menu.label = QStringLiteral("Project: ") + menu.name;

    // Checked only when no project is selected; a selected project that is missing from the list
    // leaves no item checked.
    menu.items.append(Item{std::nullopt, QStringLiteral("Auto"), !input.selectedProjectId, true, false});
    bool first = true;
    for (const auto& p : input.projects) {
        menu.items.append(Item{p.id, p.name, input.selectedProjectId == p.id, true, first});
        first = false;
    }
    if (input.projects.isEmpty()) {
        // Say why the list is empty instead of leaving "Auto" alone.
        std::optional<QString> info;
        // A running load takes precedence over the error of an earlier one. If none of the three
        // cases holds, no line is added.
        if (input.isLoading)
            info = QStringLiteral("Loading projects…");
        else if (input.loadError)
            info = QStringLiteral("Could not load projects: ") + *input.loadError;
        else if (input.isLoaded)
            info = QStringLiteral("No projects in this account");
        if (info) menu.items.append(Item{std::nullopt, *info, false, false, true});
    }
    return menu;
}

}  // namespace tz

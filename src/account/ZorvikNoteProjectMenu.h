#pragma once

#include "account/ZorvikNotesClient.h"

#include <QList>
#include <QString>

#include <optional>

namespace tz {

// What the note project menu shows, as plain data for its view: the label,
// the tool tip and the items, "Auto" first.
struct ZorvikNoteProjectMenu {
    struct Item {
        std::optional<QString> projectId;  // absent: "Auto", or an information line
        QString title;
        bool checked = false;
        bool enabled = true;  // false for information lines
        bool separatorBefore = false;
        bool operator==(const Item&) const = default;
    };

    struct Input {
        QList<ZorvikProject> projects;
        std::optional<QString> selectedProjectId;
        bool isLoading = false;            // a load of the list is running
        bool isLoaded = true;              // a load has succeeded for this account
        std::optional<QString> loadError;  // the last load failed with this sentence
    };

    QString label;  // "Project: " and the name
    QString name;
    QString helpText;
    QList<Item> items;

    static ZorvikNoteProjectMenu make(const Input& input);
};

// The texts of the two note sync toggles.
struct ZorvikNoteSyncToggles {
    static QString syncLabel() { return QStringLiteral("Sync to Zorvik when done"); }
    static QString syncHelp() { return QStringLiteral("Save the finished note to your Zorvik notes automatically."); }
    static QString privateLabel() { return QStringLiteral("Private to me"); }
    static QString privateHelp() { return QStringLiteral("Only you can see the synced note in Zorvik."); }
};

}  // namespace tz

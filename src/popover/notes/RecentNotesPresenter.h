#pragma once

#include "popover/notes/NotesPresentation.h"
#include "transcription/TranscriptionJob.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tz {
class TranscriptionJobs;
}

namespace tz::popover {

// A recent note with what it asks of the user.
struct AttentionNote {
    RecentNote note;
    RecentNoteAttention attention;
    bool operator==(const AttentionNote&) const = default;
};

// What the recent-notes tray is drawn from.
struct NotesTrayInput {
    bool hasRecentNotes = false;  // the notes folder has recent notes at all
    QList<AttentionNote> notes;   // those that need attention, newest first
    bool expanded = false;
    bool operator==(const NotesTrayInput&) const = default;
};

// One row of the tray.
struct NoteRowView {
    QString path;          // the note file; identifies the row
    QString title;         // the file name without its last extension
    QString icon;          // symbol name
    ColorToken iconColor = ColorToken::Accent;
    QString status;
    QString buttonTitle;
    QString toolTip;       // outside text (a server message) shown as plain text
    // "Open in Zorvik" is offered only for an https page on a service host.
    std::optional<QUrl> zorvikURL;
    bool operator==(const NoteRowView&) const = default;
};

struct NotesTrayView {
    bool visible = false;
    QString headerToolTip;
    qreal chevronRotation = 0;         // degrees
    std::optional<QString> badge;      // the number of notes that need attention
    bool listVisible = false;
    QList<NoteRowView> rows;
    bool showsNothingNeedsAttention = false;
    bool operator==(const NotesTrayView&) const = default;
};

namespace RecentNotesPresenter {
// The labels of the tray's fixed parts.
inline constexpr const char16_t* kTitle = u"Recent notes";
inline constexpr const char16_t* kNothing = u"Nothing needs attention.";
inline constexpr const char16_t* kOpenFolder = u"Open notes folder";
inline constexpr const char16_t* kOpenFolderHelp = u"Open the folder with all saved meeting notes";
// The note menu's entries.
inline constexpr const char16_t* kOpenNote = u"Open note";
inline constexpr const char16_t* kShowInFileManager = u"Show in File Manager";
inline constexpr const char16_t* kOpenInZorvik = u"Open in Zorvik";
inline constexpr const char16_t* kDismiss = u"Dismiss";
inline constexpr const char16_t* kMoreActions = u"More actions";

// The state of the jobs as the tray reads it.
NotesTrayInput snapshot(const TranscriptionJobs& jobs, bool expanded);
NotesTrayView present(const NotesTrayInput& input);
NoteRowView row(const AttentionNote& note);
// A note's title: its file name without the last extension ("a.b.md" is "a.b").
QString noteTitle(const QString& path);
}  // namespace RecentNotesPresenter

}  // namespace tz::popover

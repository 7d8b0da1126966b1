/*
 * Builds the recent-notes tray in two steps. The first reads the jobs object into a plain input
 * value, and the second turns that value into the view, row by row, without consulting the jobs
 * object's state again.
 */
#include "popover/notes/RecentNotesPresenter.h"

#include "transcription/TranscriptionJobs.h"

#include <QFileInfo>

namespace tz::popover::RecentNotesPresenter {

NotesTrayInput snapshot(const TranscriptionJobs& jobs, bool expanded) {
    NotesTrayInput input;
    input.expanded = expanded;
    // This looks at all recent notes, while the list below takes only those needing attention, so
    // a tray can be visible and still have no rows.
    input.hasRecentNotes = !jobs.recentNotes().isEmpty();
    for (const RecentNote& note : jobs.actionableRecentNotes())
        if (const auto attention = jobs.recentNoteAttention(note)) input.notes.append({note, *attention});
    return input;
}

// Only the last suffix goes: weekly.sync.md becomes weekly.sync. A name whose only dot comes
// first, such as .draft, stays whole instead of becoming empty.
QString noteTitle(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

NoteRowView row(const AttentionNote& note) {
    NoteRowView view;
    view.path = note.note.path;
    view.title = noteTitle(note.note.path);
    // A link that is not a service link is left out, matching the check made when it is opened.
    if (note.note.zorvikURL && TranscriptionJobs::isServiceLink(*note.note.zorvikURL)) view.zorvikURL = note.note.zorvikURL;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // The choice is made at compile time, so Save needs no message member, while each
            // alternative reaching the other branch does.
            if constexpr (std::is_same_v<A, Attention::Save>) {
                view.icon = QStringLiteral("arrow.up.doc");
                view.iconColor = ColorToken::Accent;
                view.status = QStringLiteral("Not saved to Zorvik");
                view.buttonTitle = QStringLiteral("Save");
                view.toolTip = QStringLiteral("Save this meeting note to Zorvik");
            } else {
                view.icon = QStringLiteral("exclamationmark.triangle.fill");
                view.iconColor = ColorToken::Error;
                view.status = std::is_same_v<A, Attention::RetryPush> ? QStringLiteral("Couldn\u2019t save to Zorvik")
                                                                      : QStringLiteral("Follow-up prompt failed");
                view.buttonTitle = QStringLiteral("Try again");
                view.toolTip = a.message;
            }
        },
        note.attention);
    return view;
}

NotesTrayView present(const NotesTrayInput& input) {
    NotesTrayView view;
    view.visible = input.hasRecentNotes;
    view.headerToolTip = input.expanded ? QStringLiteral("Collapse recent notes")
                                        : QStringLiteral("Show notes that need attention");
    view.chevronRotation = input.expanded ? 90 : 0;
    // The badge stays empty rather than showing 0.
    if (!input.notes.isEmpty()) view.badge = QString::number(input.notes.size());
    view.listVisible = input.expanded;
    // Rows are filled even while the tray is collapsed; only listVisible tells whether to show
    // them.
    for (const AttentionNote& note : input.notes) view.rows.append(row(note));
    view.showsNothingNeedsAttention = input.notes.isEmpty();
    return view;
}

}  // namespace tz::popover::RecentNotesPresenter

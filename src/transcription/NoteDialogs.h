#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace tz::NoteDialogs {

// Sets up the open dialog of the media import: one existing audio or video
// file, the "Transcribe" button and a line on what happens to the file.
void setUpMediaDialog(QFileDialog& dialog);

// Sets up the chooser of the notes folder, starting in `current`: one folder,
// new folders can be made there.
void setUpNotesFolderDialog(QFileDialog& dialog, const QString& current);

// Runs the dialogs modally; the chosen path, or an empty string when cancelled.
QString chooseMediaFile(QWidget* parent);
QString chooseNotesFolder(QWidget* parent, const QString& current);

}  // namespace tz::NoteDialogs

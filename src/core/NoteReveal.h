#pragma once

#include <QString>

namespace tz::NoteReveal {

// Shows a note's file selected in the user's file manager (through the
// org.freedesktop.FileManager1 service of the session bus); when no file manager
// answers, the folder holding the note is opened instead. Returns at once;
// failures of the file manager are not reported.
void reveal(const QString& notePath);

}  // namespace tz::NoteReveal

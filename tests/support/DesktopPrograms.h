#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tz::test {

// Starts `program` in `process` and brings its window (the newest whose name
// matches `title`) to the front; returns the window's id, empty when no such
// window showed.
QByteArray startInFront(QProcess& process, const QString& program, const QStringList& args, const QString& title,
                        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// Whether a window whose name matches `title` exists now (one search).
bool windowExists(const QString& title);

// The tests' small Qt program (QtFieldsProgram.cpp): a dialog titled `title`
// with a line edit, a password line edit and a text edit, of which `focus`
// ("line", "password" or "edit") takes the focus; `windowText` adds a label and
// fills the fields. Escape closes it.
QString qtFieldsProgram();
QStringList qtFieldsArguments(const QString& title, const QString& focus, bool windowText = false);
// Its environment: on X11, and with its accessibility on whatever the
// session's switch says when `alwaysAccessible`.
QProcessEnvironment qtFieldsEnvironment(bool alwaysAccessible);

// The tests' small GTK 4 program (Gtk4FieldsProgram.py, run by the system's
// Python with its GTK 4 bindings): a window titled `title` whose field
// `focus` takes the focus: "edit" a multi-line text view (Tab types a tab),
// "line" a single-line entry, "password" a password entry. `windowText` adds
// a label above the text view; "--text=T" appended to the arguments fills the
// field, the caret at its end. Escape closes it. The program is empty when
// Python's GTK 4 bindings are not installed.
QString gtk4FieldsProgram();
QStringList gtk4FieldsArguments(const QString& title, const QString& focus, bool windowText = false);

// Chromium's executable; empty when it is not installed.
QString chromiumProgram();
// Chromium showing `url` in a window of its own, its profile in `profileDir`,
// its pages on the accessibility bus (the session's switch must be on before it
// starts), and nothing fetched from the network on its own account.
QStringList chromiumArguments(const QString& profileDir, const QString& url);

}  // namespace tz::test

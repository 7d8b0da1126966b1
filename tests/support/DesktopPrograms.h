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

// The tests' small GTK 4 program (gtk4-fields.py, run by the system's Python):
// a window titled `title` whose multi-line text view (Tab types a tab) or, for
// `focus` "password", password entry has the focus. Escape closes it. The
// program is empty when Python's GTK 4 bindings are not installed.
QString gtk4FieldsProgram();
QStringList gtk4FieldsArguments(const QString& title, const QString& focus);

// The tests' small GTK 4 program (Gtk4FieldProgram.py): a window titled
// `title` with one focused entry holding `text`. The interpreter is Debian's
// Python (empty when it cannot load GTK 4); the arguments name the script.
QString gtk4FieldProgram();
QStringList gtk4FieldArguments(const QString& title, const QString& text);

// The tests' small GTK 4 program (Gtk4TextViewProgram.py, run by the system's
// Python with its GTK 4 bindings): a window titled `title` whose text view
// takes the focus. Empty when Python or its GTK 4 bindings are missing.
QString gtk4TextViewProgram();
QStringList gtk4TextViewArguments(const QString& title);

// Chromium's executable; empty when it is not installed.
QString chromiumProgram();
// Chromium showing `url` in a window of its own, its profile in `profileDir`,
// its pages on the accessibility bus (the session's switch must be on before it
// starts), and nothing fetched from the network on its own account.
QStringList chromiumArguments(const QString& profileDir, const QString& url);

}  // namespace tz::test

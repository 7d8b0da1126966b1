/*
 * Launches small programs and a browser for desktop tests and builds their command lines and
 * environments. The functions for programs, arguments and environments supply what startInFront()
 * takes; it starts the process, finds the window by its title and activates it with xdotool, so
 * the window must be on an X11 display. The paths of the tests' own programs are fixed at build
 * time, while Python's bindings and Chromium are looked for at run time.
 */
#include "support/DesktopPrograms.h"

#include "support/Services.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tz::test {

QByteArray startInFront(QProcess& process, const QString& program, const QStringList& args, const QString& title,
                        const QProcessEnvironment& env) {
    // Set before start(), since a running process keeps the environment it was started with.
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted()) return {};
    const QByteArray window = findWindowByName(title);
    // The program may still be running here; `process` is the caller's, who ends it.
    if (window.isEmpty()) return {};
    // With --sync xdotool waits until the window is active instead of returning once it has asked.
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    return window;
}

bool windowExists(const QString& title) {
    QByteArray ids;
    // xdotool reads `title` as a regular expression that may match any part of a name: "Notes"
    // also finds "Notes 2".
    return runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), title}, 10000, &ids) &&
           !ids.trimmed().isEmpty();
}

QString qtFieldsProgram() { return QStringLiteral(TZ_QT_FIELDS_PROGRAM); }

QStringList qtFieldsArguments(const QString& title, const QString& focus, bool windowText) {
    QStringList args{QStringLiteral("--title=") + title, QStringLiteral("--focus=") + focus};
    if (windowText) args << QStringLiteral("--window-text");
    return args;
}

QProcessEnvironment qtFieldsEnvironment(bool alwaysAccessible) {
    auto env = QProcessEnvironment::systemEnvironment();
    if (alwaysAccessible) env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // xdotool finds only X11 windows, so a Wayland session must not choose the platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Replaces inherited sanitizer options: a leak report at exit would make the program's exit
    // code a failure.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

// The import is tried once per test process, for at most 20 seconds, and its outcome is kept for
// later calls.
QString gtk4FieldsProgram() {
    // The system's interpreter: the one with the distribution's GObject bindings.
    static const bool available = runProgram(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk")},
        20000);
    return available ? QStringLiteral("/usr/bin/python3") : QString();
}

QStringList gtk4FieldsArguments(const QString& title, const QString& focus, bool windowText) {
    // The script comes first because the program is the interpreter; what follows it goes to the
    // script.
    QStringList args{QStringLiteral(TZ_GTK4_FIELDS_PROGRAM), QStringLiteral("--title=") + title,
                     QStringLiteral("--focus=") + focus};
    if (windowText) args << QStringLiteral("--window-text");
    return args;
}

QString chromiumProgram() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

// A separate profile also keeps the browser in the started process: with a profile already in use,
// Chromium hands the page to the running instance and exits.
QStringList chromiumArguments(const QString& profileDir, const QString& url) {
    // Without --force-renderer-accessibility the page shows no focused element
    // even with the session's switch on; without the basic password store a
    // keyring prompt may take the focus.
    QStringList args{QStringLiteral("--user-data-dir=") + profileDir,
                     QStringLiteral("--force-renderer-accessibility"),
                     QStringLiteral("--password-store=basic"),
                     QStringLiteral("--no-first-run"),
                     QStringLiteral("--no-default-browser-check"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"),
                     QStringLiteral("--window-size=800,600")};
    // The browser refuses to start as root inside its sandbox.
    if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
    return args << url;
}

}  // namespace tz::test

#include "support/DesktopPrograms.h"

#include "support/Services.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tz::test {

QByteArray startInFront(QProcess& process, const QString& program, const QStringList& args, const QString& title,
                        const QProcessEnvironment& env) {
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted()) return {};
    const QByteArray window = findWindowByName(title);
    if (window.isEmpty()) return {};
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    return window;
}

bool windowExists(const QString& title) {
    QByteArray ids;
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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

QString gtk4FieldsProgram() {
    static const bool available = runProgram(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk")});
    return available ? QStringLiteral("/usr/bin/python3") : QString();
}

QStringList gtk4FieldsArguments(const QString& title, const QString& focus) {
    return {QStringLiteral(TZ_GTK4_FIELDS_SCRIPT), QStringLiteral("--title=") + title, QStringLiteral("--focus=") + focus};
}

QString gtk4FieldProgram() {
    // The system's interpreter: the one with the distribution's GObject bindings.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty()) return {};
    static const bool hasGtk4 = QProcess::execute(python, {QStringLiteral("-c"),
                                                           QStringLiteral("import gi; gi.require_version('Gtk', '4.0')")}) == 0;
    return hasGtk4 ? python : QString();
}

QStringList gtk4FieldArguments(const QString& title, const QString& text) {
    return {QStringLiteral(TZ_GTK4_FIELD_PROGRAM), title, text};
}

QString gtk4TextViewProgram() {
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gtk', '4.0')")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) return {};
    return python;
}

QStringList gtk4TextViewArguments(const QString& title) { return {QStringLiteral(TZ_GTK4_TEXT_VIEW_PROGRAM), title}; }

QString chromiumProgram() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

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

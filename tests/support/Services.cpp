/*
 * Tells tests which desktop services they can use, and runs the command-line tools that the tests
 * drive. The display and the session bus count as present when their environment variable is set,
 * while sound and the keyring are asked through a program. Such calls go through runProgram(),
 * which blocks the thread, so Qt events are handled only between programs.
 */
#include "support/Services.h"

#include "support/RunTask.h"

#include <QProcess>

namespace tz::test {

bool runningInCi() {
    return qgetenv("CI") == "true";
}

bool hasDisplay() {
    return !qgetenv("DISPLAY").isEmpty();
}

bool hasSessionBus() {
    return !qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty();
}

bool runProgram(const QString& program, const QStringList& args, int timeoutMs, QByteArray* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Starting and finishing each get the full limit, so a call can last nearly twice `timeoutMs`.
    if (!process.waitForStarted(timeoutMs)) return false;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed program to be gone before its QProcess is destroyed.
        process.waitForFinished();
        return false;
    }
    if (output) *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool pressAsAPerson(const QString& combination, std::chrono::milliseconds hold) {
    if (!runProgram(QStringLiteral("xdotool"), {QStringLiteral("keydown"), combination})) return false;
    processEventsFor(hold);
    return runProgram(QStringLiteral("xdotool"), {QStringLiteral("keyup"), combination});
}

bool hasPulseAudio() {
    return runProgram("pactl", {"info"}, 3000);
}

bool hasKeyring() {
    if (!hasSessionBus()) return false;
    QByteArray out;
    if (!runProgram("dbus-send",
                    {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                    3000, &out))
        return false;
    // A zero exit says only that the bus answered; the reply's text says whether the name has an
    // owner.
    return out.contains("boolean true");
}

QByteArray findWindowByName(const QString& title, int timeoutMs) {
    QByteArray ids;
    const bool found = processEventsUntil(
        [&] {
            ids.clear();
            return runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), title},
                              10000, &ids) &&
                   !ids.trimmed().isEmpty();
        },
        std::chrono::milliseconds(timeoutMs));
    // xdotool prints one id a line, so "12\n34\n" gives "34".
    return found ? ids.trimmed().split('\n').last() : QByteArray();
}

}  // namespace tz::test

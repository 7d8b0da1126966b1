#pragma once

#include "support/RunTask.h"
#include "support/Services.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace tz::test {

// Keys pressed on the test display as a person presses them, through the X
// server (xdotool's XTest): every key of `combination` ("ctrl+shift+1",
// "Tab") goes down in order, is held for `hold` while the event loop runs, and
// comes up again. An instant press hides faults that only a held key shows.
inline bool holdKeys(const QString& combination, std::chrono::milliseconds hold = std::chrono::milliseconds(150)) {
    if (!runProgram(QStringLiteral("xdotool"), {QStringLiteral("keydown"), combination}, 10000)) return false;
    processEventsFor(hold);
    const bool up = runProgram(QStringLiteral("xdotool"), {QStringLiteral("keyup"), combination}, 10000);
    processEventsFor(std::chrono::milliseconds(40));
    return up;
}

// Types `text` at about eight keys a second, each key held 60 ms.
inline bool typeAsPerson(const QString& text) {
    for (const QChar c : text) {
        const QString key = c == QLatin1Char(' ') ? QStringLiteral("space") : QString(c);
        if (!holdKeys(key, std::chrono::milliseconds(60))) return false;
        processEventsFor(std::chrono::milliseconds(60));
    }
    return true;
}

}  // namespace tz::test

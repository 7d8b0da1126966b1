#pragma once

#include "support/HumanTyping.h"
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

// Types `text` as a person types (HumanTypist: about `keysPerSecond` keys a
// second, each key held 30–150 ms, Shift held around a shifted character
// alone) while the event loop runs; false when a key could not be typed.
inline bool typeAsPerson(const QString& text, double keysPerSecond = 10) {
    HumanTypist typist;
    typist.start(text, keysPerSecond);
    processEventsUntil([&typist] { return typist.done(); },
                       std::chrono::milliseconds(5000 + qint64(text.size() * 3000 / keysPerSecond)));
    return typist.finish();
}

}  // namespace tz::test

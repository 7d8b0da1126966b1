#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <chrono>

namespace tz::test {

// True when CI=true: a missing service is then a failure, not a skip.
bool runningInCi();

// Whether each real service that scripts/test starts is reachable.
bool hasDisplay();
bool hasSessionBus();
bool hasPulseAudio();
bool hasKeyring();

// Runs a program and returns whether it exited 0 within the limit.
bool runProgram(const QString& program, const QStringList& args, int timeoutMs = 10000, QByteArray* output = nullptr);

// Presses a key combination in xdotool's notation ("alt+shift+w") as a person
// does: the keys go down, stay down for `hold` while this thread's events run
// (an instant press and release hides what happens while a key is held), and
// come up again. Whether both steps were sent.
bool pressAsAPerson(const QString& combination, std::chrono::milliseconds hold = std::chrono::milliseconds(150));

// The id of the newest window whose name matches `title` (xdotool's decimal id), or
// empty after `timeoutMs`. A search fails outright when a window goes away under it
// (a browser's short-lived windows, other programs), so it is made again until found.
QByteArray findWindowByName(const QString& title, int timeoutMs = 30000);

}  // namespace tz::test

// Skips the test when a service is missing on a developer's machine; fails it in CI.
#define TZ_REQUIRE_SERVICE(available, what)                                             \
    do {                                                                                \
        if (!(available)) {                                                             \
            if (::tz::test::runningInCi()) FAIL() << what << " is not available in CI"; \
            GTEST_SKIP() << what << " is not available";                                \
        }                                                                               \
    } while (0)

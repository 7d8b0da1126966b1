// libatspi under churn, as the app meets it on a busy desktop: other programs
// start and quit (each a new application on the accessibility bus, with a
// direct connection of its own that the library opens on its own) while this
// process reads a field and inserts into it, and the GUI thread runs GLib's
// default main context for Qt all the while.
#include "coach/capture/WindowManagerSession.h"
#include "platform/linux/AtspiTextFields.h"

#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <deque>
#include <memory>

using namespace std::chrono_literals;
using namespace tz::platform;
using namespace tz::test;

namespace {

struct Churn {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QElapsedTimer age;
};

TEST(AtspiStressTest, ProgramsComeAndGoDuringReadsAndInsertions) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
    TZ_REQUIRE_SERVICE(hasSessionBus(), "a D-Bus session");
    for (const char* tool : {"openbox", "xprop", "zenity"})
        TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    WindowManagerSession wm;
    ASSERT_TRUE(wm.ensure());

    AtspiTextFields fields;
    QProcess target;
    target.start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--title=tz-stress-target")});
    ASSERT_TRUE(target.waitForStarted());
    std::optional<TextFieldReading> field;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            field = runTask(fields.readFocused(target.processId(), TextFieldReadOptions{}));
            return field && field->hasText && field->canInsertText;
        },
        30s));
    const TextElement element = field->element;

    // 500 programs, a few alive at a time, each ended once it had time to
    // show its window (or, some of them, while it is still starting).
    constexpr int kRounds = 500;
    constexpr size_t kAlive = 6;
    std::deque<Churn> alive;
    int started = 0;
    int inserted = 0;
    TextFieldReadOptions options;
    options.font = false;
    while (started < kRounds || !alive.empty()) {
        if (started < kRounds && alive.size() < kAlive) {
            Churn& c = alive.emplace_back();
            c.process->start(QStringLiteral("zenity"), {QStringLiteral("--info"),
                                                        QStringLiteral("--title=tz-stress-%1").arg(started),
                                                        QStringLiteral("--text=round %1").arg(started)});
            c.age.start();
            ++started;
            if (runTask(fields.insertText(element, 0, QStringLiteral("x")))) ++inserted;
        }
        // One call may run out of its time on a busy machine; the field answers again.
        ASSERT_TRUE(processEventsUntil([&] { return runTask(fields.read(element, options)).has_value(); }, 20s))
            << "the field stopped answering in round " << started;
        if (!alive.empty() && (alive.front().age.elapsed() > 300 + 20 * (started % 10) || started >= kRounds)) {
            alive.front().process->kill();
            alive.front().process->waitForFinished(5000);
            alive.pop_front();
        }
        processEventsFor(1ms);
    }
    // Every insertion the field confirmed is there (one whose answer came too
    // late may be there too), and nothing else.
    EXPECT_GT(inserted, kRounds / 2);
    std::optional<TextFieldReading> last;
    ASSERT_TRUE(processEventsUntil([&] { return (last = runTask(fields.read(element, options))).has_value(); }, 20s));
    EXPECT_GE(last->text.size(), inserted);
    EXPECT_LE(last->text.size(), kRounds);
    EXPECT_EQ(last->text, QString(last->text.size(), QLatin1Char('x')));
    EXPECT_TRUE(AtspiTextFields::connectionsConfined());
    stopProcess(target);
}

}  // namespace

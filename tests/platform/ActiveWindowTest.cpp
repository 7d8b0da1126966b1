// The desktop's active window under a window manager, read by one object that
// keeps the window's details between calls: every change another program made
// before a call is in that call's answer, with no wait.
#include "coach/capture/WindowManagerSession.h"
#include "platform/linux/X11ActiveWindow.h"

#include "support/DesktopPrograms.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace tz;
using namespace tz::platform;
using namespace tz::test;

namespace {

// Runs an X tool and returns once it has exited: what it asked of the server is done by then.
bool tool(const QString& program, const QStringList& args) { return runProgram(program, args, 10000); }

// What a new reader makes of the active window now: nothing kept from before.
std::optional<WindowInfo> fresh() { return X11ActiveWindow().current(); }

class ActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        for (const char* t : {"xdotool", "openbox", "xprop", "zenity"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(t)).isEmpty(), t);
        ASSERT_TRUE(wm.ensure());
    }
    void TearDown() override {
        for (auto& p : programs) stopProcess(*p);
    }

    // A zenity window titled `title`, in front; its X id in decimal.
    QString open(const QString& title) {
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        const QByteArray id = startInFront(*p, QStringLiteral("zenity"),
                                           {QStringLiteral("--entry"), QStringLiteral("--title=") + title,
                                            QStringLiteral("--text=Window")},
                                           title);
        return QString::fromLatin1(id);
    }

    // Brings a window to the front and waits until the window manager says so.
    bool activate(const QString& id) {
        return tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}) &&
               processEventsUntil([&] { return fresh() && fresh()->id == id.toULongLong(); }, 20s);
    }

    WindowManagerSession wm;
    std::vector<std::unique_ptr<QProcess>> programs;
};

TEST_F(ActiveWindowTest, KeptDetailsFollowEveryChangeAtOnce) {
    X11ActiveWindow kept;
    const QString first = open(QStringLiteral("tz-active-first"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(activate(first));
    auto w = kept.current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, first.toULongLong());
    EXPECT_EQ(w->title, QStringLiteral("tz-active-first"));
    EXPECT_EQ(w->windowClass, QStringLiteral("Zenity"));
    EXPECT_EQ(w->pid, programs.back()->processId());
    EXPECT_EQ(w, fresh());

    // A new window in front.
    const QString second = open(QStringLiteral("tz-active-second"));
    ASSERT_FALSE(second.isEmpty());
    ASSERT_TRUE(activate(second));
    w = kept.current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, second.toULongLong());
    EXPECT_EQ(w->title, QStringLiteral("tz-active-second"));
    EXPECT_EQ(w->pid, programs.back()->processId());

    // Its title changed by another program, in both of the properties a title may be in.
    ASSERT_TRUE(tool(QStringLiteral("xprop"), {QStringLiteral("-id"), second, QStringLiteral("-f"),
                                               QStringLiteral("_NET_WM_NAME"), QStringLiteral("8u"),
                                               QStringLiteral("-set"), QStringLiteral("_NET_WM_NAME"),
                                               QStringLiteral("tz-active-renamed é")}));
    w = kept.current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, QStringLiteral("tz-active-renamed é"));
    ASSERT_TRUE(tool(QStringLiteral("xprop"), {QStringLiteral("-id"), second, QStringLiteral("-remove"),
                                               QStringLiteral("_NET_WM_NAME")}));
    ASSERT_TRUE(tool(QStringLiteral("xprop"), {QStringLiteral("-id"), second, QStringLiteral("-set"),
                                               QStringLiteral("WM_NAME"), QStringLiteral("tz-active-plain")}));
    w = kept.current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, QStringLiteral("tz-active-plain"));

    // Moved and resized: where it stands on the screen, as a new reader sees it.
    for (const QStringList& change :
         {QStringList{QStringLiteral("windowmove"), QStringLiteral("--sync"), second, QStringLiteral("210"),
                      QStringLiteral("170")},
          QStringList{QStringLiteral("windowsize"), QStringLiteral("--sync"), second, QStringLiteral("430"),
                      QStringLiteral("260")}}) {
        const QRect before = kept.current().value_or(WindowInfo{}).frame;
        ASSERT_TRUE(tool(QStringLiteral("xdotool"), change));
        w = kept.current();
        ASSERT_TRUE(w);
        EXPECT_NE(w->frame, before) << change.first().toStdString();
        EXPECT_EQ(w->frame, fresh().value_or(WindowInfo{}).frame) << change.first().toStdString();
    }

    // Back to the first one, then the first one closed.
    ASSERT_TRUE(activate(first));
    w = kept.current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, first.toULongLong());
    EXPECT_EQ(w->title, QStringLiteral("tz-active-first"));
    stopProcess(*programs.front());
    ASSERT_TRUE(processEventsUntil([] { return !windowExists(QStringLiteral("tz-active-first")); }, 20s));
    w = kept.current();
    EXPECT_TRUE(!w || w->id != first.toULongLong()) << "a closed window is not the active one";
    // Once the window manager has given the focus to the other window, that one.
    ASSERT_TRUE(processEventsUntil([&] { return fresh() && fresh()->id == second.toULongLong(); }, 20s));
    EXPECT_EQ(kept.current(), fresh());
}

}  // namespace

/*
 * Checks which link of a calendar event is handed to the desktop, and which program paths count as
 * installed. Both are decided from the text of the address or path, so the tables concentrate on
 * near misses: other schemes, missing hosts and folder names that merely begin like an accepted
 * one.
 */
#include "core/CalendarLinks.h"
#include "core/InstallLocation.h"

#include "support/FakePlatform.h"

#include <gtest/gtest.h>

#include <QUrl>

using namespace tz;

namespace {

// The calendar page wins only as http or https with a host; otherwise the join link must pass the
// same test, or there is no target. So webcal and an address without a host fall through to the
// join link, and one without a scheme gives nothing.
TEST(CalendarLinks, PicksTheCalendarPageThenTheJoinLink) {
    struct Case {
        std::optional<QString> calendar;
        QString join;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"https://calendar.example/event/1", "https://meet.example/abc", "https://calendar.example/event/1"},
        {"webcal://calendar.example/event/1", "https://meet.example/abc", "https://meet.example/abc"},
        {"https:///no-host", "https://meet.example/abc", "https://meet.example/abc"},
        {std::nullopt, "HTTPS://meet.example/abc", "HTTPS://meet.example/abc"},
        {"HtTp://calendar.example/x", "", "HtTp://calendar.example/x"},
        {std::nullopt, "meet.example/abc", std::nullopt},
        {"", "", std::nullopt},
        {"javascript:alert(1)", "file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calendar.value_or("(none)").toStdString() + " | " + c.join.toStdString());
        const auto target = CalendarLinks::eventTarget(c.calendar, c.join);
        EXPECT_EQ(target.has_value(), c.expected.has_value());
        if (target && c.expected) {
            // QUrl lower-cases the scheme when it parses, so HTTPS comes back as https; both sides
            // are lowered to compare.
            EXPECT_EQ(target->toString().toLower(), c.expected->toLower());
        }
    }
}

// The result tells whether a target was found and opened. The refused webcal address and the bare
// join text must leave no trace in the list.
TEST(CalendarLinks, OpenHandsTheTargetToTheDesktop) {
    tz::test::FakeDesktop desktop;
    EXPECT_TRUE(CalendarLinks::openCalendarEvent(desktop, QString("webcal://c.example/1"), "https://meet.example/j"));
    EXPECT_FALSE(CalendarLinks::openCalendarEvent(desktop, std::nullopt, "meet.example/j"));
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl("https://meet.example/j")});
}

// Prefixes match from the start of the path, by whole folder names and with case: /usrlocal is not
// /usr, and a usr folder below a mount point does not count. The .local folder counts only under
// the given home.
TEST(InstallLocation, OnlyInstalledPrefixesCount) {
    const QString home = "/home/ana";
    const std::vector<std::pair<QString, bool>> cases{
        {"/usr/bin/tavi-zorvik", true},
        {"/usr/local/bin/tavi-zorvik", true},
        {"/opt/tavi-zorvik/bin/tavi-zorvik", true},
        {"/home/ana/.local/bin/tavi-zorvik", true},
        {"/home/ana/.local/opt/tz/tavi-zorvik", true},
        {"/usrlocal/tavi-zorvik", false},
        {"/optional/tavi-zorvik", false},
        {"/home/ana/.localstuff/tavi-zorvik", false},
        {"/home/ana/tavi-zorvik", false},
        {"/home/ana/Downloads/tavi-zorvik", false},
        {"/home/ana/src/tz/build/src/tavi-zorvik", false},
        {"/tmp/.mount_tavi123/usr/bin/tavi-zorvik", false},
        {"/home/bob/.local/bin/tavi-zorvik", false},
        {"/USR/bin/tavi-zorvik", false},
    };
    for (const auto& [path, installed] : cases) {
        EXPECT_EQ(InstallLocation::isInstalledInApplications(path, home), installed) << path.toStdString();
        // A slash at the end of the home folder must not change the answer.
        EXPECT_EQ(InstallLocation::isInstalledInApplications(path, home + "/"), installed) << path.toStdString();
    }
}

}  // namespace


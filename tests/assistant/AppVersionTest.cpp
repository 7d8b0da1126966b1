// Every assistant message names the version of the build that sent it.
#include "assistant/AssistantMessageTypes.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace tz::test {
namespace {

TEST(AppVersionTest, MessagesCarryTheBuildsVersion) {
    ASSERT_FALSE(QStringLiteral(TZ_PROJECT_VERSION).isEmpty());
    // Whatever the process says of itself (nothing, unless the app's start-up set it).
    ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 30), Qt::UTC));
    for (const QString& processVersion : {QString(), QStringLiteral("9.9")}) {
        QCoreApplication::setApplicationVersion(processVersion);
        const AssistantMessageClientInfo info = AssistantMessageClientInfo::current(clock);
        EXPECT_EQ(info.version, QStringLiteral(TZ_PROJECT_VERSION));
        EXPECT_EQ(info.toJson()["version"], QStringLiteral(TZ_PROJECT_VERSION));
    }
    QCoreApplication::setApplicationVersion(QString());
}

}  // namespace
}  // namespace tz::test

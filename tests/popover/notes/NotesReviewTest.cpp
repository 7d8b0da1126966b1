#include "popover/notes/CoachRowPresenter.h"

#include <gtest/gtest.h>

using namespace tz::popover;

// The update time keeps the locale's own day-period marker, in its own letter case.
TEST(CoachRowReviewTest, TheUpdateTimeUsesTheLocalesDayPeriodMarker) {
    const QDateTime at(QDate(2026, 3, 2), QTime(15, 7), Qt::LocalTime);
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Spanish, QLocale::Spain),
                                  QLocale(QLocale::English, QLocale::Canada)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const CoachRowView row = CoachRowPresenter::row({CoachSnapshot::Active{}, at}, locale);
        EXPECT_EQ(row.text, QStringLiteral("Coach note updated 3:07 ") + locale.pmText());
    }
}

// Where a floating window goes when others already hold the top-right corner.
#include "core/FloatingPlacement.h"

#include <gtest/gtest.h>

using namespace tz;

TEST(FloatingPlacementTest, TakesTheFirstFreePlaceBelowThenLeft) {
    const QRect area(0, 0, 1000, 600);
    const QRect wanted(700, 16, 284, 100);
    struct Case {
        const char* name;
        QList<QRect> taken;
        QPoint expected;
    };
    const Case cases[] = {
        {"nothing shown", {}, {700, 16}},
        {"a window elsewhere", {QRect(0, 400, 200, 100)}, {700, 16}},
        {"one window at the corner", {QRect(750, 16, 234, 80)}, {700, 16 + 80 + 8}},
        {"two stacked at the corner", {QRect(750, 16, 234, 80), QRect(700, 104, 284, 150)}, {700, 104 + 150 + 8}},
        // The column is full down to the bottom: the next column starts left of all it held.
        {"a full column", {QRect(650, 16, 334, 300), QRect(700, 324, 284, 260)}, {650 - 8 - 284, 16}},
        {"no free place anywhere", {QRect(0, 0, 1000, 600)}, {700, 16}},
    };
    for (const Case& c : cases) {
        const QPoint place = freeFloatingPlace(wanted, area, c.taken);
        EXPECT_EQ(place, c.expected) << c.name;
        if (c.expected == wanted.topLeft()) continue;
        for (const QRect& other : c.taken) EXPECT_FALSE(QRect(place, wanted.size()).intersects(other)) << c.name;
    }
}

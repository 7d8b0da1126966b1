#include "autocomplete/views/AutocompleteOverlay.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

using namespace tz;

namespace {

QImage screenAt(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

int darkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 200;
    }
    return n;
}

void saveScreenshot(const QString& name) {
    const QString folder = QString::fromLocal8Bit(qgetenv("TZ_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 700, 300).save(folder + QLatin1Char('/') + name);
}

// A field of another application stands in as a white line edit.
TEST(AutocompleteOverlay, DrawsGhostTextAtTheCaretAndAsACard) {
    QLineEdit field;
    field.setWindowFlags(Qt::FramelessWindowHint);
    field.setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: none; font-size: 16px; }"));
    field.setGeometry(40, 40, 600, 40);
    field.setText(QStringLiteral("See you"));
    field.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return field.isVisible(); }));
    test::processEventsFor(std::chrono::milliseconds(100));

    AutocompleteOverlay overlay;
    const QRectF caret(120, 50, 1, 20);
    const QRectF frame(40, 40, 600, 40);
    const QRect ghostArea(122, 50, 150, 20);
    EXPECT_EQ(darkPixels(screenAt(ghostArea)), 0);
    ASSERT_TRUE(overlay.show(QStringLiteral(" tomorrow at noon"), caret, frame,
                             AutocompleteFieldFont{std::nullopt, QStringLiteral("DejaVu Sans"), 12}, true));
    EXPECT_TRUE(overlay.shownInline());
    EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    ASSERT_TRUE(test::processEventsUntil([&] { return darkPixels(screenAt(ghostArea)) > 20; }));
    EXPECT_EQ(overlay.geometry().topLeft(), QPoint(120, 50));
    // Grey, not black: the ghost is lighter than typed text.
    const QImage ghost = screenAt(ghostArea);
    int darkest = 255;
    for (int y = 0; y < ghost.height(); ++y) {
        for (int x = 0; x < ghost.width(); ++x) darkest = std::min(darkest, qGray(ghost.pixel(x, y)));
    }
    EXPECT_GT(darkest, 60);
    saveScreenshot(QStringLiteral("autocomplete-ghost-inline.png"));

    // Typing along moves it right; a character it did not predict hides it.
    const int before = overlay.x();
    EXPECT_TRUE(overlay.advance(QStringLiteral(" to")));
    EXPECT_EQ(overlay.shownText(), QStringLiteral("morrow at noon"));
    EXPECT_GT(overlay.x(), before);
    EXPECT_FALSE(overlay.advance(QStringLiteral("x")));
    EXPECT_FALSE(overlay.isVisible());

    // Too wide for the field: a card below the caret line, without the leading space.
    ASSERT_TRUE(overlay.show(QStringLiteral(" ") + QString(80, QLatin1Char('w')), QRectF(600, 50, 1, 20), frame,
                             std::nullopt, false));
    EXPECT_FALSE(overlay.shownInline());
    EXPECT_EQ(overlay.y(), 74);
    test::processEventsFor(std::chrono::milliseconds(100));
    saveScreenshot(QStringLiteral("autocomplete-ghost-card.png"));
    EXPECT_FALSE(overlay.advance(QStringLiteral("w")));  // a card never advances

    EXPECT_FALSE(overlay.show(QStringLiteral(" x"), std::nullopt, QRectF(0, 0, 0, 0), std::nullopt, false));
    EXPECT_FALSE(overlay.isVisible());
}

}  // namespace

/*
 * Checks the tray icon in its two stages. MenuBarState turns a set of inputs into a symbol, badges
 * and label texts, which are compared with expected values. MenuBarIcon turns a badge and a
 * writing flag into a cached image, whose size and single pixels are measured. The source image is
 * static state shared by the tests, so those that need it set it first, and those that clear it
 * put the app icon back.
 */
#include "app/MenuBarIcon.h"
#include "app/MenuBarState.h"
#include "core/TaviComponents.h"

#include <gtest/gtest.h>

using namespace tz::app;
using Badge = MenuBarIcon::Badge;

namespace {
// The start is a fixed UTC time, so the inputs do not depend on when or where the tests run.
RecordingState recordingNow() {
    return RecordingState::recording(QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC), true);
}

// One table row. The account badge can appear in labelBadge only, so the two badges differ just in
// the row with unread items and nothing else going on.
struct Case {
    const char* name;
    MenuBarInputs in;
    QString symbol;
    Badge badge;       // room and recording badge
    Badge labelBadge;  // what the tray shows
};

// Edits default inputs, so a row names only what sets it apart from idle.
MenuBarInputs make(std::function<void(MenuBarInputs&)> edit) {
    MenuBarInputs in;
    edit(in);
    return in;
}

const Badge kUnread = Badge::account(3, tz::ZorvikBadgeTone::Red);
}  // namespace

TEST(MenuBarState, SymbolAndBadgesFollowRecordingRoomAndAccount) {
    const std::vector<Case> cases = {
        {"idle", {}, "mic", Badge::none(), Badge::none()},
        {"idle with unread items", make([](auto& in) { in.accountBadge = kUnread; }), "mic", Badge::none(), kUnread},
        {"paused while live in a room", make([](auto& in) {
             // Symbol and badge rank their inputs differently: here the pause decides the symbol,
             // while being live decides the badge.
             in.recording = recordingNow();
             in.timelinePaused = true;
             in.status = ConnectionStatus::Connected;
             in.youAreLive = true;
         }),
         "pause.circle.fill", Badge::live(), Badge::live()},
        {"recording with the indicator hidden hides the account badge too", make([](auto& in) {
             // Hiding the indicator removes the badge but not the record symbol, and the account
             // badge does not take the free place.
             in.recording = recordingNow();
             in.hideRecordingIndicator = true;
             in.accountBadge = kUnread;
         }),
         "record.circle.fill", Badge::none(), Badge::none()},
        {"recording", make([](auto& in) { in.recording = recordingNow(); }), "record.circle.fill", Badge::recording(),
         Badge::recording()},
        {"paused", make([](auto& in) {
             in.recording = recordingNow();
             in.timelinePaused = true;
         }),
         "pause.circle.fill", Badge::paused(), Badge::paused()},
        {"another participant speaks", make([](auto& in) {
             in.status = ConnectionStatus::Connected;
             in.roomHasActiveSpeaker = true;
         }),
         "mic.slash.fill", Badge::muted(), Badge::muted()},
        {"room still connecting", make([](auto& in) {
             // The live flag counts only once connected; while connecting, the result is the same
             // as idle.
             in.status = ConnectionStatus::Connecting;
             in.youAreLive = true;
         }),
         "mic", Badge::none(), Badge::none()},
        {"connected without a speaker", make([](auto& in) { in.status = ConnectionStatus::Connected; }), "mic",
         Badge::none(), Badge::none()},
        {"a transcription job hides the account badge", make([](auto& in) {
             in.anyJobTranscribing = true;
             in.accountBadge = kUnread;
         }),
         "mic", Badge::none(), Badge::none()},
        {"finishing hides the account badge", make([](auto& in) {
             in.recording = RecordingState::finishing();
             in.accountBadge = kUnread;
         }),
         "mic", Badge::none(), Badge::none()},
    };
    for (const auto& c : cases) {
        // All rows share the expectations below, so a failure needs the row's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuBarState::symbol(c.in), c.symbol);
        EXPECT_TRUE(MenuBarState::badge(c.in) == c.badge);
        EXPECT_TRUE(MenuBarState::labelBadge(c.in) == c.labelBadge);
    }
}

TEST(MenuBarState, LabelTextsFollowTheWritingAssistant) {
    MenuBarIcon::setSourceForTesting(tz::appIcon());
    MenuBarInputs in;
    auto label = MenuBarState::label(in);
    ASSERT_NE(label.image, nullptr);
    EXPECT_EQ(label.helpText, "Tavi Zorvik");
    EXPECT_EQ(label.accessibilityLabel, "Tavi Zorvik");
    in.writingBusy = true;
    label = MenuBarState::label(in);
    // The help text ends in an ellipsis, which the accessibility label leaves out.
    EXPECT_EQ(label.helpText, "Tavi is writing…");
    EXPECT_EQ(label.accessibilityLabel, "Tavi is writing");

    // Without the app icon a desktop icon named after the state stands in.
    MenuBarIcon::setSourceForTesting(QImage());
    label = MenuBarState::label(in);
    EXPECT_EQ(label.image, nullptr);
    // writingBusy is still set from above and gives the hourglass; once it is cleared, the
    // recording decides the symbol.
    EXPECT_EQ(label.symbol, "hourglass");
    EXPECT_TRUE(label.accessibilityLabel.isEmpty());
    in.writingBusy = false;
    in.recording = recordingNow();
    EXPECT_EQ(MenuBarState::label(in).symbol, "record.circle.fill");
    MenuBarIcon::setSourceForTesting(tz::appIcon());
}

TEST(MenuBarIcon, ImagesHaveTheirSizesAndAreCachedPerState) {
    MenuBarIcon::setSourceForTesting(tz::appIcon());
    ASSERT_FALSE(tz::appIcon().isNull()) << "the app icon resource is linked in";
    const QImage* plain = MenuBarIcon::image(Badge::none(), false);
    ASSERT_NE(plain, nullptr);
    // Sizes are in image units. The pixel positions further down are multiplied by 2, the image's
    // scale.
    EXPECT_EQ(plain->deviceIndependentSize(), QSizeF(18, 18));
    // Pointers are compared, not pixels. Earlier pointers are also read after more images were
    // made, so the cache must keep its images in place.
    EXPECT_EQ(plain, MenuBarIcon::image(Badge::none(), false)) << "the same state gives the same image";
    EXPECT_NE(plain, MenuBarIcon::image(Badge::none(), true));

    // 99 is the last count written out; 150 becomes +99.
    EXPECT_EQ(MenuBarIcon::pillText(150), "+99");
    EXPECT_EQ(MenuBarIcon::pillText(99), "99");
    const QImage* many = MenuBarIcon::image(Badge::account(150, tz::ZorvikBadgeTone::Red), false);
    ASSERT_NE(many, nullptr);
    // Icon 18, gap 2 and a pill of at least 13 make 33; taking off 0.01 lets a width of exactly 33
    // pass the strict comparison.
    EXPECT_GT(many->deviceIndependentSize().width(), 18 + 2 + 13 - 0.01);
    const QImage* seven = MenuBarIcon::image(Badge::account(7, tz::ZorvikBadgeTone::Gray), false);
    EXPECT_GE(seven->deviceIndependentSize().width(), 18 + 2 + 13);
    // 150 and 151 both read +99 and still get separate images, so the count and not its text tells
    // them apart.
    EXPECT_NE(many, MenuBarIcon::image(Badge::account(151, tz::ZorvikBadgeTone::Red), false))
        << "every count has its own image";

    // The pill's colour follows the tone; the status dot sits at the lower right.
    const QColor redPill = many->pixelColor(int((18 + 2 + 3) * 2), 9 * 2);
    EXPECT_GT(redPill.red(), 200);
    EXPECT_LT(redPill.green(), 40);
    const QImage* recording = MenuBarIcon::image(Badge::recording(), false);
    // 14.5 units are pixel 29, counted from the left and from the top.
    const QColor dot = recording->pixelColor(int(14.5 * 2), int(14.5 * 2));
    EXPECT_EQ(dot, QColor(0xff, 0x95, 0x00));
    const QImage* live = MenuBarIcon::image(Badge::live(), true);
    EXPECT_EQ(live->pixelColor(int(14.5 * 2), int(14.5 * 2)), QColor(0x34, 0xc7, 0x59));
    // The writing ring passes the top of the icon.
    const QColor ring = live->pixelColor(9 * 2, int(1.25 * 2));
    // The live image was made with the writing flag on. The sample is pixel 18, 2, since 1.25 * 2
    // = 2.5 is cut to 2.
    EXPECT_GT(ring.blue(), 200);
    EXPECT_LT(ring.red(), 60);
}

TEST(MenuBarIcon, TheCountIsDrawnAtNinePixelsOfTheEighteenPixelImage) {
    MenuBarIcon::setSourceForTesting(tz::appIcon());
    const QImage* image = MenuBarIcon::image(Badge::account(88, tz::ZorvikBadgeTone::Red), false);
    ASSERT_NE(image, nullptr);
    // The digits' ink: white pixels inside the pill, rows counted in image units.
    const int scale = int(image->devicePixelRatio());
    // Both start beyond the opposite edge, so if no ink is found bottom stays below top and the
    // ASSERT after the loop fails.
    int top = image->height(), bottom = -1;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 20 * scale; x < image->width(); ++x) {
            const QColor c = image->pixelColor(x, y);
            // All three channels must be bright, which leaves out the red of the pill.
            if (c.red() > 230 && c.green() > 230 && c.blue() > 230) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    ASSERT_GE(bottom, top);
    // Both rows belong to the digit, hence the + 1: rows 12 to 24 are 13 pixels, or 6.5 units at
    // scale 2.
    const qreal digitHeight = qreal(bottom - top + 1) / scale;
    EXPECT_LE(digitHeight, 7.5) << "digits of a 9 px font are about 6.5 px high";
    // Two digits of a 9 px font and the 7 px of padding: at most 20 px of pill.
    EXPECT_LE(image->deviceIndependentSize().width(), 18 + 2 + 20);
}

TEST(MenuBarIcon, WithoutTheAppIconNothingIsDrawnOrCached) {
    MenuBarIcon::setSourceForTesting(QImage());
    // An earlier test may have cached this very state, so null also shows that no image of the
    // former source is handed out.
    EXPECT_EQ(MenuBarIcon::image(Badge::none(), false), nullptr);
    EXPECT_EQ(MenuBarIcon::image(Badge::account(2, tz::ZorvikBadgeTone::Blue), true), nullptr);
    MenuBarIcon::setSourceForTesting(tz::appIcon());
}

#pragma once

#include "account/AccountModel.h"

#include <QImage>

#include <variant>

namespace tz::app {

// The colour of the account's unread-count pill.
using AccountBadgeTone = ZorvikBadgeTone;

// The picture of the tray item: the app icon in a circle, a blue ring while
// the writing assistant works, a status dot for the room and the recording,
// and a pill with the account's unread count.
namespace MenuBarIcon {

struct Badge {
    enum class Kind { None, Account, Live, Muted, Recording, Paused };
    Kind kind = Kind::None;
    int count = 0;  // Account only
    AccountBadgeTone tone = AccountBadgeTone::None;

    static Badge none() { return {}; }
    static Badge account(int count, AccountBadgeTone tone) { return {Kind::Account, count, tone}; }
    static Badge live() { return {Kind::Live}; }
    static Badge muted() { return {Kind::Muted}; }
    static Badge recording() { return {Kind::Recording}; }
    static Badge paused() { return {Kind::Paused}; }

    friend bool operator==(const Badge& a, const Badge& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::Account || (a.count == b.count && a.tone == b.tone);
    }
};

// Icon square side and pill height, in device-independent pixels.
inline constexpr int kIconSize = 18;
inline constexpr int kPillHeight = 13;

// The finished image for this state (drawn at twice the size, device pixel
// ratio 2), or nullptr when the app icon is missing. Images are cached: the
// same state gives the same image object.
const QImage* image(const Badge& badge, bool isWriting);

// The pill text of an account badge: the count, or "+99" above 99.
QString pillText(int count);
// The image width for a badge, in device-independent pixels.
qreal imageWidth(const Badge& badge);

// Test hook: use another icon (a null image behaves as a missing icon); clears the cache.
void setSourceForTesting(const QImage& source);

}  // namespace MenuBarIcon
}  // namespace tz::app

/*
 * Keeps one keycode list per owner behind a mutex and tests a key bitmap against all of them.
 */
#include "platform/linux/OwnKeyGrabs.h"

namespace tz::platform {

OwnKeyGrabs& OwnKeyGrabs::shared() {
    static OwnKeyGrabs grabs;
    return grabs;
}

void OwnKeyGrabs::set(const void* owner, QList<quint32> keycodes) {
    std::lock_guard lock(mutex_);
    if (keycodes.isEmpty()) keys_.erase(owner);
    else keys_[owner] = std::move(keycodes);
}

bool OwnKeyGrabs::anyDown(const char (&keymap)[32]) const {
    std::lock_guard lock(mutex_);
    for (const auto& [owner, codes] : keys_) {
        for (quint32 code : codes) {
            // Keycode 38 is bit 6 of byte 4; codes from 256 up lie outside the 32 bytes.
            if (code < 256 && (static_cast<unsigned char>(keymap[code / 8]) >> (code % 8)) & 1) return true;
        }
    }
    return false;
}

}  // namespace tz::platform

#pragma once

#include "support/RunTask.h"
#include "support/Services.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include <xcb/xcb.h>

namespace tz::test {

// Sends keys and clicks to the X server as a user would (xdotool key ...).
inline bool xdotool(const QStringList& args) {
    return runProgram(QStringLiteral("xdotool"), args, 5000);
}

// Another X client, with its own connection, for grabbing combinations first.
class OtherXClient {
public:
    OtherXClient() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~OtherXClient() { xcb_disconnect(connection_); }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }
    // Grabs keycode+modifiers on the root window; returns whether the server accepted it.
    bool grab(quint8 keycode, quint16 modifiers) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto cookie =
            xcb_grab_key_checked(connection_, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        const bool accepted = error == nullptr;
        std::free(error);
        return accepted;
    }

private:
    xcb_connection_t* connection_;
};

}  // namespace tz::test

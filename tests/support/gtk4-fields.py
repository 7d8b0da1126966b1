#!/usr/bin/python3
# A small GTK 4 program for desktop tests: a window with a multi-line text
# view (Tab types a tab) or a password entry, as another application's field.
#   --title=T            the window's title
#   --focus=edit|password
# Escape closes it.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gtk  # noqa: E402

title = "tz-gtk4-fields"
focus = "edit"
for arg in sys.argv[1:]:
    if arg.startswith("--title="):
        title = arg.split("=", 1)[1]
    elif arg.startswith("--focus="):
        focus = arg.split("=", 1)[1]


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=title)
    window.set_default_size(480, 300)
    if focus == "password":
        field = Gtk.PasswordEntry()
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        box.append(field)
        box.append(Gtk.Button(label="OK"))
        window.set_child(box)
    else:
        field = Gtk.TextView()
        field.set_accepts_tab(True)
        window.set_child(field)
    keys = Gtk.EventControllerKey()
    keys.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)

    def pressed(_controller, keyval, _code, _state):
        if keyval == 0xFF1B:  # Escape
            window.close()
            return True
        return False

    keys.connect("key-pressed", pressed)
    window.add_controller(keys)
    window.present()
    field.grab_focus()


app = Gtk.Application(application_id=None)
app.connect("activate", activate)
sys.exit(app.run([sys.argv[0]]))

#!/usr/bin/python3
# A small GTK 4 program for desktop tests: a window with one focused field, as
# another application's field.
#   --title=T         the window's title
#   --focus=F         the field: edit (a multi-line text view, Tab types a tab; the default),
#                     line (a single-line entry) or password (a password entry above a button)
#   --text=T          the field's text, the caret at its end (edit and line)
#   --window-text     a label above the field, the text view in a scrolled window
# Escape closes it. Needs Debian's python3-gi and gir1.2-gtk-4.0.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, Gtk  # noqa: E402

title = "tz-gtk4-fields"
focus = "edit"
text = None
window_text = False
for arg in sys.argv[1:]:
    if arg.startswith("--title="):
        title = arg.split("=", 1)[1]
    elif arg.startswith("--focus="):
        focus = arg.split("=", 1)[1]
    elif arg.startswith("--text="):
        text = arg.split("=", 1)[1]
    elif arg == "--window-text":
        window_text = True
    else:
        sys.exit("unknown option " + arg)


def field_and_child():
    if focus == "password":
        field = Gtk.PasswordEntry()
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        box.append(field)
        box.append(Gtk.Button(label="OK"))
        return field, box, (480, 300)
    if focus == "line":
        field = Gtk.Entry()
        if text is not None:
            field.set_text(text)
        return field, field, (420, 120)
    field = Gtk.TextView()
    field.set_accepts_tab(True)
    if text is not None:
        field.get_buffer().set_text(text)
    if not window_text:
        return field, field, (480, 300)
    column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    column.append(Gtk.Label(label="Notes for the planning meeting"))
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_vexpand(True)
    scrolled.set_child(field)
    column.append(scrolled)
    return field, column, (520, 320)


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=title)
    field, child, size = field_and_child()
    window.set_default_size(*size)
    window.set_child(child)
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
    if focus == "line":
        field.set_position(-1)
    elif focus == "edit":
        buffer = field.get_buffer()
        buffer.place_cursor(buffer.get_end_iter())


# Not unique: a copy left by another test never takes this one's place.
app = Gtk.Application(flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", activate)
sys.exit(app.run([sys.argv[0]]))

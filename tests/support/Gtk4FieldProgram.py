#!/usr/bin/python3
# A small GTK 4 program for desktop tests: a window titled TITLE with one
# focused single-line entry holding TEXT, as another application's field.
#   Gtk4FieldProgram.py TITLE TEXT
# Needs Debian's python3-gi and gir1.2-gtk-4.0.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, Gtk  # noqa: E402


def main():
    title, text = sys.argv[1], sys.argv[2]
    app = Gtk.Application(flags=Gio.ApplicationFlags.NON_UNIQUE)

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title=title)
        window.set_default_size(420, 120)
        entry = Gtk.Entry()
        entry.set_text(text)
        window.set_child(entry)
        window.present()
        entry.grab_focus()
        entry.set_position(-1)

    app.connect("activate", activate)
    return app.run([sys.argv[0]])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# The tests' small GTK 4 program: a window titled argv[1] with a label and a
# multi-line text view inside a scrolled window, which takes the focus.
# Closes when its window is closed.
import sys

import gi

gi.require_version('Gtk', '4.0')
from gi.repository import Gio, Gtk  # noqa: E402

title = sys.argv[1] if len(sys.argv) > 1 else 'tz-gtk4-field'


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=title)
    window.set_default_size(520, 320)
    column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    column.append(Gtk.Label(label='Notes for the planning meeting'))
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_vexpand(True)
    view = Gtk.TextView()
    scrolled.set_child(view)
    column.append(scrolled)
    window.set_child(column)
    window.present()
    view.grab_focus()


# Not unique: a copy left by another test never takes this one's place.
app = Gtk.Application(application_id='team.zorvik.TestGtk4Field', flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect('activate', activate)
app.run([])

"""The player benchmark's peer: a GTK window of the stage's size with a WebKitGTK view of default
settings, which loads a page that plays a movie in Ruffle and nothing else; with "painted", a view
that paints straight into the window, as vexa's does without a graphics processor.
    peer.py <page url> [painted]"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

window = Gtk.Window(title="peer")
window.set_default_size(970, 607)
window.connect("destroy", Gtk.main_quit)
# Ruffle cannot start when the page's language is "C" (the engine takes it from the locale,
# which is C on a bare machine), so the web context gets a language, as a desktop's would.
WebKit2.WebContext.get_default().set_preferred_languages(["en-US"])
view = WebKit2.WebView()
if sys.argv[2:] == ["painted"]:
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window.add(view)
view.load_uri(sys.argv[1])
window.show_all()
Gtk.main()

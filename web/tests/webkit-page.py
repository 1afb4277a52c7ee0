# Prints, as JSON, what WebKitGTK (a WebKit browser: no Web MIDI) shows of the page at argv[1] once it is
# ready; browser.test.js runs it under xvfb-run.
import sys
import gi
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

READ = """document.body.dataset.ready ? JSON.stringify({notice: document.getElementById('notice').textContent,
  off: ['rescan', 'execute'].map((id) => document.getElementById(id).disabled)}) : ''"""
view = WebKit2.WebView()
def done(_, task):
    text = view.run_javascript_finish(task).get_js_value().to_string()
    if text:
        print(text)
        Gtk.main_quit()
GLib.timeout_add(200, lambda: view.run_javascript(READ, None, done) or True)
GLib.timeout_add_seconds(30, Gtk.main_quit)  # never ready: nothing printed, the test fails
view.load_uri(sys.argv[1])
Gtk.main()

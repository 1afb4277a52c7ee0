#!/usr/bin/env python3
# Loads a page in WebKitGTK (a WebKit browser: no Web MIDI) and prints what it shows as JSON once its script
# says it is ready. Usage (under xvfb-run): webkit-page.py URL
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

READ = """JSON.stringify(document.body.dataset.ready ? {
  notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
  rescan: document.getElementById('rescan').disabled, execute: document.getElementById('execute').disabled,
  isolated: window.crossOriginIsolated } : null)"""


def main():
    view = WebKit2.WebView()
    window = Gtk.Window()
    window.add(view)
    window.show_all()
    result = {"error": "the page never said it was ready"}

    def done(source, task):
        value = view.run_javascript_finish(task).get_js_value()
        if not value.is_null() and value.to_string() != "null":
            result.clear()
            result.update(json.loads(value.to_string()))
            Gtk.main_quit()

    def poll():
        view.run_javascript(READ, None, done)
        return True

    GLib.timeout_add(200, poll)
    GLib.timeout_add_seconds(30, Gtk.main_quit)  # a page that never gets ready is reported, not waited on
    view.load_uri(sys.argv[1])
    Gtk.main()
    print(json.dumps(result))


main()

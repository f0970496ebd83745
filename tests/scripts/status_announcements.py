#!/usr/bin/python3
"""Counts what a screen reader is told of a run of 300 photos in the real window.

Runs the window case StatusInWindow of shell_window_tests on a display of its own (xvfb-run)
with a session bus and an accessibility bus of its own (dbus-run-session), and listens on the
accessibility bus meanwhile. A status announcement is what a screen reader speaks from a live
region: an element added to one (object:children-changed:add), text inserted into one
(object:text-changed:insert), or an object:announcement. Prints them per second of the run,
what they said, how often the progress bar's value changed, and what was announced from the
result on. The window draws with the fonts of tests/fonts/fonts.conf, as in the window tests.

Usage: tests/scripts/status_announcements.py build/release/tests/shell_window_tests

How many a second depends on how fast the machine converts: a measurement, not a test.
"""

import collections
import os
import subprocess
import sys
import time

INNER = "TOSVIK_STATUS_LISTENER"


def on_own_display_and_buses(argv):
    fonts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fonts", "fonts.conf")
    env = dict(os.environ, **{INNER: "1", "FONTCONFIG_FILE": os.path.normpath(fonts)})
    env.pop("NO_AT_BRIDGE", None)
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--", "/usr/bin/python3"]
    os.execvpe("xvfb-run", command + [os.path.abspath(__file__)] + [os.path.abspath(a) for a in argv[1:]], env)


def enable_accessibility(Gio, GLib):
    """Tells the toolkits that assistive technology listens, as a running screen reader does."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync(
            "org.a11y.Bus",
            "/org/a11y/bus",
            "org.freedesktop.DBus.Properties",
            "Set",
            GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", True))),
            None,
            Gio.DBusCallFlags.NONE,
            -1,
            None,
        )


def text_of(Atspi, accessible):
    """The text of an added element, or "" when it has gone again before it could be asked."""
    try:
        return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible)).replace("\ufffc", "")
    except Exception:
        return ""


def is_progress_bar(Atspi, accessible):
    try:
        return accessible.get_role() == Atspi.Role.PROGRESS_BAR
    except Exception:
        return False


def in_live_region(Atspi, accessible):
    """Whether the object is a live region or lies in one."""
    try:
        attributes = accessible.get_attributes() or {}
        return attributes.get("container-live", "off") != "off" or accessible.get_role() == Atspi.Role.STATUS_BAR
    except Exception:
        return False


KINDS = ("object:children-changed:add", "object:text-changed:insert", "object:announcement")


def listen_during_run(argv):
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib

    Atspi.init()
    enable_accessibility(Gio, GLib)
    heard = []  # (seconds, kind, text)
    marks = {}
    live = {}  # by source: whether it is a live region or in one
    bars = {}  # by source: whether it is a progress bar
    values = []  # when a progress bar's value changed

    # Little work per event: the listener must keep up with the page, and it hears every event
    # of the window. (The web view sends nothing to a listener that asks for these kinds alone.)
    def on_event(event):
        kind = event.type
        if kind == "object:property-change:accessible-value":
            if event.source not in bars:
                bars[event.source] = is_progress_bar(Atspi, event.source)
            if bars[event.source]:
                values.append(time.monotonic())
            return
        if kind not in KINDS:
            return
        if kind != "object:announcement":
            if event.source not in live:
                live[event.source] = in_live_region(Atspi, event.source)
            if not live[event.source]:
                return
        if kind == "object:children-changed:add":
            said = text_of(Atspi, event.any_data)
        else:
            said = str(event.any_data)
        heard.append((time.monotonic(), kind, said))

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:")

    env = dict(os.environ, TOSVIK_STATUS_RUN="1")
    child = subprocess.Popen(
        [argv[1], "--gtest_filter=StatusInWindow.*"], stdout=subprocess.PIPE, env=env, text=True, bufsize=1
    )
    loop = GLib.MainLoop()

    def on_line(stream, condition):
        line = stream.readline()
        if line == "":
            loop.quit()
            return False
        if line.startswith("run: "):
            marks[line[5:].strip()] = time.monotonic()
        sys.stderr.write(line)
        return True

    GLib.io_add_watch(child.stdout, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_line)
    loop.run()
    code = child.wait()
    report(heard, values, marks)
    return code


# Only the result of a run names the time it took.
RESULT = "Elapsed"


def report(heard, values, marks):
    if not {"start", "end", "quiet"} <= marks.keys():
        print("the run did not finish:", sorted(marks))
        return
    start = marks["start"]
    after_drop = [h for h in heard if h[0] >= start]
    first_result = next((i for i, h in enumerate(after_drop) if RESULT in h[2]), len(after_drop))
    during, result = after_drop[:first_result], after_drop[first_result:]
    ended = result[0][0] if result else marks["end"]
    seconds = ended - start
    per_second = collections.Counter(int(h[0] - start) for h in during)
    print(f"run: {seconds:.1f} s from the drop to the result")
    print(f"status announcements during the run: {len(during)} ({len(during) / seconds:.1f} a second)")
    print("  by kind:", dict(collections.Counter(h[1] for h in during)))
    print("  per second:", [per_second.get(s, 0) for s in range(int(seconds) + 1)])
    shown = during if len(during) <= 12 else during[:6] + [None] + during[-6:]
    for h in shown:
        print("  …" if h is None else f"  {h[0] - start:6.2f} s  {h[1]}: {h[2]}")
    print("the progress bar's value changed", len([v for v in values if start <= v < ended]), "times")
    print(f"from the result on, up to {marks['quiet'] - ended:.0f} s after it: {len(result)}")
    for h in result:
        print(f"  {h[0] - start:6.2f} s  {h[1]}: {h[2]}")
    print("before the drop:", len([h for h in heard if h[0] < start]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if os.environ.get(INNER) != "1":
        on_own_display_and_buses(sys.argv)
    sys.exit(listen_during_run(sys.argv))

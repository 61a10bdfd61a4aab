#!/usr/bin/python3
"""Counts what a screen reader would hear about: events on the accessibility bus.

    bus_events.py PID EVENT|ROLE|NAME LEAST MOST [SETTLE+]SECONDS STEP...

Listens for EVENT (an AT-SPI event type such as "object:state-changed:showing") from elements
of ROLE whose accessible name starts with NAME, runs the STEPs as screen_reader.py does (and
"grab|ROLE|NAME", which gives the element the keyboard focus as a screen reader can), then goes
on listening for SECONDS. With SETTLE, only what arrives from SETTLE seconds after the steps
on is counted (not the events that the steps' own changes sent). A state change counts only when the state is
set. The exit status is 0 when LEAST <= count <= MOST, 1 otherwise; the count and each event
are printed.
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_reader  # noqa: E402


def grab(pid, role, name):
    deadline = time.monotonic() + screen_reader.TIME_LIMIT
    while time.monotonic() < deadline:
        app = screen_reader.application(pid)
        node = screen_reader.find(app, role, name) if app is not None else None
        try:
            if node is not None and (screen_reader.has_state(node, pyatspi.STATE_FOCUSED)
                                     or node.queryComponent().grabFocus()):
                if screen_reader.has_state(node, pyatspi.STATE_FOCUSED):
                    return True
        except Exception as error:  # the element changed under us: look again
            print(f"grab {role} {name}: {error}", file=sys.stderr)
        time.sleep(0.2)
    return False


def run_steps(pid, steps):
    for step in steps:
        verb, role, name = step.split("|", 2)
        if not (grab(pid, role, name) if verb == "grab" else screen_reader.run(pid, step)):
            return False
        print(f"done: {step}", flush=True)
    return True


def main(argv):
    if argv[1] == "--steps":
        return 0 if run_steps(int(argv[2]), argv[3:]) else 1
    pid = int(argv[1])
    event_type, role, name = argv[2].split("|", 2)
    least, most = int(argv[3]), int(argv[4])
    settle, _, seconds = argv[5].rpartition("+")
    settle, seconds = float(settle or 0), float(seconds)
    steps = argv[6:]
    heard = []
    started = time.monotonic()

    def listener(event):
        try:
            if event.type.startswith("object:state-changed:") and not event.detail1:
                return
            source = event.source
            if source.getRoleName() != role or not (source.name or "").startswith(name):
                return
            heard.append(f"{time.monotonic() - started:8.3f} {event.type} {source.name!r}")
        except Exception:  # a source that went away meanwhile
            return

    # The steps run in a process of their own: one that listens reads the elements from a cache
    # that only the events it is handed keep fresh, and those wait while a step runs here.
    stepper = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--steps", str(pid)] + steps)
    outcome = {"steps": None}

    def count():
        if settle:
            heard.clear()
        GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
        return False

    def watch():
        status = stepper.poll()
        if status is None:
            return True
        outcome["steps"] = status == 0
        if status != 0:
            pyatspi.Registry.stop()
        else:
            GLib.timeout_add(int(settle * 1000), count)
        return False

    pyatspi.Registry.registerEventListener(listener, event_type)
    GLib.timeout_add(50, watch)
    pyatspi.Registry.start()
    stepper.wait()
    print("\n".join(heard))
    print(f"heard {len(heard)} {event_type} from {role} {name!r} (wanted {least} ... {most})", flush=True)
    return 0 if outcome["steps"] and least <= len(heard) <= most else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

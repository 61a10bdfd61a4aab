#!/usr/bin/python3
"""Drives the running application as a screen reader does: through the accessibility bus only.

    screen_reader.py PID STEP...

Each STEP is "verb|role|name" (name matched as a prefix of the accessible name):
    press|push button|Loopback Phone   invoke the element's "Press" action
    toggle|push button|JPEG ...        invoke its "Toggle" action
    wait|page tab|Settings             wait until the element is shown
    name|heading|Device Transmission   wait until it is shown, and print its whole name
    gone|push button|Pause Video       wait until no such element is shown
    checked|page tab|JPEG              wait until it is checked
    selected|page tab|Settings         wait until it is selected
    focus|push button|Later            wait until it has the keyboard focus
    set|slider|JPEG Quality|50         set its value through the Value interface
    value|slider|JPEG Quality|50       wait until its value is 50 (within 0.01)
    above|slider|Playback|3            wait until its value is above 3
    range|slider|JPEG Quality|1..100   wait until its range is 1 ... 100
    tidy||                             every shown element lists each action once, and no
                                       scroll bar, button or menu item is nameless
Each step waits up to 30 s for its element. The exit status is 0 when every step did what it
says, 1 otherwise (with what the application showed printed).
"""

import sys
import time

import pyatspi

TIME_LIMIT = 30.0


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def shown(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)


def walk(node, depth=0):
    """Every shown element under node, depth first."""
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is None:
            continue
        try:
            if not shown(child):
                continue
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find(app, role, name):
    for node in walk(app):
        try:
            if node.getRoleName() == role and (node.name or "").startswith(name):
                return node
        except Exception:
            continue
    return None


def describe(app):
    lines = []
    for node in walk(app):
        try:
            states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
            value = f" value {value_of(node)}" if node.getRoleName() in ("slider", "scroll bar") else ""
            lines.append(f"  {node.getRoleName()!r} {node.name!r} {','.join(states)}{value}")
        except Exception:
            continue
    return "\n".join(lines)


def invoke(node, wanted):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for index, name in enumerate(names):
        if name.lower() == wanted.lower():
            return action.doAction(index)
    raise RuntimeError(f"no {wanted} action among {names}")


def value_of(node):
    return node.queryValue().currentValue


def untidy(app):
    """What breaks "one named thing of the right role with one working action"."""
    faults = []
    for node in walk(app):
        try:
            role = node.getRoleName()
            try:
                action = node.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
            except NotImplementedError:
                names = []
            if len(names) != len(set(names)):
                faults.append(f"{role} {node.name!r} lists actions {names}")
            if role in ("scroll bar", "push button", "menu item", "slider") and not node.name:
                faults.append(f"a nameless {role}")
            if role == "separator" and any(name.lower() == "press" for name in names):
                faults.append("a pressable separator")
        except Exception:
            continue
    return faults


def has_state(node, state):
    return node.getState().contains(state)


def run(pid, step):
    verb, role, name = step.split("|", 2)
    argument = None
    if verb in ("set", "value", "above", "range"):
        name, argument = name.rsplit("|", 1)
    deadline = time.monotonic() + TIME_LIMIT
    while time.monotonic() < deadline:
        app = application(pid)
        node = find(app, role, name) if app is not None else None
        try:
            if verb == "gone":
                if app is not None and node is None:
                    return True
            elif verb == "tidy":
                faults = untidy(app) if app is not None else ["not on the bus"]
                if not faults:
                    return True
                if time.monotonic() + 0.2 >= deadline:
                    print("\n".join(faults), file=sys.stderr)
            elif node is not None:
                if verb == "press":
                    invoke(node, "Press")
                    return True
                if verb == "toggle":
                    invoke(node, "Toggle")
                    return True
                if verb == "wait":
                    return True
                if verb == "name":
                    print(node.name, flush=True)
                    return True
                if verb == "checked" and has_state(node, pyatspi.STATE_CHECKED):
                    return True
                if verb == "selected" and has_state(node, pyatspi.STATE_SELECTED):
                    return True
                if verb == "focus" and has_state(node, pyatspi.STATE_FOCUSED):
                    return True
                if verb == "set":
                    node.queryValue().currentValue = float(argument)
                    return True
                if verb == "value" and abs(value_of(node) - float(argument)) < 0.01:
                    return True
                if verb == "above" and value_of(node) > float(argument):
                    return True
                if verb == "range":
                    low, high = (float(part) for part in argument.split(".."))
                    value = node.queryValue()
                    if value.minimumValue == low and value.maximumValue == high:
                        return True
        except Exception as error:  # the element changed under us: look again
            print(f"{step}: {error}", file=sys.stderr)
        time.sleep(0.2)
    app = application(pid)
    print(f"step failed: {step}\nthe application shows:\n{describe(app) if app else '  (not on the bus)'}",
          file=sys.stderr)
    return False


def main(argv):
    pid = int(argv[1])
    for step in argv[2:]:
        if not run(pid, step):
            return 1
        print(f"done: {step}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Drives the running application as a screen reader does: through the accessibility bus only.

    screen_reader.py PID STEP...

Each STEP is "verb|role|name" (name matched as a prefix of the accessible name):
    press|push button|Loopback Phone   invoke the element's "Press" action
    toggle|push button|JPEG ...        invoke its "Toggle" action
    wait|page tab|Settings             wait until the element is shown
    name|heading|Device Transmission   wait until it is shown, and print its whole name
    gone|push button|Pause Video       wait until no such element is shown
    checked|radio button|JPEG          wait until it is checked
    unchecked|radio button|JPEG        wait until it is not checked
    selected|page tab|Settings         wait until it is selected
    focus|push button|Later            wait until it has the keyboard focus
    grab|push button|Dismiss           give it the keyboard focus, as a screen reader can
    described|combo box|Theme|Switch   wait until its description holds the text
    set|slider|JPEG Quality|50         set its value through the Value interface
    value|slider|JPEG Quality|50       wait until its value is 50 (within 0.01)
    above|slider|Playback|3            wait until its value is above 3
    range|slider|JPEG Quality|1..100   wait until its range is 1 ... 100
    tidy||                             every element, shown or not, lists each action once, has
                                       a known role, and no scroll bar, button, menu or menu
                                       item is nameless
    typed:abc|text|File name           type the letters on the keyboard and wait until the
                                       element's text ends with them
    stale||                            no list or table entry of a hidden window says it is
                                       focused or showing
    key:Tab|page tab|Displays (        press the key (an X keysym name, or names joined by "+" to
                                       hold the first ones down: Shift+Tab) on the keyboard and
                                       wait for the focus event a screen reader follows: it must
                                       come from an element its parent lists, as is each element
                                       above it, with this role and name (a radio button an arrow
                                       key reaches, checked as the event comes)
    key:Tab|combo box|Theme Mode|6     the same, and what a screen reader reads of the groups the
                                       focus enters (their names and the loose labels it reads
                                       with a panel) is at most 6 words
Each step waits up to 30 s for its element. The exit status is 0 when every step did what it
says, 1 otherwise (with what the application showed printed).
"""

import ctypes
import ctypes.util
import sys
import time

import pyatspi
from gi.repository import GLib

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


def walk(node, depth=0, hidden=False):
    """Every shown element under node (with hidden, every element), depth first."""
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
            if not hidden and not shown(child):
                continue
        except Exception:
            continue
        yield from walk(child, depth + 1, hidden)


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
    for node in walk(app, hidden=True):
        try:
            role = node.getRoleName()
            try:
                action = node.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
            except NotImplementedError:
                names = []
            if len(names) != len(set(names)):
                faults.append(f"{role} {node.name!r} lists actions {names}")
            if role in ("scroll bar", "push button", "menu item", "slider", "popup menu", "menu") and not node.name:
                faults.append(f"a nameless {role}")
            if role == "unknown":
                faults.append(f"an element of no known role {node.name!r}")
            if role == "separator" and any(name.lower() == "press" for name in names):
                faults.append("a pressable separator")
        except Exception:
            continue
    return faults


class Keyboard:
    """Key presses as the X server's test extension makes them, like a user's."""

    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def press(self, names):
        codes = []
        for name in names.split("+"):
            code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(
                {"Shift": "Shift_L", "Control": "Control_L", "Alt": "Alt_L"}.get(name, name).encode()))
            if code == 0:
                raise RuntimeError(f"no key gives {name}")
            codes.append(code)
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)


class FocusEvents:
    """The focus events the application sends, as a screen reader receives them."""

    def __init__(self):
        self.sources = []
        # The elements that turned checked after their focus event came: a screen reader spoke
        # them as not checked.
        self.checked_late = []
        pyatspi.Registry.registerEventListener(self.heard, "object:state-changed:focused")
        pyatspi.Registry.registerEventListener(self.heard_checked, "object:state-changed:checked")

    def heard(self, event):
        if event.detail1 == 1:
            self.sources.append(event.source)

    def heard_checked(self, event):
        if event.detail1 == 1 and event.source in self.sources:
            self.checked_late.append(event.source)

    def pump(self, seconds):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while context.iteration(False):
                pass
            time.sleep(0.02)


KEYBOARD = None
FOCUS = None
# Where the focus was before the last key moved it: a screen reader speaks the groups entered
# from there.
LAST_FOCUS = None

# What a screen reader (Orca) reads with a named panel the focus enters (a nameless one is taken
# for layout): its name and every label inside it of three words or more that labels nothing (no
# relation), outside the controls that hold their own texts.
GROUP_ROLES = ("panel", "grouping")
LABEL_ROLES = ("label", "static")
OWN_TEXT_ROLES = ("combo box", "list box", "menu", "menu bar", "scroll pane", "split pane", "table", "tree",
                  "tree table")


def loose_labels(group):
    found = []

    def visit(node):
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
            role = child.getRoleName()
            if role in OWN_TEXT_ROLES:
                continue
            text = child.name or ""
            if (role in LABEL_ROLES and not child.getRelationSet() and len(text.split()) >= 3
                    and text not in (group.name, node.name) and text not in (group.name or "")):
                found.append(text)
            visit(child)

    visit(group)
    return found


def ancestors(node):
    chain = []
    parent = node.parent
    while parent is not None and parent.getRoleName() != "application" and len(chain) < 60:
        chain.append(parent)
        parent = parent.parent
    return chain


def entered_context(node, prior):
    """What a screen reader reads of the groups the focus enters going from prior to node."""
    left = ancestors(prior) if prior is not None else []
    if prior is not None and prior.parent == node.parent:
        return []
    spoken = []
    for group in ancestors(node):
        if group in left:
            break
        if not group.name:
            continue
        spoken.append(group.name)
        if group.getRoleName() in GROUP_ROLES:
            spoken.extend(loose_labels(group))
    return spoken


def listed_all_the_way(node):
    """Whether the node and each element above it is listed by its parent."""
    while node is not None and node.getRoleName() != "application":
        if node.getIndexInParent() < 0:
            return False
        node = node.parent
    return node is not None


def describe_source(node):
    try:
        return f"{node.getRoleName()!r} {node.name!r} index {node.getIndexInParent()}"
    except Exception as error:
        return f"(gone: {error})"


def key_moves_focus(pid, key, role, name, most_words=None):
    """Presses the key; true when the focus event that follows comes from a listed element of
    the role and name (what a screen reader needs to speak it), and what is read of the groups
    it enters takes at most most_words words."""
    global KEYBOARD, FOCUS, LAST_FOCUS
    KEYBOARD = KEYBOARD or Keyboard()
    FOCUS = FOCUS or FocusEvents()
    FOCUS.pump(0.3)
    FOCUS.sources.clear()
    FOCUS.checked_late.clear()
    KEYBOARD.press(key)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        FOCUS.pump(0.2)
        # Settled: the last event after a quiet moment is where the focus is.
        if FOCUS.sources:
            count = len(FOCUS.sources)
            FOCUS.pump(0.5)
            if len(FOCUS.sources) == count:
                break
    heard = [describe_source(node) for node in FOCUS.sources]
    if not FOCUS.sources:
        print(f"key {key}: no focus event", file=sys.stderr)
        return False
    source = FOCUS.sources[-1]
    try:
        ok = (source.getRoleName() == role and (source.name or "").startswith(name)
              and listed_all_the_way(source) and source.getState().contains(pyatspi.STATE_SHOWING))
    except Exception:
        ok = False
    if not ok:
        print(f"key {key}: wanted {role!r} {name!r}, heard {heard}", file=sys.stderr)
        return False
    # An arrow in a radio group chooses the button it moves to: the focus must come to it chosen.
    if role == "radio button" and key in ("Left", "Right", "Up", "Down", "Home", "End") and (
            source in FOCUS.checked_late or not source.getState().contains(pyatspi.STATE_CHECKED)):
        print(f"key {key}: {name!r} was not checked as the focus came to it", file=sys.stderr)
        return False
    prior, LAST_FOCUS = LAST_FOCUS, source
    if most_words is None:
        return True
    context = entered_context(source, prior)
    words = sum(len(text.split()) for text in context)
    print(f"key {key}: entering {context} ({words} words) before {role} {source.name!r}", flush=True)
    return words <= most_words


def stale_entries(app):
    """Entries that claim the focus or the screen although a window or panel they are in is hidden."""
    faults = []

    def visit(node, depth, under_hidden):
        if node is None or depth > 60:
            return
        try:
            states = node.getState()
            here_shown = states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)
            if under_hidden and node.getRoleName() in ("list item", "table cell", "tree item") and (
                    states.contains(pyatspi.STATE_FOCUSED) or states.contains(pyatspi.STATE_SHOWING)):
                faults.append(f"{node.getRoleName()} {node.name!r} in a hidden window says "
                              f"{[pyatspi.stateToString(s) for s in states.getStates()]}")
            count = node.childCount
        except Exception:
            return
        for index in range(count):
            try:
                visit(node.getChildAtIndex(index), depth + 1, under_hidden or not here_shown)
            except Exception:
                continue

    for index in range(app.childCount):
        try:
            visit(app.getChildAtIndex(index), 1, False)
        except Exception:
            continue
    return faults


def typed_text(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def has_state(node, state):
    return node.getState().contains(state)


def run(pid, step):
    global LAST_FOCUS, KEYBOARD
    verb, role, name = step.split("|", 2)
    if verb.startswith("key:"):
        name, _, most_words = name.partition("|")
        return key_moves_focus(pid, verb[len("key:"):], role, name, int(most_words) if most_words else None)
    typed = None
    if verb.startswith("typed:"):
        KEYBOARD = KEYBOARD or Keyboard()
        typed = verb[len("typed:"):]
        verb = "typed"
        for letter in typed:
            KEYBOARD.press(letter)
    argument = None
    if verb in ("set", "value", "above", "range", "described"):
        name, argument = name.rsplit("|", 1)
    deadline = time.monotonic() + TIME_LIMIT
    while time.monotonic() < deadline:
        app = application(pid)
        node = find(app, role, name) if app is not None else None
        try:
            if verb == "gone":
                if app is not None and node is None:
                    return True
            elif verb == "stale":
                faults = stale_entries(app) if app is not None else ["not on the bus"]
                if not faults:
                    return True
                if time.monotonic() + 0.2 >= deadline:
                    print("\n".join(faults), file=sys.stderr)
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
                if verb == "grab" and (has_state(node, pyatspi.STATE_FOCUSED) or node.queryComponent().grabFocus()):
                    if has_state(node, pyatspi.STATE_FOCUSED):
                        LAST_FOCUS = node
                        return True
                if verb == "typed":
                    if typed_text(node).endswith(typed):
                        return True
                    if time.monotonic() + 0.2 >= deadline:
                        print(f"typed {typed!r}, the field holds {typed_text(node)!r}", file=sys.stderr)
                if verb == "name":
                    print(node.name, flush=True)
                    return True
                if verb == "checked" and has_state(node, pyatspi.STATE_CHECKED):
                    return True
                if verb == "unchecked" and not has_state(node, pyatspi.STATE_CHECKED):
                    return True
                if verb == "described" and argument in (node.description or ""):
                    return True
                if verb == "selected" and has_state(node, pyatspi.STATE_SELECTED):
                    return True
                if verb == "focus" and has_state(node, pyatspi.STATE_FOCUSED):
                    LAST_FOCUS = node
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

"""Reads one desktop's accessible objects through pyatspi for ui_harness.Atspi.

libatspi connects to one accessibility bus per process and cannot connect again, so each
desktop gets a worker of its own, started with AT_SPI_BUS_ADDRESS naming its bus. Requests
and answers are JSON lines: {"call": name, "args": [...]} gives {"result": ...} or
{"error": text}. Objects travel as numbers that stand for them while the worker lives.
"""
import json
import sys

import pyatspi
from gi.repository import Atspi

objects = []


def handle(accessible):
    objects.append(accessible)
    return len(objects) - 1


def applications(pid=None):
    """The desktop's applications, of that process when one is given. An application that has
    just ended is skipped: the registry may list it a moment longer, and asking it anything then
    fails with "Process is defunct"."""
    found = []
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        try:
            application = desktop.getChildAtIndex(index)
            if application is None or (pid is not None and application.get_process_id() != pid):
                continue
            # Nothing here runs the event loop that keeps libatspi's cache current: ask each time.
            application.set_cache_mask(Atspi.Cache.NONE)
        except Exception:
            continue
        found.append(application)
    return found


def matches(role, name, pid=None, showing=False):
    """The objects of that role and name, in the program of that process when one is given, as
    they are found; objects that go away are skipped. With `showing`, only what shows: a page
    that was left stays in the tree, hidden, until it is deleted."""
    pending = applications(pid)
    while pending:
        node = pending.pop()
        try:
            if showing and node.getRoleName() != "application" and \
                    not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if node.name == name and node.getRoleName() == role:
                yield node
            pending.extend(child for child in node if child is not None)
        except Exception:
            continue


def search(role, name, pid=None, showing=False):
    """The first object of that role and name (in that program; with `showing`, a shown one), or
    None."""
    node = next(matches(role, name, pid, showing), None)
    return None if node is None else handle(node)


ITEM_ROLES = ("table cell", "list item", "tree item")


def idle_item(node):
    """Whether the node is an item of a view that does not have the keyboard focus."""
    if node.getRoleName() not in ITEM_ROLES:
        return False
    view = node.parent
    return view is not None and not view.getState().contains(pyatspi.STATE_FOCUSED)


def focused(pid):
    """[role, name] of the object that has the keyboard focus in that program, or None. Only
    what shows is searched: a hidden page holds no focus. Qt reports the focus on both ends of
    a focus proxy (a field's frame and its editor, an editor and its viewport): of the focused
    objects from the window down, the last that is not a bare container is the one. Qt marks
    an item view's current cell focused whether or not the view has the focus: a cell counts
    only while its view has it."""
    pending = applications(pid)
    chain = []
    while pending:
        node = pending.pop()
        try:
            states = node.getState()
            if states.contains(pyatspi.STATE_FOCUSED) and not idle_item(node):
                chain.append([node.getRoleName(), node.name])
                pending = []
            if node.getRoleName() == "application" or states.contains(pyatspi.STATE_SHOWING):
                pending.extend(child for child in node if child is not None)
        except Exception:
            continue
    named = [found for found in chain if not (found[0] == "filler" and not found[1])]
    return named[-1] if named else (chain[-1] if chain else None)


def count(role, name, pid=None):
    return sum(1 for _ in matches(role, name, pid))


def press(index):
    action = objects[index].queryAction()
    names = [action.getName(number).lower() for number in range(action.nActions)]
    for wanted in ("press", "click", "activate", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return None
    raise RuntimeError("%r has no press action, only %s" % (objects[index].name, names))


def text(index):
    accessible = objects[index]
    try:
        contents = accessible.queryText()
    except NotImplementedError:
        return accessible.name
    return contents.getText(0, contents.characterCount)


def set_text(index, contents):
    if not objects[index].queryEditableText().setTextContents(contents):
        raise RuntimeError("%r refused the text" % objects[index].name)


def extents(index):
    box = objects[index].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [box.x, box.y, box.width, box.height]


def description(index):
    return objects[index].description


def children(index):
    return [[child.getRoleName(), child.name] for child in objects[index] if child is not None]


def child(index, number):
    return handle(objects[index][number])


def states(index):
    return sorted(state.value_nick for state in objects[index].getState().getStates())


CALLS = {"search": search, "focused": focused, "count": count, "press": press, "text": text, "extents": extents,
         "description": description, "children": children, "child": child, "states": states, "set_text": set_text}


def main():
    for line in sys.stdin:
        request = json.loads(line)
        try:
            answer = {"result": CALLS[request["call"]](*request["args"])}
        except Exception as error:
            answer = {"error": "%s: %s" % (type(error).__name__, error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()

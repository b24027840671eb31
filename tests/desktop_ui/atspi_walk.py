#!/usr/bin/python3
"""What a screen reader gets over the real AT-SPI bus: starts orvane-desktop (the built program)
in a home of its own on the X display and session bus it is given, walks the accessible tree of
its window pane by pane, and checks that every control that takes the focus has its real role
(never a filler or a panel), a name, and, where it is a button, an action that presses it.
Pressing the navigation items through AT-SPI opens the panes, as a click does.

Usage: atspi_walk.py <orvane-desktop>. Run it under a session bus and an X server
(dbus-run-session -- xvfb-run -a ...). Exits 0 when all holds, 1 with the faults found, 77 when
AT-SPI from Python is not installed.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(f"SKIP: AT-SPI for Python is missing ({error})")
    sys.exit(77)

DEADLINE = 60.0  # seconds; only guards against a hang
APP_NAME = "orvane-desktop"
NOT_A_CONTROL = {Atspi.Role.FILLER, Atspi.Role.PANEL, Atspi.Role.UNKNOWN, Atspi.Role.INVALID}
BUTTONS = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}
# Each navigation item and a control that shows once its pane is open.
PANES = [
    ("Company Inbox", Atspi.Role.COMBO_BOX, "Mailbox provider"),
    ("Check", Atspi.Role.PUSH_BUTTON, "Check now"),
    ("Settings", Atspi.Role.CHECK_BOX, "Suppress popup warnings"),
]


# The accessibility bus tells every change of the tree (a window shown, a child added, a state
# changed, a name set): wait_for checks its condition again after each such event, not on a clock.
_listeners = []


def listen_to_the_tree():
    if _listeners:
        return
    listener = Atspi.EventListener.new(lambda event: None)
    for kind in ("object:", "window:", "focus:"):
        listener.register(kind)
    _listeners.append(listener)


def wait_for(what, condition):
    """Checks condition after each accessibility event until it gives something, and returns
    that; fails after DEADLINE."""
    listen_to_the_tree()
    context = GLib.MainContext.default()
    timed_out = []

    def give_up():
        timed_out.append(True)
        return False

    guard = GLib.timeout_add(int(DEADLINE * 1000), give_up)
    try:
        while True:
            found = condition()
            if found:
                return found
            if timed_out:
                raise SystemExit(f"FAIL: {what} did not happen within {DEADLINE:.0f} s")
            context.iteration(True)  # until an event arrives, or the guard
    finally:
        if not timed_out:
            GLib.source_remove(guard)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP_NAME:
            return app
    return None


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def walk(node, found, depth=0):
    """Every shown accessible below node that takes the focus, with its role, name and actions."""
    if depth > 64:
        raise SystemExit("FAIL: the accessible tree is deeper than 64")
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None or not showing(child):
            continue
        if child.get_state_set().contains(Atspi.StateType.FOCUSABLE):
            actions = []
            action = child.get_action_iface()
            if action is not None:
                actions = [action.get_action_name(k) for k in range(action.get_n_actions())]
            found.append((child, child.get_role(), child.get_name() or "", actions))
        walk(child, found, depth + 1)


def press_action(actions):
    for index, name in enumerate(actions):
        if name.lower() in ("press", "click", "activate"):
            return index
    return None


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="orvane-atspi-")
    env = dict(os.environ)
    env.update(
        {
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "ORVANE_SECRET_BACKEND": "file",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        }
    )
    # Every hosted service at a closed loopback port: nothing waits on the internet.
    for name in ("ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL", "ORVANE_DOWNLOAD_URL",
                 "ORVANE_SEAL_URL", "ORVANE_VERIFY_URL", "ORVANE_GRAPH_URL"):
        env[name] = "http://127.0.0.1:9"
    env.pop("ORVANE_API_TOKEN", None)
    window = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    faults = []
    try:
        app = wait_for("the window on the AT-SPI bus", application)
        for pane, sign_role, sign_name in PANES:
            def nav_item():
                found = []
                walk(app, found)
                for node, role, name, actions in found:
                    if name == pane and role in BUTTONS:
                        return (node, actions)
                return None

            node, actions = wait_for(f"the navigation item {pane!r}", nav_item)
            index = press_action(actions)
            if index is None:
                faults.append(f"navigation item {pane!r} offers no press action: {actions}")
                continue
            node.get_action_iface().do_action(index)

            def pane_open():
                found = []
                walk(app, found)
                if any(role == sign_role and name == sign_name for _, role, name, _ in found):
                    return found
                return None

            # The press opened the pane: its own control is shown.
            controls = wait_for(f"{sign_name!r} after pressing {pane!r}", pane_open)
            buttons = 0
            for node, role, name, actions in controls:
                where = f"{pane}: {role.value_nick} {name!r}"
                if role in NOT_A_CONTROL:
                    faults.append(f"{where} has no real role")
                if not name.strip():
                    faults.append(f"{pane}: a {role.value_nick} has no name")
                if role in BUTTONS:
                    buttons += 1
                    if press_action(actions) is None:
                        faults.append(f"{where} offers no press action: {actions}")
            print(f"{pane}: {len(controls)} controls, {buttons} buttons")
            if os.environ.get("ATSPI_WALK_LIST"):
                for _, role, name, actions in controls:
                    print(f"  {role.value_nick} {name!r} {actions}")
            if buttons < 3:
                faults.append(f"{pane}: only {buttons} buttons reached over AT-SPI")
    finally:
        window.send_signal(signal.SIGTERM)
        try:
            window.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            window.kill()
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

"""Driving the studio's widgets with real Tk events."""
import time

KEYSYMS = {" ": "space", "\n": "Return", ";": "semicolon", ":": "colon", "=": "equal", "<": "less",
           ">": "greater", "+": "plus", "-": "minus", "*": "asterisk", "/": "slash", "(": "parenleft",
           ")": "parenright", "{": "braceleft", "}": "braceright", "[": "bracketleft",
           "]": "bracketright", ",": "comma", ".": "period", "_": "underscore", '"': "quotedbl",
           "'": "apostrophe", "|": "bar", "&": "ampersand", "!": "exclam", "#": "numbersign",
           "\t": "Tab"}


def keysym(ch):
    return KEYSYMS.get(ch, ch)


def focus(ide, widget):
    widget.focus_force()
    ide.update()


def press(ide, widget, sequence_keysym, state=None):
    """One key press and release on `widget`, through Tk's event machinery."""
    kw = {"keysym": sequence_keysym, "when": "tail"}
    if state is not None:
        kw["state"] = state
    widget.event_generate("<KeyPress>", **kw)
    widget.event_generate("<KeyRelease>", **kw)
    ide.update()


def type_text(ide, widget, text):
    focus(ide, widget)
    for ch in text:
        press(ide, widget, keysym(ch))


CONTROL = 0x4
SHIFT = 0x1


def ctrl(ide, widget, key, shift=False):
    state = CONTROL | (SHIFT if shift else 0)
    widget.event_generate(f"<Control-{'Shift-' if shift else ''}{key}>", when="tail")
    ide.update()


def pump(ide, seconds):
    """Runs the event loop for a while (timers fire)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ide.update()
        time.sleep(0.01)


def ranges(widget, tag):
    return [str(i) for i in widget.tag_ranges(tag)]


def open_studio():
    import zemra.workbench as wb

    ide = wb.VEZARI()
    ide.update()
    return ide


def close_studio(ide):
    try:
        if ide.winfo_exists():
            ide._on_close()
    except Exception:
        pass


def pane(ide):
    return ide.output_text.get("1.0", "end-1c")


def wait_until(ide, condition, limit=60):
    """Runs the event loop until `condition()` holds; the limit only ends a hang (it sits far above
    what the wait takes on a quiet machine). Returns the condition's last value."""
    end = time.monotonic() + limit
    while not condition() and time.monotonic() < end:
        pump(ide, 0.02)
    return condition()


def wait_status(ide, text, limit=60):
    """Runs the event loop until the status bar reads `text`."""
    end = time.monotonic() + limit
    while ide.status_var.get() != text and time.monotonic() < end:
        pump(ide, 0.05)
    assert ide.status_var.get() == text, pane(ide)[-800:]


CHILD_PRELUDE = """\
import json, os, sys, time
import zemra.workbench as wb
ide = wb.VEZARI()
ide.update()
"""


def run_in_child_studio(code, cwd, *args, timeout=60, env=()):
    """Runs `code` after CHILD_PRELUDE in a studio of its own, in a child process (on the
    current DISPLAY, in `cwd`, with its settings there, `args` in sys.argv[1:], `env` added to
    its environment): a crash or a hang fails the test, not the whole run. Returns the child's
    stdout; `code` should end with os._exit."""
    import os
    import subprocess
    import sys

    env = {**os.environ, "XDG_CONFIG_HOME": os.path.join(str(cwd), "config"), **dict(env)}
    r = subprocess.run([sys.executable, "-c", CHILD_PRELUDE + code, *args], cwd=cwd, env=env, capture_output=True,
                       text=True, timeout=timeout)
    assert r.returncode == 0, f"exit status {r.returncode}\n{r.stderr[-3000:]}"
    return r.stdout

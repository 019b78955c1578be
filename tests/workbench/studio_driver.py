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


def wait_status(ide, text, limit=60):
    """Runs the event loop until the status bar reads `text`."""
    end = time.monotonic() + limit
    while ide.status_var.get() != text and time.monotonic() < end:
        pump(ide, 0.05)
    assert ide.status_var.get() == text, pane(ide)[-800:]

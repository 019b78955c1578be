"""A real studio window on a private X display (Xvfb), with dialogs that never block."""
import os
import shutil
import subprocess
import sys

import pytest

# The window driver lives beside the tests (import mode "importlib" puts no test folder on sys.path);
# the loopback language-model provider lives in tests/fixtures.
sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "genai"))  # drafts.py
from fake_llm import OPENAI_KEY, fake_llm  # noqa: E402,F401  (the fixture)


def _start_xvfb():
    exe = shutil.which("Xvfb")
    if not exe:
        return None, None
    r, w = os.pipe()
    proc = subprocess.Popen([exe, "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        return None, None
    return proc, ":" + number


def _missing(what):
    """A tool these tests need is absent: skipped on a developer's machine, but a failure in CI
    (CI=true), whose set-up installs it, so that no test goes unrun there unnoticed."""
    if os.environ.get("CI", "").lower() == "true":
        pytest.fail(what + " (CI installs it: see .ci/run)")
    pytest.skip(what)


@pytest.fixture(scope="session")
def xdisplay():
    proc, display = _start_xvfb()
    if proc is None:
        if os.environ.get("DISPLAY"):
            yield os.environ["DISPLAY"]
            return
        _missing("no X display: Xvfb is not installed and DISPLAY is not set")
    old = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display
    yield display
    if old is None:
        os.environ.pop("DISPLAY", None)
    else:
        os.environ["DISPLAY"] = old
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture(scope="session")
def xdotool(xdisplay):
    """The xdotool command, which sends real key presses and clicks to the X server."""
    exe = shutil.which("xdotool")
    if not exe:
        _missing("xdotool is not installed")
    return exe


class Dialogs:
    """Stands in for tkinter.messagebox and tkinter.filedialog: records every call and
    answers from queues that a test fills."""

    def __init__(self):
        self.calls = []
        self.save_answers = []
        self.open_answers = []
        self.yesno = True
        self.save_changes = []     # answers to the question about unsaved changes; "discard" when empty

    def _record(self, kind, *args, **kwargs):
        self.calls.append((kind,) + args)

    def showerror(self, *a, **k):
        self._record("showerror", *a)

    def showinfo(self, *a, **k):
        self._record("showinfo", *a)

    def showwarning(self, *a, **k):
        self._record("showwarning", *a)

    def askyesno(self, *a, **k):
        self._record("askyesno", *a)
        return self.yesno

    def asksaveasfilename(self, **k):
        self._record("asksaveasfilename", k.get("defaultextension"))
        return self.save_answers.pop(0) if self.save_answers else ""

    def askopenfilename(self, **k):
        self._record("askopenfilename")
        return self.open_answers.pop(0) if self.open_answers else ""

    def askopenfilenames(self, **k):
        self._record("askopenfilenames")
        return self.open_answers.pop(0) if self.open_answers else ()

    def ask_save_changes(self, parent, message):
        self._record("ask_save_changes", message)
        return self.save_changes.pop(0) if self.save_changes else "discard"

    def kinds(self):
        return [c[0] for c in self.calls]

    def errors(self):
        return [c[1:] for c in self.calls if c[0] == "showerror"]


@pytest.fixture(scope="module")
def studio_env(xdisplay, tmp_path_factory):
    """A working folder and a settings folder of its own, and non-blocking dialogs."""
    import zemra.workbench as wb

    root = tmp_path_factory.mktemp("studio")
    work = root / "work"
    work.mkdir()
    old_cwd = os.getcwd()
    old_xdg = os.environ.get("XDG_CONFIG_HOME")
    os.environ["XDG_CONFIG_HOME"] = str(root / "config")
    os.chdir(work)
    dialogs = Dialogs()
    saved = wb.messagebox, wb.filedialog, wb._ask_save_changes
    dialogs.real_ask_save_changes = wb._ask_save_changes
    wb.messagebox = wb.filedialog = dialogs
    wb._ask_save_changes = dialogs.ask_save_changes
    yield {"work": work, "config": root / "config" / "quorin", "dialogs": dialogs}
    wb.messagebox, wb.filedialog, wb._ask_save_changes = saved
    os.chdir(old_cwd)
    if old_xdg is None:
        os.environ.pop("XDG_CONFIG_HOME", None)
    else:
        os.environ["XDG_CONFIG_HOME"] = old_xdg


@pytest.fixture(scope="module")
def ide(studio_env):
    """One studio window for a whole test module."""
    from studio_driver import close_studio, open_studio

    w = open_studio()
    yield w
    close_studio(w)

"""The solver host never leaves its caller waiting, and a fault of the host is never the caller's
end. Each case runs in a process of its own, with a timeout: a wait without end fails the test
instead of hanging the run."""

import os
import platform
import re
import signal
import subprocess
import sys
import time

import pytest

from solve_paths import HARD

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc, stops processes")

CRASH_SOURCE = os.path.join(os.path.dirname(__file__), "test_in_memory_solve.py")

# What every script below shares: the processes this one started (its solver host among them),
# how far one has run, and a mixed integer model with a quick optimum. Ctrl-C at Python's own
# handler, whatever the test process was started with (nohup, `cmd &` ignore it).
PRELUDE = """
import os, pathlib, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
from zemra import solve

def children():
    me = str(os.getpid())
    return [int(p.name) for p in pathlib.Path("/proc").iterdir() if p.name.isdigit()
            and (p / "stat").exists() and (p / "stat").read_text().rsplit(")", 1)[-1].split()[1] == me]

def cpu(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[-1].split()
    return int(fields[11]) + int(fields[12])

def answer(path, **kw):
    record = solve(path, **kw)
    return record["status"], record["objective_value"] and round(record["objective_value"], 6)

def host_at_work():
    # the host, once it is busy with a run (its CPU time grows)
    (host,) = children()
    start = cpu(host)
    while cpu(host) == start:
        time.sleep(0.01)
    return host

assert answer("mip.mod") == ("OPTIMAL", 12)
"""

STOPPED_IN_A_TIMED_RUN = """
def stop():
    os.kill(host_at_work(), signal.SIGSTOP)
threading.Thread(target=stop).start()
t0 = time.monotonic()
status = solve("hard.mod", time_limit=2)["status"]
print(status, time.monotonic() - t0)
assert answer("mip.mod") == ("OPTIMAL", 12)
"""

STOPPED_WHILE_IDLE = """
(host,) = children()
os.kill(host, signal.SIGSTOP)
t0 = time.monotonic()
status = answer("mip.mod")
print(status[0], time.monotonic() - t0)
assert status == ("OPTIMAL", 12), status
"""

CTRL_C_WHILE_STOPPED = """
def stop_then_ctrl_c():
    os.kill(host_at_work(), signal.SIGSTOP)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=stop_then_ctrl_c).start()
t0 = time.monotonic()
try:
    status = solve("hard.mod")["status"]
except KeyboardInterrupt:
    status = "KeyboardInterrupt"
print(status, time.monotonic() - t0)
assert answer("mip.mod") == ("OPTIMAL", 12)
"""

# HiGHS wrapped in the solver host, a process of its own, which imports this sitecustomize at its
# start: the first run whose options `sleeps` picks sleeps for an hour, once the file
# "sleep-once" is there.
SLEEPY_SITE = """
import contextlib, importlib, os, time
for name in ("scipy.optimize._highspy._core", "highspy._core"):
    with contextlib.suppress(ImportError):
        core = importlib.import_module(name)
        class Sleepy:
            def __init__(self, _real=core._Highs):
                self._highs, self._options = _real(), {{}}
            def setOptionValue(self, name, value):
                self._options[name] = value
                return self._highs.setOptionValue(name, value)
            def __getattr__(self, name):
                if name == "run" and ({sleeps})(self._options) and os.path.exists("sleep-once"):
                    os.remove("sleep-once")
                    return lambda: time.sleep(3600)
                return getattr(self._highs, name)
        core._Highs = Sleepy
"""

# Its first run sleeps past its time limit: a host that runs on but answers nothing.
RUNS_PAST_ITS_LIMIT = """
open("sleep-once", "w").close()
t0 = time.monotonic()
status = solve("mip.mod", time_limit=1)["status"]
print(status, time.monotonic() - t0)
assert not os.path.exists("sleep-once")
"""


def run_script(tmp_path, script, timeout=120, site=None, **popen):
    """Runs PRELUDE + script in a process of its own in tmp_path; `site`: the sitecustomize its
    solver hosts (and it) import at their start."""
    (tmp_path / "mip.mod").write_text(
        "dvar int+ x[1..3]; maximize sum(i in 1..3) i * x[i]; subject to { sum(i in 1..3) x[i] <= 4; }\n")
    (tmp_path / "hard.mod").write_text(HARD)
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    if site is not None:
        (tmp_path / "site").mkdir()
        (tmp_path / "site" / "sitecustomize.py").write_text(site)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(tmp_path / "site"), env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-c", PRELUDE + script], capture_output=True, text=True, cwd=tmp_path,
                          timeout=timeout, env=env, **popen)


@pytest.mark.parametrize("script, statuses, site", [
    (STOPPED_IN_A_TIMED_RUN, {"TIME_LIMIT", "ERROR"}, None),
    (STOPPED_WHILE_IDLE, {"OPTIMAL"}, None),          # the run is tried again in a new host
    (CTRL_C_WHILE_STOPPED, {"INTERRUPTED"}, None),
    (RUNS_PAST_ITS_LIMIT, {"TIME_LIMIT", "ERROR"}, SLEEPY_SITE.format(sleeps="lambda options: True")),
], ids=["time_limit", "idle", "ctrl_c", "past_limit"])  # past_limit: ended past 1 s and its margin, tried again
def test_a_host_that_answers_nothing_is_ended_and_its_run_read(tmp_path, script, statuses, site):
    # A host that answers nothing (SIGSTOP, or a run on past its time limit) held these solves for
    # ever; now it is ended within the run's bounds, and the next solve gets a new host.
    run = run_script(tmp_path, script, site=site)
    assert run.returncode == 0, run.stderr[-3000:]
    status, seconds = run.stdout.split()
    assert status in statuses
    assert float(seconds) < 60  # bounded; the test asserts no speed beyond that


CRASH_LOOP = """
for i in range(40):
    assert answer("crash.mod", data_path="crash.dat")[0] == "INFEASIBLE", i
print("done")
"""


def crashing_model(tmp_path):
    source = open(CRASH_SOURCE, encoding="utf-8").read()
    for name, file in (("CRASHES_HIGHS", "crash.mod"), ("CRASHES_HIGHS_DATA", "crash.dat")):
        text = re.search(name + r' = """(.*?)"""', source, re.S).group(1)
        (tmp_path / file).write_text(text, encoding="utf-8")


def test_crashes_with_faulthandler_on_and_a_standard_error_nobody_reads(tmp_path):
    # Each HiGHS crash in the host wrote Python's fault dump to the caller's standard error; on a
    # pipe nobody reads, the 34th blocked the host in its signal handler for good.
    crashing_model(tmp_path)
    (tmp_path / "mip.mod").write_text(
        "dvar int+ x[1..3]; maximize sum(i in 1..3) i * x[i]; subject to { sum(i in 1..3) x[i] <= 4; }\n")
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    p = subprocess.Popen([sys.executable, "-X", "dev", "-c", PRELUDE + CRASH_LOOP], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        code = p.wait(timeout=300)  # neither pipe is read until the process ends
    finally:
        if p.poll() is None:
            p.kill()
        out, err = p.communicate()
    assert code == 0, err[-3000:]
    assert out.strip() == b"done" and b"Fatal Python error" not in err


NO_DESCRIPTORS = """
# In a process forked from this one, which starts with no host and no descriptor of one.
pid = os.fork()
if pid == 0:
    held = []
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
    os.close(held.pop())  # one free: the model's file is read, no socket to a host can be made
    record = solve("crash.mod", "crash.dat")
    print(record["status"], record["message"], flush=True)
    for fd in held:
        os.close(fd)
    os._exit(0 if answer("crash.mod", data_path="crash.dat")[0] == "INFEASIBLE" else 1)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""

# No new process: a seccomp filter answers EAGAIN to every clone that makes one, a spawn's
# (CLONE_VM with CLONE_VFORK) among them; threads still start (clone3 says it is not there, and
# glibc falls back to clone with CLONE_VM).
NO_FORK = """
import ctypes, struct
os.kill(children()[0], signal.SIGKILL)
os.waitpid(children()[0], 0)
ALLOW, ENOSYS, EAGAIN = 0x7FFF0000, 0x00050000 | 38, 0x00050000 | 11
code = [(0x20, 0, 0, 4), (0x15, 0, 8, 0xC000003E), (0x20, 0, 0, 0), (0x15, 7, 0, 435), (0x15, 7, 0, 57),
        (0x15, 6, 0, 58), (0x15, 0, 3, 56), (0x20, 0, 0, 16), (0x45, 3, 0, 0x4000), (0x45, 0, 2, 0x100),
        (0x06, 0, 0, ALLOW), (0x06, 0, 0, ENOSYS), (0x06, 0, 0, EAGAIN)]
filt = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *c) for c in code))
prog = struct.pack("HxxxxxxQ", len(code), ctypes.addressof(filt))
libc = ctypes.CDLL(None, use_errno=True)
assert libc.prctl(38, 1, 0, 0, 0) == 0  # PR_SET_NO_NEW_PRIVS
assert libc.prctl(22, 2, ctypes.c_char_p(prog), 0, 0) == 0, ctypes.get_errno()  # PR_SET_SECCOMP, filter
try:
    os.fork()
    raise SystemExit("fork went on")
except BlockingIOError:
    pass
record = solve("crash.mod", "crash.dat")
print(record["status"], record["message"])
"""


@pytest.mark.parametrize("script, cause", [
    (NO_DESCRIPTORS, "no socket to it"),
    pytest.param(NO_FORK, "no process for it", marks=pytest.mark.skipif(platform.machine() != "x86_64",
                                                                    reason="the filter reads x86-64 calls")),
], ids=["no_descriptors", "no_fork"])
def test_a_host_that_cannot_start_is_the_runs_error_not_the_callers_end(tmp_path, script, cause):
    # The run fell back to the caller's process, where the model HiGHS crashes on ended it (139).
    crashing_model(tmp_path)
    run = run_script(tmp_path, script, timeout=300)
    assert run.returncode == 0, f"ended with {run.returncode}: {run.stderr[-3000:]}"
    status, message = run.stdout.split(" ", 1)
    assert status == "ERROR" and "the solver host could not start" in message and cause in message, message


FORK_WHILE_HELD = """
box = []
busy = threading.Thread(target=lambda: box.append(solve("hard.mod", time_limit=3)["status"]))
busy.start()
parents_host = host_at_work()  # the other thread's run holds the host now
reply, write = os.pipe()
pid = os.fork()
if pid == 0:
    try:
        seen = []
        for _ in range(3):
            assert answer("mip.mod") == ("OPTIMAL", 12)
            seen.append(children())
        # one host of its own, kept from run to run (a child per run leaves none behind)
        ok = len(seen[0]) == 1 and seen[0][0] != parents_host and seen == [seen[0]] * 3
        os.write(write, repr(seen).encode() + (b" ok" if ok else b" bad"))
    finally:
        os._exit(0)
os.close(write)
said = os.read(reply, 4096).decode()
os.waitpid(pid, 0)
busy.join()
print(said, box)
assert said.endswith(" ok") and box == ["TIME_LIMIT"], (said, box)
"""


def test_a_process_forked_while_another_thread_holds_the_host_starts_clean(tmp_path):
    run = run_script(tmp_path, FORK_WHILE_HELD)
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]


# A fixed charge, whose answer HiGHS's presolve may cut short: its check without presolve runs
# beside the solve in a second host. HiGHS wrapped so that the first run without presolve (that
# check) sleeps: the check is stopped at its time (at least ten seconds), read as ended by its time
# limit, and the answer is proven without it.
CHECK_ASIDE_SLEEPS = """
open("charge.mod", "w").write('''int n = ...; range I = 1..n; float fixed[I] = ...; float cost[I] = ...; float demand = ...;
dvar float+ x[I]; dvar boolean open[I];
minimize sum(i in I) (cost[i] * x[i] + fixed[i] * open[i]);
subject to { sum(i in I) x[i] >= demand; forall(i in I) open[i] == 0 => x[i] == 0; }
''')
open("charge.dat", "w").write("n = 3; fixed = [50, 120, 80]; cost = [9, 2, 4]; demand = 20;")
open("sleep-once", "w").close()
t0 = time.monotonic()
status = answer("charge.mod", data_path="charge.dat")
print(status[0], status[1], time.monotonic() - t0)
assert not os.path.exists("sleep-once")
assert answer("charge.mod", data_path="charge.dat") == status
"""


def test_a_check_beside_the_solve_that_runs_on_is_stopped_and_the_answer_stands(tmp_path):
    run = run_script(tmp_path, CHECK_ASIDE_SLEEPS, site=SLEEPY_SITE.format(sleeps="lambda o: o.get('presolve') == 'off'"))
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
    status, objective, seconds = run.stdout.split()
    assert (status, float(objective)) == ("OPTIMAL", 160.0)  # one site: 120 + 2 * 20, or 80 + 4 * 20
    assert float(seconds) < 60


# A daemon thread still solving when the program ends: the interpreter, finalizing, ended the
# thread where its wait took the GIL back (-11 or -6 from the C++ frames it unwound).
DAEMON_AT_EXIT = """
def loop():
    while True:
        solve("{model}")
threading.Thread(target=loop, daemon=True).start()
time.sleep({seconds})
print("leaving", flush=True)
"""


@pytest.mark.parametrize("model, seconds", [("mip.mod", 2), ("mip.mod", 0.05), ("hard.mod", 1)],
                         ids=["tiny_solves", "at_once", "long_solve"])
def test_a_daemon_thread_solving_when_the_program_ends_leaves_it_ending_cleanly(tmp_path, model, seconds):
    for _ in range(2):
        run = run_script(tmp_path, DAEMON_AT_EXIT.format(model=model, seconds=seconds))
        assert (run.returncode, run.stdout) == (0, "leaving\n"), run.stderr[-3000:]


# Threads that solve at once, then Ctrl-C in a solve of the main thread: each fork swapped the
# process's SIGINT action and put back the one it saw, so overlapping forks left Ctrl-C lost.
CTRL_C_AFTER_THREADS = """
def hold_fork():
    time.sleep(0.05)
os.register_at_fork(before=hold_fork)
threads = [threading.Thread(target=answer, args=("mip.mod",)) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
def ctrl_c():
    host_at_work()
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=ctrl_c).start()
try:
    status = solve("hard.mod", time_limit=60)["status"]
except KeyboardInterrupt:
    status = "KeyboardInterrupt"
print(status)
"""


def test_ctrl_c_still_stops_a_solve_after_threads_solved_at_once(tmp_path):
    run = run_script(tmp_path, CTRL_C_AFTER_THREADS)
    assert (run.returncode, run.stdout) == (0, "INTERRUPTED\n"), run.stderr[-3000:]


# A terminal's Ctrl-C goes to the whole foreground process group. A program that ignores it, or
# only notes it, goes on solving; the host, a fork in the same group, was interrupted by it.
TERMINAL_CTRL_C = """
noted = []
signal.signal(signal.SIGINT, {handler})
def terminal_ctrl_c():
    host_at_work()
    os.killpg(0, signal.SIGINT)
threading.Thread(target=terminal_ctrl_c).start()
try:
    status = solve("hard.mod", time_limit=3)["status"]
except KeyboardInterrupt:
    status = "KeyboardInterrupt"
print(status, len(noted))
"""


@pytest.mark.parametrize("handler, expected", [
    ("signal.SIG_IGN", "TIME_LIMIT 0"),
    ("lambda *a: noted.append(a)", "TIME_LIMIT 1"),
    ("signal.default_int_handler", "INTERRUPTED 0"),
], ids=["ignored", "noted", "default"])
def test_a_terminals_ctrl_c_stops_a_solve_only_where_the_program_takes_it(tmp_path, handler, expected):
    run = run_script(tmp_path, TERMINAL_CTRL_C.format(handler=handler), start_new_session=True)
    assert (run.returncode, run.stdout.strip()) == (0, expected), run.stderr[-3000:]


def test_the_command_started_with_ctrl_c_ignored_keeps_ignoring_it(tmp_path):
    # `zemra hard.mod &` from a script: the shell sets SIGINT to ignored, and so it stays
    (tmp_path / "hard.mod").write_text(HARD)
    code = "import sys; from zemra.launcher import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    p = subprocess.Popen(["/bin/sh", "-c", 'trap "" INT; exec "$0" "$@"', sys.executable, "-c", code, "hard.mod",
                          "--time-limit", "3"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    try:
        for _ in range(4):
            time.sleep(0.5)
            os.killpg(p.pid, signal.SIGINT)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
    assert p.returncode == 1 and out.startswith("Status: TIME_LIMIT"), out + err


# The host takes nothing of its caller's memory: a fork made after 400 MB were written held them.
HOLDS_NOTHING = """
ballast = b"x" * (400 << 20)
for pid in children():  # the host started before them
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
assert answer("mip.mod") == ("OPTIMAL", 12)
(host,) = children()
status = pathlib.Path(f"/proc/{host}/status").read_text()
print(next(int(line.split()[1]) for line in status.splitlines() if line.startswith("VmRSS:")))
"""


def test_the_host_holds_none_of_its_callers_memory(tmp_path):
    run = run_script(tmp_path, HOLDS_NOTHING)
    assert run.returncode == 0, run.stderr[-3000:]
    assert int(run.stdout) < 250 << 10  # kB: HiGHS and an interpreter, not the 400 MB


# A crash of HiGHS with core dumps on: the answer stood, and a core file of the host was left in
# the user's folder.
NO_CORE = """
import resource
_, most = resource.getrlimit(resource.RLIMIT_CORE)
resource.setrlimit(resource.RLIMIT_CORE, (most, most))
for pid in children():  # the host started before
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
assert answer("crash.mod", data_path="crash.dat")[0] == "INFEASIBLE"
limits = pathlib.Path(f"/proc/{children()[0]}/limits").read_text()
print([p.name for p in pathlib.Path(".").iterdir() if p.name.startswith("core")],
      [line.split()[4] for line in limits.splitlines() if line.startswith("Max core file size")])
"""


def test_a_host_that_crashes_leaves_no_core_file(tmp_path):
    crashing_model(tmp_path)
    run = run_script(tmp_path, NO_CORE, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.strip() == "[] ['0']"


# What the command leaves behind once it ends: this process takes in its orphans
# (PR_SET_CHILD_SUBREAPER). The host started while a refused model compiled ran on, and held
# the pipe the command's output is read through.
LEFT_BEHIND = """
import ctypes, subprocess
for pid in children():
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
assert ctypes.CDLL(None).prctl(36, 1, 0, 0, 0) == 0
open("refused.mod", "w").write("dvar float x;\\nminimize y;\\n")
run = subprocess.run([sys.executable, "-c", {code!r}, "refused.mod"], capture_output=True, text=True, timeout=60)
print(run.returncode, children())
"""


@pytest.mark.parametrize("code", [
    "import sys; from zemra.launcher import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())",
    "import sys; from zemra import solve; solve(sys.argv[1])",
], ids=["command", "solve"])
def test_a_refused_model_leaves_no_host_behind(tmp_path, code):
    run = run_script(tmp_path, LEFT_BEHIND.format(code=code))
    assert (run.returncode, run.stdout) == (0, "1 []\n"), run.stderr[-3000:]


# The caller killed while its host runs in HiGHS where no interrupt callback comes (here a run
# that sleeps): the host ran on for an hour, where HiGHS in the caller's own process ends with it.
# This process takes in the orphans (PR_SET_CHILD_SUBREAPER).
CALLER_KILLED = """
import contextlib, ctypes, subprocess
assert ctypes.CDLL(None).prctl(36, 1, 0, 0, 0) == 0
mine = set(children())
open("sleep-once", "w").close()
caller = subprocess.Popen([sys.executable, "-c", "from zemra import solve; solve('mip.mod')"])
while os.path.exists("sleep-once"):
    time.sleep(0.01)
os.kill(caller.pid, signal.SIGKILL)
caller.wait()
t0 = time.monotonic()
while set(children()) - mine and time.monotonic() - t0 < 20:
    for pid in set(children()) - mine:
        with contextlib.suppress(ChildProcessError):
            os.waitpid(pid, os.WNOHANG)
    time.sleep(0.05)
left = sorted(set(children()) - mine)
for pid in left:
    os.kill(pid, signal.SIGKILL)
print(left)
"""


def test_a_host_whose_caller_is_killed_mid_run_ends_with_it(tmp_path):
    run = run_script(tmp_path, CALLER_KILLED, site=SLEEPY_SITE.format(sleeps="lambda options: True"))
    assert (run.returncode, run.stdout) == (0, "[]\n"), run.stderr[-3000:]

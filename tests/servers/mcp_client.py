"""A server started as a child process and driven over stdio by the MCP SDK's own client.

One session stays open for all calls of a test module (starting the SDK takes seconds); its
event loop runs in a thread of its own, and `call` waits for each answer.
"""

import asyncio
import concurrent.futures
import contextvars
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

import mcp.client.stdio as sdk_stdio
from mcp import ClientSession, StdioServerParameters, stdio_client

BIN = pathlib.Path(sys.executable).parent

# The process the SDK's client starts, kept for its exit status: the client closes stdin, waits
# 2 s, then sends SIGTERM, and reports neither.
_started = contextvars.ContextVar("started")
_spawn = sdk_stdio._create_platform_compatible_process


async def _spawn_and_keep(*args, **kwargs):
    process = await _spawn(*args, **kwargs)
    _started.get([]).append(process)
    return process


sdk_stdio._create_platform_compatible_process = _spawn_and_keep


def script(name):
    """A console script of the package: beside the interpreter, else on PATH (user installs)."""
    here = BIN / name
    return str(here) if here.exists() else shutil.which(name) or str(here)


def search_path():
    """The test run's PYTHONPATH, made absolute: the SDK starts servers with a bare environment
    and in another folder, and they must load the package under test."""
    value = os.environ.get("PYTHONPATH")
    return {"PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in value.split(os.pathsep))} if value else {}


class StdioServer:
    def __init__(self, command, *, cwd, env=None, args=(), timeout=120):
        self.params = StdioServerParameters(command=command, args=list(args), cwd=str(cwd),
                                            env={**search_path(), **(env or {})})
        self._loop = asyncio.new_event_loop()
        self._ready = concurrent.futures.Future()
        self._done = concurrent.futures.Future()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self.initialize = self._ready.result(timeout)

    def _run(self):
        asyncio.set_event_loop(self._loop)
        try:
            self._loop.run_until_complete(self._main())
            self._done.set_result(None)
        except BaseException as exc:  # reported to the waiting test
            if not self._ready.done():
                self._ready.set_exception(exc)
            self._done.set_exception(exc)

    async def _main(self):
        self._queue = asyncio.Queue()
        self._processes = []
        _started.set(self._processes)
        with open(os.devnull, "w") as errlog:
            async with stdio_client(self.params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    init = await session.initialize()
                    self._ready.set_result(init)
                    while True:  # jobs run side by side: a ping need not wait for a solve
                        job, fut = await self._queue.get()
                        if job is None:
                            return
                        asyncio.ensure_future(self._do(job, fut, session))

    @staticmethod
    async def _do(job, fut, session):
        try:
            fut.set_result(await job(session))
        except Exception as exc:
            fut.set_exception(exc)

    def run(self, job, timeout=300):
        fut = concurrent.futures.Future()
        self._loop.call_soon_threadsafe(self._queue.put_nowait, (job, fut))
        return fut.result(timeout)

    def call(self, name, timeout=300, **arguments):
        return self.run(lambda s: s.call_tool(name, arguments), timeout)

    def start(self, job):
        """Starts `job(session)` and returns its future at once."""
        fut = concurrent.futures.Future()
        self._loop.call_soon_threadsafe(self._queue.put_nowait, (job, fut))
        return fut

    def submit(self, name, **arguments):
        """Starts a call and returns its future at once."""
        return self.start(lambda s: s.call_tool(name, arguments))

    def ping(self, timeout=30):
        """One ping answered (a hang bound far above its few milliseconds)."""
        self.run(lambda s: s.send_ping(), timeout=timeout)

    def pings_while(self, pending, pause=0.05):
        """Pings the server until `pending()` is false; gives how many were answered while it
        still held. A server that stops answering while a call runs answers none of them
        before the call ends."""
        answered = 0
        while pending():
            self.ping()
            answered += pending()
            time.sleep(pause)
        return answered

    def tools(self):
        return self.run(lambda s: s.list_tools()).tools

    def close(self):
        self._loop.call_soon_threadsafe(self._queue.put_nowait, (None, None))
        self._done.result(60)
        self._thread.join(10)

    @property
    def pid(self):
        (process,) = self._processes
        return process.pid

    @property
    def returncode(self):
        """The server's exit status once closed (negative: the signal that ended it)."""
        (process,) = self._processes
        return process.returncode


def text_of(result):
    return "".join(c.text for c in result.content if getattr(c, "type", "") == "text")


def _parsed(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def value_of(result):
    """The tool's return value: the structured content when the tool declares one, else the
    JSON or plain text of its content (a list comes as one content item per element)."""
    assert not result.is_error, text_of(result)
    if result.structured_content is not None:
        sc = result.structured_content
        return sc["result"] if set(sc) == {"result"} else sc
    items = [_parsed(c.text) for c in result.content if getattr(c, "type", "") == "text"]
    return items[0] if len(items) == 1 else items


def items_of(result):
    """The elements of a list that a tool without a structured result returns: one content
    item each."""
    assert not result.is_error, text_of(result)
    return [_parsed(c.text) for c in result.content if getattr(c, "type", "") == "text"]


def error_of(result):
    assert result.is_error, f"expected an error result, got {text_of(result)[:300]!r}"
    text = text_of(result)
    assert "\n" not in text, text
    return text


# Signals a test sends start with their default action in the server: under nohup, or as a
# shell's background job, the test run itself ignores SIGHUP or SIGINT, and a server keeps
# what it inherits.
_DEFAULT_SIGNALS = ("import os, signal, sys\n"
                    "for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):\n"
                    "    signal.signal(s, signal.SIG_DFL)\n"
                    "os.execv(sys.argv[1], sys.argv[1:])\n")


def with_default_signals(command):
    """`command` started with SIGHUP, SIGINT and SIGTERM at their default action (the same
    process: exec keeps its id)."""
    return [sys.executable, "-c", _DEFAULT_SIGNALS, *command]


def raw_stdio_server(command, cwd, name, env=None):
    """The server on plain pipes, initialised by hand, for what the SDK's client hides (when
    the process ends, which child processes it has). Signals sent to it have their default
    action, whatever the test run ignores."""
    command = with_default_signals(command)
    proc = subprocess.Popen(command, cwd=cwd, env={**os.environ, **search_path(), **(env or {})}, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    send(proc, {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
    answer = json.loads(proc.stdout.readline())
    assert answer["id"] == 1 and answer["result"]["serverInfo"]["name"] == name
    send(proc, {"jsonrpc": "2.0", "method": "notifications/initialized"})
    return proc


def send(proc, message):
    proc.stdin.write((json.dumps(message) + "\n").encode())
    proc.stdin.flush()


def workers_in(folder):
    """A server's compile and solve processes: they run in the folder it was started in. A
    worker's HiGHS solves run in children forked from it, which are not counted."""
    found = {}
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if b"_solve_worker" in (entry / "cmdline").read_bytes() and os.readlink(entry / "cwd") == str(folder):
                stat = (entry / "stat").read_text()
                found[int(entry.name)] = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
    return [pid for pid, parent in found.items() if parent not in found]

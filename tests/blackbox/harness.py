"""Shared pieces of the black-box tests: a private working directory per test, the built
program, fake programs first on PATH, and waiting helpers."""

import datetime
import json
import os
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from zoneinfo import ZoneInfo

BIN = os.environ.get("HOSTVIGIL_BIN", os.path.join(os.path.dirname(__file__), "../../build/hostvigil"))
BIN = os.path.abspath(BIN)

# The recording curl: see its own description.
FAKE_CURL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_curl.py")

# Runs a command as nobody, without root's groups.
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls predicate until it returns a true value or the timeout passes; returns the value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class DrainedPopen(subprocess.Popen):
    """A child whose standard output is read as it comes: a program that prints a line per
    check would otherwise fill the pipe and block in its next write, long before the test reads
    it. output() is what came so far; communicate() and finish() wait for the end."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._chunks = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def _drain(self):
        for chunk in iter(lambda: self.stdout.read1(65536), b""):
            with self._lock:
                self._chunks.append(chunk)

    def _bytes(self):
        with self._lock:
            return b"".join(self._chunks)

    def output(self):
        return self._bytes().decode("utf-8", "replace")

    def communicate(self, input=None, timeout=None):
        self.wait(timeout=timeout)
        # Children of the program may hold the pipe a little longer.
        self._reader.join(timeout)
        return self._bytes(), None

    def finish(self, timeout=30):
        """Waits for the end; returns (exit code, all output as text)."""
        self.communicate(timeout=timeout)
        self.stdout.close()
        return self.returncode, self.output()


def own_clock(env):
    """env for a run under a faketime of its own: without the time library and settings of a
    faked clock the tests themselves may run under, which faketime does not nest, with file
    times left real, and with the sanitizer told to accept the preloaded library."""
    env = {k: v for k, v in env.items() if not k.startswith("FAKETIME")}
    preload = [p for p in env.pop("LD_PRELOAD", "").split() if "faketime" not in p]
    if preload:
        env["LD_PRELOAD"] = " ".join(preload)
    # File times stay real. Faking them takes a semaphore that every process under the clock
    # shares, on every stat(); a child killed while holding it (a ping cut off at its time
    # limit) would leave the monitor and every later child blocked in their next stat().
    env["NO_FAKE_STAT"] = "1"
    # An AddressSanitizer build would refuse to start behind the preloaded time library.
    env["ASAN_OPTIONS"] = ":".join(
        o for o in (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
    return env


def clear_faketime_leftovers(pid=None):
    """faketime shares its clock with the program's children through two files named by its
    own process id, and refuses to start where they exist: a wrapper that was killed leaves
    them behind, and on a long run its id comes round again. Given as preexec_fn, this clears
    them for the wrapper about to start (the child keeps its id across exec); after a kill,
    for the wrapper that left them."""
    pid = pid or os.getpid()
    for name in (f"/dev/shm/faketime_shm_{pid}", f"/dev/shm/sem.faketime_sem_{pid}"):
        try:
            os.unlink(name)
        except OSError:
            pass


def processes_in(workdir, program_only=False):
    """Process ids whose working directory is workdir: the program's instances, and any
    child they left behind (other tests may run the same program elsewhere meanwhile)."""
    exe = os.path.realpath(BIN)
    cwd = os.path.realpath(workdir)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if (os.readlink(f"/proc/{entry}/cwd") == cwd
                        and (not program_only or os.readlink(f"/proc/{entry}/exe") == exe)):
                    found.append(int(entry))
            except OSError:
                pass
    if program_only:
        # A child the program has forked but not yet turned into ping or curl still shows
        # the program as its executable: it is no instance of its own.
        found = [pid for pid in found if parent_of(pid) not in found]
    return found


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The command name in parentheses may hold spaces: the fields follow its end.
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def instances_in(workdir):
    return processes_in(workdir, program_only=True)


class WorkDir(unittest.TestCase):
    """A test case that runs the program in its own temporary working directory, with a
    private bin/ folder placed first on PATH for fake programs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hv-bb-")
        self.bin_dir = os.path.join(self.dir, "fakebin")
        os.mkdir(self.bin_dir)
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)
        self.env = dict(os.environ)
        self.env["PATH"] = self.bin_dir + os.pathsep + os.environ.get("PATH", "")
        # One zone for every run, whatever the machine's: no daylight-saving change mid-test.
        # A test that needs another zone sets its own.
        self.env["TZ"] = "UTC"
        self.children = []
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                # Unreaped, its id cannot go to another process yet.
                clear_faketime_leftovers(child.pid)
                child.wait()
        pid = self.read_pid()
        if pid:
            try:
                if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == os.path.basename(BIN):
                    os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    # Files of the working directory.
    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, text, mode="w"):
        with open(self.path(name), mode) as f:
            f.write(text)

    def read(self, name, mode="r"):
        with open(self.path(name), mode) as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def read_pid(self):
        try:
            with open(self.path("hostvigil.pid")) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return 0

    def log_lines(self):
        if not self.exists("hostvigil_log.txt"):
            return []
        return self.read("hostvigil_log.txt").splitlines()

    # Fake programs.
    def fake_program(self, name, script):
        """Puts an executable shell script called name first on PATH."""
        path = os.path.join(self.bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return path

    def fake_curl(self, exit_code=0, seconds=0):
        """Puts the recording curl first on PATH: every run is recorded, waits seconds, then
        exits with exit_code. exec keeps the pid, so a record's pid is the process the program
        started."""
        self.curl_dir = os.path.join(self.dir, "curl")
        os.makedirs(self.curl_dir, exist_ok=True)
        self.env["HV_CURL_DIR"] = self.curl_dir
        for name, value in (("exit", exit_code), ("seconds", seconds)):
            if value:
                with open(os.path.join(self.curl_dir, name), "w") as f:
                    f.write(str(value))
        self.fake_program("curl", f'exec /usr/bin/python3 -I {shlex.quote(FAKE_CURL)} "$@"\n')

    def curl_calls(self):
        """The recorded curl runs, in the order they started: dicts with "argv" (without the
        program's name), "cwd", "stdin", "files" (name: content) and "pid"."""
        names = sorted(n for n in os.listdir(self.curl_dir) if n.endswith(".json"))
        calls = []
        for name in names:
            with open(os.path.join(self.curl_dir, name), encoding="utf-8") as f:
                calls.append(json.load(f))
        return calls

    def curl_finished(self, pid):
        """Whether the recorded run with this pid got to its end."""
        return os.path.exists(os.path.join(self.curl_dir, f"finished.{pid}"))

    def make_work_read_only(self):
        """Makes the working directory read-only for the user the program runs as; returns the
        command prefix that runs it as that user. Root writes anywhere, so as root that is an
        unprivileged user who may only read and execute; the test is skipped where no user
        without write access can be had."""
        os.chmod(self.work, 0o555)
        self.addCleanup(os.chmod, self.work, 0o755)
        prefix = []
        if os.geteuid() == 0 and shutil.which("setpriv"):
            os.chmod(self.dir, 0o755)
            for name in os.listdir(self.work):
                os.chmod(self.path(name), 0o644)
            prefix = NOBODY
        probe = subprocess.run([*prefix, "/bin/sh", "-c", f"touch '{self.work}/probe'"],
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            self.skipTest("this user can write to a read-only directory")
        return prefix

    # Running the program.
    def run_hv(self, *args, timeout=60, input=None, prefix=()):
        """Runs the program to its end, after the command prefix if any; returns (exit code,
        standard output)."""
        result = subprocess.run([*prefix, BIN, *args], cwd=self.work, env=self.env, input=input,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def start_hv(self, *args):
        """Starts the program in the background with its output in a pipe."""
        child = subprocess.Popen([BIN, *args], cwd=self.work, env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.children.append(child)
        return child

    def start_together(self, count, *args):
        """Starts count run modes that exec at the same moment, so that they meet in the
        window between reading and writing the PID file. Each starts as a small Python helper
        that reports on one pipe that it is up, waits on another, then replaces itself by the
        program, so the program's pid is the child's. All are released with one write once
        every helper has reported."""
        go_r, go_w = os.pipe()
        up_r, up_w = os.pipe()
        argv = [BIN, *args]
        helper = (f"import os; os.write({up_w}, b'u'); os.close({up_w}); os.read({go_r}, 1); "
                  f"os.close({go_r}); os.execv({BIN!r}, {argv!r})")
        children = []
        for _ in range(count):
            child = subprocess.Popen(["/usr/bin/python3", "-c", helper], cwd=self.work,
                                     env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, pass_fds=(go_r, up_w))
            self.children.append(child)
            self.addCleanup(child.stdout.close)
            children.append(child)
        os.close(go_r)
        os.close(up_w)
        with os.fdopen(up_r, "rb") as up:
            ready = up.read(count)  # whole, or short when a helper died before reporting
        self.assertEqual(len(ready), count, "every helper reported")
        os.write(go_w, b"x" * count)
        os.close(go_w)
        return children

    def start_faked(self, faketime_args, args=(), env=None):
        """Starts the program in run mode behind faketime with faketime_args and env (the
        test's own clock by default); returns the wrapper once the PID file names the
        monitor. The wrapper is faketime's own process; the PID file names the monitor."""
        wrapper = DrainedPopen(["faketime", *faketime_args, BIN, *args], cwd=self.work,
                               env=env or own_clock(self.env), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, preexec_fn=clear_faketime_leftovers)
        self.children.append(wrapper)
        if not wait_for(self.read_pid, timeout=15):
            wrapper.kill()
            self.fail("the monitor did not start: " + wrapper.communicate(timeout=30)[0].decode())
        return wrapper

    def start_clock_at(self, start, zone, speed):
        """Starts the program under a clock that starts at `start` (local time in `zone`) and
        runs `speed` times as fast; returns the wrapper. The offset
        keeps one clock for the program and every ping and curl it starts. The monotonic clock
        stays real: children time out by it, and rounds keep their real pace."""
        env = own_clock(self.env)
        env["TZ"] = zone
        real_now = float(subprocess.run(["date", "+%s.%N"], env=env, capture_output=True,
                                        text=True, check=True).stdout)
        begin = datetime.datetime.fromisoformat(start).replace(tzinfo=ZoneInfo(zone))
        offset = int(begin.timestamp() - real_now)
        return self.start_faked(["-m", "--exclude-monotonic", "-f", f"{offset:+d}s x{speed}"],
                                env=env)

    def stop_child(self, child, sig=signal.SIGTERM, timeout=30):
        """Sends sig and returns (exit code, all output)."""
        child.send_signal(sig)
        out, _ = child.communicate(timeout=timeout)
        return child.returncode, out.decode("utf-8", "replace")

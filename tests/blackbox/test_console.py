"""The console in run mode: a console nobody reads never stops checks, sends or a stop."""

import fcntl
import os
import subprocess
import time

import servers
from harness import BIN, wait_for
from test_monitor import MonitorCase, monitor_config

HOST = "127.0.0.1"
LOGIN = "hv@example.org"


def full_pipe():
    """A pipe whose buffer is already full and whose read end nobody reads: the next write to
    it blocks, as to a terminal paused with Ctrl+S or a window with text selected."""
    read_end, write_end = os.pipe()
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
    return read_end, write_end


class UnreadConsole(MonitorCase):
    def test_alert_goes_out_and_stop_ends_the_monitor(self):
        smtp, _ = servers.local_channels(self, {LOGIN: "pw"}, webhook=False)
        self.write("hostvigil_email.txt", f'server : "{smtp.url}"\nemail : "{LOGIN}"\n'
                                          'password : "pw"\nto : "ops@example.org"\n')
        # Down from the first check, alert at the second: one round of 1 s apart.
        self.write("hostvigil_host.txt", monitor_config([HOST], interval=30, fast_retry=1))
        self.set_host(HOST, "state", "D")
        read_end, write_end = full_pipe()
        self.addCleanup(os.close, read_end)
        began = time.monotonic()
        child = subprocess.Popen([BIN], cwd=self.work, env=self.env, stdout=write_end,
                                 stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.children.append(child)

        self.assertTrue(wait_for(smtp.received, timeout=60), "no alert reached the server")
        print(f"\nalert received {time.monotonic() - began:.1f} s after the start, with the "
              "console blocked from its first line")
        self.assertEqual(len(smtp.received()), 1)
        self.assertTrue(wait_for(lambda: any("***Alert sending" in line
                                             for line in self.log_lines())), self.log_lines())

        began = time.monotonic()
        code, out = self.run_hv("-stop", timeout=200)
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"^(Waiting for hostvigil pid \d+ to finish its sends \.+\n)?"
                              r"hostvigil stopped\n$")
        self.assertEqual(child.wait(timeout=30), 0)
        print(f"-stop took {time.monotonic() - began:.1f} s with the console still blocked")
        self.assertFalse(self.exists("hostvigil.pid"))
        self.assertEqual(self.log_lines()[-1].split(" ", 2)[2], "hostvigil stopped")

"""Quiet hours of a running monitor at a faked local time (Debian's faketime, zone UTC): the
quiet channel holds the alert and sends one digest when its quiet hours end, the others send
at once. The fake ping of the monitor tests; the recording curl."""

import os
import signal

from harness import wait_for
from test_monitor import ALERTS, STAMP, MonitorCase, monitor_config

HOST = "127.0.0.1"


class QuietHours(MonitorCase):
    def test_the_quiet_channel_sends_one_digest_when_its_quiet_hours_end(self):
        # The quiet hours end 15 s after the start.
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS + 'email_quiet_hours : "22:00-07:00"\n')
        self.write("hostvigil_host.txt", monitor_config([HOST]))
        self.set_host(HOST, "state", "D")
        wrapper = self.start_faked(["-m", "--exclude-monotonic", "2026-06-07 06:59:45"])
        self.assertTrue(wait_for(lambda: any(s[0] == "email" for s in self.sends()),
                                 timeout=60), self.sends())
        os.kill(self.read_pid(), signal.SIGTERM)
        wrapper.communicate(timeout=30)
        sends = sorted(self.sends())
        self.assertEqual([s[0] for s in sends], ["email", "teams", "telegram"], sends)
        _, subject, body = sends[0]
        self.assertEqual(subject, "hostvigil: quiet hours 22:00-07:00: 1 down")
        lines = body.removesuffix("\n").split("\n")
        self.assertEqual(len(lines), 1, body)
        self.assertRegex(lines[0], rf"^{STAMP} Ping Timeout\.\.\. 127\.0\.0\.1 received=0/1 "
                                   r"count 2/2$")
        self.assertEqual(lines[0], sends[2][1], "the digest carries the alert's own text")
        log = "\n".join(self.log_lines())
        self.assertIn("Mail quiet hours digest (1 notice) sent", log)

"""Grouping: with group_seconds set, thirty hosts failing in one round give one notice per
channel that lists them all, and a kill in the middle of the window neither loses nor repeats
any of them. The fake ping of the monitor tests; the recording curl."""

import json
import os
import re
import signal
import time

from harness import wait_for
from test_monitor import ALERTS, STAMP, MonitorCase, monitor_config

HOSTS = [f"127.0.0.{n}" for n in range(1, 31)]
STATE = "hostvigil_state.json"


def alert_line(host):
    return re.compile(rf"^{STAMP} Ping Timeout\.\.\. {re.escape(host)} received=0/1 count 1/1$")


class Grouping(MonitorCase):
    def setUp(self):
        super().setUp()
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS)
        for host in HOSTS:
            self.set_host(host, "state", "D")

    def configure(self, seconds):
        self.write("hostvigil_host.txt",
                   monitor_config(HOSTS, workers=10, alertcount=1,
                                  extra=f'group_seconds : "{seconds}"\n'))

    def held_in_state(self):
        """The held notices of the state file once every host's alert is held in it, else
        None."""
        try:
            with open(self.path(STATE)) as f:
                hosts = json.load(f)["hosts"]
        except (OSError, ValueError, KeyError):
            return None
        held = [n for h in hosts for n in h["pending"] if n.get("hold_until")]
        return held if len(held) == 3 * len(HOSTS) else None

    def assert_one_grouped_notice_per_channel(self):
        sends = sorted(self.sends())
        self.assertEqual([s[0] for s in sends], ["email", "teams", "telegram"], sends)
        (_, subject, body), (_, card), (_, message) = sends
        lists = {
            "email": [subject] + body.removesuffix("\n").split("\n"),
            "telegram": message.split("\n"),
            "teams": card.split("\n\n"),
        }
        for channel, lines in lists.items():
            with self.subTest(channel):
                self.assertEqual(lines[0], "hostvigil: 30 down")
                # Every host's own alert text exactly once, in any order of the round.
                self.assertEqual(len(lines), 31, lines)
                for host in HOSTS:
                    self.assertEqual(sum(bool(alert_line(host).match(l)) for l in lines[1:]), 1,
                                     (host, lines))

    def test_thirty_hosts_failing_at_once_give_one_notice_per_channel(self):
        self.configure(5)
        child = self.start_monitor("-s")
        self.assertTrue(wait_for(lambda: len(self.sends()) >= 3, timeout=30), self.sends())
        self.assertTrue(wait_for(lambda: all(self.checks_of(h) >= 2 for h in HOSTS), timeout=30))
        self.assertEqual(self.stop_child(child)[0], 0)
        self.assert_one_grouped_notice_per_channel()
        log = "\n".join(self.log_lines())
        self.assertEqual(log.count("***Alert sending"), 30)
        for label in ("Mail", "Telegram", "Teams"):
            self.assertIn(f"{label} grouped notice (30 notices) sent", log)

    def test_a_kill_inside_the_window_neither_loses_nor_repeats(self):
        self.configure(6)
        child = self.start_monitor("-s")
        held = wait_for(self.held_in_state, timeout=30)
        self.assertTrue(held, "every alert held in the state file")
        child.send_signal(signal.SIGKILL)
        child.communicate(timeout=30)
        self.assertEqual(self.sends(), [])
        os.remove(self.path("hostvigil.pid"))
        # Restarted once the window is over: the held alerts go out at once, combined.
        hold_until = max(n["hold_until"] for n in held)
        wait_for(lambda: time.time() > hold_until + 1, timeout=10)
        child = self.start_monitor("-s")
        self.assertTrue(wait_for(lambda: len(self.sends()) >= 3, timeout=30), self.sends())
        self.assertTrue(wait_for(lambda: all(self.checks_of(h) >= 3 for h in HOSTS), timeout=30))
        self.assertEqual(self.stop_child(child)[0], 0)
        self.assert_one_grouped_notice_per_channel()
        log = "\n".join(self.log_lines())
        self.assertEqual(log.count("Grouped notices from before the restart are sent at once: 30"),
                         1, log)
        self.assertEqual(log.count("***Alert sending"), 30)

"""Maintenance windows and snoozes: -check on the `maintenance` values, the -snooze and
-unsnooze commands with and without a running instance, and windows that hold alerts back until
they end, across midnight and over a daylight-saving change (at a faked local time in a pinned
zone)."""

import datetime
import os
import re
import signal
import subprocess
from zoneinfo import ZoneInfo

from harness import BIN, wait_for
from test_monitor import ALERTS, STAMP, MonitorCase, monitor_config

HOST = "127.0.0.1"


class CheckValues(MonitorCase):
    def check_monitor_lines(self, config):
        self.write("hostvigil_host.txt", config)
        self.write("hostvigil_email.txt", ALERTS)
        code, out = self.run_hv("-check")
        return code, [line for line in out.splitlines() if line.startswith("Line ")]

    def test_malformed_values_and_too_many_are_named_with_their_line(self):
        bad = 'Line {}: maintenance must look like "Sun 02:00-04:00" (day Mon..Sun, daily or YYYY-MM-DD)'
        for value, ok in (("Sun 02:00-04:00", True), ("sat 23:00-01:00", True),
                          ("daily 00:00-24:00", True), ("2026-12-24 22:00-02:00", True),
                          ("Sunday 02:00-04:00", False), ("Sun 2:00-4:00", False),
                          ("Sun 02:00-02:00", False), ("2026-02-30 01:00-02:00", False),
                          ("Sun 02:00", False), ("", False)):
            with self.subTest(value=value):
                # Once before the first host (line 5), once in the host block (line 10).
                config = monitor_config([HOST]).replace(
                    'host :', f'maintenance : "{value}"\nhost :', 1)
                config += f'maintenance : "{value}"\n'
                code, lines = self.check_monitor_lines(config)
                self.assertEqual((code, lines), (0, []) if ok else (1, [bad.format(5),
                                                                        bad.format(10)]))
        config = monitor_config([HOST]) + 'maintenance : "daily 01:00-02:00"\n' * 9
        self.assertEqual(self.check_monitor_lines(config),
                         (1, ["Line 17: too many maintenance windows (max 8)"]))


class Snoozes(MonitorCase):
    def setUp(self):
        super().setUp()
        self.write("hostvigil_email.txt", ALERTS)

    def test_commands_without_an_instance(self):
        self.write("hostvigil_host.txt", monitor_config([HOST, "db.example"]))
        for args, out in (
                ((HOST,), f"-snooze {HOST} needs a duration such as 90m, 2h or 1d\n"),
                ((HOST, "31d"), "Invalid duration 31d: give minutes, hours or days such as "
                                "90m, 2h or 1d, at most 30d\n"),
                ((HOST, "2w"), "Invalid duration 2w: give minutes, hours or days such as "
                               "90m, 2h or 1d, at most 30d\n"),
                (("10.9.9.9", "2h"), "10.9.9.9 is not a host of hostvigil_host.txt; name a host "
                                     "as written there, or all\n")):
            with self.subTest(args=args):
                self.assertEqual(self.run_hv("-snooze", *args), (1, out))
        self.assertEqual(self.run_hv("-unsnooze", HOST), (1, f"{HOST} is not snoozed\n"))
        self.assertEqual(self.run_hv("-snooze"), (0, "Nothing is snoozed\n"))

        code, out = self.run_hv("-snooze", "db.example", "90m", "disk", "swap")
        self.assertEqual(code, 0)
        self.assertRegex(out, rf"^db\.example snoozed until {STAMP}\n$")
        self.assertEqual(self.run_hv("-snooze", "all", "1d")[0], 0)
        # A new snooze of the same target replaces the old one.
        self.assertEqual(self.run_hv("-snooze", "db.example", "2h", "firmware")[0], 0)
        code, out = self.run_hv("-snooze")
        self.assertEqual(code, 0)
        self.assertRegex(out, rf"^all snoozed until {STAMP}\n"
                              rf"db\.example snoozed until {STAMP}: firmware\n$")
        self.assertEqual(self.run_hv("-unsnooze", "db.example"), (0, "db.example unsnoozed\n"))
        self.assertEqual(self.run_hv("-unsnooze", "all"), (0, "all unsnoozed\n"))
        self.assertEqual(self.run_hv("-snooze"), (0, "Nothing is snoozed\n"))
        events = [re.sub(STAMP, "TS", line) for line in self.log_lines()]
        self.assertEqual(events, ["TS Snooze db.example until TS: disk swap",
                                  "TS Snooze all until TS",
                                  "TS Snooze db.example until TS: firmware",
                                  "TS Unsnooze db.example", "TS Unsnooze all"])
        # Expired entries are dropped at the next write; a broken file is never written over.
        self.write("hostvigil_snooze.json", '{"version": 1, "snoozes": [{"target": "all", '
                                            '"until": 1000, "reason": "old"}]}')
        self.assertEqual(self.run_hv("-snooze"), (0, "Nothing is snoozed\n"))
        self.write("hostvigil_snooze.json", "{")
        self.assertEqual(self.run_hv("-snooze", "all", "1h"), (
            1, "Snooze file hostvigil_snooze.json cannot be used: not JSON; fix or delete it\n"))
        self.assertEqual(self.read("hostvigil_snooze.json"), "{")

    def test_parallel_snoozes_keep_every_entry(self):
        # A script snoozing a rack: twenty commands at once, each its own host. Each reads,
        # changes and rewrites the file; taking turns, none writes over another's entry.
        hosts = [f"127.0.0.{i}" for i in range(1, 21)]
        self.write("hostvigil_host.txt", monitor_config(hosts))
        children = [subprocess.Popen([BIN, "-snooze", host, "2h", "rack", "7"], cwd=self.work,
                                     env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT) for host in hosts]
        self.children += children
        for host, child in zip(hosts, children):
            out = child.communicate(timeout=60)[0].decode()
            self.assertEqual(child.returncode, 0, out)
            self.assertRegex(out, rf"^{re.escape(host)} snoozed until {STAMP}\n$")
        code, out = self.run_hv("-snooze")
        self.assertEqual(code, 0)
        listed = sorted(line.split()[0] for line in out.splitlines())
        self.assertEqual(listed, sorted(hosts), out)
        self.assertEqual(len([e for e in self.log_lines() if " Snooze 127.0.0." in e]), 20)
        # Unsnoozing them side by side leaves nothing.
        children = [subprocess.Popen([BIN, "-unsnooze", host], cwd=self.work, env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    for host in hosts]
        self.children += children
        for host, child in zip(hosts, children):
            self.assertEqual(child.communicate(timeout=60)[0].decode(), f"{host} unsnoozed\n")
        self.assertEqual(self.run_hv("-snooze"), (0, "Nothing is snoozed\n"))

    def test_snooze_and_unsnooze_a_running_instance(self):
        self.fake_curl()
        self.write("hostvigil_host.txt", monitor_config([HOST], extra='metrics_file : "m.prom"\n'))
        self.set_host(HOST, "state", "D")
        self.assertEqual(self.run_hv("-snooze", HOST, "1h", "cabling")[0], 0)
        child = self.start_monitor()
        # Checked and counted past its alert count, but no alert.
        self.assertTrue(wait_for(lambda: self.checks_of(HOST) >= 4, timeout=20))
        self.assertTrue(wait_for(lambda: self.exists("m.prom") and
                                 'hostvigil_host_muted{station=' in self.read("m.prom")))
        self.assertTrue(wait_for(lambda: re.search(
            r'hostvigil_host_muted\{station="[^"]*",host="127.0.0.1"\} 1\n', self.read("m.prom"))))
        code, out = self.run_hv("-summary")
        self.assertEqual(code, 0)
        self.assertRegex(out, rf"\n127\.0\.0\.1 +snoozed until {STAMP} ")
        self.assertEqual(self.curl_calls(), [])
        self.assertTrue(any("Alert for 127.0.0.1 held back: snoozed until " in line
                            for line in self.log_lines()), self.log_lines())

        # Unsnoozed while it runs: the next failed check alerts, its count having gone on.
        self.assertEqual(self.run_hv("-unsnooze", HOST), (0, f"{HOST} unsnoozed\n"))
        self.assertTrue(wait_for(lambda: len(self.sends()) == 3, timeout=20), self.sends())
        for send in self.sends():
            count = int(re.search(r"count (\d+)/2", send[1]).group(1))
            self.assertGreaterEqual(count, 4, send)
        code, out = self.stop_child(child)
        self.assertEqual(code, 0)
        self.assertRegex(out, r"\[127\.0\.0\.1\] Ping Timeout\.\.\. 127\.0\.0\.1 received=0/1 "
                              rf"count 3/2 \(snoozed until {STAMP}\)\n")
        events = [re.sub(STAMP, "TS", line) for line in self.log_lines()]
        self.assertLess(events.index("TS Unsnooze 127.0.0.1"),
                        next(i for i, e in enumerate(events) if "***Alert sending" in e))


class Window(MonitorCase):
    def test_a_window_holds_the_alert_until_it_ends(self):
        # Sunday 2026-06-07, UTC: the window closes 8 s after the start.
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS)
        self.write("hostvigil_host.txt", monitor_config(
            [HOST], extra='maintenance : "Sun 01:00-02:01"\n'))
        self.set_host(HOST, "state", "D")
        wrapper = self.start_faked(["-m", "--exclude-monotonic", "2026-06-07 02:00:52"])
        self.assertTrue(wait_for(lambda: len(self.sends()) == 3, timeout=30), self.sends())
        os.kill(self.read_pid(), signal.SIGTERM)
        out = wrapper.communicate(timeout=30)[0].decode()
        self.assertIn("[127.0.0.1] Ping Timeout... 127.0.0.1 received=0/1 count 3/2 "
                      "(maintenance)\n", out)
        for send in self.sends():
            stamp, count = re.search(rf"({STAMP}) Ping Timeout\.\.\. 127\.0\.0\.1 received=0/1 "
                                     r"count (\d+)/2", send[1]).groups()
            self.assertGreaterEqual(datetime.datetime.fromisoformat(stamp),
                                    datetime.datetime(2026, 6, 7, 2, 1), send)
            self.assertGreaterEqual(int(count), 4, send)
        events = [re.sub(STAMP, "TS", line) for line in self.log_lines()]
        self.assertEqual(events.count("TS Alert for 127.0.0.1 held back: maintenance"), 1)

    def stop_faked(self, wrapper):
        os.kill(self.read_pid(), signal.SIGTERM)
        return wrapper.communicate(timeout=30)[0].decode()

    def sends_of(self, host):
        """(channel, local time, text) of every send naming host, oldest first."""
        out = []
        for send in self.sends():
            match = re.search(rf"({STAMP}) .*\b{re.escape(host)}\b", send[1])
            if match:
                out.append((send[0], datetime.datetime.fromisoformat(match.group(1)), send[1]))
        return out

    def checks_between(self, host, zone, first, last):
        """Checks of host the fake ping began in [first, last), local times in zone."""
        tz = ZoneInfo(zone)
        low = datetime.datetime.fromisoformat(first).replace(tzinfo=tz).timestamp()
        high = datetime.datetime.fromisoformat(last).replace(tzinfo=tz).timestamp()
        return [n for event, h, n, t in self.ping_log()
                if event == "start" and h == host and low <= t < high]

    def held_back_stamps(self, host):
        return [line[:19] for line in self.log_lines()
                if line.endswith(f" Alert for {host} held back: maintenance")]

    def test_windows_across_midnight_and_outages_inside_a_window(self):
        # Saturday 2026-06-06, UTC, the clock five times as fast: midnight comes after 12 s,
        # 00:01 after 24 s.
        hosts = {
            # Down all along, in a window from Saturday evening to one minute past midnight.
            "127.0.0.1": 'maintenance : "Sat 23:00-00:01"\n',
            # Down for four checks and back, all inside the window.
            "127.0.0.2": 'maintenance : "daily 23:30-00:30"\n',
            # Alerted before its window opens at midnight, then answering inside it.
            "127.0.0.3": 'maintenance : "Sun 00:00-00:30"\n',
        }
        config = monitor_config([])
        for host, window in hosts.items():
            config += monitor_config([host]).split("\n", 4)[4] + window
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS)
        self.write("hostvigil_host.txt", config)
        self.set_host("127.0.0.1", "state", "D")
        self.set_host("127.0.0.2", "sched", "UUDDDDU")
        self.set_host("127.0.0.3", "state", "D")
        wrapper = self.start_clock_at("2026-06-06 23:59:00", "UTC", 5)

        # 127.0.0.3 alerts at once; once it is checked after midnight it answers again.
        self.assertTrue(wait_for(lambda: self.checks_between(
            "127.0.0.3", "UTC", "2026-06-07 00:00:00", "2026-06-07 00:30:00"), timeout=30),
            self.ping_log()[-5:])
        self.set_host("127.0.0.3", "state", "U")
        self.assertTrue(wait_for(lambda: len(self.sends_of("127.0.0.3")) == 5, timeout=30),
                        self.sends())
        self.assertTrue(wait_for(lambda: len(self.sends_of("127.0.0.1")) == 3, timeout=60),
                        self.sends())
        self.assertGreaterEqual(self.checks_of("127.0.0.2"), 8)
        out = self.stop_faked(wrapper)
        midnight = datetime.datetime(2026, 6, 7)
        window_end = datetime.datetime(2026, 6, 7, 0, 1)

        # Held back once, before midnight; still held by checks after it; out when it ends.
        self.assertEqual(len(self.held_back_stamps("127.0.0.1")), 1, self.log_lines())
        self.assertLess(self.held_back_stamps("127.0.0.1")[0], "2026-06-07 00:00:00")
        self.assertTrue(self.checks_between("127.0.0.1", "UTC", "2026-06-07 00:00:00",
                                            "2026-06-07 00:01:00"))
        for channel, stamp, text in self.sends_of("127.0.0.1"):
            self.assertGreaterEqual(stamp, window_end, text)
            self.assertGreaterEqual(int(re.search(r"count (\d+)/2", text).group(1)), 3, text)

        # An outage over before the window ends sends nothing at all.
        self.assertEqual(self.sends_of("127.0.0.2"), [])
        self.assertEqual(len(self.held_back_stamps("127.0.0.2")), 1, self.log_lines())
        self.assertIn("[127.0.0.2] Ping OK 127.0.0.2 received=1/1 (maintenance)\n", out)

        # The alert sent before the window has its recovery inside it.
        alert, back = self.sends_of("127.0.0.3")[:3], self.sends_of("127.0.0.3")[3:]
        self.assertEqual(sorted(c for c, _, _ in alert), ["email", "teams", "telegram"])
        self.assertEqual(sorted(c for c, _, _ in back), ["email", "telegram"])
        for channel, stamp, text in alert:
            self.assertLess(stamp, midnight, text)
            self.assertIn("Ping Timeout... 127.0.0.3", text)
        for channel, stamp, text in back:
            self.assertTrue(midnight <= stamp < window_end, text)
            self.assertTrue(text.startswith("Back to normal."), text)
        self.assertEqual(self.held_back_stamps("127.0.0.3"), [])

    def test_a_window_over_the_spring_forward_gap_ends_at_the_jump(self):
        # Europe/Berlin on Sunday 2026-03-29: at 02:00 CET the clocks go to 03:00 CEST. A window
        # to 02:30 holds until the jump and not an hour of real time past its start plus its
        # length (03:30 CEST). The clock runs five times as fast: the jump comes after 12 s.
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS)
        self.write("hostvigil_host.txt", monitor_config(
            [HOST], extra='maintenance : "2026-03-29 01:30-02:30"\n'))
        self.set_host(HOST, "state", "D")
        wrapper = self.start_clock_at("2026-03-29 01:59:00", "Europe/Berlin", 5)
        self.assertTrue(wait_for(lambda: len(self.sends_of(HOST)) == 3, timeout=60), self.sends())
        self.stop_faked(wrapper)
        self.assertEqual(len(self.held_back_stamps(HOST)), 1, self.log_lines())
        self.assertLess(self.held_back_stamps(HOST)[0], "2026-03-29 02:00:00")
        for channel, stamp, text in self.sends_of(HOST):
            self.assertTrue(datetime.datetime(2026, 3, 29, 3) <= stamp <
                            datetime.datetime(2026, 3, 29, 3, 1), text)
            self.assertGreaterEqual(int(re.search(r"count (\d+)/2", text).group(1)), 3, text)

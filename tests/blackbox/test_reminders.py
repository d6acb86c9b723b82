"""Reminders of an alert that stays outstanding and its escalation to further recipients, on a
faked clock that runs 60 times as fast (Debian's faketime), across a restart; and what -check
says of the keys. A fake ping whose answer per host is a file; a fake curl records each send."""

import calendar
import json
import os
import re
import signal
import time
import urllib.parse

from harness import WorkDir, wait_for
from test_check import ALERT_OK, MONITOR_OK, report
from test_monitor import ALERTS, MonitorCase, monitor_config

HOST = "127.0.0.2"
ESCALATE_TO = "boss@example.org, duty@example.org"
ALERT_FILE = ALERTS + (f'remind_minutes : "5"\nescalate_minutes : "12"\n'
                       f'escalate_to : "{ESCALATE_TO}"\nescalate_chat_id : "-100777"\n')
START = "2026-12-10 03:00:00"
REMINDER = re.compile(r"^(\S+ \S+) (Escalation: )?Still down since (\S+ \S+) \((.*?)\): "
                      rf"Ping Timeout\.\.\. {re.escape(HOST)} received=0/1 count 1/1"
                      r"(?: \[reminder (\d+)\])?$")


def epoch(stamp):
    return calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))


class Reminders(MonitorCase):
    def setUp(self):
        super().setUp()
        self.env["TZ"] = "UTC"
        self.fake_curl()
        # The faked clock shortens the time limits of ping and curl too: a long ping timeout
        # keeps a fake ping that a loaded machine starts slowly from being cut off as a failure.
        self.write("hostvigil_host.txt",
                   monitor_config([HOST], interval=60, fast_retry=30, alertcount=1)
                   .replace('timeoutsec : "1"', 'timeoutsec : "30"'))
        self.write("hostvigil_email.txt", ALERT_FILE)

    def start_at(self, stamp):
        """The monitor under a clock that starts at `stamp` (UTC) and runs 60 times as fast:
        curl's own limit of 75 s is then over a second of real time, which a fake curl on a
        loaded machine needs; cut off after it recorded its send, it would be sent twice."""
        return self.start_faked(["-f", f"@{stamp} x60"], ["-s"])

    def stop(self, wrapper):
        # The wrapper is faketime's own process; the PID file names the monitor itself.
        os.kill(self.read_pid(), signal.SIGTERM)
        out, _ = wrapper.communicate(timeout=30)
        self.assertEqual(wrapper.returncode, 0, out.decode())

    def notices(self):
        """(channel, recipients or chat, text) of every send so far, in the order of the time
        stamps in their texts (the recording curl runs under a faked clock of its own, so the
        order of its records says nothing)."""
        out = []
        for call in self.curl_calls():
            args = call["argv"]
            if "--mail-rcpt" in args:
                upload = "".join(call["files"].values())
                subject = re.search(r"^Subject: (.*?)\r?$", upload, re.M).group(1)
                rcpt = ",".join(args[i + 1] for i, a in enumerate(args) if a == "--mail-rcpt")
                out.append(("email", rcpt, subject))
            elif "--data-binary" in args:
                out.append(("teams", "", "".join(call["files"].values())))
            else:
                url = re.search(r'^url = "(.*)"$', call["stdin"], re.M).group(1)
                query = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)
                out.append(("telegram", query["chat_id"][0], query["text"][0]))
        return sorted(out, key=lambda n: re.search(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", n[2])[0])

    def reminders(self, channel, to):
        """[(number or None for the escalation notice, its time, escalation?)] sent on
        `channel` to `to`."""
        found = []
        for ch, dest, text in self.notices():
            m = REMINDER.match(text) if ch == channel and dest == to else None
            if m:
                found.append((int(m[5]) if m[5] else None, epoch(m[1]), bool(m[2])))
        return found

    def numbered(self, ops, boss):
        """The highest reminder number that every destination has received."""
        numbers = [max([n or 0 for n, _, _ in self.reminders(channel, to)] or [0])
                   for channel, to in (("email", ops), ("telegram", "42"), ("email", boss),
                                       ("telegram", "-100777"))]
        return min(numbers)

    def test_reminders_escalation_restart_and_recovery(self):
        # The clock runs fast, so how many reminders a phase sees depends on the machine's
        # load: the checks are of the schedule, not of counts.
        ops, boss = "ops@example.org", "boss@example.org,duty@example.org"
        self.set_host(HOST, "state", "D")
        wrapper = self.start_at(START)
        # Every destination has its third reminder: the stop sends nothing more on a clock
        # this fast.
        self.assertTrue(wait_for(lambda: self.numbered(ops, boss) >= 3, timeout=60),
                        self.notices())
        self.stop(wrapper)
        state = self.read_state()
        alert_time = state["alert_time"]
        self.assertGreaterEqual(state["reminders"], 3)
        self.assertTrue(state["escalated"])
        before_restart = state["reminders"]

        # Numbered in order on every channel that carries alerts.
        self.assert_schedule(self.reminders("email", ops), alert_time)
        self.assert_schedule(self.reminders("telegram", "42"), alert_time)
        teams = [t for ch, _, t in self.notices() if ch == "teams"]
        self.assertGreaterEqual(sum("Still down since" in t for t in teams), 3)
        # Twelve minutes down: the escalation recipients hear of it first with "Escalation: ",
        # then get every reminder.
        for channel, to in (("email", boss), ("telegram", "-100777")):
            escalated = self.reminders(channel, to)
            self.assertTrue(escalated and escalated[0][2], escalated)
            self.assertGreaterEqual(escalated[0][1] - alert_time, 12 * 60 - 60)
            self.assertFalse(any(e for _, _, e in escalated[1:]))

        # Restarted 32 minutes after the alert: the slots missed meanwhile give one reminder,
        # numbered next, and the following ones keep to the schedule.
        restart = alert_time + 32 * 60
        wrapper = self.start_at(time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(restart)))
        self.assertTrue(wait_for(lambda: self.numbered(ops, boss) >= before_restart + 2,
                                 timeout=60))
        self.set_host(HOST, "state", "U")
        recoveries = lambda: sum("Back to normal." in t for _, _, t in self.notices())
        self.assertTrue(wait_for(lambda: recoveries() >= 4, timeout=60), self.notices())
        self.stop(wrapper)
        self.assertEqual(recoveries(), 4, self.notices())
        sent = self.reminders("email", ops)
        self.assert_schedule(sent, alert_time)
        after = [(n, t) for n, t, _ in sent if t >= restart]
        self.assertEqual(after[0][0], before_restart + 1)
        self.assertGreaterEqual((after[0][1] - alert_time) // 300, 6)
        for channel, to in (("email", boss), ("telegram", "-100777")):
            numbers = [n for n, t, e in self.reminders(channel, to) if t >= restart]
            self.assertEqual(numbers, [n for n, _ in after])

        # The recovery says how long the outage lasted, to the escalation recipients too; no
        # reminder after it.
        back = [(ch, to, t) for ch, to, t in self.notices() if "Back to normal." in t]
        self.assertEqual(sorted((ch, to) for ch, to, _ in back),
                         [("email", boss), ("email", ops), ("telegram", "-100777"),
                          ("telegram", "42")])
        recovered = epoch(re.search(r"\d{4}\S+ \S+", back[0][2])[0])
        down = (recovered - state["state_since"]) // 60
        hours = f"{down // 60} h " if down >= 60 else ""
        for _, _, text in back:
            self.assertRegex(text, rf"^Back to normal\.\S+ \S+ Ping OK {re.escape(HOST)} "
                                   rf"received=1/1 \(down {hours}{down % 60} min\)$")
        self.assertLess(max(t for _, t, _ in sent), recovered)
        state = self.read_state()
        self.assertFalse(any(k in state for k in ("alert_time", "reminders", "escalated")))

    def assert_schedule(self, sent, alert_time):
        """Reminders numbered 1, 2, ... in order, each in a five-minute slot of its own of the
        alert's schedule, none before its time."""
        self.assertEqual([n for n, _, _ in sent], list(range(1, len(sent) + 1)))
        slots = [(t - alert_time) // 300 for _, t, _ in sent]
        self.assertEqual(slots, sorted(set(slots)), slots)
        self.assertTrue(all(slot >= n for slot, (n, _, _) in zip(slots, sent)), slots)

    def read_state(self):
        [host] = json.loads(self.read("hostvigil_state.json"))["hosts"]
        return host


class CheckKeys(WorkDir):
    def check(self, monitor, alert):
        self.write("hostvigil_host.txt", monitor)
        self.write("hostvigil_email.txt", alert)
        return self.run_hv("-check")

    def test_ranges_addresses_and_what_escalation_needs(self):
        monitor_bad = MONITOR_OK + 'remind_minutes : "10081"\n'
        cases = [
            # (monitor, alert, monitor lines, alert lines)
            (MONITOR_OK + 'remind_minutes : "0"\n',
             ALERT_OK + 'remind_minutes : "10080"\nescalate_minutes : "30"\n'
                        'escalate_to : "a@example.com, b@example.com"\n', [], []),
            (monitor_bad, ALERT_OK, ["Line 8: remind_minutes must be 0-10080\n"], []),
            (MONITOR_OK, ALERT_OK + 'remind_minutes : "-1"\nescalate_minutes : "many"\n', [],
             ["Line 5: remind_minutes must be 0-10080\n",
              "Line 6: escalate_minutes must be 0-10080\n"]),
            (MONITOR_OK, ALERT_OK + 'escalate_minutes : "30"\n', [],
             ["Line 5: escalate_minutes needs escalate_to or escalate_chat_id\n"]),
            (MONITOR_OK, ALERT_OK + 'escalate_minutes : "0"\n', [], []),
            (MONITOR_OK, ALERT_OK + 'escalate_minutes : "5"\nescalate_to : "a@example.com,,x"\n',
             [], ["Line 6: escalate_to must be e-mail addresses separated by commas\n"]),
            (MONITOR_OK, ALERT_OK + 'escalate_minutes : "5"\nescalate_chat_id : "-100777"\n', [],
             ["escalate_chat_id needs a Telegram token\n"]),
            (MONITOR_OK, ALERT_OK + 'token : "1:x"\nchat_id : "42"\nescalate_minutes : "5"\n'
                                    'escalate_chat_id : "-100777"\n', [], []),
        ]
        for monitor, alert, monitor_lines, alert_lines in cases:
            with self.subTest(alert=alert[len(ALERT_OK):], monitor=monitor[len(MONITOR_OK):]):
                rc, out = self.check(monitor, alert)
                self.assertEqual(out, report(monitor_lines, not monitor_lines, alert_lines,
                                             not alert_lines))
                self.assertEqual(rc, 0 if not (monitor_lines or alert_lines) else 1)

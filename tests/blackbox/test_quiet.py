"""Quiet hours of a running monitor at a faked local time (Debian's faketime, zone UTC): the
quiet channel holds the alert and sends one digest when its quiet hours end, the others send
at once. The fake ping of the monitor tests; the recording curl."""

import datetime
import os
import re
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
        self.assertEqual(subject, "hostvigil: quiet hours 22:00-07:00: 1 down, 1 still down")
        lines = body.removesuffix("\n").split("\n")
        self.assertEqual(len(lines), 1, body)
        self.assertRegex(lines[0], rf"^{STAMP} Ping Timeout\.\.\. 127\.0\.0\.1 received=0/1 "
                                   r"count 2/2 \(still down\)$")
        self.assertEqual(lines[0], sends[2][1] + " (still down)",
                         "the digest carries the alert's own text")
        log = "\n".join(self.log_lines())
        self.assertIn("Mail quiet hours digest (1 notice) sent", log)

    def test_a_night_digest_marks_what_is_still_down_and_a_long_outage_breaks_through(self):
        # 06:53 to 07:00 at ten times the speed: 42 s, rounds of one real second. Mail and
        # Teams keep quiet, Telegram does not.
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS + 'email_quiet_hours : "22:00-07:00"\n'
                   'teams_quiet_hours : "22:00-07:00"\nquiet_override_minutes : "3"\n')
        hosts = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
        self.write("hostvigil_host.txt", monitor_config(hosts))
        # .1 is down all along and breaks through at 06:56; .2 is down for three checks and
        # back; .3 goes down at 06:57:30 and is still down, not yet for 3 min, at 07:00.
        self.set_host("127.0.0.1", "state", "D")
        self.set_host("127.0.0.2", "sched", "UUDDDU")
        wrapper = self.start_clock_at("2026-06-07 06:53:00", "UTC", 10)
        flip = datetime.datetime(2026, 6, 7, 6, 57, 30, tzinfo=datetime.timezone.utc).timestamp()
        self.assertTrue(wait_for(lambda: any(t >= flip for _, _, _, t in self.ping_log()),
                                 timeout=60), self.ping_log()[-3:])
        self.set_host("127.0.0.3", "state", "D")
        digests = lambda: [s for s in self.sends() if s[1].startswith("hostvigil: quiet hours")]
        self.assertTrue(wait_for(lambda: len(digests()) == 2, timeout=60),
                        (self.sends(), self.log_lines()))
        os.kill(self.read_pid(), signal.SIGTERM)
        wrapper.communicate(timeout=30)
        sends = self.sends()

        def of(channel):
            return [s for s in sends if s[0] == channel]

        # Telegram sent each alert and recovery as it came.
        chat = [text for _, text in of("telegram")]
        self.assertEqual(len(chat), 4, chat)
        self.assertEqual([re.search(r"127\.0\.0\.\d", t).group() for t in chat],
                         ["127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.3"], chat)
        alert_1, alert_2, back_2, alert_3 = chat
        # Mail and Teams: the alert of the long outage alone before 07:00, then the digest.
        broke = [line for line in self.log_lines()
                 if line.endswith("127.0.0.1 has been down for 3 min: its alert breaks through "
                                  "the quiet hours")]
        self.assertEqual(len(broke), 1, self.log_lines())
        self.assertLess(broke[0][:19], "2026-06-07 07:00:00")
        mail, teams = of("email"), of("teams")
        self.assertEqual([s[1] for s in mail[:1] + teams[:1]], [alert_1, alert_1])
        self.assertEqual(len(mail), 2, mail)
        self.assertEqual(len(teams), 2, teams)
        # The outage that ended is listed as it was; the one still open is marked.
        self.assertEqual(mail[1][1],
                         "hostvigil: quiet hours 22:00-07:00: 2 down, 1 back, 1 still down")
        self.assertEqual(mail[1][2], f"{alert_2}\n{back_2}\n{alert_3} (still down)\n")
        # Teams carries no recoveries: still, .2's alert is not marked.
        self.assertEqual(teams[1][1], "hostvigil: quiet hours 22:00-07:00: 2 down, 1 still down"
                                      f"\n\n{alert_2}\n\n{alert_3} (still down)")

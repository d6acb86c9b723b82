"""Connection quality, confirmations and flapping: hosts on scripted ping schedules, each with
its own rules, and the notices every channel gets; a host without the rules keeps today's
verdicts on the same kind of schedule."""
import json
import re

from prometheus_client.parser import text_string_to_metric_families

from harness import wait_for
from test_monitor import ALERTS, STAMP, MonitorCase

QUALITY = 'loss_percent : "40"\nrtt_ms : "500"\ndegradecount : "2"\n'

# (schedule, the host's own keys, the notices owed in order). U answers every echo request,
# D none, L half of them, S every one after 900 ms. Four echo requests per check.
HOSTS = {
    # Never two failures in a row: no alert without a window.
    "127.0.0.1": ("DUDUDUUUUUUU", "", []),
    # Three failures among the last five checks.
    "127.0.0.2": ("DUDUDUUUUUUU", 'alertwindow : "5"\nalertcount : "3"\n',
                  ["alert", "recovery"]),
    # After a recovery the window starts again: one more failure is no new alert.
    "127.0.0.7": ("DDDUDUUUUUUU", 'alertwindow : "5"\nalertcount : "3"\n',
                  ["alert", "recovery"]),
    # Three good checks in a row before the recovery; a failure starts the count again.
    "127.0.0.3": ("DDUUDUUUUUUU", 'recovercount : "3"\n', ["alert", "recovery"]),
    # Half the pings lost twice in a row, then back under three quarters of 40 %.
    "127.0.0.4": ("ULLLUUUUUUUU", QUALITY, ["degraded", "quality"]),
    # Slow twice in a row.
    "127.0.0.5": ("USSUUUUUUUUU", QUALITY, ["degraded", "quality"]),
    # Alert and recovery, an alert, then flapping from the fifth check: the alert stays out
    # until the state changes of the last 21 checks weigh 5 % or less, at the 26th check.
    "127.0.0.6": ("UDUDUD" + "U" * 24, 'alertcount : "1"\nflap_detection : "yes"\n',
                  ["alert", "recovery", "alert", "flapping", "flapping", "recovery"]),
}


def kind_of(text):
    for kind, pattern in (("alert", rf"^{STAMP} Ping Timeout\.\.\. "),
                          ("recovery", rf"^Back to normal\.{STAMP} Ping OK "),
                          ("degraded", rf"^{STAMP} Degraded: \S+ loses \d+% of pings, round trip"),
                          ("quality", rf"^{STAMP} Quality back to normal: \S+ loses 0% of pings"),
                          ("flapping", rf"^{STAMP} Flapping( ended)?: ")):
        if re.match(pattern, text):
            return kind
    return text


class Quality(MonitorCase):
    def test_every_rule_gives_its_notices_once_on_each_channel(self):
        lines = ['interval : "1"', 'fast_retry_interval : "1"', 'pingcount : "4"',
                 'workers : "7"', 'metrics_file : "hostvigil.prom"']
        for host, (_, keys, _) in HOSTS.items():
            lines += [f'host : "{host}"', 'timeoutsec : "1"', 'alertcount : "2"',
                      'tcpfallback : "no"']
            self.set_host(host, "sched", HOSTS[host][0])
        text = "\n".join(lines) + "\n"
        for host, (_, keys, _) in HOSTS.items():
            text = text.replace(f'host : "{host}"\ntimeoutsec : "1"\nalertcount : "2"\n',
                                f'host : "{host}"\ntimeoutsec : "1"\nalertcount : "2"\n{keys}')
        self.write("hostvigil_host.txt", text)
        self.write("hostvigil_email.txt", ALERTS)
        self.fake_curl()
        child = self.start_monitor()
        self.assertTrue(wait_for(lambda: all(self.checks_of(h) >= len(s) + 1
                                             for h, (s, _, _) in HOSTS.items()),
                                 timeout=180), self.ping_log()[-5:])
        rc, out = self.stop_child(child)
        self.assertEqual(rc, 0, out)

        got = {h: {"email": [], "telegram": [], "teams": []} for h in HOSTS}
        for send in self.sends():
            host = re.search(r"127\.0\.0\.\d+\b", send[1]).group(0)
            got[host][send[0]].append(send[1])
        for host, (_, _, owed) in HOSTS.items():
            with self.subTest(host=host):
                email = got[host]["email"]
                self.assertEqual([kind_of(t) for t in email], owed, email)
                self.assertEqual(got[host]["telegram"], email)
                # Teams: what needs attention, never the all-clear.
                self.assertEqual(got[host]["teams"],
                                 [t for t in email if kind_of(t) in ("alert", "degraded",
                                                                     "flapping")])

        # What the console and the notices said on the way.
        self.assertIn("Ping Timeout... 127.0.0.2 received=0/4 count 3/3 in last 5", out)
        self.assertIn("Ping OK 127.0.0.3 received=4/4 (recovering 2/3)", out)
        flapping = [t for t in got["127.0.0.6"]["email"] if kind_of(t) == "flapping"]
        self.assertRegex(flapping[0], r"Flapping: 127\.0\.0\.6 changed state 4 times in the "
                                      r"last 21 checks \(24% state change\); alerts and "
                                      r"recoveries wait until it settles$")
        self.assertRegex(flapping[1], r"Flapping ended: 127\.0\.0\.6 is up \(4% state change\)$")
        degraded = [t for t in got["127.0.0.5"]["email"] if kind_of(t) == "degraded"]
        self.assertRegex(degraded[0], r"Degraded: 127\.0\.0\.5 loses 0% of pings, round trip "
                                      r"median 900\.0 ms, max 900\.0 ms$")

        # The last checks' figures, read back by a real parser and from the state file: only
        # the hosts whose quality is judged have them.
        samples = {}
        for family in text_string_to_metric_families(self.read("hostvigil.prom")):
            for sample in family.samples:
                key = (sample.name, sample.labels.get("host"), sample.labels.get("quantile"))
                samples[key] = sample.value
        self.assertEqual(samples[("hostvigil_host_loss_ratio", "127.0.0.4", None)], 0)
        self.assertEqual(samples[("hostvigil_host_degraded", "127.0.0.5", None)], 0)
        self.assertAlmostEqual(samples[("hostvigil_host_ping_rtt_seconds", "127.0.0.5", "0.5")],
                               0.00005)
        self.assertGreater(samples[("hostvigil_host_ping_rtt_seconds_count", "127.0.0.5", None)],
                           40)
        self.assertEqual(samples[("hostvigil_host_flapping", "127.0.0.6", None)], 0)
        self.assertNotIn(("hostvigil_host_loss_ratio", "127.0.0.1", None), samples)
        hosts = {h["host"]: h for h in json.loads(self.read("hostvigil_state.json"))["hosts"]}
        self.assertEqual(hosts["127.0.0.4"]["loss_percent"], 0)
        self.assertEqual(hosts["127.0.0.5"]["recent_rtt_us"][:4], [50, 900000, 900000, 50])
        self.assertNotIn("loss_percent", hosts["127.0.0.1"])

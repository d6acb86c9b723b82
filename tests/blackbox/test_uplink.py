"""The monitor's own link: while most uplinks do not answer, failing hosts raise no alert; when
the link returns, one notice per channel says how long it was away and which hosts were down
before it went and still are. The fake ping answers per address from a state file; a fake curl
records every send."""

import json

from harness import wait_for
from test_monitor import ALERTS, STAMP, MonitorCase, monitor_config

HOSTS = ["127.0.0.2", "127.0.0.3"]
UPLINKS = ["127.0.0.11", "127.0.0.12", "127.0.0.13"]


class OwnLink(MonitorCase):
    def state_file(self):
        return json.loads(self.read("hostvigil_state.json"))

    def offline_sends(self):
        return [s for s in self.sends() if "hostvigil was offline" in s[1]]

    def wait_checks(self, host, more):
        target = self.checks_of(host) + more
        self.assertTrue(wait_for(lambda: self.checks_of(host) >= target, timeout=30))

    def test_outage_holds_alerts_and_its_end_sends_one_notice_per_channel(self):
        self.fake_curl()
        extra = "".join(f'uplink : "{u}"\n' for u in UPLINKS)
        self.write("hostvigil_host.txt", monitor_config(HOSTS, alertcount=3, extra=extra))
        self.write("hostvigil_email.txt", ALERTS)
        self.set_host("127.0.0.3", "state", "D")
        child = self.start_monitor()
        self.wait_checks("127.0.0.3", 1)  # host 3 is down before the link goes

        # Two of three uplinks stop answering; once a round has seen that, every host fails.
        for u in UPLINKS[:2]:
            self.set_host(u, "state", "D")
        self.wait_checks(UPLINKS[0], 2)
        self.set_host("127.0.0.2", "state", "D")
        self.wait_checks("127.0.0.2", 4)
        self.assertEqual(self.curl_calls(), [], "no alert while offline")
        self.assertNotEqual(self.state_file()["offline_since"], 0)
        rc, out = self.run_hv("-summary")
        self.assertEqual(rc, 0)
        self.assertRegex(out, rf"Uplinks: 127.0.0.11, 127.0.0.12, 127.0.0.13\n"
                              rf"Monitor offline since {STAMP} ")

        # The link returns, host 2 answers again, host 3 is still down.
        self.set_host("127.0.0.2", "state", "U")
        for u in UPLINKS[:2]:
            self.set_host(u, "state", "U")
        self.assertTrue(wait_for(lambda: len(self.offline_sends()) >= 3, timeout=30),
                        self.sends())
        self.wait_checks(UPLINKS[0], 2)  # later rounds add no second notice
        rc, out = self.stop_child(child)
        self.assertEqual(rc, 0, out)

        sends = sorted(self.offline_sends())
        self.assertEqual([s[0] for s in sends], ["email", "teams", "telegram"], sends)
        head = rf"hostvigil was offline from ({STAMP}) to ({STAMP}) \(0 min\)"
        listed = head + r"\nStill down from before: 127\.0\.0\.3"
        self.assertRegex(sends[0][1], "^" + head + "$")
        self.assertRegex(sends[0][2], "^" + listed + "$")
        for channel, text in sends[1:]:
            self.assertRegex(text, "^" + listed + "$", channel)
        self.assertEqual(self.state_file()["offline_since"], 0)
        log = "\n".join(self.log_lines())
        self.assertEqual(log.count("Monitor offline: uplink 127.0.0.11, 127.0.0.12 not answering"),
                         1, log)
        self.assertRegex(out, r"Uplinks: 127\.0\.0\.11, 127\.0\.0\.12, 127\.0\.0\.13\n")

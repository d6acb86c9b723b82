"""Reading the configuration again without a restart: -reload and SIGHUP. Real curl to a local
SMTP server; a fake ping whose answer per host is a file and which records every check."""

import json
import os
import re
import signal
import unittest

import servers
from harness import WorkDir, wait_for

LOGIN, PASSWORD = "monitor@example.com", "s3cret"


class ReloadCase(WorkDir):
    def setUp(self):
        super().setUp()
        self.smtp, _ = servers.local_channels(self, {LOGIN: PASSWORD}, webhook=False)
        self.down_dir = os.path.join(self.dir, "down")
        os.mkdir(self.down_dir)
        self.checks_file = os.path.join(self.dir, "checks")
        self.fake_program("ping", f"""for h; do :; done
echo "$h" >> "{self.checks_file}"
if [ -e "{self.down_dir}/$h" ]; then
    echo "1 packets transmitted, 0 received, 100% packet loss"; exit 1
fi
echo "64 bytes from $h: icmp_seq=1 ttl=64 time=0.050 ms"
""")
        self.write("hostvigil_email.txt",
                   f'server : "{self.smtp.url}"\nemail : "{LOGIN}"\n'
                   f'password : "{PASSWORD}"\nto : "ops@example.com"\n')

    def configure(self, hosts, interval=1, workers="2"):
        lines = [f'interval : "{interval}"', 'fast_retry_interval : "1"', 'pingcount : "1"',
                 f'workers : "{workers}"']
        for h in hosts:
            lines += [f'host : "{h}"', 'timeoutsec : "1"', 'alertcount : "1"',
                      'tcpfallback : "no"']
        self.write("hostvigil_host.txt", "\n".join(lines) + "\n")

    def checked(self):
        try:
            with open(self.checks_file) as f:
                return f.read().split()
        except OSError:
            return []

    def checked_since(self, mark, host):
        """Waits until `host` has been checked after the first `mark` checks."""
        return wait_for(lambda: host in self.checked()[mark:], timeout=20)

    def log(self):
        return "\n".join(self.log_lines())

    def wait_log(self, text):
        return wait_for(lambda: text in self.log(), timeout=20)

    def wait_line(self, text):
        """Waits for a log line that is exactly `text` after its time stamp."""
        return wait_for(lambda: any(l.endswith(" " + text) for l in self.log_lines()),
                        timeout=20)

    def alerts_for(self, host):
        subjects = [re.search(rb"^Subject: (.*?)\r\n", m["data"], re.M).group(1).decode()
                    for m in self.smtp.received()]
        return [s for s in subjects if host in servers.decode_mail_header(s)]

    def test_reload_keeps_state_refuses_a_bad_file_and_answers_sighup(self):
        open(os.path.join(self.down_dir, "127.0.0.2"), "w").close()
        self.configure(["127.0.0.2", "127.0.0.3", "127.0.0.4"])
        child = self.start_hv("-s")
        self.assertTrue(self.wait_log("Mail alert for 127.0.0.2 sent"), self.log())

        # One host added, one removed, the interval changed: the alerted host keeps its alert.
        self.configure(["127.0.0.2", "127.0.0.3", "127.0.0.5"], interval=2)
        rc, out = self.run_hv("-reload")
        self.assertEqual(rc, 0, out)
        self.assertIn("asked to reload", out)
        line = "reload: 1 host added, 1 host removed, interval 1 -> 2"
        self.assertTrue(self.wait_line(line), self.log())
        mark = len(self.checked())
        self.assertTrue(self.checked_since(mark, "127.0.0.5"), self.checked())
        self.assertTrue(self.checked_since(mark, "127.0.0.2"))
        after = self.checked()[mark:]
        self.assertNotIn("127.0.0.4", after[after.index("127.0.0.5"):])

        # A file with an error is refused with its first finding; the hosts in force stay.
        self.configure(["127.0.0.2", "127.0.0.6"], workers="99")
        self.assertEqual(self.run_hv("-reload")[0], 0)
        self.assertTrue(self.wait_log(
            "reload refused: hostvigil_host.txt Line 4: workers must be 1-50"), self.log())
        mark = len(self.checked())
        self.assertTrue(self.checked_since(mark, "127.0.0.5"))
        self.assertNotIn("127.0.0.6", self.checked())

        # SIGHUP from anything else (a service manager) does the same as -reload.
        self.configure(["127.0.0.2", "127.0.0.3", "127.0.0.5", "127.0.0.7"], interval=2)
        os.kill(child.pid, signal.SIGHUP)
        self.assertTrue(self.wait_line("reload: 1 host added"), self.log())
        mark = len(self.checked())
        self.assertTrue(self.checked_since(mark, "127.0.0.7"), self.checked())
        self.assertTrue(self.checked_since(mark, "127.0.0.2"))

        self.assertEqual(len(self.alerts_for("127.0.0.2")), 1, self.log())
        self.assertEqual(self.log().count("Mail alert for 127.0.0.2 sent"), 1, self.log())
        self.assertEqual(self.stop_child(child)[0], 0)

    def test_reload_drops_the_notices_of_a_removed_channel(self):
        open(os.path.join(self.down_dir, "127.0.0.2"), "w").close()
        self.configure(["127.0.0.2"])
        mail = self.read("hostvigil_email.txt")
        # Nothing listens on port 1: the Teams alert waits for its next try.
        self.write("hostvigil_email.txt", mail + 'teams_webhook : "http://127.0.0.1:1/hook"\n')
        child = self.start_hv("-s")
        self.assertTrue(self.wait_log("Teams alert for 127.0.0.2 failed"), self.log())
        self.assertTrue(self.wait_log("Mail alert for 127.0.0.2 sent"), self.log())

        self.write("hostvigil_email.txt", mail)
        self.assertEqual(self.run_hv("-reload")[0], 0)
        line = "Pending teams alert for 127.0.0.2 dropped: the channel is not configured"
        self.assertTrue(self.wait_line(line), self.log())
        self.assertEqual(self.stop_child(child)[0], 0)
        self.assertEqual(self.log().count("dropped"), 1, self.log())
        self.assertNotIn("curl was not run", self.log())
        state = json.loads(self.read("hostvigil_state.json"))
        self.assertEqual([h["pending"] for h in state["hosts"]], [[]])

    def test_refused_reload_names_its_file_once(self):
        self.configure(["127.0.0.2"])
        child = self.start_hv("-s")
        self.assertTrue(wait_for(lambda: self.checked(), timeout=20))
        monitor = self.read("hostvigil_host.txt")
        for text, line in (
                (b"\xff\xfe" + monitor.encode("utf-16-le"),
                 "reload refused: hostvigil_host.txt is UTF-16 text; save it as UTF-8"),
                ((monitor + 'maintenance : "daily 0:00-24:00"\n').encode(),
                 'reload refused: hostvigil_host.txt Line 9: maintenance must look like '
                 '"Sun 02:00-04:00" (day Mon..Sun, daily or YYYY-MM-DD)')):
            with self.subTest(line=line):
                self.write("hostvigil_host.txt", text, mode="wb")
                self.assertEqual(self.run_hv("-reload")[0], 0)
                self.assertTrue(self.wait_line(line), self.log())
        self.assertEqual(self.stop_child(child)[0], 0)

    def test_reload_without_an_instance_fails(self):
        self.configure(["127.0.0.2"])
        rc, out = self.run_hv("-reload")
        self.assertEqual((rc, out), (1, "hostvigil not running\n"))


if __name__ == "__main__":
    unittest.main()

"""The shipped Prometheus pieces checked by Prometheus's own tools: the rules file and its rule
tests (promtool), the Alertmanager example (amtool), and the metrics file of a real run with a
host in every state, read by `promtool check metrics`, the linter of the exposition format.

Skipped, with the program named, where Prometheus's tools are not installed; the test command
installs them (scripts/deps.sh)."""

import os
import shutil
import subprocess
import unittest

from prometheus_client.parser import text_string_to_metric_families

from harness import wait_for
from test_monitor import ALERTS, MonitorCase

PACKAGING = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../packaging/prometheus"))
RULES = os.path.join(PACKAGING, "hostvigil.rules.yml")


def tool(name):
    """The program's path, or skips the case naming it."""
    path = shutil.which(name)
    if path is None:
        raise unittest.SkipTest(f"{name} is not installed")
    return path


def run(argv, stdin=None):
    result = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=120, cwd=PACKAGING)
    return result.returncode, result.stdout.decode("utf-8", "replace")


class ShippedFiles(MonitorCase):
    def test_rules_load_and_pass_their_tests(self):
        promtool = tool("promtool")
        for argv in ([promtool, "check", "rules", RULES],
                     [promtool, "test", "rules", "hostvigil.rules.test.yml"]):
            with self.subTest(argv=argv[1:]):
                code, out = run(argv)
                self.assertEqual(code, 0, out)
                self.assertIn("SUCCESS", out)

    def test_alertmanager_example_loads(self):
        code, out = run([tool("amtool"), "check-config", "alertmanager.example.yml"])
        self.assertEqual(code, 0, out)
        self.assertIn("SUCCESS", out)


class MetricsOfARun(MonitorCase):
    # One host per state, each reached by the fake ping's answers: up; down and still counting
    # towards a high alertcount; alerted (its alert sent through the recording curl); behind a
    # parent that is down (unreachable); snoozed; lossy with its quality judged; and a host
    # text and an instance name beyond ASCII (the checks take no such name: it fails and
    # alerts, and is exported like any other).
    HOSTS = [
        ("127.0.0.1", "U", 'alertcount : "1"\n'),
        ("127.0.0.2", "D", 'alertcount : "50"\n'),
        ("127.0.0.3", "D", 'alertcount : "1"\n'),
        ("127.0.0.4", "D", 'alertcount : "1"\nparent : "127.0.0.3"\n'),
        ("127.0.0.5", "D", 'alertcount : "1"\n'),
        ("127.0.0.6", "L", 'alertcount : "1"\nloss_percent : "20"\n'),
        ("köln-gw.example", "D", 'alertcount : "1"\n'),
    ]

    def test_a_file_with_every_state_passes_the_linter(self):
        promtool = tool("promtool")
        self.fake_curl()
        self.write("hostvigil_email.txt", ALERTS)
        text = ('interval : "1"\nfast_retry_interval : "1"\npingcount : "4"\nworkers : "7"\n'
                'instance_name : "Zürich lab"\nmetrics_file : "hostvigil.prom"\n')
        for host, state, keys in self.HOSTS:
            text += f'host : "{host}"\ntimeoutsec : "1"\ntcpfallback : "no"\n{keys}'
            self.set_host(host, "state", state)
        self.write("hostvigil_host.txt", text)
        self.assertEqual(self.run_hv("-snooze", "127.0.0.5", "1h", "cabling")[0], 0)
        child = self.start_monitor()

        want = {("hostvigil_host_state", "127.0.0.1"): 0,
                ("hostvigil_host_state", "127.0.0.2"): 1,
                ("hostvigil_host_state", "127.0.0.3"): 2,
                ("hostvigil_host_state", "127.0.0.4"): 3,
                ("hostvigil_host_muted", "127.0.0.5"): 1,
                ("hostvigil_host_degraded", "127.0.0.6"): 1,
                ("hostvigil_host_state", "köln-gw.example"): 2}

        def samples():
            if not self.exists("hostvigil.prom"):
                return {}
            found = {}
            for family in text_string_to_metric_families(self.read("hostvigil.prom")):
                for s in family.samples:
                    key = s.labels.get("host",
                                       s.labels.get("channel", "") + s.labels.get("result", ""))
                    found[(s.name, key)] = s.value
            return found

        def every_state():
            got = samples()
            return (all(got.get(k) == v for k, v in want.items())
                    and got.get(("hostvigil_notifications_total", "emailok"), 0) > 0)

        self.assertTrue(wait_for(every_state, timeout=60), samples())
        code, out = self.stop_child(child)
        self.assertEqual(code, 0, out)

        exposition = self.read("hostvigil.prom", "rb")
        self.assertIn("Zürich lab".encode(), exposition)
        code, out = run([promtool, "check", "metrics"], stdin=exposition)
        self.assertEqual(code, 0, out)
        self.assertEqual(out.strip(), "")

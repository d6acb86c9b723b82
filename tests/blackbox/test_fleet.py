"""A fleet in the real monitoring stack: three instances of the program, each in its own working
directory with the fake ping answering for its loopback hosts, write their metrics files into
one directory; node_exporter's textfile collector serves it, Prometheus scrapes it every second
and evaluates the shipped rules, and Alertmanager, with the shipped example's route and
inhibitions (timings shortened, the receiver pointed here), posts to a local recorder.

Everything listens on 127.0.0.1 on free ports and keeps its data in the test's temporary
directory; every process is stopped by its own id, failed test or not. Skipped, naming what is
missing, where Prometheus, node_exporter or Alertmanager are not installed; the test command
installs them (scripts/deps.sh)."""

import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from harness import BIN, wait_for
from test_monitor import FAKE_PING

PACKAGING = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../packaging/prometheus"))
PROGRAMS = {"prometheus": "prometheus", "node_exporter": "prometheus-node-exporter",
            "alertmanager": "prometheus-alertmanager"}
# Instance names as the stations' labels; one beyond ASCII.
STATIONS = ["berlin", "hamburg", "köln"]
HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as response:
            return response.read().decode()
    except OSError:
        return None


class Recorder(http.server.ThreadingHTTPServer):
    """Alertmanager's webhook receiver: keeps every alert of every post as
    (status, alertname, station, host or None, receiver path)."""

    def __init__(self):
        self.alerts = []
        self.lock = threading.Lock()
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                payload = json.loads(body)
                with recorder.lock:
                    for alert in payload["alerts"]:
                        labels = alert["labels"]
                        recorder.alerts.append((alert["status"], labels["alertname"],
                                                labels.get("station"), labels.get("host"),
                                                self.path))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)

    def got(self, status, alertname, station, host=None):
        with self.lock:
            return [a for a in self.alerts
                    if a[:3] == (status, alertname, station) and (host is None or a[3] == host)]

    def seen(self):
        with self.lock:
            return list(self.alerts)


class Fleet(unittest.TestCase):
    def setUp(self):
        missing = [p for p in PROGRAMS.values() if shutil.which(p) is None]
        if missing:
            self.skipTest("not installed: " + ", ".join(missing))
        self.dir = tempfile.mkdtemp(prefix="hv-fleet-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.textfiles = self.mkdir("textfile")
        bin_dir = self.mkdir("fakebin")
        with open(os.path.join(bin_dir, "ping"), "w") as f:
            f.write("#!/bin/sh\n" + FAKE_PING)
        os.chmod(os.path.join(bin_dir, "ping"), 0o755)
        self.path_env = bin_dir + os.pathsep + os.environ.get("PATH", "")
        self.instances = {}

    def mkdir(self, *names):
        path = os.path.join(self.dir, *names)
        os.makedirs(path)
        return path

    def spawn(self, name, argv, cwd=None, env=None):
        """Starts a program with its output in a file of the test directory; stopped by its
        id at the end."""
        log = open(os.path.join(self.dir, name + ".log"), "ab")
        self.addCleanup(log.close)
        child = subprocess.Popen(argv, cwd=cwd or self.dir, env=env, stdout=log,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, child)
        return child

    @staticmethod
    def stop(child):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(timeout=20)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def log_of(self, name):
        try:
            with open(os.path.join(self.dir, name + ".log"), "rb") as f:
                return f.read()[-3000:].decode("utf-8", "replace")
        except OSError:
            return ""

    # The instances.
    def start_instance(self, station):
        work = os.path.join(self.dir, station)
        if station not in self.instances:
            os.makedirs(os.path.join(work, "ping"))
            lines = ['interval : "2"', 'fast_retry_interval : "2"', 'pingcount : "1"',
                     'workers : "3"', f'instance_name : "{station}"',
                     f'metrics_file : "{os.path.join(self.textfiles, station + ".prom")}"']
            for host in HOSTS:
                lines += [f'host : "{host}"', 'timeoutsec : "1"', 'alertcount : "2"',
                          'tcpfallback : "no"']
            with open(os.path.join(work, "hostvigil_host.txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
        env = dict(os.environ, PATH=self.path_env, TZ="UTC",
                   HV_PING_DIR=os.path.join(work, "ping"))
        self.instances[station] = self.spawn(station, [BIN], cwd=work, env=env)

    def set_host(self, station, host, state):
        with open(os.path.join(self.dir, station, "ping", f"state.{host}"), "w") as f:
            f.write(state)

    # The stack.
    def start_stack(self):
        self.recorder = Recorder()
        threading.Thread(target=self.recorder.serve_forever, daemon=True).start()
        self.addCleanup(self.recorder.server_close)
        self.addCleanup(self.recorder.shutdown)
        receiver = f"http://127.0.0.1:{self.recorder.server_address[1]}"

        exporter = f"127.0.0.1:{free_port()}"
        self.spawn("node_exporter", [
            shutil.which(PROGRAMS["node_exporter"]), "--collector.disable-defaults",
            "--collector.textfile", f"--collector.textfile.directory={self.textfiles}",
            f"--web.listen-address={exporter}"])

        # The shipped route with its waits cut to a second and its receivers here.
        with open(os.path.join(PACKAGING, "alertmanager.example.yml")) as f:
            config = f.read()
        for old, new in (("group_wait: 30s", "group_wait: 1s"),
                         ("group_wait: 10s", "group_wait: 1s"),
                         ("group_interval: 5m", "group_interval: 1s"),
                         ("http://127.0.0.1:5001", receiver)):
            self.assertIn(old, config)
            config = config.replace(old, new)
        alertmanager = f"127.0.0.1:{free_port()}"
        am_config = os.path.join(self.dir, "alertmanager.yml")
        with open(am_config, "w") as f:
            f.write(config)
        self.spawn("alertmanager", [
            shutil.which(PROGRAMS["alertmanager"]), f"--config.file={am_config}",
            f"--storage.path={self.mkdir('alertmanager-data')}",
            f"--web.listen-address={alertmanager}", "--cluster.listen-address="])

        self.prometheus = f"127.0.0.1:{free_port()}"
        prom_config = os.path.join(self.dir, "prometheus.yml")
        with open(prom_config, "w") as f:
            json.dump({
                "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                "rule_files": [os.path.join(PACKAGING, "hostvigil.rules.yml")],
                "alerting": {"alertmanagers": [{"static_configs": [{"targets": [alertmanager]}]}]},
                "scrape_configs": [{"job_name": "hostvigil",
                                    "static_configs": [{"targets": [exporter]}]}],
            }, f)  # JSON is YAML
        self.spawn("prometheus", [
            shutil.which(PROGRAMS["prometheus"]), f"--config.file={prom_config}",
            f"--storage.tsdb.path={self.mkdir('prometheus-data')}",
            f"--web.listen-address={self.prometheus}", "--rules.alert.resend-delay=1s"])

        for name, url in (("node_exporter", f"http://{exporter}/metrics"),
                          ("alertmanager", f"http://{alertmanager}/-/ready"),
                          ("prometheus", f"http://{self.prometheus}/-/ready")):
            self.assertTrue(wait_for(lambda: get(url) is not None, timeout=60),
                            f"{name} did not come up:\n{self.log_of(name)}")

    def query(self, expr):
        """{station: value} of an instant query."""
        body = get(f"http://{self.prometheus}/api/v1/query?" +
                   urllib.parse.urlencode({"query": expr}))
        if body is None:
            return {}
        return {r["metric"].get("station"): float(r["value"][1])
                for r in json.loads(body)["data"]["result"]}

    def wait_alert(self, status, alertname, station, host=None, timeout=60):
        found = wait_for(lambda: self.recorder.got(status, alertname, station, host),
                         timeout=timeout, interval=0.2)
        self.assertTrue(found, f"no {status} {alertname} for {station} {host or ''}; "
                               f"received: {self.recorder.seen()}\n"
                               f"prometheus:\n{self.log_of('prometheus')[-1500:]}")
        return found

    def test_host_down_and_silent_instance_reach_alertmanager_and_resolve(self):
        started = time.monotonic()
        self.start_stack()
        for station in STATIONS:
            self.start_instance(station)
        every = {s: float(len(HOSTS)) for s in STATIONS}
        up = "count by (station) (hostvigil_host_state == 0)"
        self.assertTrue(wait_for(lambda: self.query(up) == every, timeout=60, interval=0.5),
                        self.query("hostvigil_host_state"))

        # A host of köln fails: hostvigil alerts on its second failed check, and so, from its
        # state, does Prometheus. The receiver gets both labels, the station's beyond ASCII.
        self.set_host("köln", "127.0.0.2", "D")
        self.wait_alert("firing", "HostvigilHostDown", "köln", "127.0.0.2")
        with open(os.path.join(self.textfiles, "köln.prom")) as f:
            self.assertRegex(f.read(), r'hostvigil_host_alert_active\{station="köln",'
                                       r'host="127\.0\.0\.2"\} 1\n')

        # hamburg dies without a word: its file stays, its last round grows old.
        hamburg = self.instances["hamburg"]
        hamburg.send_signal(signal.SIGKILL)
        hamburg.wait()
        silent = self.wait_alert("firing", "HostvigilInstanceSilent", "hamburg")
        self.assertEqual(silent[0][4], "/hostvigil-pager", "the route for a silent instance")

        # Back: the host answers, hamburg starts again over its stale files.
        self.set_host("köln", "127.0.0.2", "U")
        self.start_instance("hamburg")
        self.wait_alert("resolved", "HostvigilHostDown", "köln", "127.0.0.2")
        self.wait_alert("resolved", "HostvigilInstanceSilent", "hamburg")

        # Nothing about berlin, which ran throughout with every host up; no host of the
        # other instances was ever alerted.
        seen = self.recorder.seen()
        self.assertEqual([a for a in seen if a[2] == "berlin"], [], seen)
        self.assertEqual({(a[1], a[2], a[3]) for a in seen},
                         {("HostvigilHostDown", "köln", "127.0.0.2"),
                          ("HostvigilInstanceSilent", "hamburg", None)}, seen)
        print(f"\nfleet scenario: {time.monotonic() - started:.1f} s", flush=True)


if __name__ == "__main__":
    unittest.main()

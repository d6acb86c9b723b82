"""Started by test_probe_netns.py inside a private network and mount namespace: nftables rules
play firewalls on loopback addresses, and /etc/resolv.conf names a local DNS server that reads
every query and never answers.

    127.0.0.2  echo dropped; 443 and 80 rejected "administratively prohibited"; 22 listens
    127.0.0.3  echo dropped; 443 and 22 dropped; 80 refused
    127.0.0.4  everything dropped
    127.0.0.5  every echo request sent twice, so each is answered twice
    127.0.0.6  echo dropped; every TCP port rejected "administratively prohibited"
    127.0.0.7  echo rejected "administratively prohibited"
"""

import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BIN, WorkDir, wait_for

BUILD_DIR = os.environ.get("HOSTVIGIL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
PROBE_TESTS = os.path.abspath(os.path.join(BUILD_DIR, "src/probe/probe_tests"))

RULES = """
table ip hostvigil_test {
    chain input {
        type filter hook input priority 0;
        ip daddr 127.0.0.2 icmp type echo-request drop
        ip daddr 127.0.0.2 tcp dport { 443, 80 } reject with icmp type admin-prohibited
        ip daddr 127.0.0.3 icmp type echo-request drop
        ip daddr 127.0.0.3 tcp dport { 443, 22 } drop
        ip daddr 127.0.0.4 drop
        ip daddr 127.0.0.6 icmp type echo-request drop
        ip daddr 127.0.0.6 meta l4proto tcp reject with icmp type admin-prohibited
        ip daddr 127.0.0.7 icmp type echo-request reject with icmp type admin-prohibited
    }
    chain output {
        type filter hook output priority 0;
        ip daddr 127.0.0.5 icmp type echo-request dup to 127.0.0.5
    }
}
"""

# One attempt of one second per query: ping's own look-up of a name fails after about a
# second. The fallback's look-up is bounded by the host's timeoutsec whatever this says.
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"
NSSWITCH_CONF = "hosts: files dns\n"

_kept = []


def _bind_over(target, text):
    fd, path = tempfile.mkstemp(prefix="hv-netns-")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    _kept.append(path)
    subprocess.run(["mount", "--bind", path, target], check=True)


def _silent_dns():
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 53))
    _kept.append(dns)

    def swallow():
        while True:
            dns.recvfrom(4096)

    threading.Thread(target=swallow, daemon=True).start()


def setUpModule():
    if os.environ.get("HV_IN_NAMESPACE") != "1":
        raise unittest.SkipTest("started by test_probe_netns.py only")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["nft", "-f", "-"], input=RULES.encode(), check=True)
    _bind_over("/etc/resolv.conf", RESOLV_CONF)
    # A name service module that asks a resolver daemon would reach outside the namespace.
    _bind_over("/etc/nsswitch.conf", NSSWITCH_CONF)
    _silent_dns()


def tearDownModule():
    for item in _kept:
        if isinstance(item, str):
            os.unlink(item)


class ProbeCases(unittest.TestCase):
    def test_probe_unit_cases(self):
        env = dict(os.environ, HV_ISOLATED_NETWORK="1")
        result = subprocess.run([PROBE_TESTS, "--gtest_filter=IsolatedNetwork.*"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = result.stdout.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, out)
        self.assertNotIn("SKIPPED", out, out)
        self.assertIn("[  PASSED  ] 5 tests", out)


class RunMode(WorkDir):
    """The monitor in run mode with the real ping; its console goes to a file that the test
    reads while it runs."""

    def start_monitor(self, hosts, alertcount=3):
        lines = ['interval : "1"', 'fast_retry_interval : "1"', 'pingcount : "1"',
                 f'workers : "{len(hosts)}"']
        for host in hosts:
            lines += [f'host : "{host}"', 'timeoutsec : "1"', f'alertcount : "{alertcount}"']
        self.write("hostvigil_host.txt", "\n".join(lines) + "\n")
        return self.start_monitor_file()

    def output(self):
        with open(self.console, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, child):
        child.send_signal(signal.SIGTERM)
        self.assertEqual(child.wait(timeout=30), 0, self.output())
        return self.output()

    def name_lines(self):
        return [line for line in self.log_lines() if "Name lookup" in line]

    def test_firewalls_silence_and_names(self):
        ssh = socket.socket()
        self.addCleanup(ssh.close)
        ssh.bind(("127.0.0.2", 22))
        ssh.listen(8)
        hosts = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "nas-missing.invalid"]
        child = self.start_monitor(hosts)
        lines = ["[127.0.0.2] Ping blocked but TCP reachable: 127.0.0.2\n",
                 "[127.0.0.3] Ping blocked but TCP reachable: 127.0.0.3\n",
                 "[127.0.0.4] Ping Timeout... 127.0.0.4 received=0/1 count 1/3\n",
                 "[nas-missing.invalid] Ping Timeout... nas-missing.invalid received=0/1 "
                 "count 1/3\n"]
        self.assertTrue(wait_for(lambda: all(line in self.output() for line in lines),
                                 timeout=60), self.output())
        out = self.stop(child)
        self.assertNotIn("Name lookup", out)
        self.assertEqual(len(self.name_lines()), 1, self.log_lines())
        self.assertRegex(self.name_lines()[0],
                         r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Name lookup failed for "
                         r"nas-missing.invalid$")

    def test_fallback_lookup_waits_only_timeoutsec(self):
        # ping gives no word on the name, so the fallback looks it up itself; the resolver is
        # told to wait 30 s for the silent DNS server, the host's timeoutsec is 1.
        self.fake_program("ping", 'echo "1 packets transmitted, 0 received, 100% packet loss"\n'
                                  "exit 1\n")
        self.env["RES_OPTIONS"] = "timeout:30 attempts:1"
        start = time.monotonic()
        child = self.start_monitor(["slow-dns.invalid"], alertcount=5)
        first = "[slow-dns.invalid] Ping Timeout... slow-dns.invalid received=0/1 count 1/5\n"
        self.assertTrue(wait_for(lambda: first in self.output(), timeout=60), self.output())
        self.assertLess(time.monotonic() - start, 15, "the look-up was not cut at timeoutsec")
        self.assertTrue(wait_for(lambda: "count 2/5" in self.output(), timeout=60),
                        self.output())
        self.stop(child)
        # The second check found the first one's look-up still running and skipped the fallback.
        self.assertEqual([line[20:] for line in self.name_lines()],
                         ["Name lookup failed for slow-dns.invalid",
                          "Name lookup for slow-dns.invalid still pending; TCP check skipped"],
                         self.log_lines())

    def test_lookups_that_hang_hold_one_thread_per_name(self):
        # Look-ups that outlive every check: each name keeps one running, the checks that find
        # it running skip the fallback, and the log says so once per name.
        self.fake_program("ping", 'echo "1 packets transmitted, 0 received, 100% packet loss"\n'
                                  "exit 1\n")
        self.env["RES_OPTIONS"] = "timeout:30 attempts:1"
        names = [f"hang-{n}.invalid" for n in range(1, 6)]
        child = self.start_monitor(names, alertcount=20)
        self.assertTrue(wait_for(lambda: self.output().count("count 6/20") == len(names),
                                 timeout=90), self.output())
        threads = self.thread_count(child.pid)
        self.stop(child)
        # The main thread, the senders, the console and event-log writers, a round's workers
        # and one look-up per name; every check leaving a thread behind would be one per name
        # and round.
        self.assertLessEqual(threads, 1 + 4 + 2 + 2 * len(names))
        for name in names:
            self.assertEqual([line[20:] for line in self.name_lines() if name in line],
                             [f"Name lookup failed for {name}",
                              f"Name lookup for {name} still pending; TCP check skipped"])

    def test_a_switch_down_behind_which_fifty_hosts_go_silent(self):
        # A "switch" in a namespace of its own, joined to this one by a veth pair, with fifty
        # hosts behind it: monitor 10.3.0.1 -- 10.3.0.2 switch, which answers for 10.4.0.0/24
        # as well. All answer until the switch drops every packet at once, as a dead one would.
        self.fake_curl()
        switch_ns = self.namespace()
        sh = lambda *cmd: subprocess.run(list(cmd), check=True)
        inside = lambda *cmd: sh("nsenter", "-t", str(switch_ns.pid), "-n", *cmd)
        sh("ip", "link", "add", "m1", "type", "veth", "peer", "name", "s0", "netns",
           str(switch_ns.pid))
        sh("ip", "addr", "add", "10.3.0.1/24", "dev", "m1")
        sh("ip", "link", "set", "m1", "up")
        sh("ip", "route", "add", "10.4.0.0/24", "via", "10.3.0.2")
        inside("ip", "addr", "add", "10.3.0.2/24", "dev", "s0")
        inside("ip", "link", "set", "s0", "up")
        # A prefix on the loopback device makes every address in it local.
        inside("ip", "addr", "add", "10.4.0.1/24", "dev", "lo")
        inside("ip", "link", "set", "lo", "up")
        switch = "10.3.0.2"
        behind = [f"10.4.0.{n}" for n in range(1, 51)]
        self.assertTrue(wait_for(lambda: subprocess.run(
            ["ping", "-n", "-c", "1", "-W", "1", behind[-1]],
            capture_output=True).returncode == 0, timeout=30), "no route behind the switch")
        lines = ['interval : "1"', 'fast_retry_interval : "1"', 'pingcount : "1"',
                 'workers : "50"']
        for host in behind + [switch]:
            lines += [f'host : "{host}"', 'timeoutsec : "1"', 'alertcount : "2"',
                      'tcpfallback : "no"']
            if host != switch:
                lines.append(f'parent : "{switch}"')
        self.write("hostvigil_host.txt", "\n".join(lines) + "\n")
        self.write("hostvigil_email.txt",
                   'server : "smtp://127.0.0.1:2525"\nemail : "hv@example.org"\n'
                   'password : "x"\nto : "ops@example.org"\n'
                   'teams_webhook : "https://127.0.0.1:8443/hook"\n')
        child = self.start_monitor_file()
        self.assertTrue(wait_for(lambda: "hostvigil 1.0 started" in "\n".join(self.log_lines()),
                                 timeout=30))
        rule = ("table ip hostvigil_switch {\n chain input {\n"
                "  type filter hook input priority 0;\n  drop\n }\n}\n")
        subprocess.run(["nsenter", "-t", str(switch_ns.pid), "-n", "nft", "-f", "-"],
                       input=rule.encode(), check=True)
        self.assertTrue(wait_for(lambda: any(switch in line and "alert" in line and "sent" in line
                                             for line in self.log_lines()), timeout=60),
                        self.log_lines())
        # Three more failed rounds: nothing more goes out.
        unreachable = lambda: self.output().count(
            "[10.4.0.50] Ping Timeout... 10.4.0.50 received=0/1 (unreachable: parent "
            "10.3.0.2 down)")
        self.assertTrue(wait_for(lambda: unreachable() >= 4, timeout=60), self.output())
        checks = lambda: "\n".join(self.log_lines()).count("***Alert sending")
        self.assertEqual(checks(), 1)
        inside("nft", "delete", "table", "ip", "hostvigil_switch")
        self.assertTrue(wait_for(lambda: checks() == 2, timeout=60), self.log_lines())
        child.send_signal(signal.SIGTERM)
        self.assertEqual(child.wait(timeout=30), 0)
        mails = [c for c in self.curl_calls() if any(a.startswith("smtp://") for a in c["argv"])]
        cards = [c for c in self.curl_calls()
                 if any("/hook" in a for a in [c["stdin"]] + c["argv"] + list(c["files"].values()))]
        # One alert (e-mail and Teams) naming the fifty, one recovery (e-mail only).
        self.assertEqual((len(mails), len(cards)), (2, 1), self.log_lines())
        alert = next(line for line in self.log_lines() if "***Alert sending" in line)
        self.assertIn("50 hosts behind it are unreachable: 10.4.0.1, 10.4.0.2, ", alert)
        self.assertIn(" and 30 more", alert)

    def test_a_link_that_loses_four_pings_in_ten(self):
        # Real ping, ten echo requests a check; a rule drops each request to 127.0.4.1 with a
        # chance of 4 in 10. Losing 20 % or more is degraded at once: a check of such a link
        # does so 95 times in 100, so the verdict comes within a few checks.
        self.fake_curl()
        host = "127.0.4.1"
        self.write("hostvigil_host.txt",
                   'interval : "1"\nfast_retry_interval : "1"\npingcount : "10"\n'
                   'loss_percent : "20"\ndegradecount : "1"\n'
                   f'host : "{host}"\ntimeoutsec : "1"\nalertcount : "3"\ntcpfallback : "no"\n')
        self.write("hostvigil_email.txt",
                   'server : "smtp://127.0.0.1:2525"\nemail : "hv@example.org"\n'
                   'password : "x"\nto : "ops@example.org"\n')
        rule = ("table ip hostvigil_lossy {\n chain output {\n"
                "  type filter hook output priority 0;\n"
                f"  ip daddr {host} icmp type echo-request numgen random mod 10 < 4 drop\n"
                " }\n}\n")
        subprocess.run(["nft", "-f", "-"], input=rule.encode(), check=True)
        self.addCleanup(subprocess.run, ["nft", "delete", "table", "ip", "hostvigil_lossy"])
        child = self.start_monitor_file()
        sending = lambda: [line for line in self.log_lines() if "***Alert sending" in line]
        self.assertTrue(wait_for(lambda: len(sending()) >= 1, timeout=120), self.output())
        self.assertRegex(sending()[0], rf"Degraded: {host} loses ([2-9]\d|100)% of pings")
        subprocess.run(["nft", "delete", "table", "ip", "hostvigil_lossy"], check=True)
        self.assertTrue(wait_for(lambda: len(sending()) >= 2, timeout=60), self.output())
        self.assertRegex(sending()[1], rf"Quality back to normal: {host} loses 0% of pings")
        out = self.stop(child)
        # Degraded is not down: never an alert, whatever the loss.
        self.assertNotIn("Ping Timeout", "\n".join(line for line in self.log_lines()
                                                    if "***Alert sending" in line), out)
        self.assertEqual(len(sending()), 2, self.log_lines())

    def test_trace_names_the_router_before_a_silent_host(self):
        # This namespace is the monitor's; two more hold a router and a host behind it:
        # monitor 10.1.0.1 -- 10.1.0.2 router 10.2.0.1 -- 10.2.0.2 host. The host answers,
        # then drops everything, so the real tracepath behind the alert finds the router as
        # the last hop that answers.
        self.fake_curl()
        router, host = self.namespace(), self.namespace()
        sh = lambda *cmd: subprocess.run(list(cmd), check=True)
        inside = lambda ns, *cmd: sh("nsenter", "-t", str(ns.pid), "-n", *cmd)
        sh("ip", "link", "add", "m0", "type", "veth", "peer", "name", "r0", "netns", str(router.pid))
        inside(router, "ip", "link", "add", "r1", "type", "veth", "peer", "name", "h0", "netns",
               str(host.pid))
        sh("ip", "addr", "add", "10.1.0.1/24", "dev", "m0")
        sh("ip", "link", "set", "m0", "up")
        sh("ip", "route", "add", "10.2.0.0/24", "via", "10.1.0.2")
        inside(router, "ip", "addr", "add", "10.1.0.2/24", "dev", "r0")
        inside(router, "ip", "addr", "add", "10.2.0.1/24", "dev", "r1")
        inside(router, "ip", "link", "set", "r0", "up")
        inside(router, "ip", "link", "set", "r1", "up")
        inside(router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1")
        inside(host, "ip", "addr", "add", "10.2.0.2/24", "dev", "h0")
        inside(host, "ip", "link", "set", "h0", "up")
        inside(host, "ip", "link", "set", "lo", "up")
        inside(host, "ip", "route", "add", "default", "via", "10.2.0.1")
        self.assertTrue(wait_for(lambda: subprocess.run(
            ["ping", "-n", "-c", "1", "-W", "1", "10.2.0.2"],
            capture_output=True).returncode == 0, timeout=30), "no route to the host")

        self.write("hostvigil_host.txt",
                   'interval : "1"\nfast_retry_interval : "1"\npingcount : "1"\n'
                   'host : "10.2.0.2"\ntimeoutsec : "1"\nalertcount : "2"\ntcpfallback : "no"\n')
        self.write("hostvigil_email.txt",
                   'server : "smtp://127.0.0.1:2525"\nemail : "hv@example.org"\n'
                   'password : "x"\nto : "ops@example.org"\ntrace : "yes"\n')
        child = self.start_monitor_file()
        self.assertTrue(wait_for(lambda: "Ping OK 10.2.0.2" in self.output(), timeout=30),
                        self.output())
        subprocess.run(
            ["nsenter", "-t", str(host.pid), "-n", "nft", "-f", "-"], check=True,
            input=b"table ip silent {\n chain input {\n  type filter hook input priority 0;\n"
                  b"  drop\n }\n}\n")
        mails = lambda: [c for c in self.curl_calls()
                         if any(a.startswith("smtp://") for a in c["argv"])]
        self.assertTrue(wait_for(lambda: len(mails()) >= 1, timeout=60), self.log_lines())
        self.stop(child)
        body = "".join(mails()[0]["files"].values())
        self.assertRegex(body, r"Path: last answering hop 1 \(10\.1\.0\.2\) of 15; hop 2 silent")

    def namespace(self):
        """A process in a network namespace of its own, ended with the test."""
        child = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        self.assertTrue(wait_for(lambda: os.readlink(f"/proc/{child.pid}/ns/net") !=
                                 os.readlink("/proc/self/ns/net"), timeout=10))
        return child

    def start_monitor_file(self):
        """Run mode on the files already written, its console going to console.txt."""
        self.console = self.path("console.txt")
        out = open(self.console, "wb")
        self.addCleanup(out.close)
        child = subprocess.Popen([BIN], cwd=self.work, env=self.env, stdout=out,
                                 stderr=subprocess.STDOUT)
        self.children.append(child)
        return child

    @staticmethod
    def thread_count(pid):
        with open(f"/proc/{pid}/status") as f:
            return int(next(line.split()[1] for line in f if line.startswith("Threads:")))


def as_user(user):
    """The command prefix that runs a program as `user` (a uid) without any capability."""
    return [] if user is None else ["setpriv", f"--reuid={user}", f"--regid={user}",
                                    "--clear-groups", "--inh-caps=-all"]


def first_round(work, host_lines, env=None, user=None):
    """Starts run mode in `work` (as `user`, a uid, when given) and returns (the process, a
    function giving its console so far)."""
    with open(os.path.join(work, "hostvigil_host.txt"), "w") as f:
        f.write(host_lines)
    console = os.path.join(work, "console.txt")
    out = open(console, "wb")
    child = subprocess.Popen(as_user(user) + [BIN], cwd=work, env=env, stdout=out,
                             stderr=subprocess.STDOUT)
    out.close()

    def read():
        with open(console, encoding="utf-8", errors="replace") as f:
            return f.read()
    return child, read


def end(child):
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


def echo_sockets(pid):
    """The kinds of ICMP socket the process holds: "datagram" and/or "raw"."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    kinds = set()
    for kind, tables in (("datagram", ("icmp", "icmp6")), ("raw", ("raw", "raw6"))):
        for table in tables:
            with open(f"/proc/{pid}/net/{table}") as f:
                if any(line.split()[9] in inodes for line in f.readlines()[1:]):
                    kinds.add(kind)
    return kinds


class EchoProbe(unittest.TestCase):
    """probe : "icmp" beside the system ping on the same hosts, at the same time."""

    # Host, the console line both probes must print (pingcount 2, tcpfallback off).
    ROWS = [
        ("127.0.0.1", "Ping OK 127.0.0.1 received=2/2"),
        ("127.0.0.4", "Ping Timeout... 127.0.0.4 received=0/2 count 1/3"),
        ("127.0.0.5", "Ping OK 127.0.0.5 received=2/2"),
        ("127.0.0.7", "Ping Timeout... 127.0.0.7 received=0/2 count 1/3"),
        ("::1", "Ping OK ::1 received=2/2"),
        ("::2", "Ping Timeout... ::2 received=0/2 count 1/3"),
    ]

    def setUp(self):
        self.dirs = []
        self.addCleanup(lambda: [subprocess.run(["rm", "-rf", d]) for d in self.dirs])

    def workdir(self):
        d = tempfile.mkdtemp(prefix="hv-echo-")
        os.chmod(d, 0o777)
        self.dirs.append(d)
        return d

    @staticmethod
    def config(probe, hosts):
        lines = ['interval : "600"', 'fast_retry_interval : "600"', 'pingcount : "2"',
                 'workers : "10"'] + ([f'probe : "{probe}"'] if probe else [])
        for host in hosts:
            lines += [f'host : "{host}"', 'timeoutsec : "1"', 'alertcount : "3"',
                      'tcpfallback : "no"']
        return "\n".join(lines) + "\n"

    def test_same_verdicts_as_ping_also_with_two_instances_at_once(self):
        hosts = [row[0] for row in self.ROWS]
        runs = {name: first_round(self.workdir(), self.config(probe, hosts))
                for name, probe in (("ping", None), ("icmp a", "icmp"), ("icmp b", "icmp"))}
        for name, (child, read) in runs.items():
            self.assertTrue(wait_for(lambda: "\nWait " in read(), timeout=60), read())
            end(child)
            for host, line in self.ROWS:
                with self.subTest(run=name, host=host):
                    self.assertIn(f"[{host}] {line}\n", read())
            self.assertNotIn("using the system ping", read())

    def check(self, probe, user):
        """-check on a one-host file with `probe`, as `user`: (exit code, output)."""
        work = self.workdir()
        with open(os.path.join(work, "hostvigil_host.txt"), "w") as f:
            f.write(self.config(probe, ["127.0.0.1"]))
        done = subprocess.run(as_user(user) + [BIN, "-check"], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, encoding="utf-8", timeout=60)
        return done.returncode, done.stdout

    def test_socket_kind_by_permission(self):
        def set_range(text):
            with open("/proc/sys/net/ipv4/ping_group_range", "w") as f:
                f.write(text)
        with open("/proc/sys/net/ipv4/ping_group_range") as f:
            saved = f.read()
        self.addCleanup(set_range, saved)
        refused = ("ICMP sockets not permitted (net.ipv4.ping_group_range excludes group 65534, "
                   "no CAP_NET_RAW); using the system ping")
        for user, group_range, kind in ((65534, "1 0", None), (65534, "0 2147483647", "datagram"),
                                        (None, "1 0", "raw")):
            with self.subTest(user=user, range=group_range):
                set_range(group_range)
                # -check notes the fall-back, and only that: same exit code and findings as
                # with the system ping.
                rc_ping, out_ping = self.check("ping", user)
                rc_icmp, out_icmp = self.check("icmp", user)
                self.assertEqual(rc_icmp, rc_ping)
                self.assertEqual(out_icmp.count(f"Info: {refused}\n"), 1 if kind is None else 0,
                                 out_icmp)
                self.assertEqual(out_icmp.replace(f"Info: {refused}\n", ""), out_ping)
                child, read = first_round(self.workdir(), self.config("icmp", ["127.0.0.1"]),
                                          user=user)
                self.assertTrue(wait_for(lambda: "\nWait " in read(), timeout=60), read())
                kinds = echo_sockets(child.pid)
                end(child)
                self.assertIn("[127.0.0.1] Ping OK 127.0.0.1 received=2/2\n", read())
                if kind is None:
                    self.assertEqual(read().count(refused), 1, read())
                    self.assertEqual(kinds, set())
                else:
                    self.assertNotIn("using the system ping", read())
                    self.assertEqual(kinds, {kind})


if __name__ == "__main__":
    unittest.main()

"""A full house for many rounds: 255 hosts, 50 workers, 1-second intervals, chosen hosts failing
and recovering on a schedule, the real curl delivering to a local SMTP server and webhook.
Every transition gives exactly one notice, and the process ends each round as it ended the
first: same descriptors, no children, no growing memory."""

import json
import os
import re
import sys

from reliability import (QUIET_THREADS, SANITIZED, Instance, WorkDir, children_of,
                         monitor_file, notices_of_outages, open_fds, rss_kib, scheduled_ping,
                         thread_count, wait_for)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import servers  # noqa: E402

LOGIN = "monitor@example.com"
PASSWORD = "s3cret"
HOSTS = [f"127.0.0.{i}" for i in range(1, 256)]
ALERTCOUNT = 2
# The schedule's rounds; afterwards every host answers. Sanitizer builds run fewer of them.
ROUNDS = 14 if SANITIZED else 32

# Failure patterns over the check number k (the first two rounds are clean for the baseline).
PATTERNS = [
    lambda k: (k - 3) % 4 in (0, 1),      # down two, up two: an alert and a recovery each time
    lambda k: (k - 3) % 2 == 0,           # down one, up one: never reaches alertcount
    lambda k: k <= ROUNDS - 4,            # one long outage
    lambda k: (k - 3) % 4 in (0, 1, 2),   # down three, up one
    lambda k: (k - 4) % 5 in (0, 1),      # two in five, out of step with the others
]
# Hosts at the edges of the batches of 50, and a few inside them.
CHOSEN = [1, 2, 49, 50, 51, 77, 100, 101, 150, 151, 199, 200, 201, 250, 251, 255]


def schedule():
    down = {}
    for n, host_number in enumerate(CHOSEN):
        pattern = PATTERNS[n % len(PATTERNS)]
        down[f"127.0.0.{host_number}"] = {k for k in range(3, ROUNDS - 2) if pattern(k)}
    return down


ALERT_RE = re.compile(r"Ping Timeout\.\.\. (127\.0\.0\.\d+) received=0/1 count 2/2$")
RECOVERY_RE = re.compile(r"^Back to normal\.\S+ \S+ Ping OK (127\.0\.0\.\d+) received=1/1$")


def classify(subject):
    """("alert" or "recovery", host) for a notice subject."""
    m = ALERT_RE.search(subject)
    if m:
        return "alert", m.group(1)
    m = RECOVERY_RE.search(subject)
    if m:
        return "recovery", m.group(1)
    raise AssertionError(f"not a notice: {subject!r}")


class Soak(WorkDir):
    def setUp(self):
        super().setUp()
        self.smtp, self.webhook = servers.local_channels(self, {LOGIN: PASSWORD})

    def sample_between_rounds(self, inst, round_number):
        """Descriptors, children and RSS once the round's wait line is out and before the
        next round starts any worker, at a moment when no notice is being sent either (sends
        run beside the rounds, so that moment may come some rounds later)."""
        # On a loaded machine the sample may come a round later; that is after a round too.
        self.assertGreaterEqual(inst.wait_count("\nWait ", round_number, timeout=120),
                                round_number, inst.output()[-3000:])
        # The state file is written beside the rounds too: a moment with its temporary file
        # open, or its directory open to make the new name last, is not quiet either.
        def quiet_fds():
            fds = open_fds(inst.pid)
            busy = any(f.endswith(".tmp") or os.path.isdir(f) for f in fds)
            return None if busy else fds

        sample = wait_for(lambda: (thread_count(inst.pid) == QUIET_THREADS
                                   and not children_of(inst.pid)
                                   and (fds := quiet_fds()) is not None
                                   and (fds, rss_kib(inst.pid))),
                          timeout=60, interval=0.01)
        self.assertTrue(sample, f"no quiet moment after round {round_number}")
        return sample

    def test_every_transition_gives_exactly_one_notice(self):
        down = schedule()
        scheduled_ping(self, down)
        self.write("hostvigil_host.txt", monitor_file(HOSTS, alertcount=ALERTCOUNT))
        self.write("hostvigil_email.txt",
                   f'server : "{self.smtp.url}"\nemail : "{LOGIN}"\npassword : "{PASSWORD}"\n'
                   f'to : "ops@example.com"\nteams_webhook : "{self.webhook.url}/hook"\n')

        inst = Instance(self)
        fds_first, rss_first = self.sample_between_rounds(inst, 1)
        rss = [rss_first]
        for r in range(2, ROUNDS + 3):
            fds, kib = self.sample_between_rounds(inst, r)
            rss.append(kib)
        fds_last, rss_last = fds, kib
        rc, out = inst.stop()
        self.assertEqual(rc, 0, out[-3000:])

        expected = {h: notices_of_outages(d, ALERTCOUNT) for h, d in down.items()}
        alerts = sum(n.count("alert") for n in expected.values())
        recoveries = sum(n.count("recovery") for n in expected.values())
        self.assertGreater(alerts, len(CHOSEN))

        # E-mail: alerts and recoveries, in order for each host.
        got = {h: [] for h in down}
        for message in self.smtp.received():
            subject = re.search(rb"^Subject: (.*?)\r\n", message["data"], re.M).group(1).decode()
            kind, host = classify(servers.decode_mail_header(subject))
            got[host].append(kind)
        self.assertEqual(got, expected)
        # Teams: one card per alert, none for a recovery.
        cards = {h: 0 for h in down}
        for request in self.webhook.received():
            text = json.dumps(json.loads(request["body"]))
            kind, host = classify(re.search(r"[^\"]*Ping Timeout[^\"\\]*", text).group(0))
            cards[host] += 1
        self.assertEqual(cards, {h: n.count("alert") for h, n in expected.items()})
        self.assertEqual(out.count("Email command rc=0\n"), alerts + recoveries)
        self.assertEqual(out.count("Teams command rc=0\n"), alerts)
        self.assertNotRegex(out, r"command rc=(?!0\n)")

        # The last round left the process as the first did.
        self.assertEqual(fds_last, fds_first)
        # Resident memory settles within the first third of the rounds (each sender thread
        # gets its own allocator arena when a channel first sends); 512 KiB of slack is far
        # below what a leak per check (7,000 and more) or per notice would add over the other
        # two thirds. The sanitizers hold freed memory back on purpose, so their builds are
        # not measured.
        if not SANITIZED:
            self.assertLessEqual(rss_last, max(rss[:len(rss) // 3]) + 512, rss)
        self.assertFalse(self.exists("hostvigil.pid"))
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["hostvigil_email.txt", "hostvigil_host.txt", "hostvigil_log.txt",
                          "hostvigil_state.json"])

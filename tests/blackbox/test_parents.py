"""Parents: hosts behind a switch or router that is down are unreachable, and one alert names
them. Real curl to local SMTP and webhook servers; a fake ping whose answer per host is a
file."""

import json
import os
import re

from harness import wait_for
from test_notices import LOGIN, PASSWORD, STATE, NoticeCase

PARENT = "127.0.1.1"
CHILDREN = [f"127.0.0.{n}" for n in range(1, 21)]


class ParentCase(NoticeCase):
    def configure_tree(self, parent_first):
        lines = ['interval : "1"', 'fast_retry_interval : "1"', 'pingcount : "1"',
                 'workers : "4"']
        parent = [f'host : "{PARENT}"', 'timeoutsec : "1"', 'alertcount : "1"',
                  'tcpfallback : "no"']
        children = []
        for h in CHILDREN:
            children += [f'host : "{h}"', 'timeoutsec : "1"', 'alertcount : "1"',
                         'tcpfallback : "no"', f'parent : "{PARENT}"']
        lines += parent + children if parent_first else children + parent
        self.write("hostvigil_host.txt", "\n".join(lines) + "\n")
        self.write("hostvigil_email.txt",
                   f'server : "{self.smtp.url}"\nemail : "{LOGIN}"\npassword : "{PASSWORD}"\n'
                   f'to : "ops@example.com"\nteams_webhook : "{self.webhook.url}/hook"\n')

    def cards(self):
        return [json.loads(r["body"]) for r in self.webhook.received()]


class Outage(ParentCase):
    def test_one_alert_names_the_hosts_behind_and_later_failures_are_their_own(self):
        for parent_first in (False, True):
            with self.subTest(parent_first=parent_first):
                self.smtp.messages.clear()
                self.webhook.requests.clear()
                self.configure_tree(parent_first)
                # One host behind the parent fails first and alerts on its own. The switch then
                # dies while the monitor is stopped, so that no round sees it half way.
                early = CHILDREN[5]
                for h in [PARENT] + CHILDREN:
                    self.set_down(h, h == early)
                child = self.start_hv("-s")
                self.assertTrue(self.wait_log("Mail alert for " + early + " sent"), self.log())
                self.assertEqual(self.stop_child(child)[0], 0)
                for h in [PARENT] + CHILDREN:
                    self.set_down(h)
                child = self.start_hv("-s")
                self.assertTrue(self.wait_log("Mail alert for " + PARENT + " sent"), self.log())
                self.assertTrue(self.wait_rounds(2, hosts=21))
                subjects = self.subjects()
                self.assertEqual(len(subjects), 2, subjects)
                self.assertIn(f"Ping Timeout... {early} ", subjects[0])
                self.assertIn(f"Ping Timeout... {PARENT} received=0/1 count 1/1. 20 hosts behind "
                              "it are unreachable: " + ", ".join(CHILDREN), subjects[1])
                self.assertTrue(wait_for(lambda: len(self.cards()) == 2))

                # The parent answers; two hosts behind it still fail and alert on their own, and
                # the one that alerted before the parent failed gets its recovery.
                self.set_down(PARENT, False)
                for h in CHILDREN[2:]:
                    self.set_down(h, False)
                self.assertTrue(self.wait_log("Mail alert for 127.0.0.2 sent"), self.log())
                self.assertTrue(self.wait_log("Mail recovery notice for " + early + " sent"), self.log())
                self.assertTrue(self.wait_rounds(2, hosts=21))
                self.assertEqual(self.stop_child(child)[0], 0)
                subjects = self.subjects()
                self.assertEqual(len(subjects), 6, subjects)
                back = [s for s in subjects[2:] if "Back to normal." in s]
                self.assertEqual(len(back), 2, subjects)
                self.assertEqual(sum(f"Ping OK {early} " in s for s in back), 1, back)
                for h in CHILDREN[:2]:
                    self.assertEqual(sum(f"Ping Timeout... {h} " in s for s in subjects), 1)
                self.assertEqual(len(self.cards()), 4)
                state = self.state()
                self.assertFalse(any(h.get("unreachable") for h in state["hosts"]))
                for name in (STATE, "hostvigil_log.txt"):
                    os.remove(self.path(name))


class Configuration(ParentCase):
    def test_loops_and_unknown_parents_are_refused_by_check_and_run_mode(self):
        self.configure_tree(False)
        base = self.read("hostvigil_host.txt")
        self.write("hostvigil_host.txt", base + f'parent : "{CHILDREN[-1]}"\n'
                   + 'host : "db"\ntimeoutsec : "1"\nalertcount : "1"\nparent : "nas"\n')
        lines = len(base.splitlines())
        # The parent now names the last host behind it as its own parent.
        loop = re.compile(r"^Line \d+: parent (\S+) forms a loop: \1 -> (\S+) -> \1$", re.M)
        unknown = f"Line {lines + 5}: parent nas is not a host of this file"
        code, out = self.run_hv("-check")
        self.assertEqual(code, 1)
        self.assertIn(unknown, out)
        self.assertRegex(out, loop)
        code, out = self.run_hv("-s")
        self.assertEqual(code, 1)
        self.assertRegex(out, loop)
        self.assertFalse(self.exists("hostvigil.pid"))

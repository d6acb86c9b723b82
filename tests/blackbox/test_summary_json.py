"""-summary --json: a hand-written state with every kind of host, read by the real program and
its output checked against docs/summary.schema.json by Debian's python3-jsonschema; errors give
the table's message and exit code and never a JSON document."""

import json
import os
import subprocess
import unittest

import jsonschema

from harness import BIN, WorkDir, own_clock
from test_report import NOW, faked

SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs/summary.schema.json")

HOSTS = [
    # host text, the host's own keys
    ("127.0.0.1", 'pingcount : "4"\nloss_percent : "40"\nrtt_ms : "500"\ndegradecount : "2"\n'),
    ("127.0.0.2", ""),
    ("127.0.0.3", ""),
    ("127.0.0.4", 'parent : "127.0.0.3"\n'),
    ("127.0.0.5", 'maintenance : "daily 00:00-24:00"\n'),
    # No state saved for it.
    ("caf\xe9.lan", ""),
]


def host_state(host, **fields):
    return dict({"host": host, "occurrence": 1, "pending": [], "hours": [], "fail_count": 0,
                 "alert_outstanding": False, "state_since": NOW - 600, "last_check": NOW - 5,
                 "last_rtt_us": 48, "recent": "UU", "last_result": f"Ping OK {host} received=1/1"},
                **fields)


STATE = {
    "version": 1, "saved_at": NOW - 8, "last_round": NOW - 10, "round_duration_us": 1500000,
    "sends": {"email": {"ok": 3, "failed": 1}, "teams": {"ok": 2, "failed": 0}},
    "offline_since": 0,
    "hosts": [
        host_state("127.0.0.1", loss_percent=25, rtt_median_us=410, rtt_max_us=900,
                   rtt_jitter_us=120, recent_rtt_us=[400, -1, 410], degraded=True,
                   hours=[{"hour": NOW // 3600, "checks": 4, "up": 3}]),
        host_state("127.0.0.2", fail_count=1, recent="UD", last_rtt_us=-1,
                   last_result="Ping Timeout... 127.0.0.2 received=0/1 count 1/2 \u00e9\u00e8\t\u0001"),
        host_state("127.0.0.3", fail_count=4, alert_outstanding=True, recent="DDDD",
                   last_result="Ping Timeout... 127.0.0.3 received=0/1 (alert already sent)"),
        host_state("127.0.0.4", fail_count=3, unreachable=True, recent="DDD"),
        host_state("127.0.0.5", fail_count=1, recent="UD"),
    ],
}


class SummaryJson(WorkDir):
    def setUp(self):
        super().setUp()
        self.env["TZ"] = "UTC"
        self.env["ASAN_OPTIONS"] = ":".join(
            o for o in (self.env.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
        lines = ['interval : "15"', 'pingcount : "1"', 'instance_name : "lab-m\u00fcnchen"',
                 'uplink : "127.0.0.9"']
        for host, keys in HOSTS:
            lines.append(f'host : "{host}"\ntimeoutsec : "1"\nalertcount : "2"\n{keys}'.rstrip("\n"))
        # Saved in a legacy code page: the instance name and a host text are not UTF-8.
        self.write("hostvigil_host.txt", ("\n".join(lines) + "\n").encode("latin-1"), mode="wb")
        with open(SCHEMA_FILE) as f:
            self.schema = json.load(f)

    def summary(self, *args, now=NOW):
        """(exit code, standard output as bytes, standard error) of the program at `now`."""
        result = subprocess.run(faked(now) + [BIN, *args], cwd=self.work, env=own_clock(self.env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return result.returncode, result.stdout, result.stderr.decode()

    def test_every_kind_of_host_validates_against_the_schema(self):
        self.write("hostvigil_state.json", json.dumps(STATE))
        rc, out, err = self.summary("-summary", "--json")
        self.assertEqual((rc, err), (0, ""))
        doc = json.loads(out.decode("utf-8"))  # strict: fails on any byte that is not UTF-8
        self.assertTrue(out.endswith(b"}\n") and out.count(b"\n") == 1, "not one line")
        jsonschema.Draft202012Validator.check_schema(self.schema)
        jsonschema.validate(doc, self.schema, cls=jsonschema.Draft202012Validator)
        # The schema names every key the program prints, so it stays complete.
        self.assertEqual(sorted(doc), sorted(self.schema["required"]))
        for host in doc["hosts"]:
            self.assertEqual(sorted(host), sorted(self.schema["$defs"]["host"]["required"]))

        self.assertEqual({k: doc[k] for k in ("format", "generated_at", "station", "interval",
                                              "last_round", "round_duration_us", "stale",
                                              "offline_since", "uplinks", "sends")}, {
            "format": 1, "generated_at": NOW, "station": "lab-m\ufffdnchen", "interval": 15,
            "last_round": NOW - 10, "round_duration_us": 1500000, "stale": False,
            "offline_since": None, "uplinks": ["127.0.0.9"],
            "sends": {"email": {"ok": 3, "failed": 1}, "telegram": {"ok": 0, "failed": 0},
                      "teams": {"ok": 2, "failed": 0}}})
        hosts = doc["hosts"]
        self.assertEqual([(h["host"], h["state"], h["muted"]) for h in hosts], [
            ("127.0.0.1", "up", None), ("127.0.0.2", "down", None), ("127.0.0.3", "alert", None),
            ("127.0.0.4", "unreachable", None), ("127.0.0.5", "down", "maintenance"),
            ("caf\ufffd.lan", "up", None)])
        quality = {k: hosts[0][k] for k in ("quality_known", "loss_percent", "rtt_median_us",
                                            "rtt_max_us", "rtt_jitter_us", "recent_rtt_us",
                                            "degraded", "flapping", "availability")}
        self.assertEqual(quality, {"quality_known": True, "loss_percent": 25, "rtt_median_us": 410,
                                   "rtt_max_us": 900, "rtt_jitter_us": 120,
                                   "recent_rtt_us": [400, None, 410], "degraded": True,
                                   "flapping": False, "availability": 0.75})
        self.assertEqual({k: hosts[1][k] for k in ("fail_count", "alertcount", "since",
                                                   "last_check", "rtt_us", "recent",
                                                   "last_status", "quality_known",
                                                   "loss_percent", "recent_rtt_us")}, {
            "fail_count": 1, "alertcount": 2, "since": NOW - 600, "last_check": NOW - 5,
            "rtt_us": None, "recent": "UD",
            "last_status": "Ping Timeout... 127.0.0.2 received=0/1 count 1/2 \u00e9\u00e8\t\u0001",
            "quality_known": False, "loss_percent": None, "recent_rtt_us": None})
        fresh = hosts[5]
        self.assertEqual((fresh["since"], fresh["last_check"], fresh["rtt_us"],
                          fresh["availability"], fresh["last_status"]), (None, None, None, None, ""))

        # The same hosts, in the same order and states, as the table shows them.
        rc, table, _ = self.summary("-summary")
        rows = table.decode("utf-8", "replace").splitlines()[4:]
        self.assertEqual([row.split()[0] for row in rows], [h["host"] for h in hosts])
        self.assertEqual([row.split()[1].rstrip(",") for row in rows],
                         [h["muted"] or h["state"] for h in hosts])

    def test_json_before_or_after_the_command_and_a_stale_state(self):
        self.write("hostvigil_state.json", json.dumps(STATE))
        # Two rounds of 15 s and 2 s after the last round the state is stale; exit code 0 as the table.
        for args in (["-summary", "--json"], ["--json", "-summary"], ["-s", "-summary", "-x", "--json"]):
            rc, out, _ = self.summary(*args, now=NOW + 25)
            self.assertEqual(rc, 0, args)
            self.assertIs(json.loads(out)["stale"], True, args)
        # Unknown arguments are ignored, as with every command: a misspelt option gives the table.
        rc, out, _ = self.summary("-summary", "--jsn")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(b"hostvigil summary of lab-m"), out)

    def test_errors_are_the_tables_and_print_no_json(self):
        cases = [
            ("no state file", None),
            ("not JSON", "{"),
            ("other format version", '{"version": 99, "hosts": []}'),
            ("a directory", "dir"),
        ]
        for name, content in cases:
            with self.subTest(name):
                path = self.path("hostvigil_state.json")
                if content == "dir":
                    os.mkdir(path)
                elif content is not None:
                    self.write("hostvigil_state.json", content)
                table = self.summary("-summary")
                rc, out, err = self.summary("-summary", "--json")
                self.assertEqual((rc, out, err), table)
                self.assertEqual(rc, 1)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertFalse(out.lstrip().startswith(b"{"), out)
                if content == "dir":
                    os.rmdir(path)
                elif content is not None:
                    os.remove(path)


if __name__ == "__main__":
    unittest.main()

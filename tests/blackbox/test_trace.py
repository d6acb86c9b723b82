"""The path trace of alerts: with trace : "yes" in the alert file, one run of the tracer per
alert, whose line every channel carries; without it no tracer is run and nothing changes. A
fake tracepath first on PATH, the fake ping of the monitor tests and the recording curl."""

import json
import os
import shutil
import signal

from harness import wait_for
from test_monitor import ALERTS, MonitorCase, monitor_config

HOST = "127.0.0.2"
PATH_LINE = "Path: last answering hop 2 (10.0.0.2) of 15; hop 3 silent"


class PathTrace(MonitorCase):
    def setUp(self):
        super().setUp()
        self.fake_curl()
        self.runs = os.path.join(self.dir, "tracepath.runs")
        self.fake_program("tracepath", f"""echo "$*" >> "{self.runs}"
printf ' 1?: [LOCALHOST]                      pmtu 1500\\n'
printf ' 1:  10.0.0.1                                              0.512ms \\n'
printf ' 2:  10.0.0.2                                              1.870ms \\n'
printf ' 3:  no reply\\n'
""")
        self.write("hostvigil_host.txt", monitor_config([HOST], alertcount=1))
        self.set_host(HOST, "state", "D")

    def tracer_runs(self):
        try:
            with open(self.runs) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def alert_sends(self):
        """Runs the monitor until the alert went out on all three channels; returns
        {channel: what it sent}: the e-mail body, the Telegram text, the Teams card's body."""
        child = self.start_monitor("-s")
        self.assertTrue(wait_for(lambda: len(self.curl_calls()) >= 3, timeout=60),
                        "\n".join(self.log_lines()))
        self.assertEqual(self.stop_child(child)[0], 0)
        sent = {}
        for call in self.curl_calls():
            args, upload = call["argv"], "".join(call["files"].values())
            if "--mail-rcpt" in args:
                sent["email"] = upload.split("\r\n\r\n", 1)[1].replace("\r\n", "\n")
            elif "--data-binary" in args:
                sent["teams"] = json.loads(upload)["attachments"][0]["content"]["body"]
            else:
                sent["telegram"] = call["stdin"]
        self.assertEqual(sorted(sent), ["email", "teams", "telegram"])
        return sent

    def test_alert_carries_the_path_line_on_every_channel(self):
        self.write("hostvigil_email.txt", ALERTS + 'trace : "Yes"\n')
        sent = self.alert_sends()
        # One trace for the three copies of the alert, with the tool's own arguments.
        self.assertEqual(self.tracer_runs(), [f"-n -m 15 {HOST}"])
        body = sent["email"].splitlines()
        self.assertIn("Ping Timeout... 127.0.0.2", body[0])
        self.assertEqual(body[1], PATH_LINE)
        self.assertEqual(sent["teams"][1], {"type": "FactSet", "facts": [
            {"title": "Path", "value": PATH_LINE.removeprefix("Path: ")}]})
        self.assertIn("%0APath%3A%20last%20answering%20hop%202%20%2810.0.0.2%29", sent["telegram"])
        log = self.log_lines()
        self.assertEqual(sum(f"Path trace to {HOST}: {PATH_LINE}" in line for line in log), 1, log)

    def test_without_the_key_nothing_is_traced(self):
        self.write("hostvigil_email.txt", ALERTS)
        sent = self.alert_sends()
        self.assertEqual(self.tracer_runs(), [])
        self.assertEqual(len(sent["email"].strip().splitlines()), 1, sent["email"])
        self.assertEqual(len(sent["teams"]), 1)
        self.assertNotIn("Path", sent["telegram"])
        self.assertFalse(any("Path" in line for line in self.log_lines()))

    def test_reload_turns_the_trace_on(self):
        self.set_host(HOST, "state", "U")
        self.write("hostvigil_email.txt", ALERTS)
        child = self.start_monitor("-s")
        # The files are read before the start line: a change written earlier would be read as
        # the first configuration.
        self.assertTrue(wait_for(lambda: any(" started: " in line for line in self.log_lines()),
                                 timeout=30))
        self.write("hostvigil_email.txt", ALERTS + 'trace : "yes"\n')
        os.kill(child.pid, signal.SIGHUP)
        self.assertTrue(wait_for(lambda: any("reload: alert settings changed" in line
                                             for line in self.log_lines()), timeout=30),
                        "\n".join(self.log_lines()))
        self.set_host(HOST, "state", "D")
        self.assertTrue(wait_for(lambda: len(self.curl_calls()) >= 3, timeout=60),
                        "\n".join(self.log_lines()))
        self.assertEqual(self.stop_child(child)[0], 0)
        self.assertEqual(self.tracer_runs(), [f"-n -m 15 {HOST}"])
        mail = [c for c in self.curl_calls() if "--mail-rcpt" in c["argv"]]
        self.assertIn(PATH_LINE, "".join(mail[0]["files"].values()))

    def test_missing_tracer_is_named_and_the_alert_still_goes_out(self):
        # A PATH without any tracepath (the system may have one): the fakes, and the few
        # programs the fake ping uses.
        os.remove(os.path.join(self.bin_dir, "tracepath"))
        system = os.path.join(self.dir, "system")
        os.mkdir(system)
        for name in ("cat", "date", "sleep"):
            os.symlink(shutil.which(name), os.path.join(system, name))
        self.env["PATH"] = self.bin_dir + os.pathsep + system
        self.write("hostvigil_email.txt", ALERTS + 'trace : "yes"\n')
        sent = self.alert_sends()
        self.assertEqual(sent["email"].splitlines()[1], "Path: not traced (tracepath not found)")


if __name__ == "__main__":
    import unittest
    unittest.main()
